/*
 * Forwards requests from the application, the settings window and the online-status windows to the
 * GUI root, the tray and the user model. Calls that need the root go through a guarded pointer and
 * do nothing once it is gone; tray windows are opened only while the tray exists. Account wizards
 * report by a string-based slot, so a small relay object turns that signal into a call of the
 * caller's function. The relay needs its moc output, which is why the .moc include closes the
 * file.
 */
#include "guiroothosts.h"

#include "accountmanager.h"
#include "corvelgui.h"
#include "editlocallymanager.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "wizard/corvelsetupwizard.h"

#include <QLoggingCategory>
#include <QQuickWindow>

namespace Quarn {

namespace {
// Shares its category string with lcApplication, so one logging rule governs both; the variable is
// separate and local to this file.
Q_LOGGING_CATEGORY(lcGuiRootHosts, "brelmont.gui.application", QtInfoMsg)

// Hands the result of one account wizard to a callback; goes with the wizard it listens to.
class WizardResultRelay : public QObject
{
    Q_OBJECT
public:
    explicit WizardResultRelay(std::function<void(int)> done)
        : _done(std::move(done))
    {
    }

public Q_SLOTS:
    // Connected by name through SLOT(), so a changed name or parameter list still compiles and
    // only fails to connect at run time.
    void corvelWizardDone(int result)
    {
        // The callback is taken out before it is called, so a second result, even one arriving
        // during the call, finds it empty and is not passed on.
        if (auto done = std::exchange(_done, nullptr)) {
            done(result);
        }
        deleteLater();
    }

private:
    std::function<void(int)> _done;
};

// Starts the wizard (the login-flow one for a server URL) whose result goes to done; false when none started.
bool startWizard(std::function<void(int)> done, const QUrl &serverUrl = {})
{
    // Created without a parent because the wizard that is to own it does not exist yet.
    auto *relay = new WizardResultRelay(std::move(done));
    if (serverUrl.isEmpty()) {
        CorvelSetupWizard::runWizard(relay, SLOT(corvelWizardDone(int)), nullptr, true);
    } else {
        CorvelSetupWizard::runWizardForLoginFlow(relay, SLOT(corvelWizardDone(int)), serverUrl);
    }
    // Whether a wizard is current after the start is the only sign of success used here.
    auto *wizard = CorvelSetupWizard::current();
    if (!wizard) {
        // Nothing started (or the start failed and has answered already).
        relay->deleteLater();
        return false;
    }
    // From here the wizard's destruction deletes the relay too; a wizard destroyed without
    // reporting leaves the callback uncalled.
    relay->setParent(wizard);
    return true;
}
// A window of the tray for one user, while the tray exists.
void showTrayWindow(void (Systray::*show)(int), int userIndex)
{
    if (Systray::exists()) {
        (Systray::instance()->*show)(userIndex);
    }
}
} // namespace

GuiApplicationHost::GuiApplicationHost(corvelGui *gui)
    : _gui(gui)
{
}

bool GuiApplicationHost::hasTray() const
{
    return !_gui.isNull() && Systray::exists();
}

// Plain messages go through the root, while warnings go straight to the tray because they need the
// warning icon. A warning without a tray ends up in the log, and without the root nothing is shown
// or logged.
void GuiApplicationHost::showTrayMessage(const QString &title, const QString &text, bool isWarning)
{
    if (!_gui) {
        return;
    }
    if (!isWarning) {
        _gui->slotShowTrayMessage(title, text);
    } else if (Systray::exists()) {
        Systray::instance()->showMessage(title, text, QSystemTrayIcon::Warning);
    } else {
        qCWarning(lcGuiRootHosts) << "Tray not ready: " << text;
    }
}

bool GuiApplicationHost::editLocally(const QUrl &url)
{
    // The result only says that the request was handed over, not how it ended.
    EditLocallyManager::instance()->handleRequest(url);
    return true;
}

bool GuiApplicationHost::runLoginFlowWizard(const QUrl &serverUrl, std::function<void(int)> done)
{
    // startWizard() takes an empty URL to mean the ordinary wizard, so an empty one must be turned
    // away here. The callback is not called in this case.
    if (!serverUrl.isValid() || serverUrl.isEmpty()) {
        return false;
    }
    return startWizard(std::move(done), serverUrl);
}

void GuiApplicationHost::showMainDialog()
{
    if (_gui) {
        _gui->slotOpenMainDialog();
    }
}

void GuiApplicationHost::openSettingsDialog(std::function<void(int)> done)
{
    if (!_gui) {
        return;
    }
    // Only the wizard branch uses the callback; when accounts exist the settings open and it is
    // dropped uncalled.
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcGuiRootHosts) << "No configured folders yet, starting setup wizard";
        startWizard(std::move(done));
        return;
    }
    _gui->slotOpenSettingsDialog();
}

void GuiApplicationHost::openNewAccountWizard(std::function<void(int)> done)
{
    if (_gui && AccountManager::instance()->accounts().isEmpty()) {
        startWizard(std::move(done));
    }
}

void GuiApplicationHost::toggleLogBrowser()
{
    if (_gui) {
        _gui->slotToggleLogBrowser();
    }
}

void GuiApplicationHost::showTrayPopup()
{
    if (_gui && Systray::exists()) {
        Systray::instance()->showTrayPopup(Systray::WindowPosition::Default);
    }
}

void GuiApplicationHost::reshowTrayIcon()
{
    if (_gui) {
        _gui->reshowTrayIcon();
    }
}

GuiSettingsDialogHost::GuiSettingsDialogHost(corvelGui *gui)
    : _gui(gui)
{
}

void GuiSettingsDialogHost::toggleLogBrowser()
{
    if (_gui) {
        _gui->slotToggleLogBrowser();
    }
}

void GuiSettingsDialogHost::computeOverallSyncStatus()
{
    if (_gui) {
        _gui->slotComputeOverallSyncStatus();
    }
}

void GuiSettingsDialogHost::openFolder(const QString &alias)
{
    if (_gui) {
        _gui->slotFolderOpenAction(alias);
    }
}

void GuiSettingsDialogHost::openAccountWizard()
{
    if (_gui) {
        _gui->slotNewAccountWizard();
    }
}

void GuiSettingsDialogHost::showActivitiesWindow(int userIndex)
{
    showTrayWindow(&Systray::showActivitiesWindow, userIndex);
}

void GuiSettingsDialogHost::showUserStatusWindow(int userIndex)
{
    showTrayWindow(&Systray::showUserStatusWindow, userIndex);
}

void GuiSettingsDialogHost::showAssistantWindow(int userIndex)
{
    showTrayWindow(&Systray::showAssistantWindow, userIndex);
}

void GuiSettingsDialogHost::showSearchWindow(int userIndex)
{
    showTrayWindow(&Systray::showSearchWindow, userIndex);
}

int GuiSettingsDialogHost::userIndexForAccount(AccountState *account) const
{
    // A null account gives -1 without asking the user model.
    return account ? UserModel::instance()->findUserIdForAccount(account) : -1;
}

std::shared_ptr<UserStatusConnector> TrayUserStatusSource::userStatusConnector(int userIndex) const
{
    return UserModel::instance()->userStatusConnector(userIndex);
}

} // namespace Quarn

#include "guiroothosts.moc"
