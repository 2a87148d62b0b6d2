#include "settingsdialoghost.h"

#include "accountmanager.h"

#include <QWidget>

namespace Quarn {

namespace {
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
    return -1;
}

QWidget *SettingsDialogHost::createAccountPage(AccountState *, QWidget *parent)
{
    return new QWidget(parent);
}

} // namespace Quarn
