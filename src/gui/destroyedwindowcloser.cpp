#include "destroyedwindowcloser.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDestroyedWindow, "brelmont.gui.window", QtInfoMsg)

bool DestroyedWindowCloser::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result)
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Only the server's own report: one another client sent (its top bit set) tells of no destroyed window.
    if (event->response_type != XCB_DESTROY_NOTIFY) {
        return false;
    }
    const auto gone = static_cast<WId>(static_cast<const xcb_destroy_notify_event_t *>(message)->window);
    for (auto *window : QGuiApplication::topLevelWindows()) {
        // A window the program destroyed itself has no X window left: only one that still holds its X window
        // is asked for its id (asking another would make one).
        if (!window->handle() || window->winId() != gone) {
            continue;
        }
        qCInfo(lcDestroyedWindow) << "Another client destroyed the X window" << gone << "of a"
                                  << window->metaObject()->className() << "- the window is closed";
        // Closed once this event is handled, from the event loop, as a close of the window manager is.
        QMetaObject::invokeMethod(
            window,
            [window = QPointer<QWindow>(window)] {
                if (window) {
                    window->close();
                }
            },
            Qt::QueuedConnection);
    }
    return false;
}

} // namespace Quarn
