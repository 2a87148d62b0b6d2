#pragma once

// A depth-0 PROPFIND reply handed to the real PropfindJob as the body of a finished reply: the job's own reading
// of it, without a server.

#include "fuzzsupport.h"

#include "propfindjob.h"

namespace FuzzSupport {

class FeedablePropfindJob : public Quarn::PropfindJob
{
public:
    using PropfindJob::PropfindJob;
    // Takes the reply as if the job had sent the request itself.
    void feed(QNetworkReply *reply) { adoptRequest(reply); }
};

// What the job reports of the 207 reply body; empty when it reports an error.
inline QVariantMap propfindResult(const QByteArray &body)
{
    QVariantMap values;
    {
        // The owner stands in for the caller; the job has no account, so nothing goes out again.
        QObject owner;
        auto *job = new FeedablePropfindJob(Quarn::AccountPtr(), QStringLiteral("/folder/file"), &owner);
        QObject::connect(
            job, &Quarn::PropfindJob::result, &owner, [&values](const QVariantMap &result) { values = result; });
        auto *reply = new FakeReply("PROPFIND",
            QUrl(QStringLiteral("https://cloud.example/remote.php/dav/files/alice/folder/file")), 207, body);
        job->feed(reply);
        reply->finish();
        flushDeferredDeletes();
    }
    flushDeferredDeletes();
    return values;
}

} // namespace FuzzSupport
