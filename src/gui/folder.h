#pragma once

#include "accountstate.h"
#include "activity.h"
#include "folderdefinition.h"
#include "requestetagjob.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncresult.h"
#include "syncrunstart.h"
#include "syncrunfilelog.h"
#include "vfs.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace Quarn {

class FolderWatcher;
class LocalDiscoveryTracker;
class SyncJournalFileRecord;

// One sync folder at run time: one local directory of one account kept in step with one server directory. It
// owns the folder's journal, sync engine, virtual-file backend, change watcher and sync-run log, prepares every
// run and turns the engine's report into the folder's result. The folder manager creates, queues and deletes
// folders; what the folder asks of it, it signals, and the manager connects those signals when it adds the folder.
class Folder : public QObject
{
    Q_OBJECT

public:
    using Map = QMap<QString, Folder *>;

    enum class ChangeReason {
        Other,
        UnLock,
    };
    Q_ENUM(ChangeReason)

    // Takes sole ownership of the backend; a null backend stands for virtual files off.
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
        QObject *parent = nullptr);
    ~Folder() override;

    // --- identity and paths
    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    [[nodiscard]] const FolderDefinition &definition() const { return _definition; }
    [[nodiscard]] QString alias() const { return _definition.alias; }
    // Canonical, with exactly one trailing "/".
    [[nodiscard]] QString path() const { return _canonicalPath; }
    [[nodiscard]] QString cleanPath() const { return _cleanPath; }
    [[nodiscard]] QString remotePath() const { return _definition.targetPath; }
    [[nodiscard]] QString remotePathTrailingSlash() const;
    [[nodiscard]] QUrl remoteUrl() const;
    // A relative path resolved in the folder.
    [[nodiscard]] QString filePath(const QString &fileName) const;
    [[nodiscard]] QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath) const;
    // An absolute path inside the folder made relative to it: the folder's path is taken off the start only.
    [[nodiscard]] QString relativeLocalPath(const QString &localPath) const;
    [[nodiscard]] QString shortGuiLocalPath() const { return _shortGuiLocalPath; }
    [[nodiscard]] QString shortGuiRemotePathOrAppName() const;
    [[nodiscard]] QString sidebarDisplayName() const;
    [[nodiscard]] bool hasFileIds(const QList<qint64> &fileIds);
    [[nodiscard]] bool isFileExcludedRelative(const QString &relativePath) const;
    [[nodiscard]] bool isFileExcludedAbsolute(const QString &fullPath) const;

    // --- state
    [[nodiscard]] SyncResult syncResult() const { return _syncResult; }
    [[nodiscard]] SyncEngine &syncEngine() { return *_engine; }
    [[nodiscard]] SyncJournalDb *journalDb() { return &_journal; }
    [[nodiscard]] Vfs &vfs() { return *_vfs; }
    [[nodiscard]] FolderWatcher *folderWatcher() const { return _watcher.get(); }
    [[nodiscard]] bool syncPaused() const { return _definition.paused; }
    [[nodiscard]] bool canSync() const;
    [[nodiscard]] bool isSyncRunning() const;
    virtual bool isBusy() const;
    void setSyncPaused(bool paused);
    void setSyncState(SyncResult::Status state);
    void setIgnoreHiddenFiles(bool ignore) { _definition.ignoreHiddenFiles = ignore; }
    void prepareToSync();
    void setAccountNetworkLimits();
    bool reloadExcludes();
    [[nodiscard]] int consecutiveFailingSyncs() const { return _failedRunsInARow; }
    [[nodiscard]] int consecutiveFollowUpSyncs() const { return _followUpRunsInARow; }
    [[nodiscard]] qint64 rootFileId() const { return _rootFileId; }
    [[nodiscard]] QByteArray lastEtag() const { return _lastEtag; }
    [[nodiscard]] std::chrono::milliseconds lastRunDuration() const { return _lastRunDuration; }
    [[nodiscard]] std::chrono::milliseconds msecSinceLastSync() const;
    [[nodiscard]] bool isPausedForTermsOfService() const { return _pausedForTermsOfService; }
    // The folder's ETag request while it waits for the folder manager to start it, or runs.
    [[nodiscard]] RequestEtagJob *etagJob() const;
    [[nodiscard]] QUuid navigationPaneClsid() const { return _definition.navigationPaneClsid; }
    void setNavigationPaneClsid(const QUuid &clsid) { _definition.navigationPaneClsid = clsid; }

    // --- settings
    void saveToSettings() const;
    void removeFromSettings() const;
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    // Whether another folder syncs the same local path; the manager keeps it current.
    void setLocalPathShared(bool shared) { _localPathShared = shared; }
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }

    // --- folders of the account nested in this one
    // The server folders below this one that other folders of the account sync, each relative to this folder's
    // server path and ending in "/", with the local folder that syncs it. The manager keeps it current; runs leave
    // them out whatever the selective-sync lists say.
    void setFoldersSyncedElsewhere(const QMap<QString, QString> &folders) { _foldersSyncedElsewhere = folders; }
    [[nodiscard]] const QMap<QString, QString> &foldersSyncedElsewhere() const { return _foldersSyncedElsewhere; }
    // The local folder that syncs the server folder at relativePath (relative to this folder's server path, with or
    // without its trailing "/") or one above it; empty when this folder's own.
    [[nodiscard]] QString syncedElsewhereIn(const QString &relativePath) const;
    // Whether some of the folders synced elsewhere lie strictly below relativePath ("" or "/": the root).
    [[nodiscard]] bool holdsFolderSyncedElsewhere(const QString &relativePath) const;

    // --- virtual files
    [[nodiscard]] bool virtualFilesEnabled() const;
    // Switches virtual files on (in the folder's mode or the best one here) or off. False when the folder is not
    // in the wanted state afterwards: no mode for virtual files exists here, or the new one cannot work here.
    bool setVirtualFilesEnabled(bool enabled);
    [[nodiscard]] bool supportsSelectiveSync() const;
    [[nodiscard]] bool isVfsOnOffSwitchPending() const { return _vfsOnOffPending; }
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffPending = pending; }
    void switchToVirtualFiles();
    void processSwitchedToVirtualFiles();
    void correctPlaceholderFiles();
    void setRootPinState(PinState state);

    // --- local changes
    void registerFolderWatcher();
    void scheduleThisFolderSoon();
    // A local change waits for its quiet period before the folder is queued.
    [[nodiscard]] bool isScheduledSoon() const { return _selfScheduleTimer.isActive(); }
    [[nodiscard]] bool pathIsIgnored(const QString &path) const;

    // --- selective sync lists
    void appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void blacklistPath(const QString &path);
    void whitelistPath(const QString &path);
    void migrateBlackListPath(const QString &legacyPath);
    static void postFolderSizeLimitGuiLog(const QString &folderPath, bool stopped);
    void addFolderSizeLimitNotification(const QString &folderPath);
    // Tells the user of the account that the file (folder-relative) is now locked for them, with the way to lift
    // the lock, when this account may lift it; one row per lock.
    void addFileLockNotification(const QString &relativePath, const QString &subject, const QString &message);
    void acceptCaseClashConflictFileName(const QString &relativePath);
    void acceptInvalidFileName(const QString &filePath);

    // The folder is removed for good: its journal files go, the local files stay.
    virtual void wipeForRemoval();

    // Delays the folder works with; tests shorten them. finishedSignalDelay is the time between the end of a
    // run and syncFinished; selfScheduleDelay the quiet period before a local change queues the folder (the
    // engine's minimum file age when negative).
    struct Timings
    {
        std::chrono::milliseconds finishedSignalDelay { 200 };
        std::chrono::milliseconds selfScheduleDelay { -1 };
    };
    static void setTimings(const Timings &timings);

    // The full local discovery interval, read once at the first run of the process.
    static std::chrono::milliseconds fullLocalDiscoveryInterval();
    // Tests: forget the interval read, so that the next run reads it again.
    static void resetFullLocalDiscoveryIntervalForTests();

signals:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const Quarn::SyncResult &result);
    void progressInfo(const Quarn::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &folderPath);
    void syncPausedChanged(Quarn::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);
    // A notification about this folder for the tray user of its account (the folder grew over the size limit).
    void notificationRaised(const Quarn::Activity &activity);
    // Asks of the manager: a run from the queue, one at the front without the usual delay, the start of the
    // folder's ETag request when no other one runs (the job deletes itself when done), a run once a file that
    // another program holds open is released, and the file-manager integration to forget the folder.
    void scheduleRequested();
    void immediateSyncRequested();
    void etagJobReady(Quarn::RequestEtagJob *job);
    void lockedFileSeen(const QString &path);
    // A run met a network failure: the server may be out of reach.
    void networkErrorRaised();
    void unregisterRequested();

public slots:
    void startSync(const QStringList &pathList = {});
    void slotTerminateSync();
    void slotRunEtagJob();
    void slotScheduleThisFolder();
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotNextSyncFullLocalDiscovery();
    void setSilenceErrorsUntilNextSync(bool silence) { _silenceErrorsUntilNextSync = silence; }
    int slotWipeErrorBlacklist();
    int slotDiscardDownloadProgress();
    void slotWatchedPathChanged(QStringView path, Quarn::Folder::ChangeReason reason);
    void disconnectFolderWatcher();
    void slotWatcherUnreliable(const QString &message);
    // The watcher saw the folder's local directory go, and come back.
    void slotLocalFolderMissing();
    void slotLocalFolderBack();
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void slotCapabilitiesChanged();
    void removeLocalE2eFiles();
    void implicitlyHydrateFile(const QString &relativePath);
    void slotNewBigFolderDiscovered(const QString &folderPath, bool isExternal);
    void slotExistingFolderNowBig(const QString &folderPath);
    void warnOnNewExcludedItem(const Quarn::SyncJournalFileRecord &record, QStringView relativePath);
    void slotAboutToRemoveAllFiles(Quarn::SyncFileItem::Direction direction, std::function<void(bool)> callback);

private slots:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotEmitFinishedDelayed();
    void finishRunThatNeverStarted();
    void showLocalFolderMissing();
    void slotItemCompleted(const Quarn::SyncFileItemPtr &item, Quarn::ErrorCategory category);
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void slotLogPropagationStart();
    void slotSyncError(const QString &message, Quarn::ErrorCategory category);
    void slotAddErrorToGui(Quarn::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        Quarn::ErrorCategory category);
    void slotTransmissionProgress(const Quarn::ProgressInfo &progress);
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qint64 fileId);
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

private:
    bool checkLocalPath();
    SyncOptions buildSyncOptions() const;
    void startVfs();
    void connectVfs();
    void disconnectVfs();
    void onTermsOfServiceChanged();
    void setPaused(bool paused);
    void showSyncResultPopup();
    void createGuiLog(const QString &filePath, bool conflict, int count);
    // Puts the entry on the undecided list and announces it, once; false when the list cannot be read.
    bool putOnUndecidedList(const QString &entry);
    // A read failure counts as no record.
    SyncJournalFileRecord recordOfLocalFile(const QString &absolutePath);
    void markPlaceholderInSync(const SyncJournalFileRecord &record);
    bool mayUnlock(const SyncJournalFileRecord &record) const;
    void requestLockState(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
        SyncFileItemEnums::LockOwnerType ownerType);
    void connectLockSignals();

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalPath;
    // Worked out from the local path when it is checked: every record of the folder carries them, and a
    // record is taken for each item a run completes.
    QString _cleanPath;
    QString _shortGuiLocalPath;
    SyncResult _syncResult;
    // The result when the current run started.
    SyncResult _resultBeforeRun;
    QSharedPointer<Vfs> _vfs;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _etagJob;
    QByteArray _lastEtag;
    QElapsedTimer _sinceLastRunEnd;
    QElapsedTimer _sinceLastRunStart;
    QElapsedTimer _sinceLastFullLocalDiscovery;
    // The running full local discovery began while the watcher had its watches in place: only such a run lets
    // later runs trust the journal, since a change made before the watches were there is reported by nobody.
    bool _fullDiscoveryWatched = false;
    // The running run reads one item only, and changes reported elsewhere wait for the run after it.
    bool _pathsLeftForTheNextRun = false;
    std::chrono::milliseconds _lastRunDuration { 0 };
    int _failedRunsInARow = 0;
    int _followUpRunsInARow = 0;
    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _runLog;
    QTimer _selfScheduleTimer;
    QTimer _finishedSignalTimer;
    bool _saveBackwardsCompatible = false;
    bool _localPathShared = false;
    QMap<QString, QString> _foldersSyncedElsewhere;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsOnOffPending = false;
    bool _hasSwitchedToVfs = false;
    bool _silenceErrorsUntilNextSync = false;
    // startSync has handed the engine its start to the event loop, which has not run it yet.
    bool _engineStartQueued = false;
    // what the queued start reads first, got ready meanwhile
    std::unique_ptr<SyncRunStart> _runStart;
    // The engine has ended its run; the folder handles that end from the event loop: busy until then.
    bool _engineEndQueued = false;
    // A run stopped before its engine began has its end queued: busy until then.
    bool _abortedRunEndQueued = false;
    // The end about to be reported is that of a run stopped before its engine began.
    bool _endedRunNeverStarted = false;
    // The watcher found the local directory gone: nothing syncs until it is back.
    bool _localFolderMissing = false;
    // Paused because the account must sign the terms of service; the user's own pause is kept apart.
    bool _pausedForTermsOfService = false;
    std::unique_ptr<FolderWatcher> _watcher;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    QList<QMetaObject::Connection> _vfsConnections;
    QMetaObject::Connection _unlockSuccess;
    QMetaObject::Connection _unlockError;
    QMetaObject::Connection _lockSuccess;
    QMetaObject::Connection _lockError;
    qint64 _rootFileId = 0;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::Folder::Map)
Q_DECLARE_METATYPE(Quarn::Folder *)
