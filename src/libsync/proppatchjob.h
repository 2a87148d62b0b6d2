#pragma once

#include "abstractnetworkjob.h"
#include "vorlansynclib.h"

#include <QMap>

namespace Quarn {

// Writes properties of one resource (PROPPATCH).
class VORLANSYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

    // Property name (as for PropfindJob) to its value as plain text; the value is escaped on the way out.
    void setProperties(const QMap<QByteArray, QByteArray> &properties);
    [[nodiscard]] QMap<QByteArray, QByteArray> properties() const;

    static QByteArray proppatchBody(const QMap<QByteArray, QByteArray> &properties);

Q_SIGNALS:
    void success();
    void finishedWithError();

private Q_SLOTS:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

} // namespace Quarn
