// Links of the client's "bm" scheme (`UriSchemeHandler::parseUri`), the input read as a link in tolerant mode and
// as an encoded one. A link taken for a login names a valid http(s) server with a host; one taken for an open is
// of the "bm" scheme; a refused one says why. Normalizing a server address twice changes nothing more.

#include "fuzzaccount.h"

#include "urischemehandler.h"

using namespace Quarn;
using namespace Quarn::UriSchemeHandler;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initializeWithSettings(argc, argv);
    return 0;
}

namespace {

void check(const QUrl &link)
{
    const auto parsed = parseUri(link);
    switch (parsed.action) {
    case Action::Login:
        if (!isValidServerUrl(parsed.serverUrl)) {
            FuzzSupport::violated("a login link names a valid http(s) server", parsed.serverUrl.toEncoded());
        }
        break;
    case Action::Open:
        if (link.scheme() != QLatin1String("bm")) {
            FuzzSupport::violated("an open link is of the bm scheme", link.toEncoded());
        }
        break;
    case Action::Invalid:
        if (parsed.errorMessage.isEmpty()) {
            FuzzSupport::violated("a refused link says why", link.toEncoded());
        }
        break;
    }
    if (isValidServerUrl(parsed.serverUrl)) {
        const auto once = normalizedServerUrl(parsed.serverUrl);
        if (normalizedServerUrl(once) != once) {
            FuzzSupport::violated("a normalized server address stays as it is", once.toEncoded());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    check(QUrl(QString::fromUtf8(bytes), QUrl::TolerantMode));
    check(QUrl::fromEncoded(bytes, QUrl::StrictMode));
    // Any server address, also one no link would carry.
    const QUrl server(QString::fromUtf8(bytes), QUrl::TolerantMode);
    if (isValidServerUrl(server)) {
        const auto once = normalizedServerUrl(server);
        if (normalizedServerUrl(once) != once) {
            FuzzSupport::violated("a normalized server address stays as it is", once.toEncoded());
        }
    }
    return 0;
}
