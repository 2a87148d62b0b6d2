#pragma once

#include "bandwidthmanager.h"
#include "caseclashindex.h"
#include "propagatedirectory.h"
#include "propagateitemjob.h"
#include "propagaterootdirectory.h"
#include "propagatorcompositejob.h"
#include "propagatorjob.h"
#include "errorcategory.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "vfs.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ExcludedFiles;

namespace Quarn {

VORLANSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

class AbstractNetworkJob;
class Account;
using AccountPtr = QSharedPointer<Account>;
class CorvelPropagator;
class DiscoveryMoves;

// Free bytes that downloads must leave on the local disk: "CORVEL_FREE_SPACE_BYTES" when it holds a decimal
// integer, else 1000000000. Read once per process.
VORLANSYNC_EXPORT qint64 freeSpaceLimit();
// Free bytes below which no run starts and no download proceeds: "CORVEL_CRITICAL_FREE_SPACE_BYTES" when it holds
// a decimal integer, else 512000000; never negative and never above freeSpaceLimit(). Read once per process.
VORLANSYNC_EXPORT qint64 criticalFreeSpaceLimit();

// When a poll of an asynchronous server operation is repeated, and when it gives up. A server that keeps
// answering "init" or keeps closing the connection ends the poll after maxAttempts requests or maxDurationMs,
// whichever comes first.
struct PollSchedule
{
    // after "init" or "started"
    int pollIntervalMs = 5000;
    // after a connection that ended without an HTTP status
    int retryIntervalMs = 8000;
    int maxAttempts = 500;
    qint64 maxDurationMs = 30 * 60 * 1000;
};

// Reports an item that discovery ignored or found in error, so that it reaches the item list and the blacklist.
class VORLANSYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

// Marks the placeholder of an item as in sync.
class VORLANSYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

// Before a run: finishes the asynchronous server operations of earlier runs that the journal still lists, one
// poll record after the other.
class VORLANSYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT
public:
    CleanupPollsJob(const AccountPtr &account, SyncJournalDb *journal, const QString &localPath,
        const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    // How often and how long each record is polled.
    void setPollSchedule(const PollSchedule &schedule) { _schedule = schedule; }

    void start();

Q_SIGNALS:
    // every record was handled without a fatal error
    void finished();
    // a poll ended with a fatal error, or its result could not be stored
    void aborted(const QString &error, Quarn::ErrorCategory errorCategory);

private Q_SLOTS:
    void slotPollFinished();

private:
    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
    PollSchedule _schedule;
};

// Runs the propagation phase of one sync run of one folder: builds a tree of jobs from the sorted item list,
// runs it within the parallelism limits, reports each finished item and aborts on request. One propagator serves
// exactly one run.
class VORLANSYNC_EXPORT CorvelPropagator : public QObject
{
    Q_OBJECT
public:
    enum DiskSpaceResult {
        DiskSpaceOk = 0,
        DiskSpaceFailure = 1,
        DiskSpaceCritical = 2,
    };
    Q_ENUM(DiskSpaceResult)

    using DirectoryStack = QList<QPair<QString, PropagateDirectory *>>;
    // Makes the job of an item in place of the built-in choice, or returns null to leave it to that choice.
    using JobFactory = std::function<PropagateItemJob *(CorvelPropagator *propagator, const SyncFileItemPtr &item)>;

    // The run's moves are those of the run's discovery; the propagator notes there the folder moves it carries out.
    CorvelPropagator(const AccountPtr &account, const QString &localDir, const QString &remoteFolder,
        SyncJournalDb *progressDb, QSet<QString> &bulkUploadBlackList, DiscoveryMoves &moves);
    ~CorvelPropagator() override;

    void setSyncOptions(const SyncOptions &syncOptions);
    [[nodiscard]] const SyncOptions &syncOptions() const { return _options; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString localPath() const { return _localRoot; }
    [[nodiscard]] QString remotePath() const { return _remoteRoot; }
    [[nodiscard]] QString fullLocalPath(const QString &tmpFileName) const;
    [[nodiscard]] QString fullRemotePath(const QString &tmpFileName) const;
    // The run's moves: the jobs note there the folder moves they carry out and ask there where a path is now.
    [[nodiscard]] DiscoveryMoves &moves() { return _moves; }
    [[nodiscard]] const DiscoveryMoves &moves() const { return _moves; }
    // Where the path is now after the folder moves carried out so far (DiscoveryMoves::pathAfterMovesCarriedOut).
    [[nodiscard]] QString adjustRenamedPath(const QString &original) const;
    // A folder moved from one place to another (relative paths) takes the partial downloads below it along: their
    // journal infos follow it, so that a later run resumes or removes them where they are.
    void moveDownloadsWithFolder(const QString &from, const QString &to);
    // The journal's records below the old name of a folder this run moved to newName, the old name as the journal
    // has it now: the server took all that is below along with the folder. A record that a job of this run wrote
    // anew at the new name is dropped; every other one goes to its new name, for what the run left undone below the
    // folder (a transfer refused, failed or never started, a removal that failed): the next run meets it there as
    // a known item in the state the journal had, not as one new on both sides. What is below one of the folders
    // in keptBelow stays where it is; so does the record at the old name itself, unless dropped. False when the
    // journal fails.
    enum class RecordOfTheFolder { Keep, Drop };
    bool moveRecordsLeftBelowMovedFolder(const QString &oldName, const QString &newName, RecordOfTheFolder folderRecord,
        const QStringList &keptBelow = {});

    // Builds the job tree and starts scheduling. Called once.
    void start(SyncFileItemVector &&items);

    // The job of an item, or null when the item needs none.
    PropagateItemJob *createJob(const SyncFileItemPtr &item);
    // Replaces the built-in job choice where the factory returns a job; for programs that bring their own jobs.
    void setJobFactory(const JobFactory &factory) { _jobFactory = factory; }

    // One more scheduling pass soon; many calls in one event-loop turn cost one pass.
    void scheduleNextJob();

    // The net under a run that would wait for ever: it looks once per interval, and when two looks in a row, with
    // no job started, ended or moved on between them, find running jobs but nothing in flight that could wake them,
    // each of those jobs ends with an error row and the run goes on without them. In flight is a scheduling pass
    // that is queued, an abort, a job that counts itself active, a network job or a timer or a computation below
    // a job, a request of the account still running, and work on the thread pool. Every 30 seconds unless set;
    // zero switches the net off. Set before start.
    void setIdleNetInterval(std::chrono::milliseconds interval) { _idleNetInterval = interval; }

    [[nodiscard]] int maximumActiveTransferJob() const;
    [[nodiscard]] int hardMaximumActiveJob() const;
    // A transfer of fewer bytes than this is likely to finish quickly.
    [[nodiscard]] static qint64 smallFileSize() { return 100 * 1024; }

    // Aborts the run once; finished follows.
    void abort();

    void emitItemCompleted(const SyncFileItemPtr &item, ErrorCategory category);
    void reportProgress(const SyncFileItem &item, qint64 bytes);

    [[nodiscard]] bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    // Whether a move of this run out of the server folder (its path) to a place outside it was not made there:
    // the folder is not removed then, so that the server keeps what the move was to take along.
    [[nodiscard]] bool hasMoveOutOfFolderNotMade(const QString &folder) const;
    [[nodiscard]] const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedTasks; }
    void clearDelayedTasks() { _delayedTasks.clear(); }
    void setScheduleDelayedTasks(bool active) { _scheduleDelayedTasks = active; }
    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    [[nodiscard]] bool isInBulkUploadBlackList(const QString &file) const;
    void addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories);

    // Writes the item's journal record and then lets the folder's backend convert the local file into a
    // placeholder carrying the item's metadata (or refresh it).
    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata);
    // localSeenAt: when the local state the item holds was read (SyncJournalFileRecord::_localSeenAt).
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
        const QString &localDir, Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType,
        qint64 localSeenAt);

    // Whether a download may proceed: the free space of the local folder's volume against the free-space limits,
    // after the bytes the running jobs will still write.
    [[nodiscard]] DiskSpaceResult diskSpaceCheck() const;
    // The verdict for the given free bytes, committed bytes and limits; a negative free count is unknown.
    [[nodiscard]] static DiskSpaceResult diskSpaceVerdict(
        qint64 freeBytes, qint64 committedBytes, qint64 freeLimit, qint64 criticalLimit);

    [[nodiscard]] PropagateRootDirectory *rootJob() const { return _rootDirectoryJob.get(); }

    // Whether the sync folder's file system looks names up without regard to letter case, as the run decided
    // (SyncOptions::_localFoldsCase); true where the options leave it open.
    [[nodiscard]] bool localFoldsCase() const { return _options._localFoldsCase.value_or(true); }
    // Which entries of a local folder spell a name otherwise, and which names the run's downloads under way
    // claimed: one index for all jobs of the run, a folder read once and again only after it changed.
    [[nodiscard]] CaseClashIndex &localCaseClashes() { return _localCaseClashes; }

    // An encrypted folder whose metadata is out of date: on a server that supports only an older metadata
    // version its document is rewritten on its own; otherwise it joins the migration job of its encrypted tree
    // (the top folder's), made and appended to the current folder's job when there is none pending yet. The
    // folder's instruction becomes RODID_INSTRUCTION_UPDATE_METADATA.
    void processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories);

    // Reverts folders deleted on the server to uploads where a new local item was created inside them, so that
    // the new item is saved on the server instead of being removed with its folder.
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);

    SyncJournalDb *const _journal;
    bool _finishedEmitted = false;
    // bytes per second; 0 (or below) is no limit. Under a limit the run moves one transfer at a time; what its
    // transfers may move is the account's to hand out (its bandwidth manager follows the account's own limits).
    int _uploadBandwidthLimit = 0;
    int _downloadBandwidthLimit = 0;
    // The account's: the run's transfers share its limits with those of the account's other folders and mounts.
    // Null without an account; the transfers then move freely.
    BandwidthManager *const _bandwidthManager;
    bool _abortPending = false;
    // the jobs that currently have a request (or work that stands for one) under way
    QList<PropagateItemJob *> _activeJobList;
    bool _anotherSyncNeeded = false;
    // bytes the server still accepts in a folder, learned from refused uploads
    QHash<QString, qint64> _folderQuota;
    qint64 _currentChunkSize = 10 * 1000 * 1000;
    // the journal's names of the folders this run removes after all other work: the cleanup of a renamed folder
    // above one of them leaves its records to its removal, which judges by them what the server holds
    QStringList _pendingFolderRemovals;
    // the local moves of this run, which the server is to make, and those the error blacklist holds back
    SyncFileItemVector _movesToMake;
    // The folder's exclusions: what a folder's removal may take along of the program's own files. Without them
    // every excluded file stays.
    ExcludedFiles *_excludedFiles = nullptr;

Q_SIGNALS:
    void newItem(const Quarn::SyncFileItemPtr &item);
    void itemCompleted(const Quarn::SyncFileItemPtr &item, Quarn::ErrorCategory category);
    void progress(const Quarn::SyncFileItem &item, qint64 bytes);
    void finished(Quarn::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private Q_SLOTS:
    void abortTimeout();
    void emitFinished(Quarn::SyncFileItem::Status status);
    void scheduleNextJobImpl();
    void idleNetLook();

private:
    [[nodiscard]] bool hasWorkInFlight() const;
    // At the end of the run, stopped or not: what is still recorded below the old names of the folders it moved.
    void moveRecordsLeftBelowMovedFolders();
    std::unique_ptr<PropagateItemJob> createUploadJob(const SyncFileItemPtr &item, bool deleteExisting);
    void pushDelayedUploadTask(const SyncFileItemPtr &item);
    void resetDelayedUploadTasks();
    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &removalList, QString &removedDirectory);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &removalList, QString &removedDirectory, QString &maybeConflictDirectory);
    void addEncryptedFolderJobs(const SyncFileItemPtr &item, DirectoryStack &directories);

    AccountPtr _account;
    DiscoveryMoves &_moves;
    std::unique_ptr<PropagateRootDirectory> _rootDirectoryJob;
    SyncOptions _options;
    CaseClashIndex _localCaseClashes;
    bool _nextJobQueued = false;
    QString _localRoot;
    QString _remoteRoot;
    std::deque<SyncFileItemPtr> _delayedTasks;
    bool _scheduleDelayedTasks = false;
    QSet<QString> &_bulkUploadBlackList;
    JobFactory _jobFactory;
    std::chrono::milliseconds _idleNetInterval = std::chrono::seconds(30);
    QTimer _idleNet;
    // counts the job starts, item completions and progress reports of the run: a change between two looks of the
    // net means that the run moved on
    quint64 _activityCount = 0;
    // the count at the last look that found nothing in flight, if the latest look did
    std::optional<quint64> _idleSinceActivity;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::PropagatorJob::AbortType)
