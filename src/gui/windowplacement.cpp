#include "windowplacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace Quarn {

void placeOverOpener(QWindow *window)
{
    if (!window) {
        return;
    }
    // A menu or popup that was clicked closes at once: it does not count.
    auto *opener = QGuiApplication::focusWindow();
    if (opener
        && (opener == window || !opener->isVisible()
            || (opener->type() != Qt::Window && opener->type() != Qt::Dialog))) {
        opener = nullptr;
    }
    window->setTransientParent(opener);
    auto *screen = opener ? opener->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    window->setScreen(screen);
    // Made now, the window knows the frame the platform gives it (as far as the window manager tells before
    // the window is shown).
    window->create();
    const auto available = screen->availableGeometry();
    const auto margins = window->frameMargins();
    QRect frame(QPoint(), window->size().grownBy(margins));
    frame.moveCenter(opener ? opener->frameGeometry().center() : available.center());
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() - frame.width() + 1)));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() - frame.height() + 1)));
    window->setFramePosition(frame.topLeft());
}

} // namespace Quarn
