// The update server's answer: the "corvelclient" document as `UpdateInfo::parseString` reads it, and the
// version text packed as the updater compares it. What it refuses is an empty record.

#include "fuzzsupport.h"

#include "updateinfo.h"
#include "updater.h"

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    bool ok = false;
    const auto info = UpdateInfo::parseString(text, &ok);
    if (!ok && !(info.version().isEmpty() && info.versionString().isEmpty() && info.web().isEmpty()
                   && info.downloadUrl().isEmpty())) {
        FuzzSupport::violated("a refused update document gives an empty record", text.toUtf8());
    }
    (void)Updater::versionNumber(info.version());
    return 0;
}
