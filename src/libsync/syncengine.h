#pragma once

#include "account.h"
#include "drivenames.h"
#include "errorcategory.h"
#include "errortimes.h"
#include "filesystembase.h"
#include "localdiscoverytracker.h"
#include "locallockfileindex.h"
#include "progressdispatcher.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "utility.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class ExcludedFiles;
class SyncEngineSuite;
class TestSyncEngine;

namespace Quarn {

class CorvelPropagator;
class DiscoveryPhase;
struct DiscoverySettings;
class DiscoverySingleDirectoryJob;
class ProcessDirectoryJob;
class SyncFileStatusTracker;
class SyncJournalDb;
class Vfs;

// The engine's verdict on a follow-up run, read by the owner after finished.
enum AnotherSyncNeeded {
    // no further run is needed
    NoFollowUp = 0,
    // the owner should start another run right away
    FollowUpNow = 1,
    // the owner should run again later: the run could not start or was cut short
    FollowUpDelayed = 2,
};

// Carries out the synchronisation runs of one sync folder. A run goes from the start checks through discovery,
// the ordering of the discovered items and the question before a mass deletion, to propagation and the journal
// upkeep afterwards; finished(success) ends every run that started. Runs of all engines of the process are
// mutually exclusive. The engine lives and works on its owner's thread.
class VORLANSYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT
public:
    // A run restricted to one file.
    struct VORLANSYNC_EXPORT SingleItemDiscoveryOptions
    {
        // the folder the file is discovered in, relative to the sync root; "/" is the sync root
        QString discoveryPath;
        // the file, relative to the sync root
        QString filePath;
        // the item of that folder; may be null for the sync root
        SyncFileItemPtr discoveryDirItem;

        [[nodiscard]] bool isValid() const;
    };

    // Starts a run when it fires. Held by shared pointer.
    class ScheduledSyncTimer : public QTimer
    {
    public:
        ~ScheduledSyncTimer() override = default;

        // the paths this timer runs for
        QSet<QString> files;
    };

    // Requests for delayed runs whose times lie close together.
    struct ScheduledSyncBucket
    {
        qint64 delaySecs = 0;
        QList<QString> files;
    };

    // localPath must end with "/". The engine has no parent; the journal stays the caller's.
    SyncEngine(const AccountPtr &account, const QString &localPath, const SyncOptions &syncOptions,
        const QString &remotePath, SyncJournalDb *journal);
    ~SyncEngine() override;

    [[nodiscard]] bool isSyncRunning() const { return _running; }
    [[nodiscard]] AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    // How long after the last run's discovery the first item it skipped for an earlier error may be tried again;
    // empty when the run skipped none. Nothing else may change meanwhile: the owner runs again once it is due.
    [[nodiscard]] std::optional<std::chrono::seconds> blacklistRetryIn() const { return _blacklistRetryIn; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    [[nodiscard]] SyncFileStatusTracker &syncFileStatusTracker() { return *_syncFileStatusTracker; }
    [[nodiscard]] ProgressInfo *progressInfo() const { return _progressInfo.get(); }
    // Null outside propagation.
    [[nodiscard]] QSharedPointer<CorvelPropagator> getPropagator() const { return _propagator; }
    [[nodiscard]] SyncOptions syncOptions() const { return _syncOptions; }
    [[nodiscard]] bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    [[nodiscard]] LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const
    {
        return _lastLocalDiscoveryStyle;
    }
    [[nodiscard]] const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const
    {
        return _singleItemDiscoveryOptions;
    }

    // Whether discovery reads the local folder at path (relative; "" is the sync root) from the disk.
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    // Whether the engine itself wrote the file (absolute path) in the last 3000 ms.
    [[nodiscard]] bool wasFileTouched(const QString &fn) const;
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }
    // What the sync folder's drive does with names, as the start of the last run found it.
    [[nodiscard]] const DriveNames &driveNames() const { return _driveNames; }
    // The lock files of the folders of this run's uploaded documents, as far as they were looked for.
    [[nodiscard]] const LocalLockFileIndex &localLockFiles() const { return _localLockFiles; }

    // Turns every file the journal knows into a placeholder of the backend, keeping its content.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    // Drops the journal rows of virtual items and the placeholders that hold no data, and has the next run list
    // the whole server again.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    // Local changes younger than this are not uploaded in the current run.
    static std::chrono::milliseconds minimumFileAgeForUpload;

    // Sends the server listing of the sync folder itself that the next run's discovery sends first, while the owner
    // still prepares that run (its journal may still be opening): the discovery takes this listing, and what came of
    // it, in place of its own request. The account must be set up as the run needs it, its WebDAV user and
    // capabilities known. The listing serves the next start only, and only when that start goes straight to a
    // discovery of the whole folder; any other start, an abort, new options or the engine's end drop it unused.
    // Nothing while a run is in progress.
    void listRootAhead();
#ifdef Q_OS_UNIX
    // Starts reading, on another thread, the system's list of file locks that a run's local listings go by (the
    // reading may wait for the system a while): a run given it with setLockListAhead takes it in place of reading
    // its own when its discovery starts. localPath is the sync folder's, ending with "/".
    [[nodiscard]] static QSharedPointer<FileSystem::LockList> readLockListAhead(const QString &localPath);
    // The list for the next start, as listRootAhead's listing: only a start that goes straight to its discovery
    // takes it, any other start drops it.
    void setLockListAhead(const QSharedPointer<FileSystem::LockList> &lockList)
    {
        _lockListAhead = lockList;
    }
#endif
    // Drops what was got ready for the next start (the listing, the lock list) when that start is not to come.
    void dropStartAhead();

    // What a run refused for want of space says: the bytes free against the least a run starts with; empty when
    // freeBytes (negative: unknown) is enough.
    static QString tooLittleSpaceMessage(qint64 freeBytes);

public Q_SLOTS:
    void setSingleItemDiscoveryOptions(const Quarn::SyncEngine::SingleItemDiscoveryOptions &singleItemDiscoveryOptions);
    void startSync();
    // Stops a run; finished follows (at once during discovery, after the propagator stopped during propagation).
    void abort();
    // Bytes per second, 0 for none; a run under a limit moves one transfer at a time. What the transfers move is
    // held to the limits by the account's bandwidth manager, which follows the account's own limits.
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const Quarn::SyncOptions &options)
    {
        _syncOptions = options;
        dropRootListingAhead();
    }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(
        Quarn::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths = std::set<QString>());
    void addAcceptedInvalidFileName(const QString &filePath) { _acceptedInvalidFileNames.append(filePath); }
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value)
    {
        _enforceWindowsFileNameCompatibility = value;
    }

Q_SIGNALS:
    // The first root ETag and root file id of the engine's life.
    void rootEtag(const QByteArray &, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    // Just before propagation; receivers (direct connections) may change the list and its items.
    void aboutToPropagate(Quarn::SyncFileItemVector &);
    void itemCompleted(const Quarn::SyncFileItemPtr &item, Quarn::ErrorCategory category);
    void transmissionProgress(const Quarn::ProgressInfo &progress);
    void itemDiscovered(const Quarn::SyncFileItemPtr &);
    // An error of the run as a whole.
    void syncError(const QString &message, Quarn::ErrorCategory category = Quarn::ErrorCategory::NoError);
    void addErrorToGui(Quarn::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        Quarn::ErrorCategory category);
    // The end of every run that started, and of every start that could not begin a run; emitted when the engine
    // is idle again, so a receiver may start the next run.
    void finished(bool success);
    void started();
    // Many deletions ahead: the receiver must call f, with true to cancel the run or false to go on. The run
    // waits until then.
    void aboutToRemoveAllFiles(Quarn::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    // An editor's lock file beside a document that was just uploaded (absolute path of the lock file).
    void lockFileDetected(const QString &lockFile);

private Q_SLOTS:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &, const QDateTime &time);
    void slotRootFileIdReceived(qint64 fileId);
    void slotItemDiscovered(const Quarn::SyncFileItemPtr &item);
    void slotNewItem(const Quarn::SyncFileItemPtr &item);
    void slotItemCompleted(const Quarn::SyncFileItemPtr &item, Quarn::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(Quarn::SyncFileItem::Status status);
    void slotProgress(const Quarn::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, Quarn::ErrorCategory category);
    void detectFileLock(const Quarn::SyncFileItemPtr &item);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();
    void remnantReadOnlyFolderDiscovered(const Quarn::SyncFileItemPtr &item);

private:
    // --- run start (before the run state is set)
    void dropRootListingAhead();
    bool unlockLeftoverEncryptedFolders();
    // A start that cannot begin a run still tells the owner, once control is back in the event loop.
    void reportStartRefused(AnotherSyncNeeded verdict);
    void failStart(const QString &message);
    // Sets _runFoldsCase from the options or, where they leave it open, from the drive.
    void decideLocalCaseFolding();
    // What an earlier run left in the journal is dealt with first: polls to finish (the start waits for them),
    // encrypted folders still locked. False when the start does not go on now.
    bool settleLeftoversBeforeStart();
    // Encrypted folders recorded with an older encryption status than the server offers are listed again.
    void scheduleOutdatedEncryptedFolders();

    // --- run start (the run state set; each step that fails ends the run and returns false)
    void beginRunState();
    // The local folder is there, with space enough for a run.
    bool checkLocalFolderForRun();
    bool openJournalForRun();
    // The run's case folding, discovery style and exclusion of conflict copies; a suffix for suffix placeholders.
    bool prepareRunOptions();
    std::optional<QStringList> readSelectiveSyncBlackList();
    void reportDiscoveryStart();
    // The new discovery phase gets the run's folders, options, lists and name rules.
    bool setUpDiscoveryPhase(DiscoveryPhase *phase, const QStringList &selectiveSyncBlackList);
    // The names the server refuses, and the pattern of characters it rejects.
    void applyServerNameRules(DiscoverySettings &settings);
    void connectDiscoveryPhase(DiscoveryPhase *phase);
    // The job of the whole tree, or of the one directory a single-item run rereads.
    ProcessDirectoryJob *makeRootJob(DiscoveryPhase *phase);
    void startRootJob(DiscoveryPhase *phase, ProcessDirectoryJob *rootJob);

    // --- discovered items
    bool checkErrorBlacklisting(SyncFileItem &item);
    void applyMetadataOnlyUpdate(const SyncFileItemPtr &item);
    void noteFolderInodes(const SyncFileItemVector &syncItems);
    void removePartialDownloadsTakenAlong();

    // --- reconciliation and finish
    bool shouldRestartSync() const;
    // True when the run does not go on from here: the owner is being asked about many deletions, or the run
    // ended because the journal could not be read.
    bool handleMassDeletion();
    template<typename T> void promptUserBeforePropagation(T &&lambda);
    void cancelSyncOrContinue(bool cancel);
    void finishSync();
    void finalize(bool success);
    // The folders the server removed that stay here for what is never synchronised; the journal's list is cleared
    // of those that left the disk or reached the server since.
    QSet<QString> foldersKeptHere();

    // --- journal upkeep
    void deleteStaleDownloadInfos(const SyncFileItemVector &syncItems);
    void deleteDownloadInfosOfSettledFiles(const SyncFileItemVector &syncItems);
    void deleteStaleUploadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems);
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();
    void restoreOldFiles(SyncFileItemVector &syncItems);
    // Whether this run looked at every path, so that a journal row without an item of the run is truly stale.
    [[nodiscard]] bool runCoveredWholeTree() const;
    // Collects the journal paths at and below the folders that discovery skipped: their rows are not judged by
    // this run. False when the journal cannot be read.
    bool collectRowsOutsideThisRun();

    // --- delayed runs
    [[nodiscard]] QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 scheduledSyncTimerSecs) const;
    [[nodiscard]] QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(
        qint64 scheduledSyncTimerSecs, qint64 scheduledSyncTimerIntervalSecs) const;
    void slotScheduledSyncTimerFired(QSharedPointer<ScheduledSyncTimer> timer);

    // --- fix-ups
    void processCaseClashConflictsBeforeDiscovery();
    void handleRemnantReadOnlyFolders();

    SyncFileItemVector _runItems;
    AccountPtr _account;
    bool _itemsCollected = false;
    bool _running = false;
    QString _localPath;
    QString _remotePath;
    QByteArray _rootEtag;
    bool _rootFileIdKnown = false;
    qint64 _rootFileId = 0;
    SyncJournalDb *_journal;
    std::unique_ptr<DiscoveryPhase> _discoveryPhase;
    QSharedPointer<CorvelPropagator> _propagator;
    QSet<QString> _bulkUploadBlockList;
    QSet<QString> _seenConflictFiles;
    std::unique_ptr<ProgressInfo> _progressInfo;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _syncFileStatusTracker;
    Utility::StopWatch _runStopWatch;
    bool _sawUnchangedItem = false;
    bool _sawRemoval = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = NoFollowUp;
    std::optional<std::chrono::seconds> _blacklistRetryIn;
    bool _restartRequested = false;
    std::multimap<QElapsedTimer, QString> _touchedFiles;
    QElapsedTimer _folderProgressThrottle;
    QTimer _clearTouchedFilesTimer;
    QSet<QString> _reportedErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastLocalDiscoveryStyle
        = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle
        = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _fileScheduledSyncTimers;
    QList<QSharedPointer<ScheduledSyncTimer>> _scheduledSyncTimers;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyFolders;
    bool _filesystemPermissionsReliable = true;
    DriveNames _driveNames;
    // Whether the sync folder's file system ignores letter case, as decided at the start of the current run.
    bool _runFoldsCase = true;
    // SyncOptions::_localReadSince of the run
    qint64 _runLocalReadSince = 0;

    // How this run's discovery was asked to read locally; kept for the stale-row clean-up, which runs after
    // the requested paths have been let go.
    LocalDiscoveryEnums::LocalDiscoveryStyle _runLocalDiscoveryStyle
        = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    bool _runIsSingleItem = false;
    // Folders discovery did not look into (listing failed, excluded, ignored).
    QStringList _skippedFolders;
    QSet<QString> _rowsOutsideThisRun;
    // When the lasting errors this run reports began.
    ErrorTimes _errorTimes;
    LocalLockFileIndex _localLockFiles;
    // Counts the runs; an answer to the mass-deletion question counts only for the run that asked.
    quint64 _runId = 0;
    bool _awaitingMassDeletionAnswer = false;
    QPointer<QObject> _cleanupPollsJob;
    // sent by listRootAhead for the next start
    QPointer<DiscoverySingleDirectoryJob> _rootListingAhead;
#ifdef Q_OS_UNIX
    QSharedPointer<FileSystem::LockList> _lockListAhead;
#endif
    // The start that follows a poll clean-up does not poll again: what is left failed and waits for a later start.
    bool _pollsJustCleaned = false;

    static bool s_anySyncRunning;

    friend class ::SyncEngineSuite;
    friend class ::TestSyncEngine;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::SyncEngine::SingleItemDiscoveryOptions)
