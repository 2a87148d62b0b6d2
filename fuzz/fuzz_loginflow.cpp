// The browser login's answers (`Flow2Auth::readAnswer`): the first byte picks where the login started (bit 0:
// https, bit 1: a server below a path), the rest is the answer's body. An answer that may be used never moves
// the account to another server, nor away from https when the login started there.

#include "fuzzsupport.h"

#include "abstractcredentials.h"
#include "creds/flow2auth.h"

#include <QUrl>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t mode = size > 0 ? data[0] : 0;
    const auto body = size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    const bool https = mode & 1;
    const QUrl start(QString::fromLatin1(https ? "https" : "http")
        + QString::fromLatin1((mode & 2) ? "://cloud.example.org:8443/brelmont" : "://cloud.example.org"));

    const auto answer = Flow2Auth::readAnswer(body, start, https);
    if (answer.verdict != Flow2Auth::Answer::Usable || answer.returnedUrl.isEmpty()) {
        return 0;
    }
    const QUrl moved(answer.returnedUrl);
    if (!AbstractCredentials::isSafeServerMove(start, moved)) {
        std::fprintf(stderr, "an answer moves the login to %s\n", qPrintable(answer.returnedUrl));
        std::abort();
    }
    if (https && moved.scheme() != QLatin1String("https")) {
        std::fprintf(stderr, "an https login goes on over %s\n", qPrintable(moved.scheme()));
        std::abort();
    }
    return 0;
}
