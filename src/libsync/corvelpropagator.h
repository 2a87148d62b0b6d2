#pragma once

#include "bandwidthmanager.h"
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

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace Quarn {

VORLANSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

class AbstractNetworkJob;
class Account;
using AccountPtr = QSharedPointer<Account>;
class CorvelPropagator;
class PropagatorCompositeJob;
class PropagateDirectory;
class PropagateRootDirectory;

// Free bytes that downloads must leave on the local disk: "CORVEL_FREE_SPACE_BYTES" when it holds a decimal
// integer, else 1000000000. Read once per process.
VORLANSYNC_EXPORT qint64 freeSpaceLimit();
// Free bytes below which no run starts and no download proceeds: "CORVEL_CRITICAL_FREE_SPACE_BYTES" when it holds
// a decimal integer, else 512000000; never negative and never above freeSpaceLimit(). Read once per process.
VORLANSYNC_EXPORT qint64 criticalFreeSpaceLimit();

// The path with its deepest renamed proper parent folder (a key of renamedFolders) replaced by that folder's new
// path. Paths and keys are compared exactly; the path itself is never looked up, only its parents.
VORLANSYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renamedFolders, const QString &path);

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

// The base of every job of a propagation run. The propagator is the QObject parent of every job; jobs live on
// its thread and are driven by its event loop.
class VORLANSYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT
public:
    enum AbortType {
        Synchronous = 0,
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        // the parent may start further jobs while this one runs
        FullParallelism = 0,
        // nothing after this job starts in its parent until it has finished
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(CorvelPropagator *propagator);

    [[nodiscard]] virtual JobParallelism parallelism() const { return FullParallelism; }
    // True when the running job should end soon (a small transfer); the scheduler then lets one more run.
    virtual bool isLikelyFinishedQuickly() { return false; }
    // Bytes of local disk that work already under way will still write.
    [[nodiscard]] virtual qint64 committedDiskSpace() const { return 0; }

    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }

    JobState _state = NotYetStarted;

public Q_SLOTS:
    // Synchronous: the job stops its activity before returning. Asynchronous: it may return earlier and emits
    // abortFinished exactly once, when it has stopped.
    virtual void abort(Quarn::PropagatorJob::AbortType abortType);
    // Starts this job or one job below it when the tree's rules allow; true when a job was started.
    virtual bool scheduleSelfOrChild() = 0;

Q_SIGNALS:
    void finished(Quarn::SyncFileItem::Status status);
    void abortFinished(Quarn::SyncFileItem::Status status = SyncFileItem::NormalError);

protected:
    [[nodiscard]] CorvelPropagator *propagator() const;
    [[nodiscard]] static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    // The composite this job was appended to; a job adds follow-up work next to itself through it.
    PropagatorCompositeJob *_associatedComposite = nullptr;
};

// The job of one sync item. Ends exactly once, through done().
class VORLANSYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateItemJob(CorvelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    [[nodiscard]] JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    struct MetadataUpdateFailure
    {
        SyncFileItem::Status status;
        QString errorString;
    };
    // How a job ends whose metadata update (journal record and placeholder) of the item at path gave result:
    // FatalError "Error updating metadata: %1" when the update failed, SoftError "The file %1 is currently in use"
    // when the placeholder was locked, nothing when the update succeeded. The category is always GenericError.
    [[nodiscard]] static std::optional<MetadataUpdateFailure> metadataUpdateFailure(
        const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &path);

    SyncFileItemPtr _item;

public Q_SLOTS:
    // The job's work; called once, by scheduleSelfOrChild.
    virtual void start() = 0;

protected:
    // The single completion path: stores the outcome in the item, updates the error blacklist, reports the item
    // and emits finished. A FatalError aborts the whole run.
    virtual void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError);
    // Whether a folder above the item is end-to-end encrypted, as the journal knows it.
    [[nodiscard]] bool hasEncryptedAncestor() const;
    // Gives the local file or folder its new name first when the item comes from a local rename (initial path to
    // rename target, below folders renamed earlier in the run), then reads the journal record of the item's
    // parent folder. The parent of a top-level item is the sync root, which has no record: its path is empty and
    // the record stays invalid, with no look-up. False when the rename (error holds its reason) or the look-up
    // (error empty) failed.
    bool renameLocallyAndReadParentRecord(QString *parentPath, SyncJournalFileRecord *parentRecord, QString *error);
    // The abort of a job that waits for one request: the request's reply is aborted, and an asynchronous abort
    // reports at once that the job has stopped.
    void abortRequest(AbstractNetworkJob *job, AbortType abortType);
    // The start of the reply slot of a job that waited for one request: the job leaves the propagator's active
    // list and the item takes the reply's HTTP status, response time and request id. Null when there is no reply
    // (no job, or a job without one); the job has then ended with NormalError.
    QNetworkReply *takeRemoteReply(AbstractNetworkJob *job);
    // Ends the job through done() with the metadataUpdateFailure of result, if there is one; true when it did.
    bool doneIfMetadataUpdateFailed(const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &path);

    JobParallelism _parallelism = FullParallelism;
};

// An ordered list of child jobs, and of items that become jobs only when they are about to start.
class VORLANSYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit PropagatorCompositeJob(CorvelPropagator *propagator);
    // Releases the lists only: jobs belong to the propagator.
    ~PropagatorCompositeJob() override;

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item);

    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;

    QList<PropagatorJob *> _pendingJobs;
    SyncFileItemVector _pendingTasks;
    QList<PropagatorJob *> _runningJobs;
    // the last error status a child finished with
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    quint64 _pendingAborts = 0;
    bool _hasCaseClashChild = false;
    bool _hasInvalidNameChild = false;

public Q_SLOTS:
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(Quarn::PropagatorJob *next);
    void slotSubJobFinished(Quarn::SyncFileItem::Status status);
    void finalize();
};

// One folder: its own job first, then, when that succeeded, the jobs of the items below it, and when those all
// succeeded, the folder's journal record, modification time and local write permission.
class VORLANSYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateDirectory(CorvelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }

    // One more item that the removal of this folder stands for.
    void increaseAffectedCount();
    // An item below a folder that is removed locally, which goes to the client's trash rather than being deleted.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);

    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override { return _subJobs.committedDiskSpace(); }
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr _item;
    // the folder's own job until it finished; null when the folder item needs none
    std::unique_ptr<PropagateItemJob> _firstJob;
    PropagatorCompositeJob _subJobs;

public Q_SLOTS:
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotFirstJobFinished(Quarn::SyncFileItem::Status status);
    virtual void slotSubJobsFinished(Quarn::SyncFileItem::Status status);
};

// The root of a run's job tree: everything below the sync root, then the held-back uploads, then the folder
// removals and type changes, last of all.
class VORLANSYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT
public:
    explicit PropagateRootDirectory(CorvelPropagator *propagator);

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    [[nodiscard]] qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;

    PropagatorCompositeJob _dirDeletionJobs;

public Q_SLOTS:
    void abort(Quarn::PropagatorJob::AbortType abortType) override;
    void appendDirDeletionJob(Quarn::PropagatorJob *job);

private Q_SLOTS:
    void slotSubJobsFinished(Quarn::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(Quarn::SyncFileItem::Status status);

private:
    bool scheduleDelayedJobs();

    // the first error of the main work
    SyncFileItem::Status _subJobsErrorStatus = SyncFileItem::NoStatus;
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

    CorvelPropagator(const AccountPtr &account, const QString &localDir, const QString &remoteFolder,
        SyncJournalDb *progressDb, QSet<QString> &bulkUploadBlackList);
    ~CorvelPropagator() override;

    void setSyncOptions(const SyncOptions &syncOptions);
    [[nodiscard]] const SyncOptions &syncOptions() const { return _options; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString localPath() const { return _localRoot; }
    [[nodiscard]] QString remotePath() const { return _remoteRoot; }
    [[nodiscard]] QString fullLocalPath(const QString &tmpFileName) const;
    [[nodiscard]] QString fullRemotePath(const QString &tmpFileName) const;
    [[nodiscard]] QString adjustRenamedPath(const QString &original) const;

    // Builds the job tree and starts scheduling. Called once.
    void start(SyncFileItemVector &&items);

    // The job of an item, or null when the item needs none.
    PropagateItemJob *createJob(const SyncFileItemPtr &item);
    // Replaces the built-in job choice where the factory returns a job; for programs that bring their own jobs.
    void setJobFactory(const JobFactory &factory) { _jobFactory = factory; }

    // One more scheduling pass soon; many calls in one event-loop turn cost one pass.
    void scheduleNextJob();

    [[nodiscard]] int maximumActiveTransferJob() const;
    [[nodiscard]] int hardMaximumActiveJob() const;
    // A transfer of fewer bytes than this is likely to finish quickly.
    [[nodiscard]] static qint64 smallFileSize() { return 100 * 1024; }

    // Aborts the run once; finished follows.
    void abort();

    void emitItemCompleted(const SyncFileItemPtr &item, ErrorCategory category);
    void reportProgress(const SyncFileItem &item, qint64 bytes);

    [[nodiscard]] bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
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
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
        const QString &localDir, Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType);

    // Whether a download may proceed: the free space of the local folder's volume against the free-space limits,
    // after the bytes the running jobs will still write.
    [[nodiscard]] DiskSpaceResult diskSpaceCheck() const;
    // The verdict for the given free bytes, committed bytes and limits; a negative free count is unknown.
    [[nodiscard]] static DiskSpaceResult diskSpaceVerdict(
        qint64 freeBytes, qint64 committedBytes, qint64 freeLimit, qint64 criticalLimit);

    [[nodiscard]] PropagateRootDirectory *rootJob() const { return _rootDirectoryJob.get(); }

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
    // bytes per second; 0 (or below) is no limit
    int _uploadBandwidthLimit = 0;
    int _downloadBandwidthLimit = 0;
    BandwidthManager _bandwidthManager;
    bool _abortPending = false;
    // the jobs that currently have a request (or work that stands for one) under way
    QList<PropagateItemJob *> _activeJobList;
    bool _anotherSyncNeeded = false;
    // bytes the server still accepts in a folder, learned from refused uploads
    QHash<QString, qint64> _folderQuota;
    qint64 _currentChunkSize = 10 * 1000 * 1000;
    // folders renamed in this run: old path -> new path
    QMap<QString, QString> _renamedFolders;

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

private:
    std::unique_ptr<PropagateItemJob> createUploadJob(const SyncFileItemPtr &item, bool deleteExisting);
    void pushDelayedUploadTask(const SyncFileItemPtr &item);
    void resetDelayedUploadTasks();
    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &removalList, QString &removedDirectory, const SyncFileItemVector &items);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
        QList<PropagatorJob *> &removalList, QString &removedDirectory, QString &maybeConflictDirectory);
    void addEncryptedFolderJobs(const SyncFileItemPtr &item, DirectoryStack &directories);

    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootDirectoryJob;
    SyncOptions _options;
    bool _nextJobQueued = false;
    QString _localRoot;
    QString _remoteRoot;
    std::deque<SyncFileItemPtr> _delayedTasks;
    bool _scheduleDelayedTasks = false;
    QSet<QString> &_bulkUploadBlackList;
    JobFactory _jobFactory;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::PropagatorJob::AbortType)
