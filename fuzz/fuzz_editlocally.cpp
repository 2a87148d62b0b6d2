// The edit-locally link (`EditLocallyManager::parseEditLocallyUrl`), the input read as an encoded link and as a
// tolerant one. A link that cannot be taken apart gives three empty fields; otherwise the user id holds no "/",
// the file path has no empty segment nor "/" at either end, and a path the verification accepts names nothing
// above the user's root.

#include "fuzzsupport.h"

#include "integration/editlocallymanager.h"
#include "integration/editlocallyverificationjob.h"

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

namespace {

void check(const QUrl &link)
{
    const auto input = EditLocallyManager::parseEditLocallyUrl(link);
    if (input.userId.isEmpty()) {
        if (!input.relPath.isEmpty() || !input.token.isEmpty()) {
            FuzzSupport::violated("a link without a user gives nothing", link.toEncoded());
        }
        return;
    }
    if (input.userId.contains(QLatin1Char('/'))) {
        FuzzSupport::violated("a user id holds no /", link.toEncoded());
    }
    const auto segments = input.relPath.split(QLatin1Char('/'));
    if (input.relPath.isEmpty() || segments.contains(QString())) {
        FuzzSupport::violated("the file path has no empty segment", link.toEncoded());
    }
    if (EditLocallyVerificationJob::isRelPathValid(input.relPath)
        && (segments.contains(QStringLiteral("..")) || segments.contains(QStringLiteral(".")))) {
        FuzzSupport::violated("an accepted path stays below the user's root", link.toEncoded());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    check(QUrl::fromEncoded(bytes, QUrl::TolerantMode));
    check(QUrl(QString::fromUtf8(bytes), QUrl::TolerantMode));
    return 0;
}
