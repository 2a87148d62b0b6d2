#pragma once

namespace Quarn {

// What the start of the graphical application needs of the window system, asked without starting it: Qt ends
// the process when its platform cannot connect, which must not happen to a question the terminal can answer.
namespace WindowSystem {

// Whether a display named in the environment can be reached as Qt would reach it: the X server of DISPLAY
// (connected to and let in), or the Wayland compositor's socket of WAYLAND_DISPLAY, as QT_QPA_PLATFORM and
// XDG_SESSION_TYPE choose between them. A platform of another kind (offscreen, a frame buffer) counts as
// reachable; none named at all does not.
[[nodiscard]] bool reachable();

} // namespace WindowSystem
} // namespace Quarn
