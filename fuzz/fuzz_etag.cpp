// ETag header values: the job-level parse of the "ETag" header and the normalisation used for listings.

#include "fuzzsupport.h"

#include "abstractnetworkjob.h"
#include "utility.h"

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A header value is a C string: it ends at the first NUL, as the job hands it over.
    const QByteArray header(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = parseEtag(header.constData());
    (void)parseEtag(nullptr);
    const auto normalized = Utility::normalizeEtag(header);
    (void)Utility::normalizeEtag(normalized);
    (void)Utility::normalizeEtag(parsed);
    return 0;
}
