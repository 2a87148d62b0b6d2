// What the server answers to uploads: the status document of an operation it finishes later, the result object
// of a bulk upload, and the exception of an error body read without consuming the body.

#include "fuzzsupport.h"

#include "bulkpropagatorjob.h"
#include "propagateupload.h"

#include <QJsonObject>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // first byte: which reply (and for error bodies the status), then the body
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: {
        SyncFileItem item;
        item._etag = "before";
        const auto verdict = PollJob::applyStatusDocument(body, item);
        if (verdict == PollJob::DocumentVerdict::Done && item._status == SyncFileItem::Success
            && (item._etag.isEmpty() || item._fileId.isEmpty())) {
            FuzzSupport::violated("a finished operation without ETag or file id counts as a success", body);
        }
        if (verdict != PollJob::DocumentVerdict::Pending && item._status != SyncFileItem::Success
            && item._errorString.isEmpty()) {
            FuzzSupport::violated("a failed poll without a reason", body);
        }
        break;
    }
    case 1: {
        const QJsonObject results = BulkPropagatorJob::parseReply(body);
        for (auto it = results.begin(); it != results.end(); ++it) {
            const auto result = BulkPropagatorJob::fileResult(it.value().toObject());
            if (!it.value().isObject() && result.stored) {
                FuzzSupport::violated("a result that is not an object counts as stored", body);
            }
        }
        break;
    }
    default: {
        static const int statuses[] = { 400, 403, 415, 500 };
        const int status = statuses[(data[0] / 3) % std::size(statuses)];
        FuzzSupport::FakeReply reply(
            "PUT", QUrl(QStringLiteral("https://cloud.example/remote.php/dav/files/a/f")), status, body);
        (void)getExceptionFromReply(&reply);
        if (reply.readAll() != body) {
            FuzzSupport::violated("reading the exception consumed the body", body);
        }
        break;
    }
    }
    return 0;
}
