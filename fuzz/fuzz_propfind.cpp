// The reply of a depth-0 PROPFIND (PropfindJob): its DOM walk, tags and system tags. The parse is private to
// the job, so the bytes reach it as the body of a finished reply handed to the job.

#include "fuzzsupport.h"

#include "propfindjob.h"

using namespace Quarn;

namespace {
class FeedablePropfindJob : public PropfindJob
{
public:
    using PropfindJob::PropfindJob;
    // Takes the reply as if the job had sent the request itself.
    void feed(QNetworkReply *reply) { adoptRequest(reply); }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        // The owner stands in for the caller; the job has no account, so nothing goes out again.
        QObject owner;
        auto *job = new FeedablePropfindJob(AccountPtr(), QStringLiteral("/folder/file"), &owner);
        QVariantMap values;
        QObject::connect(job, &PropfindJob::result, &owner, [&values](const QVariantMap &result) { values = result; });
        auto *reply = new FuzzSupport::FakeReply("PROPFIND",
            QUrl(QStringLiteral("https://cloud.example/remote.php/dav/files/alice/folder/file")), 207, body);
        job->feed(reply);
        reply->finish();
        // What the callers read from the result.
        (void)values.value(QStringLiteral("privatelink")).toString();
        (void)values.value(QStringLiteral("fileid")).toByteArray();
        (void)values.value(QStringLiteral("tags")).toStringList();
        (void)values.value(QStringLiteral("system-tags")).toList();
        FuzzSupport::flushDeferredDeletes();
    }
    FuzzSupport::flushDeferredDeletes();
    return 0;
}
