#include "discovery.h"
#include "discoverydecision.h"
#include "discoveryexclusion.h"
#include "discoverylocalmoves.h"
#include "discoverymerge.h"
#include "discoverynameend.h"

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

ProcessDirectoryJob::ProcessDirectoryJob(
    DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _phase(data)
    , _decision(std::make_unique<DiscoveryDecision>(*this))
    , _exclusion(std::make_unique<DiscoveryExclusion>(*this))
    , _localMoves(std::make_unique<DiscoveryLocalMoves>(*this))
    , _nameEnd(std::make_unique<DiscoveryNameEnd>(*this))
{
    qCDebug(lcDiscovery) << data;
    computeFolderPinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
    QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parent->_dirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _serverQueryMode(queryServer)
    , _localQueryMode(queryLocal)
    , _isRootLevel(false)
    , _phase(parent->_phase)
    , _folderPaths(path)
    , _decision(std::make_unique<DiscoveryDecision>(*this))
    , _exclusion(std::make_unique<DiscoveryExclusion>(*this))
    , _localMoves(std::make_unique<DiscoveryLocalMoves>(*this))
    , _nameEnd(std::make_unique<DiscoveryNameEnd>(*this))
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPaths._serverPath << _serverQueryMode << _folderPaths._localPath
                         << _localQueryMode;
    computeFolderPinState(parent->_folderPinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal,
    qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parentDirItem)
    , _lastSyncTimestamp(lastSyncTimestamp)
    , _serverQueryMode(NormalQuery)
    , _localQueryMode(queryLocal)
    , _phase(data)
    , _folderPaths(path)
    , _decision(std::make_unique<DiscoveryDecision>(*this))
    , _exclusion(std::make_unique<DiscoveryExclusion>(*this))
    , _localMoves(std::make_unique<DiscoveryLocalMoves>(*this))
    , _nameEnd(std::make_unique<DiscoveryNameEnd>(*this))
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPaths._serverPath << _serverQueryMode << _folderPaths._localPath
                         << _localQueryMode;
    computeFolderPinState(basePinState);
}

ProcessDirectoryJob::~ProcessDirectoryJob() = default;

void ProcessDirectoryJob::computeFolderPinState(PinState basePinState)
{
    _folderPinState = basePinState;
    if (_localQueryMode == ParentDontExist || !_phase->_options._vfs) {
        return;
    }
    if (FileSystem::fileExists(_phase->_localRoot + _folderPaths._localPath)) {
        const auto state = _phase->_options._vfs->pinState(_folderPaths._localPath);
        if (state) {
            _folderPinState = *state;
        }
    }
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << _folderPaths._serverPath << _serverQueryMode << _folderPaths._localPath
                        << _localQueryMode;

    // Discovery writes no case-clash records: what the root-level job found holds for the whole walk below it.
    if (_isRootLevel) {
        _phase->_noCaseClashRecordsInJournal = _phase->_journal->caseClashConflictRecordPaths().isEmpty();
    }

    if (_serverQueryMode == NormalQuery) {
        _serverListingJob = startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }

    // Nothing below the folder changed locally: the journal stands in for the disk.
    if (_localQueryMode == NormalQuery && !_phase->shouldDiscoverLocally(_folderPaths._localPath)
        && (_folderPaths._localPath == _folderPaths._journalPath
            || !_phase->shouldDiscoverLocally(_folderPaths._journalPath))
        && !_phase->isInSelectiveSyncBlackList(_folderPaths._journalPath)) {
        _localQueryMode = ParentNotChanged;
        qCDebug(lcDiscovery) << "adjusted discovery policy" << _folderPaths._serverPath << _serverQueryMode
                             << _folderPaths._localPath << _localQueryMode;
    }

    if (_localQueryMode == NormalQuery) {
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
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_e2eMangledName.isEmpty()) {
        _phase->_topLevelEncryptedFolderPaths.insert(_phase->_remoteRoot + _dirItem->_path);
    }

    // The sync folder's own listing may have been sent before the run; it is the same request.
    auto *serverJob = _dirItem ? nullptr : _phase->takeRootListingAhead();
    const bool listedAhead = serverJob;
    if (listedAhead) {
        serverJob->setParent(this);
    } else if (!_dirItem) {
        serverJob = DiscoverySingleDirectoryJob::syncFolderListing(
            _phase->_account, _phase->_remoteRoot, _phase->_options, this);
    } else {
        serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _folderPaths._serverPath, _phase->_remoteRoot,
            _phase->_topLevelEncryptedFolderPaths, _dirItem->_encryptionStatus, this);
        serverJob->setEntriesHeldAtMost(_phase->_options._entriesHeldAtMost);
        serverJob->setBytesAtMost(_phase->_options._bytesHeldAtMost, _phase->_options._spillBytesAtMost);
    }
    serverJob->setJournal(_phase->_journal);

    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(
        serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this, &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](const RemotePermissions &perms) { _folderPermissions = perms; });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
        [this, serverJob](const HttpResult<QList<PackedRemoteInfo>> &results) {
            _serverListingInFlight = false;
            if (_dirItem && _dirItem->isEncrypted()) {
                _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();

                SyncJournalFileRecord record;
                const bool alreadyDownloaded
                    = _phase->_journal->getFileRecord(_dirItem->_path, &record) && record.isValid();
                const bool needUpdate = serverJob->encryptedMetadataNeedUpdate();
                _dirItem->_encryptedMetadataNeedUpdate = alreadyDownloaded && needUpdate;
                _dirItem->_encryptionStatus = serverJob->currentEncryptionStatus();
                _dirItem->_remoteEncryptionStatus = serverJob->currentEncryptionStatus();
                _dirItem->_serverEncryptionCapability = serverJob->requiredEncryptionStatus();
                qCDebug(lcDiscovery) << "encryption status of" << _dirItem->_path << _dirItem->_encryptionStatus
                                     << _dirItem->_serverEncryptionCapability;
                // One more run migrates a folder that was never downloaded. Only ever raised here: another
                // folder's answer must not take back what an earlier one asked for.
                if (!alreadyDownloaded && needUpdate) {
                    _phase->_anotherSyncNeeded = true;
                }
            }
            if (_dirItem) {
                qCDebug(lcDiscovery) << "serverJob has finished for folder:" << _dirItem->_path
                                     << " and it has _isFileDropDetected:" << _dirItem->_isFileDropDetected
                                     << "with quota bytesUsed:" << _dirItem->_folderQuota.bytesUsed
                                     << "bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
            }
            _phase->_activeJobCount--;
            _pendingAsyncChecks--;

            if (results) {
                _listings.server = *results;
                _listings.serverSpill = serverJob->takeSpilledEntries();
                _serverQueryDone = true;
                if (!serverJob->_dataFingerprint.isEmpty() && _phase->_dataFingerprint.isEmpty()) {
                    _phase->_dataFingerprint = serverJob->_dataFingerprint;
                }
                if (_localQueryDone) {
                    processSoon();
                }
                return;
            }

            const HttpError &error = results.error();
            qCWarning(lcDiscovery) << "Server error in directory" << _folderPaths._serverPath << error.code;
            if (_dirItem && serverJob->isMetadataRolledBack()) {
                // The folder is skipped with an error; listing it again in a follow-up run changes nothing.
                _dirItem->_status = SyncFileItem::NormalError;
                skipDirectory(error.message);
                return;
            }
            if (serverJob->spillFailure() == NameSortedSpill::Failure::TemporaryFolder) {
                // once there is room for them, the folder's entries go through by themselves
                _phase->_laterSyncNeeded = true;
            }
            if (_dirItem && error.code < 403 && !serverJob->failedForTheRun()) {
                // The folder's listing was refused, cut off or not answered in time, or its entries could not be
                // put in order: the folder is left as it is on both sides and listed again in the next run (no HTTP
                // code, which would hold it back on the error blacklist); the rest of the run goes on.
                _dirItem->_status = SyncFileItem::NormalError;
                skipDirectory(error.message);
                return;
            }
            if (_dirItem && error.code >= 403) {
                // This folder is skipped, not the run.
                _dirItem->_httpResultCode = static_cast<quint16>(error.code);
                if (error.code >= 500) {
                    // A server failure is a problem of this run, and the folder is listed again in the next one.
                    _dirItem->_status = SyncFileItem::NormalError;
                    _phase->_anotherSyncNeeded = true;
                } else if (error.code == 404) {
                    // Gone there since the folder above it was listed (moved or removed by another client): the
                    // next run looks at it again on both sides, also at what this side holds under its name.
                    _dirItem->_status = SyncFileItem::SoftError;
                    _phase->_anotherSyncNeeded = true;
                }
                skipDirectory(error.message);
                return;
            }
            qCWarning(lcDiscovery) << "Error:" << error.message;
            // The run ends; this job must never report itself done.
            _pendingAsyncChecks = -1;
            // Without the sync folder's own listing nothing in it can be judged. A server that gave no answer at all
            // is named as such.
            Q_EMIT _phase->fatalError(_dirItem || error.code == 0
                    ? error.message
                    : tr("The sync folder's listing on the server could not be read: %1").arg(error.message),
                ErrorCategory::NetworkError);
        });

    _phase->_activeJobCount++;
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
    auto *listing = _phase->takeLocalListing(_folderPaths._localPath);
    listing->setParent(this);
    _localListingJob = listing;

    _phase->_activeJobCount++;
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
        if (item->_path.startsWith(_phase->_localRoot)) {
            item->_path = item->_path.mid(_phase->_localRoot.size());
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
    _phase->_activeJobCount--;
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
            _phase->_activeJobCount--;
        }
        _pendingAsyncChecks = -1;
        Q_EMIT _phase->fatalError(listing->errorString(), ErrorCategory::NetworkError);
        break;
    case LocalDirectoryListing::State::NonFatalError:
    case LocalDirectoryListing::State::SpillFailed:
        if (listing->retryLater()) {
            _phase->_laterSyncNeeded = true;
        }
        if (_dirItem) {
            if (listing->state() == LocalDirectoryListing::State::SpillFailed) {
                // the folder is not synced in this run: an error, not a name left out by choice
                _dirItem->_status = SyncFileItem::NormalError;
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
        if (listing->localPath() == _folderPaths._journalPath) {
            _listings.journalRecords = listing->takeJournalRecords();
        }
        _localListed = true;
        _localEntryCount = listing->entryCount();
        _localQueryDone = true;
        if (!_dirItem) {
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
    if (!_phase->_listExclusiveFiles.isEmpty()) {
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
        const QString path = PathTuple::joinPath(_folderPaths._localPath, name);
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
    _dirItem->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    _dirItem->_errorString = message;
    // Nothing below the folder was seen: a removal of a folder above it must not take it along, and the next
    // run lists it again even when the folders above it did not change on the server.
    _anyChildIgnored = true;
    _phase->_journal->schedulePathForRemoteDiscovery(_folderPaths._journalPath);

    // The other side's listing is of no use any more; its slot is free from now on.
    if (_serverListingJob && _serverListingInFlight) {
        disconnect(_serverListingJob, nullptr, this, nullptr);
        _serverListingJob->abort();
    }
    if (_serverListingInFlight) {
        _serverListingInFlight = false;
        _phase->_activeJobCount--;
    }
    if (_localListingInFlight) {
        _localListingInFlight = false;
        _phase->_activeJobCount--;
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
        if (_dirItem) {
            if (_anyChildModified && _dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
                && !_dirItem->isDirectory()) {
                // A folder with changed content replaced by a file: keep the folder.
                _dirItem->_instruction = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
                if (_dirItem->_direction == SyncFileItem::Up) {
                    _dirItem->_type = ROdidEnums::ItemTypeDirectory;
                    _dirItem->_direction = SyncFileItem::Down;
                }
            }
            // A folder the server removed is left to its local removal, which keeps what was ignored here: kept
            // as it is, its journal record would say that it is still on the server, and nothing below it could
            // ever be uploaded again.
            const bool goneFromServer
                = _dirItem->_direction == SyncFileItem::Down && _serverQueryMode == ParentDontExist;
            if (_anyChildIgnored && _dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE && !goneFromServer) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_path << "direction"
                                    << _dirItem->_direction;
                _dirItem->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
                if (_dirItem->_excludedBySelectiveSync) {
                    // Left out of the sync, the folder stays for what it holds of the user's while the rest of it
                    // goes from the disk and the journal: taken back, it is listed on the server again.
                    forgetFolderEtag(_phase->_journal, _folderPaths._journalPath);
                }
            }
            if (_anyChildModified && _dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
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
                restore(_dirItem);
                for (auto parent = _dirItem->_path.section(QLatin1Char('/'), 0, -2); !parent.isEmpty();
                     parent = parent.section(QLatin1Char('/'), 0, -2)) {
                    const auto removed = _phase->moves().removalAt(parent);
                    if (removed && removed->isDirectory()
                        && removed->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                        restore(removed);
                    }
                }
            }
            if (_dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW && _dirItem->_direction == SyncFileItem::Up
                && !_anyChildGoesUp && _phase->moves().isKeptHere(_dirItem->_path)) {
                // Kept here when the server removed it, for what is never synchronised: made again on the server
                // it would undo that removal, and hold nothing there.
                if (_localListed && !_anyChildIgnored && _localEntryCount == _keptFoldersGoingAsRemoved) {
                    // What it was kept for has gone (moved out or removed here) and the disk holds nothing in it:
                    // it follows the removal on the server, as it would have had it been empty then.
                    qCInfo(lcDiscovery) << "Folder kept here holds nothing any more, removing it here too"
                                        << _dirItem->_path;
                    _dirItem->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
                    _dirItem->_direction = SyncFileItem::Down;
                    _keptFolderGoesAsRemoved = true;
                } else {
                    qCInfo(lcDiscovery) << "Folder kept here holds nothing to upload" << _dirItem->_path;
                    _dirItem->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
                    _dirItem->_direction = SyncFileItem::None;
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
    _anyChildGoesUp |= job->_anyChildGoesUp || (job->_dirItem && itemGoesUp(*job->_dirItem));
    if (job->_keptFolderGoesAsRemoved) {
        ++_keptFoldersGoingAsRemoved;
    }

    if (job->_dirItem) {
        Q_EMIT _phase->itemDiscovered(job->_dirItem);
    }

    const auto count = _startedSubJobs.removeAll(job);
    ROD_ASSERT(count == 1);
    job->deleteLater();
    _phase->scheduleMoreJobsSoon();
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDiscovery) << "Setting quota for folder" << _phase->_localRoot + _folderPaths._localPath
                         << "bytes used:" << folderQuota.bytesUsed << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
    if (_folderPaths._journalPath.isEmpty()) {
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
        DiscoveryMerge merge(_phase, _folderPaths._journalPath, _folderPinState, std::exchange(_listings, {}));
        failure = merge.run(
            [this](const QString &name, const MergedEntries &entries, const MergedEntriesTable *allEntries) {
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
    _phase->_listExclusiveFiles.clear();
    _phase->scheduleMoreJobsSoon();
}

QString ProcessDirectoryJob::waitingForEncryptionText()
{
    return tr("This end-to-end encrypted folder waits until end-to-end encryption is set up on this device; until "
              "then nothing in it is synced, and its files here stay as they are.");
}

bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    const QString directory = _phase->moves().restoredFolderAbove(file);
    if (directory.isEmpty()) {
        return false;
    }
    qCWarning(lcDiscovery) << "File" << file << " is within the tree that's being restored" << directory;
    return true;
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
            .arg(_folderPaths._localPath.isEmpty() ? QStringLiteral("/") : _folderPaths._localPath, errorString),
        ErrorCategory::GenericError);
}

// ---- what the rooms of the decision ask of the job -----------------------------------------------------------

RemotePermissions ProcessDirectoryJob::destinationPermissions() const
{
    if (!_folderPermissions.isNull()) {
        return _folderPermissions;
    }
    if (_dirItem) {
        if (_dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
            && _dirItem->_direction == SyncFileItem::Up) {
            // The folder replaces a file in this run: the file's letters say nothing about what it may hold.
            return {};
        }
        return _dirItem->_remotePerm;
    }
    return _folderPermissions;
}

} // namespace Quarn
