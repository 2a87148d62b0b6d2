#include "applicationhost.h"

namespace Quarn {

ApplicationHost::~ApplicationHost()
{
    uninstall(this);
}

auto ApplicationHost::seamSlot() -> Slot &
{
    static Slot slot { nullptr, "ApplicationHost::instance: the GUI root is asked for before it was made" };
    return slot;
}

} // namespace Quarn
