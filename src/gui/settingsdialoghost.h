#pragma once

#include <QString>

class QWidget;

namespace Quarn {

class AccountState;

// What the settings window needs from the GUI root and the tray: the log window, the overall sync status, a
// folder opened in the file manager, the account wizard, the tray's windows of one user, and the page of an
// account. The GUI root installs its own; until then the default does nothing and gives an account an empty
// page.
class SettingsDialogHost
{
public:
    virtual ~SettingsDialogHost();

    // The installed host, or the default one; never null.
    static SettingsDialogHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(SettingsDialogHost *host);

    // --- the GUI root
    virtual void toggleLogBrowser();
    virtual void computeOverallSyncStatus();
    virtual void openFolder(const QString &alias);

    // --- the tray, for the user of the tray's user model with that index
    virtual void openAccountWizard();
    // Whether the "Add account" entry is offered: while no account exists.
    [[nodiscard]] virtual bool enableAddAccount() const;
    virtual void showActivitiesWindow(int userIndex);
    virtual void showUserStatusWindow(int userIndex);
    virtual void showAssistantWindow(int userIndex);
    virtual void showSearchWindow(int userIndex);
    // The index of the account's user in the tray's user model; -1 when there is none.
    [[nodiscard]] virtual int userIndexForAccount(AccountState *account) const;

    // The page of an account (a child of parent); the default is an empty page.
    virtual QWidget *createAccountPage(AccountState *account, QWidget *parent);
};

} // namespace Quarn
