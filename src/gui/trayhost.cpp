#include "trayhost.h"

#include "guiloggingcategories.h"

namespace Quarn {

namespace {
TrayHost *installedHost = nullptr;
} // namespace

TrayHost::~TrayHost()
{
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

TrayHost *TrayHost::instance()
{
    if (!installedHost) {
        // No caller can go on without it: the program stops here rather than at the first use of null.
        qFatal("TrayHost::instance: the tray is asked for before it was made");
    }
    return installedHost;
}

bool TrayHost::exists()
{
    return installedHost != nullptr;
}

void TrayHost::setInstance(TrayHost *host)
{
    installedHost = host;
}

} // namespace Quarn
