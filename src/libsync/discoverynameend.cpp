/*
 * Brings the item decided for one name of a folder to its final form and passes it on.
 * finalizeAnalysis settles whether and how the name's sub-folder is walked, lets the guards turn
 * the item into an error, then calls processFileFinalize, which can also be entered directly with
 * an item that is already decided. There the item is adjusted for placeholders and renamed
 * parents, logged, checked against the server's permissions, and given to the host for a walk or
 * as finished. The steps share one mutable item and test the instruction that earlier steps left
 * in it, so their order is part of the result. Renames and removals are noted in the phase's
 * moves, which outlast the single name.
 */
#include "discoverynameend.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "syncjournaldb.h"
#include "systemutility.h"
#include "utility.h"
#include "vfs.h"

#include <QDebug>

#include <algorithm>
#include <optional>

namespace Quarn {

using enum ProcessDirectoryJob::QueryMode;

namespace {

// The watched editors that keep uploaded files open and lose their work when the file changes under them.
const QStringList &watchedEditorPrefixes()
{
    // Matched as a case-insensitive prefix of the process name, so "powerpdf64" would count too.
    static const QStringList list { QStringLiteral("PowerPDF") };
    return list;
}
const QStringList &watchedEditorExtensions()
{
    // The dot belongs to the entry because it is compared with the end of the path: "report.PDF"
    // matches, "reportpdf" does not.
    static const QStringList list { QStringLiteral(".pdf") };
    return list;
}

// Where a side was not read because its parent is unchanged, a missing entry proves nothing; "db"
// marks that the journal stands in for it, while "false" means the entry is absent.
const char16_t *presenceText(bool present, ProcessDirectoryJob::QueryMode mode)
{
    if (present) {
        return u"true";
    }
    return mode == ProcessDirectoryJob::ParentNotChanged ? u"db" : u"false";
}

} // namespace

// The turn and the host are kept by reference and the phase as a plain pointer that is used
// without a null check, so all three must outlive this object.
DiscoveryNameEnd::DiscoveryNameEnd(const DiscoveryTurn &turn, DiscoveryTurnHost &host, DiscoveryPhase *phase)
    : _turn(turn)
    , _host(host)
    , _phase(phase)
{
}

QString DiscoveryNameEnd::discoveryTrace(const NameContext &name) const
{
    const PathTuple &path = name.path;
    const LocalInfo &localEntry = name.localEntry;
    const RemoteInfo &serverEntry = name.serverEntry;
    const SyncJournalFileRecord &dbEntry = name.dbEntry;
    const auto lockText = [](bool locked) { return locked ? u"locked" : u"not locked"; };
    QString note;
    // The fixed parts go in as UTF-16, which the stream takes as they are.
    {
        // The inner block ends the stream's life before the string it writes into is returned.
        QDebug d(&note);
        // Slots run journal, local, server, and a side that has no such value leaves its slot
        // empty, which is why etags read "db//server". nospace() removes the blanks between values
        // but leaves QString values quoted.
        d.nospace()
            << u"Processing " << path._journalPath << u" | (db/local/remote)"
            << u" | valid: " << dbEntry.isValid() << u"/" << presenceText(localEntry.isValid(), _turn.localQueryMode())
            << u"/" << presenceText(serverEntry.isValid(), _turn.serverQueryMode()) << u" | mtime: " << dbEntry._modtime
            << u"/" << localEntry.modtime << u"/" << serverEntry.modtime << u" | size: " << dbEntry._fileSize << u"/"
            << localEntry.size << u"/" << serverEntry.size << u" | etag: " << dbEntry._etag << u"//" << serverEntry.etag
            << u" | checksum: " << dbEntry._checksumHeader << u"//" << serverEntry.checksumHeader
            << u" | perm: " << dbEntry._remotePerm.toString() << u"//" << serverEntry.remotePerm.toString()
            << u" | fileid: " << dbEntry._fileId << u"//" << serverEntry.fileId << u" | inode: " << dbEntry._inode << u"/"
            << localEntry.inode << u"/"
            << u" | type: " << dbEntry._type << u"/" << localEntry.type << u"/"
            << (serverEntry.isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile)
            << u" | e2ee: " << dbEntry.isE2eEncrypted() << u"/" << serverEntry.isE2eEncrypted
            << u" | e2eeMangledName: " << dbEntry.e2eMangledName() << u"/" << serverEntry.e2eMangledName()
            << u" | file lock: " << lockText(dbEntry._lockstate._locked) << u"//"
            << (serverEntry.isValid() ? lockText(serverEntry.lockStatus() == SyncFileItemEnums::LockStatus::LockedItem)
                                      : u"")
            << u" | file lock type: "
            << (dbEntry._lockstate._locked ? QString::number(dbEntry._lockstate._lockOwnerType) : QString()) << u"//"
            << (serverEntry.isValid() ? QString::number(static_cast<int>(serverEntry.lockOwnerType())) : QString())
            << u" | live photo: " << dbEntry._isLivePhoto << u"//" << serverEntry.isLivePhoto()
            << u" | metadata missing: /" << localEntry.isMetadataMissing << u"/";
    }
    return note;
}

// The recursion flag is worked out from the instruction as it arrives, before the guards run, so a
// guard that sets an error does not by itself stop the walk of a folder.
void DiscoveryNameEnd::finalizeAnalysis(const NameContext &name)
{
    QueryMode recurseQueryServer = name.recurseQueryServer;
    // One side being a folder is enough: when a file and a folder have traded places, the children
    // still exist on one side and have to be visited.
    bool recurse = name.item->isDirectory() || name.localEntry.isDirectory || name.serverEntry.isDirectory;
    // A conflict that ends in a file has no folder of its own to go into, even if one of the sides
    // was a directory.
    if (name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT && !name.item->isDirectory()) {
        recurse = false;
    }
    // With neither side freshly read there is nothing new to compare below, for example
    // ParentNotChanged locally and ParentDontExist on the server.
    if (_turn.localQueryMode() != NormalQuery && _turn.serverQueryMode() != NormalQuery) {
        recurse = false;
    }
    // Placed last so that it overrides both exclusions above: a folder with invalid permissions is
    // walked even when neither side is queried.
    if (name.localEntry.hasInvalidPermissions) {
        recurse = true;
    }

    applyFinalisationGuards(name);

    // The journal's encryption state is carried over before processFileFinalize, which asks
    // item->isEncrypted() to decide whether the item can be handled at all. Without an account the
    // API version counts as 0.0.
    if (name.dbEntry.isValid() && name.item->isDirectory()) {
        name.item->_encryptionStatus
            = EncryptionStatusEnums::itemStatusFromJournalStatus(name.dbEntry._e2eEncryptionStatus);
        if (name.item->isEncrypted()) {
            name.item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
                _phase->settings().account ? _phase->settings().account->capabilities().clientSideEncryptionVersion() : 0.0);
        }
    }

    // An otherwise unchanged item would pass as having nothing to do; a metadata update makes it
    // count as changed. Items that already have another instruction keep it and just receive the
    // flag below.
    if (name.localEntry.hasInvalidPermissions && name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        name.item->_direction = SyncFileItem::Down;
    }
    name.item->_localPermissionsInvalid = name.localEntry.hasInvalidPermissions;

    QueryMode recurseQueryLocal;
    // An unread local side is inherited by the sub-folder. A rename is queried even if this name
    // has no local directory entry, because the folder may still lie under its old name; otherwise
    // there is no local folder to read.
    if (_turn.localQueryMode() == ParentNotChanged) {
        recurseQueryLocal = ParentNotChanged;
    } else if (name.localEntry.isDirectory || name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
        recurseQueryLocal = NormalQuery;
    } else {
        recurseQueryLocal = ParentDontExist;
    }

    // Equal etag and equal permissions are taken to mean that nothing below changed, so the
    // children come from the journal instead of a request. If just the permissions differ, the
    // mode passed in stays.
    if (name.item->isDirectory() && name.serverEntry.isValid() && name.dbEntry.isValid()
        && name.serverEntry.etag == name.dbEntry._etag && name.dbEntry._remotePerm == name.serverEntry.remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    // Must follow the etag test: a server file that is itself unchanged but was replaced locally
    // by a folder has matching etags, and ParentNotChanged set above would then be wrong for the
    // new folder.
    if (name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
        && name.item->_direction == SyncFileItem::Up && name.localEntry.isDirectory
        && !(name.serverEntry.isValid() && name.serverEntry.isDirectory)) {
        // A local folder that replaces a server file: there is no such folder on the server to list.
        recurseQueryServer = ParentDontExist;
    }
    processFileFinalize(
        name.item, name.path, recurse, recurseQueryLocal, recurseQueryServer, name.traceAtEnd ? &name : nullptr);
}

// The guards run one after another and a later one can overwrite an earlier result. After a
// modification time error the quota guard no longer applies, since folderBytesAvailable gives no
// limit for an ERROR instruction; the editor guard looks at the direction instead and can still
// replace the message and status.
void DiscoveryNameEnd::applyFinalisationGuards(const NameContext &name)
{
    // Modification time: a download must be able to set it.
    const bool down = name.item->_direction == SyncFileItem::Down
        || ((name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
                || name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT
                || name.item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC)
            && name.item->_direction != SyncFileItem::Up);
    // isValidModtime accepts values above 0 and below 4294967295, so a download with modification
    // time 0 ends here as an error.
    if (down && !isValidModtime(name.item->_modtime)) {
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        name.item->_errorString = tr("Cannot sync due to invalid modification time");
        name.item->_status = SyncFileItem::NormalError;
    }

    // Quota: an upload that cannot fit is not started.
    const qint64 available = folderBytesAvailable(name.item, name.serverEntry.isValid());
    // A negative value means no limit and skips the check. With 300 bytes available an item of 500
    // is refused, while one of exactly 300 passes.
    if (available >= 0 && available < name.item->_size) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << name.item->_path
                            << "- item bytes used:" << name.item->_size << "- folder bytes available: " << available;
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        // An empty server path would leave a gap in the message that names the folder, so that
        // case has its own text.
        if (_turn.folderPaths()._serverPath.isEmpty()) {
            name.item->_errorString
                = tr("Upload of %1 exceeds %2 of space left in personal files.")
                      .arg(Utility::octetsToString(name.item->_size), Utility::octetsToString(available));
        } else {
            // The arg() overload with several strings fills the markers in a single pass, so a
            // folder name that itself contains "%1" is shown as it is.
            name.item->_errorString = tr("Upload of %1 exceeds %2 of space left in folder %3.")
                                          .arg(Utility::octetsToString(name.item->_size),
                                              Utility::octetsToString(available), _turn.folderPaths()._serverPath);
        }
        name.item->_status = SyncFileItem::NormalError;
        _phase->outcome().delaySync(name.path._journalPath, 60);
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
            _phase->outcome().delaySync(name.path._journalPath, 60);
        }
    }
}

// Filters by direction and extension first, so that the processes holding the file open are looked
// up just for uploads of watched file types. An empty list means that nothing holds the upload
// back.
QStringList DiscoveryNameEnd::busyEditorsForUpload(const NameContext &name) const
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
    // The root and the relative path are joined without a separator, so localRoot has to end with
    // a slash.
    const auto processes = Utility::queryProcessInfosKeepingFileOpen(_phase->settings().localRoot + name.path._localPath);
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

// Order matters throughout: placeholder suffixes come before the rename test that compares target
// paths, the log comes after the instruction has been adjusted for placeholders and renames, and
// the permission check comes last before the item is handed over. Each path ends in exactly one of
// itemDiscovered, walkSubFolder or nameFinished.
void DiscoveryNameEnd::processFileFinalize(const SyncFileItemPtr &item, const PathTuple &namePath, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer, const NameContext *traceOf)
{
    // the name's paths, copied only where a placeholder's suffix goes onto its target
    std::optional<PathTuple> suffixedPath;

    const auto &account = _phase->settings().account;
    // An encrypted item that the account cannot handle is reported as ignored and left at once: no
    // rename or removal is noted for it and its folder is not walked.
    if (item->isEncrypted() && (!account || !account->capabilities().clientSideEncryptionAvailable())) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }

    if (_phase->usesSuffixPlaceholders()) {
        if (item->_type == ROdidEnums::ItemTypeVirtualFile) {
            // The caller's paths are const and stay untouched; just the target path of the copy
            // gets the suffix, while journal and local paths remain as they came.
            suffixedPath = namePath;
            _phase->appendPlaceholderSuffix(suffixedPath->_targetPath);
            // For a rename the new name is in _renameTarget and _path still names the source, so
            // the suffix goes onto the target. With a suffix ".x", a target "b.txt" becomes
            // "b.txt.x".
            if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
                _phase->appendPlaceholderSuffix(item->_renameTarget);
            } else {
                _phase->appendPlaceholderSuffix(item->_path);
            }
        }
        // Turning a file into a placeholder changes its name on disk, which is expressed as a
        // rename target of the old path plus the suffix. A target that is already set is kept.
        if (item->_type == ROdidEnums::ItemTypeVirtualFileDehydration
            && item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_path;
            _phase->appendPlaceholderSuffix(item->_renameTarget);
        }
    }

    const PathTuple &path = suffixedPath ? *suffixedPath : namePath;

    const auto &vfs = _phase->settings().options._vfs;
    // A file or folder that is unchanged by comparison may still have a placeholder state that is
    // out of date; this gives it an instruction so that it is not passed over.
    if (vfs && vfs->mode() != Vfs::Off
        && (item->_type == ROdidEnums::ItemTypeFile || item->_type == ROdidEnums::ItemTypeDirectory)
        && item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE
        && !vfs->isPlaceHolderInSync(_phase->settings().localRoot + path._localPath)) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    // With placeholders switched off, an unchanged item still typed as virtual becomes an ordinary
    // file and its metadata is updated downwards. The rename step below accepts that instruction
    // too, so the item can still move with its parent.
    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE && !item->isDirectory() && vfs
        && vfs->mode() == Vfs::Off
        && (item->_type == ROdidEnums::ItemTypeVirtualFile || item->_type == ROdidEnums::ItemTypeVirtualFileDownload
            || item->_type == ROdidEnums::ItemTypeVirtualFileDehydration)) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ROdidEnums::ItemTypeFile;
    }

    // Example: folder "A" was renamed to "B", so its child has journal path "A/x" and target path
    // "B/x". A child with a change of its own, such as SYNC, keeps its instruction and does not
    // enter here.
    if (path._journalPath != path._targetPath
        && (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA)) {
        // Inside a renamed directory: the unchanged child moves with it.
        ROD_ASSERT(_turn.dirItem() && _turn.dirItem()->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME);
        // The child follows the direction of its folder's rename, which also decides whether the
        // move is noted as the server's or as a local one.
        const auto direction = _turn.dirItem() ? _turn.dirItem()->_direction : SyncFileItem::None;
        if (direction == SyncFileItem::Down) {
            _phase->moves().noteServerRename(path._journalPath, path._targetPath);
        } else {
            _phase->moves().noteLocalRename(path._journalPath, path._targetPath);
        }
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_RENAME;
        item->_renameTarget = path._targetPath;
        item->_direction = direction;
    }

    const bool changed = item->_instruction != ROdidEnums::RODID_INSTRUCTION_NONE;
    // Building the comparison line is costly for a large tree, so it is made just when one of the
    // two log levels will write it. With traceOf null the line the item already carries is used.
    if (changed || lcDiscovery().isDebugEnabled()) {
        if (traceOf) {
            item->_discoveryTrace = discoveryTrace(*traceOf);
        }
        if (changed) {
            // noquote() turns off QDebug's own escaping, so control characters in names are made
            // visible first and cannot break up the log line.
            qCInfo(lcDiscovery).noquote() << Utility::visibleControlCharacters(item->_discoveryTrace);
            qCInfo(lcDiscovery) << "discovered" << item->_path << item->_instruction << item->_direction << item->_type;
        } else {
            qCDebug(lcDiscovery).noquote() << Utility::visibleControlCharacters(item->_discoveryTrace);
            qCDebug(lcDiscovery) << "discovered" << item->_path << item->_instruction << item->_direction
                                 << item->_type;
        }
    }
    // Only the log of permanent deletions reads the trace again: other items don't carry it through the run.
    if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE) {
        item->_discoveryTrace.clear();
    }

    // From here on the instruction can still change after it was logged: the log shows the item as
    // it was before the certificate, directory and permission steps.
    if (item->_direction == SyncFileItem::Up && item->isEncrypted() && account && account->e2e()
        && !account->e2e()->canEncrypt()) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    // A folder has no content of its own to transfer. Doing this before checkPermissions also
    // keeps folders out of its SYNC case, which swaps sizes and times for a read-only file.
    if (item->isDirectory() && item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
    }

    // Remembered beforehand because checkPermissions can turn a refused removal into a NEW
    // download, after which the instruction no longer tells that the name had been removed.
    const bool removedInstruction = item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE;
    if (!checkPermissions(item)) {
        recurse = false;
    } else if (item->isDirectory() && item->_isRestoration) {
        // A restored folder is walked so that what is below it is restored too.
        recurse = true;
    }
    // Comes after the restoration case so that a virtual folder stays unwalked even when it is
    // restored.
    if (item->_type == ROdidEnums::ItemTypeVirtualDirectory) {
        qCDebug(lcDiscovery) << "do not recurse inside a virtual folder" << item->_path;
        recurse = false;
    }

    if (recurse) {
        if (removedInstruction) {
            // Held back until the rest of the tree is known: a rename found later takes the removal back.
            _phase->moves().noteRemoval(path._journalPath, item);
        }
        // The walk takes over the item, so nameFinished is not called here. Encryption is handed
        // down: once a folder is encrypted, what lies below it counts as inside an encrypted tree.
        _host.walkSubFolder({ .path = path,
            .item = item,
            .queryLocal = recurseQueryLocal,
            .queryServer = recurseQueryServer,
            .insideEncryptedTree = _turn.isInsideEncryptedTree() || item->isEncrypted(),
            .heldBackAsRemoval = removedInstruction });
        return;
    }

    // A new placeholder is noted under its journal path like a removal, so that a rename found
    // later can match it. A removal that became a restoration is noted as well, through the flag
    // saved above.
    if (removedInstruction
        || (item->_type == ROdidEnums::ItemTypeVirtualFile
            && item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW)) {
        _phase->moves().noteRemoval(path._journalPath, item);
    }
    _host.nameFinished(item);
}

// Judges uploads alone; other directions pass. Missing permissions mean nothing is known against
// the change and it is allowed. The result tells whether walking may go on, not whether the item
// was left unchanged: a restored removal returns true so that its children are restored too.
bool DiscoveryNameEnd::checkPermissions(const SyncFileItemPtr &item)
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
        // Asked before the permissions, so that a protected path is restored even if the server
        // would allow its deletion.
        if (_phase->moves().isProtectedFromRemoval(item->_path)) {
            restore(tr("Moved to invalid target, restoring"));
            return true;
        }
        const auto perms = item->_remotePerm;
        if (perms.isNull()) {
            return true;
        }
        // Being deletable is not enough below a folder that is coming back: if "F" may not be
        // removed but "F/a" may, "F/a" is restored as well, or "F" would return without it.
        if (perms.hasPermission(RemotePermissions::Deletable) && !_phase->moves().isAnyParentBeingRestored(item->_path)) {
            return true;
        }
        restore(tr("Not allowed to remove, restoring"));
        return true;
    }
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE: {
        // A new name has no permissions of its own on the server yet, so the destination folder's
        // decide, with separate rights for adding folders and files. The SYNC case below asks the
        // item's own permissions instead.
        const auto perms = _turn.destinationPermissions();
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
        // A conflict going down, rather than a plain download, because the local file has changes
        // of its own that the server will not take.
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

// Picks the limit from the first source that fits: none for items that upload no content, the
// current folder's quota when the name exists on the server, otherwise the journal's record of the
// folder, then the folder's item.
qint64 DiscoveryNameEnd::folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const
{
    constexpr qint64 unlimited = -3;
    const bool isTypeChange = item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    // True for everything but SYNC and NEW, so it also covers an item that an earlier guard has
    // already turned into an error.
    const bool isUpdateMetadataOrRename = item->_instruction != ROdidEnums::RODID_INSTRUCTION_SYNC
        && item->_instruction != ROdidEnums::RODID_INSTRUCTION_NEW;
    const bool isFileDownloadOrDirectory = item->_direction != SyncFileItem::Up || item->isDirectory();
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_path << "isTypeChange?" << isTypeChange
                         << "isUpdateMetadataOrRename?" << isUpdateMetadataOrRename << "isFileDownloadOrDirectory?"
                         << isFileDownloadOrDirectory << "_dirItem?" << _turn.dirItem().data() << "_dirParentItem?"
                         << _turn.dirParentItem().data() << "item->_size:" << item->_size
                         << "_folderQuota.bytesAvailable:" << _turn.quota().bytesAvailable
                         << "_folderQuota.bytesUsed:" << _turn.quota().bytesUsed;
    if (item->_size == 0 || isTypeChange || isFileDownloadOrDirectory || isUpdateMetadataOrRename) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return unlimited;
    }
    if (serverEntryValid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _turn.quota().bytesAvailable;
    }
    if (_turn.dirItem()) {
        qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _turn.dirItem()->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirRecord;
        // Falls through to the quota held by the folder's item when the journal cannot be read or
        // has no valid record of the folder.
        if (_phase->settings().journal->getFileRecord(_turn.dirItem()->_path, &dirRecord) && dirRecord.isValid()) {
            qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable"
                                 << dirRecord._folderQuota.bytesAvailable;
            return dirRecord._folderQuota.bytesAvailable;
        }
        qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
        return _turn.dirItem()->_folderQuota.bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
    return unlimited;
}

} // namespace Quarn
