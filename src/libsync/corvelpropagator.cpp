#include "corvelpropagator.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "asserts.h"
#include "bulkpropagatordownloadjob.h"
#include "corvelpropagator_p.h"
#include "discoverymoves.h"
#include "errorblacklist.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagateupload.h"
#include "propagatorjobs.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagator, "brelmont.sync.propagator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCleanupPolls, "brelmont.sync.propagator.cleanuppolls", QtInfoMsg)

// ---- free functions ------------------------------------------------------------------------------------------

qint64 freeSpaceLimitFrom(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 1000LL * 1000 * 1000;
}

qint64 criticalFreeSpaceLimitFrom(const QByteArray &text, qint64 freeLimit)
{
    bool ok = false;
    qint64 value = text.toLongLong(&ok, 10);
    if (!ok) {
        value = 512LL * 1000 * 1000;
    }
    return std::clamp<qint64>(value, 0, std::max<qint64>(freeLimit, 0));
}

qint64 freeSpaceLimit()
{
    static const qint64 value = freeSpaceLimitFrom(qgetenv("CORVEL_FREE_SPACE_BYTES"));
    return value;
}

qint64 criticalFreeSpaceLimit()
{
    static const qint64 value
        = criticalFreeSpaceLimitFrom(qgetenv("CORVEL_CRITICAL_FREE_SPACE_BYTES"), freeSpaceLimit());
    return value;
}



// ---- PropagateIgnoreJob, PropagateVfsUpdateMetadataJob ---------------------------------------------------------

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            ROD_ASSERT(_item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE);
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // reported under the path of the file the case-clash copy was made from
        if (auto *journal = propagator()->_journal) {
            const auto conflictRecord = journal->caseConflictRecordByPath(_item->_path);
            if (conflictRecord.isValid()) {
                _item->_path = QString::fromUtf8(conflictRecord._initialBasePath);
            }
        }
    }
    done(status, _item->_errorString, ErrorCategory::NoError);
}

void PropagateVfsUpdateMetadataJob::start()
{
    auto *p = propagator();
    const QString fullFileName = p->fullLocalPath(_item->_path);
    const auto &vfs = p->syncOptions()._vfs;
    Result<Vfs::ConvertToPlaceholderResult, QString> result = QString();
    if (vfs) {
        result = vfs->updatePlaceholderMarkInSync(fullFileName, *_item);
    }
    Q_EMIT p->touchedFile(fullFileName);
    if (!result) {
        qCWarning(lcPropagator) << "error when updating VFS metadata" << result.error();
        // not a success: the next run tries again
        const QString reason = result.error().isEmpty() ? tr("unknown error") : result.error();
        done(SyncFileItem::SoftError, tr("The file's placeholder could not be marked as in sync: %1").arg(reason),
            ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// ---- CleanupPollsJob -----------------------------------------------------------------------------------------

CleanupPollsJob::CleanupPollsJob(const AccountPtr &account, SyncJournalDb *journal, const QString &localPath,
    const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(account)
    , _journal(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        Q_EMIT finished();
        deleteLater();
        return;
    }

    const auto info = _pollInfos.takeFirst();
    auto item = SyncFileItemPtr::create();
    item->_path = info._path;
    // only file uploads are polled; the journal must not record the item as something to skip
    item->_type = ROdidEnums::ItemTypeFile;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    auto *job = new PollJob(_account, info._pollPath, item, _journal, _localPath, this);
    job->setSchedule(_schedule);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    ROD_ASSERT(job);
    if (!job) {
        return;
    }
    const SyncFileItemPtr item = job->_item;
    if (item->_status == SyncFileItem::FatalError) {
        // the remaining records stay for a later run
        Q_EMIT aborted(item->_errorString, ErrorCategory::GenericError);
        deleteLater();
        return;
    }
    if (item->_status != SyncFileItem::Success) {
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_path << item->_errorString;
    } else {
        const QString localRoot = Utility::trailingSlashPath(_localPath);
        // The upload read the file in an earlier run, at a time not kept: the record does not vouch for a file of
        // its time, and the next run compares the content.
        const auto result = CorvelPropagator::staticUpdateMetadata(
            *item, localRoot, _vfs.data(), _journal, Vfs::AllMetadata, item->_modtime);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error";
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            Q_EMIT aborted(item->_errorString, ErrorCategory::GenericError);
            deleteLater();
            return;
        }
        _journal->setUploadInfo(item->_path, SyncJournalDb::UploadInfo());
    }
    // next record
    start();
}

// ---- CorvelPropagator ----------------------------------------------------------------------------------------

CorvelPropagator::CorvelPropagator(const AccountPtr &account, const QString &localDir, const QString &remoteFolder,
    SyncJournalDb *progressDb, QSet<QString> &bulkUploadBlackList, DiscoveryMoves &moves)
    : _journal(progressDb)
    , _bandwidthManager(account ? account->bandwidthManager() : nullptr)
    , _account(account)
    , _moves(moves)
    , _localRoot(Utility::trailingSlashPath(localDir))
    , _remoteRoot(Utility::trailingSlashPath(remoteFolder))
    , _bulkUploadBlackList(bulkUploadBlackList)
{
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
    connect(&_idleNet, &QTimer::timeout, this, &CorvelPropagator::idleNetLook);
}

CorvelPropagator::~CorvelPropagator() = default;

void CorvelPropagator::setSyncOptions(const SyncOptions &syncOptions)
{
    _options = syncOptions;
    _currentChunkSize = syncOptions._chunkSize;
}

QString CorvelPropagator::fullLocalPath(const QString &tmpFileName) const
{
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localRoot, tmpFileName));
}

QString CorvelPropagator::fullRemotePath(const QString &tmpFileName) const
{
    return _remoteRoot + tmpFileName;
}

QString CorvelPropagator::adjustRenamedPath(const QString &original) const
{
    return _moves.pathAfterMovesCarriedOut(original);
}

void CorvelPropagator::moveDownloadsWithFolder(const QString &from, const QString &to)
{
    const auto displaced = _journal->moveDownloadInfosBelow(from, to);
    for (const auto &info : displaced) {
        qCInfo(lcPropagator) << "Removing the partial download" << info._tmpfile << "that a newer one replaces";
        FileSystem::remove(fullLocalPath(info._tmpfile));
    }
}

bool CorvelPropagator::moveRecordsLeftBelowMovedFolder(
    const QString &oldName, const QString &newName, RecordOfTheFolder folderRecord, const QStringList &keptBelow)
{
    const QString below = oldName + QLatin1Char('/');
    // The new name of a record that leaves the old name; empty for one that stays.
    const auto newPathOf = [&](const QString &path) {
        const bool kept = std::any_of(keptBelow.cbegin(), keptBelow.cend(),
            [&path](const QString &folder) { return path == folder || path.startsWith(folder + QLatin1Char('/')); });
        // one found by its encrypted name only is not below the folder
        if (kept || !path.startsWith(below)) {
            return QString();
        }
        // a folder below that was moved elsewhere in this run took it along
        const QString moved = _moves.pathAfterMovesCarriedOut(path);
        return moved != path ? moved : newName + path.mid(oldName.size());
    };
    QList<SyncJournalFileRecord> left;
    bool lookedUp = true;
    bool listed = _journal->getFilesBelowPath(oldName.toUtf8(), [&](const SyncJournalFileRecord &record) {
        const QString newPath = newPathOf(record.path());
        // an encrypted item's name on the server is not its path: only its own move's job knows the new one
        if (newPath.isEmpty() || !lookedUp || !record._e2eMangledName.isEmpty()) {
            return;
        }
        SyncJournalFileRecord written;
        lookedUp = _journal->getFileRecord(newPath, &written);
        if (lookedUp && !written.isValid()) {
            left.append(record);
            left.last()._path = newPath.toUtf8();
        }
    });
    if (!listed || !lookedUp) {
        return false;
    }
    for (const auto &record : std::as_const(left)) {
        qCInfo(lcPropagator) << "The record of" << record.path() << "follows its folder's move";
        if (!_journal->setFileRecord(record)) {
            return false;
        }
    }
    if (keptBelow.isEmpty() && folderRecord == RecordOfTheFolder::Drop) {
        return _journal->deleteFileRecord(oldName, true);
    }
    QStringList stale;
    listed = _journal->getFilesBelowPath(oldName.toUtf8(), [&](const SyncJournalFileRecord &record) {
        if (!newPathOf(record.path()).isEmpty()) {
            stale.append(record.path());
        }
    });
    return listed && (folderRecord == RecordOfTheFolder::Keep || _journal->deleteFileRecord(oldName))
        && std::all_of(
            stale.cbegin(), stale.cend(), [this](const QString &path) { return _journal->deleteFileRecord(path); });
}

void CorvelPropagator::moveRecordsLeftBelowMovedFolders()
{
    if (!_journal) {
        return;
    }
    const auto carriedOut = _moves.folderMovesCarriedOut();
    for (auto it = carriedOut.cbegin(); it != carriedOut.cend(); ++it) {
        // where the journal has the folder's old name now, after the moves of the folders above it
        const QString oldName = _moves.pathAfterMovesCarriedOut(it.key());
        // a folder that went along with the one above it has nothing left behind
        if (oldName == it.value()) {
            continue;
        }
        // What is at the old name itself now is not the folder's: the folder's own job moved its record.
        if (!moveRecordsLeftBelowMovedFolder(oldName, it.value(), RecordOfTheFolder::Keep)) {
            qCWarning(lcPropagator) << "Could not move the records below" << it.key() << "to" << it.value();
        }
    }
}

int CorvelPropagator::maximumActiveTransferJob() const
{
    if (_downloadBandwidthLimit != 0 || _uploadBandwidthLimit != 0 || _options._maxParallel <= 0) {
        // one transfer at a time under a bandwidth limit; a parallelism that is not positive means one
        return 1;
    }
    return std::min(3, static_cast<int>(std::ceil(_options._maxParallel / 2.0)));
}

int CorvelPropagator::hardMaximumActiveJob() const
{
    // at least one job runs, whatever the options say
    return _options._maxParallel <= 0 ? 1 : _options._maxParallel;
}

namespace {

// Whether the scheduler may start one more job next to the running transfers.
bool hasFreeTransferSlot(const CorvelPropagator &p)
{
    const auto activeJobs = p._activeJobList.size();
    const int maxTransfers = p.maximumActiveTransferJob();
    if (activeJobs < maxTransfers) {
        return true;
    }
    if (activeJobs >= p.hardMaximumActiveJob()) {
        return false;
    }
    // small transfers among the earliest running ones let one more job in each
    qsizetype likelyFinishedQuicklyCount = 0;
    for (qsizetype i = 0; i < maxTransfers && i < activeJobs; ++i) {
        if (p._activeJobList.at(i)->isLikelyFinishedQuickly()) {
            ++likelyFinishedQuicklyCount;
        }
    }
    if (activeJobs >= maxTransfers + likelyFinishedQuicklyCount) {
        return false;
    }
    qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << activeJobs;
    return true;
}

} // namespace

void CorvelPropagator::scheduleNextJob()
{
    if (_nextJobQueued) {
        return;
    }
    _nextJobQueued = true;
    // The pass runs once the events queued now are handled: however many jobs finish in one turn of the event
    // loop, one pass follows. A pause of a few milliseconds before it would leave the freed slots idle meanwhile.
    QTimer::singleShot(0, Qt::PreciseTimer, this, &CorvelPropagator::scheduleNextJobImpl);
}

void CorvelPropagator::scheduleNextJobImpl()
{
    _nextJobQueued = false;
    // Nothing new starts once the run is being aborted or has reported its end: a job started then would change
    // files after the engine has moved on.
    if (!_rootDirectoryJob || _abortPending || _finishedEmitted) {
        return;
    }

    // One pass fills every free slot, not only one: with one start per pass, the pause between passes would
    // cap a run of small transfers at a few hundred files per second whatever the network allows. The number of
    // starts per pass stays bounded, so that jobs that do not take a slot at once (local jobs, jobs that wait for
    // something before their request) cannot make one pass start the whole tree.
    for (int started = 0; started < hardMaximumActiveJob(); ++started) {
        if (!hasFreeTransferSlot(*this)) {
            return;
        }
        if (!_rootDirectoryJob->scheduleSelfOrChild()) {
            return;
        }
        ++_activityCount;
        // a job that started may have ended the run or asked for its abort
        if (!_rootDirectoryJob || _abortPending || _finishedEmitted) {
            return;
        }
    }
    // every start of this pass found work: another slot may still be free
    scheduleNextJob();
}

void CorvelPropagator::start(SyncFileItemVector &&items)
{
    _abortPending = false;

    // a partial run: only the matching paths and the folders above them
    const QRegularExpression fileRegex = _options.fileRegex();
    if (fileRegex.isValid()) {
        QSet<QString> names;
        for (const auto &item : std::as_const(items)) {
            if (fileRegex.match(item->_path).hasMatch()) {
                names.insert(item->_path);
                QString parent = item->_path;
                qsizetype slash = 0;
                while ((slash = parent.lastIndexOf(QLatin1Char('/'))) > 0) {
                    parent.truncate(slash);
                    names.insert(parent);
                }
            }
        }
        items.removeIf([&names](const SyncFileItemPtr &item) { return !names.contains(item->_path); });
    }

    adjustDeletedFoldersWithNewChildren(items);
    for (const auto &item : std::as_const(items)) {
        // a move the error blacklist holds back is one still to make too
        const bool heldBack = item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE
            && item->_status == SyncFileItem::BlacklistedError && !item->_renameTarget.isEmpty()
            && item->_renameTarget != item->_path;
        if ((item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME || heldBack)
            && item->_direction == SyncFileItem::Up) {
            _movesToMake.append(item);
        }
    }
    const auto unread = [](const SyncFileItemPtr &item) { return item->_localContentUnread; };
    if (std::any_of(items.cbegin(), items.cend(), unread)) {
        _anotherSyncNeeded = true;
    }
    resetDelayedUploadTasks();
    _rootDirectoryJob = std::make_unique<PropagateRootDirectory>(this);

    DirectoryStack directories;
    directories.append(qMakePair(QString(), _rootDirectoryJob.get()));
    // removals found later go first
    QList<PropagatorJob *> removalList;
    QString removedDirectory;
    QString maybeConflictDirectory;

    for (const auto &item : std::as_const(items)) {
        if (!removedDirectory.isEmpty() && item->_path.startsWith(removedDirectory)) {
            // inside a folder that is being removed
            auto *removalDirectory
                = removalList.isEmpty() ? nullptr : qobject_cast<PropagateDirectory *>(removalList.first());
            const bool isNewDirectory = item->isDirectory()
                && (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
                    || item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE);
            if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE || isNewDirectory) {
                // the removal of the folder stands for this item
                if (removalDirectory) {
                    if (item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin) {
                        qCInfo(lcPropagator) << "special handling for delete/new conflict" << item->_path;
                        removalDirectory->willDeleteItemToClientTrashBin(item);
                    }
                    removalDirectory->increaseAffectedCount();
                }
                continue;
            }
            if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE) {
                continue;
            }
            if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!"
                                        << item->_path << item->_instruction;
            }
        }

        if (!maybeConflictDirectory.isEmpty()) {
            if (item->destination().startsWith(maybeConflictDirectory)) {
                // the server holds a folder where the client holds a file: its contents wait for a later run
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_path << item->_instruction;
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
                continue;
            }
            maybeConflictDirectory.clear();
        }

        while (!item->destination().startsWith(directories.last().first)) {
            directories.removeLast();
        }

        if (item->isDirectory()) {
            startDirectoryPropagation(item, directories, removalList, removedDirectory);
        } else if (!directories.last().second->_item->_isFileDropDetected) {
            startFilePropagation(item, directories, removalList, removedDirectory, maybeConflictDirectory);
        }
    }

    for (auto *job : std::as_const(removalList)) {
        _rootDirectoryJob->appendDirDeletionJob(job);
    }

    connect(_rootDirectoryJob.get(), &PropagatorJob::finished, this, &CorvelPropagator::emitFinished);
    _nextJobQueued = false;
    scheduleNextJob();
    if (_idleNetInterval.count() > 0) {
        _idleNet.start(_idleNetInterval);
    }
}

namespace {

// The running jobs at the ends of the tree's running branches: the item jobs (and the few jobs of several
// items) that do the work, below the folders and composites that only wait for them.
void collectRunningLeaves(PropagatorJob *job, QList<PropagatorJob *> &leaves)
{
    if (job->_state != PropagatorJob::Running) {
        return;
    }
    if (auto *directory = qobject_cast<PropagateDirectory *>(job)) {
        if (directory->_firstJob) {
            collectRunningLeaves(directory->_firstJob.get(), leaves);
        }
        collectRunningLeaves(&directory->_subJobs, leaves);
        if (auto *root = qobject_cast<PropagateRootDirectory *>(job)) {
            collectRunningLeaves(&root->_dirDeletionJobs, leaves);
        }
        return;
    }
    if (auto *composite = qobject_cast<PropagatorCompositeJob *>(job)) {
        for (auto *child : std::as_const(composite->_runningJobs)) {
            collectRunningLeaves(child, leaves);
        }
        return;
    }
    leaves.append(job);
}

// What below a job can still wake it: a network job (a request, or a poll between its requests), a timer that
// runs, a computation on another thread whose result has not come back.
bool wakesItsJob(QObject *object)
{
    if (qobject_cast<AbstractNetworkJob *>(object)) {
        return true;
    }
    if (auto *reply = qobject_cast<QNetworkReply *>(object)) {
        return reply->isRunning();
    }
    if (auto *watcher = qobject_cast<QFutureWatcherBase *>(object)) {
        return !watcher->isFinished();
    }
    if (auto *timer = qobject_cast<QTimer *>(object)) {
        return timer->isActive();
    }
    return false;
}

} // namespace

bool CorvelPropagator::hasWorkInFlight() const
{
    if (_nextJobQueued || _abortPending || !_activeJobList.isEmpty()) {
        return true;
    }
    // a computation of this run that belongs to no job, or work of another folder's: either may still come back
    if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        return true;
    }
    // requests of helpers that are no children of a job (the encrypted folders' metadata, the credentials)
    if (const auto *manager = _account ? _account->networkAccessManager() : nullptr) {
        const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        if (std::any_of(
                replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) { return reply->isRunning(); })) {
            return true;
        }
    }
    // the jobs' own objects; the bandwidth manager's timers run whatever the jobs do
    for (auto *child : children()) {
        if (!qobject_cast<PropagatorJob *>(child)) {
            continue;
        }
        const auto below = child->findChildren<QObject *>();
        if (std::any_of(below.cbegin(), below.cend(), &wakesItsJob)) {
            return true;
        }
    }
    return false;
}

void CorvelPropagator::idleNetLook()
{
    if (!_rootDirectoryJob || _finishedEmitted) {
        _idleNet.stop();
        return;
    }
    if (hasWorkInFlight()) {
        _idleSinceActivity.reset();
        return;
    }
    // the first look that finds nothing only notes it: the next one must find the same
    if (!_idleSinceActivity || *_idleSinceActivity != _activityCount) {
        _idleSinceActivity = _activityCount;
        return;
    }
    _idleSinceActivity.reset();

    QList<PropagatorJob *> stalled;
    collectRunningLeaves(_rootDirectoryJob.get(), stalled);
    QList<QPointer<PropagateItemJob>> itemJobs;
    bool otherStalled = stalled.isEmpty();
    for (auto *job : std::as_const(stalled)) {
        if (auto *itemJob = qobject_cast<PropagateItemJob *>(job)) {
            itemJobs.append(itemJob);
        } else {
            otherStalled = true;
        }
    }
    if (otherStalled) {
        // a job of several items, or none at all: nothing ends it but the end of the run
        qCWarning(lcPropagator) << "The run waits with nothing in flight; it is aborted";
        abort();
        return;
    }
    for (const auto &job : std::as_const(itemJobs)) {
        // an earlier one's end may have ended or removed this one
        if (job) {
            job->endStalled();
        }
    }
}

void CorvelPropagator::startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &removalList, QString &removedDirectory)
{
    // A local folder that replaces a server file is made like a new one, and what it holds goes up in this run
    // once it is there, the moves into it among them: a later run that reads only what changed takes the folder
    // from the journal and would never find its files, and the old name of a folder renamed onto the file's name
    // is removed in this run.
    auto *directoryJob = new PropagateDirectory(this, item);

    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
        removalList.prepend(directoryJob);
        removedDirectory = item->_path + QLatin1Char('/');
        _pendingFolderRemovals.append(item->_initialPath);
        if (_journal && !item->_initialPath.isEmpty() && item->_initialPath != item->_path) {
            // Below a folder moved in this run its records stay under the old name until the removal is done,
            // after every other job: the folders above the new name meanwhile keep an ETag that makes the next run
            // list them, so that a run that ends before (or a removal that fails) leaves the folder to be found.
            _journal->schedulePathForRemoteDiscovery(item->_path);
        }
        // a folder's metadata must not be written before the removal inside it has happened
        for (const auto &entry : std::as_const(directories)) {
            if (entry.second->_item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA) {
                entry.second->_item->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
            }
        }
    } else {
        directories.last().second->appendJob(directoryJob);
    }
    // a removed folder too, so that renames inside it join its job
    directories.append(qMakePair(item->destination() + QLatin1Char('/'), directoryJob));

    addEncryptedFolderJobs(item, directories);
}

void CorvelPropagator::startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &removalList, QString &removedDirectory, QString &maybeConflictDirectory)
{
    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE) {
        // runs with the removals, after everything else
        if (auto *job = createJob(item)) {
            removalList.prepend(job);
        }
        removedDirectory = item->_path + QLatin1Char('/');
    } else if (item->_direction == SyncFileItem::Down
        && (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC)
        && item->_type == ROdidEnums::ItemTypeVirtualFile && _options._vfs && _options._vfs->mode() == Vfs::WindowsCfApi
        && !item->isEncrypted()) {
        addBulkPropagateDownloadItem(item, directories);
    } else {
        directories.last().second->appendTask(item);
    }

    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT) {
        maybeConflictDirectory = item->_path + QLatin1Char('/');
    }
}

void CorvelPropagator::addEncryptedFolderJobs(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // the folder's own directory job is on top of the stack
    if (item->_isFileDropDetected) {
        // The dropped files are listed only in the metadata's file-drop part: they are moved into the file list
        // first, and the files below the folder are propagated against that in the follow-up run.
        const QString serverPath = item->_e2eMangledName.isEmpty() ? item->_path : item->_e2eMangledName;
        directories.last().second->appendJob(new UpdateE2eeFolderMetadataJob(this, item, serverPath));
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        _anotherSyncNeeded = true;
    } else if (item->_encryptedMetadataNeedUpdate) {
        processE2eeMetadataMigration(item, directories);
    }
}

void CorvelPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    if (item->_serverEncryptionCapability < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        // the server supports only an older metadata version: the folder's document is rewritten on its own
        const QString serverPath = item->_e2eMangledName.isEmpty() ? item->_path : item->_e2eMangledName;
        directories.last().second->appendJob(new UpdateE2eeFolderMetadataJob(this, item, serverPath));
    } else {
        // One migration job per encrypted tree: the top folder's user list is rewritten and every nested
        // folder of the tree that needs it is re-encrypted under the same lock.
        const QString topLevelFolderName = item->_path.split(QLatin1Char('/')).constFirst();
        const QString topLevelPrefix = topLevelFolderName + QLatin1Char('/');
        PropagateDirectory *topLevelJob = nullptr;
        for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
            if (it->first == topLevelPrefix) {
                topLevelJob = it->second;
                break;
            }
        }
        const SyncFileItemPtr itemToMigrate = topLevelJob ? topLevelJob->_item : item;

        UpdateMigratedE2eeMetadataJob *existingJob = nullptr;
        if (topLevelJob) {
            for (auto *pendingJob : std::as_const(topLevelJob->_subJobs._pendingJobs)) {
                if (auto *migrationJob = qobject_cast<UpdateMigratedE2eeMetadataJob *>(pendingJob)) {
                    existingJob = migrationJob;
                    break;
                }
            }
        }
        if (existingJob) {
            if (item != itemToMigrate) {
                existingJob->addSubJobItem(item->_path, item);
            }
        } else {
            auto *job = new UpdateMigratedE2eeMetadataJob(
                this, itemToMigrate, fullRemotePath(topLevelFolderName), remotePath());
            if (item != itemToMigrate) {
                job->addSubJobItem(item->_path, item);
            }
            directories.last().second->appendJob(job);
        }
    }
    // the propagator itself only records the folder in the journal
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
}

void CorvelPropagator::addBulkPropagateDownloadItem(const SyncFileItemPtr &item, DirectoryStack &directories)
{
    // One job per folder creates all of the folder's new placeholders in one call of the backend.
    PropagateDirectory *currentDirJob = directories.last().second;
    BulkPropagatorDownloadJob *bulkJob = nullptr;
    for (auto *job : std::as_const(currentDirJob->_subJobs._pendingJobs)) {
        if ((bulkJob = qobject_cast<BulkPropagatorDownloadJob *>(job))) {
            break;
        }
    }
    if (!bulkJob) {
        bulkJob = new BulkPropagatorDownloadJob(this, currentDirJob);
        currentDirJob->appendJob(bulkJob);
    }
    bulkJob->addDownloadItem(item);
}

bool CorvelPropagator::hasMoveOutOfFolderNotMade(const QString &folder) const
{
    const QString below = folder + QLatin1Char('/');
    return std::any_of(_movesToMake.cbegin(), _movesToMake.cend(), [&below](const SyncFileItemPtr &move) {
        // a move whose folder could not be made was never tried, and one that failed left the item where it was
        return move->_path.startsWith(below) && !move->destination().startsWith(below)
            && move->_status != SyncFileItem::Success;
    });
}

void CorvelPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    // Folders the server replaced by a file: what is new here below one stays here with what is kept of the folder
    // when the file comes down; there is no folder on the server to upload it into.
    QStringList replacedByFile;
    for (const auto &item : std::as_const(items)) {
        if (!item->isDirectory() && item->_direction == SyncFileItem::Down
            && (item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
                || item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT)) {
            replacedByFile.append(item->_path + QLatin1Char('/'));
        }
    }
    const auto belowReplacedFolder = [&replacedByFile](const SyncFileItemPtr &item) {
        return std::any_of(replacedByFile.cbegin(), replacedByFile.cend(),
            [&item](const QString &prefix) { return item->_path.startsWith(prefix); });
    };

    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        const SyncFileItemPtr item = *it;
        const bool isNewUpload
            = item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up;
        // discovery marks a new local item inside a folder deleted on the server for the trash
        const bool isNewLocalToBeRemoved = item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE
            && item->_direction == SyncFileItem::Down
            && item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
        if (!(isNewUpload || isNewLocalToBeRemoved) || item->_path == QStringLiteral("/")) {
            continue;
        }
        if (isNewLocalToBeRemoved && belowReplacedFolder(item)) {
            continue;
        }

        if (isNewLocalToBeRemoved) {
            // saved on the server together with its folders instead
            qCWarning(lcPropagator) << "New local item" << item->_path
                                    << "inside a folder deleted on the server is uploaded again";
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::NormalSynchronization;
            if (item->isDirectory()) {
                // Discovery did not walk a folder it meant for the trash: what it holds goes up with the next
                // run, which reads it from the disk.
                item->_localContentUnread = true;
                item->_etag = "_invalid_";
            }
        }

        const auto parts = item->_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.first().isEmpty()) {
            continue;
        }
        const QString topLevel = parts.first();
        const auto top = std::find_if(
            it, items.crend(), [&topLevel](const SyncFileItemPtr &other) { return other->_path == topLevel; });
        if (top == items.crend()) {
            continue;
        }
        for (auto forward = std::prev(top.base()); forward != items.cend() && (*forward)->_path != item->_path;
             ++forward) {
            const auto &candidate = *forward;
            if (candidate->isDirectory() && candidate->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE
                && candidate->_direction == SyncFileItem::Down
                && item->_path.startsWith(candidate->_path + QLatin1Char('/'))) {
                qCWarning(lcPropagator).noquote() << QStringLiteral("WARNING: New directory to upload ")
                        + Utility::visibleControlCharacters(item->_path) + QStringLiteral("is in the removed directories tree ")
                        + Utility::visibleControlCharacters(candidate->_path)
                        + QStringLiteral(" This should not happen! But, we are going to reupload the entire folder "
                                         "structure.");
                candidate->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
                candidate->_direction = SyncFileItem::Up;
                // The journal's etag is of the folder the server deleted: what stands there after this run was
                // never listed.
                candidate->_etag = "_invalid_";
            }
        }
    }
}

PropagateItemJob *CorvelPropagator::createJob(const SyncFileItemPtr &item)
{
    if (_jobFactory) {
        if (auto *job = _jobFactory(this, item)) {
            return job;
        }
    }

    // Each kind of item job is made in exactly one place below.
    const bool replaceExisting = item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down) {
            return new PropagateLocalRemove(this, item);
        }
        return new PropagateRemoteDelete(this, item);
    case ROdidEnums::RODID_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up) {
            return new PropagateRemoteMove(this, item);
        }
        return new PropagateLocalRename(this, item);
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_CONFLICT:
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE:
        if (item->isDirectory()) {
            if (item->_direction == SyncFileItem::Up) {
                // replaceExisting: a file in the way on the server goes first
                auto *job = new PropagateRemoteMkdir(this, item);
                job->setDeleteExisting(replaceExisting);
                return job;
            }
            auto *job = new PropagateLocalMkdir(this, item);
            job->setReplaceExistingFile(replaceExisting);
            return job;
        }
        [[fallthrough]];
    case ROdidEnums::RODID_INSTRUCTION_SYNC:
        if (item->_direction != SyncFileItem::Up) {
            // replaceExisting: a local folder in the way is removed first
            auto *job = new PropagateDownloadFile(this, item);
            job->setDeleteExisting(replaceExisting);
            return job;
        }
        if (replaceExisting || !isDelayedUploadItem(item)) {
            return createUploadJob(item, replaceExisting).release();
        }
        pushDelayedUploadTask(item);
        return nullptr;
    case ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT:
        // a case-clash copy that outlived its clash; a download's clash arises in its own job
        if (item->_direction == SyncFileItem::None) {
            return new PropagateCaseClashCopyKept(this, item);
        }
        return nullptr;
    case ROdidEnums::RODID_INSTRUCTION_IGNORE:
    case ROdidEnums::RODID_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    case ROdidEnums::RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return new UpdateMigratedE2eeMetadataJob(
            this, item, fullRemotePath(item->_path.split(QLatin1Char('/')).constFirst()), remotePath());
    default:
        return nullptr;
    }
}

std::unique_ptr<PropagateItemJob> CorvelPropagator::createUploadJob(const SyncFileItemPtr &item, bool deleteExisting)
{
    std::unique_ptr<PropagateUploadFileCommon> job;
    if (item->_size > _options._chunkSize && _account && _account->capabilities().chunkingNg()) {
        job = std::make_unique<PropagateUploadFileNG>(this, item);
    } else {
        job = std::make_unique<PropagateUploadFileV1>(this, item);
    }
    job->setDeleteExisting(deleteExisting);
    return job;
}

bool CorvelPropagator::isDelayedUploadItem(const SyncFileItemPtr &item) const
{
    Q_UNUSED(item)
    return false;
}

void CorvelPropagator::pushDelayedUploadTask(const SyncFileItemPtr &item)
{
    _delayedTasks.push_back(item);
}

void CorvelPropagator::resetDelayedUploadTasks()
{
    _scheduleDelayedTasks = false;
    _delayedTasks.clear();
}

void CorvelPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.insert(file);
}

void CorvelPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList.remove(file);
}

bool CorvelPropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadBlackList.contains(file);
}

void CorvelPropagator::abort()
{
    if (_abortPending) {
        return;
    }
    _abortPending = true;

    if (_rootDirectoryJob) {
        connect(_rootDirectoryJob.get(), &PropagatorJob::abortFinished, this, &CorvelPropagator::emitFinished,
            Qt::UniqueConnection);
        // from the event loop, not from inside the caller
        auto *root = _rootDirectoryJob.get();
        QMetaObject::invokeMethod(
            root, [root] { root->abort(PropagatorJob::Asynchronous); }, Qt::QueuedConnection);
        QTimer::singleShot(5000, this, &CorvelPropagator::abortTimeout);
    } else {
        if (!_finishedEmitted) {
            Q_EMIT finished(SyncFileItem::NormalError);
        }
        _abortPending = false;
        _finishedEmitted = true;
    }
}

void CorvelPropagator::abortTimeout()
{
    // the jobs did not all confirm the abort in time
    if (_rootDirectoryJob) {
        _rootDirectoryJob->abort(PropagatorJob::Synchronous);
    }
    _idleNet.stop();
    if (!_finishedEmitted) {
        moveRecordsLeftBelowMovedFolders();
        Q_EMIT finished(SyncFileItem::NormalError);
    }
    _finishedEmitted = true;
    _abortPending = false;
}

void CorvelPropagator::emitFinished(SyncFileItem::Status status)
{
    _idleNet.stop();
    if (!_finishedEmitted) {
        moveRecordsLeftBelowMovedFolders();
        Q_EMIT finished(status);
    }
    _abortPending = false;
    _finishedEmitted = true;
}

void CorvelPropagator::emitItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    ++_activityCount;
    if (item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << item->_status;
    }
    Q_EMIT itemCompleted(item, category);
}

void CorvelPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    ++_activityCount;
    Q_EMIT progress(item, bytes);
}

Result<Vfs::ConvertToPlaceholderResult, QString> CorvelPropagator::updateMetadata(
    const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType)
{
    // what the run's jobs record of the local file they read or wrote in this run
    return staticUpdateMetadata(item, _localRoot, _options._vfs.data(), _journal, updateType, _options._localReadSince);
}

Result<Vfs::ConvertToPlaceholderResult, QString> CorvelPropagator::staticUpdateMetadata(const SyncFileItem &item,
    const QString &localDir, Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType, qint64 localSeenAt)
{
    const QString fsPath = localDir + item.destination();
    auto record = item.toSyncJournalFileRecordWithInode(fsPath);
    record._localSeenAt = localSeenAt;
    const auto stored = journal->setFileRecord(record);
    if (!stored) {
        return stored.error();
    }
    if (!vfs) {
        // a folder without a backend has no placeholders
        return Vfs::ConvertToPlaceholderResult::Ok;
    }
    const auto result = vfs->convertToPlaceholder(fsPath, item, QString(), updateType);
    if (!result) {
        return result.error();
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        return Vfs::ConvertToPlaceholderResult::Locked;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

CorvelPropagator::DiskSpaceResult CorvelPropagator::diskSpaceVerdict(
    qint64 freeBytes, qint64 committedBytes, qint64 freeLimit, qint64 criticalLimit)
{
    if (freeBytes < 0) {
        // unknown: do not stop anything
        return DiskSpaceOk;
    }
    if (freeBytes < criticalLimit) {
        return DiskSpaceCritical;
    }
    if (freeBytes - committedBytes < freeLimit) {
        return DiskSpaceFailure;
    }
    return DiskSpaceOk;
}

CorvelPropagator::DiskSpaceResult CorvelPropagator::diskSpaceCheck() const
{
    const qint64 freeBytes = Utility::freeDiskSpace(_localRoot);
    const qint64 committed = _rootDirectoryJob ? _rootDirectoryJob->committedDiskSpace() : 0;
    return diskSpaceVerdict(freeBytes, committed, freeSpaceLimit(), criticalFreeSpaceLimit());
}

} // namespace Quarn
