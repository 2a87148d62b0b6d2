/*
 * Loads the re-authentication window from QML, hands it the controller that runs the login, and
 * passes the controller's answer on as its own signals. The constructor can't report a failed
 * load, since nobody is connected to the new object yet; it sets _failed, and show() answers
 * cancelled instead. Either answer marks the object as answered at once and, through the event
 * loop, closes the window and deletes the object.
 */
#include "browserreauthwindow.h"

#include "application.h"
#include "browserreauthcontroller.h"
#include "theme.h"
#include "trayhost.h"
#include "windowplacement.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

namespace Quarn {

Q_LOGGING_CATEGORY(lcBrowserReAuthWindow, "brelmont.gui.browserreauthwindow", QtInfoMsg)

BrowserReAuthWindow::BrowserReAuthWindow(Account *account, TrayHost *tray, QObject *parent)
    : QObject(parent)
    , _controller(new BrowserReAuthController(account, this))
{
    // First: whoever listens to the answer finds it given.
    connect(this, &BrowserReAuthWindow::credentialsReady, this, [this] { _answered = true; });
    connect(this, &BrowserReAuthWindow::cancelled, this, [this] { _answered = true; });
    connect(_controller, &BrowserReAuthController::credentialsReady, this, &BrowserReAuthWindow::credentialsReady);
    connect(_controller, &BrowserReAuthController::cancelled, this, &BrowserReAuthWindow::cancelled);
    // Queued: whoever listens to the answer hears it before the window goes.
    connect(
        this, &BrowserReAuthWindow::credentialsReady, this, &BrowserReAuthWindow::closeWindow, Qt::QueuedConnection);
    connect(this, &BrowserReAuthWindow::cancelled, this, &BrowserReAuthWindow::closeWindow, Qt::QueuedConnection);

    // Shown over the settings window: it comes back in front when that window is.
    if (auto *app = qobject_cast<Application *>(QCoreApplication::instance())) {
        connect(app, &Application::isShowingSettingsDialog, this, &BrowserReAuthWindow::slotShowSettingsDialog);
    }

    // Without a tray there is no window: the caller still gets its answer.
    if (!tray) {
        qCWarning(lcBrowserReAuthWindow) << "Cannot start browser re-authentication without the system tray.";
        _failed = true;
        return;
    }
    auto engine = tray->trayEngine();
    if (!engine) {
        qCWarning(lcBrowserReAuthWindow) << "Cannot start browser re-authentication without a QML engine.";
        _failed = true;
        return;
    }

    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qml/src/gui/wizard/qml/BrowserReAuthWindow.qml")));
    QObject *object = nullptr;
    if (!component.isError()) {
        object = component.createWithInitialProperties(
            { { QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller) } });
    }
    if (component.isError()) {
        qCWarning(lcBrowserReAuthWindow) << "Failed to load QML browser re-authentication window:"
                                         << component.errors();
    }
    _window = qobject_cast<QQuickWindow *>(object);
    // Null after a load error, but also when the QML root is some other type than a window; that
    // object has no owner yet and must be deleted here.
    if (!_window) {
        if (object) {
            object->deleteLater();
        }
        _failed = true;
        return;
    }
    // QWindow has its own setParent() for window nesting, which hides this one. The QObject parent
    // gives ownership and leaves the window top-level.
    _window->QObject::setParent(this);
    _window->setIcon(Theme::instance()->applicationIcon());
    connect(_window, &QWindow::activeChanged, this, [this] {
        // Back from the browser: look at once whether the login went through.
        if (_window && _window->isActive()) {
            _controller->pollNow();
        }
    });
}

BrowserReAuthWindow::~BrowserReAuthWindow()
{
    // Deleted before the base class deletes the children: the controller was added first and would
    // go first, while the QML still refers to it.
    delete _window;
}

void BrowserReAuthWindow::setInfoText(const QString &text)
{
    _controller->setInfoText(text);
}

void BrowserReAuthWindow::show()
{
    // _window is also null when the window was destroyed after a good load, so a later show()
    // still brings an answer.
    if (_failed || !_window) {
        QMetaObject::invokeMethod(this, &BrowserReAuthWindow::cancelled, Qt::QueuedConnection);
        return;
    }
    placeOverOpener(_window);
    _window->show();
    _window->raise();
    _window->requestActivate();
    // Does nothing when the login already runs, so showing the window again keeps its link and
    // state.
    _controller->start();
}

void BrowserReAuthWindow::slotShowSettingsDialog()
{
    // The delay lets the settings window come up first, so that this one lands above it. The
    // window may be gone by then, hence the check inside; with this as context, the timer doesn't
    // fire once the object is destroyed.
    QTimer::singleShot(100, this, [this] {
        if (_window) {
            _window->show();
            _window->raise();
            _window->requestActivate();
        }
    });
}

void BrowserReAuthWindow::closeWindow()
{
    if (_window) {
        _window->close();
    }
    // Takes the controller and its login flow along, as they are children. Deferred, because this
    // runs as a slot of the object itself.
    deleteLater();
}

} // namespace Quarn
