// The listings' in-place XML reader beside Qt's own reader: whenever both accept a document they must read the
// same elements, namespaces and texts. The reader may refuse more (a DOCTYPE, another encoding) and accept
// names Qt refuses, but never read a document differently. Fed piece by piece, it reads what it reads of the whole
// document.

#include "fuzzsupport.h"

#include "../test/testutils/xmltokentestutils.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char *>(data), qsizetype(size));
    bool oursOk = false;
    bool qtOk = false;
    const auto ours = XmlTokens::ofPullReader(xml, XmlTokens::Texts::All, &oursOk);
    const auto theirs = XmlTokens::ofQtReader(xml, XmlTokens::Texts::All, &qtOk);
    // fed piece by piece, the reader reads what it reads of the whole document
    for (const qsizetype pieceSize : { 1, 7 }) {
        bool piecesOk = false;
        const auto pieces = XmlTokens::ofPullReader(xml, XmlTokens::Texts::All, &piecesOk, pieceSize);
        if (piecesOk != oursOk || (oursOk && pieces != ours)) {
            std::fprintf(stderr, "INVARIANT VIOLATED: read in pieces of %lld bytes the document reads differently\n",
                static_cast<long long>(pieceSize));
            std::abort();
        }
    }
    if (oursOk && qtOk && ours != theirs) {
        std::fprintf(stderr, "INVARIANT VIOLATED: the two readers read the document differently\nours:  %s\nQt's: %s\n",
            qPrintable(ours.join(QLatin1Char(' '))), qPrintable(theirs.join(QLatin1Char(' '))));
        std::abort();
    }
    return 0;
}
