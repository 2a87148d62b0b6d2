/*
 * Keeps the list of open details windows and finds, creates and raises them by local path. A
 * request first looks for a window with that path, builds one from QML if there is none, and then
 * sends the page through a signal that the window receives by way of its pageRequests property.
 * The list holds guarded pointers, because windows delete themselves once hidden and their entries
 * turn null.
 */
#include "filedetailswindows.h"

#include "accountstate.h"
#include "tray/traywindowhost.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileDetailsWindows, "brelmont.gui.filedetailswindows", QtInfoMsg)

namespace {
const QString windowQml = QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml");
}

FileDetailsWindows::~FileDetailsWindows()
{
    for (const auto &window : std::as_const(_windows)) {
        // Entries of windows already gone are null, and deleting null does nothing.
        delete window.data();
    }
}

FileDetailsWindows *FileDetailsWindows::instance()
{
    static FileDetailsWindows windows;
    return &windows;
}

QList<QQuickWindow *> FileDetailsWindows::windows() const
{
    QList<QQuickWindow *> result;
    // An entry can stay null from the deletion of its window until the next show() clears it out,
    // so callers get the live windows only.
    for (const auto &window : _windows) {
        if (window) {
            result << window.data();
        }
    }
    return result;
}

QQuickWindow *FileDetailsWindows::show(AccountState *accountState, const QString &localPath, FileDetailsPage page)
{
    // Must come before the search, which calls property() on the entries without testing them for
    // null.
    _windows.removeAll(nullptr);
    QQuickWindow *window = nullptr;
    for (const auto &open : std::as_const(_windows)) {
        if (open->property("localPath").toString() == localPath) {
            window = open;
            break;
        }
    }

    if (!window) {
        auto *host = TrayWindowHost::instance();
        auto *engine = host ? host->trayEngine() : nullptr;
        if (!engine) {
            qCWarning(lcFileDetailsWindows) << "No QML engine, cannot show the file details of" << localPath;
            return nullptr;
        }
        QQmlComponent component(engine, QUrl(windowQml));
        // Creating from a component that failed to load crashes: its errors are reported instead.
        if (!component.isReady()) {
            qCWarning(lcFileDetailsWindows) << "The file details window did not load:" << component.errorString();
            return nullptr;
        }
        // The properties are set before the window's bindings are first evaluated, so it never
        // runs without its path or account. Passing this object as pageRequests lets the window
        // listen for showFileDetailsPage.
        QObject *object = component.createWithInitialProperties({
            { QStringLiteral("accountState"), QVariant::fromValue(accountState) },
            { QStringLiteral("localPath"), localPath },
            { QStringLiteral("pageRequests"), QVariant::fromValue(static_cast<QObject *>(this)) },
        });
        window = qobject_cast<QQuickWindow *>(object);
        if (!window) {
            qCWarning(lcFileDetailsWindows) << "The file details window did not load:" << component.errorString();
            // The root object may exist without being a window. Nobody else holds it then, so it
            // is deleted here; when creation failed altogether this is a null pointer.
            delete object;
            return nullptr;
        }
        // Keeps the QML engine's garbage collector from deleting the window while it is in the
        // list.
        QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
        // A closed window is gone: the next request opens a fresh one.
        connect(window, &QWindow::visibleChanged, window, [window] {
            if (!window->isVisible()) {
                // Deletion waits for the event loop, because the window is still in the middle of
                // emitting this signal.
                window->deleteLater();
            }
        });
        _windows << window;
    }

    window->show();
    window->raise();
    window->requestActivate();
    // Sent after the window exists, so that a new window hears it as well as one that was already
    // open. The path goes along because the signal reaches the other windows too.
    Q_EMIT showFileDetailsPage(localPath, page);
    return window;
}

} // namespace Quarn
