#pragma once

// Where a window opens: a window the user works in at the right edge of the screen, with the keyboard, and what is
// wrong with the place of a window opened from it (or from nowhere).

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWindow>

#include <memory>

// Shown at the right edge, narrower than the windows opened from it, and active; null when it did not get the
// keyboard.
inline std::unique_ptr<QWindow> activeWindowAtRightEdge()
{
    auto window = std::make_unique<QWindow>();
    const auto available = QGuiApplication::primaryScreen()->availableGeometry();
    window->setGeometry(available.right() - 200, available.top() + 60, 200, 150);
    window->show();
    window->requestActivate();
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window.get(); })) {
        return nullptr;
    }
    return window;
}

// Empty when the window is wholly on its screen and over the middle of its opener, held above it, or without one
// in the middle of the screen.
inline QString placementFault(const QWindow *window, const QWindow *opener)
{
    const auto frame = window->frameGeometry();
    const auto available = window->screen()->availableGeometry();
    const auto where = QStringLiteral("%1,%2 %3x%4 on %5,%6 %7x%8")
                           .arg(frame.x())
                           .arg(frame.y())
                           .arg(frame.width())
                           .arg(frame.height())
                           .arg(available.x())
                           .arg(available.y())
                           .arg(available.width())
                           .arg(available.height());
    if (!available.contains(frame)) {
        return QStringLiteral("off the screen: ") + where;
    }
    if (opener) {
        if (window->transientParent() != opener) {
            return QStringLiteral("not held above its opener");
        }
        if (!frame.contains(opener->frameGeometry().center())) {
            return QStringLiteral("not over its opener: ") + where;
        }
    } else if ((frame.center() - available.center()).manhattanLength() > 2) {
        return QStringLiteral("not in the middle: ") + where;
    }
    return {};
}
