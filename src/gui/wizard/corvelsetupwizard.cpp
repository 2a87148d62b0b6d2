#include "corvelsetupwizard.h"

#include "accountmanager.h"
#include "accountwizardcontroller.h"
#include "folderman.h"
#include "theme.h"
#include "trayhost.h"
#include "windowplacement.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QWidget>

#include <utility>

namespace Quarn {

Q_LOGGING_CATEGORY(lcWizard, "brelmont.gui.wizard", QtInfoMsg)

namespace {
QPointer<CorvelSetupWizard> &currentWizard()
{
    static QPointer<CorvelSetupWizard> wizard;
    return wizard;
}
} // namespace

CorvelSetupWizard::CorvelSetupWizard(FolderMan *folders, TrayHost *tray, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _tray(tray)
{
}

CorvelSetupWizard::~CorvelSetupWizard()
{
    // Also a wizard that goes without an answer (its parent gone, the program ending) lets syncing go on.
    resumeSyncing();
    if (_window) {
        _window->deleteLater();
    }
}

void CorvelSetupWizard::pauseSyncing()
{
    _folders->setSyncEnabled(false);
    _pausesSyncing = true;
}

void CorvelSetupWizard::resumeSyncing()
{
    if (std::exchange(_pausesSyncing, false)) {
        _folders->setSyncEnabled(true);
    }
}

CorvelSetupWizard *CorvelSetupWizard::current()
{
    return currentWizard();
}

CorvelSetupWizard *CorvelSetupWizard::create(
    FolderMan *folders, TrayHost *tray, QObject *context, Done done, QObject *parent)
{
    auto wizard = new CorvelSetupWizard(folders, tray, parent);
    currentWizard() = wizard;
    if (context && done) {
        connect(wizard, &CorvelSetupWizard::corvelWizardDone, context, std::move(done));
    }
    wizard->pauseSyncing();
    return wizard;
}

void CorvelSetupWizard::failStart(CorvelSetupWizard *wizard)
{
    Q_EMIT wizard->corvelWizardDone(0);
    wizard->deleteLater();
    if (currentWizard() == wizard) {
        currentWizard() = nullptr;
    }
}

void CorvelSetupWizard::runWizard(
    FolderMan *folders, TrayHost *tray, QObject *context, Done done, QObject *parent, bool replaceRunning)
{
    if (auto running = currentWizard().data()) {
        if (!replaceRunning) {
            bringWizardToFrontIfVisible();
            return;
        }
        running->finishWizard(0);
    }
    if (currentWizard()) {
        bringWizardToFrontIfVisible();
        return;
    }
    auto wizard = create(folders, tray, context, std::move(done), parent);
    if (!wizard->startQmlWizard()) {
        failStart(wizard);
    }
}

void CorvelSetupWizard::runWizardForLoginFlow(
    FolderMan *folders, TrayHost *tray, QObject *context, Done done, const QUrl &serverUrl, QWidget *parent)
{
    if (!AccountManager::instance()->accounts().isEmpty()) {
        return;
    }
    if (auto running = currentWizard().data()) {
        qCInfo(lcWizard) << "Restarting existing setup wizard for URI login flow.";
        running->finishWizard(0);
    }
    if (currentWizard()) {
        bringWizardToFrontIfVisible();
        return;
    }
    auto wizard = create(folders, tray, context, std::move(done), parent);
    if (!wizard->startQmlWizardForLoginFlow(serverUrl)) {
        failStart(wizard);
    }
}

bool CorvelSetupWizard::bringWizardToFrontIfVisible()
{
    auto wizard = currentWizard().data();
    if (!wizard || !wizard->_window || wizard->_finishing) {
        return false;
    }
    if (!wizard->_window->isVisible()) {
        wizard->finishWizard(0);
        return false;
    }
    wizard->_window->show();
    wizard->_window->raise();
    wizard->_window->requestActivate();
    return true;
}

bool CorvelSetupWizard::createController()
{
    if (!_tray->trayEngine()) {
        qCWarning(lcWizard) << "Cannot start QML account wizard without a QML engine.";
        return false;
    }
    _controller = new AccountWizardController(_folders, _folders, _folders, this);
    connect(_controller, &AccountWizardController::finished, this, &CorvelSetupWizard::finishWizard);
    return true;
}

bool CorvelSetupWizard::startQmlWizard()
{
    return createController() && loadWindow();
}

bool CorvelSetupWizard::startQmlWizardForLoginFlow(const QUrl &serverUrl)
{
    if (!createController()) {
        return false;
    }
    if (!_controller->selectServerFromLoginFlowUrl(serverUrl)) {
        qCWarning(lcWizard) << "Cannot start QML account wizard for URI login flow with an unconfigured server URL.";
        _controller->deleteLater();
        _controller = nullptr;
        return false;
    }
    _controller->submitServerUrl();
    return loadWindow();
}

bool CorvelSetupWizard::loadWindow()
{
    auto engine = _tray->trayEngine();
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qml/src/gui/wizard/qml/AccountWizardWindow.qml")));
    QObject *object = nullptr;
    if (!component.isError()) {
        object = component.createWithInitialProperties(
            { { QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller) } });
    }
    if (component.isError()) {
        qCWarning(lcWizard) << "Failed to load QML account wizard:" << component.errors();
    }
    _window = qobject_cast<QQuickWindow *>(object);
    if (!_window) {
        if (object) {
            object->deleteLater();
        }
        _controller->deleteLater();
        _controller = nullptr;
        return false;
    }
    _window->setIcon(Theme::instance()->applicationIcon());
    connect(_window, &QWindow::visibleChanged, this, [this](bool visible) {
        // The window closes itself on the controller's end, which may reach this wizard only after it: its result
        // comes first. A window hidden otherwise (also as it goes) ends the wizard without one. Nothing of the
        // window is read here: it may be half destroyed.
        if (!visible) {
            QMetaObject::invokeMethod(this, [this] { finishWizard(0); }, Qt::QueuedConnection);
        }
    });
    connect(_window, &QObject::destroyed, this, [this] {
        // Only its QObject part is left: the pointer must not be read as a window any more.
        _window.clear();
        finishWizard(0);
    });
    // Asked from the settings window's "Add account", the wizard stays above that window; from the tray, or at the
    // first start, it opens in the middle of the screen.
    placeOverOpener(_window);
    _window->show();
    _window->raise();
    _window->requestActivate();
    return true;
}

void CorvelSetupWizard::finishWizard(int result)
{
    if (_finishing) {
        return;
    }
    _finishing = true;
    _tray->setIsOpen(false);
    // Syncing goes on before anyone hears of the end: however the wizard ends (its buttons, Escape, the window
    // manager's close, its window destroyed), the folders sync as before it opened.
    resumeSyncing();
    Q_EMIT corvelWizardDone(result);
    if (_window) {
        _window->deleteLater();
        _window = nullptr;
    }
    if (currentWizard() == this) {
        currentWizard() = nullptr;
    }
    deleteLater();
}

} // namespace Quarn
