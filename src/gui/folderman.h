#pragma once

#include "accountstate.h"
#include "folder.h"
#include "foldercommands.h"
#include "folderdefinition.h"
#include "navigationpanehelper.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "syncresult.h"
#include "vfs.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace Quarn {

class LockWatcher;
class ProgressInfo;
class RequestEtagJob;
class SocketApi;

/**
 * The registry of sync folders of the GUI program.
 *
 * It owns every Folder, keyed by alias, and the services the folders share: the shell-integration server, the
 * side-bar entries and the lock watcher. It runs one sync at a time from its queue, polls the folders' server
 * ETags one request at a time (or follows the push notifications of an account), loads and migrates the stored
 * definitions, checks the paths of new folders, leaves shares and wipes an account's folders. It is the program's
 * SyncFolders and FolderCommands, installed while it lives, and answers its folders' requests through their signals.
 */
class FolderMan : public SyncFolders, public FolderCommands, public NewFolders
{
    Q_OBJECT
public:
    // Time as the manager reads it: how long ago a folder's last run ended, how long it took, and deferred calls
    // (the back-off delays). Tests put in a clock of their own.
    class Clock
    {
    public:
        virtual ~Clock();
        [[nodiscard]] virtual std::chrono::milliseconds sinceLastRunEnd(const Folder *folder) const;
        [[nodiscard]] virtual std::chrono::milliseconds lastRunDuration(const Folder *folder) const;
        // Runs fn after the delay unless the context is gone by then.
        virtual void callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn);
    };

    ~FolderMan() override;

    // Makes the program's manager, which lives until the process ends; the composition root (the application,
    // the console program's provisioning) calls it once, before anything asks for the manager.
    static FolderMan *createInstance();
    // The manager the program made; asking before it was made ends the program.
    static FolderMan *instance();
    // The manager when it was made, else null.
    static FolderMan *existingInstance();

    // Not owned; null goes back to the system's clock.
    void setClock(Clock *clock);

    [[nodiscard]] SocketApi *socketApi();
    [[nodiscard]] NavigationPaneHelper &navigationPaneHelper() { return _navigationPaneHelper; }
    [[nodiscard]] const Folder::Map &map() const;

    // The folder with that alias; null for an empty or unknown one.
    [[nodiscard]] Folder *folder(const QString &alias) const override;
    // The live folder holding the local path by SyncFolders' rule (folderForPath); null when none does.
    [[nodiscard]] Folder *liveFolderForPath(const QString &path) const;

    // --- SyncFolders
    [[nodiscard]] QList<SyncFolder> folders() const override;
    // The same answer as the base's, read from the live folders without a record of each: the activity list asks
    // for every synced file.
    [[nodiscard]] QStringList findFileInLocalFolders(const QString &serverPath, const AccountPtr &account) const override;
    [[nodiscard]] QList<Folder *> liveFolders() const override;
    [[nodiscard]] std::optional<SyncFolder> record(const QString &alias) const override;
    [[nodiscard]] LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle(const QString &alias) const override;
    [[nodiscard]] bool shouldDiscoverLocally(const QString &alias, const QString &directory) const override;
    void scheduleFolderSoon(const QString &alias) override;
    void syncNow(const QString &alias) override;
    [[nodiscard]] bool showsInFileManagerSidebar() const override;
    void setShowInFileManagerSidebar(bool show) override;

    // Creates, registers and saves a folder; null when the old journal at its path cannot be removed or its
    // virtual-file plug-in cannot be loaded.
    Folder *addFolder(AccountState *accountState, const FolderDefinition &folderDefinition) override;
    // Removes the folder for good: its run, its queue entries, its journal and its definition.
    void removeFolder(Folder *folder);
    // Unloads and deletes every folder; returns their number.
    int unloadAndDeleteAllFolders();

    // --- settings over all folders
    [[nodiscard]] bool ignoreHiddenFiles() const override;
    void setIgnoreHiddenFiles(bool ignore) override;
    void setAccountNetworkLimits(const AccountPtr &account) override;
    void refreshNetworkLimits();
    void resetAccountProxies();
    void addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void addToSelectiveSyncBlockList(const QString &path) override;
    void addToSelectiveSyncAllowList(const QString &path) override;

    // The platform hook that would restart the program; here it only logs.
    void restartApplication();

    static QString encodeAlias(const QString &alias);
    static QString decodeAlias(const QString &alias);

    // --- queue and scheduling
    // Puts the live folder on the sync queue; with the immediate form its run starts without the usual delay.
    void scheduleFolder(Folder *folder);
    void scheduleFolderNext(Folder *folder);
    void scheduleFolderForImmediateSync(Folder *folder);
    void scheduleAllFolders() override;
    // The folders waiting for their run, the next one first.
    [[nodiscard]] QQueue<Folder *> scheduleQueue() const;
    void setSyncEnabled(bool enabled) override;
    [[nodiscard]] bool isSyncEnabled() const { return _syncEnabled; }
    [[nodiscard]] bool isAnySyncRunning() const;
    // The folder whose run the manager started and has not seen finish.
    [[nodiscard]] Folder *currentSyncFolder() const { return _currentSyncFolder; }
    // When the next queued run starts, while its start is armed.
    [[nodiscard]] std::optional<std::chrono::milliseconds> nextSyncStartDelay() const;

    // --- remote change detection
    void runEtagJobsIfPossible(const QList<Folder *> &folderMap);
    void runEtagJobIfPossible(Folder *folder);
    [[nodiscard]] bool pushNotificationsFilesReady(const AccountPtr &account) const;

    // --- status texts
    // The warning for a local directory that holds the journals of several accounts; none when it is fine.
    [[nodiscard]] std::optional<QString> unsupportedConfiguration(const QString &path) const;
    // Rewrites the folders' entries in the file manager's side bar soon.
    void scheduleUpdateCloudStorageRegistry() { _navigationPaneHelper.scheduleUpdateCloudStorageRegistry(); }

    // --- loading definitions
    // Loads every stored definition of every known account; returns the number of folders.
    int setupFolders();
    // Imports the definitions of a legacy client's "*.cfg" files; returns the number of folders.
    int setupFoldersMigration();
    // Folder groups (first list) and definitions (second list) written by a newer version, as settings paths.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);
    // Definitions that could not be loaded as stored (a missing plug-in, an unusable path), in words for the
    // user; the settings file keeps them.
    [[nodiscard]] QStringList loadProblems() const { return _loadProblems; }

    // --- paths of new folders
    [[nodiscard]] QPair<PathValidityResult, QString> checkPathValidityForNewFolder(
        const QString &path, const QUrl &serverUrl = QUrl()) const override;
    static QString checkLocalPathRecursively(const QString &path);
    static int syncJournalCount(const QString &path);
    [[nodiscard]] QString findGoodPathForNewSyncFolder(
        const QString &basePath, const QUrl &serverUrl, NewFolderPathPolicy folderPolicy) const override;
    [[nodiscard]] bool checkVirtualFilesAvailability(const QString &path, Vfs::Mode mode) const;

    // --- shares and wipes
    // Leaves the share received by the user that the local file or folder stands for.
    void leaveShare(const QString &localFile) override;
    // Deletes the journal file, asking the user to retry while that fails; false when the user gives up.
    static bool ensureJournalGone(const QString &journalDbFile);

    // --- what the folders ask for
    void scheduleEtagJob(const QString &alias, RequestEtagJob *job);
    void syncOnceFileUnlocks(const QString &path);
    void unregisterPath(const QString &alias);
    // Whether any folder but this one syncs the same clean local path.
    [[nodiscard]] bool isLocalPathShared(const Folder *folder) const;

Q_SIGNALS:
    void folderListChanged(const Quarn::Folder::Map &folderMap);

public Q_SLOTS:
    void slotAccountStateChanged();
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleETagJob(const QString &alias, Quarn::RequestEtagJob *job);
    // Removes every folder of the account whole, its files among them: the server ordered the account's data off
    // this computer. wipeDone tells the end.
    void slotWipeFolderForAccount(Quarn::AccountState *accountState);
    // Stops the folder's run if one is under way and puts it at the front of the queue, its tree read again.
    void forceSyncForFolder(Quarn::Folder *folder);
    // Removes the local copies of end-to-end encrypted files from every folder of the account.
    void removeE2eFiles(const Quarn::AccountPtr &account) const;
    void slotServerVersionChanged(const Quarn::AccountPtr &account);

private Q_SLOTS:
    void slotFolderSyncPaused(Quarn::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    // A folder's notification, announced for the tray user of its account.
    void slotFolderNotification(const Quarn::Activity &activity);
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const Quarn::SyncResult &result);
    void slotRunOneEtagJob();
    void slotEtagJobDestroyed(QObject *object);
    void slotStartScheduledFolderSync();
    void slotEtagPollTimerTimeout();
    void slotAccountRemoved(Quarn::AccountState *accountState);
    void slotRemoveFoldersForAccount(Quarn::AccountState *accountState);
    void slotForwardFolderSyncStateChange();
    void slotWatchedFileUnlocked(const QString &path);
    void slotScheduleFolderByTime();
    void slotSetupPushNotifications(const Quarn::Folder::Map &folderMap);
    void slotProcessFilesPushNotification(Quarn::Account *account);
    void slotProcessFileIdsPushNotification(Quarn::Account *account, const QList<qint64> &fileIds);
    void slotConnectToPushNotifications(const Quarn::AccountPtr &account);

public Q_SLOTS:
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = QByteArray());

private:
    explicit FolderMan(QObject *parent = nullptr);

    Folder *addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void unloadFolder(Folder *folder);
    // What every removal of a folder does first: its run stopped, off the queue, paused, its watcher disconnected.
    void stopForRemoval(Folder *folder);
    void registerFolderWithSocketApi(Folder *folder);
    // Tells every folder whether another one syncs its local path.
    void updateSharedLocalPaths();
    // Tells every folder which server folders below its own other folders of its account sync.
    void updateFoldersSyncedElsewhere();
    // The folder's server folder as the account's folders around it keep it: on their block list (where none of
    // its entries covers it yet) and off their list of folders waiting for the user's answer, with what lies below
    // it. Called when the folder comes and when it goes: a server folder with a sync folder of its own is never
    // synced by another one, and stays unticked there once its own sync folder is gone.
    void leaveOutOfOuterFolders(Folder *folder);
    // Deletes the folder at once and lets the queue go on, or, while it is busy (a run under way, about to start
    // or whose end is still to be reported), once that run has reported its end.
    void deleteRemovedFolder(Folder *folder);
    // Takes every occurrence of the folder off the queue; true when one was there.
    bool removeFromQueue(Folder *folder);
    void enqueue(Folder *folder);
    void startScheduledSyncSoon();
    [[nodiscard]] QList<Folder *> foldersOf(const AccountState *accountState) const;
    // A remote wipe left files of the folder behind: its account's user hears so, once.
    void tellWipeIncomplete(Folder *folder, const QStringList &errors);
    // Removes the folder with all it holds; false with the reasons when anything stays.
    static bool removeWholeFolder(const QString &root, QStringList *errors);

    void setupFoldersHelper(QSettings &settings, AccountStatePtr account, const QStringList &ignoreKeys,
        bool backwardsCompatible, bool foldersWithPlaceholders);
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);
    void importLegacyGroup(QSettings &settings, AccountState *accountState, const QString &groupName);
    // The backend of the definition's mode; without its plug-in virtual files go off and the user is told.
    std::unique_ptr<Vfs> vfsForLoadedDefinition(FolderDefinition &definition);

    QSet<Folder *> _disabledFolders;
    Folder::Map _folderMap;
    QString _folderConfigPath;
    Folder *_currentSyncFolder = nullptr;
    // The folders whose run began and has not yet ended (only compared, never followed: a folder's end is
    // reported before it goes).
    QSet<const Folder *> _runsUnderWay;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    QSet<QString> _reservedFolderAliases;
    // Folders a remote wipe could not remove in full, whose user has been told so.
    QSet<QString> _incompleteWipes;
    QTimer _etagPollTimer;
    // Folders asked about once their poll interval is up, between two ticks of the poll timer.
    QSet<Folder *> _etagPollDue;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::unique_ptr<LockWatcher> _lockWatcher;
    QTimer _scheduleByTimeTimer;
    QQueue<Folder *> _folderQueue;
    QTimer _startScheduledSyncTimer;
    bool _nextSyncStartsImmediately = false;
    std::unique_ptr<SocketApi> _socketApi;
    NavigationPaneHelper _navigationPaneHelper;
    bool _appRestartRequested = false;

    Clock _systemClock;
    Clock *_clock = &_systemClock;
    QStringList _loadProblems;
    QHash<Folder *, QList<QMetaObject::Connection>> _folderConnections;

    static FolderMan *_instance;
};

} // namespace Quarn
