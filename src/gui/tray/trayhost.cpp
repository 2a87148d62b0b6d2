/*
 * Keeps one process-wide pointer to the installed tray host; asking for it too early logs a
 * critical message, asserts in debug builds and otherwise returns null.
 */
#include "trayhost.h"

#include "guiloggingcategories.h"

namespace Quarn {

namespace {
TrayHost *installedHost = nullptr;
} // namespace

TrayHost::~TrayHost()
{
    // Only the installed host clears the pointer, so destroying a replaced one leaves its
    // successor installed.
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

TrayHost *TrayHost::instance()
{
    if (!installedHost) {
        qCCritical(lcApplication) << "The tray is asked for before it was made";
        Q_ASSERT_X(installedHost, "TrayHost::instance", "no tray installed");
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
