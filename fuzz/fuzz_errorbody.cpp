// Error replies: the XML error body ("<d:error>" with "<s:message>" and "<s:exception>") and the error texts a
// job builds from a failed reply, its status and its "KQ-ErrorString" header; the message of an OCS answer's meta
// block, JSON or XML.

#include "fuzzsupport.h"

#include "abstractnetworkjob.h"

using namespace Quarn;

namespace {
class FeedableJob : public AbstractNetworkJob
{
public:
    using AbstractNetworkJob::AbstractNetworkJob;
    void feed(QNetworkReply *reply) { adoptRequest(reply); }
    QString statusText() { return replyStatusString(); }

protected:
    bool finished() override { return true; }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // status selector, error selector, then NUL-separated: the "KQ-ErrorString" header (when non-empty), the body
    static const int statuses[] = { 400, 401, 403, 404, 405, 409, 412, 423, 500, 503, 507, 599, 207, 200 };
    static const QNetworkReply::NetworkError errors[] = { QNetworkReply::ContentNotFoundError,
        QNetworkReply::ContentAccessDenied, QNetworkReply::InternalServerError, QNetworkReply::ContentConflictError,
        QNetworkReply::UnknownContentError, QNetworkReply::ProtocolInvalidOperationError,
        QNetworkReply::SslHandshakeFailedError, QNetworkReply::NoError };
    const int status = statuses[data[0] % std::size(statuses)];
    const auto error = errors[data[1] % std::size(errors)];
    const auto parts = FuzzSupport::splitInput(data + 2, size - 2, 2);
    const QByteArray &body = parts.at(1);

    (void)extractErrorMessage(body);
    (void)extractException(body);
    (void)extractOcsMessage(body);
    (void)errorMessage(QStringLiteral("Server replied with an error"), body);

    {
        QObject owner;
        auto *job = new FeedableJob(AccountPtr(), QStringLiteral("/folder/file"), &owner);
        auto *reply = new FuzzSupport::FakeReply(
            "PUT", QUrl(QStringLiteral("https://cloud.example/remote.php/dav/files/alice/folder/file")), status, body);
        if (!parts.at(0).isEmpty()) {
            reply->setHeaderBytes("KQ-ErrorString", parts.at(0));
        }
        reply->setReplyError(error);
        job->feed(reply);
        const auto base = job->errorString();
        (void)job->statusText();
        QByteArray readBody;
        (void)job->errorStringParsingBody(&readBody);
        if (!base.isEmpty() && readBody != body) {
            FuzzSupport::violated("errorStringParsingBody did not hand back the whole body");
        }
        (void)job->errorStringParsingBodyException(readBody);
        (void)networkReplyErrorString(*reply);
    }
    FuzzSupport::flushDeferredDeletes();
    return 0;
}
