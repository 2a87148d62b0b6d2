#pragma once

class QWindow;

namespace Quarn {

// Places a window about to open where the user is looking, wholly on the screen where it fits: over the middle of
// the window the user asked from (the focus window, which then holds it above itself), or without one in the
// middle of the screen under the pointer.
void placeOverOpener(QWindow *window);

} // namespace Quarn
