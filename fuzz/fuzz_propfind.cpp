// The reply of a depth-0 PROPFIND (PropfindJob): its DOM walk, tags and system tags. The parse is private to
// the job, so the bytes reach it as the body of a finished reply handed to the job.

#include "propfindfeed.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto values = FuzzSupport::propfindResult(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // What the callers read from the result.
    (void)values.value(QStringLiteral("privatelink")).toString();
    (void)values.value(QStringLiteral("fileid")).toByteArray();
    (void)values.value(QStringLiteral("tags")).toStringList();
    (void)values.value(QStringLiteral("system-tags")).toList();
    return 0;
}
