#include "discovery.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace Quarn {

namespace {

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

    _phase->_noCaseClashRecordsInJournal = _phase->_journal->caseClashConflictRecordPaths().isEmpty();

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
        startAsyncLocalQuery();
    } else {
        _localQueryDone = true;
    }

    if (_localQueryDone && _serverQueryDone) {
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
        [this, serverJob](const HttpResult<QList<RemoteInfo>> &results) {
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
                _serverListing = *results;
                _serverQueryDone = true;
                if (!serverJob->_dataFingerprint.isEmpty() && _phase->_dataFingerprint.isEmpty()) {
                    _phase->_dataFingerprint = serverJob->_dataFingerprint;
                }
                if (_localQueryDone) {
                    process();
                }
                return;
            }

            const HttpError &error = results.error();
            qCWarning(lcDiscovery) << "Server error in directory" << _folderPaths._serverPath << error.code;
            if (_dirItem && error.code >= 403) {
                // This folder is skipped, not the run.
                _dirItem->_httpResultCode = static_cast<quint16>(error.code);
                if (error.code >= 500) {
                    // A server failure is a problem of this run, and the folder is listed again in the next one.
                    _dirItem->_status = SyncFileItem::NormalError;
                    _phase->_anotherSyncNeeded = true;
                }
                skipDirectory(error.message);
                return;
            }
            qCWarning(lcDiscovery) << "Error:" << error.message;
            // The run ends; this job must never report itself done.
            _pendingAsyncChecks = -1;
            Q_EMIT _phase->fatalError(error.message, ErrorCategory::NetworkError);
        });

    _phase->_activeJobCount++;
    _pendingAsyncChecks++;
    _serverListingInFlight = true;
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    const QString localPath = _phase->_localRoot + _folderPaths._localPath;
    auto *localJob = new DiscoverySingleLocalDirectoryJob(
        _phase->_account, localPath, _phase->_options._vfs.data(), _phase->_filesystemPermissionsReliable, nullptr);

    _phase->_activeJobCount++;
    _pendingAsyncChecks++;
    _localListingInFlight = true;

    // Every handler first gives the listing slot back, unless the directory was skipped meanwhile (which did).
    const auto listingReported = [this] {
        if (!_localListingInFlight) {
            return false;
        }
        _localListingInFlight = false;
        _phase->_activeJobCount--;
        _pendingAsyncChecks--;
        return true;
    };

    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, this, [this](const SyncFileItemPtr &item) {
        // The listing names the entry by its full local path; items carry paths relative to the sync folder.
        if (item->_path.startsWith(_phase->_localRoot)) {
            item->_path = item->_path.mid(_phase->_localRoot.size());
        }
        if (item->_initialPath.isEmpty()) {
            item->_initialPath = item->_path;
        }
        Q_EMIT _phase->itemDiscovered(item);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _anyChildIgnored = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this,
        [this, listingReported](const QString &msg) {
            if (!listingReported()) {
                return;
            }
            if (_serverListingJob && _serverListingInFlight) {
                // The run ends here; the listing's own failure would only say so a second time.
                disconnect(_serverListingJob, nullptr, this, nullptr);
                _serverListingJob->abort();
                _serverListingInFlight = false;
                _phase->_activeJobCount--;
            }
            _pendingAsyncChecks = -1;
            Q_EMIT _phase->fatalError(msg, ErrorCategory::NetworkError);
        });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this,
        [this, listingReported](const QString &msg) {
            if (!listingReported()) {
                return;
            }
            if (_dirItem) {
                skipDirectory(msg);
            } else {
                _pendingAsyncChecks = -1;
                Q_EMIT _phase->fatalError(msg, ErrorCategory::GenericError);
            }
        });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this,
        [this, listingReported](const QVector<LocalInfo> &results) {
            if (!listingReported()) {
                return;
            }
            _localListing = results;
            _localQueryDone = true;
            if (_serverQueryDone) {
                process();
            }
        });

    QThreadPool::globalInstance()->start(localJob);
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
            if (_anyChildIgnored && _dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_path << "direction"
                                    << _dirItem->_direction;
                _dirItem->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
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

void ProcessDirectoryJob::subJobFinished()
{
    auto *job = qobject_cast<ProcessDirectoryJob *>(sender());
    ROD_ASSERT(job);
    if (!job) {
        return;
    }

    _anyChildIgnored |= job->_anyChildIgnored;
    _anyChildModified |= job->_anyChildModified;

    if (job->_dirItem) {
        Q_EMIT _phase->itemDiscovered(job->_dirItem);
    }

    const auto count = _startedSubJobs.removeAll(job);
    ROD_ASSERT(count == 1);
    job->deleteLater();
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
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

    EntriesTable entries;
    for (auto &serverEntry : _serverListing) {
        auto &entry = entries[serverEntry.name];
        entry.serverEntry = std::move(serverEntry);
    }
    _serverListing.clear();

    const QByteArray pathU8 = _folderPaths._journalPath.toUtf8();
    const bool journalRead = _phase->_journal->listFilesInPath(pathU8, [&](const SyncJournalFileRecord &record) {
        // The cut is counted in bytes of the UTF-8 forms.
        const QByteArray nameU8 = pathU8.isEmpty() ? record._path : record._path.mid(pathU8.size() + 1);
        QString name = QString::fromUtf8(nameU8);
        if (isVirtualType(record._type) && usesSuffixPlaceholders()) {
            chopVirtualFileSuffix(name);
        }
        auto &dbEntry = entries[name].dbEntry;
        dbEntry = record;
        applyDbPinState(dbEntry);
    });
    if (!journalRead) {
        reportDatabaseError();
        return;
    }

    for (auto &localEntry : _localListing) {
        entries[localEntry.name].localEntry = localEntry;
    }
    if (usesSuffixPlaceholders()) {
        // A placeholder is listed under its suffixed name but belongs with the plain name. A second pass, so that
        // the outcome does not depend on the order of the listing.
        for (const auto &localEntry : std::as_const(_localListing)) {
            if (!localEntry.isVirtualFile) {
                continue;
            }
            const auto suffixedIt = entries.find(localEntry.name);
            if (suffixedIt == entries.end()) {
                continue;
            }
            const bool hasOtherData = suffixedIt->second.serverEntry.isValid() || suffixedIt->second.dbEntry.isValid();
            QString plainName = localEntry.name;
            chopVirtualFileSuffix(plainName);
            auto &plainEntry = entries[plainName];
            // entries[] may not invalidate iterators of a std::map; suffixedIt stays good.
            if (!plainEntry.localEntry.isValid()) {
                std::swap(plainEntry.localEntry, suffixedIt->second.localEntry);
                if (!hasOtherData) {
                    entries.erase(suffixedIt);
                }
            } else if (!hasOtherData) {
                suffixedIt->second.processingName = plainName;
            }
        }
    }
    _localListing.clear();

    for (auto &[name, entry] : entries) {
        auto path = _folderPaths.appendName(entry.processingName.isEmpty() ? name : entry.processingName);

        if (!_phase->_listExclusiveFiles.isEmpty() && !_phase->_listExclusiveFiles.contains(path._serverPath)) {
            qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath
                                << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (usesSuffixPlaceholders()) {
            if (entry.dbEntry.isValid()) {
                path._journalPath = entry.dbEntry.path();
            } else if (entry.localEntry.isVirtualFile) {
                path._journalPath = PathTuple::joinPath(_folderPaths._journalPath, entry.localEntry.name);
            }
            if (entry.localEntry.isValid()) {
                path._localPath = PathTuple::joinPath(_folderPaths._localPath, entry.localEntry.name);
            } else if (isVirtualType(entry.dbEntry._type)) {
                appendPlaceholderSuffix(path._localPath);
            }
        }

        if (!entry.serverEntry.e2eMangledName.isEmpty()) {
            const auto rootPathLength = qMax<qsizetype>(0, _phase->_remoteRoot.size() - 1);
            path._serverPath = entry.serverEntry.e2eMangledName.mid(rootPathLength);
        }

        const bool isHidden = entry.localEntry.isHidden || (!name.isEmpty() && name.startsWith(QLatin1Char('.')));

        bool encryptionNotSetUp = false;
        if (entry.serverEntry.isValid() && entry.serverEntry.isE2eEncrypted && _phase->_account
            && _phase->_account->e2e() && !_phase->_account->e2e()->isInitialized()) {
            blockEncryptedFolderUntilSetup(path._serverPath + QLatin1Char('/'));
            encryptionNotSetUp = true;
        }

        const bool isBlacklisted = _serverQueryMode == InBlackList
            || _phase->isInSelectiveSyncBlackList(path._journalPath) || encryptionNotSetUp;

        if (handleExcluded(path._targetPath, entry, entries, isHidden, isBlacklisted)) {
            continue;
        }

        if (isBlacklisted) {
            processBlacklisted(path, entry.localEntry, entry.dbEntry);
            continue;
        }

        if (entry.serverEntry.isValid()) {
            entry.serverEntry.etag = Utility::normalizeEtag(entry.serverEntry.etag);
        }
        processFile(std::move(path), entry.localEntry, entry.serverEntry, entry.dbEntry);
    }

    // Only the first merge of a run is restricted to the exclusive files.
    _phase->_listExclusiveFiles.clear();
    QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
}

void ProcessDirectoryJob::applyDbPinState(SyncJournalFileRecord &record)
{
    if (!usesSuffixPlaceholders()) {
        return;
    }
    auto pinState = _phase->_journal->internalPinStates().rawForPath(record._path);
    const PinState state = pinState && *pinState != PinState::Inherited ? *pinState : _folderPinState;
    if (record._type == ROdidEnums::ItemTypeFile && state == PinState::OnlineOnly) {
        record._type = ROdidEnums::ItemTypeVirtualFileDehydration;
    } else if (record._type == ROdidEnums::ItemTypeVirtualFile && state == PinState::AlwaysLocal) {
        record._type = ROdidEnums::ItemTypeVirtualFileDownload;
    }
}

void ProcessDirectoryJob::blockEncryptedFolderUntilSetup(const QString &path)
{
    const QString entry = Utility::trailingSlashPath(path);
    for (const auto type :
        { SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist }) {
        bool ok = false;
        const auto stored = _phase->_journal->getSelectiveSyncList(type, &ok);
        if (!ok) {
            // An unreadable list is left alone rather than replaced by one entry; the folder is still blocked
            // for this run by the caller.
            qCWarning(lcDiscovery) << "Could not read the selective sync list" << type << "to block" << entry;
            continue;
        }
        QSet<QString> set(stored.cbegin(), stored.cend());
        set.insert(entry);
        QStringList list(set.cbegin(), set.cend());
        std::sort(list.begin(), list.end());
        _phase->_journal->setSelectiveSyncList(type, list);
    }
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
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_path << "direction"
                            << item->_direction;
        _anyChildIgnored = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_path << item->_instruction << item->_direction
                        << item->isDirectory();

    if (item->isDirectory() && item->_instruction != ROdidEnums::RODID_INSTRUCTION_IGNORE) {
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTimestamp, this);
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _waitingSubJobs.enqueue(job);
    } else {
        Q_EMIT _phase->itemDiscovered(item);
    }
}

// ---- exclusion and name checks -------------------------------------------------------------------------------

bool ProcessDirectoryJob::handleExcluded(
    const QString &path, const Entries &entries, const EntriesTable &allEntries, bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.localEntry.isDirectory || entries.serverEntry.isDirectory;

    RODID_EXCLUDE_TYPE excluded = _phase->_excludedFiles ? _phase->_excludedFiles->traversalPatternMatch(
                                      path, isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile)
                                                         : RODID_EXCLUDE_NONE;

    // The file name ends where the path does.
    if (excluded == RODID_EXCLUDE_NONE && path.endsWith(QLatin1Char(' '))) {
        excluded = RODID_EXCLUDE_TRAILING_BLANK;
    }

    const bool wasSyncedAlready = entries.serverEntry.isValid() || entries.dbEntry.isValid();

    if (isSpaceExclusion(excluded)
        && (!_phase->_enforceWindowsFileNameCompatibility
            || _phase->_acceptedInvalidFileNames.contains(_phase->_localRoot + path))) {
        excluded = RODID_EXCLUDE_NONE;
    }

    bool isInvalidPattern = false;
    if (excluded == RODID_EXCLUDE_NONE && !wasSyncedAlready && _phase->matchesInvalidFilenamePattern(path)) {
        excluded = RODID_EXCLUDE_BAD_NAME;
        isInvalidPattern = true;
    }

    if (excluded == RODID_EXCLUDE_NONE && !entries.dbEntry.isValid() && _phase->_ignoreHiddenFiles && isHidden) {
        // A hidden file synced before stays in the sync.
        excluded = RODID_EXCLUDE_HIDDEN_ENTRY;
    }

    // Only new local names are checked against the server's rules; names the server or the journal know are never
    // refused here.
    const QString &localName = entries.localEntry.name;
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

    if (excluded == RODID_EXCLUDE_NONE && entries.localEntry.isLocked
        && (!entries.dbEntry.isValid() || !entries.serverEntry.isValid()
            || entries.serverEntry.etag == entries.dbEntry._etag)) {
        const QString absolutePath = _phase->_localRoot + path;
        qCInfo(lcDiscovery) << absolutePath << "is locked"
                            << "exluding it from sync";
        excluded = RODID_EXCLUDE_LOCKED;
        Q_EMIT _phase->seenLockedFile(absolutePath);
    }

    if (excluded == RODID_EXCLUDE_NONE && !entries.localEntry.isSymLink) {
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

    if (entries.localEntry.isSymLink) {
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
            if (item->_path.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else {
                QChar invalidCharacter;
                for (const QChar candidate : { u'\\', u':', u'?', u'*', u'"', u'<', u'>', u'|' }) {
                    if (item->_path.contains(candidate)) {
                        invalidCharacter = candidate;
                        break;
                    }
                }
                if (!invalidCharacter.isNull()) {
                    item->_errorString = isDirectory
                        ? tr("Folder names containing the character \"%1\" are not supported on this file system.")
                              .arg(invalidCharacter)
                        //: %1: the invalid character
                        : tr("File names containing the character \"%1\" are not supported on this file system.")
                              .arg(invalidCharacter);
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

        if (isSpaceExclusion(excluded) && entries.localEntry.isValid()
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
    for (const auto &directory : std::as_const(_phase->_directoriesToRestore)) {
        if (file.startsWith(directory + QLatin1Char('/'))) {
            qCWarning(lcDiscovery) << "File" << file << " is within the tree that's being restored" << directory;
            return true;
        }
    }
    return false;
}

// ---- folder quota, case-clash copies, placeholder suffixes ---------------------------------------------------

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path, const EntriesTable &allEntries)
{
    const auto conflictRecord = _phase->_journal->caseConflictRecordByPath(QString::fromUtf8(path.toUtf8()));
    if (!conflictRecord.isValid()) {
        // Only a copy this client made and recorded may be removed; a file that merely looks like one is the
        // user's own.
        qCInfo(lcDiscovery) << "no case clash conflict record for" << path << ", keeping it";
        return false;
    }
    const QString baseName
        = QFileInfo(_phase->_localRoot + QLatin1Char('/') + QString::fromUtf8(conflictRecord._initialBasePath))
              .fileName();

    if (allEntries.find(baseName) == allEntries.end()) {
        qCDebug(lcDiscovery) << "original entry:" << baseName
                             << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int numberOfActualClashes = 0;
    for (const auto &[name, entries] : allEntries) {
        if (name.compare(baseName, Qt::CaseInsensitive) == 0 && entries.serverEntry.isValid()) {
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

bool ProcessDirectoryJob::usesSuffixPlaceholders() const
{
    return _phase->_options._vfs && _phase->_options._vfs->mode() == Vfs::WithSuffix;
}

bool ProcessDirectoryJob::hasPlaceholderSuffix(const QString &name) const
{
    if (!usesSuffixPlaceholders()) {
        return false;
    }
    const QString suffix = _phase->_options._vfs->fileSuffix();
    return !suffix.isEmpty() && name.endsWith(suffix, Qt::CaseSensitive);
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!usesSuffixPlaceholders()) {
        return;
    }
    if (hasPlaceholderSuffix(str)) {
        str.chop(_phase->_options._vfs->fileSuffix().size());
    } else {
        qCDebug(lcDiscovery) << "has no suffix" << str;
    }
}

void ProcessDirectoryJob::appendPlaceholderSuffix(QString &path) const
{
    if (_phase->_options._vfs) {
        path += _phase->_options._vfs->fileSuffix();
    }
}

void ProcessDirectoryJob::reportDatabaseError()
{
    // The run ends; this job must never report itself done.
    _pendingAsyncChecks = -1;
    Q_EMIT _phase->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

// ---- the decision for one name -------------------------------------------------------------------------------
//
// What follows decides the plain cases: new, changed and removed names on either side, type changes, folders
// new on both sides, unchanged folders left unlisted, and the walk into sub-directories. Renames, placeholders,
// encrypted folders, server permissions and the finer conflict rules are not decided here yet.

void ProcessDirectoryJob::processFile(
    PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (_phase->isRenamed(path._journalPath)) {
        qCDebug(lcDiscovery) << "Ignoring renamed";
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_path = path._targetPath;
    item->_initialPath = path._journalPath;
    item->_otherSize = dbEntry._fileSize;
    item->_otherModtime = dbEntry._modtime;
    // the local file as this discovery saw it: what the transfers compare against before they replace it
    if (localEntry.isValid()) {
        item->_localSizeAtDiscovery = localEntry.size;
        item->_localModtimeAtDiscovery = localEntry.modtime;
    }
    if (item->_type == ROdidEnums::ItemTypeVirtualFileDownload) {
        item->_type = ROdidEnums::ItemTypeVirtualFile;
    } else if (item->_type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        item->_type = ROdidEnums::ItemTypeFile;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::Shared) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item->_type = serverEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    item->_lockStatus = serverEntry.lockStatus;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockOwnerEditor = serverEntry.lockOwnerEditor;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota = serverEntry.folderQuota;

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
        return;
    }

    if (dbEntry.isValid()) {
        if (serverEntry.isDirectory) {
            _phase->checkSelectiveSyncExistingFolder(path._serverPath);
        }
        QueryMode recurseQueryServer = _serverQueryMode;
        if (serverEntry.isDirectory != dbEntry.isDirectory()) {
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = serverEntry.size;
        } else if (!serverEntry.remotePerm.isNull()
            && !serverEntry.remotePerm.hasPermission(RemotePermissions::Readable)) {
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._etag != serverEntry.etag) {
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = serverEntry.size;
            if (serverEntry.isDirectory) {
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
            } else if (!localEntry.isValid() && _localQueryMode != ParentNotChanged) {
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
            } else {
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
            }
        } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverEntry.size
            && dbEntry._fileSize == serverEntry.size) {
            item->_direction = SyncFileItem::Down;
            item->_modtime = serverEntry.modtime;
            item->_size = serverEntry.size;
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        } else if (!(dbEntry._remotePerm == serverEntry.remotePerm) || dbEntry._fileId != serverEntry.fileId) {
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            // Unchanged on the server: nothing below it is listed there again.
            recurseQueryServer = ParentNotChanged;
        }
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    // New on the server.
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;
    if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::Readable)) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }
    postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
}

void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (item->isDirectory()) {
        _pendingAsyncChecks++;
        _phase->checkSelectiveSyncNewFolder(path._serverPath, serverEntry.remotePerm, [=, this](bool result) {
            _pendingAsyncChecks--;
            if (!result) {
                processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
            }
            QTimer::singleShot(0, _phase, &DiscoveryPhase::scheduleMoreJobs);
        });
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    const bool noServerEntry = (_serverQueryMode != ParentNotChanged && !serverEntry.isValid())
        || (_serverQueryMode == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry) {
        recurseQueryServer = ParentDontExist;
    }
    const auto instruction = item->_instruction;
    const bool serverModified = instruction == ROdidEnums::RODID_INSTRUCTION_NEW
        || instruction == ROdidEnums::RODID_INSTRUCTION_SYNC || instruction == ROdidEnums::RODID_INSTRUCTION_RENAME
        || instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota {};
    if (serverModified) {
        _anyChildModified = true;
    }

    const auto finalize = [&] {
        bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT && !item->isDirectory()) {
            recurse = false;
        }
        if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery) {
            recurse = false;
        }
        if (localEntry.hasInvalidPermissions) {
            recurse = true;
        }

        const bool down = item->_direction == SyncFileItem::Down
            || ((item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
                    || item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT
                    || item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC)
                && item->_direction != SyncFileItem::Up);
        if (down && !isValidModtime(item->_modtime)) {
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
            item->_errorString = tr("Cannot sync due to invalid modification time");
            item->_status = SyncFileItem::NormalError;
        }

        if (localEntry.hasInvalidPermissions && item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE) {
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
        item->_localPermissionsInvalid = localEntry.hasInvalidPermissions;

        QueryMode recurseQueryLocal;
        if (_localQueryMode == ParentNotChanged) {
            recurseQueryLocal = ParentNotChanged;
        } else if (localEntry.isDirectory || item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
            recurseQueryLocal = NormalQuery;
        } else {
            recurseQueryLocal = ParentDontExist;
        }

        if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
            && dbEntry._remotePerm == serverEntry.remotePerm) {
            recurseQueryServer = ParentNotChanged;
        }
        processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
    };

    if (!localEntry.isValid()) {
        if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
            if (noServerEntry) {
                qCInfo(lcDiscovery) << "File" << item->_path << "is not anymore on server. Going to delete it locally.";
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            }
        } else if (noServerEntry) {
            // Gone on both sides: only the journal row is left.
            qCInfo(lcDiscovery).nospace()
                << "Stale DB entry (missing local/server entries)"
                << " path=" << path._journalPath << " db_etag=" << dbEntry._etag << " db_inode=" << dbEntry._inode;
            if (!_phase->_journal->deleteFileRecord(path._journalPath, true)) {
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path._journalPath;
                Q_EMIT _phase->fatalError(
                    tr("Error while deleting file record %1 from the database").arg(path._journalPath),
                    ErrorCategory::GenericError);
            }
            return;
        } else if (!serverModified) {
            // Removed locally.
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Up;
        }
        finalize();
        return;
    }

    item->_inode = localEntry.inode;
    if (dbEntry.isValid()) {
        const bool typeChange = localEntry.isDirectory != dbEntry.isDirectory();
        if (!typeChange
            && ((localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize)
                || localEntry.isDirectory)) {
            // Unchanged locally.
            if (noServerEntry) {
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (!serverModified && dbEntry._inode != localEntry.inode) {
                item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
            finalize();
            return;
        }

        _anyChildModified = true;
        if (serverModified) {
            processFileConflict(item, localEntry, serverEntry, dbEntry);
        } else if (typeChange) {
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            item->_type = localEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
        } else {
            item->_instruction = noServerEntry ? ROdidEnums::RODID_INSTRUCTION_NEW : ROdidEnums::RODID_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
        }
        finalize();
        return;
    }

    if (serverModified) {
        // New on both sides.
        processFileConflict(item, localEntry, serverEntry, dbEntry);
        finalize();
        return;
    }

    item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_type = localEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
    _anyChildModified = true;
    finalize();
}

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_otherSize = localEntry.size;
    item->_otherModtime = localEntry.modtime;
    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // Two folders of one name never conflict.
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    // Without checksums equal size and time are taken as the same content only when the journal saw no local
    // change; with checksums nothing is taken as equal.
    const bool isConflict = !serverEntry.checksumHeader.isEmpty() || serverEntry.size != localEntry.size
        || serverEntry.modtime != localEntry.modtime || (dbEntry.isValid() && localEntry.modtime != dbEntry._modtime);
    if (isConflict) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
        item->_direction = SyncFileItem::None;
    } else {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, const PathTuple &path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery) << "discovered" << item->_path << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery) << "discovered" << item->_path << item->_instruction << item->_direction << item->_type;
    }

    if (item->isDirectory() && item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
    }
    const auto removedInstruction = item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE;

    if (recurse) {
        auto *job
            = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastSyncTimestamp, this);
        job->setInsideEncryptedTree(_isInsideEncryptedTree || item->isEncrypted());
        if (removedInstruction) {
            // Held back until the rest of the tree is known: a rename found later takes the removal back.
            _phase->_deletedItems[path._journalPath] = item;
            _phase->queueDeletedDirectoryJob(path._journalPath, job);
        } else {
            connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
            _waitingSubJobs.enqueue(job);
        }
        return;
    }

    if (removedInstruction) {
        _phase->_deletedItems[path._journalPath] = item;
    }
    Q_EMIT _phase->itemDiscovered(item);
}

} // namespace Quarn
