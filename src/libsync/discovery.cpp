#include "discovery.h"
#include "discoverymerge.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "localdirectorylisting.h"
#include "rodid_vio_local.h"
#include "syncjournaldb.h"
#include "systemutility.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace Quarn {

namespace {

// The item changes something on the server.
bool goesUp(const SyncFileItem &item)
{
    return item._direction == SyncFileItem::Up && item._instruction != ROdidEnums::RODID_INSTRUCTION_NONE
        && item._instruction != ROdidEnums::RODID_INSTRUCTION_IGNORE
        && item._instruction != ROdidEnums::RODID_INSTRUCTION_ERROR;
}

bool isSpaceExclusion(RODID_EXCLUDE_TYPE reason)
{
    return reason == RODID_EXCLUDE_TRAILING_BLANK || reason == RODID_EXCLUDE_LEADING_BLANK
        || reason == RODID_EXCLUDE_LEADING_TRAILING_BLANK;
}

bool isVirtualType(ROdidEnums::ItemType type)
{
    return type == ROdidEnums::ItemTypeVirtualFile || type == ROdidEnums::ItemTypeVirtualFileDownload;
}

// A modification time the disk and the server can both represent.
bool isValidModtime(qint64 modtime)
{
    return modtime > 0 && modtime < 4294967295LL;
}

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
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPaths._serverPath << _serverQueryMode << _folderPaths._localPath
                         << _localQueryMode;
    computeFolderPinState(basePinState);
}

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

    auto *serverJob = new DiscoverySingleDirectoryJob(_phase->_account, _folderPaths._serverPath, _phase->_remoteRoot,
        _phase->_topLevelEncryptedFolderPaths,
        _dirItem ? _dirItem->_encryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    serverJob->setJournal(_phase->_journal);
    serverJob->setEntriesHeldAtMost(_phase->_options._entriesHeldAtMost);
    serverJob->setBytesAtMost(_phase->_options._bytesHeldAtMost, _phase->_options._spillBytesAtMost);
    if (!_dirItem) {
        serverJob->setIsRootPath();
    }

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
    serverJob->start();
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

// The sub-job is named by its connection rather than found by sender(), which walks every connection made to this
// job: a thousand for a folder of a thousand folders.
void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    _anyChildIgnored |= job->_anyChildIgnored;
    _anyChildModified |= job->_anyChildModified;
    _anyChildGoesUp |= job->_anyChildGoesUp || (job->_dirItem && goesUp(*job->_dirItem));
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
        failure
            = merge.run([this](const QString &name, const MergedEntries &entries,
                            const MergedEntriesTable *allEntries) { processMergedEntry(name, entries, allEntries); },
                [this](const RemoteInfo &entry) { refuseEntryOfNoName(entry); });
    }
    if (failure) {
        if (failure->journal) {
            reportDatabaseError();
        } else {
            reportSpillError(failure->spillError);
        }
        return;
    }

    processCaseRenameCandidates();

    // Only the first merge of a run is restricted to the exclusive files.
    _phase->_listExclusiveFiles.clear();
    _phase->scheduleMoreJobsSoon();
}

void ProcessDirectoryJob::processMergedEntry(
    const QString &name, const MergedEntries &mergedEntry, const MergedEntriesTable *allEntries)
{
    auto path = _folderPaths.appendName(mergedEntry.processingName.isEmpty() ? name : mergedEntry.processingName);
    // The name's server entry and record whole for its turn; the merge keeps only the packed forms.
    const SyncJournalFileRecord dbRecord
        = mergedEntry.journal ? mergedEntry.journal->unpack() : SyncJournalFileRecord();
    const RemoteInfo serverInfo = mergedEntry.listed ? mergedEntry.listed->unpack() : RemoteInfo();
    MergedEntries entry = mergedEntry;
    entry.db = mergedEntry.journal ? &dbRecord : mergedEntry.db;
    entry.server = mergedEntry.listed ? &serverInfo : mergedEntry.server;

    if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path._serverPath)) {
        qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath
                            << "as it is not listed in the _listExclusiveFiles";
        return;
    }

    if (_phase->usesSuffixPlaceholders()) {
        if (entry.dbEntry().isValid()) {
            path._journalPath = entry.dbEntry().path();
        } else if (entry.localEntry().isVirtualFile) {
            path._journalPath = PathTuple::joinPath(_folderPaths._journalPath, entry.localEntry().name);
        }
        if (entry.localEntry().isValid()) {
            path._localPath = PathTuple::joinPath(_folderPaths._localPath, entry.localEntry().name);
        } else if (isVirtualType(entry.dbEntry()._type)) {
            _phase->appendPlaceholderSuffix(path._localPath);
        }
    }

    if (!entry.serverEntry().e2eMangledName().isEmpty()) {
        const auto rootPathLength = qMax<qsizetype>(0, _phase->_remoteRoot.size() - 1);
        path._serverPath = entry.serverEntry().e2eMangledName().mid(rootPathLength);
    }

    const bool isHidden = entry.localEntry().isHidden || (!name.isEmpty() && name.startsWith(QLatin1Char('.')));

    const bool isBlacklisted = _serverQueryMode == InBlackList || _phase->isInSelectiveSyncBlackList(path._journalPath);
    // An encrypted folder this device cannot read (its encryption identity is missing or not unlocked yet)
    // waits; a folder the user took out of the sync goes on the way of every such folder.
    const bool waitsForEncryption = !isBlacklisted && cannotReadEncrypted(entry);

    if (handleExcluded(path._targetPath, entry, allEntries, isHidden, isBlacklisted || waitsForEncryption)) {
        return;
    }

    if (isBlacklisted) {
        processBlacklisted(path, entry.localEntry(), entry.dbEntry());
        return;
    }

    if (waitsForEncryption) {
        blockEncryptedFolderUntilSetup(path._serverPath + QLatin1Char('/'));
        processWaitingForEncryption(path, entry);
        return;
    }

    NameContext context {
        .path = std::move(path),
        .localEntry = entry.localEntry(),
        .serverEntry = entry.serverEntry(),
        .dbEntry = entry.dbEntry(),
    };
    if (context.serverEntry.isValid()) {
        context.serverEntry.etag = Utility::normalizeEtag(context.serverEntry.etag);
    }
    processFile(context);
}

bool ProcessDirectoryJob::cannotReadEncrypted(const MergedEntries &entry) const
{
    const auto &account = _phase->_account;
    if (!account || !account->e2e() || account->e2e()->isInitialized()) {
        return false;
    }
    // What the server says now; without a listing of it this run (its folder unchanged there), what the last
    // run saw.
    if (entry.serverEntry().isValid()) {
        return entry.serverEntry().isE2eEncrypted;
    }
    return entry.dbEntry().isValid() && entry.dbEntry().isE2eEncrypted();
}

void ProcessDirectoryJob::blockEncryptedFolderUntilSetup(const QString &path)
{
    // Noted for the unlocking, which has the next run list the folder on the server again. It stays off the
    // block list: a blocked folder's unchanged local files are removed, and these are the user's files, only
    // waiting for the identity.
    const QString entry = Utility::trailingSlashPath(path);
    const auto type = SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist;
    bool ok = false;
    const auto stored = _phase->_journal->getSelectiveSyncList(type, &ok);
    if (!ok) {
        // An unreadable list is left alone rather than replaced by one entry; the folder still waits this run.
        qCWarning(lcDiscovery) << "Could not read the selective sync list" << type << "to note" << entry;
        return;
    }
    if (stored.contains(entry)) {
        return;
    }
    QSet<QString> set(stored.cbegin(), stored.cend());
    set.insert(entry);
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    _phase->_journal->setSelectiveSyncList(type, list);
}

QString ProcessDirectoryJob::waitingForEncryptionText()
{
    return tr("This end-to-end encrypted folder waits until end-to-end encryption is set up on this device; until "
              "then nothing in it is synced, and its files here stay as they are.");
}

void ProcessDirectoryJob::processWaitingForEncryption(const PathTuple &path, const MergedEntries &entry)
{
    // Nothing below it is listed, uploaded, downloaded or removed on either side; the local copy stays as it is,
    // edits made meanwhile included, and goes up once the folder can be read.
    auto item = SyncFileItemPtr::create();
    item->_path = path._targetPath;
    item->_initialPath = path._journalPath;
    const bool isDirectory = entry.serverEntry().isValid() ? entry.serverEntry().isDirectory
        : entry.localEntry().isValid()                     ? entry.localEntry().isDirectory
                                                           : entry.dbEntry().isDirectory();
    item->_type = isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::FileIgnored;
    item->_errorString = waitingForEncryptionText();
    _anyChildIgnored = true;
    qCInfo(lcDiscovery) << "Waiting for the end-to-end encryption identity:" << item->_path;
    Q_EMIT _phase->itemDiscovered(item);
}

void ProcessDirectoryJob::processBlacklisted(
    const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid()) {
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_path = path._targetPath;
    item->_initialPath = path._journalPath;
    item->_inode = localEntry.inode;
    item->_excludedBySelectiveSync = true;

    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && dbEntry.isDirectory()))) {
        // Unchanged since the last sync: the local copy goes.
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        // The folder is no longer synced, but this was changed here since its last sync: the user's work stays.
        item->_errorString = tr("Changed here after its folder was no longer synced: the changes stay on this "
                                "computer and are not uploaded.");
        qCInfo(lcDiscovery) << "Kept, changed locally in a folder that is no longer synced:" << item->_path
                            << "direction" << item->_direction;
        _anyChildIgnored = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_path << item->_instruction << item->_direction
                        << item->isDirectory();

    if (item->isDirectory() && item->_instruction != ROdidEnums::RODID_INSTRUCTION_IGNORE) {
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTimestamp, this);
        connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
        _waitingSubJobs.enqueue(job);
    } else {
        Q_EMIT _phase->itemDiscovered(item);
    }
}

// ---- exclusion and name checks -------------------------------------------------------------------------------

bool ProcessDirectoryJob::handleExcluded(const QString &path, const MergedEntries &entries,
    const MergedEntriesTable *allEntries, bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.localEntry().isDirectory || entries.serverEntry().isDirectory;

    RODID_EXCLUDE_TYPE excluded = _phase->_excludedFiles ? _phase->_excludedFiles->traversalPatternMatch(
                                      path, isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile)
                                                         : RODID_EXCLUDE_NONE;

    // The file name ends where the path does.
    if (excluded == RODID_EXCLUDE_NONE && path.endsWith(QLatin1Char(' '))) {
        excluded = RODID_EXCLUDE_TRAILING_BLANK;
    }

    const bool wasSyncedAlready = entries.serverEntry().isValid() || entries.dbEntry().isValid();

    if (isSpaceExclusion(excluded)
        && (!_phase->_enforceWindowsFileNameCompatibility
            || _phase->_acceptedInvalidFileNames.contains(_phase->_localRoot + path))) {
        excluded = RODID_EXCLUDE_NONE;
    }

    // A line break in a name: not a name to make on either side, whatever the file systems would take.
    const bool lineBreak = Utility::holdsLineBreak(QStringView(path).sliced(path.lastIndexOf(u'/') + 1));
    if (excluded == RODID_EXCLUDE_NONE && lineBreak) {
        excluded = RODID_EXCLUDE_BAD_NAME;
    }

    // A name the sync folder's drive cannot store (a FAT-family drive refuses control characters, ":" and more)
    // is held back as any invalid name is, instead of failing at every run. A name the disk lists it does hold.
    QChar refusedByDrive;
    if (excluded == RODID_EXCLUDE_NONE && !entries.localEntry().isValid()) {
        refusedByDrive = _phase->_driveNames.refusedCharacter(QStringView(path).sliced(path.lastIndexOf(u'/') + 1));
        if (!refusedByDrive.isNull()) {
            excluded = RODID_EXCLUDE_BAD_NAME;
        }
    }

    bool isInvalidPattern = false;
    if (excluded == RODID_EXCLUDE_NONE && !wasSyncedAlready && _phase->matchesInvalidFilenamePattern(path)) {
        excluded = RODID_EXCLUDE_BAD_NAME;
        isInvalidPattern = true;
    }

    if (excluded == RODID_EXCLUDE_NONE && !entries.dbEntry().isValid() && _phase->_ignoreHiddenFiles && isHidden) {
        // A hidden file synced before stays in the sync.
        excluded = RODID_EXCLUDE_HIDDEN_ENTRY;
    }

    // Only new local names are checked against the server's rules; names the server or the journal know are never
    // refused here.
    const QString &localName = entries.localEntry().name;
    bool forbiddenFilename = false;
    bool forbiddenBasename = false;
    bool forbiddenExtension = false;
    QString extension;
    QString forbiddenCharacter;
    if (excluded == RODID_EXCLUDE_NONE && !localName.isEmpty() && !wasSyncedAlready) {
        const auto nameParts = localName.split(QLatin1Char('.'));
        extension = nameParts.size() >= 2 ? nameParts.last() : QString();
        forbiddenFilename = _phase->_forbiddenFilenames.contains(localName);
        forbiddenBasename = _phase->_forbiddenBasenames.contains(nameParts.first());
        forbiddenExtension = !extension.isEmpty() && _phase->_forbiddenExtensions.contains(extension);
        for (const auto &character : std::as_const(_phase->_forbiddenCharacters)) {
            // An empty entry would forbid every name.
            if (!character.isEmpty() && localName.contains(character)) {
                forbiddenCharacter = character;
                break;
            }
        }
        if (_phase->_serverBlacklistedFiles.contains(localName) || forbiddenFilename || forbiddenBasename
            || forbiddenExtension || !forbiddenCharacter.isEmpty()) {
            excluded = RODID_EXCLUDE_SERVER_FORBIDDEN;
        }
    }

    if (excluded == RODID_EXCLUDE_NONE && entries.localEntry().isLocked
        && (!entries.dbEntry().isValid() || !entries.serverEntry().isValid()
            || entries.serverEntry().etag == entries.dbEntry()._etag)) {
        const QString absolutePath = _phase->_localRoot + path;
        qCInfo(lcDiscovery) << absolutePath << "is locked"
                            << "exluding it from sync";
        excluded = RODID_EXCLUDE_LOCKED;
        Q_EMIT _phase->seenLockedFile(absolutePath);
    }

    if (excluded == RODID_EXCLUDE_NONE && !entries.localEntry().isSymLink) {
        return false;
    }
    if (excluded == RODID_EXCLUDE_SILENT || excluded == RODID_EXCLUDE_PATTERN_REMOVABLE) {
        Q_EMIT _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_path = path;
    item->_initialPath = path;
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;

    if (excluded == RODID_EXCLUDE_CASE_CLASH_COPY && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        // The clash is gone: the copy is no longer needed.
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }

    if (entries.localEntry().isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case RODID_EXCLUDE_NONE:
        case RODID_EXCLUDE_SILENT:
        case RODID_EXCLUDE_PATTERN_REMOVABLE:
            qCDebug(lcDiscovery) << "These were handled earlier";
            break;
        case RODID_EXCLUDE_PATTERN:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case RODID_EXCLUDE_BAD_NAME:
            if (lineBreak) {
                item->_errorString = isDirectory ? tr("Folder names containing a line break are not supported.")
                                                 : tr("File names containing a line break are not supported.");
            } else if (refusedByDrive == QLatin1Char('.')
                || (refusedByDrive.isNull() && item->_path.endsWith(QLatin1Char('.')))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                // the character the drive refused, else the first of those a Windows drive refuses
                QChar invalidCharacter = refusedByDrive;
                for (const QChar candidate : { u'\\', u':', u'?', u'*', u'"', u'<', u'>', u'|' }) {
                    if (invalidCharacter.isNull() && item->_path.contains(candidate)) {
                        invalidCharacter = candidate;
                    }
                }
                if (!invalidCharacter.isNull()) {
                    const QString character = DriveNames::displayCharacter(invalidCharacter);
                    item->_errorString = isDirectory
                        ? tr("Folder names containing the character \"%1\" are not supported on this file system.")
                              .arg(character)
                        //: %1: the invalid character
                        : tr("File names containing the character \"%1\" are not supported on this file system.")
                              .arg(character);
                } else if (isInvalidPattern) {
                    item->_errorString = isDirectory ? tr("Folder name contains at least one invalid character")
                                                     : tr("File name contains at least one invalid character");
                } else {
                    item->_errorString = isDirectory ? tr("Folder name is a reserved name on this file system.")
                                                     : tr("File name is a reserved name on this file system.");
                }
            }
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case RODID_EXCLUDE_TRAILING_BLANK:
            item->_errorString = tr("Filename contains trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case RODID_EXCLUDE_LEADING_BLANK:
            item->_errorString = tr("Filename contains leading spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case RODID_EXCLUDE_LEADING_TRAILING_BLANK:
            item->_errorString = tr("Filename contains leading and trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case RODID_EXCLUDE_NAME_TOO_LONG:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case RODID_EXCLUDE_HIDDEN_ENTRY:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case RODID_EXCLUDE_STAT_ERROR:
            item->_errorString = tr("Stat failed.");
            break;
        case RODID_EXCLUDE_CONFLICT_COPY:
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case RODID_EXCLUDE_CASE_CLASH_COPY:
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case RODID_EXCLUDE_UNENCODABLE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case RODID_EXCLUDE_SERVER_FORBIDDEN: {
            const QString blacklisted = tr("The filename is blacklisted on the server.");
            QString reason;
            if (forbiddenFilename) {
                reason = tr("Reason: the entire filename is forbidden.");
            }
            if (forbiddenBasename) {
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            }
            if (forbiddenExtension) {
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            }
            if (!forbiddenCharacter.isEmpty()) {
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenCharacter);
            }
            item->_errorString = reason.isEmpty() ? blacklisted : QStringLiteral("%1 %2").arg(blacklisted, reason);
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        case RODID_EXCLUDE_LOCKED:
            item->_errorString = tr("File is locked by another application.");
            break;
        }

        if (isSpaceExclusion(excluded) && entries.localEntry().isValid()
            && !maybeRenameForWindowsCompatibility(_phase->_localRoot + item->_path, excluded)) {
            item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
        }
    }

    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid) {
            _dirItem->_hasInvalidNameChild = true;
        } else if (item->_status == SyncFileItem::FileNameClash) {
            _dirItem->_hasCaseClashChild = true;
        }
    }
    _anyChildIgnored = true;

    if (isBlacklisted) {
        Q_EMIT _phase->silentlyExcluded(path);
    } else {
        Q_EMIT _phase->itemDiscovered(item);
    }
    return true;
}

bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(
    const QString &absoluteFileName, RODID_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->_enforceWindowsFileNameCompatibility || _phase->_acceptedInvalidFileNames.contains(absoluteFileName)) {
        return true;
    }
    if (!isSpaceExclusion(excludeReason)) {
        return true;
    }

    const QFileInfo info(absoluteFileName);
    const QString fileName = info.fileName();
    QString newName = fileName;
    while (!newName.isEmpty() && newName.back().isSpace()) {
        newName.chop(1);
    }
    if (newName.isEmpty()) {
        newName = fileName;
    }
    const QString target = info.absolutePath() + QLatin1Char('/') + newName;
    qDebug() << fileName << newName << target;
    // Never replaces an existing file: the name stays excluded instead.
    return FileSystem::rename(absoluteFileName, target);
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

// ---- folder quota, case-clash copies, placeholder suffixes ---------------------------------------------------

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path, const MergedEntriesTable *allEntries)
{
    const auto conflictRecord = _phase->_journal->caseConflictRecordByPath(QString::fromUtf8(path.toUtf8()));
    if (!conflictRecord.isValid()) {
        // Only a copy this client made and recorded may be removed; a file that merely looks like one is the
        // user's own.
        qCInfo(lcDiscovery) << "no case clash conflict record for" << path << ", keeping it";
        return false;
    }
    if (!allEntries) {
        // Without the folder's names the original cannot be looked for: the copy stays.
        qCWarning(lcDiscovery) << "no table of the folder's names to judge" << path << ", keeping it";
        return false;
    }
    const QString baseName
        = QFileInfo(_phase->_localRoot + QLatin1Char('/') + QString::fromUtf8(conflictRecord._initialBasePath))
              .fileName();

    if (allEntries->find(baseName) == allEntries->end()) {
        qCDebug(lcDiscovery) << "original entry:" << baseName
                             << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int numberOfActualClashes = 0;
    for (const auto &[name, entries] : *allEntries) {
        if (name.compare(baseName, Qt::CaseInsensitive) == 0 && entries.isOnServer()) {
            ++numberOfActualClashes;
            if (numberOfActualClashes >= 2) {
                return false;
            }
        }
    }

    qCDebug(lcDiscovery) << "original entry:" << baseName
                         << "is present on the server, but there is no case-clas conflict anymore, remove "
                            "conflicted copy:"
                         << path;
    _phase->_anotherSyncNeeded = true;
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

// ---- the decision for one name -------------------------------------------------------------------------------

namespace {

const char *presenceText(bool present, ProcessDirectoryJob::QueryMode mode)
{
    if (present) {
        return "true";
    }
    return mode == ProcessDirectoryJob::ParentNotChanged ? "db" : "false";
}

// The checksum of the file now, in the type of checksumHeader; false when the type is unknown or the file
// cannot be read. On success the item carries the new header.
bool checksumLocalFile(const QByteArray &checksumHeader, const QString &filePath, const SyncFileItemPtr &item)
{
    const QByteArray type = parseChecksumHeaderType(checksumHeader);
    if (type.isEmpty()) {
        return false;
    }
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(filePath, type);
    if (checksum.isEmpty()) {
        return false;
    }
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

// A plain file or folder as the disk has it now, for a name whose folder was not listed; invalid when there is
// none or it is of another kind (a link, a placeholder).
LocalInfo localEntryOnDisk(const QString &absolutePath)
{
    const QFileInfo file(absolutePath);
    rodid_file_stat_s stat;
    if (file.isSymLink() || !(file.isFile() || file.isDir()) || rodid_vio_local_stat(absolutePath, &stat, false) != 0) {
        return {};
    }
    LocalInfo info;
    info.name = file.fileName();
    info.modtime = stat.modtime;
    info.size = stat.size;
    info.inode = stat.inode;
    info.isDirectory = file.isDir();
    info.type = info.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
    info.isHidden = file.isHidden();
    return info;
}

// Whether another record of the journal holds the record's file id: the server's file has moved on to that name.
// A journal that cannot be read answers no.
bool outlivedItsMove(SyncJournalDb *journal, const SyncJournalFileRecord &record)
{
    if (record._fileId.isEmpty()) {
        return false;
    }
    bool elsewhere = false;
    const bool read = journal->getFileRecordsByFileId(record._fileId, [&](const SyncJournalFileRecord &other) {
        elsewhere = elsewhere || (other.isValid() && other._path != record._path);
    });
    return read && elsewhere;
}

// Whether the server side changed the name: new, changed, moved or of another type there.
bool isChangedOnServer(const SyncFileItem &item)
{
    return item._instruction == ROdidEnums::RODID_INSTRUCTION_NEW
        || item._instruction == ROdidEnums::RODID_INSTRUCTION_SYNC
        || item._instruction == ROdidEnums::RODID_INSTRUCTION_RENAME
        || item._instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
}

// Whether path lies below folder.
bool isInside(const QString &path, const QString &folder)
{
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

constexpr qint64 encryptedSizeOffset = 16;
// The watched editors that keep uploaded files open and lose their work when the file changes under them.
const QStringList &watchedEditorPrefixes()
{
    static const QStringList list { QStringLiteral("PowerPDF") };
    return list;
}
const QStringList &watchedEditorExtensions()
{
    static const QStringList list { QStringLiteral(".pdf") };
    return list;
}

} // namespace

void ProcessDirectoryJob::processFile(NameContext &name)
{
    const PathTuple &path = name.path;
    const LocalInfo &localEntry = name.localEntry;
    const RemoteInfo &serverEntry = name.serverEntry;
    const SyncJournalFileRecord &dbEntry = name.dbEntry;
    const auto lockText = [](bool locked) { return locked ? "locked" : "not locked"; };
    // The comparison line is written to the log for every item that changes, and for all of them with debug
    // output on. A name nothing happened to on either side needs none: building it costs more than the rest of
    // its discovery.
    const bool plainlyUnchanged = dbEntry.isValid() && localEntry.isValid() && !serverEntry.isValid()
        && _serverQueryMode == ParentNotChanged && localEntry.size == dbEntry._fileSize
        && localEntry.modtime == dbEntry._modtime && localEntry.inode == dbEntry._inode;
    QString note;
    if (!plainlyUnchanged || lcDiscovery().isDebugEnabled()) {
        QDebug d(&note);
        d.nospace() << "Processing " << path._journalPath << " | (db/local/remote)"
                    << " | valid: " << dbEntry.isValid() << "/" << presenceText(localEntry.isValid(), _localQueryMode)
                    << "/" << presenceText(serverEntry.isValid(), _serverQueryMode) << " | mtime: " << dbEntry._modtime
                    << "/" << localEntry.modtime << "/" << serverEntry.modtime << " | size: " << dbEntry._fileSize
                    << "/" << localEntry.size << "/" << serverEntry.size << " | etag: " << dbEntry._etag << "//"
                    << serverEntry.etag << " | checksum: " << dbEntry._checksumHeader << "//"
                    << serverEntry.checksumHeader << " | perm: " << dbEntry._remotePerm.toString() << "//"
                    << serverEntry.remotePerm.toString() << " | fileid: " << dbEntry._fileId << "//"
                    << serverEntry.fileId << " | inode: " << dbEntry._inode << "/" << localEntry.inode << "/"
                    << " | type: " << dbEntry._type << "/" << localEntry.type << "/"
                    << (serverEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile)
                    << " | e2ee: " << dbEntry.isE2eEncrypted() << "/" << serverEntry.isE2eEncrypted
                    << " | e2eeMangledName: " << dbEntry.e2eMangledName() << "/" << serverEntry.e2eMangledName()
                    << " | file lock: " << lockText(dbEntry._lockstate._locked) << "//"
                    << (serverEntry.isValid()
                               ? lockText(serverEntry.lockStatus() == SyncFileItemEnums::LockStatus::LockedItem)
                               : "")
                    << " | file lock type: "
                    << (dbEntry._lockstate._locked ? QString::number(dbEntry._lockstate._lockOwnerType) : QString())
                    << "//"
                    << (serverEntry.isValid() ? QString::number(static_cast<int>(serverEntry.lockOwnerType()))
                                              : QString())
                    << " | live photo: " << dbEntry._isLivePhoto << "//" << serverEntry.isLivePhoto()
                    << " | metadata missing: /" << localEntry.isMetadataMissing << "/";
    }

    if (_phase->isRenamed(path._journalPath)) {
        if (serverEntry.isValid() && dbEntry.isValid() && serverEntry.fileId != dbEntry._fileId
            && _phase->moves().isRenamedOnServer(path._journalPath)) {
            // The server moved the journal's file away (found before the move of a folder above it) and holds
            // another one under its name: that one is new here, and its item would work on the local file the move
            // takes. It waits for the next run, which lists the folder again.
            qCInfo(lcDiscovery) << "Another file took the name of one the server moved away, for the next run"
                                << path._targetPath;
            _phase->_journal->schedulePathForRemoteDiscovery(path._targetPath);
            _phase->_anotherSyncNeeded = true;
            return;
        }
        qCDebug(lcDiscovery) << "Ignoring renamed";
        return;
    }

    name.item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    const SyncFileItemPtr &item = name.item;
    item->_path = path._targetPath;
    item->_initialPath = path._journalPath;
    item->_otherSize = dbEntry._fileSize;
    item->_otherModtime = dbEntry._modtime;
    item->_discoveryTrace = note;
    // the local file as this discovery saw it: what the transfers compare against before they replace it
    if (localEntry.isValid()) {
        item->_localSizeAtDiscovery = localEntry.size;
        item->_localModtimeAtDiscovery = localEntry.modtime;
    }

    if (localEntry.isValid() && localEntry.modtime == dbEntry._modtime
        && dbEntry._type == ROdidEnums::ItemTypeVirtualFile && localEntry.type == ROdidEnums::ItemTypeFile) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_path;
        item->_type = ROdidEnums::ItemTypeFile;
    }
    if (item->_type == ROdidEnums::ItemTypeVirtualFileDownload) {
        item->_type = ROdidEnums::ItemTypeVirtualFile;
    }
    if (item->_type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_path;
        item->_type = ROdidEnums::ItemTypeFile;
    }

    if (_phase->usesSuffixPlaceholders()) {
        const bool reservedOnServer = serverEntry.isValid() && _phase->hasPlaceholderSuffix(serverEntry.name);
        const bool unknownPlaceholder
            = localEntry.isVirtualFile && !dbEntry.isVirtualFile() && _phase->hasPlaceholderSuffix(path._journalPath);
        // A placeholder at a name that neither the journal nor the server knows is, most of the time, one the
        // user moved or renamed: the local analysis finds its journal row by the inode and makes the move on the
        // server. Ignored here, it would leave its old name to be taken for a local deletion. When it is no
        // move, the local analysis ignores it as well.
        const bool mayBeMoved = unknownPlaceholder && !dbEntry.isValid() && !serverEntry.isValid();
        if (reservedOnServer || (unknownPlaceholder && !mayBeMoved)) {
            if (unknownPlaceholder && !dbEntry.isValid()) {
                keepServerFileOfMovedPlaceholder(localEntry);
            }
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
            item->_errorString = tr("File has extension reserved for virtual files.");
            _anyChildIgnored = true;
            Q_EMIT _phase->itemDiscovered(item);
            return;
        }
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(name);
        return;
    }

    // A download the journal or the disk asks for still happens although the server side was not listed.
    if (_serverQueryMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ROdidEnums::ItemTypeVirtualFileDownload
            || localEntry.type == ROdidEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        item->_type = ROdidEnums::ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(name, _serverQueryMode);
}

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(NameContext &name)
{
    // The server's entry first: taken into the item, refused when it can't be used, its lock noted.
    takeServerEntry(name.item, name.serverEntry);
    if (refuseServerEntry(name.item, name.serverEntry)) {
        return;
    }
    noteServerLock(name.path, name.serverEntry, name.dbEntry);

    // Then what the server asks for.
    if (name.dbEntry.isValid()) {
        const QueryMode recurseQueryServer = processServerChange(name);
        processFileAnalyzeLocalInfo(name, recurseQueryServer);
        return;
    }
    if (!processServerNew(name.item, name.serverEntry)) {
        return;
    }
    if (name.localEntry.isValid()) {
        // New on both sides: the local analysis settles it.
        postProcessServerNew(name);
        return;
    }
    if (!processServerMove(name)) {
        return;
    }
    if (name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW) {
        postProcessServerNew(name);
        return;
    }
    processFileAnalyzeLocalInfo(name, _serverQueryMode);
}

void ProcessDirectoryJob::takeServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::Shared) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item->_type = serverEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl();
    item->_directDownloadCookies = serverEntry.directDownloadCookies();
    item->_encryptionStatus = serverEntry.isE2eEncrypted
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
        : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (serverEntry.isE2eEncrypted) {
        const auto account = _phase->_account;
        item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
            account ? account->capabilities().clientSideEncryptionVersion() : 0.0);
    }
    item->_e2eMangledName.clear();
    if (serverEntry.isE2eEncrypted && !serverEntry.e2eMangledName().isEmpty()) {
        item->_e2eMangledName
            = serverEntry.e2eMangledName().mid(std::max<qsizetype>(0, _phase->_remoteRoot.size() - 1));
    }
    item->_lockStatus = serverEntry.lockStatus();
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName();
    item->_lockOwnerId = serverEntry.lockOwnerId();
    item->_lockOwnerType = serverEntry.lockOwnerType();
    item->_lockOwnerEditor = serverEntry.lockOwnerEditor();
    item->_lockTime = serverEntry.lockTime();
    item->_lockTimeout = serverEntry.lockTimeout();
    item->_lockToken = serverEntry.lockToken();
    item->_isLivePhoto = serverEntry.isLivePhoto();
    item->_livePhotoFile = serverEntry.livePhotoFile();
    item->_folderQuota = serverEntry.folderQuota();
}

void ProcessDirectoryJob::refuseEntryOfNoName(const RemoteInfo &serverEntry)
{
    // Nothing here can have such a name, and no local entry or journal record stands for it: the row is all of it.
    // The row's path holds the name escaped where it would read as a path of its own: no "." or ".." segment, no
    // "/" beyond the folder's.
    QString shown = serverEntry.name;
    if (shown == QLatin1String(".") || shown == QLatin1String("..")) {
        shown.replace(QLatin1Char('.'), QLatin1String("%2E"));
    } else {
        shown.replace(QLatin1Char('/'), QLatin1String("%2F"));
    }
    auto item = SyncFileItemPtr::create();
    item->_path = _folderPaths.appendName(shown)._targetPath;
    item->_initialPath = item->_path;
    item->_type = serverEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = tr("The server lists an entry named “%1” in this folder, which is no name a file or folder "
                            "can have: it cannot be synchronized.",
        "server error")
                             .arg(serverEntry.name);
    _anyChildIgnored = true;
    qCWarning(lcDiscovery) << "The server lists an entry of no name" << item->_path;
    Q_EMIT _phase->itemDiscovered(item);
}

bool ProcessDirectoryJob::refuseServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
{
    if (serverEntry.fieldTooLong) {
        // Nothing of the entry was kept: the name is left alone on both sides.
        qCWarning(lcDiscovery) << "The server lists" << item->_path << "with a property longer than a server sends";
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        _anyChildIgnored = true;
        item->_errorString = serverEntry.isDirectory
            ? tr("The server lists the folder with a property longer than any server sends: it cannot be "
                 "synchronized.",
                "server error")
            : tr("The server lists the file with a property longer than any server sends: it cannot be synchronized.",
                "server error");
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }
    if (serverEntry.nameIsNotUtf8 || serverEntry.nameHoldsLineBreak) {
        // The name cannot be stored here, and the local entry that reads the same is another one: nothing of it is
        // touched, on either side.
        qCWarning(lcDiscovery) << "The server's name of" << item->_path << "cannot be synchronized";
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        _anyChildIgnored = true;
        if (serverEntry.nameHoldsLineBreak) {
            item->_errorString = serverEntry.isDirectory
                ? tr("The folder's name on the server holds a line break: it cannot be synchronized.", "server error")
                : tr("The file's name on the server holds a line break: it cannot be synchronized.", "server error");
        } else {
            item->_errorString = serverEntry.isDirectory
                ? tr("The folder's name on the server is not valid UTF-8: it cannot be synchronized.", "server error")
                : tr("The file's name on the server is not valid UTF-8: it cannot be synchronized.", "server error");
        }
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }
    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty()
        || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:"
                               << "- serverEntry.name:" << serverEntry.name << "- serverEntry.size:" << serverEntry.size
                               << "- serverEntry.remotePerm:" << serverEntry.remotePerm.toString()
                               << "- serverEntry.etag:" << serverEntry.etag
                               << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        _anyChildIgnored = true;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }
    return false;
}

void ProcessDirectoryJob::noteServerLock(
    const PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // A server lock with a timeout: look again once it has run out.
    if (serverEntry.lockStatus() == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout() > 0) {
        const qint64 lockEnd = serverEntry.lockTime() + serverEntry.lockTimeout();
        const qint64 delay = std::max<qint64>(5, lockEnd - QDateTime::currentSecsSinceEpoch() + 1);
        _phase->_anotherSyncNeeded = true;
        _phase->_delayedSyncFiles.insert(path._journalPath, delay);
    } else if (serverEntry.lockStatus() == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        _phase->_cancelledDelayedSyncFiles.append(path._journalPath);
    }
}

ProcessDirectoryJob::QueryMode ProcessDirectoryJob::processServerChange(const NameContext &name)
{
    const bool encryptedPlaceholder = name.dbEntry.isVirtualFile() && !name.dbEntry._e2eMangledName.isEmpty();
    const qint64 sizeOnServer = encryptedPlaceholder && name.serverEntry.size >= encryptedSizeOffset
        ? name.serverEntry.size - encryptedSizeOffset
        : name.serverEntry.size;
    const bool needsSizeMigration = encryptedPlaceholder && name.serverEntry.size >= encryptedSizeOffset
        && name.dbEntry._fileSize == name.serverEntry.size;

    if (name.serverEntry.isDirectory) {
        _phase->checkSelectiveSyncExistingFolder(name.path._serverPath);
    }

    if (name.serverEntry.isDirectory != name.dbEntry.isDirectory()) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
        name.item->_direction = SyncFileItem::Down;
        name.item->_modtime = name.serverEntry.modtime;
        name.item->_size = sizeOnServer;
    } else if ((name.dbEntry._type == ROdidEnums::ItemTypeVirtualFileDownload
                   || name.localEntry.type == ROdidEnums::ItemTypeVirtualFileDownload)
        && (name.localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        name.item->_direction = SyncFileItem::Down;
        name.item->_type = ROdidEnums::ItemTypeVirtualFileDownload;
    } else if (!name.serverEntry.remotePerm.isNull()
        && !name.serverEntry.remotePerm.hasPermission(RemotePermissions::Readable)) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_direction = SyncFileItem::Down;
    } else if (name.dbEntry._etag != name.serverEntry.etag) {
        name.item->_direction = SyncFileItem::Down;
        name.item->_modtime = name.serverEntry.modtime;
        name.item->_size = sizeOnServer;
        if (name.serverEntry.isDirectory) {
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        } else if (!name.localEntry.isValid() && _localQueryMode != ParentNotChanged) {
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        } else {
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
            qCDebug(lcDiscovery) << "RODID_INSTRUCTION_SYNC: File" << name.item->_path
                                 << "if (dbEntry._etag != serverEntry.etag)"
                                 << "dbEntry._etag:" << name.dbEntry._etag
                                 << "serverEntry.etag:" << name.serverEntry.etag
                                 << "serverEntry.isDirectory:" << name.serverEntry.isDirectory
                                 << "dbEntry.isDirectory:" << name.dbEntry.isDirectory();
        }
    } else if (name.dbEntry._modtime != name.serverEntry.modtime && name.localEntry.size == name.serverEntry.size
        && name.dbEntry._fileSize == name.serverEntry.size) {
        name.item->_direction = SyncFileItem::Down;
        name.item->_modtime = name.serverEntry.modtime;
        name.item->_size = sizeOnServer;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
    } else if (!(name.dbEntry._remotePerm == name.serverEntry.remotePerm)
        || name.dbEntry._fileId != name.serverEntry.fileId
        || needsSizeMigration
        // A lock taken or lifted on the server leaves the file's etag as it was: the journal learns it here, and
        // whoever asks the journal (the file's row, its menu) sees the file as it is now.
        || (name.serverEntry.lockStatus() == SyncFileItemEnums::LockStatus::LockedItem)
            != name.dbEntry._lockstate._locked) {
        if (needsSizeMigration) {
            qCDebug(lcDiscovery) << "Migrating the E2EE VFS placeholder " << name.dbEntry.path()
                                 << " from older version. The old size is " << name.item->_size << ". The new size is "
                                 << sizeOnServer;
            name.item->_size = sizeOnServer;
        }
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        name.item->_direction = SyncFileItem::Down;
    } else {
        return unchangedServerQueryMode(name.serverEntry, name.dbEntry);
    }
    return _serverQueryMode;
}

ProcessDirectoryJob::QueryMode ProcessDirectoryJob::unchangedServerQueryMode(
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    // Unchanged on the server: nothing below it is listed there again, except an encrypted folder whose
    // placeholders still carry the sizes of an older version.
    const auto &vfs = _phase->_options._vfs;
    if (vfs && vfs->mode() != Vfs::Off && dbEntry.isDirectory() && dbEntry.isE2eEncrypted()) {
        qint64 sum = 0;
        const bool listed
            = _phase->_journal->listFilesInPath(dbEntry._path, [&sum](const SyncJournalFileRecord &record) {
                  switch (record._type) {
                  case ROdidEnums::ItemTypeFile:
                  case ROdidEnums::ItemTypeVirtualFileDehydration:
                      sum += record._fileSize + encryptedSizeOffset;
                      break;
                  case ROdidEnums::ItemTypeVirtualFile:
                  case ROdidEnums::ItemTypeVirtualFileDownload:
                      sum += record._fileSize;
                      break;
                  default:
                      break;
                  }
              });
        if (listed && sum != 0 && sum == serverEntry.folderSize) {
            qCInfo(lcDiscovery) << "Migration of E2EE folder " << dbEntry.path()
                                << " from older version to the one, supporting the implicit VFS hydration.";
            return NormalQuery;
        }
    }
    return ParentNotChanged;
}

bool ProcessDirectoryJob::processServerNew(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
{
    if (checkNewDeleteConflict(item)) {
        return false;
    }
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (!_phase->_noCaseClashRecordsInJournal) {
        const auto conflictRecord = _phase->_journal->caseConflictRecordByBasePath(item->_path);
        if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(u"(case clash from")) {
            qCInfo(lcDiscovery) << "should ignore" << item->_path << "has already a case clash conflict record"
                                << conflictRecord._path;
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
            return false;
        }
    }

    // Inside an encrypted folder only what the folder's metadata names is real. A file or folder without an entry
    // there (stored before its metadata, or left by a failed upload) would otherwise appear by its mangled name.
    if (_isInsideEncryptedTree && (!item->isEncrypted() || item->_e2eMangledName.isEmpty())) {
        qCWarning(lcDiscovery) << "remote entry inside an encrypted folder" << item->_path << "serverEntry.isValid()"
                               << true << "_isInsideEncryptedTree" << _isInsideEncryptedTree << "item->isDirectory()"
                               << item->isDirectory() << "item->isEncrypted()" << item->isEncrypted();
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        Q_EMIT _phase->itemDiscovered(item);
        return false;
    }

    if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::Readable)) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        Q_EMIT _phase->itemDiscovered(item);
        return false;
    }
    return true;
}

bool ProcessDirectoryJob::processServerMove(NameContext &name)
{
    // Every journal record with the entry's file id is a candidate.
    QList<SyncJournalFileRecord> candidates;
    if (!_phase->_journal->getFileRecordsByFileId(name.serverEntry.fileId,
            [&candidates](const SyncJournalFileRecord &record) { candidates.append(record); })) {
        reportDatabaseError();
        return false;
    }

    for (const auto &base : std::as_const(candidates)) {
        if (!base.isValid()) {
            continue;
        }
        if (base._type == ROdidEnums::ItemTypeVirtualFileDownload) {
            name.item->_type = ROdidEnums::ItemTypeVirtualFileDownload;
            break;
        }
        if (base._type == ROdidEnums::ItemTypeVirtualFileDehydration) {
            break;
        }
        if (base.isDirectory() != name.item->isDirectory()) {
            qCInfo(lcDiscovery) << "file types different, not a rename";
            break;
        }
        if (!name.item->isDirectory()
            && (base._modtime != name.serverEntry.modtime || base._fileSize != name.serverEntry.size)) {
            qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
            break;
        }
        const QString basePath = base.path();
        if (_phase->isRenamed(basePath)) {
            qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
            continue;
        }
        if (!base._e2eMangledName.isEmpty()) {
            qCWarning(lcDiscovery) << "Encrypted file can not rename";
            break;
        }
        const QString adjusted = _phase->adjustRenamedPath(basePath, SyncFileItem::Up);
        if (isInside(name.path._targetPath, adjusted)) {
            // Another move of this run put the destination below the source here: the two moves cross, and the
            // folder can't go into itself. The server's entry is taken for a new one.
            qCInfo(lcDiscovery) << "Not a move, the destination" << name.path._targetPath << "lies inside its source"
                                << adjusted;
            continue;
        }
        const QString localOld = _phase->_localRoot + adjusted;
        if (!name.item->isDirectory()) {
            const auto stat = localEntryOnDisk(localOld);
            if (!stat.isValid()) {
                qCInfo(lcDiscovery) << "Local file does not exist anymore." << adjusted;
                continue;
            }
            if (stat.modtime != base._modtime || stat.size != base._fileSize || stat.isDirectory) {
                qCInfo(lcDiscovery) << "File has changed locally, not a rename." << basePath;
                continue;
            }
        } else if (!QFileInfo(localOld).isDir()) {
            qCInfo(lcDiscovery) << "Local directory does not exist anymore." << adjusted;
            continue;
        }

        if (base.isVirtualFile()) {
            name.item->_type = ROdidEnums::ItemTypeVirtualFile;
        }
        if (_phase->findAndCancelDeletedJob(basePath).first) {
            applyServerMove(name, base);
            break;
        }

        // The old place is still to be seen: ask the server whether it is free. The old place is where the
        // folders above it are on the server now: a folder moved there in this run took the name along, and
        // another file may hold it. That file's item works on the local file under the journal's record, which
        // the move can then not take as well.
        const QString oldPlace = _phase->adjustRenamedPath(basePath, SyncFileItem::Down);
        _pendingAsyncChecks++;
        auto *job = new RequestEtagJob(_phase->_account, _phase->_remoteRoot + oldPlace, this);
        connect(
            job, &RequestEtagJob::finishedWithResult, this, [=, this](const HttpResult<QByteArray> &result) mutable {
                _pendingAsyncChecks--;
                _phase->scheduleMoreJobsSoon();
                // a folder above found moved meanwhile makes the answer one about another place
                const bool placeMoved = _phase->adjustRenamedPath(basePath, SyncFileItem::Down) != oldPlace;
                if (result || result.error().code != 404 || _phase->isRenamed(basePath) || placeMoved) {
                    postProcessServerNew(name);
                    return;
                }
                _phase->findAndCancelDeletedJob(basePath);
                applyServerMove(name, base);
                processFileFinalize(name.item, name.path, name.item->isDirectory(), NormalQuery, _serverQueryMode);
            });
        job->start();
        return false;
    }
    return true;
}

void ProcessDirectoryJob::applyServerMove(NameContext &name, const SyncJournalFileRecord &base)
{
    const QString basePath = base.path();
    const QString adjusted = _phase->adjustRenamedPath(basePath, SyncFileItem::Up);
    _phase->moves().noteServerRename(basePath, name.path._targetPath);
    name.item->_modtime = base._modtime;
    name.item->_inode = base._inode;
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_RENAME;
    name.item->_direction = SyncFileItem::Down;
    name.item->_renameTarget = name.path._targetPath;
    name.item->_path = adjusted;
    name.item->_initialPath = basePath;
    name.path._journalPath = basePath;
    name.path._localPath = adjusted;
    qCInfo(lcDiscovery) << "Rename detected (down) " << name.item->_path << " -> " << name.item->_renameTarget;
}

void ProcessDirectoryJob::postProcessServerNew(NameContext &name)
{
    const auto &vfs = _phase->_options._vfs;
    if (name.item->isDirectory()) {
        if (!name.localEntry.isValid() && vfs && vfs->mode() == Vfs::WindowsCfApi
            && _folderPinState != PinState::AlwaysLocal && !FileSystem::isExcludeFile(name.item->_path)
            && !name.item->isEncrypted()) {
            name.item->_type = ROdidEnums::ItemTypeVirtualDirectory;
        }
        _pendingAsyncChecks++;
        _phase->checkSelectiveSyncNewFolder(
            name.path._serverPath, name.serverEntry.remotePerm, [=, this](bool result) mutable {
                _pendingAsyncChecks--;
                if (!result) {
                    processFileAnalyzeLocalInfo(name, _serverQueryMode);
                }
                _phase->scheduleMoreJobsSoon();
            });
        return;
    }
    if (!name.localEntry.isValid() && vfs && vfs->mode() != Vfs::Off && _folderPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(name.item->_path)) {
        if (name.item->_type == ROdidEnums::ItemTypeFile) {
            name.item->_type = ROdidEnums::ItemTypeVirtualFile;
        }
        if (_phase->usesSuffixPlaceholders()) {
            _phase->appendPlaceholderSuffix(name.path._journalPath);
        }
    }
    if (vfs && vfs->mode() != Vfs::Off && !name.item->_e2eMangledName.isEmpty()) {
        name.item->_size = name.serverEntry.size - encryptedSizeOffset;
    }
    processFileAnalyzeLocalInfo(name, _serverQueryMode);
}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(NameContext &name, QueryMode recurseQueryServer)
{
    name.noServerEntry = (_serverQueryMode != ParentNotChanged && !name.serverEntry.isValid())
        || (_serverQueryMode == ParentNotChanged && !name.dbEntry.isValid());
    name.recurseQueryServer = name.noServerEntry ? ParentDontExist : recurseQueryServer;

    // The inputs are settled first: the file on the disk where its folder was not read, no record where the
    // journal's one outlived its move, the server file of a placeholder moved over the journal's one.
    if (LocalInfo onDisk = unlistedLocalEntry(name); onDisk.isValid()) {
        name.localEntry = std::move(onDisk);
    }
    if (forgetRecordThatOutlivedItsMove(name)) {
        name.dbEntry = SyncJournalFileRecord();
    }
    if (isPlaceholderMovedOverRecord(name)) {
        keepServerFileOfMovedPlaceholder(name.localEntry);
    }

    // Then the decision: one family of instructions for what the disk holds against the journal.
    const bool serverModified = reconcileServerDecision(name);
    const LocalInfo &localEntry = name.localEntry;
    const SyncJournalFileRecord &dbEntry = name.dbEntry;
    if (!localEntry.isValid()) {
        if (processLocalRemoval(name, serverModified)) {
            finalizeAnalysis(name);
        }
        return;
    }

    name.item->_inode = localEntry.inode;

    if (!dbEntry.isValid()) {
        if (localEntry.isVirtualFile && !name.noServerEntry) {
            ROD_ASSERT(name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA);
            ROD_ASSERT(name.item->_type == ROdidEnums::ItemTypeVirtualFile);
        } else if (serverModified) {
            // New on both sides.
            processFileConflict(name);
        } else {
            processLocalNew(name);
            return;
        }
        finalizeAnalysis(name);
        return;
    }

    const bool typeChange = localEntry.isDirectory != dbEntry.isDirectory();
    if (!typeChange && localEntry.isVirtualFile) {
        processLocalPlaceholder(name);
    } else if (!typeChange
        && (localFileUnchanged(localEntry.size, localEntry.modtime, dbEntry) || localEntry.isDirectory)) {
        processLocalUnchanged(name, serverModified);
    } else if (!typeChange && !localEntry.isDirectory && _phase->usesSuffixPlaceholders() && dbEntry.isVirtualFile()
        && !localEntry.isVirtualFile && dbEntry._inode == localEntry.inode && dbEntry._modtime == localEntry.modtime
        && localEntry.size == 1) {
        processPlaceholderSuffixRemoved(name);
    } else if (serverModified || (_phase->usesSuffixPlaceholders() && dbEntry.isVirtualFile())) {
        processFileConflict(name);
    } else if (typeChange) {
        processLocalTypeChange(name);
    } else {
        processLocalChange(name);
    }
    finalizeAnalysis(name);
}

LocalInfo ProcessDirectoryJob::unlistedLocalEntry(const NameContext &name)
{
    if (!name.localEntry.isValid() && _localQueryMode == ParentNotChanged && name.dbEntry.isValid()
        && name.dbEntry._type == ROdidEnums::ItemTypeFile && (name.noServerEntry || isChangedOnServer(*name.item))) {
        // The folder was not read again, as nothing was seen to change in it; before a server change replaces or
        // removes one of its files, the file itself is looked at. A change nobody was told of (written through a
        // descriptor kept open, truncated by name) is the user's work all the same and is kept as such.
        const auto onDisk = localEntryOnDisk(_phase->_localRoot + name.path._localPath);
        if (onDisk.isValid()) {
            if (onDisk.isDirectory || onDisk.modtime != name.dbEntry._modtime
                || onDisk.size != name.dbEntry._fileSize) {
                qCInfo(lcDiscovery) << "File" << name.item->_path << "was changed locally without a notification";
            }
            name.item->_localSizeAtDiscovery = onDisk.size;
            name.item->_localModtimeAtDiscovery = onDisk.modtime;
            return onDisk;
        }
    }
    return {};
}

bool ProcessDirectoryJob::forgetRecordThatOutlivedItsMove(const NameContext &name)
{
    if (!name.localEntry.isValid() || !name.noServerEntry || _serverQueryMode != NormalQuery || !name.dbEntry.isValid()
        || name.dbEntry.isDirectory() || name.localEntry.isDirectory || name.localEntry.isVirtualFile
        || !outlivedItsMove(_phase->_journal, name.dbEntry)) {
        return false;
    }
    // The server's file went to another name that the journal knows by its file id: the record of this name
    // was left behind by a move (an older version kept it when the file was moved back before the server
    // confirmed the move). The file here is no longer the server's: it is looked at as a new local one,
    // which finds the move by its inode or uploads it, and is never removed.
    qCInfo(lcDiscovery) << "The record of" << name.path._journalPath << "outlived a move of its file id"
                        << name.dbEntry._fileId << "; taking the local file for a new one";
    SyncFileItem fresh;
    fresh._path = name.item->_path;
    fresh._initialPath = name.item->_initialPath;
    fresh._discoveryTrace = name.item->_discoveryTrace;
    fresh._localSizeAtDiscovery = name.item->_localSizeAtDiscovery;
    fresh._localModtimeAtDiscovery = name.item->_localModtimeAtDiscovery;
    fresh._type = ROdidEnums::ItemTypeFile;
    *name.item = fresh;
    return true;
}

bool ProcessDirectoryJob::isPlaceholderMovedOverRecord(const NameContext &name) const
{
    if (!name.localEntry.isValid() || !name.localEntry.isVirtualFile || !name.dbEntry.isValid() || name.noServerEntry
        || name.localEntry.isDirectory != name.dbEntry.isDirectory() || !_phase->usesSuffixPlaceholders()) {
        return false;
    }
    if (name.dbEntry.isVirtualFile()) {
        // another placeholder than the journal's
        return name.localEntry.inode != name.dbEntry._inode;
    }
    // a placeholder where the journal has a file it is not the dehydration of
    return name.localEntry.modtime != name.dbEntry._modtime || name.localEntry.size != name.dbEntry._fileSize;
}

bool ProcessDirectoryJob::reconcileServerDecision(const NameContext &name)
{
    bool serverModified = isChangedOnServer(*name.item);
    if (serverModified && _isInsideEncryptedTree && !name.item->isDirectory() && !name.item->isEncrypted()) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << name.item->_path << "serverModified"
                               << true << "_isInsideEncryptedTree" << _isInsideEncryptedTree << "item->isDirectory()"
                               << name.item->isDirectory() << "item->isEncrypted()" << name.item->isEncrypted();
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    }
    qCDebug(lcDiscovery) << "File" << name.item->_path << "- servermodified:" << serverModified
                         << "noServerEntry:" << name.noServerEntry << "type:" << name.item->_type;

    name.item->_folderQuota = name.serverEntry.isValid() ? name.serverEntry.folderQuota() : FolderQuota {};

    const bool hasLocalVirtual
        = name.localEntry.isVirtualFile || (_localQueryMode == ParentNotChanged && name.dbEntry.isVirtualFile());
    const auto typeBefore = name.item->_type;
    const auto instructionBefore = name.item->_instruction;
    if (serverModified && instructionBefore != ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
        && typeBefore != ROdidEnums::ItemTypeVirtualFileDownload && hasLocalVirtual) {
        // A placeholder only takes the new metadata; its content is fetched when asked for.
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        name.item->_type = ROdidEnums::ItemTypeVirtualFile;
        serverModified = false;
    }
    if (name.dbEntry.isVirtualFile() && (!name.localEntry.isValid() || name.localEntry.isVirtualFile)
        && typeBefore != ROdidEnums::ItemTypeVirtualFileDownload
        && instructionBefore != ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE) {
        name.item->_type = ROdidEnums::ItemTypeVirtualFile;
    }
    if (serverModified) {
        _anyChildModified = true;
    }
    return serverModified;
}

bool ProcessDirectoryJob::processLocalRemoval(const NameContext &name, bool serverModified)
{
    if (name.dbEntry.isValid()) {
        noteNameGoneHere(name.path._journalPath);
    }
    if (_localQueryMode == ParentNotChanged && name.dbEntry.isValid()) {
        // The folder was not read again: the name is taken as unchanged locally.
        if (name.noServerEntry) {
            qCInfo(lcDiscovery) << "File" << name.item->_path
                                << "is not anymore on server. Going to delete it locally.";
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
            name.item->_direction = SyncFileItem::Down;
        } else if (name.dbEntry._type == ROdidEnums::ItemTypeVirtualFileDehydration) {
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
            name.item->_direction = SyncFileItem::Down;
            name.item->_type = ROdidEnums::ItemTypeVirtualFileDehydration;
        }
    } else if (name.noServerEntry) {
        // Gone on both sides: only the journal row is left.
        qCInfo(lcDiscovery).nospace() << "Stale DB entry (missing local/server entries)"
                                      << " path=" << name.path._journalPath << " db_etag=" << name.dbEntry._etag
                                      << " db_inode=" << name.dbEntry._inode;
        if (!_phase->_journal->deleteFileRecord(name.path._journalPath, true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << name.path._journalPath;
            Q_EMIT _phase->fatalError(
                tr("Error while deleting file record %1 from the database").arg(name.path._journalPath),
                ErrorCategory::GenericError);
        }
        return false;
    } else if (name.dbEntry._isLivePhoto
        && QMimeDatabase().mimeTypeForFile(name.item->_path).inherits(QStringLiteral("video/quicktime"))) {
        qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << name.item->_path;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        name.item->_direction = SyncFileItem::Down;
    } else if (!serverModified && !name.dbEntry._ignoredChildrenRemote) {
        // Removed locally.
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_direction = SyncFileItem::Up;
    }
    return true;
}

void ProcessDirectoryJob::processLocalPlaceholder(const NameContext &name)
{
    if (name.noServerEntry) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_direction = SyncFileItem::Down;
    } else if (name.dbEntry.isVirtualFile() || !_phase->usesSuffixPlaceholders()) {
        // unchanged placeholder
    } else if (name.localEntry.modtime == name.dbEntry._modtime && name.localEntry.size == name.dbEntry._fileSize) {
        qCInfo(lcDiscovery) << "Base file was renamed to virtual file:" << name.item->_path;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        name.item->_direction = SyncFileItem::Down;
        name.item->_type = ROdidEnums::ItemTypeVirtualFileDehydration;
        _phase->appendPlaceholderSuffix(name.item->_path);
        name.item->_renameTarget = name.item->_path;
    } else {
        qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, ignoring:" << name.item->_path;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    }
}

void ProcessDirectoryJob::processLocalUnchanged(const NameContext &name, bool serverModified)
{
    if (name.noServerEntry) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_direction = SyncFileItem::Down;
    } else if (name.dbEntry._type == ROdidEnums::ItemTypeVirtualFileDehydration
        || name.localEntry.type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        name.item->_direction = SyncFileItem::Down;
        name.item->_type = ROdidEnums::ItemTypeVirtualFileDehydration;
    } else if (!serverModified) {
        const auto &vfs = _phase->_options._vfs;
        if (name.dbEntry._inode != name.localEntry.inode
            || (name.localEntry.isMetadataMissing && name.item->_type == ROdidEnums::ItemTypeFile
                && !FileSystem::isLnkFile(name.item->_path))
            || (vfs && vfs->needsMetadataUpdate(*name.item))) {
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
            name.item->_direction = SyncFileItem::Down;
        }
    }
}

void ProcessDirectoryJob::processPlaceholderSuffixRemoved(const NameContext &name)
{
    // The suffix was taken off a placeholder: that asks for its download.
    name.item->_direction = SyncFileItem::Down;
    if (name.noServerEntry) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_type = ROdidEnums::ItemTypeFile;
    } else {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        name.item->_type = ROdidEnums::ItemTypeVirtualFileDownload;
        name.item->_otherSize = 1;
    }
}

void ProcessDirectoryJob::processLocalTypeChange(const NameContext &name)
{
    _anyChildModified = true;
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    name.item->_direction = SyncFileItem::Up;
    name.item->_checksumHeader.clear();
    name.item->_size = name.localEntry.size;
    name.item->_modtime = name.localEntry.modtime;
    name.item->_type = name.localEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
}

void ProcessDirectoryJob::processLocalChange(const NameContext &name)
{
    _anyChildModified = true;
    if (name.dbEntry._modtime >= 1 && !isValidModtime(name.localEntry.modtime)
        && name.localEntry.size == name.dbEntry._fileSize) {
        // The disk lost the time, not the content: the journal's time is put back.
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        name.item->_direction = SyncFileItem::Down;
        name.item->_size = name.localEntry.size >= 1 ? name.localEntry.size : name.dbEntry._fileSize;
        name.item->_modtime = name.dbEntry._modtime;
        name.item->_otherModtime = name.dbEntry._modtime;
        name.item->_type = name.localEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
        qCDebug(lcDiscovery) << "RODID_INSTRUCTION_SYNC: File" << name.item->_path
                             << "if (dbEntry._modtime > 0 && localEntry.modtime <= 0)"
                             << "dbEntry._modtime:" << name.dbEntry._modtime
                             << "localEntry.modtime:" << name.localEntry.modtime;
        return;
    }

    name.item->_instruction
        = name.noServerEntry ? ROdidEnums::RODID_INSTRUCTION_NEW : ROdidEnums::RODID_INSTRUCTION_SYNC;
    name.item->_direction = SyncFileItem::Up;
    name.item->_checksumHeader.clear();
    name.item->_size = name.localEntry.size;
    name.item->_modtime = name.localEntry.modtime;
    qCDebug(lcDiscovery) << "Local file was changed: File" << name.item->_path
                         << "item->_instruction:" << name.item->_instruction << "noServerEntry:" << name.noServerEntry
                         << "item->_direction:" << name.item->_direction << "item->_size:" << name.item->_size
                         << "item->_modtime:" << name.item->_modtime;
    if (name.path._journalPath.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)
        && name.dbEntry._fileSize == name.localEntry.size && !name.dbEntry._checksumHeader.isEmpty()
        && checksumLocalFile(name.dbEntry._checksumHeader, _phase->_localRoot + name.path._localPath, name.item)
        && name.item->_checksumHeader == name.dbEntry._checksumHeader) {
        qCInfo(lcDiscovery) << "NOTE: Checksums are identical, file did not actually change: " << name.path._localPath;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
    }
}

void ProcessDirectoryJob::processLocalNew(const NameContext &name)
{
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
    name.item->_direction = SyncFileItem::Up;
    name.item->_checksumHeader.clear();
    name.item->_size = name.localEntry.size;
    name.item->_modtime = name.localEntry.modtime;
    if (name.localEntry.isDirectory) {
        name.item->_type
            = name.localEntry.isVirtualFile ? ROdidEnums::ItemTypeVirtualDirectory : ROdidEnums::ItemTypeDirectory;
    } else {
        name.item->_type = name.localEntry.isVirtualFile ? ROdidEnums::ItemTypeVirtualFile : ROdidEnums::ItemTypeFile;
    }
    if (name.localEntry.isVirtualFile && _phase->usesSuffixPlaceholders()
        && _phase->moves().isInFolderRemovedOnServer(name.item->_path)) {
        // A placeholder holds nothing to upload again with its folder: it is left alone, and the file it stood
        // for stays on the server at the name it came from.
        ignoreUnknownPlaceholder(name);
        return;
    }
    // Described as the local entry before it leaves here: the propagator may still turn it into an upload. What
    // was moved here is no new item: the folder the server removed is kept for it instead.
    if (_phase->moves().isInFolderRemovedOnServer(name.item->_initialPath) && !movedFromElsewhere(name.localEntry)
        && checkNewDeleteConflict(name.item)) {
        return;
    }
    _anyChildModified = true;

    const auto conflictRecord = _phase->_journal->caseConflictRecordByBasePath(name.item->_path);
    if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(u"(case clash from")) {
        qCInfo(lcDiscovery) << "should ignore" << name.item->_path << "has already a case clash conflict record"
                            << conflictRecord._path;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        return;
    }

    processLocalRename(name);
}

void ProcessDirectoryJob::finalizeAnalysis(const NameContext &name)
{
    QueryMode recurseQueryServer = name.recurseQueryServer;
    bool recurse = name.item->isDirectory() || name.localEntry.isDirectory || name.serverEntry.isDirectory;
    if (name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT && !name.item->isDirectory()) {
        recurse = false;
    }
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery) {
        recurse = false;
    }
    if (name.localEntry.hasInvalidPermissions) {
        recurse = true;
    }

    applyFinalisationGuards(name);

    if (name.dbEntry.isValid() && name.item->isDirectory()) {
        name.item->_encryptionStatus
            = EncryptionStatusEnums::itemStatusFromJournalStatus(name.dbEntry._e2eEncryptionStatus);
        if (name.item->isEncrypted()) {
            name.item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
                _phase->_account ? _phase->_account->capabilities().clientSideEncryptionVersion() : 0.0);
        }
    }

    if (name.localEntry.hasInvalidPermissions && name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        name.item->_direction = SyncFileItem::Down;
    }
    name.item->_localPermissionsInvalid = name.localEntry.hasInvalidPermissions;

    QueryMode recurseQueryLocal;
    if (_localQueryMode == ParentNotChanged) {
        recurseQueryLocal = ParentNotChanged;
    } else if (name.localEntry.isDirectory || name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
        recurseQueryLocal = NormalQuery;
    } else {
        recurseQueryLocal = ParentDontExist;
    }

    if (name.item->isDirectory() && name.serverEntry.isValid() && name.dbEntry.isValid()
        && name.serverEntry.etag == name.dbEntry._etag && name.dbEntry._remotePerm == name.serverEntry.remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    if (name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
        && name.item->_direction == SyncFileItem::Up && name.localEntry.isDirectory
        && !(name.serverEntry.isValid() && name.serverEntry.isDirectory)) {
        // A local folder that replaces a server file: there is no such folder on the server to list.
        recurseQueryServer = ParentDontExist;
    }
    processFileFinalize(name.item, name.path, recurse, recurseQueryLocal, recurseQueryServer);
}

void ProcessDirectoryJob::applyFinalisationGuards(const NameContext &name)
{
    // Modification time: a download must be able to set it.
    const bool down = name.item->_direction == SyncFileItem::Down
        || ((name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
                || name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT
                || name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC)
            && name.item->_direction != SyncFileItem::Up);
    if (down && !isValidModtime(name.item->_modtime)) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        name.item->_errorString = tr("Cannot sync due to invalid modification time");
        name.item->_status = SyncFileItem::NormalError;
    }

    // Quota: an upload that cannot fit is not started.
    const qint64 available = folderBytesAvailable(name.item, name.serverEntry.isValid());
    if (available >= 0 && available < name.item->_size) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << name.item->_path
                            << "- item bytes used:" << name.item->_size << "- folder bytes available: " << available;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        if (_folderPaths._serverPath.isEmpty()) {
            name.item->_errorString
                = tr("Upload of %1 exceeds %2 of space left in personal files.")
                      .arg(Utility::octetsToString(name.item->_size), Utility::octetsToString(available));
        } else {
            name.item->_errorString = tr("Upload of %1 exceeds %2 of space left in folder %3.")
                                          .arg(Utility::octetsToString(name.item->_size),
                                              Utility::octetsToString(available), _folderPaths._serverPath);
        }
        name.item->_status = SyncFileItem::NormalError;
        _phase->_anotherSyncNeeded = true;
        _phase->_delayedSyncFiles.insert(name.path._journalPath, 60);
    }

    // An editor that loses its work when the file changes under it.
    if (name.item->_type != ROdidEnums::ItemTypeVirtualFile) {
        const auto editors = busyEditorsForUpload(name);
        if (!editors.isEmpty()) {
            const QString joined = editors.join(QStringLiteral(", "));
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
            qCInfo(lcDiscovery) << "Failed, because it is open in the editor." << name.item->_path << "direction"
                                << name.item->_direction << joined;
            name.item->_errorString = tr("Could not upload file, because it is open in \"%1\".").arg(joined);
            name.item->_status = SyncFileItem::SoftError;
            _phase->_anotherSyncNeeded = true;
            _phase->_delayedSyncFiles.insert(name.path._journalPath, 60);
        }
    }
}

QStringList ProcessDirectoryJob::busyEditorsForUpload(const NameContext &name) const
{
    QStringList result;
    if (name.item->isDirectory() || name.item->_direction != SyncFileItem::Up) {
        return result;
    }
    const auto &extensions = watchedEditorExtensions();
    const bool watched = std::any_of(extensions.cbegin(), extensions.cend(),
        [&name](const QString &extension) { return name.path._localPath.endsWith(extension, Qt::CaseInsensitive); });
    if (!watched) {
        return result;
    }
    const auto processes = Utility::queryProcessInfosKeepingFileOpen(_phase->_localRoot + name.path._localPath);
    for (const auto &process : processes) {
        const auto &prefixes = watchedEditorPrefixes();
        if (std::any_of(prefixes.cbegin(), prefixes.cend(), [&process](const QString &prefix) {
                return process.processName.startsWith(prefix, Qt::CaseInsensitive);
            })) {
            result.append(process.processName);
        }
    }
    if (!result.isEmpty()) {
        result.append(QStringLiteral("PowerPDF.exe"));
    }
    return result;
}

void ProcessDirectoryJob::checkNewLocalPlaceholder(const NameContext &name)
{
    if (!name.localEntry.isVirtualFile) {
        return;
    }
    const QString filePath = _phase->_localRoot + name.path._localPath;
    const auto &vfs = _phase->_options._vfs;
    if (vfs && vfs->isDehydratedPlaceholder(filePath)) {
        qCWarning(lcDiscovery) << "Wiping virtual file without db entry for" << name.path._localPath;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_direction = SyncFileItem::Down;
    } else {
        qCWarning(lcDiscovery) << "Virtual file without db entry for" << name.path._localPath
                               << "but looks odd, keeping";
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    }
}

// ---- a local move --------------------------------------------------------------------------------------------

void ProcessDirectoryJob::processLocalRename(const NameContext &name)
{
    SyncJournalFileRecord byInode;
    if (!_phase->_journal->getFileRecordByInode(name.localEntry.inode, &byInode)) {
        reportDatabaseError();
        return;
    }
    LocalMove move = settleLocalMove(name, byInode);
    if (!move.moved && _phase->localNamesFoldCase()) {
        // Where letter case is folded, the driver may have numbered the file anew under its new letter case (a
        // FUSE driver numbers names rather than files, and a drive plugged in again numbers every file anew). The
        // journal's name that differs from it only in case may be gone from this folder: known once the whole
        // folder is.
        _caseRenameCandidates.push_back({ name, std::move(move) });
        return;
    }
    carryOutLocalRename(name, move);
}

void ProcessDirectoryJob::noteNameGoneHere(const QString &journalPath)
{
    if (_localQueryMode == NormalQuery && _phase->localNamesFoldCase()) {
        _namesGoneHere.insert(journalPath.section(QLatin1Char('/'), -1).toCaseFolded(), journalPath);
    }
}

void ProcessDirectoryJob::processCaseRenameCandidates()
{
    const auto candidates = std::exchange(_caseRenameCandidates, {});
    for (const auto &candidate : candidates) {
        LocalMove move = candidate.move;
        const auto gone = _namesGoneHere.constFind(candidate.name.localEntry.name.toCaseFolded());
        if (gone != _namesGoneHere.cend()) {
            SyncJournalFileRecord base;
            if (!_phase->_journal->getFileRecord(*gone, &base)) {
                reportDatabaseError();
                return;
            }
            if (base.isValid()) {
                qCInfo(lcDiscovery) << "Looking at" << *gone << "as the source of" << candidate.name.path._localPath
                                    << ", which differs from it only in letter case";
                auto byName = settleLocalMove(candidate.name, base);
                if (byName.moved) {
                    move = std::move(byName);
                }
            }
        }
        carryOutLocalRename(candidate.name, move);
    }
}

void ProcessDirectoryJob::carryOutLocalRename(const NameContext &name, const LocalMove &move)
{
    if (move.isE2eeMove) {
        qCDebug(lcDiscovery) << "requesting permanent deletion for" << move.sourcePath;
        _phase->moves().requestPermanentDeletion(move.sourcePath);
    }
    if (!move.moved || (move.isE2eeMove && !move.restoreInstead)) {
        takeLocalEntryAsNew(name, move);
        return;
    }
    if (!move.accepted) {
        refuseLocalMove(name, move);
        return;
    }
    const auto found = _phase->findAndCancelDeletedJob(move.sourcePath);
    if (found.first) {
        acceptLocalMoveOverRemoval(name, move, found.second);
        return;
    }
    checkLocalMoveSource(name, move);
}

ProcessDirectoryJob::LocalMove ProcessDirectoryJob::settleLocalMove(
    const NameContext &name, const SyncJournalFileRecord &base)
{
    LocalMove move;
    move.base = base;
    move.sourcePath = base.path();
    move.moved = isLocalMove(name, base);
    move.folderGoneToNewName = !move.moved && base.isValid() && base.isDirectory() && name.localEntry.isDirectory
        && !name.localEntry.isVirtualFile && move.sourcePath != name.path._localPath;
    if (!move.moved) {
        return move;
    }

    const auto &vfs = _phase->_options._vfs;
    move.isE2eeMove = base.isE2eEncrypted() || _isInsideEncryptedTree;
    const bool onlineOnly = vfs && vfs->mode() == Vfs::WindowsCfApi
        && (name.localEntry.isDirectory || vfs->isDehydratedPlaceholder(_phase->_localRoot + name.path._localPath));
    move.restoreInstead = move.isE2eeMove && onlineOnly;

    move.mountRoot = _phase->_account && _phase->_account->serverHasMountRootProperty();
    move.isExternalStorage = base._remotePerm.hasPermission(RemotePermissions::Mounted) && base.isDirectory();
    move.permissions = evaluateMovePermissions(base._remotePerm, move.sourcePath, name.item->isDirectory());
    move.accepted = move.permissions.source && move.permissions.target && !(move.mountRoot && move.isExternalStorage)
        && !move.restoreInstead;
    return move;
}

bool ProcessDirectoryJob::isLocalMove(const NameContext &name, const SyncJournalFileRecord &base)
{
    const QString sourcePath = base.path();
    if (!base.isValid()) {
        qCInfo(lcDiscovery) << "Not a move, no item in db with inode" << name.localEntry.inode;
        return false;
    }
    if (base.isDirectory() != name.item->isDirectory()) {
        qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << name.item->_type
                            << name.localEntry.type;
        return false;
    }
    if (!name.localEntry.isDirectory && !base.isVirtualFile()
        && (name.localEntry.modtime != base._modtime || name.localEntry.size != base._fileSize)) {
        qCInfo(lcDiscovery) << "Not a move, mtime or size differs, "
                            << "modtime:" << name.localEntry.modtime << base._modtime << ", "
                            << "size:" << name.localEntry.size << base._fileSize;
        return false;
    }
    // Where letter case is folded, the old name of a case-only rename finds the file at its new one.
    const bool caseOnlyRename = _phase->localNamesFoldCase()
        && sourcePath.compare(name.path._localPath, Qt::CaseInsensitive) == 0 && sourcePath != name.path._localPath;
    if (QFile::exists(_phase->_localRoot + sourcePath) && !caseOnlyRename) {
        qCInfo(lcDiscovery) << "Not a move, base file still exists at" << sourcePath;
        return false;
    }
    if (!base._checksumHeader.isEmpty() && base._type == ROdidEnums::ItemTypeFile
        && name.item->_type == ROdidEnums::ItemTypeFile) {
        // Same size and time are no proof of the same content.
        const QByteArray before = name.item->_checksumHeader;
        if (checksumLocalFile(base._checksumHeader, _phase->_localRoot + name.path._localPath, name.item)) {
            qCInfo(lcDiscovery) << "checking checksum of potential rename " << name.path._journalPath
                                << name.item->_checksumHeader << base._checksumHeader;
            if (name.item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDiscovery) << "Not a move, checksums differ";
                name.item->_checksumHeader = before;
                return false;
            }
        }
    }
    if (_phase->isRenamed(sourcePath)) {
        qCInfo(lcDiscovery) << "Not a move, base path already renamed";
        return false;
    }
    if (isInside(name.path._targetPath, sourcePath)
        || isInside(name.path._targetPath, _phase->adjustRenamedPath(sourcePath, SyncFileItem::Down))) {
        // The other side moved the destination's folder below the source: the two moves cross, and on the
        // server the folder would go into itself.
        qCInfo(lcDiscovery) << "Not a move, the destination" << name.path._targetPath << "lies inside its source"
                            << sourcePath;
        return false;
    }
    return true;
}

void ProcessDirectoryJob::takeLocalEntryAsNew(const NameContext &name, const LocalMove &move)
{
    const SyncJournalFileRecord &base = move.base;
    if (move.folderGoneToNewName) {
        _phase->moves().noteFolderGoneToNewName(move.sourcePath, name.path._localPath);
    }
    if (base.isValid() && base.isE2eEncrypted()) {
        name.item->_encryptionStatus = EncryptionStatusEnums::itemStatusFromJournalStatus(base._e2eEncryptionStatus);
        name.item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
            _phase->_account ? _phase->_account->capabilities().clientSideEncryptionVersion() : 0.0);
        if (name.item->_encryptionStatus != name.item->_serverEncryptionCapability) {
            name.item->_encryptionStatus = name.item->_serverEncryptionCapability;
        }
    }
    if (!move.moved && name.localEntry.isVirtualFile && _phase->usesSuffixPlaceholders()) {
        // Not a placeholder of this client's making (a copy of one, or a file the user gave the suffix):
        // left alone, and never sent to the server as a file.
        ignoreUnknownPlaceholder(name);
        return;
    }
    if (name.localEntry.type == ROdidEnums::ItemTypeVirtualDirectory && name.noServerEntry && !move.moved) {
        qCWarning(lcDiscovery) << "Wiping virtual directory without db entry for" << name.path._localPath;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_direction = SyncFileItem::Down;
        name.item->_type = ROdidEnums::ItemTypeVirtualDirectory;
    } else {
        checkNewLocalPlaceholder(name);
    }
    finalizeAnalysis(name);
}

void ProcessDirectoryJob::refuseLocalMove(const NameContext &name, const LocalMove &move)
{
    const SyncJournalFileRecord &base = move.base;
    if (move.restoreInstead) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        name.item->_direction = SyncFileItem::Down;
        name.item->_isRestoration = true;
        name.item->_errorString = tr("Moved to invalid target, restoring");
    }
    qCInfo(lcDiscovery) << "Move without permission to rename base file, "
                        << "source:" << move.permissions.source << ", target:" << move.permissions.target
                        << ", targetNew:" << move.permissions.targetNew
                        << ", isExternalStorage:" << move.isExternalStorage
                        << ", serverHasMountRootProperty:" << move.mountRoot
                        << ", base._remotePerm:" << base._remotePerm.toString() << ", base.path():" << move.sourcePath;
    if (name.item->isDirectory() && !name.localEntry.isVirtualFile) {
        _phase->moves().noteFolderGoneToNewName(move.sourcePath, name.path._localPath);
    }
    checkNewLocalPlaceholder(name);
    finalizeAnalysis(name);
    // A placeholder can't be uploaded at its new name in place of the move: its file stays where it was.
    const bool movedPlaceholder = base.isVirtualFile() && _phase->usesSuffixPlaceholders();
    if (!move.permissions.targetNew || move.isExternalStorage || move.restoreInstead || movedPlaceholder) {
        if (!name.localEntry.isVirtualFile && name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE) {
            Q_EMIT _phase->remnantReadOnlyFolderDiscovered(name.item);
        }
        protectMoveSource(move.sourcePath);
    }
}

void ProcessDirectoryJob::acceptLocalMoveOverRemoval(
    NameContext name, const LocalMove &move, const QByteArray &removedEtag)
{
    adoptLocalMove(name, move.base);
    name.recurseQueryServer = move.base._etag == removedEtag ? ParentNotChanged : NormalQuery;
    finalizeAnalysis(name);
}

void ProcessDirectoryJob::checkLocalMoveSource(const NameContext &name, const LocalMove &move)
{
    _pendingAsyncChecks++;
    QString serverSourcePath = _phase->_remoteRoot + _phase->adjustRenamedPath(move.sourcePath, SyncFileItem::Down);
    if (move.base.isVirtualFile() && _phase->usesSuffixPlaceholders()) {
        _phase->chopPlaceholderSuffix(serverSourcePath);
    }
    auto *job = new RequestEtagJob(_phase->_account, serverSourcePath, this);
    connect(job, &RequestEtagJob::finishedWithResult, this,
        [=, this](const HttpResult<QByteArray> &etag) { localMoveSourceChecked(etag, name, move); });
    job->start();
}

void ProcessDirectoryJob::localMoveSourceChecked(
    const HttpResult<QByteArray> &etag, NameContext name, const LocalMove &move)
{
    const QString &sourcePath = move.sourcePath;
    const bool inThisDirectory = sourcePath.startsWith(_folderPaths._journalPath)
        && sourcePath.lastIndexOf(QLatin1Char('/')) == _folderPaths._journalPath.size();
    const bool refused = !etag || (*etag != move.base._etag && !name.item->isDirectory())
        || _phase->isRenamed(sourcePath) || (isAnyParentBeingRestored(sourcePath) && !inThisDirectory);
    if (refused) {
        uploadInsteadOfLocalMove(name, move);
    } else {
        _phase->findAndCancelDeletedJob(sourcePath);
        adoptLocalMove(name, move.base);
        processFileFinalize(name.item, name.path, name.item->isDirectory(), NormalQuery,
            *etag == move.base._etag ? ParentNotChanged : NormalQuery);
    }
    _pendingAsyncChecks--;
    _phase->scheduleMoreJobsSoon();
}

void ProcessDirectoryJob::uploadInsteadOfLocalMove(const NameContext &name, const LocalMove &move)
{
    const QString &sourcePath = move.sourcePath;
    qCInfo(lcDiscovery) << "Can't rename because the etag has changed or the directory is gone or we are "
                           "restoring one of the file's parents."
                        << sourcePath;
    if (name.item->isDirectory() && !name.localEntry.isVirtualFile) {
        _phase->moves().noteFolderGoneToNewName(sourcePath, name.path._localPath);
    }
    checkNewLocalPlaceholder(name);
    // Uploaded as a new item after all: the same guards as for any other upload apply.
    finalizeAnalysis(name);
    if (move.base.isVirtualFile() && _phase->usesSuffixPlaceholders() && !_phase->isRenamed(sourcePath)) {
        // A placeholder has no content to upload in place of the move: its file stays where it was.
        protectMoveSource(sourcePath);
    }
}

void ProcessDirectoryJob::adoptLocalMove(NameContext &name, const SyncJournalFileRecord &base)
{
    const QString sourcePath = base.path();
    const QString adjusted = _phase->adjustRenamedPath(sourcePath, SyncFileItem::Down);
    _phase->moves().noteLocalRename(sourcePath, name.path._targetPath);
    name.item->_renameTarget = name.path._targetPath;
    name.path._serverPath = adjusted;
    name.item->_path = adjusted;
    name.path._journalPath = sourcePath;
    name.item->_initialPath = sourcePath;
    name.item->_modtime = base._modtime;
    name.item->_inode = base._inode;
    name.item->_fileId = base._fileId;
    name.item->_remotePerm = base._remotePerm;
    name.item->_isShared = base._isShared;
    name.item->_sharedByMe = base._sharedByMe;
    name.item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
    name.item->_etag = base._etag;
    name.item->_type = base._type;
    if (base.isVirtualFile()) {
        // the placeholder's own size says nothing of the file's
        name.item->_size = base._fileSize;
    }
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_RENAME;
    name.item->_direction = SyncFileItem::Up;
    if (name.item->_type == ROdidEnums::ItemTypeVirtualFileDownload) {
        name.item->_type = ROdidEnums::ItemTypeVirtualFile;
    } else if (name.item->_type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << name.item->_path;
        name.item->_type = ROdidEnums::ItemTypeFile;
    }
    qCInfo(lcDiscovery) << "Rename detected (up) " << name.item->_path << " -> " << name.item->_renameTarget;
}

bool ProcessDirectoryJob::movedFromElsewhere(const LocalInfo &localEntry) const
{
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base) || !base.isValid()) {
        return false;
    }
    return base.isDirectory() == localEntry.isDirectory && !QFile::exists(_phase->_localRoot + base.path());
}

void ProcessDirectoryJob::protectMoveSource(const QString &sourcePath)
{
    if (_phase->findAndCancelDeletedJob(sourcePath).first) {
        qCInfo(lcDiscovery) << "Undid remove instruction on source" << sourcePath;
        if (!_phase->_journal->deleteFileRecord(sourcePath, true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << sourcePath;
        }
        _phase->_journal->schedulePathForRemoteDiscovery(sourcePath);
        _phase->_anotherSyncNeeded = true;
    } else {
        qCInfo(lcDiscovery) << "Preventing future remove on source" << sourcePath;
        _phase->moves().protectFromRemoval(sourcePath);
    }
}

void ProcessDirectoryJob::ignoreUnknownPlaceholder(const NameContext &name)
{
    keepServerFileOfMovedPlaceholder(name.localEntry);
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    name.item->_direction = SyncFileItem::None;
    name.item->_type = SyncJournalFileRecord()._type;
    name.item->_errorString = tr("File has extension reserved for virtual files.");
    _anyChildIgnored = true;
    Q_EMIT _phase->itemDiscovered(name.item);
}

void ProcessDirectoryJob::keepServerFileOfMovedPlaceholder(const LocalInfo &localEntry)
{
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        reportDatabaseError();
        return;
    }
    if (!base.isValid() || !base.isVirtualFile()) {
        return;
    }
    const QString sourcePath = base.path();
    if (_phase->isRenamed(sourcePath) || QFile::exists(_phase->_localRoot + sourcePath)) {
        return;
    }
    qCInfo(lcDiscovery) << "The placeholder of" << sourcePath << "was moved where it can't follow; keeping the file";
    protectMoveSource(sourcePath);
}

ProcessDirectoryJob::MovePermissions ProcessDirectoryJob::evaluateMovePermissions(
    const RemotePermissions &basePermissions, const QString &sourcePath, bool isDirectory) const
{
    const RemotePermissions destination = destinationPermissions();
    const QString &folder = _folderPaths._journalPath;
    const bool inThisDirectory
        = sourcePath.startsWith(folder) && sourcePath.lastIndexOf(QLatin1Char('/')) == folder.size();
    MovePermissions result;
    result.targetNew = destination.isNull()
        || destination.hasPermission(
            isDirectory ? RemotePermissions::CanCreateFolder : RemotePermissions::CanCreateFile);
    result.target = inThisDirectory || result.targetNew;
    result.source = basePermissions.isNull()
        || basePermissions.hasPermission(inThisDirectory ? RemotePermissions::Renamable : RemotePermissions::Movable);
    return result;
}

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

// ---- conflicts and the end of the decision for one name ------------------------------------------------------

void ProcessDirectoryJob::processFileConflict(const NameContext &name)
{
    name.item->_otherSize = name.localEntry.size;
    name.item->_otherModtime = name.localEntry.modtime;

    if (name.serverEntry.isDirectory && name.localEntry.isDirectory) {
        // Two folders of one name never conflict.
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        return;
    }

    if (name.dbEntry.isVirtualFile() || name.localEntry.isVirtualFile) {
        // The placeholder is hydrated.
        name.item->_type = ROdidEnums::ItemTypeVirtualFileDownload;
    }

    const auto sizeTimeLine = [&] {
        qCDebug(lcDiscovery) << "RODID_INSTRUCTION_CONFLICT: serverEntry.size:" << name.serverEntry.size
                             << "localEntry.size:" << name.localEntry.size
                             << "serverEntry.modtime:" << name.serverEntry.modtime
                             << "localEntry.modtime:" << name.localEntry.modtime;
    };

    if (name.serverEntry.checksumHeader.isEmpty()) {
        qCDebug(lcDiscovery) << "RODID_INSTRUCTION_CONFLICT: File" << name.item->_path
                             << "if (serverEntry.checksumHeader.isEmpty())";
        sizeTimeLine();
        // Equal size and time are no proof of equal content. The conflict download compares the bytes and makes
        // no conflict copy when they are the same; taking the server's state as ours without looking could
        // record its etag for content the server never received.
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
        name.item->_direction = SyncFileItem::None;
        return;
    }

    qCDebug(lcDiscovery) << "RODID_INSTRUCTION_CONFLICT: File" << name.item->_path
                         << "if (!serverEntry.checksumHeader.isEmpty())";
    sizeTimeLine();
    const auto up = _phase->_journal->getUploadInfo(name.path._journalPath);
    if (up._valid && up._contentChecksum == name.serverEntry.checksumHeader) {
        // An upload finished on the server before its result was recorded.
        name.item->_instruction = name.localEntry.modtime == up._modtime && name.localEntry.size == up._size
            ? ROdidEnums::RODID_INSTRUCTION_NONE
            : ROdidEnums::RODID_INSTRUCTION_SYNC;
        name.item->_direction = SyncFileItem::Up;
        qCDebug(lcDiscovery) << "RODID_INSTRUCTION_SYNC: File" << name.item->_path
                             << "if (up._valid && up._contentChecksum == serverEntry.checksumHeader)";
        qCDebug(lcDiscovery) << "RODID_INSTRUCTION_SYNC: up._valid:" << up._valid
                             << "up._contentChecksum:" << up._contentChecksum
                             << "serverEntry.checksumHeader:" << name.serverEntry.checksumHeader;
        SyncJournalFileRecord record;
        if (_phase->_journal->getFileRecord(name.path._journalPath, &record)) {
            record._path = name.path._journalPath.toUtf8();
            record._etag = name.serverEntry.etag;
            record._fileId = name.serverEntry.fileId;
            record._modtime = name.serverEntry.modtime;
            record._fileSize = name.serverEntry.size;
            record._remotePerm = name.serverEntry.remotePerm;
            record._checksumHeader = name.serverEntry.checksumHeader;
            record._type = name.item->_type;
            record._isShared
                = name.serverEntry.remotePerm.hasPermission(RemotePermissions::Shared) || name.serverEntry.sharedByMe;
            record._sharedByMe = name.serverEntry.sharedByMe;
            record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            const auto written = _phase->_journal->setFileRecord(record);
            if (!written) {
                qCWarning(lcDiscovery) << "Error when setting the file record to the database" << record._path
                                       << written.error();
            }
        }
        return;
    }
    qCDebug(lcDiscovery) << "RODID_INSTRUCTION_SYNC: File" << name.item->_path
                         << "if (!up._valid && up._contentChecksum != serverEntry.checksumHeader)";
    qCDebug(lcDiscovery) << "RODID_INSTRUCTION_SYNC: up._valid:" << up._valid
                         << "up._contentChecksum:" << up._contentChecksum
                         << "serverEntry.checksumHeader:" << name.serverEntry.checksumHeader;

    // The conflict download compares the bytes (by this checksum where it can) and keeps both versions only
    // when they differ.
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
    name.item->_direction = SyncFileItem::None;
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    const auto account = _phase->_account;
    if (item->isEncrypted() && (!account || !account->capabilities().clientSideEncryptionAvailable())) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (_phase->usesSuffixPlaceholders()) {
        if (item->_type == ROdidEnums::ItemTypeVirtualFile) {
            _phase->appendPlaceholderSuffix(path._targetPath);
            if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
                _phase->appendPlaceholderSuffix(item->_renameTarget);
            } else {
                _phase->appendPlaceholderSuffix(item->_path);
            }
        }
        if (item->_type == ROdidEnums::ItemTypeVirtualFileDehydration
            && item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_path;
            _phase->appendPlaceholderSuffix(item->_renameTarget);
        }
    }

    const auto &vfs = _phase->_options._vfs;
    if (vfs && vfs->mode() != Vfs::Off
        && (item->_type == ROdidEnums::ItemTypeFile || item->_type == ROdidEnums::ItemTypeDirectory)
        && item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE
        && !vfs->isPlaceHolderInSync(_phase->_localRoot + path._localPath)) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE && !item->isDirectory() && vfs
        && vfs->mode() == Vfs::Off
        && (item->_type == ROdidEnums::ItemTypeVirtualFile || item->_type == ROdidEnums::ItemTypeVirtualFileDownload
            || item->_type == ROdidEnums::ItemTypeVirtualFileDehydration)) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ROdidEnums::ItemTypeFile;
    }

    if (path._journalPath != path._targetPath
        && (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA)) {
        // Inside a renamed directory: the unchanged child moves with it.
        ROD_ASSERT(_dirItem && _dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME);
        const auto direction = _dirItem ? _dirItem->_direction : SyncFileItem::None;
        if (direction == SyncFileItem::Down) {
            _phase->moves().noteServerRename(path._journalPath, path._targetPath);
        } else {
            _phase->moves().noteLocalRename(path._journalPath, path._targetPath);
        }
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_RENAME;
        item->_renameTarget = path._targetPath;
        item->_direction = direction;
    }

    if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery).noquote() << Utility::visibleControlCharacters(item->_discoveryTrace);
        qCInfo(lcDiscovery) << "discovered" << item->_path << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery).noquote() << Utility::visibleControlCharacters(item->_discoveryTrace);
        qCDebug(lcDiscovery) << "discovered" << item->_path << item->_instruction << item->_direction << item->_type;
    }
    // Only the log of permanent deletions reads the trace again: other items don't carry it through the run.
    if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE) {
        item->_discoveryTrace.clear();
    }

    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && account && account->e2e()
        && !account->e2e()->canEncrypt()) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    if (item->isDirectory() && item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
    }

    const bool removedInstruction = item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE;
    if (!checkPermissions(item)) {
        recurse = false;
    } else if (item->isDirectory() && item->_isRestoration) {
        // A restored folder is walked so that what is below it is restored too.
        recurse = true;
    }
    if (item->_type == ROdidEnums::ItemTypeVirtualDirectory) {
        qCDebug(lcDiscovery) << "do not recurse inside a virtual folder" << item->_path;
        recurse = false;
    }

    if (recurse) {
        auto *job
            = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTimestamp, this);
        job->setInsideEncryptedTree(_isInsideEncryptedTree || item->isEncrypted());
        if (removedInstruction) {
            // Held back until the rest of the tree is known: a rename found later takes the removal back.
            _phase->moves().noteRemoval(path._journalPath, item);
            _phase->queueDeletedDirectoryJob(path._journalPath, job);
        } else {
            connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
            _waitingSubJobs.enqueue(job);
        }
        return;
    }

    if (removedInstruction
        || (item->_type == ROdidEnums::ItemTypeVirtualFile
            && item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW)) {
        _phase->moves().noteRemoval(path._journalPath, item);
    }
    _anyChildGoesUp |= goesUp(*item);
    Q_EMIT _phase->itemDiscovered(item);
}

// ---- permission, deletion and quota checks --------------------------------------------------------------------

bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up) {
        return true;
    }

    const auto restore = [&item](const QString &message) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = message;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_path << item->_errorString;
    };

    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE: {
        if (_phase->moves().isProtectedFromRemoval(item->_path)) {
            restore(tr("Moved to invalid target, restoring"));
            return true;
        }
        const auto perms = item->_remotePerm;
        if (perms.isNull()) {
            return true;
        }
        if (perms.hasPermission(RemotePermissions::Deletable) && !isAnyParentBeingRestored(item->_path)) {
            return true;
        }
        restore(tr("Not allowed to remove, restoring"));
        return true;
    }
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE: {
        const auto perms = destinationPermissions();
        if (perms.isNull()) {
            return true;
        }
        if (item->isDirectory()) {
            if (perms.hasPermission(RemotePermissions::CanCreateFolder)) {
                return true;
            }
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add "
                                      "subfolders to that folder:"
                                   << item->_path;
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            return false;
        }
        if (perms.hasPermission(RemotePermissions::CanCreateFile)) {
            return true;
        }
        qCWarning(lcDiscovery)
            << "checkForPermission: Not allowed because you don't have permission to add files in that folder:"
            << item->_path;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
        return false;
    }
    case ROdidEnums::RODID_INSTRUCTION_SYNC: {
        const auto perms = item->_remotePerm;
        if (perms.isNull() || perms.hasPermission(RemotePermissions::Writable)) {
            return true;
        }
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_path << item->_errorString;
        // The item now describes the server's version, which is put back.
        std::swap(item->_size, item->_otherSize);
        std::swap(item->_modtime, item->_otherModtime);
        return false;
    }
    default:
        return true;
    }
}

bool ProcessDirectoryJob::checkNewDeleteConflict(const SyncFileItemPtr &item)
{
    // Only a folder the server deleted wins over what is new below it. Below a folder deleted on the disk a new
    // server name is no local file to throw away, and taking it for one would let the folder's removal delete
    // on the server what this client never saw. The removals are known by the names the journal has: below a folder
    // renamed in this run the item's journal name tells where it comes from.
    if (!_phase->moves().isInFolderRemovedOnServer(item->_initialPath)) {
        return false;
    }
    qCWarning(lcDiscovery) << "Removing local file inside a remotely deleted folder" << item->_path;
    if (item->isDirectory()) {
        // Not walked here: when the propagator uploads the folder instead, its contents follow in the next run.
        _phase->_anotherSyncNeeded = true;
    }
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
    Q_EMIT _phase->itemDiscovered(item);
    return true;
}

qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const
{
    constexpr qint64 unlimited = -3;
    const bool isTypeChange = item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    const bool isUpdateMetadataOrRename = item->_instruction != ROdidEnums::RODID_INSTRUCTION_SYNC
        && item->_instruction != ROdidEnums::RODID_INSTRUCTION_NEW;
    const bool isFileDownloadOrDirectory = item->_direction != SyncFileItem::Up || item->isDirectory();
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_path << "isTypeChange?" << isTypeChange
                         << "isUpdateMetadataOrRename?" << isUpdateMetadataOrRename << "isFileDownloadOrDirectory?"
                         << isFileDownloadOrDirectory << "_dirItem?" << _dirItem.data() << "_dirParentItem?"
                         << _dirParentItem.data() << "item->_size:" << item->_size
                         << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                         << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;
    if (item->_size == 0 || isTypeChange || isFileDownloadOrDirectory || isUpdateMetadataOrRename) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return unlimited;
    }
    if (serverEntryValid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirRecord;
        if (_phase->_journal->getFileRecord(_dirItem->_path, &dirRecord) && dirRecord.isValid()) {
            qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable"
                                 << dirRecord._folderQuota.bytesAvailable;
            return dirRecord._folderQuota.bytesAvailable;
        }
        qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
        return _dirItem->_folderQuota.bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
    return unlimited;
}

} // namespace Quarn
