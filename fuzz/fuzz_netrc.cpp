// The netrc file of the console client ("-n"): a file in the user's home folder, parsed word by word into
// per-host logins and a default, then asked for hosts.

#include "fuzzsupport.h"

#include "netrcparser.h"

#include <QRegularExpression>

using namespace Quarn;

namespace {
// The file is read whole; size only makes the words more, not the parse different.
constexpr size_t maxInputSize = 8192;

QString netrcPath;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    netrcPath = FuzzSupport::initialize(argc, argv) + QStringLiteral("/netrc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > maxInputSize) {
        return 0;
    }
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(netrcPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(netrcPath));
            std::abort();
        }
        // Only a private file is read at all.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    NetrcParser parser(netrcPath);
    const bool parsed = parser.parse();
    // No word contains whitespace, so no entry has this name: the answer is the default entry.
    const auto fallback = parser.lookup(QStringLiteral("no such\thost"));
    if (!parsed && fallback != NetrcLogin()) {
        FuzzSupport::violated("a file without usable entries gave a default", content);
    }

    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const auto words = QString::fromUtf8(content).split(whitespace, Qt::SkipEmptyParts);
    int asked = 0;
    for (const auto &word : words) {
        if (++asked > 64) {
            break;
        }
        const auto found = parser.lookup(word);
        if (!parsed && found != NetrcLogin()) {
            FuzzSupport::violated("a file without usable entries answered a host", word.toUtf8());
        }
        // Entries without a login are never stored: what differs from the default has one.
        if (found != fallback && found.first.isEmpty()) {
            FuzzSupport::violated("an entry without login was stored", word.toUtf8());
        }
    }
    return 0;
}
