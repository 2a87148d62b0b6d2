#pragma once

#include "accountstate.h"
#include "activity.h"
#include "seam.h"

#include <QString>
#include <QSystemTrayIcon>

class QQmlEngine;

namespace Quarn {

class UserModel;

// What the rest of the GUI asks of the tray: the QML engine its windows load into, its open state, its messages,
// dialogs and per-user windows, and what its native menu lists and hands over. The tray (Systray) is the one
// implementation; it installs itself when it is made, before any window or model asks. Tests install a fake.
class TrayHost : public Seam<TrayHost>
{
public:
    // Where a window asked for by the menu goes.
    enum class WindowPosition { Default, Center };
    // Which of pause and resume the menu offers for all folders.
    enum class SyncControlState { Unavailable, Pause, Resume, PauseAndResume };

    virtual ~TrayHost();

    // --- the tray's windows
    // The engine every tray window and dialog is loaded into (the desktop client's QML module, the style's import
    // path, the image providers); null until the GUI root has given the tray one.
    [[nodiscard]] virtual QQmlEngine *trayEngine() const = 0;
    // Whether the tray's menu or an activities window is shown: activities are only fetched while one is.
    [[nodiscard]] virtual bool isAnyWindowOpen() const = 0;
    // The tray counts as open while its menu or a window it opened for the user (the account wizard) is shown.
    virtual void setIsOpen(bool isOpen) = 0;
    // The tray's own window; the menu asks for it where no native menu can be shown.
    virtual void showWindow(Quarn::TrayHost::WindowPosition position) = 0;
    virtual void showActivitiesWindow(int userIndex) = 0;
    virtual void showUserStatusWindow(int userIndex) = 0;
    virtual void showAssistantWindow(int userIndex) = 0;
    virtual void showSearchWindow(int userIndex) = 0;
    // The accounts as rows, row = user index.
    [[nodiscard]] virtual UserModel *userModel() const = 0;
    // The index of the account's user in the tray's user model; -1 when there is none.
    [[nodiscard]] virtual int userIndexForAccount(AccountState *account) const = 0;

    // --- what the tray's entries hand over to the GUI root
    virtual void requestSettings() = 0;
    virtual void requestAccountWizard() = 0;
    virtual void requestShutdown() = 0;

    // --- the native menu's global entries ("Add account" is always there)
    [[nodiscard]] virtual Quarn::TrayHost::SyncControlState syncControlState() const = 0;
    // Whether the program syncs more than one folder: the pause and resume entries then say "for all".
    [[nodiscard]] virtual bool severalSyncFolders() const = 0;
    // The names of the commands that the tray's menu and its native menu both offer, the same in each.
    static QString pauseSyncText(bool severalFolders);
    static QString resumeSyncText(bool severalFolders);
    static QString quitText();
    // Pauses (true) or resumes (false) every folder of every account.
    virtual void setSyncIsPaused(bool paused) = 0;

    // --- messages and dialogs
    // A balloon message at the tray icon.
    virtual void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon) = 0;
    virtual void showConfloMessage(const QString &title, const QString &message, const QString &replyTo,
        const QString &token, const Quarn::AccountStatePtr &accountState)
        = 0;
    virtual void createCallDialog(const Quarn::Activity &callNotification, const Quarn::AccountStatePtr &accountState)
        = 0;
    // Shows a local path in the file manager: a folder opened, a file selected in its folder.
    virtual void revealLocalPath(const QString &localPath) = 0;
    virtual void createResolveConflictsDialog(const Quarn::ActivityList &conflicts) = 0;
    // Opens the one loading window of editing a file locally, naming the file when the name is not empty; does
    // nothing while it is open.
    virtual void createEditFileLocallyLoadingDialog(const QString &fileName) = 0;
    // Closes the loading window when it is open.
    virtual void destroyEditFileLocallyLoadingDialog() = 0;
    // The dialog that says a hardware token is being searched for.
    virtual void createEncryptionTokenDiscoveryDialog() = 0;
    virtual void destroyEncryptionTokenDiscoveryDialog() = 0;

private:
    friend class Seam<TrayHost>;
    static Slot &seamSlot();
};

} // namespace Quarn
