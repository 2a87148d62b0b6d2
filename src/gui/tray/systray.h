#pragma once

#include "accountstate.h"
#include "activity.h"
#include "tray/accessmanagerfactory.h"
#include "trayhost.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QRect>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <memory>

class QAction;
class QMenu;
class QQuickWindow;
class QScreen;

namespace Quarn {

class Folder;
class SyncFolders;
class User;

// The tray icon of the program and the owner of everything the tray shows outside the settings window: the
// icon's right-click menu, the open state of the tray's popup menu, pausing and resuming every folder, balloon
// messages, the QML engine of every tray window and dialog, the per-account windows (activities, assistant,
// search, online status), the file dialogs and the call and progress dialogs. One object for the whole process,
// published to QML as the singleton "Systray". It is the rest of the GUI's TrayHost from the moment it is made.
class Systray : public QSystemTrayIcon, public TrayHost
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom, Left, Top, Right };
    Q_ENUM(TaskBarPosition)

    enum class NotificationPosition { Default, TopLeft, TopRight, BottomLeft, BottomRight };
    Q_ENUM(NotificationPosition)

    using WindowPosition = TrayHost::WindowPosition;
    using SyncControlState = TrayHost::SyncControlState;

    enum class FileDetailsPage { Activity, Sharing };
    Q_ENUM(FileDetailsPage)

    // What placing a notification window next to the tray icon reads of the desktop; a pure input, so that the
    // arithmetic can be checked over any screen, taskbar edge and icon rectangle.
    struct PlacementInput
    {
        // The full screen and the screen without the taskbar.
        QRect screenRect;
        QRect availableRect;
        // Where the tray icon is (its centre, or the cursor when the icon's rectangle is not known).
        QPoint trayIconCenter;
        TaskBarPosition taskbarEdge = TaskBarPosition::Bottom;
    };

    // Makes the program's tray over the program's folders (null where there are none); the GUI root calls it
    // once, before anything asks for the tray.
    static Systray *createInstance(SyncFolders *folders);
    // The tray the GUI root made; asking before it was made ends the program.
    static Systray *instance();
    // Whether the tray has been made.
    static bool exists();
    ~Systray() override;

    [[nodiscard]] QQmlApplicationEngine *trayEngine() const override;
    [[nodiscard]] bool isAnyWindowOpen() const override;
    [[nodiscard]] SyncControlState syncControlState() const override;
    [[nodiscard]] bool severalSyncFolders() const override;
    void setPauseOnAllFolders(bool pause);

    [[nodiscard]] QString windowTitle() const;
    [[nodiscard]] bool useNormalWindow() const;
    [[nodiscard]] bool isOpen() const { return _isOpen; }
    // What QML shows: "Add account" while no account exists.
    [[nodiscard]] bool enableAddAccount() const;
    [[nodiscard]] UserModel *userModel() const override;
    [[nodiscard]] int userIndexForAccount(AccountState *account) const override;
    void requestSettings() override;
    void requestAccountWizard() override;
    void requestShutdown() override;
    void revealLocalPath(const QString &localPath) override;

    // The right-click menu of the icon, rebuilt on every account addition and removal.
    [[nodiscard]] QMenu *contextMenuForTests() const;

    // Placement (all in device-independent pixels of the virtual desktop).
    [[nodiscard]] TaskBarPosition taskbarOrientation() const;
    [[nodiscard]] QScreen *currentScreen() const;
    [[nodiscard]] QRect currentScreenRect() const;
    [[nodiscard]] QRect currentAvailableScreenRect() const;
    [[nodiscard]] QPoint calcTrayIconCenter() const;
    [[nodiscard]] PlacementInput placementInput() const;
    [[nodiscard]] QPoint computeNotificationReferencePoint(int spacing, NotificationPosition position) const;
    [[nodiscard]] QPoint computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const;
    [[nodiscard]] QRect moveRectIntoScreen(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const;
    // The same arithmetic over given inputs.
    [[nodiscard]] static QPoint notificationReferencePoint(const PlacementInput &input, int spacing, NotificationPosition position);
    [[nodiscard]] static QPoint notificationPosition(
        const PlacementInput &input, int width, int height, int spacing, NotificationPosition position);
    [[nodiscard]] static QRect rectMovedIntoScreen(const QRect &screenRect, int spacing, const QPoint &topLeft, const QPoint &bottomRight);
    // Where a notification window goes when the tray icon's rectangle is not known: the top-right corner without
    // a margin on GNOME, else none (the window is centred).
    [[nodiscard]] static bool placesAtGnomeCorner(const QString &currentDesktop);

    // File details: the windows in their list, and the raise pass a tray click starts with.
    [[nodiscard]] QList<QQuickWindow *> fileDetailsWindows() const;
    bool raiseFileDetailsDialogs(const QString &localPath = {});
    bool raiseDialogs();
    void createFileDetailsDialog(const QString &localPath);
    void createFileActionsDialog(const QString &localPath);
    void createFileActionsDialogWithAccountState(
        const QString &localPath, AccountState *accountState, const QString &fileId, const QString &remoteItemPath);

    // The per-account windows that are registered now (tests read them).
    [[nodiscard]] QQuickWindow *activitiesWindow(const QString &accountId) const;
    [[nodiscard]] QQuickWindow *assistantWindow(const QString &accountId) const;
    [[nodiscard]] QQuickWindow *searchWindow(const QString &accountId) const;
    [[nodiscard]] QQuickWindow *userStatusWindow() const;
    [[nodiscard]] QObject *editFileLocallyLoadingDialog() const;
    [[nodiscard]] QObject *encryptionTokenDiscoveryDialog() const;

Q_SIGNALS:
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void openHelp();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, Quarn::Systray::FileDetailsPage page);
    void showErrorMessageDialog(const QString &error);
    void isOpenChanged();
    void hideSettingsDialog();

public Q_SLOTS:
    void openUrlInBrowser(const QUrl &url) const;
    // Makes the tray's own engine under the given one, with the tray's image providers and network access. Whoever
    // gives the engine prepares it for the program's windows (setUpQmlEngine) after this.
    void setTrayEngine(QQmlApplicationEngine *trayEngine);
    void create();
    void showMessage(const QString &title, const QString &message,
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information) override;
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void showConfloMessage(const QString &title, const QString &message, const QString &replyTo, const QString &token,
        const Quarn::AccountStatePtr &accountState) override;

    void createCallDialog(const Quarn::Activity &callNotification, const Quarn::AccountStatePtr &accountState) override;
    void createEditFileLocallyLoadingDialog(const QString &fileName) override;
    void destroyEditFileLocallyLoadingDialog() override;
    void createEncryptionTokenDiscoveryDialog() override;
    void destroyEncryptionTokenDiscoveryDialog() override;

    void createResolveConflictsDialog(const Quarn::ActivityList &allConflicts) override;
    void createGovernanceLabelsDialog(const Quarn::AccountPtr &account, const QString &fileName, const QString &fileId);
    // The share window of a path; its folder is looked for here.
    void createShareDialog(const QString &localPath);
    // The share window of a path whose folder the caller has found already.
    void createShareDialogInFolder(const QString &localPath, Quarn::Folder *folder);
    void createFileActivityDialog(const QString &localPath);
    void showFileActionsDialog(const QString &localPath);
    void presentShareViewInTray(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);

    void forceWindowInit(QQuickWindow *window) const;
    void destroyDialog(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;

    void showWindow(Quarn::TrayHost::WindowPosition position = WindowPosition::Default) override;
    void showTrayPopup(Quarn::TrayHost::WindowPosition position = WindowPosition::Default);
    void hideWindow();

    void showActivitiesWindow(int userIndex = -1) override;
    void showAssistantWindow(int userIndex = -1) override;
    void showSearchWindow(int userIndex = -1) override;
    void showUserStatusWindow(int userIndex) override;
    // The account menu of a window's account header: that of the tray user shown, at the point on the screen.
    void showAccountMenu(QObject *user, const QPoint &globalPosition);

    void setSyncIsPaused(bool syncIsPaused) override;
    void setIsOpen(bool isOpen) override;

    // Rebuilds the right-click menu for the accounts there are now.
    void setupContextMenu();

private Q_SLOTS:
    void slotUnpauseAllFolders();
    void slotPauseAllFolders();

private:
    // The tray over the program's folders (none in a process without them).
    explicit Systray(SyncFolders *folders);

    void updateSyncControlActions(QAction *pauseAction, QAction *resumeAction) const;
    [[nodiscard]] User *userForWindow(int userIndex, const char *invalidIndexMessage) const;
    // The sync folder of a path a file dialog is asked for, while the tray has an engine; null, with the
    // warning, otherwise.
    [[nodiscard]] Folder *folderForDialog(const char *dialog, const QString &localPath) const;
    // A new file details window of a path in the folder.
    void openFileDetailsDialog(const QString &localPath, Folder *folder);
    // Centred on the current screen, shown, raised and activated.
    void presentWindow(QQuickWindow *window);
    void stepAsideFromOtherWindows(QQuickWindow *window) const;
    // Shown, raised and activated.
    void showTrayWindow(QQuickWindow *window);
    // Kept under the account's id until the window goes, with the application's icon.
    void registerWindow(QHash<QString, QPointer<QQuickWindow>> &registry, const QString &accountId, QQuickWindow *window);
    // The windows of an account that has left the registry go with it.
    void closeWindowsOfAccount(Quarn::AccountState *removed);

    QPointer<SyncFolders> _folders;
    bool _isOpen = false;
    QPointer<QQmlApplicationEngine> _trayEngine;
    QPointer<QMenu> _contextMenu;
    QHash<QString, QPointer<QQuickWindow>> _activitiesWindows;
    QHash<QString, QPointer<QQuickWindow>> _assistantWindows;
    QHash<QString, QPointer<QQuickWindow>> _searchWindows;
    QPointer<QQuickWindow> _userStatusWindow;
    AccessManagerFactory _accessManagerFactory;
    QSet<qint64> _callsAlreadyNotified;
    QPointer<QObject> _editFileLocallyLoadingDialog;
    QPointer<QObject> _encryptionTokenDiscoveryDialog;
    QList<QPointer<QQuickWindow>> _fileDetailsDialogs;
};

} // namespace Quarn
