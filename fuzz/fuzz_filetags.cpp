// The tags of the file details: a depth-0 PROPFIND reply read by the real PropfindJob, then by
// `FileTagModel::tagsFromPropfindResult`. Every own tag and every system tag the result lists is one tag, in
// that order.

#include "propfindfeed.h"

#include "filedetails/filetagmodel.h"

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto result = FuzzSupport::propfindResult(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const auto tags = FileTagModel::tagsFromPropfindResult(result);
    const auto own = result.value(QStringLiteral("tags")).toStringList();
    const auto system = result.value(QStringLiteral("system-tags")).toList();
    if (tags.size() != own.size() + system.size() || tags.mid(0, own.size()) != own) {
        FuzzSupport::violated(
            "the tags are the own tags followed by the system tags", tags.join(QLatin1Char('|')).toUtf8());
    }
    return 0;
}
