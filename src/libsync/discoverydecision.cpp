#include "discoverydecision.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "discoveryexclusion.h"
#include "discoverylocalmoves.h"
#include "discoverynameend.h"
#include "filesystembase.h"
#include "rodid_vio_local.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace Quarn {

using enum ProcessDirectoryJob::QueryMode;

namespace {

bool isVirtualType(ROdidEnums::ItemType type)
{
    return type == ROdidEnums::ItemTypeVirtualFile || type == ROdidEnums::ItemTypeVirtualFileDownload;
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

constexpr qint64 encryptedSizeOffset = 16;

} // namespace

DiscoveryDecision::DiscoveryDecision(const DiscoveryTurn &turn, DiscoveryTurnHost &host, DiscoveryPhase *phase,
    DiscoveryExclusion &exclusion, DiscoveryLocalMoves &localMoves, DiscoveryNameEnd &nameEnd)
    : _turn(turn)
    , _host(host)
    , _phase(phase)
    , _exclusion(exclusion)
    , _localMoves(localMoves)
    , _nameEnd(nameEnd)
{
}

// ---- the merged entries of a name ----------------------------------------------------------------------------

void DiscoveryDecision::processMergedEntry(
    const QString &name, NameEntries &entry, const MergedEntriesTable *allEntries)
{
    auto path = _turn.folderPaths().appendName(entry.processingName.isEmpty() ? name : entry.processingName);

    if (!_phase->listExclusiveFiles().isEmpty() && !_phase->listExclusiveFiles().contains(path._serverPath)) {
        qCInfo(lcDiscovery) << "Skipping a file:" << path._serverPath
                            << "as it is not listed in the _listExclusiveFiles";
        return;
    }

    if (_phase->usesSuffixPlaceholders()) {
        if (entry.dbEntry().isValid()) {
            path._journalPath = entry.dbEntry().path();
        } else if (entry.localEntry().isVirtualFile) {
            path._journalPath = PathTuple::joinPath(_turn.folderPaths()._journalPath, entry.localEntry().name);
        }
        if (entry.localEntry().isValid()) {
            path._localPath = PathTuple::joinPath(_turn.folderPaths()._localPath, entry.localEntry().name);
        } else if (isVirtualType(entry.dbEntry()._type)) {
            _phase->appendPlaceholderSuffix(path._localPath);
        }
    }

    if (!entry.serverEntry().e2eMangledName().isEmpty()) {
        const auto rootPathLength = qMax<qsizetype>(0, _phase->settings().remoteRoot.size() - 1);
        path._serverPath = entry.serverEntry().e2eMangledName().mid(rootPathLength);
    }

    const bool isHidden = entry.localEntry().isHidden || (!name.isEmpty() && name.startsWith(QLatin1Char('.')));

    // A server folder that another sync folder of the account syncs is never this folder's, whatever its lists say:
    // it is left out as an unticked one is.
    const bool syncedElsewhere = _phase->isSyncedElsewhere(path._serverPath)
        || (path._targetPath != path._serverPath && _phase->isSyncedElsewhere(path._targetPath));
    const bool isBlacklisted = _turn.serverQueryMode() == InBlackList
        || _phase->isInSelectiveSyncBlackList(path._journalPath) || syncedElsewhere;
    // An encrypted folder this device cannot read (its encryption identity is missing or not unlocked yet)
    // waits; a folder the user took out of the sync goes on the way of every such folder.
    const bool waitsForEncryption = !isBlacklisted && cannotReadEncrypted(entry);

    _turnEntries = allEntries;
    if (_exclusion.handleExcluded(path, entry, allEntries, isHidden, isBlacklisted || waitsForEncryption)) {
        return;
    }

    if (isBlacklisted) {
        processBlacklisted(path, entry.localEntry(), entry.dbEntry(), syncedElsewhere);
        return;
    }

    if (waitsForEncryption) {
        blockEncryptedFolderUntilSetup(path._serverPath + QLatin1Char('/'));
        processWaitingForEncryption(path, entry);
        return;
    }

    // The entries are the name's own for its turn: they move into the context.
    NameContext context {
        .item = {},
        .path = std::move(path),
        .localEntry = std::move(entry.local),
        .serverEntry = std::move(entry.server),
        .dbEntry = std::move(entry.db),
    };
    if (context.serverEntry.isValid()) {
        context.serverEntry.etag = Utility::normalizeEtag(context.serverEntry.etag);
    }
    processFile(context);
}

bool DiscoveryDecision::cannotReadEncrypted(const NameEntries &entry) const
{
    const auto &account = _phase->settings().account;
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

void DiscoveryDecision::blockEncryptedFolderUntilSetup(const QString &path)
{
    // Noted for the unlocking, which has the next run list the folder on the server again. It stays off the
    // block list: a blocked folder's unchanged local files are removed, and these are the user's files, only
    // waiting for the identity.
    const QString entry = Utility::trailingSlashPath(path);
    const auto type = SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist;
    bool ok = false;
    const auto stored = _phase->settings().journal->getSelectiveSyncList(type, &ok);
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
    _phase->settings().journal->setSelectiveSyncList(type, list);
}

void DiscoveryDecision::processWaitingForEncryption(const PathTuple &path, const NameEntries &entry)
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
    item->_errorString = ProcessDirectoryJob::waitingForEncryptionText();
    _host.childIgnored();
    qCInfo(lcDiscovery) << "Waiting for the end-to-end encryption identity:" << item->_path;
    Q_EMIT _phase->itemDiscovered(item);
}

void DiscoveryDecision::processBlacklisted(
    const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry, bool syncedElsewhere)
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
        && ((!localEntry.isDirectory
                && localFileUnchanged(
                    localEntry.size, localEntry.modtime, dbEntry, _phase->settings().localRoot + path._localPath))
            || (localEntry.isDirectory && dbEntry.isDirectory()))) {
        // Unchanged since the last sync: the local copy goes.
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        // The folder is no longer synced, but this was changed here since its last sync: the user's work stays.
        item->_errorString = syncedElsewhere
            ? tr("Its folder is synced by another folder sync connection of this account: what is here stays on "
                 "this computer and is not uploaded.")
            : tr("Changed here after its folder was no longer synced: the changes stay on this "
                 "computer and are not uploaded.");
        qCInfo(lcDiscovery) << "Kept, changed locally in a folder that is no longer synced:" << item->_path
                            << "direction" << item->_direction;
        _host.childIgnored();
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_path << item->_instruction << item->_direction
                        << item->isDirectory();

    if (item->isDirectory() && item->_instruction != ROdidEnums::RODID_INSTRUCTION_IGNORE) {
        _host.walkSubFolder({ .path = path, .item = item, .queryLocal = NormalQuery, .queryServer = InBlackList });
    } else {
        Q_EMIT _phase->itemDiscovered(item);
    }
}

// ---- the item and the server's side --------------------------------------------------------------------------

void DiscoveryDecision::processFile(NameContext &name)
{
    const PathTuple &path = name.path;
    const LocalInfo &localEntry = name.localEntry;
    const RemoteInfo &serverEntry = name.serverEntry;
    const SyncJournalFileRecord &dbEntry = name.dbEntry;
    // The comparison line is written to the log for every item that changes, and for all of them with debug
    // output on; building it costs more than the rest of an unchanged name's discovery. Where the journal and the
    // disk hold the name, and the server lists it or did not change its folder, the three entries stay as they are
    // to the name's end: the line is made there, once the item is known to change.
    name.traceAtEnd = dbEntry.isValid() && localEntry.isValid()
        && (serverEntry.isValid() || _turn.serverQueryMode() == ParentNotChanged);
    const QString note = name.traceAtEnd ? QString() : _nameEnd.discoveryTrace(name);

    if (_phase->isRenamed(path._journalPath)) {
        if (serverEntry.isValid() && dbEntry.isValid() && serverEntry.fileId != dbEntry._fileId
            && _phase->moves().isRenamedOnServer(path._journalPath)) {
            // The server moved the journal's file away (found before the move of a folder above it) and holds
            // another one under its name: that one is new here, and its item would work on the local file the move
            // takes. It waits for the next run, which lists the folder again.
            qCInfo(lcDiscovery) << "Another file took the name of one the server moved away, for the next run"
                                << path._targetPath;
            _phase->settings().journal->schedulePathForRemoteDiscovery(path._targetPath);
            _phase->outcome().setAnotherSyncNeeded();
            return;
        }
        qCDebug(lcDiscovery) << "Ignoring renamed";
        return;
    }

    {
        // The item's paths are the tuple's (set below): the record's own is not converted into it first.
        QByteArray recordPath = std::exchange(name.dbEntry._path, QByteArray());
        name.item = SyncFileItem::fromSyncJournalFileRecord(name.dbEntry);
        name.dbEntry._path = std::move(recordPath);
    }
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
                _localMoves.keepServerFileOfMovedPlaceholder(localEntry);
            }
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
            item->_errorString = tr("File has extension reserved for virtual files.");
            _host.childIgnored();
            Q_EMIT _phase->itemDiscovered(item);
            return;
        }
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(name);
        return;
    }

    // A download the journal or the disk asks for still happens although the server side was not listed.
    if (_turn.serverQueryMode() == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ROdidEnums::ItemTypeVirtualFileDownload
            || localEntry.type == ROdidEnums::ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _turn.localQueryMode() == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        item->_type = ROdidEnums::ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(name, _turn.serverQueryMode());
}

void DiscoveryDecision::processFileAnalyzeRemoteInfo(NameContext &name)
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
    processFileAnalyzeLocalInfo(name, _turn.serverQueryMode());
}

void DiscoveryDecision::takeServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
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
        const auto account = _phase->settings().account;
        item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
            account ? account->capabilities().clientSideEncryptionVersion() : 0.0);
    }
    item->_e2eMangledName.clear();
    if (serverEntry.isE2eEncrypted && !serverEntry.e2eMangledName().isEmpty()) {
        item->_e2eMangledName
            = serverEntry.e2eMangledName().mid(std::max<qsizetype>(0, _phase->settings().remoteRoot.size() - 1));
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

void DiscoveryDecision::refuseEntryOfNoName(const RemoteInfo &serverEntry)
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
    item->_path = _turn.folderPaths().appendName(shown)._targetPath;
    item->_initialPath = item->_path;
    item->_type = serverEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = tr("The server lists an entry named “%1” in this folder, which is no name a file or folder "
                            "can have: it cannot be synchronized.",
        "server error")
                             .arg(serverEntry.name);
    _host.childIgnored();
    qCWarning(lcDiscovery) << "The server lists an entry of no name" << item->_path;
    Q_EMIT _phase->itemDiscovered(item);
}

bool DiscoveryDecision::refuseServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
{
    if (serverEntry.fieldTooLong) {
        // Nothing of the entry was kept: the name is left alone on both sides.
        qCWarning(lcDiscovery) << "The server lists" << item->_path << "with a property longer than a server sends";
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        _host.childIgnored();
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
        _host.childIgnored();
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
        _host.childIgnored();
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        Q_EMIT _phase->itemDiscovered(item);
        return true;
    }
    return false;
}

void DiscoveryDecision::noteServerLock(
    const PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // A server lock with a timeout: look again once it has run out.
    if (serverEntry.lockStatus() == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout() > 0) {
        const qint64 lockEnd = serverEntry.lockTime() + serverEntry.lockTimeout();
        const qint64 delay = std::max<qint64>(5, lockEnd - QDateTime::currentSecsSinceEpoch() + 1);
        _phase->outcome().delaySync(path._journalPath, delay);
    } else if (serverEntry.lockStatus() == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        _phase->outcome().cancelDelayedSync(path._journalPath);
    }
}

ProcessDirectoryJob::QueryMode DiscoveryDecision::processServerChange(const NameContext &name)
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
        && (name.localEntry.isValid() || _turn.localQueryMode() == ParentNotChanged)) {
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
        } else if (!name.localEntry.isValid() && _turn.localQueryMode() != ParentNotChanged) {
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
    return _turn.serverQueryMode();
}

ProcessDirectoryJob::QueryMode DiscoveryDecision::unchangedServerQueryMode(
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    // Unchanged on the server: nothing below it is listed there again, except an encrypted folder whose
    // placeholders still carry the sizes of an older version.
    const auto &vfs = _phase->settings().options._vfs;
    if (vfs && vfs->mode() != Vfs::Off && dbEntry.isDirectory() && dbEntry.isE2eEncrypted()) {
        qint64 sum = 0;
        const bool listed
            = _phase->settings().journal->listFilesInPath(dbEntry._path, [&sum](const SyncJournalFileRecord &record) {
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

bool DiscoveryDecision::processServerNew(const SyncFileItemPtr &item, const RemoteInfo &serverEntry)
{
    if (checkNewDeleteConflict(item)) {
        return false;
    }
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (!_phase->noCaseClashRecordsInJournal()) {
        const auto conflictRecord = _exclusion.caseClashRecordOfBase(*item);
        if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(u"(case clash from")
            && !_exclusion.isCaseClashOver(item->_path.mid(item->_path.lastIndexOf(u'/') + 1), _turnEntries)) {
            qCInfo(lcDiscovery) << "should ignore" << item->_path << "has already a case clash conflict record"
                                << conflictRecord._path;
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
            return false;
        }
    }

    // Inside an encrypted folder only what the folder's metadata names is real. A file or folder without an entry
    // there (stored before its metadata, or left by a failed upload) would otherwise appear by its mangled name.
    if (_turn.isInsideEncryptedTree() && (!item->isEncrypted() || item->_e2eMangledName.isEmpty())) {
        qCWarning(lcDiscovery) << "remote entry inside an encrypted folder" << item->_path << "serverEntry.isValid()"
                               << true << "_isInsideEncryptedTree" << _turn.isInsideEncryptedTree()
                               << "item->isDirectory()" << item->isDirectory() << "item->isEncrypted()"
                               << item->isEncrypted();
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

bool DiscoveryDecision::processServerMove(NameContext &name)
{
    // Every journal record with the entry's file id is a candidate.
    QList<SyncJournalFileRecord> candidates;
    if (!_phase->settings().journal->getFileRecordsByFileId(name.serverEntry.fileId,
            [&candidates](const SyncJournalFileRecord &record) { candidates.append(record); })) {
        _host.databaseError();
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
        if (isInsideFolder(name.path._targetPath, adjusted)) {
            // Another move of this run put the destination below the source here: the two moves cross, and the
            // folder can't go into itself. The server's entry is taken for a new one.
            qCInfo(lcDiscovery) << "Not a move, the destination" << name.path._targetPath << "lies inside its source"
                                << adjusted;
            continue;
        }
        const QString localOld = _phase->settings().localRoot + adjusted;
        const bool caseOnly = basePath != name.path._targetPath
            && basePath.compare(name.path._targetPath, Qt::CaseInsensitive) == 0;
        bool changedHere = false;
        if (!name.item->isDirectory()) {
            const auto stat = localEntryOnDisk(localOld);
            if (!stat.isValid()) {
                qCInfo(lcDiscovery) << "Local file does not exist anymore." << adjusted;
                continue;
            }
            if (stat.isDirectory) {
                qCInfo(lcDiscovery) << "File has changed locally, not a rename." << basePath;
                continue;
            }
            if (!localFileUnchanged(stat.size, stat.modtime, base, localOld)) {
                // A rename in letter case only is carried out here, and the local change follows it up: the two
                // spellings of one file can't both live on a drive that folds case, here or on another device.
                changedHere = true;
                if (!caseOnly) {
                    qCInfo(lcDiscovery) << "File has changed locally, not a rename." << basePath;
                    continue;
                }
            }
        } else if (!QFileInfo(localOld).isDir()) {
            qCInfo(lcDiscovery) << "Local directory does not exist anymore." << adjusted;
            continue;
        }

        if (base.isVirtualFile()) {
            name.item->_type = ROdidEnums::ItemTypeVirtualFile;
        }
        if (!changedHere && _phase->findAndCancelDeletedJob(basePath).first) {
            applyServerMove(name, base);
            break;
        }

        // The old place is still to be seen: ask the server whether it is free. The old place is where the
        // folders above it are on the server now: a folder moved there in this run took the name along, and
        // another file may hold it. That file's item works on the local file under the journal's record, which
        // the move can then not take as well.
        const QString oldPlace = _phase->adjustRenamedPath(basePath, SyncFileItem::Down);
        const auto check = _host.beginCheck();
        auto *job = new RequestEtagJob(_phase->settings().account, _phase->settings().remoteRoot + oldPlace, check.context());
        QObject::connect(job, &RequestEtagJob::finishedWithResult, check.context(),
            [=, this](const HttpResult<QByteArray> &result) mutable {
                check.done();
                // a folder above found moved meanwhile makes the answer one about another place
                const bool placeMoved = _phase->adjustRenamedPath(basePath, SyncFileItem::Down) != oldPlace;
                if (result || result.error().code != 404 || _phase->isRenamed(basePath) || placeMoved
                    || (changedHere && !_phase->moves().takeBackTransferAtNameGone(basePath))) {
                    postProcessServerNew(name);
                    return;
                }
                _phase->findAndCancelDeletedJob(basePath);
                if (changedHere) {
                    qCInfo(lcDiscovery) << "Renaming" << basePath << "here in letter case only although it changed here;"
                                        << "the change follows in the next run";
                    _phase->outcome().setAnotherSyncNeeded();
                }
                applyServerMove(name, base);
                _nameEnd.processFileFinalize(
                    name.item, name.path, name.item->isDirectory(), NormalQuery, _turn.serverQueryMode());
            });
        job->start();
        return false;
    }
    return true;
}

void DiscoveryDecision::applyServerMove(NameContext &name, const SyncJournalFileRecord &base)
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

void DiscoveryDecision::postProcessServerNew(NameContext &name)
{
    const auto &vfs = _phase->settings().options._vfs;
    if (name.item->isDirectory()) {
        if (!name.localEntry.isValid() && vfs && vfs->mode() == Vfs::WindowsCfApi
            && _turn.pinState() != PinState::AlwaysLocal && !FileSystem::isExcludeFile(name.item->_path)
            && !name.item->isEncrypted()) {
            name.item->_type = ROdidEnums::ItemTypeVirtualDirectory;
        }
        const auto check = _host.beginCheck();
        _phase->checkSelectiveSyncNewFolder(
            name.path._serverPath, name.serverEntry.remotePerm, [=, this](bool result) mutable {
                check.done();
                if (!result) {
                    processFileAnalyzeLocalInfo(name, _turn.serverQueryMode());
                }
            });
        return;
    }
    if (!name.localEntry.isValid() && vfs && vfs->mode() != Vfs::Off && _turn.pinState() != PinState::AlwaysLocal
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
    processFileAnalyzeLocalInfo(name, _turn.serverQueryMode());
}

// ---- the local side ------------------------------------------------------------------------------------------

void DiscoveryDecision::processFileAnalyzeLocalInfo(NameContext &name, QueryMode recurseQueryServer)
{
    name.noServerEntry = (_turn.serverQueryMode() != ParentNotChanged && !name.serverEntry.isValid())
        || (_turn.serverQueryMode() == ParentNotChanged && !name.dbEntry.isValid());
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
        _localMoves.keepServerFileOfMovedPlaceholder(name.localEntry);
    }

    // Then the decision: one family of instructions for what the disk holds against the journal.
    const bool serverModified = reconcileServerDecision(name);
    const LocalInfo &localEntry = name.localEntry;
    const SyncJournalFileRecord &dbEntry = name.dbEntry;
    if (!localEntry.isValid()) {
        if (processLocalRemoval(name, serverModified)) {
            _nameEnd.finalizeAnalysis(name);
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
        _nameEnd.finalizeAnalysis(name);
        return;
    }

    const bool typeChange = localEntry.isDirectory != dbEntry.isDirectory();
    if (!typeChange && localEntry.isVirtualFile) {
        processLocalPlaceholder(name);
    } else if (!typeChange
        && (localEntry.isDirectory
            || localFileUnchanged(
                localEntry.size, localEntry.modtime, dbEntry, _phase->settings().localRoot + name.path._localPath))) {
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
    _nameEnd.finalizeAnalysis(name);
}

LocalInfo DiscoveryDecision::unlistedLocalEntry(const NameContext &name)
{
    if (!name.localEntry.isValid() && _turn.localQueryMode() == ParentNotChanged && name.dbEntry.isValid()
        && name.dbEntry._type == ROdidEnums::ItemTypeFile && (name.noServerEntry || isChangedOnServer(*name.item))) {
        // The folder was not read again, as nothing was seen to change in it; before a server change replaces or
        // removes one of its files, the file itself is looked at. A change nobody was told of (written through a
        // descriptor kept open, truncated by name) is the user's work all the same and is kept as such.
        const auto onDisk = localEntryOnDisk(_phase->settings().localRoot + name.path._localPath);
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

bool DiscoveryDecision::forgetRecordThatOutlivedItsMove(const NameContext &name)
{
    if (!name.localEntry.isValid() || !name.noServerEntry || _turn.serverQueryMode() != NormalQuery
        || !name.dbEntry.isValid() || name.dbEntry.isDirectory() || name.localEntry.isDirectory
        || name.localEntry.isVirtualFile || !outlivedItsMove(_phase->settings().journal, name.dbEntry)) {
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

bool DiscoveryDecision::isPlaceholderMovedOverRecord(const NameContext &name) const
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

bool DiscoveryDecision::reconcileServerDecision(const NameContext &name)
{
    bool serverModified = isChangedOnServer(*name.item);
    if (serverModified && _turn.isInsideEncryptedTree() && !name.item->isDirectory() && !name.item->isEncrypted()) {
        qCWarning(lcDiscovery) << "remote file inside an encrypted folder" << name.item->_path << "serverModified"
                               << true << "_isInsideEncryptedTree" << _turn.isInsideEncryptedTree()
                               << "item->isDirectory()" << name.item->isDirectory() << "item->isEncrypted()"
                               << name.item->isEncrypted();
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    }
    qCDebug(lcDiscovery) << "File" << name.item->_path << "- servermodified:" << serverModified
                         << "noServerEntry:" << name.noServerEntry << "type:" << name.item->_type;

    name.item->_folderQuota = name.serverEntry.isValid() ? name.serverEntry.folderQuota() : FolderQuota {};

    const bool hasLocalVirtual
        = name.localEntry.isVirtualFile || (_turn.localQueryMode() == ParentNotChanged && name.dbEntry.isVirtualFile());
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
        _host.childModified();
    }
    return serverModified;
}

bool DiscoveryDecision::processLocalRemoval(const NameContext &name, bool serverModified)
{
    if (name.dbEntry.isValid()) {
        _localMoves.noteNameGoneHere(name.path._journalPath);
    }
    if (_turn.localQueryMode() == ParentNotChanged && name.dbEntry.isValid()) {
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
        if (!_phase->settings().journal->deleteFileRecord(name.path._journalPath, true)) {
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
    } else if (serverModified && !name.item->isDirectory() && name.item->_direction == SyncFileItem::Down) {
        _phase->moves().noteTransferAtNameGone(name.path._journalPath, name.item);
    }
    return true;
}

void DiscoveryDecision::processLocalPlaceholder(const NameContext &name)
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

void DiscoveryDecision::processLocalUnchanged(const NameContext &name, bool serverModified)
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
        const auto &vfs = _phase->settings().options._vfs;
        // A record whose time did not vouch for the file was just proven by the content: it is written again with
        // this run's time, so that the next run need not read the file again.
        if (name.dbEntry._inode != name.localEntry.inode || !name.dbEntry.timeVouchesForContent()
            || (name.localEntry.isMetadataMissing && name.item->_type == ROdidEnums::ItemTypeFile
                && !FileSystem::isLnkFile(name.item->_path))
            || (vfs && vfs->needsMetadataUpdate(*name.item))) {
            name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
            name.item->_direction = SyncFileItem::Down;
        }
    }
}

void DiscoveryDecision::processPlaceholderSuffixRemoved(const NameContext &name)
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

void DiscoveryDecision::processLocalTypeChange(const NameContext &name)
{
    _host.childModified();
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    name.item->_direction = SyncFileItem::Up;
    name.item->_checksumHeader.clear();
    name.item->_size = name.localEntry.size;
    name.item->_modtime = name.localEntry.modtime;
    name.item->_type = name.localEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
}

void DiscoveryDecision::processLocalChange(const NameContext &name)
{
    _host.childModified();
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
    if (name.noServerEntry && name.dbEntry.isValid() && !name.localEntry.isDirectory) {
        _phase->moves().noteTransferAtNameGone(name.path._journalPath, name.item);
    }
    qCDebug(lcDiscovery) << "Local file was changed: File" << name.item->_path
                         << "item->_instruction:" << name.item->_instruction << "noServerEntry:" << name.noServerEntry
                         << "item->_direction:" << name.item->_direction << "item->_size:" << name.item->_size
                         << "item->_modtime:" << name.item->_modtime;
    if (name.path._journalPath.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)
        && name.dbEntry._fileSize == name.localEntry.size && !name.dbEntry._checksumHeader.isEmpty()
        && checksumLocalFile(name.dbEntry._checksumHeader, _phase->settings().localRoot + name.path._localPath, name.item)
        && name.item->_checksumHeader == name.dbEntry._checksumHeader) {
        qCInfo(lcDiscovery) << "NOTE: Checksums are identical, file did not actually change: " << name.path._localPath;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
    }
}

void DiscoveryDecision::processLocalNew(const NameContext &name)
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
        _localMoves.ignoreUnknownPlaceholder(name);
        return;
    }
    // Described as the local entry before it leaves here: the propagator may still turn it into an upload. What
    // was moved here is no new item: the folder the server removed is kept for it instead.
    if (_phase->moves().isInFolderRemovedOnServer(name.item->_initialPath)
        && !_localMoves.movedFromElsewhere(name.localEntry) && checkNewDeleteConflict(name.item)) {
        return;
    }
    _host.childModified();

    const auto conflictRecord = _exclusion.caseClashRecordOfBase(*name.item);
    if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord._path).contains(u"(case clash from")) {
        qCInfo(lcDiscovery) << "should ignore" << name.item->_path << "has already a case clash conflict record"
                            << conflictRecord._path;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        return;
    }

    _localMoves.processLocalRename(name);
}

// ---- changes on both sides -----------------------------------------------------------------------------------

void DiscoveryDecision::processFileConflict(const NameContext &name)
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
    const auto up = _phase->settings().journal->getUploadInfo(name.path._journalPath);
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
        if (_phase->settings().journal->getFileRecord(name.path._journalPath, &record)) {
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
            const auto written = _phase->settings().journal->setFileRecord(record);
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

bool DiscoveryDecision::checkNewDeleteConflict(const SyncFileItemPtr &item)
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
        _phase->outcome().setAnotherSyncNeeded();
    }
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
    item->_direction = SyncFileItem::Down;
    item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
    Q_EMIT _phase->itemDiscovered(item);
    return true;
}

} // namespace Quarn
