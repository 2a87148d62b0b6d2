#pragma once

#include "applicationhost.h"
#include "settingsdialoghost.h"
#include "userstatusselectormodel.h"

#include <QPointer>

namespace Quarn {

class corvelGui;

// The application's host while the GUI root exists: the tray's messages and windows, the account wizard and
// edit locally.
class GuiApplicationHost : public ApplicationHost
{
public:
    explicit GuiApplicationHost(corvelGui *gui);

    [[nodiscard]] bool hasTray() const override;
    void showTrayMessage(const QString &title, const QString &text, bool isWarning) override;
    bool editLocally(const QUrl &url) override;
    bool runLoginFlowWizard(const QUrl &serverUrl, std::function<void(int)> done) override;
    void showMainDialog() override;
    void openSettingsDialog(std::function<void(int)> done) override;
    void openNewAccountWizard(std::function<void(int)> done) override;
    void toggleLogBrowser() override;
    void showTrayPopup() override;
    void reshowTrayIcon() override;

private:
    QPointer<corvelGui> _gui;
};

// The settings window's host while the GUI root exists: the root's log window, status and folders, and the
// tray's windows of one user. The account pages stay the default's.
class GuiSettingsDialogHost : public SettingsDialogHost
{
public:
    explicit GuiSettingsDialogHost(corvelGui *gui);

    void toggleLogBrowser() override;
    void computeOverallSyncStatus() override;
    void openFolder(const QString &alias) override;
    void openAccountWizard() override;
    void showActivitiesWindow(int userIndex) override;
    void showUserStatusWindow(int userIndex) override;
    void showAssistantWindow(int userIndex) override;
    void showSearchWindow(int userIndex) override;
    [[nodiscard]] int userIndexForAccount(AccountState *account) const override;

private:
    QPointer<corvelGui> _gui;
};

// The online-status windows' connectors while the GUI root exists: each tray user's own account's.
class TrayUserStatusSource : public UserStatusConnectorSource
{
public:
    [[nodiscard]] std::shared_ptr<UserStatusConnector> userStatusConnector(int userIndex) const override;
};

} // namespace Quarn
