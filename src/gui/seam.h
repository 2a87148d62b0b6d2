#pragma once

#include <QtGlobal>

namespace Quarn {

// What a seam of the GUI has in common: one implementation installed for the whole program, by the composition root
// or by a test, and asked for by those made outside the root's reach. The seam T derives from Seam<T> and keeps the
// installed implementation in the one slot its seamSlot() returns, with the message the program stops with when it
// is asked for before one is installed (a fault of the program's set-up, not a state to go on in). T's destructor
// calls uninstall(this).
template<typename T> class Seam
{
public:
    // The installed implementation; asking before one is installed ends the program with the seam's message.
    static T *instance()
    {
        const auto &slot = T::seamSlot();
        if (!slot.installed) {
            // No caller can go on without it: the program stops here rather than at the first use of null.
            qFatal("%s", slot.missing);
        }
        return slot.installed;
    }
    // Whether one is installed (for objects that outlive the program's implementation).
    static bool exists() { return T::seamSlot().installed != nullptr; }
    // Installs an implementation (not owned); null uninstalls it.
    static void setInstance(T *implementation) { T::seamSlot().installed = implementation; }

protected:
    // The installed implementation of a seam and what the program says when it is asked for before there is one.
    struct Slot
    {
        T *installed = nullptr;
        const char *missing;
    };

    Seam() = default;
    ~Seam() = default;

    // For the destructor of an implementation: it is installed no longer, if it was.
    static void uninstall(const T *implementation)
    {
        auto &slot = T::seamSlot();
        if (slot.installed == implementation) {
            slot.installed = nullptr;
        }
    }
};

} // namespace Quarn
