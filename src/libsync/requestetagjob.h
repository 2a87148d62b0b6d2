#pragma once

#include "abstractnetworkjob.h"
#include "result.h"
#include "vorlansynclib.h"

#include <QDateTime>

namespace Quarn {

// An HTTP status code with the user-facing text that goes with it.
struct HttpError
{
    int code = 0;
    QString message;
};

template<typename T> using HttpResult = Result<T, HttpError>;

// Asks for the ETag of one resource (PROPFIND, depth 0); the folder's remote poll uses it.
class VORLANSYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const HttpResult<QByteArray> &etag);

private Q_SLOTS:
    bool finished() override;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::HttpResult<QByteArray>)
