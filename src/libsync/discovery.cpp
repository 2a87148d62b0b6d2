#include "discovery.h"
#include "discoverydecision.h"
#include "discoveryexclusion.h"
#include "discoverylocalmoves.h"
#include "discoverymerge.h"
#include "discoverynameend.h"
#include "discoveryturn.h"

#include "account.h"
#include "asserts.h"
#include "filesystembase.h"
#include "localdirectorylisting.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace Quarn {

namespace {

// The folder's record keeps its place but no longer an etag that lets a run skip the folder on the server.
void forgetFolderEtag(SyncJournalDb *journal, const QString &path)
{
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(path, &record) || !record.isValid() || record._etag == "_invalid_") {
        return;
    }
    record._etag = "_invalid_";
    if (const auto written = journal->setFileRecord(record); !written) {
        qCWarning(lcDiscovery) << "Could not mark" << path << "for listing on the server:" << written.error();
    }
}

} // namespace

// ---- construction and start ----------------------------------------------------------------------------------

class ProcessDirectoryJob::RoomHost : public DiscoveryTurnHost
{
public:
    explicit RoomHost(ProcessDirectoryJob &job)
        : _job(job)
    {
    }

    void childIgnored() override { _job._anyChildIgnored = true; }
    void childModified() override { _job._anyChildModified = true; }

    DiscoveryCheck beginCheck() override
    {
        _job._pendingAsyncChecks++;
        return DiscoveryCheck(&_job, [job = &_job] {
            job->_pendingAsyncChecks--;
            job->_phase->scheduleMoreJobsSoon();
        });
    }

    void nameFinished(const SyncFileItemPtr &item) override
    {
        _job._anyChildGoesUp |= itemGoesUp(*item);
        Q_EMIT _job._phase->itemDiscovered(item);
    }

    void walkSubFolder(const SubFolderWalk &walk) override
    {
        auto *job = new ProcessDirectoryJob(
            walk.path, walk.item, walk.queryLocal, walk.queryServer, _job._turn->lastSyncTimestamp(), &_job);
        job->setInsideEncryptedTree(walk.insideEncryptedTree);
        if (walk.heldBackAsRemoval) {
            _job._phase->queueDeletedDirectoryJob(walk.path._journalPath, job);
        } else {
            _job.enqueueSubJob(job);
        }
    }

    void databaseError() override { _job.reportDatabaseError(); }

private:
    ProcessDirectoryJob &_job;
};

ProcessDirectoryJob::ProcessDirectoryJob(
    DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _turn(std::make_unique<DiscoveryTurn>(PathTuple {}, nullptr, nullptr, NormalQuery, NormalQuery, lastSyncTimestamp))
    , _host(std::make_unique<RoomHost>(*this))
    , _phase(data)
{
    qCDebug(lcDiscovery) << data;
    makeRooms();
    computeFolderPinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
    QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _turn(std::make_unique<DiscoveryTurn>(
          path, dirItem, parent->dirItem(), queryServer, queryLocal, lastSyncTimestamp))
    , _host(std::make_unique<RoomHost>(*this))
    , _isRootLevel(false)
    , _phase(parent->_phase)
{
    qCDebug(lcDiscovery) << "PREPARING" << path._serverPath << queryServer << path._localPath << queryLocal;
    makeRooms();
    computeFolderPinState(parent->_turn->pinState());
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal,
    qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _turn(std::make_unique<DiscoveryTurn>(path, dirItem, parentDirItem, NormalQuery, queryLocal, lastSyncTimestamp))
    , _host(std::make_unique<RoomHost>(*this))
    , _phase(data)
{
    qCDebug(lcDiscovery) << "PREPARING" << path._serverPath << NormalQuery << path._localPath << queryLocal;
    makeRooms();
    computeFolderPinState(basePinState);
}

void ProcessDirectoryJob::makeRooms()
{
    _nameEnd = std::make_unique<DiscoveryNameEnd>(*_turn, *_host, _phase);
    _exclusion = std::make_unique<DiscoveryExclusion>(*_turn, *_host, _phase);
    _localMoves = std::make_unique<DiscoveryLocalMoves>(*_turn, *_host, _phase, *_nameEnd);
    _decision = std::make_unique<DiscoveryDecision>(*_turn, *_host, _phase, *_exclusion, *_localMoves, *_nameEnd);
}

ProcessDirectoryJob::~ProcessDirectoryJob() = default;

void ProcessDirectoryJob::setInsideEncryptedTree(bool isInsideEncryptedTree)
{
    _turn->setInsideEncryptedTree(isInsideEncryptedTree);
}

bool ProcessDirectoryJob::isInsideEncryptedTree() const
{
    return _turn->isInsideEncryptedTree();
}

const SyncFileItemPtr &ProcessDirectoryJob::dirItem() const
{
    return _turn->dirItem();
}

void ProcessDirectoryJob::computeFolderPinState(PinState basePinState)
{
    _turn->setPinState(basePinState);
    if (_turn->localQueryMode() == ParentDontExist || !_phase->settings().options._vfs) {
        return;
    }
    if (FileSystem::fileExists(_phase->settings().localRoot + _turn->folderPaths()._localPath)) {
        const auto state = _phase->settings().options._vfs->pinState(_turn->folderPaths()._localPath);
        if (state) {
            _turn->setPinState(*state);
        }
    }
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << _turn->folderPaths()._serverPath << _turn->serverQueryMode() << _turn->folderPaths()._localPath
                        << _turn->localQueryMode();

    // Discovery writes no case-clash records: what the root-level job found holds for the whole walk below it.
    if (_isRootLevel) {
        _phase->setNoCaseClashRecordsInJournal(_phase->settings().journal->caseClashConflictRecordPaths().isEmpty());
    }

    if (_turn->serverQueryMode() == NormalQuery) {
        _serverListingJob = startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }

    // Nothing below the folder changed locally: the journal stands in for the disk.
    if (_turn->localQueryMode() == NormalQuery && !_phase->shouldDiscoverLocally(_turn->folderPaths()._localPath)
        && (_turn->folderPaths()._localPath == _turn->folderPaths()._journalPath
            || !_phase->shouldDiscoverLocally(_turn->folderPaths()._journalPath))
        && !_phase->isInSelectiveSyncBlackList(_turn->folderPaths()._journalPath)
        && !_phase->isSyncedElsewhere(_turn->folderPaths()._journalPath)) {
        _turn->setLocalQueryMode(ParentNotChanged);
        qCDebug(lcDiscovery) << "adjusted discovery policy" << _turn->folderPaths()._serverPath << _turn->serverQueryMode()
                             << _turn->folderPaths()._localPath << _turn->localQueryMode();
    }

    if (_turn->localQueryMode() == NormalQuery) {
        // A folder listed ahead is reported at once, and the merge runs from there.
        startAsyncLocalQuery();
        return;
    }
    _localQueryDone = true;
    if (_serverQueryDone) {
        process();
    }
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    if (dirItem() && dirItem()->isEncrypted() && dirItem()->_e2eMangledName.isEmpty()) {
        _phase->topLevelEncryptedFolderPaths().insert(_phase->settings().remoteRoot + dirItem()->_path);
    }

    // The sync folder's own listing may have been sent before the run; it is the same request.
    auto *serverJob = dirItem() ? nullptr : _phase->takeRootListingAhead();
    const bool listedAhead = serverJob;
    if (listedAhead) {
        serverJob->setParent(this);
    } else if (!dirItem()) {
        serverJob = DiscoverySingleDirectoryJob::syncFolderListing(
            _phase->settings().account, _phase->settings().remoteRoot, _phase->settings().options, this);
    } else {
        serverJob = new DiscoverySingleDirectoryJob(_phase->settings().account, _turn->folderPaths()._serverPath, _phase->settings().remoteRoot,
            _phase->topLevelEncryptedFolderPaths(), dirItem()->_encryptionStatus, this);
        serverJob->setEntriesHeldAtMost(_phase->settings().options._entriesHeldAtMost);
        serverJob->setBytesAtMost(_phase->settings().options._bytesHeldAtMost, _phase->settings().options._spillBytesAtMost);
    }
    serverJob->setJournal(_phase->settings().journal);

    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(
        serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this, &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](const RemotePermissions &perms) { _turn->setFolderPermissions(perms); });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
        [this, serverJob](const HttpResult<QList<PackedRemoteInfo>> &results) {
            _serverListingInFlight = false;
            if (dirItem() && dirItem()->isEncrypted()) {
                dirItem()->_isFileDropDetected = serverJob->isFileDropDetected();

                SyncJournalFileRecord record;
                const bool alreadyDownloaded
                    = _phase->settings().journal->getFileRecord(dirItem()->_path, &record) && record.isValid();
                const bool needUpdate = serverJob->encryptedMetadataNeedUpdate();
                dirItem()->_encryptedMetadataNeedUpdate = alreadyDownloaded && needUpdate;
                dirItem()->_encryptionStatus = serverJob->currentEncryptionStatus();
                dirItem()->_remoteEncryptionStatus = serverJob->currentEncryptionStatus();
                dirItem()->_serverEncryptionCapability = serverJob->requiredEncryptionStatus();
                qCDebug(lcDiscovery) << "encryption status of" << dirItem()->_path << dirItem()->_encryptionStatus
                                     << dirItem()->_serverEncryptionCapability;
                // One more run migrates a folder that was never downloaded. Only ever raised here: another
                // folder's answer must not take back what an earlier one asked for.
                if (!alreadyDownloaded && needUpdate) {
                    _phase->outcome().setAnotherSyncNeeded();
                }
            }
            if (dirItem()) {
                qCDebug(lcDiscovery) << "serverJob has finished for folder:" << dirItem()->_path
                                     << " and it has _isFileDropDetected:" << dirItem()->_isFileDropDetected
                                     << "with quota bytesUsed:" << dirItem()->_folderQuota.bytesUsed
                                     << "bytesAvailable:" << dirItem()->_folderQuota.bytesAvailable;
            }
            _phase->giveListingSlotBack();
            _pendingAsyncChecks--;

            if (results) {
                _listings.server = *results;
                _listings.serverSpill = serverJob->takeSpilledEntries();
                _serverQueryDone = true;
                _phase->outcome().noteDataFingerprint(serverJob->_dataFingerprint);
                if (_localQueryDone) {
                    processSoon();
                }
                return;
            }

            const HttpError &error = results.error();
            qCWarning(lcDiscovery) << "Server error in directory" << _turn->folderPaths()._serverPath << error.code;
            if (dirItem() && serverJob->isMetadataRolledBack()) {
                // The folder is skipped with an error; listing it again in a follow-up run changes nothing.
                dirItem()->_status = SyncFileItem::NormalError;
                skipDirectory(error.message);
                return;
            }
            if (serverJob->spillFailure() == NameSortedSpill::Failure::TemporaryFolder) {
                // once there is room for them, the folder's entries go through by themselves
                _phase->outcome().setLaterSyncNeeded();
            }
            if (dirItem() && error.code < 403 && !serverJob->failedForTheRun()) {
                // The folder's listing was refused, cut off or not answered in time, or its entries could not be
                // put in order: the folder is left as it is on both sides and listed again in the next run (no HTTP
                // code, which would hold it back on the error blacklist); the rest of the run goes on.
                dirItem()->_status = SyncFileItem::NormalError;
                skipDirectory(error.message);
                return;
            }
            if (dirItem() && error.code >= 403) {
                // This folder is skipped, not the run.
                dirItem()->_httpResultCode = static_cast<quint16>(error.code);
                if (error.code >= 500) {
                    // A server failure is a problem of this run, and the folder is listed again in the next one.
                    dirItem()->_status = SyncFileItem::NormalError;
                    _phase->outcome().setAnotherSyncNeeded();
                } else if (error.code == 404) {
                    // Gone there since the folder above it was listed (moved or removed by another client): the
                    // next run looks at it again on both sides, also at what this side holds under its name.
                    dirItem()->_status = SyncFileItem::SoftError;
                    _phase->outcome().setAnotherSyncNeeded();
                }
                skipDirectory(error.message);
                return;
            }
            qCWarning(lcDiscovery) << "Error:" << error.message;
            // The run ends; this job must never report itself done.
            _pendingAsyncChecks = -1;
            // Without the sync folder's own listing nothing in it can be judged. A server that gave no answer at all
            // is named as such.
            Q_EMIT _phase->fatalError(dirItem() || error.code == 0
                    ? error.message
                    : tr("The sync folder's listing on the server could not be read: %1").arg(error.message),
                ErrorCategory::NetworkError);
        });

    _phase->takeListingSlot();
    _pendingAsyncChecks++;
    _serverListingInFlight = true;
    if (listedAhead) {
        serverJob->handOver();
    } else {
        serverJob->start();
    }
    return serverJob;
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    auto *listing = _phase->takeLocalListing(_turn->folderPaths()._localPath);
    listing->setParent(this);
    _localListingJob = listing;

    _phase->takeListingSlot();
    _pendingAsyncChecks++;
    _localListingInFlight = true;

    if (listing->isDone()) {
        // listed ahead
        localListingDone();
    } else {
        connect(listing, &LocalDirectoryListing::done, this, &ProcessDirectoryJob::localListingDone);
    }
}

void ProcessDirectoryJob::localListingDone()
{
    LocalDirectoryListing *listing = _localListingJob;
    if (!listing || !listing->isDone()) {
        return;
    }
    // The listing goes with this job; what it holds is taken from it below.
    _localListingJob = nullptr;

    for (const auto &item : listing->takeIgnoredItems()) {
        // The listing names the entry by its full local path; items carry paths relative to the sync folder.
        if (item->_path.startsWith(_phase->settings().localRoot)) {
            item->_path = item->_path.mid(_phase->settings().localRoot.size());
        }
        if (item->_initialPath.isEmpty()) {
            item->_initialPath = item->_path;
        }
        Q_EMIT _phase->itemDiscovered(item);
    }
    if (listing->childIgnored()) {
        _anyChildIgnored = true;
    }

    // Gives the listing slot back, unless the directory was skipped meanwhile (which did).
    if (!_localListingInFlight) {
        return;
    }
    _localListingInFlight = false;
    _phase->giveListingSlotBack();
    _pendingAsyncChecks--;

    switch (listing->state()) {
    case LocalDirectoryListing::State::Running:
        // not reached: the listing is done
        break;
    case LocalDirectoryListing::State::FatalError:
        if (_serverListingJob && _serverListingInFlight) {
            // The run ends here; the listing's own failure would only say so a second time.
            disconnect(_serverListingJob, nullptr, this, nullptr);
            _serverListingJob->abort();
            _serverListingInFlight = false;
            _phase->giveListingSlotBack();
        }
        _pendingAsyncChecks = -1;
        Q_EMIT _phase->fatalError(listing->errorString(), ErrorCategory::NetworkError);
        break;
    case LocalDirectoryListing::State::NonFatalError:
    case LocalDirectoryListing::State::SpillFailed:
        if (listing->retryLater()) {
            _phase->outcome().setLaterSyncNeeded();
        }
        if (dirItem()) {
            if (listing->state() == LocalDirectoryListing::State::SpillFailed) {
                // the folder is not synced in this run: an error, not a name left out by choice
                dirItem()->_status = SyncFileItem::NormalError;
            }
            skipDirectory(listing->errorString());
        } else {
            _pendingAsyncChecks = -1;
            Q_EMIT _phase->fatalError(listing->errorString(), ErrorCategory::GenericError);
        }
        break;
    case LocalDirectoryListing::State::Listed:
        _listings.local = listing->takeEntries();
        _listings.localSpill = listing->takeSpilledEntries();
        if (listing->localPath() == _turn->folderPaths()._journalPath) {
            _listings.journalRecords = listing->takeJournalRecords();
        }
        _localListed = true;
        _localEntryCount = listing->entryCount();
        _localQueryDone = true;
        if (!dirItem()) {
            listSubFoldersAhead();
        }
        if (_serverQueryDone) {
            processSoon();
        }
        break;
    }
}

void ProcessDirectoryJob::processSoon()
{
    // The merge runs once the answer that brought the last listing has gone: the listings are this job's alone
    // then, and each of their entries can go as soon as its name is decided. Until then the job is not done.
    _pendingAsyncChecks++;
    QTimer::singleShot(0, this, [this] {
        if (_finishedEarly || _pendingAsyncChecks <= 0) {
            return;
        }
        _pendingAsyncChecks--;
        process();
    });
}

void ProcessDirectoryJob::listSubFoldersAhead()
{
    if (!_phase->listExclusiveFiles().isEmpty()) {
        // Only a few names are looked at.
        return;
    }
    QStringList names = _listings.localSpill.folderNames;
    for (const auto &entry : std::as_const(_listings.local)) {
        if (entry.isDirectory && !entry.isSymLink && !entry.isVirtualFile) {
            names.append(entry.name);
        }
    }
    // The order of the name merge, in which the walk starts the sub-jobs.
    std::sort(names.begin(), names.end());
    QStringList folders;
    folders.reserve(names.size());
    for (const auto &name : std::as_const(names)) {
        const QString path = PathTuple::joinPath(_turn->folderPaths()._localPath, name);
        if (_phase->shouldDiscoverLocally(path)) {
            folders.append(path);
        }
    }
    _phase->listAhead(folders);
}

void ProcessDirectoryJob::skipDirectory(const QString &message)
{
    if (_finishedEarly) {
        return;
    }
    _finishedEarly = true;
    dirItem()->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    dirItem()->_errorString = message;
    // Nothing below the folder was seen: a removal of a folder above it must not take it along, and the next
    // run lists it again even when the folders above it did not change on the server.
    _anyChildIgnored = true;
    _phase->settings().journal->schedulePathForRemoteDiscovery(_turn->folderPaths()._journalPath);

    // The other side's listing is of no use any more; its slot is free from now on.
    if (_serverListingJob && _serverListingInFlight) {
        disconnect(_serverListingJob, nullptr, this, nullptr);
        _serverListingJob->abort();
    }
    if (_serverListingInFlight) {
        _serverListingInFlight = false;
        _phase->giveListingSlotBack();
    }
    if (_localListingInFlight) {
        _localListingInFlight = false;
        _phase->giveListingSlotBack();
    }
    // Done: the finish test of processSubJobs must never pass a second time.
    _pendingAsyncChecks = -1;
    Q_EMIT finished();
}

// ---- scheduling ----------------------------------------------------------------------------------------------

int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    if (_waitingSubJobs.isEmpty() && _startedSubJobs.isEmpty() && _pendingAsyncChecks == 0) {
        _pendingAsyncChecks = -1;
        if (dirItem()) {
            if (_anyChildModified && dirItem()->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
                && !dirItem()->isDirectory()) {
                // A folder with changed content replaced by a file: keep the folder.
                dirItem()->_instruction = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
                if (dirItem()->_direction == SyncFileItem::Up) {
                    dirItem()->_type = ROdidEnums::ItemTypeDirectory;
                    dirItem()->_direction = SyncFileItem::Down;
                }
            }
            // A folder the server removed is left to its local removal, which keeps what was ignored here: kept
            // as it is, its journal record would say that it is still on the server, and nothing below it could
            // ever be uploaded again.
            const bool goneFromServer
                = dirItem()->_direction == SyncFileItem::Down && _turn->serverQueryMode() == ParentDontExist;
            if (_anyChildIgnored && dirItem()->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE && !goneFromServer) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << dirItem()->_path << "direction"
                                    << dirItem()->_direction;
                dirItem()->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
                if (dirItem()->_excludedBySelectiveSync) {
                    // Left out of the sync, the folder stays for what it holds of the user's while the rest of it
                    // goes from the disk and the journal: taken back, it is listed on the server again.
                    forgetFolderEtag(_phase->settings().journal, _turn->folderPaths()._journalPath);
                }
            }
            if (_anyChildModified && dirItem()->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                // Removed on one side while the other side changed something below it: removing the folder would
                // take along what that side never saw. The folder is made again where it was removed and the
                // changes below it go there. Removed folders above it were walked first (they wait in the phase's
                // queue of their own): they are made again too.
                const auto restore = [](const SyncFileItemPtr &item) {
                    qCInfo(lcDiscovery) << "Changes below a removed folder, keeping it" << item->_path;
                    item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
                    item->_direction = item->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
                    if (item->_direction == SyncFileItem::Up) {
                        // the journal's etag is of the folder the server removed
                        item->_etag = "_invalid_";
                    }
                };
                restore(dirItem());
                for (auto parent = dirItem()->_path.section(QLatin1Char('/'), 0, -2); !parent.isEmpty();
                     parent = parent.section(QLatin1Char('/'), 0, -2)) {
                    const auto removed = _phase->moves().removalAt(parent);
                    if (removed && removed->isDirectory()
                        && removed->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                        restore(removed);
                    }
                }
            }
            if (dirItem()->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW && dirItem()->_direction == SyncFileItem::Up
                && !_anyChildGoesUp && _phase->moves().isKeptHere(dirItem()->_path)) {
                // Kept here when the server removed it, for what is never synchronised: made again on the server
                // it would undo that removal, and hold nothing there.
                if (_localListed && !_anyChildIgnored && _localEntryCount == _keptFoldersGoingAsRemoved) {
                    // What it was kept for has gone (moved out or removed here) and the disk holds nothing in it:
                    // it follows the removal on the server, as it would have had it been empty then.
                    qCInfo(lcDiscovery) << "Folder kept here holds nothing any more, removing it here too"
                                        << dirItem()->_path;
                    dirItem()->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
                    dirItem()->_direction = SyncFileItem::Down;
                    _keptFolderGoesAsRemoved = true;
                } else {
                    qCInfo(lcDiscovery) << "Folder kept here holds nothing to upload" << dirItem()->_path;
                    dirItem()->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
                    dirItem()->_direction = SyncFileItem::None;
                }
            }
        }
        Q_EMIT finished();
    }

    int started = 0;
    // A sub-job that finishes in here leaves _startedSubJobs at once: walk a copy.
    const auto startedSubJobs = _startedSubJobs;
    for (auto *subJob : startedSubJobs) {
        started += subJob->processSubJobs(nbJobs - started);
        if (started >= nbJobs) {
            return started;
        }
    }

    while (started < nbJobs && !_waitingSubJobs.isEmpty()) {
        auto *subJob = _waitingSubJobs.dequeue();
        _startedSubJobs.append(subJob);
        subJob->start();
        started++;
    }
    return started;
}

void ProcessDirectoryJob::enqueueSubJob(ProcessDirectoryJob *job)
{
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
    _waitingSubJobs.enqueue(job);
}

// The sub-job is named by its connection rather than found by sender(), which walks every connection made to this
// job: a thousand for a folder of a thousand folders.
void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    _anyChildIgnored |= job->_anyChildIgnored;
    _anyChildModified |= job->_anyChildModified;
    _anyChildGoesUp |= job->_anyChildGoesUp || (job->dirItem() && itemGoesUp(*job->dirItem()));
    if (job->_keptFolderGoesAsRemoved) {
        ++_keptFoldersGoingAsRemoved;
    }

    if (job->dirItem()) {
        Q_EMIT _phase->itemDiscovered(job->dirItem());
    }

    const auto count = _startedSubJobs.removeAll(job);
    ROD_ASSERT(count == 1);
    job->deleteLater();
    _phase->scheduleMoreJobsSoon();
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDiscovery) << "Setting quota for folder" << _phase->settings().localRoot + _turn->folderPaths()._localPath
                         << "bytes used:" << folderQuota.bytesUsed << "bytes available:" << folderQuota.bytesAvailable;
    _turn->setQuota(folderQuota);
    if (_turn->folderPaths()._journalPath.isEmpty()) {
        Q_EMIT updatedRootFolderQuota(folderQuota.bytesUsed, folderQuota.bytesAvailable);
    }
}

// ---- the name merge ------------------------------------------------------------------------------------------

void ProcessDirectoryJob::process()
{
    ROD_ASSERT(_localQueryDone && _serverQueryDone);

    std::optional<DiscoveryMerge::Failure> failure;
    {
        // The merge takes both listings over and frees them once it is done with them. The job's are assigned
        // afresh rather than cleared: clear() keeps the storage of a list held by this job alone.
        DiscoveryMerge merge(_phase, _turn->folderPaths()._journalPath, _turn->pinState(), std::exchange(_listings, {}));
        failure = merge.run(
            [this](const QString &name, NameEntries &entries, const MergedEntriesTable *allEntries) {
                _decision->processMergedEntry(name, entries, allEntries);
            },
            [this](const RemoteInfo &entry) { _decision->refuseEntryOfNoName(entry); });
    }
    if (failure) {
        if (failure->journal) {
            reportDatabaseError();
        } else {
            reportSpillError(failure->spillError);
        }
        return;
    }

    _localMoves->processCaseRenameCandidates();

    // Only the first merge of a run is restricted to the exclusive files.
    _phase->setListExclusiveFiles({});
    _phase->scheduleMoreJobsSoon();
}

QString ProcessDirectoryJob::waitingForEncryptionText()
{
    return tr("This end-to-end encrypted folder waits until end-to-end encryption is set up on this device; until "
              "then nothing in it is synced, and its files here stay as they are.");
}

void ProcessDirectoryJob::reportDatabaseError()
{
    // The run ends; this job must never report itself done.
    _pendingAsyncChecks = -1;
    Q_EMIT _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

void ProcessDirectoryJob::reportSpillError(const QString &errorString)
{
    _pendingAsyncChecks = -1;
    Q_EMIT _phase->fatalError(
        tr("Error while reading the entries of the folder %1 back in order: %2")
            .arg(_turn->folderPaths()._localPath.isEmpty() ? QStringLiteral("/") : _turn->folderPaths()._localPath, errorString),
        ErrorCategory::GenericError);
}

} // namespace Quarn
