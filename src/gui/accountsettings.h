#pragma once

#include "folderstatusmodel.h"
#include "pinstate.h"
#include "userinfo.h"

#include <QHash>
#include <QIcon>
#include <QMetaObject>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
class QFrame;
class QPushButton;
class QTreeView;

class QVBoxLayout;

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;
class AccountState;
class Folder;
class FolderStatusDelegate;
class FolderMan;
class TrayHost;
struct AccountSettingsForm;

// The settings window's page of one account: shortcuts to the account's tray windows, its sync folders as a tree
// with selective sync, the end-to-end encryption panel, the connection line and the account's own actions.
// Server-given text (errors, versions, names) is always shown escaped; links open in the browser only when they
// are web links.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(Quarn::AccountState *accountState MEMBER _accountState)

public:
    // The page of the account over the program's folders; the tray shows its dialogs.
    AccountSettings(AccountState *accountState, FolderMan *folders, TrayHost *tray, QWidget *parent = nullptr);
    ~AccountSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] FolderStatusModel *model() const { return _model; }
    [[nodiscard]] QTreeView *folderList() const;
    [[nodiscard]] AccountState *accountState() const { return _accountState; }

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(Quarn::AccountState *account);
    void showUserStatus(Quarn::AccountState *account);
    void showAssistant(Quarn::AccountState *account);
    void showSearch(Quarn::AccountState *account);
    void requestMnemonic();
    void removeAccountFolders(Quarn::AccountState *account);
    void styleChanged();

public Q_SLOTS:
    void slotOpenKQ();
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    void slotHideSelectiveSyncWidget();

protected Q_SLOTS:
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEditCurrentLocalIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(Quarn::PinState state);
    void slotSetSubFolderAvailability(Quarn::Folder *folder, const QString &path, Quarn::PinState state);
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    // "Classic sync" heads the list only over folders that sync classically: not over an empty list, nor over
    // folders whose files are all virtual.
    void refreshFoldersPanelTitle();
    void slotMarkSubfolderEncrypted(Quarn::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotLinkActivated(const QString &link);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotEncryptFolderFinished(int status);
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    void slotE2eEncryptionCertificateNeedMigration();

private Q_SLOTS:
    void updateBlackListAndScheduleFolderSync(
        const QStringList &blackList, Quarn::Folder *folder, const QStringList &foldersToRemoveFromBlacklist) const;
    void folderTerminateSyncAndUpdateBlackList(
        const QStringList &blackList, Quarn::Folder *folder, const QStringList &foldersToRemoveFromBlacklist);
    void displayMnemonic(const QString &mnemonic);
    void forgetEncryptionOnDeviceForAccount(const Quarn::AccountPtr &account);
    void migrateCertificateForAccount(const Quarn::AccountPtr &account);
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    void openIgnoredFilesDialog(const QString &absFolderPath);
    void customizeStyle();
    void setupE2eEncryption();
    void forgetE2eEncryption();
    void checkClientSideEncryptionState();
    void removeActionFromEncryptionMessage(const QString &actionId);
    void setEncryptionPanelVisible(bool visible);
    void slotRemoveAccount();
    void showConnectionSettingsDialog();
    void updateSyncFoldersPanelVisibility();
    void updateAccountShortcutVisibility();
    void setEncryptionMessageIcon(const QIcon &icon);
    void updateShortcutIcons();
    void slotResetFileProviderDomain();

protected:
    bool event(QEvent *event) override;

private:
    [[nodiscard]] QString currentFolderAlias() const;
    [[nodiscard]] Folder *currentFolder() const;
    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] bool checkFolderCanBeEncrypted(Folder *folder, const QByteArray &fileId, const QString &path);
    // "Encrypt" of the subfolder menu: the subfolder at path of the folder (as the tree lists it when chosen).
    void markSubfolderEncryptedAt(Folder *folder, const QString &path);
    QAction *addEncryptionMessageAction(
        const QString &text, const QString &actionId, const std::function<void()> &onTriggered);
    void rebuildEncryptionMessageButtons();
    void removeAllEncryptionMessageActions();
    void showEncryptionSetupMessage();
    void switchVirtualFiles(Folder *folder, bool enable);
    // Tells the user that the folder kept its mode.
    void showVirtualFilesSwitchRefused(Folder *folder, bool enable);
    void buildForm();
    // The panels of the page, each made by a step of its own: the connection line with the encryption message,
    // the folders with the selective-sync and big-folder notices, the shortcuts to the tray's windows, and the
    // account's actions.
    void buildStatusPanel();
    void buildFoldersPanel();
    void buildSelectiveSyncStatus(QVBoxLayout *contentsLayout);
    void buildBigFolderNotice(QVBoxLayout *contentsLayout);
    void buildShortcutsPanel();
    void buildActionsPanel();

    FolderMan *_folders;
    TrayHost *_tray;
    AccountSettingsForm *_ui = nullptr;
    FolderStatusModel *_model = nullptr;
    AccountState *_accountState = nullptr;
    UserInfo _userInfo;
    bool _e2eSetUpDone = false;
    QFrame *_encryptionPanel = nullptr;
    QHash<QString, QMetaObject::Connection> _folderConnections;
    QHash<QAction *, QPushButton *> _encryptionMessageButtons;
    QString _quotaText;
    FolderStatusDelegate *_delegate = nullptr;
    QUrl _kqUrl;
};

// Shows the pointing hand over the clickable parts of a folder row (its messages and its options button).
class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    explicit MouseCursorChanger(QObject *parent);
    ~MouseCursorChanger() override;

    QTreeView *folderList = nullptr;
    FolderStatusModel *model = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Quarn
