/*
 * Keeps one replaceable host object through which the settings window reaches the rest of the
 * program. Callers go through instance(), which yields the installed host or a plain fallback, so
 * they need no null check. createAccountPage() wires a page's signals to that host and looks it up
 * again on each signal.
 */
#include "settingsdialoghost.h"

#include "accountmanager.h"
#include "accountsettings.h"

#include <QWidget>

namespace Quarn {

namespace {
// Not owned, so an installed host must stay alive until setInstance() replaces or clears it.
SettingsDialogHost *installedHost = nullptr;
} // namespace

SettingsDialogHost::~SettingsDialogHost() = default;

SettingsDialogHost *SettingsDialogHost::instance()
{
    static SettingsDialogHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void SettingsDialogHost::setInstance(SettingsDialogHost *host)
{
    installedHost = host;
}

void SettingsDialogHost::toggleLogBrowser() { }

void SettingsDialogHost::computeOverallSyncStatus() { }

void SettingsDialogHost::openFolder(const QString &) { }

void SettingsDialogHost::openAccountWizard() { }

bool SettingsDialogHost::enableAddAccount() const
{
    return AccountManager::instance()->accounts().isEmpty();
}

void SettingsDialogHost::showActivitiesWindow(int) { }

void SettingsDialogHost::showUserStatusWindow(int) { }

void SettingsDialogHost::showAssistantWindow(int) { }

void SettingsDialogHost::showSearchWindow(int) { }

int SettingsDialogHost::userIndexForAccount(AccountState *) const
{
    // With -1, the slots made by forUser() in createAccountPage() open no window.
    return -1;
}

QWidget *SettingsDialogHost::createAccountPage(AccountState *account, QWidget *parent)
{
    auto *page = new AccountSettings(account, parent);
    // The page's requests go to whichever host is installed when they are made.
    QObject::connect(page, &AccountSettings::folderChanged, page,
        [] { SettingsDialogHost::instance()->computeOverallSyncStatus(); });
    QObject::connect(page, &AccountSettings::openFolderAlias, page,
        [](const QString &alias) { SettingsDialogHost::instance()->openFolder(alias); });
    // Turns one of the show functions into a slot that first maps the account to its user index. A
    // negative index opens nothing, while index 0 is a valid user. The call through the member
    // pointer is still virtual, so an installed host's override runs.
    const auto forUser = [](void (SettingsDialogHost::*show)(int)) {
        return [show](AccountState *state) {
            auto *host = SettingsDialogHost::instance();
            const auto user = host->userIndexForAccount(state);
            if (user >= 0) {
                (host->*show)(user);
            }
        };
    };
    // The page is also the context object, so these connections end with it.
    QObject::connect(page, &AccountSettings::showIssuesList, page, forUser(&SettingsDialogHost::showActivitiesWindow));
    QObject::connect(page, &AccountSettings::showUserStatus, page, forUser(&SettingsDialogHost::showUserStatusWindow));
    QObject::connect(page, &AccountSettings::showAssistant, page, forUser(&SettingsDialogHost::showAssistantWindow));
    QObject::connect(page, &AccountSettings::showSearch, page, forUser(&SettingsDialogHost::showSearchWindow));
    return page;
}

} // namespace Quarn
