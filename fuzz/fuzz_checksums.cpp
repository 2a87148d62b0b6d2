// Checksum headers ("<type>:<value>") and the server's checksums property, checked against what
// checksums.h promises about them.

#include "fuzzsupport.h"

#include "checksums.h"

using namespace Quarn;

namespace {
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    // A header splits at its first colon; without one the outputs stay as they were.
    QByteArray type = "untouched-type";
    QByteArray checksum = "untouched-checksum";
    const bool parsed = parseChecksumHeader(input, &type, &checksum);
    const auto colon = input.indexOf(':');
    if (input.isEmpty()) {
        if (!parsed || !type.isEmpty() || !checksum.isEmpty()) {
            FuzzSupport::violated("an empty header must clear both parts");
        }
    } else if (colon < 0) {
        if (parsed || type != "untouched-type" || checksum != "untouched-checksum") {
            FuzzSupport::violated("a header without colon must fail and leave the outputs", input);
        }
    } else if (!parsed || type != input.left(colon) || checksum != input.mid(colon + 1)) {
        FuzzSupport::violated("a header must split at its first colon", input);
    }
    if (parseChecksumHeaderType(input) != (colon < 0 ? QByteArray() : input.left(colon))) {
        FuzzSupport::violated("parseChecksumHeaderType disagrees with parseChecksumHeader", input);
    }

    // Making a header of the two parts and parsing it gives them back.
    if (parsed && !type.isEmpty() && !checksum.isEmpty()) {
        QByteArray againType, againChecksum;
        const auto header = makeChecksumHeader(type, checksum);
        if (!parseChecksumHeader(header, &againType, &againChecksum) || againType != type
            || againChecksum != checksum) {
            FuzzSupport::violated("makeChecksumHeader does not round-trip", input);
        }
    }

    // The best checksum is a header of a known type whose value ends before the first blank or "<".
    const auto best = findBestChecksum(input);
    if (!best.isEmpty()) {
        static const QByteArrayList knownTypes = { "SHA3-256", "SHA256", "SHA1", "MD5", "Adler32" };
        const auto bestType = parseChecksumHeaderType(best);
        if (!knownTypes.contains(bestType)) {
            FuzzSupport::violated("findBestChecksum gave an unknown type", best);
        }
        const auto value = best.mid(bestType.size() + 1);
        for (const char c : value) {
            if (isAsciiSpace(c) || c == '<') {
                FuzzSupport::violated("findBestChecksum kept whitespace or markup in the value", input);
            }
        }
    }
    return 0;
}
