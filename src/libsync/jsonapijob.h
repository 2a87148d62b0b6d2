#pragma once

#include "simpleapijob.h"
#include "vorlansynclib.h"

#include <QJsonDocument>

namespace Quarn {

// An OCS request that asks for a JSON answer and hands over the parsed document with its OCS status code.
// A 304 with an empty body is a normal outcome (status code 304, null document).
class VORLANSYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    using SimpleApiJob::setBody;
    void setBody(const QJsonDocument &body);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    // statusCode: the OCS status code of the document; the HTTP status after a network error or for an
    // empty 304; 0 when a successful answer names none.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

} // namespace Quarn
