#pragma once

#include "account.h"
#include "accountstate.h"
#include "applicationhost.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace Quarn {

class EditLocallyManager;
class Folder;
class FolderMan;
class LocalItemHandle;
class LogBrowser;
class ProgressInfo;
class SettingsDialog;
class Systray;

// The GUI root of the tray program: made by the application once it knows it shows a GUI, gone when the event
// loop ends. It gives the tray its QML engine, registers the QML types, keeps the tray icon and tool tip in step
// with every account and folder, shows the tray's messages, and opens the settings window, the log window, the
// account wizard and the dialogs the file manager asks for. It is the ApplicationHost while it exists.
class corvelGui : public QObject, public ApplicationHost
{
    Q_OBJECT
public:
    // folders is the program's folder manager, which outlives the root. wizardDone gets the result of every
    // account wizard this root starts (1: accepted), before the root shows the tray's window of an account just
    // set up.
    corvelGui(FolderMan *folders, std::function<void(int)> wizardDone, QObject *parent = nullptr);
    ~corvelGui() override;

    // Asks the tray to make itself.
    void startTray();

    // --- ApplicationHost
    [[nodiscard]] bool hasTray() const override;
    void showTrayMessage(const QString &title, const QString &text, bool isWarning) override;
    bool editLocally(const QUrl &url) override;
    bool runLoginFlowWizard(const QUrl &serverUrl) override;
    void showMainDialog() override;
    void openSettingsDialog() override;
    void openNewAccountWizard() override;
    void toggleLogBrowser() override;
    void showTrayPopup() override;
    // Hides the tray icon and shows it again, for a tray that came late.
    void reshowTrayIcon() override;
    void computeOverallSyncStatus() override;
    void openFolder(const QString &alias) override;
    void openAccountWizard() override;
    [[nodiscard]] bool enableAddAccount() const override;
    // Shows a top-level window in its normal state and brings it to the front; a child widget is left alone.
    static void raiseDialog(QWidget *widget);

    // The windows while they exist (tests read them).
    [[nodiscard]] SettingsDialog *settingsDialog() const;
    [[nodiscard]] LogBrowser *logBrowser() const;

    // Moves a sync item to the place the user picked: never over an existing item. The folders of both places
    // sync soon. Empty on success, else what went wrong. The item is reached through the handle of its folder,
    // opened when the move was asked for, so that a folder swapped for a link since leads nowhere else.
    QString moveItem(const QString &localPath, const QString &target);
    QString moveItem(const LocalItemHandle &source, const QString &target);

Q_SIGNALS:
    void isShowingSettingsDialog();

public Q_SLOTS:
    void slotComputeOverallSyncStatus();
    void slotShowTrayMessage(const QString &title, const QString &msg);
    // A failure the user should see at once (a refused lock, a secret the keychain did not take).
    void slotShowErrorMessage(const QString &message);
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotFolderOpenAction(const QString &alias);
    void slotUpdateProgress(const QString &folder, const Quarn::ProgressInfo &progress);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotShowSettings();
    void slotShowSyncProtocol();
    void slotShutdown();
    void slotSyncStateChange(Quarn::Folder *folder);
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotToggleLogBrowser();
    void slotOpenCorvel();
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotOpenPath(const QString &path);
    void slotTrayMessageIfServerUnsupported(const Quarn::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(const Quarn::AccountPtr &account, Quarn::AccountState::State state);
    void slotShowShareDialog(const QString &localPath);
    void slotShowGovernanceLabelsDialog(
        const Quarn::AccountPtr &account, const QString &localPath, const QString &fileId);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotResolveConflict(
        const QString &conflictedPath, const QString &basePath, const QString &baseName, const QString &folderAlias);
    void slotMoveItem(const QString &localPath, const QString &defaultTarget);
    void slotNewAccountWizard();

private Q_SLOTS:
    void slotLogin();
    void slotLogout();

private:
    // Whether a wizard that is open gives way to the new one. Only the user's own request replaces it: what the
    // program starts by itself (no account left, the empty-account check) leaves the wizard the user is filling
    // in as it is, with the login it may hold, and brings it to the front.
    enum class OpenWizard {
        Replace,
        Keep,
    };
    // Starts the wizard (the login-flow one for a server URL); false when none started.
    bool startWizard(OpenWizard openWizard, const QUrl &serverUrl = {});
    // Where every wizard this root starts tells its result.
    void wizardFinished(int result);
    void wireAccount(AccountState *accountState);
    void unwireAccount(AccountState *accountState);
    void wireSocketApi();

    FolderMan *const _folders;
    std::function<void(int)> _wizardDone;
    QPointer<Systray> _systray;
    QPointer<EditLocallyManager> _editLocally;
    // What the tray icon shows (offline, status): a run reports progress for every file, and each icon or tool
    // tip handed to the tray goes to the desktop again, also when it is the same.
    std::optional<std::pair<bool, int>> _shownTrayIcon;
    // A run's progress reports of one turn of the event loop (one for every file and transfer step) are shown
    // together: the tray's status is worked out once, after them.
    bool _progressStatusQueued = false;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
};

} // namespace Quarn
