#pragma once

#include "accountsettingshost.h"
#include "activity/activityhost.h"
#include "integration/editlocallyhost.h"
#include "tray/trayhost.h"
#include "tray/traymenuhost.h"
#include "tray/traywindowhost.h"

#include <QDialog>
#include <QPointer>

namespace Quarn {

class Systray;

// What the tray provides the rest of the program through its seams, backed by the tray itself and, for the
// folders, by the folder manager. Made and installed by the tray, uninstalled when it goes.
class SystrayWindowHost : public TrayWindowHost
{
    Q_OBJECT
public:
    explicit SystrayWindowHost(Systray *tray);
    [[nodiscard]] QQmlEngine *trayEngine() const override;
    void setIsOpen(bool isOpen) override;

private:
    Systray *_tray;
};

class SystrayTrayHost : public TrayHost
{
    Q_OBJECT
public:
    explicit SystrayTrayHost(Systray *tray);
    [[nodiscard]] bool hasTray() const override;
    void openSettings() override;
    void showConfloMessage(const QString &subject, const QString &message, const QString &token,
        const QString &messageId, AccountState *accountState) override;
    void createCallDialog(const Activity &callNotification, AccountState *accountState) override;

private:
    Systray *_tray;
};

// The activity lists' windows: the tray's, and one dialog of each kind for a file's sync problem, a new
// request closing the one before. A solved problem has its folder synced soon.
class SystrayActivityHost : public ActivityHost
{
public:
    explicit SystrayActivityHost(Systray *tray);
    ~SystrayActivityHost() override;
    [[nodiscard]] bool isAnyWindowOpen() const override;
    void openUrlInBrowser(const QUrl &url) override;
    void createResolveConflictsDialog(const ActivityList &conflicts) override;
    void openConflictDialog(const Activity &activity) override;
    void openCaseClashDialog(const Activity &activity) override;
    void openInvalidFilenameDialog(const Activity &activity) override;

    // The dialog of each kind that is open now, or null.
    [[nodiscard]] QDialog *conflictDialog() const { return _conflictDialog; }
    [[nodiscard]] QDialog *caseClashDialog() const { return _caseClashDialog; }
    [[nodiscard]] QDialog *invalidFilenameDialog() const { return _invalidFilenameDialog; }

private:
    Systray *_tray;
    QPointer<QDialog> _conflictDialog;
    QPointer<QDialog> _caseClashDialog;
    QPointer<QDialog> _invalidFilenameDialog;
};

class SystrayEditLocallyHost : public EditLocallyHost
{
public:
    explicit SystrayEditLocallyHost(Systray *tray);
    void createEditFileLocallyLoadingDialog(const QString &fileName) override;
    void destroyEditFileLocallyLoadingDialog() override;
    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon) override;

private:
    Systray *_tray;
};

class SystrayAccountSettingsHost : public AccountSettingsHost
{
public:
    explicit SystrayAccountSettingsHost(Systray *tray);
    void createEncryptionTokenDiscoveryDialog() override;
    void destroyEncryptionTokenDiscoveryDialog() override;

private:
    Systray *_tray;
};

// What the native tray menu shows of the tray and hands over to it; its signals are the tray's.
class SystrayMenuHost : public TrayMenuHost
{
    Q_OBJECT
public:
    explicit SystrayMenuHost(Systray *tray);
    [[nodiscard]] bool enableAddAccount() const override;
    [[nodiscard]] SyncControlState syncControlState() const override;
    void setSyncIsPaused(bool paused) override;
    void setIsOpen(bool isOpen) override;
    void showWindow(Quarn::TrayMenuHost::WindowPosition position) override;
    void showActivitiesWindow(int userIndex) override;
    void showUserStatusWindow(int userIndex) override;
    void showAssistantWindow(int userIndex) override;
    void showSearchWindow(int userIndex) override;

private:
    Systray *_tray;
};

// The hosts of one tray, the seams installed while this lives.
class SystrayHosts
{
public:
    explicit SystrayHosts(Systray *tray);
    ~SystrayHosts();

    [[nodiscard]] SystrayMenuHost *menuHost() { return &_menuHost; }
    [[nodiscard]] SystrayActivityHost *activityHost() { return &_activityHost; }

private:
    SystrayMenuHost _menuHost;
    SystrayWindowHost _windowHost;
    SystrayTrayHost _trayHost;
    SystrayActivityHost _activityHost;
    SystrayEditLocallyHost _editLocallyHost;
    SystrayAccountSettingsHost _accountSettingsHost;
};

} // namespace Quarn
