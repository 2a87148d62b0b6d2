/*
 * Finds out whether a name that is new on disk is a file or folder the journal knows under another
 * path, and makes it a rename on the server or a new item. processLocalRename looks the source up
 * by inode, settleLocalMove judges it without acting, and carryOutLocalRename takes the new,
 * refused or accepted way, asking the server for the source's etag where no removal of it was
 * found. Where letter case is folded, undecided names wait until the folder's missing names were
 * noted, so processCaseRenameCandidates has to run after them. Shared state such as renames,
 * removals and protected paths lives in the phase.
 */
#include "discoverylocalmoves.h"

#include "account.h"
#include "capabilities.h"
#include "discoverynameend.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QFile>

#include <utility>

namespace Quarn {

using enum ProcessDirectoryJob::QueryMode;

// Works on the job's own state and takes the phase from it, so the job has to outlive this object.
DiscoveryLocalMoves::DiscoveryLocalMoves(ProcessDirectoryJob &job)
    : _job(job)
    , _phase(job._phase)
{
}

// Decides what becomes of a placeholder the journal does not know; an item that is not a virtual
// file keeps its instruction. Callers run it before finalizeAnalysis, which then sees the
// instruction chosen here.
void DiscoveryLocalMoves::checkNewLocalPlaceholder(const NameContext &name)
{
    if (!name.localEntry.isVirtualFile) {
        return;
    }
    const QString filePath = _phase->_localRoot + name.path._localPath;
    const auto &vfs = _phase->_options._vfs;
    // A dehydrated placeholder has no content here to lose, so it can be removed. Without a vfs
    // nothing proves that, and the file is kept and ignored.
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

void DiscoveryLocalMoves::processLocalRename(const NameContext &name)
{
    SyncJournalFileRecord byInode;
    // False means that the query failed. An inode without a record is no failure: it leaves the
    // record invalid, which isLocalMove turns down.
    if (!_phase->_journal->getFileRecordByInode(name.localEntry.inode, &byInode)) {
        _job.reportDatabaseError();
        return;
    }
    LocalMove move = settleLocalMove(name, byInode);
    if (!move.moved && _phase->localNamesFoldCase()) {
        // Where letter case is folded, the driver may have numbered the file anew under its new letter case (a
        // FUSE driver numbers names rather than files, and a drive plugged in again numbers every file anew). The
        // journal's name that differs from it only in case may be gone from this folder: known once the whole
        // folder is.
        _caseRenameCandidates.push_back({ name, std::move(move) });
        // The verdict is stored with the name, as it still holds if no missing name turns out to
        // be the source.
        return;
    }
    carryOutLocalRename(name, move);
}

// Collects the journal's names that are missing from this folder, as possible sources of a
// case-only rename.
void DiscoveryLocalMoves::noteNameGoneHere(const QString &journalPath)
{
    if (_job._localQueryMode == NormalQuery && _phase->localNamesFoldCase()) {
        // Keyed by the folded last part of the path, with the full path as value: "docs/Readme.MD"
        // is found under "readme.md".
        _namesGoneHere.insert(journalPath.section(QLatin1Char('/'), -1).toCaseFolded(), journalPath);
    }
}

void DiscoveryLocalMoves::processCaseRenameCandidates()
{
    // Empties the list before working on it, so a second call finds nothing to do twice.
    const auto candidates = std::exchange(_caseRenameCandidates, {});
    for (const auto &candidate : candidates) {
        LocalMove move = candidate.move;
        const auto gone = _namesGoneHere.constFind(candidate.name.localEntry.name.toCaseFolded());
        if (gone != _namesGoneHere.cend()) {
            SyncJournalFileRecord base;
            // A failed query ends the whole pass: the job is told of the error and the remaining
            // candidates are not carried out.
            if (!_phase->_journal->getFileRecord(*gone, &base)) {
                _job.reportDatabaseError();
                return;
            }
            if (base.isValid()) {
                qCInfo(lcDiscovery) << "Looking at" << *gone << "as the source of" << candidate.name.path._localPath
                                    << ", which differs from it only in letter case";
                auto byName = settleLocalMove(candidate.name, base);
                // The verdict by name counts only if it is a move. Otherwise the one by inode
                // stays, with its record and its note of a folder gone to a new name.
                if (byName.moved) {
                    move = std::move(byName);
                }
            }
        }
        carryOutLocalRename(candidate.name, move);
    }
}

// Picks the one way a settled name takes. The order matters: encrypted moves are sorted out before
// permissions are looked at, and a removal already found spares the question to the server.
void DiscoveryLocalMoves::carryOutLocalRename(const NameContext &name, const LocalMove &move)
{
    if (move.isE2eeMove) {
        qCDebug(lcDiscovery) << "requesting permanent deletion for" << move.sourcePath;
        _phase->moves().requestPermanentDeletion(move.sourcePath);
    }
    // An encrypted item is not renamed on the server: it is taken as new under its new name,
    // unless it has to be restored. This holds even if the permissions would allow the move.
    if (!move.moved || (move.isE2eeMove && !move.restoreInstead)) {
        takeLocalEntryAsNew(name, move);
        return;
    }
    if (!move.accepted) {
        refuseLocalMove(name, move);
        return;
    }
    // If the source was already found missing and set for removal, that removal is cancelled and
    // the move takes its place. The etag returned with it saves a request.
    const auto found = _phase->findAndCancelDeletedJob(move.sourcePath);
    if (found.first) {
        acceptLocalMoveOverRemoval(name, move, found.second);
        return;
    }
    checkLocalMoveSource(name, move);
}

// Gathers the facts and the verdict without acting on them, so it can be run twice for one name:
// once by inode and once by a name that differs in letter case.
DiscoveryLocalMoves::LocalMove DiscoveryLocalMoves::settleLocalMove(
    const NameContext &name, const SyncJournalFileRecord &base)
{
    LocalMove move;
    move.base = base;
    move.sourcePath = base.path();
    move.moved = isLocalMove(name, base);
    // A known folder that turned up under another path but is no move, for example because the
    // moves of both sides cross. takeLocalEntryAsNew passes this on.
    move.folderGoneToNewName = !move.moved && base.isValid() && base.isDirectory() && name.localEntry.isDirectory
        && !name.localEntry.isVirtualFile && move.sourcePath != name.path._localPath;
    // The fields set below mean something only for a move; otherwise they keep their defaults.
    if (!move.moved) {
        return move;
    }

    const auto &vfs = _phase->_options._vfs;
    // Either the source was encrypted or the destination lies in an encrypted tree; one is enough
    // to rule out a plain rename.
    move.isE2eeMove = base.isE2eEncrypted() || _job._isInsideEncryptedTree;
    const bool onlineOnly = vfs && vfs->mode() == Vfs::WindowsCfApi
        && (name.localEntry.isDirectory || vfs->isDehydratedPlaceholder(_phase->_localRoot + name.path._localPath));
    // A folder, or a file whose content is not on disk, can't be taken as new under Windows' cloud
    // files mode, so an encrypted one is brought back instead.
    move.restoreInstead = move.isE2eeMove && onlineOnly;

    move.mountRoot = _phase->_account && _phase->_account->serverHasMountRootProperty();
    move.isExternalStorage = base._remotePerm.hasPermission(RemotePermissions::Mounted) && base.isDirectory();
    move.permissions = evaluateMovePermissions(base._remotePerm, move.sourcePath, name.item->isDirectory());
    // Each of these can refuse the move on its own: a missing permission at either end, the root
    // of a mounted storage, or the need to restore.
    move.accepted = move.permissions.source && move.permissions.target && !(move.mountRoot && move.isExternalStorage)
        && !move.restoreInstead;
    return move;
}

// An inode alone proves little, as file systems give the number of a deleted file to a new one. So
// type, time, size and content are compared too, with the costly checksum after the cheaper tests.
// Only a candidate that passes them all is a move.
bool DiscoveryLocalMoves::isLocalMove(const NameContext &name, const SyncJournalFileRecord &base)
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
    // The record of a virtual file is spared this test, since the size of its placeholder is not
    // the size of the file.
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
    // With the source still in place this is a copy or an unrelated file, and a rename would take
    // the original away from the server.
    if (QFile::exists(_phase->_localRoot + sourcePath) && !caseOnlyRename) {
        qCInfo(lcDiscovery) << "Not a move, base file still exists at" << sourcePath;
        return false;
    }
    if (!base._checksumHeader.isEmpty() && base._type == ROdidEnums::ItemTypeFile
        && name.item->_type == ROdidEnums::ItemTypeFile) {
        // Same size and time are no proof of the same content.
        const QByteArray before = name.item->_checksumHeader;
        // The checksum is written into the item. If it can't be computed the move is not turned
        // down for that; the tests already passed have to do.
        if (checksumLocalFile(base._checksumHeader, _phase->_localRoot + name.path._localPath, name.item)) {
            qCInfo(lcDiscovery) << "checking checksum of potential rename " << name.path._journalPath
                                << name.item->_checksumHeader << base._checksumHeader;
            if (name.item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDiscovery) << "Not a move, checksums differ";
                // Puts the earlier checksum back, so a rejected candidate leaves no trace for the
                // upload or for a second attempt by name.
                name.item->_checksumHeader = before;
                return false;
            }
        }
    }
    // One source serves one rename. A second file that matches the same record is handled as new.
    if (_phase->isRenamed(sourcePath)) {
        qCInfo(lcDiscovery) << "Not a move, base path already renamed";
        return false;
    }
    // Example: "A" was moved into "B" here while the server moved "B" into "A". The destination is
    // then "A/B/A", which lies inside "A". The source's path after the server's moves is tested as
    // well.
    if (isInsideFolder(name.path._targetPath, sourcePath)
        || isInsideFolder(name.path._targetPath, _phase->adjustRenamedPath(sourcePath, SyncFileItem::Down))) {
        // The other side moved the destination's folder below the source: the two moves cross, and on the
        // server the folder would go into itself.
        qCInfo(lcDiscovery) << "Not a move, the destination" << name.path._targetPath << "lies inside its source"
                            << sourcePath;
        return false;
    }
    return true;
}

// Takes the names that are no move and the encrypted moves that are not restored. It ends in
// finalizeAnalysis, except for an unknown suffix placeholder, which is reported on the spot.
void DiscoveryLocalMoves::takeLocalEntryAsNew(const NameContext &name, const LocalMove &move)
{
    const SyncJournalFileRecord &base = move.base;
    if (move.folderGoneToNewName) {
        _phase->moves().noteFolderGoneToNewName(move.sourcePath, name.path._localPath);
    }
    if (base.isValid() && base.isE2eEncrypted()) {
        name.item->_encryptionStatus = EncryptionStatusEnums::itemStatusFromJournalStatus(base._e2eEncryptionStatus);
        // Whatever status the record held, the item ends with the one that fits the server's
        // encryption version. Without an account that version is taken as 0.0.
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
    // A virtual folder that neither the journal nor the server knows has no counterpart to fill it
    // from, so it is removed on this side.
    if (name.localEntry.type == ROdidEnums::ItemTypeVirtualDirectory && name.noServerEntry && !move.moved) {
        qCWarning(lcDiscovery) << "Wiping virtual directory without db entry for" << name.path._localPath;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        name.item->_direction = SyncFileItem::Down;
        name.item->_type = ROdidEnums::ItemTypeVirtualDirectory;
    } else {
        checkNewLocalPlaceholder(name);
    }
    _job._nameEnd->finalizeAnalysis(name);
}

// The new name is still analysed as an item of its own; the question left is whether the source
// may disappear from the server. It may not where the new name can't replace it.
void DiscoveryLocalMoves::refuseLocalMove(const NameContext &name, const LocalMove &move)
{
    const SyncJournalFileRecord &base = move.base;
    if (move.restoreInstead) {
        // Turns the item into a download marked as a restoration, so the content comes back from
        // the server instead of following the move.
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
    _job._nameEnd->finalizeAnalysis(name);
    // A placeholder can't be uploaded at its new name in place of the move: its file stays where it was.
    const bool movedPlaceholder = base.isVirtualFile() && _phase->usesSuffixPlaceholders();
    // In these cases nothing reaches the server in place of the move, so removing the source there
    // would lose the file. Where the destination accepts new items and none of the rest applies,
    // the source's removal is not held back.
    if (!move.permissions.targetNew || move.isExternalStorage || move.restoreInstead || movedPlaceholder) {
        // Has to be read after finalizeAnalysis, as the instruction is not final before.
        if (!name.localEntry.isVirtualFile && name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE) {
            Q_EMIT _phase->remnantReadOnlyFolderDiscovered(name.item);
        }
        protectMoveSource(move.sourcePath);
    }
}

// Takes the name by value, because adopting the move rewrites its paths.
void DiscoveryLocalMoves::acceptLocalMoveOverRemoval(
    NameContext name, const LocalMove &move, const QByteArray &removedEtag)
{
    adoptLocalMove(name, move.base);
    // If the cancelled removal carried the etag the journal has, nothing changed below the source,
    // and its children need no new listing from the server. Otherwise they are queried.
    name.recurseQueryServer = move.base._etag == removedEtag ? ParentNotChanged : NormalQuery;
    _job._nameEnd->finalizeAnalysis(name);
}

void DiscoveryLocalMoves::checkLocalMoveSource(const NameContext &name, const LocalMove &move)
{
    // Keeps the job from finishing while the answer is awaited. localMoveSourceChecked takes it
    // back, so each way through that method has to reach its end.
    _job._pendingAsyncChecks++;
    // Asks where the source is on the server now: after the server renamed "A" to "B", the source
    // "A/x" is asked for as "B/x". The placeholder suffix is cut off below, as the server's name
    // does not have it.
    QString serverSourcePath = _phase->_remoteRoot + _phase->adjustRenamedPath(move.sourcePath, SyncFileItem::Down);
    if (move.base.isVirtualFile() && _phase->usesSuffixPlaceholders()) {
        _phase->chopPlaceholderSuffix(serverSourcePath);
    }
    auto *job = new RequestEtagJob(_phase->_account, serverSourcePath, &_job);
    // The name and the move are captured by value, as the caller's references are gone when the
    // answer comes. With the job as context, the call is dropped if the job is destroyed first.
    QObject::connect(job, &RequestEtagJob::finishedWithResult, &_job,
        [=, this](const HttpResult<QByteArray> &etag) { localMoveSourceChecked(etag, name, move); });
    job->start();
}

void DiscoveryLocalMoves::localMoveSourceChecked(
    const HttpResult<QByteArray> &etag, NameContext name, const LocalMove &move)
{
    const QString &sourcePath = move.sourcePath;
    // True for a direct child of this folder: with "docs", the last slash of "docs/a.txt" is at 4,
    // the length of "docs". For "docs/sub/a.txt" it is at 8, and for "docs2/a.txt" at 5.
    const bool inThisDirectory = sourcePath.startsWith(_job._folderPaths._journalPath)
        && sourcePath.lastIndexOf(QLatin1Char('/')) == _job._folderPaths._journalPath.size();
    // A change of only the letter case is carried out although the server changed the file meanwhile: uploaded
    // anew instead, the old spelling would come back beside the new one, and a drive that folds case, here or on
    // another device, can't hold both. The move keeps the server's content, and the journal keeps the etag seen
    // before it, so that the next run brings that content here; the download of the old spelling is taken back.
    const bool caseOnly
        = sourcePath != name.path._targetPath && sourcePath.compare(name.path._targetPath, Qt::CaseInsensitive) == 0;
    // A folder with another etag is not refused: its move goes ahead and its children are listed
    // again.
    const bool serverChanged = etag && *etag != move.base._etag && !name.item->isDirectory();
    // The order counts: takeBackTransferAtNameGone changes the phase's state, so it comes last and
    // runs only for a case-only rename of a changed file that nothing else refuses.
    const bool refused = !etag || _phase->isRenamed(sourcePath)
        || (_job.isAnyParentBeingRestored(sourcePath) && !inThisDirectory)
        || (serverChanged && !(caseOnly && _phase->moves().takeBackTransferAtNameGone(sourcePath)));
    if (refused) {
        uploadInsteadOfLocalMove(name, move);
    } else {
        // The source may have been set for removal while the request was under way.
        _phase->findAndCancelDeletedJob(sourcePath);
        if (serverChanged) {
            qCInfo(lcDiscovery) << "Renaming" << sourcePath << "in letter case only although the server changed it;"
                                << "its content follows in the next run";
            _phase->_anotherSyncNeeded = true;
        }
        adoptLocalMove(name, move.base);
        // The second mode is for the children: an unchanged etag lets them be taken from the
        // journal. Reading the etag is possible here because a failed request was refused above.
        _job._nameEnd->processFileFinalize(name.item, name.path, name.item->isDirectory(), NormalQuery,
            *etag == move.base._etag ? ParentNotChanged : NormalQuery);
    }
    // Done on both ways, and before more jobs are scheduled, so that the scheduler sees this check
    // as finished.
    _job._pendingAsyncChecks--;
    _phase->scheduleMoreJobsSoon();
}

// The way back once the server's answer rules the move out: the name becomes an item of its own,
// and the source is left to its own fate unless it was a placeholder.
void DiscoveryLocalMoves::uploadInsteadOfLocalMove(const NameContext &name, const LocalMove &move)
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
    _job._nameEnd->finalizeAnalysis(name);
    // A source that another rename has claimed meanwhile is not protected, as that rename now
    // accounts for it.
    if (move.base.isVirtualFile() && _phase->usesSuffixPlaceholders() && !_phase->isRenamed(sourcePath)) {
        // A placeholder has no content to upload in place of the move: its file stays where it was.
        protectMoveSource(sourcePath);
    }
}

// Makes the item a rename on the server, filled from the source's record. It has to run before the
// item is finalized, as it sets the paths the children are looked up by.
void DiscoveryLocalMoves::adoptLocalMove(NameContext &name, const SyncJournalFileRecord &base)
{
    const QString sourcePath = base.path();
    const QString adjusted = _phase->adjustRenamedPath(sourcePath, SyncFileItem::Down);
    _phase->moves().noteLocalRename(sourcePath, name.path._targetPath);
    name.item->_renameTarget = name.path._targetPath;
    // Three places can differ. If the server moved "A" to "B" while "A/x" went to "C/x" here, the
    // server path is "B/x", the journal path "A/x" and the rename target "C/x".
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
    // A rename carries the name only. A pending download or dehydration is dropped from the type:
    // the first stays a placeholder, the second a normal file.
    if (name.item->_type == ROdidEnums::ItemTypeVirtualFileDownload) {
        name.item->_type = ROdidEnums::ItemTypeVirtualFile;
    } else if (name.item->_type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << name.item->_path;
        name.item->_type = ROdidEnums::ItemTypeFile;
    }
    qCInfo(lcDiscovery) << "Rename detected (up) " << name.item->_path << " -> " << name.item->_renameTarget;
}

// A cheap hint that compares neither time, size nor content, so it can say yes where isLocalMove
// says no. A failed query counts as no.
bool DiscoveryLocalMoves::movedFromElsewhere(const LocalInfo &localEntry) const
{
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base) || !base.isValid()) {
        return false;
    }
    return base.isDirectory() == localEntry.isDirectory && !QFile::exists(_phase->_localRoot + base.path());
}

// Keeps the file at the source on the server although it is missing here. What is needed depends
// on whether the source's removal was already found in this run.
void DiscoveryLocalMoves::protectMoveSource(const QString &sourcePath)
{
    if (_phase->findAndCancelDeletedJob(sourcePath).first) {
        qCInfo(lcDiscovery) << "Undid remove instruction on source" << sourcePath;
        // Without its record the file counts as new from the server, and the forced discovery
        // makes the next run list it again. That run brings it back here.
        if (!_phase->_journal->deleteFileRecord(sourcePath, true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << sourcePath;
        }
        _phase->_journal->schedulePathForRemoteDiscovery(sourcePath);
        _phase->_anotherSyncNeeded = true;
    } else {
        qCInfo(lcDiscovery) << "Preventing future remove on source" << sourcePath;
        // The source has not come up yet; the note stops the removal when it does.
        _phase->moves().protectFromRemoval(sourcePath);
    }
}

// The caller returns right after this, so the item is completed and sent from here.
void DiscoveryLocalMoves::ignoreUnknownPlaceholder(const NameContext &name)
{
    // Comes first, as the file on the server must be kept even though its placeholder is ignored
    // under the new name.
    keepServerFileOfMovedPlaceholder(name.localEntry);
    name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    name.item->_direction = SyncFileItem::None;
    name.item->_type = SyncJournalFileRecord()._type;
    name.item->_errorString = tr("File has extension reserved for virtual files.");
    _job._anyChildIgnored = true;
    Q_EMIT _phase->itemDiscovered(name.item);
}

// Looks for the file this placeholder stood for. Unless that was a virtual file whose old place is
// now empty, there is nothing to protect.
void DiscoveryLocalMoves::keepServerFileOfMovedPlaceholder(const LocalInfo &localEntry)
{
    SyncJournalFileRecord base;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        _job.reportDatabaseError();
        return;
    }
    if (!base.isValid() || !base.isVirtualFile()) {
        return;
    }
    const QString sourcePath = base.path();
    // A source that was renamed is already accounted for, and one still on disk means this is only
    // a copy of the placeholder.
    if (_phase->isRenamed(sourcePath) || QFile::exists(_phase->_localRoot + sourcePath)) {
        return;
    }
    qCInfo(lcDiscovery) << "The placeholder of" << sourcePath << "was moved where it can't follow; keeping the file";
    protectMoveSource(sourcePath);
}

// Judges both ends apart: what the destination folder accepts, and what the source may have done
// to it. Permissions the server did not give count as granted.
DiscoveryLocalMoves::MovePermissions DiscoveryLocalMoves::evaluateMovePermissions(
    const RemotePermissions &basePermissions, const QString &sourcePath, bool isDirectory) const
{
    const RemotePermissions destination = _job.destinationPermissions();
    const QString &folder = _job._folderPaths._journalPath;
    const bool inThisDirectory
        = sourcePath.startsWith(folder) && sourcePath.lastIndexOf(QLatin1Char('/')) == folder.size();
    MovePermissions result;
    // Kept apart from the target's verdict, because refuseLocalMove needs to know whether the name
    // could be uploaded as new.
    result.targetNew = destination.isNull()
        || destination.hasPermission(
            isDirectory ? RemotePermissions::CanCreateFolder : RemotePermissions::CanCreateFile);
    // A rename within the folder adds nothing to it, so it needs no right to create there.
    result.target = inThisDirectory || result.targetNew;
    // "docs/a.txt" to "docs/b.txt" needs the file to be renamable; to "other/a.txt" it has to be
    // movable, and "other" must accept new files.
    result.source = basePermissions.isNull()
        || basePermissions.hasPermission(inThisDirectory ? RemotePermissions::Renamable : RemotePermissions::Movable);
    return result;
}

} // namespace Quarn
