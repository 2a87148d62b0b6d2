#pragma once

// A tray with no window for the targets whose models show themselves through one: nothing is shown, and its menu
// is never open.

#include "trayhost.h"

namespace FuzzSupport {

class QuietTray : public Quarn::TrayHost
{
public:
    [[nodiscard]] QQmlEngine *trayEngine() const override { return nullptr; }
    [[nodiscard]] bool isAnyWindowOpen() const override { return false; }
    void setIsOpen(bool) override { }
    void showWindow(WindowPosition) override { }
    void showActivitiesWindow(int) override { }
    void showUserStatusWindow(int) override { }
    void showAssistantWindow(int) override { }
    void showSearchWindow(int) override { }
    [[nodiscard]] Quarn::UserModel *userModel() const override { return nullptr; }
    [[nodiscard]] int userIndexForAccount(Quarn::AccountState *) const override { return -1; }
    void requestSettings() override { }
    void requestAccountWizard() override { }
    void requestShutdown() override { }
    [[nodiscard]] SyncControlState syncControlState() const override { return SyncControlState::Unavailable; }
    [[nodiscard]] bool severalSyncFolders() const override { return false; }
    void setSyncIsPaused(bool) override { }
    void showMessage(const QString &, const QString &, QSystemTrayIcon::MessageIcon) override { }
    void showConfloMessage(
        const QString &, const QString &, const QString &, const QString &, const Quarn::AccountStatePtr &) override
    {
    }
    void createCallDialog(const Quarn::Activity &, const Quarn::AccountStatePtr &) override { }
    void revealLocalPath(const QString &) override { }
    void createResolveConflictsDialog(const Quarn::ActivityList &) override { }
    void createEditFileLocallyLoadingDialog(const QString &) override { }
    void destroyEditFileLocallyLoadingDialog() override { }
    void createEncryptionTokenDiscoveryDialog() override { }
    void destroyEncryptionTokenDiscoveryDialog() override { }
};

} // namespace FuzzSupport
