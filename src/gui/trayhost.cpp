#include "trayhost.h"

namespace Quarn {

TrayHost::~TrayHost()
{
    uninstall(this);
}

auto TrayHost::seamSlot() -> Slot &
{
    static Slot slot { nullptr, "TrayHost::instance: the tray is asked for before it was made" };
    return slot;
}

} // namespace Quarn
