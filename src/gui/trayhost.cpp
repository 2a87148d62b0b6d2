/*
 * Holds the non-virtual remainder of the tray interface: the slot in which the installed tray is
 * kept, its removal on destruction, and menu texts looked up in the "Quarn::Systray" translation
 * context.
 */
#include "trayhost.h"

#include <QCoreApplication>

namespace Quarn {

TrayHost::~TrayHost()
{
    uninstall(this);
}

auto TrayHost::seamSlot() -> Slot &
{
    // A function-local static is built at the first call, so use does not depend on initialization
    // order between source files.
    static Slot slot { nullptr, "TrayHost::instance: the tray is asked for before it was made" };
    return slot;
}

QString TrayHost::pauseSyncText(bool severalFolders)
{
    return severalFolders ? QCoreApplication::translate("Quarn::Systray", "Pause sync for all")
                          : QCoreApplication::translate("Quarn::Systray", "Pause sync");
}

QString TrayHost::resumeSyncText(bool severalFolders)
{
    return severalFolders ? QCoreApplication::translate("Quarn::Systray", "Resume sync for all")
                          : QCoreApplication::translate("Quarn::Systray", "Resume sync");
}

QString TrayHost::quitText()
{
    return QCoreApplication::translate("Quarn::Systray", "Quit");
}

} // namespace Quarn
