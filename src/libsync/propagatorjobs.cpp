#include "propagatorjobs.h"

#include "discoverymoves.h"
#include "discoveryphase.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "logger.h"
#include "propagateremotemove.h"
#include "propagatorconflicts.h"
#include "rodid_vio_local.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

namespace Quarn {

Q_LOGGING_CATEGORY(lcLocalRemove, "brelmont.sync.propagator.localremove", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLocalMkdir, "brelmont.sync.propagator.localmkdir", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLocalRename, "brelmont.sync.propagator.localrename", QtInfoMsg)

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString parentFolderOf(const QString &path)
{
    return QFileInfo(path).path();
}

// The entry itself exists, also a link whose target is gone.
bool entryExists(const QString &path)
{
    return FileSystem::fileExists(path) || FileSystem::isSymLink(path);
}

bool isRealFolder(const QString &path)
{
    return FileSystem::isDir(path) && !FileSystem::isSymLink(path);
}

// Lifts the read-only protection of a folder while a job changes what is in it, and puts it back when restored
// or destroyed, whether the change succeeded or not.
class ReadOnlyLift
{
public:
    ReadOnlyLift(CorvelPropagator *propagator, const QString &folder)
        : _propagator(propagator)
        , _folder(folder)
    {
        if (!_folder.isEmpty() && FileSystem::isFolderReadOnly(fsPath(_folder))) {
            FileSystem::setFolderPermissions(_folder, FileSystem::FolderPermissions::ReadWrite);
            Q_EMIT _propagator->touchedFile(_folder);
            _lifted = true;
        }
    }
    ~ReadOnlyLift() { restore(); }

    ReadOnlyLift(const ReadOnlyLift &) = delete;
    ReadOnlyLift &operator=(const ReadOnlyLift &) = delete;

    void restore()
    {
        if (_lifted) {
            FileSystem::setFolderPermissions(_folder, FileSystem::FolderPermissions::ReadOnly);
            Q_EMIT _propagator->touchedFile(_folder);
            _lifted = false;
        }
    }

private:
    CorvelPropagator *_propagator;
    QString _folder;
    bool _lifted = false;
};

// Moves an entry into the trash. A read-only folder is made writable first: a folder leaves its parent only when
// its own entries may change (its link to the parent does); it keeps that state if the move fails.
bool moveEntryToTrash(CorvelPropagator *propagator, const QString &path, QString *error)
{
    FileSystem::FilePermissionsRestore unprotectParent(parentFolderOf(path), FileSystem::FolderPermissions::ReadWrite);
    const bool readOnlyFolder = isRealFolder(path) && FileSystem::isFolderReadOnly(fsPath(path));
    if (readOnlyFolder) {
        FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
    }
    Q_EMIT propagator->touchedFile(path);
    if (FileSystem::moveToTrash(path, error)) {
        return true;
    }
    if (readOnlyFolder) {
        FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadOnly);
    }
    return false;
}

Optional<PinState> pinStateOf(const QSharedPointer<Vfs> &vfs, const QString &path)
{
    return vfs ? vfs->pinState(path) : Optional<PinState>();
}

bool setPinStateOf(const QSharedPointer<Vfs> &vfs, const QString &path, PinState state)
{
    return !vfs || vfs->setPinState(path, state);
}

} // namespace

std::optional<QString> relativePathInRoot(const QString &root, const QString &path)
{
    const QString cleanRoot = QDir::cleanPath(QDir::fromNativeSeparators(root));
    const QString cleanPath = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (cleanRoot.isEmpty() || cleanPath.isEmpty()) {
        return std::nullopt;
    }
    QString relative = QDir::cleanPath(QDir::fromNativeSeparators(QDir(cleanRoot).relativeFilePath(cleanPath)));
    if (relative == QLatin1String(".")) {
        relative.clear();
    }
    if (QDir::isAbsolutePath(relative) || relative == QLatin1String("..")
        || relative.startsWith(QLatin1String("../"))) {
        return std::nullopt;
    }
    return relative;
}

// ---- PropagateLocalRemove ------------------------------------------------------------------------------------

PropagateLocalRemove::PropagateLocalRemove(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
    , _journalPath(item->_initialPath)
{
    if (!_item->isDirectory() || !propagator->_journal) {
        return;
    }
    // A folder's removal runs after the rest of the run, and the rename of a folder above it may move or drop its
    // records before: what it removes is judged by the records the run was planned with.
    _recordsRead = propagator->_journal->getFilesBelowPath(
        _item->_initialPath.toUtf8(), [this](const SyncJournalFileRecord &record) {
            _plannedRecords.insert(QString::fromUtf8(record._path), record);
        });
}

QString PropagateLocalRemove::currentJournalPath() const
{
    // The rename of a folder above the item that was carried out here earlier in this run took its records along
    // to the folder's new name.
    auto *journal = propagator()->_journal;
    SyncJournalFileRecord record;
    if (journal->getFileRecord(_item->_initialPath, &record) && record.isValid()) {
        return _item->_initialPath;
    }
    const auto &moves = propagator()->moves();
    if (moves.isMovedWithFolderCarriedOut(_item->_initialPath)) {
        const QString moved = moves.pathAfterMovesCarriedOut(_item->_initialPath);
        if (journal->getFileRecord(moved, &record) && record.isValid()) {
            return moved;
        }
    }
    return _item->_initialPath;
}

void PropagateLocalRemove::addClientTrashPath(const QString &absolutePath)
{
    _clientTrashPaths.insert(QDir::cleanPath(absolutePath));
}

void PropagateLocalRemove::start()
{
    _trashRequested = propagator()->syncOptions()._moveToTrash
        || _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
    if (propagator()->_abortPending) {
        return;
    }

    const QString filename = propagator()->fullLocalPath(_item->_path);
    qCInfo(lcLocalRemove) << "Going to delete:" << filename << (_trashRequested ? "into the trash" : "");
    qCInfo(lcPermanentLog) << "delete" << _item->_path;

    if (localFileNameClash(propagator(), _item->_path, LocalClaims::Ignore)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)),
            ErrorCategory::GenericError);
        return;
    }

    const bool isFolder = _item->isDirectory() && isRealFolder(filename);
    _journalPath = currentJournalPath();
    if (!_item->isDirectory() && !entryExists(filename) && folderAboveMoved() && isRecordedAsFile()) {
        doneLeavingToNextRun();
        return;
    }
    FolderRemoval removal;
    if (isFolder && !planFolderRemoval(removal)) {
        return;
    }
    if (!_item->isDirectory() && entryExists(filename) && !FileSystem::isSymLink(filename)
        && !FileSystem::isDir(filename) && !checkFileIsTheSyncedOne(filename)) {
        return;
    }
    if (isFolder) {
        removePartialDownloadsBelow();
    }
    if (!removeFromDisk(filename, isFolder, removal)) {
        return;
    }
    finishRemoval(removal, isFolder);
}

QString PropagateLocalRemove::temporaryError() const
{
    return tr("Temporary error when removing local item removed from server.");
}

bool PropagateLocalRemove::isRecordedAsFile() const
{
    SyncJournalFileRecord record;
    return propagator()->_journal->getFileRecord(_journalPath, &record) && record.isValid() && !record.isDirectory();
}

bool PropagateLocalRemove::planFolderRemoval(FolderRemoval &removal)
{
    if (!_recordsRead) {
        // Without the journal nothing below the folder can be told from the user's own files.
        qCWarning(lcLocalRemove) << "could not read the journal below" << _item->_initialPath;
        done(SyncFileItem::NormalError, temporaryError(), ErrorCategory::GenericError);
        return false;
    }
    // keyed where the records are now
    const QString &planned = _item->_initialPath;
    for (auto it = _plannedRecords.cbegin(); it != _plannedRecords.cend(); ++it) {
        const bool below = it.key() == planned || it.key().startsWith(planned + QLatin1Char('/'));
        removal.records.insert(below ? _journalPath + it.key().mid(planned.size()) : it.key(), it.value());
    }
    // Unread, no folder is taken for one: a folder that cannot be told from one made here stays.
    bool keptHereRead = false;
    const auto keptHere
        = propagator()->_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, &keptHereRead);
    if (keptHereRead) {
        removal.keptHere = QSet<QString>(keptHere.cbegin(), keptHere.cend());
    }
    return true;
}

bool PropagateLocalRemove::checkFileIsTheSyncedOne(const QString &filename)
{
    // A file the journal knows as synced: it goes only as the journal knows it. A change the server never got
    // (made after discovery, or missed because discovery read the journal in place of the disk) stays, and so
    // does a file the journal holds no record of where it stands now (a move of a folder above it, here or on
    // the server, took it elsewhere): nothing tells that it is the synced one.
    SyncJournalFileRecord record;
    rodid_file_stat_s entry;
    entry.type = ROdidEnums::ItemTypeFile;
    if (!propagator()->_journal->getFileRecord(_journalPath, &record) || !record.isValid()) {
        // A case-clash copy is the program's own file while it holds what came down into it.
        if (holdsWhatCameDown(propagator()->_journal->caseConflictRecordByPath(_journalPath), filename)) {
            return true;
        }
        qCWarning(lcLocalRemove) << "not removing" << filename << "the journal holds no record of it";
        doneKeeping({ _item->_path });
        return false;
    }
    if (!record.isDirectory() && !record.isVirtualFile() && rodid_vio_local_stat(filename, &entry, false) == 0
        && !isSyncedAndUnchanged(_item->_path, entry, record)) {
        qCWarning(lcLocalRemove) << "not removing" << filename << "changed locally since it was synced";
        doneKeeping({ _item->_path });
        return false;
    }
    return true;
}

void PropagateLocalRemove::removePartialDownloadsBelow()
{
    // The partial downloads below the folder are the program's own files: they go, whatever else stays.
    const QString prefix = _journalPath + QLatin1Char('/');
    for (const auto &info : propagator()->_journal->deleteDownloadInfosBelow(_journalPath)) {
        if (info._tmpfile.startsWith(prefix)) {
            FileSystem::remove(propagator()->fullLocalPath(info._tmpfile));
        }
    }
}

bool PropagateLocalRemove::removeFromDisk(const QString &filename, bool isFolder, FolderRemoval &removal)
{
    if (_trashRequested && isFolder) {
        return trashFolder(filename, removal);
    }
    if (_trashRequested) {
        // The user asked for the trash: what cannot go there stays, it is never deleted for good instead.
        if (!entryExists(filename)) {
            qCWarning(lcLocalRemove) << "move to trash failed" << filename << "was already deleted";
            return true;
        }
        return trashEntry(filename);
    }
    if (isFolder) {
        removeRecursively(QString(), removal);
        return true;
    }
    if (_item->isDirectory() && entryExists(filename) && !FileSystem::isSymLink(filename)) {
        // A file where the folder was: it is not what the server removed, and it stays.
        qCWarning(lcLocalRemove) << "remove failed" << filename << "is no folder any more";
        done(SyncFileItem::NormalError, temporaryError(), ErrorCategory::GenericError);
        return false;
    }
    if (entryExists(filename)) {
        return removeFileEntry(filename);
    }
    return true;
}

bool PropagateLocalRemove::trashFolder(const QString &filename, FolderRemoval &removal)
{
    // The folder goes to the trash as a whole when all of it may go; otherwise entry by entry.
    removal.dryRun = true;
    removeRecursively(QString(), removal);
    const bool whole = removal.kept.isEmpty() && !removal.failed;
    removal.kept.clear();
    removal.keptSomethingToUpload = false;
    removal.failed = false;
    removal.dryRun = false;
    if (!whole) {
        removeRecursively(QString(), removal);
        return true;
    }
    return trashEntry(filename);
}

bool PropagateLocalRemove::trashEntry(const QString &filename)
{
    QString removeError;
    if (!moveEntryToTrash(propagator(), filename, &removeError)) {
        qCWarning(lcLocalRemove) << "move to trash failed" << filename << removeError;
        done(SyncFileItem::NormalError, temporaryError(), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateLocalRemove::removeFileEntry(const QString &filename)
{
    // a file, or a link (also one in place of a folder): the entry itself goes, never what it points at
    QString removeError;
    bool removed = false;
    {
        FileSystem::FilePermissionsRestore unprotectParent(
            parentFolderOf(filename), FileSystem::FolderPermissions::ReadWrite);
        Q_EMIT propagator()->touchedFile(filename);
        const OwnLocalChange removal(propagator()->localFoldsCase(), {}, filename);
        removed = FileSystem::remove(filename, &removeError);
        if (removed) {
            removal.made(propagator());
        }
    }
    if (!removed) {
        qCWarning(lcLocalRemove) << "remove failed" << filename << removeError;
        done(SyncFileItem::NormalError, temporaryError(), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

void PropagateLocalRemove::finishRemoval(const FolderRemoval &removal, bool isFolder)
{
    if (removal.failed) {
        // The journal forgets what already left the disk, although the job fails.
        for (const auto &[path, folder] : std::as_const(removal.removed)) {
            if (!propagator()->_journal->deleteFileRecord(path, folder)) {
                qCWarning(lcLocalRemove) << "Failed to delete file record from local DB" << path;
            }
        }
        done(SyncFileItem::NormalError, temporaryError(), ErrorCategory::GenericError);
        return;
    }
    if (!removal.kept.isEmpty()) {
        doneKeeping(removal.kept, isFolder && !removal.keptSomethingToUpload);
        return;
    }

    if (!forgetItem()) {
        return;
    }
    done(SyncFileItem::Success);
}

bool PropagateLocalRemove::forgetItem()
{
    propagator()->reportProgress(*_item, 0);
    if (!propagator()->_journal->deleteFileRecord(_journalPath, _item->isDirectory())) {
        qCWarning(lcLocalRemove) << "could not delete file from local DB" << _journalPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_journalPath),
            ErrorCategory::GenericError);
        return false;
    }
    propagator()->_journal->commit(QStringLiteral("Local remove"));
    return true;
}

bool PropagateLocalRemove::folderAboveMoved() const
{
    const auto slash = _journalPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        // the sync folder itself
        return false;
    }
    // Unsure counts as moved: the next run judges the file then, which costs only that run.
    SyncJournalFileRecord parent;
    if (!propagator()->_journal->getFileRecord(_journalPath.left(slash), &parent) || !parent.isValid()) {
        return true;
    }
    const QString folder = parentFolderOf(propagator()->fullLocalPath(_item->_path));
    quint64 inode = 0;
    return !isRealFolder(folder) || !FileSystem::getInode(folder, &inode) || inode != parent._inode;
}

void PropagateLocalRemove::doneLeavingToNextRun()
{
    // Nothing where the synced file was, and its folder is not the synced one any more: the user moved or removed
    // a folder above it since discovery. Forgotten now, the file moved along would be new to the next run and go up
    // again, undoing the removal on the server. Its record stays, the folders above it are listed on the server
    // again and read here again, so that the next run finds the file where it is now, removes it there as long as
    // it is unchanged, uploads it when it was edited, and drops the record when the file is gone here too.
    qCInfo(lcLocalRemove) << "not removing" << _item->_path << "which is not there any more; the next run looks"
                          << "for it";
    propagator()->_journal->schedulePathForRemoteDiscovery(_journalPath);
    propagator()->_journal->commit(QStringLiteral("Local remove left to the next run"));
    // the item's folders are read from the disk by the next run, also by one that reads only what changed
    _item->_localContentUnread = true;
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::Success);
}

void PropagateLocalRemove::doneKeeping(const QStringList &kept, bool onlyWhatNeverSyncs)
{
    for (const auto &path : kept) {
        qCWarning(lcLocalRemove) << "kept" << path << "which the journal does not hold as synced and unchanged";
    }
    if (onlyWhatNeverSyncs) {
        // The folder and each folder on the way to what stays are listed as kept here: made again on the server,
        // they would undo the other side's removal and hold nothing there.
        QSet<QString> folders { _item->_path };
        for (const auto &path : kept) {
            for (auto slash = path.lastIndexOf(QLatin1Char('/')); slash > _item->_path.size();
                 slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
                folders.insert(path.left(slash));
            }
        }
        bool ok = false;
        auto list = propagator()->_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, &ok);
        if (ok) {
            for (const auto &folder : std::as_const(folders)) {
                const auto entry = Utility::trailingSlashPath(folder);
                if (!list.contains(entry)) {
                    list.append(entry);
                }
            }
            if (!forgetItem()) {
                return;
            }
            propagator()->_journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, list);
            propagator()->_journal->commit(QStringLiteral("Folder kept here"));
            done(SyncFileItem::FileIgnored,
                tr("The folder was removed on the server. It stays here for what it holds that is never "
                   "synchronized (links, ignored files), and it is not made again on the server."),
                ErrorCategory::NoError);
            return;
        }
        qCWarning(lcLocalRemove) << "the journal's folders kept here cannot be read;" << _item->_path
                                 << "is made again on the server";
    }
    // What stays is no longer on the server: without its records the next run takes it for new and saves it there
    // again, with the folders above it. That run reads the item's folder from the disk: the item does not end well.
    if (!forgetItem()) {
        return;
    }
    propagator()->_anotherSyncNeeded = true;
    if (_item->isDirectory()) {
        const auto count = static_cast<int>(kept.size());
        done(SyncFileItem::SoftError,
            count == 1 ? tr("The folder was removed on the server, but an item in it had never been synchronized or "
                            "was changed here: it is kept, and the folder is made again on the server.")
                       : Utility::countedText(tr("The folder was removed on the server, but %n item(s) in it had never "
                                                 "been synchronized or were changed here: they are kept, and the "
                                                 "folder is made again on the server.",
                                                  nullptr, count),
                           count),
            ErrorCategory::GenericError);
    } else {
        done(SyncFileItem::SoftError,
            tr("The file was removed on the server, but it was changed here: it is kept, and uploaded again."),
            ErrorCategory::GenericError);
    }
}

bool PropagateLocalRemove::neverUploaded(const QString &localPath, const rodid_file_stat_s &entry) const
{
    if (entry.type == ROdidEnums::ItemTypeSoftLink) {
        return true;
    }
    auto *excludes = propagator()->_excludedFiles;
    return excludes && excludes->traversalPatternMatch(localPath, entry.type) != RODID_EXCLUDE_NONE;
}

bool PropagateLocalRemove::isSyncedAndUnchanged(
    const QString &localPath, const rodid_file_stat_s &entry, const SyncJournalFileRecord &record) const
{
    // The program's own files (downloads under way, folder settings) and the ones a pattern allows to remove go
    // with their folder; everything else the exclusions keep out (conflict copies among them) is the user's.
    if (auto *excludes = propagator()->_excludedFiles) {
        const auto excluded = excludes->traversalPatternMatch(localPath, entry.type);
        if (excluded == RODID_EXCLUDE_SILENT || excluded == RODID_EXCLUDE_PATTERN_REMOVABLE) {
            return true;
        }
    }
    if (!record.isValid() || record.isDirectory()) {
        return false;
    }
    const bool placeholder
        = entry.type == ROdidEnums::ItemTypeVirtualFile || entry.type == ROdidEnums::ItemTypeVirtualFileDownload;
    if (placeholder || record.isVirtualFile()) {
        // A placeholder holds nothing of its own.
        return placeholder && record.isVirtualFile();
    }
    if (entry.type != ROdidEnums::ItemTypeFile) {
        return false;
    }
    // Judged as discovery judges it: a file that only got another inode (a remount, a restore, a copy to another
    // disk) is the synchronised one, and keeping it would upload it again and undo the removal everywhere.
    return localFileUnchanged(entry.size, entry.modtime, record, propagator()->fullLocalPath(localPath));
}

bool PropagateLocalRemove::removeEntry(const QString &path, const rodid_file_stat_s &entry, FolderRemoval &removal)
{
    const QString localPath = _item->_path + path;
    const QString journalPath = _journalPath + path;
    const QString absolute = propagator()->fullLocalPath(localPath);
    if (!isSyncedAndUnchanged(localPath, entry, removal.records.value(journalPath))) {
        removal.kept.append(localPath);
        removal.keptSomethingToUpload |= !neverUploaded(localPath, entry);
        return false;
    }
    if (removal.dryRun) {
        return true;
    }
    // Looked at again right before it goes: a change since the listing stays too.
    rodid_file_stat_s now;
    if (rodid_vio_local_stat(absolute, &now, false) != 0) {
        // gone meanwhile
        removal.removed.append({ journalPath, false });
        return true;
    }
    now.type = entry.type;
    if (!isSyncedAndUnchanged(localPath, now, removal.records.value(journalPath))) {
        removal.kept.append(localPath);
        removal.keptSomethingToUpload |= !neverUploaded(localPath, now);
        return false;
    }

    Q_EMIT propagator()->touchedFile(absolute);
    QString error;
    bool removed = false;
    if (_trashRequested || _clientTrashPaths.contains(QDir::cleanPath(absolute))) {
        // A file meant for the trash is never deleted for good when the trash refuses it.
        removed = moveEntryToTrash(propagator(), absolute, &error);
    } else {
        removed = FileSystem::remove(absolute, &error);
    }
    if (!removed) {
        qCWarning(lcLocalRemove) << "remove failed" << absolute << error;
        removal.failed = true;
        return false;
    }
    removal.removed.append({ journalPath, false });
    return true;
}

bool PropagateLocalRemove::removeRecursively(const QString &path, FolderRemoval &removal)
{
    const QString localPath = _item->_path + path;
    const QString journalPath = _journalPath + path;
    const QString absolute = propagator()->fullLocalPath(localPath);
    if (path.isEmpty() && !removal.dryRun) {
        qCInfo(lcLocalRemove) << "delete" << absolute;
    }

    bool allGone = true;
    {
        std::optional<FileSystem::FilePermissionsRestore> unprotect;
        if (!removal.dryRun) {
            unprotect.emplace(absolute, FileSystem::FolderPermissions::ReadWrite);
        }
        std::vector<std::unique_ptr<rodid_file_stat_s>> entries;
        errno = 0;
        rodid_vio_handle_t *handle = rodid_vio_local_opendir(absolute);
        if (!handle) {
            // What cannot be listed cannot be told from the user's own files.
            qCWarning(lcLocalRemove) << "could not list" << absolute << errno;
            removal.failed = true;
            return false;
        }
        const auto &vfs = propagator()->syncOptions()._vfs;
        while (auto entry = rodid_vio_local_readdir(handle, vfs.data(), false)) {
            entries.push_back(std::move(entry));
        }
        const bool readError = errno != 0;
        rodid_vio_local_closedir(handle);
        if (readError) {
            qCWarning(lcLocalRemove) << "could not list all of" << absolute;
            removal.failed = true;
            allGone = false;
        }

        for (const auto &entry : entries) {
            if (entry->type == ROdidEnums::ItemTypeSkip) {
                // gone since the listing
                continue;
            }
            if (!QByteArrayView(entry->path).isValidUtf8()) {
                // never synchronised: no such name can be on the server
                removal.kept.append(localPath + QLatin1Char('/') + QString::fromLocal8Bit(entry->path));
                allGone = false;
                continue;
            }
            const QString child = path + QLatin1Char('/') + QString::fromUtf8(entry->path);
            const bool folder
                = entry->type == ROdidEnums::ItemTypeDirectory || entry->type == ROdidEnums::ItemTypeVirtualDirectory;
            if (!(folder ? removeRecursively(child, removal) : removeEntry(child, *entry, removal))) {
                allGone = false;
            }
        }
    }
    if (!allGone) {
        return false;
    }

    // A folder goes when it is empty and the journal knows it as a folder; one made here since stays. One kept
    // here for what it held when the server removed it goes too once it holds nothing.
    const auto record = removal.records.value(journalPath);
    if (!path.isEmpty() && !(record.isValid() && record.isDirectory())
        && !removal.keptHere.contains(Utility::trailingSlashPath(localPath))) {
        removal.kept.append(localPath);
        removal.keptSomethingToUpload = true;
        return false;
    }
    if (removal.dryRun) {
        return true;
    }
    FileSystem::FilePermissionsRestore unprotectParent(
        parentFolderOf(absolute), FileSystem::FolderPermissions::ReadWrite);
    Q_EMIT propagator()->touchedFile(absolute);
    if (!QDir().rmdir(absolute)) {
        if (!QFileInfo::exists(absolute)) {
            removal.removed.append({ journalPath, true });
            return true;
        }
        if (!QDir(absolute).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            // something arrived since it was listed
            removal.kept.append(localPath);
            removal.keptSomethingToUpload = true;
        } else {
            qCWarning(lcLocalRemove) << "remove failed" << absolute;
            removal.failed = true;
        }
        return false;
    }
    removal.removed.append({ journalPath, true });
    return true;
}

// ---- PropagateLocalMkdir -------------------------------------------------------------------------------------

PropagateLocalMkdir::PropagateLocalMkdir(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortPending) {
        return;
    }
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    const QString newDir = QDir::toNativeSeparators(QDir(propagator()->fullLocalPath(_item->_path)).path());

    if (entryExists(newDir) && !isRealFolder(newDir)) {
        // A file written here since discovery looked is the user's work: it is kept as a conflict copy, not removed.
        const bool changedSinceDiscovery = _replaceExistingFile
            && !FileSystem::verifyFileUnchanged(newDir, _item->_localSizeAtDiscovery, _item->_localModtimeAtDiscovery);
        if (changedSinceDiscovery) {
            qCInfo(lcLocalMkdir) << "The file in the way changed since discovery, keeping it" << _item->_path;
            QString error;
            if (!createConflict(propagator(), _item, _associatedComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
                return;
            }
        } else if (_replaceExistingFile) {
            // a file that became a folder on the server; it goes where the user wants deleted files to go
            qCInfo(lcPermanentLog) << "delete" << _item->_path;
            QString removeError;
            bool removed = false;
            {
                FileSystem::FilePermissionsRestore unprotectParent(
                    parentFolderOf(newDir), FileSystem::FolderPermissions::ReadWrite);
                Q_EMIT propagator()->touchedFile(newDir);
                removed = propagator()->syncOptions()._moveToTrash ? FileSystem::moveToTrash(newDir, &removeError)
                                                                   : FileSystem::remove(newDir, &removeError);
            }
            if (!removed) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(newDir, removeError),
                    ErrorCategory::GenericError);
                return;
            }
        } else if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT) {
            QString error;
            if (!createConflict(propagator(), _item, _associatedComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
                return;
            }
        }
        // otherwise the creation below fails
    }

    if (localFileNameClash(propagator(), _item->_path)) {
        qCWarning(lcLocalMkdir) << "New folder to create locally already exists with different case:" << _item->_path;
        done(SyncFileItem::FileNameClash,
            tr("Folder %1 cannot be created because of a local file or folder name clash!")
                .arg(QDir::toNativeSeparators(_item->_path)),
            ErrorCategory::GenericError);
        return;
    }

    ReadOnlyLift parentLift(propagator(), parentFolderOf(QDir::fromNativeSeparators(newDir)));

    Q_EMIT propagator()->touchedFile(newDir);
    const OwnLocalChange folderMade(
        propagator()->localFoldsCase(), entryExists(newDir) ? QString() : QDir::fromNativeSeparators(newDir), {});
    if (!QDir(propagator()->localPath()).mkpath(_item->_path) || !isRealFolder(newDir)) {
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(newDir), ErrorCategory::GenericError);
        return;
    }
    folderMade.made(propagator());

    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite()) {
        // the server lets nobody write here: neither may the local folder
        if (!FileSystem::setFolderPermissions(newDir, FileSystem::FolderPermissions::ReadOnly)) {
            qCWarning(lcLocalMkdir) << "exception when checking parent folder access rights" << newDir;
            done(SyncFileItem::NormalError,
                tr("The folder %1 cannot be made read-only: %2")
                    .arg(_item->_path, tr("its permissions could not be changed")),
                ErrorCategory::GenericError);
            return;
        }
    }
    parentLift.restore();

    // An invalid etag makes the next sync list the folder on the server again.
    SyncFileItem newItem(*_item);
    newItem._etag = "_invalid_";
    const auto result = propagator()->updateMetadata(newItem, Vfs::AllMetadata);
    if (doneIfMetadataUpdateFailed(result, newItem._path)) {
        return;
    }
    propagator()->_journal->commit(QStringLiteral("localMkdir"));
    done(
        _item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success);
}

// ---- PropagateLocalRename ------------------------------------------------------------------------------------

PropagateLocalRename::PropagateLocalRename(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcLocalRename) << _item->_path << "->" << _item->_renameTarget << "initial" << _item->_initialPath;
}

PropagatorJob::JobParallelism PropagateLocalRename::parallelism() const
{
    return _item->isDirectory() ? WaitForFinished : PropagateItemJob::parallelism();
}

void PropagateLocalRename::start()
{
    if (propagator()->_abortPending) {
        return;
    }
    const Places places = findPlaces();
    // The entry may be at its target already: moved by the rename of a folder above it earlier in this run, or
    // on the disk by someone else. Only an entry that is there is renamed.
    const bool alreadyInPlace
        = places.existingPath == places.targetPath || (places.fileAlreadyMoved && !places.existingExists);
    if (_item->_path != _item->_renameTarget && !alreadyInPlace && !moveEntry(places)) {
        return;
    }
    if (!moveRecord(places)) {
        return;
    }
    if (_item->isDirectory() && !places.fileAlreadyMoved && !moveFolderContents(places)) {
        return;
    }
    if (_item->isDirectory() && !recordFolder()) {
        return;
    }
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (places.pinState != PinState::Inherited && !setPinStateOf(vfs, _item->_renameTarget, places.pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    propagator()->_journal->commit(QStringLiteral("localRename"));
    done(SyncFileItem::Success);
}

PropagateLocalRename::Places PropagateLocalRename::findPlaces() const
{
    auto *p = propagator();
    Places places;
    places.existingFile = p->moves().pathAfterMovesCarriedOut(_item->_path);
    places.existingPath = p->fullLocalPath(places.existingFile);
    places.targetPath = p->fullLocalPath(_item->_renameTarget);
    const QString recordedPath = p->fullLocalPath(_item->_initialPath);

    const bool recordedExists = entryExists(recordedPath);
    places.existingExists = entryExists(places.existingPath);
    places.fileAlreadyMoved = !(recordedExists && places.existingExists) && entryExists(places.targetPath);
    if (!places.fileAlreadyMoved) {
        if (const auto state = pinStateOf(p->syncOptions()._vfs, places.existingFile)) {
            places.pinState = *state;
        }
    }
    qCDebug(lcLocalRename) << (places.fileAlreadyMoved ? "original file has already moved"
                                                       : "original file is still there")
                           << recordedPath << (recordedExists ? "original file exists" : "original file is missing")
                           << places.existingPath
                           << (places.existingExists ? "existing file exists" : "existing file is missing");
    return places;
}

bool PropagateLocalRename::moveEntry(const Places &places)
{
    auto *p = propagator();
    p->reportProgress(*_item, 0);
    qCInfo(lcLocalRename) << "MOVE " << places.existingPath << " => " << places.targetPath;

    // a rename that only changes the letter case is no clash
    if (QString::compare(_item->_path, _item->_renameTarget, Qt::CaseInsensitive) != 0
        && localFileNameClash(p, _item->_renameTarget)) {
        doneNameClash(places.existingPath);
        return false;
    }

    // The server holds the entry in a folder that is missing here: one removed here that the run keeps on the
    // server for what stays in it there (a folder moved here into the entry's own folder, which the server
    // moved into it). The folder is made again here for the entry to go into.
    const QString targetParent = parentFolderOf(places.targetPath);
    if (!entryExists(targetParent)) {
        qCInfo(lcLocalRename) << "making the missing folder of the target again" << targetParent;
        Q_EMIT p->touchedFile(targetParent);
        if (!QDir().mkpath(targetParent)) {
            done(SyncFileItem::NormalError,
                tr("Could not create folder %1").arg(QDir::toNativeSeparators(targetParent)),
                ErrorCategory::GenericError);
            return false;
        }
    }

    QString renameError;
    bool renamed = false;
    {
        ReadOnlyLift targetParentLift(p, targetParent);
        ReadOnlyLift existingParentLift(p, parentFolderOf(places.existingPath));
        // The entry itself keeps its protection under its new name (a folder must be writable to move).
        const bool protectedEntry = FileSystem::isFolderReadOnly(fsPath(places.existingPath));
        if (protectedEntry) {
            FileSystem::setFolderPermissions(places.existingPath, FileSystem::FolderPermissions::ReadWrite);
        }
        Q_EMIT p->touchedFile(places.existingPath);
        Q_EMIT p->touchedFile(places.targetPath);
        // never over an existing entry
        const OwnLocalChange rename(p->localFoldsCase(), places.targetPath, places.existingPath);
        renamed = FileSystem::rename(places.existingPath, places.targetPath, &renameError);
        if (renamed) {
            rename.made(p);
        }
        if (protectedEntry) {
            FileSystem::setFolderPermissions(
                renamed ? places.targetPath : places.existingPath, FileSystem::FolderPermissions::ReadOnly);
        }
        targetParentLift.restore();
    }
    if (!renamed) {
        done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
        return false;
    }
    return true;
}

void PropagateLocalRename::doneNameClash(const QString &existingPath)
{
    qCInfo(lcLocalRename) << "renaming a case clashed item" << _item->_path << _item->_renameTarget;
    if (_item->isDirectory()) {
        done(SyncFileItem::FileNameClash,
            tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }
    if (const auto caseClashError = createCaseClashConflict(propagator(), _item, existingPath)) {
        done(SyncFileItem::SoftError, *caseClashError, ErrorCategory::GenericError);
    } else {
        done(SyncFileItem::FileNameClash,
            tr("File %1 downloaded but it resulted in a local file name clash!")
                .arg(QDir::toNativeSeparators(_item->_path)),
            ErrorCategory::GenericError);
    }
}

bool PropagateLocalRename::moveRecord(const Places &places)
{
    auto *p = propagator();
    SyncJournalFileRecord oldRecord;
    if (!p->_journal->getFileRecord(places.fileAlreadyMoved ? places.existingFile : _item->_initialPath, &oldRecord)) {
        qCWarning(lcLocalRename) << "Could not get file from local DB" << _item->_initialPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_initialPath),
            ErrorCategory::GenericError);
        return false;
    }

    if (!deleteOldDbRecord(places.existingFile)) {
        return false;
    }

    if (!setPinStateOf(p->syncOptions()._vfs, _item->_renameTarget, places.pinState)) {
        qCWarning(lcLocalRename) << "Could not set pin state of" << _item->_renameTarget << "to old value"
                                 << places.pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return false;
    }

    if (_item->isDirectory()) {
        return true;
    }
    SyncFileItem newItem(*_item);
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
    }
    const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
    return !doneIfMetadataUpdateFailed(result, newItem._path);
}

bool PropagateLocalRename::moveFolderContents(const Places &places)
{
    auto *p = propagator();
    qCDebug(lcLocalRename) << "propagate child items after move from" << places.existingPath << "to"
                           << places.targetPath;
    // Collected first: the records change while they are handled.
    QList<SyncJournalFileRecord> children;
    const bool listed = p->_journal->getFilesBelowPath(
        places.existingFile.toUtf8(), [&children](const SyncJournalFileRecord &record) { children.append(record); });
    if (!listed) {
        done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"),
            ErrorCategory::GenericError);
        return false;
    }
    const QString prefix = places.existingFile + QLatin1Char('/');
    for (const auto &child : std::as_const(children)) {
        if (!child.path().startsWith(prefix)) {
            // found by its encrypted name only: not below the folder on disk
            continue;
        }
        moveChildRecord(child, places.existingFile);
    }

    p->moveDownloadsWithFolder(places.existingFile, _item->_renameTarget);
    p->_journal->moveCaseClashConflictRecordsBelow(places.existingFile, _item->_renameTarget);
    p->moves().noteFolderMoveCarriedOut(_item->_path, _item->_renameTarget);

    if (!PropagateRemoteMove::adjustSelectiveSync(p->_journal, _item->_path, _item->_renameTarget)) {
        done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
        return false;
    }
    return true;
}

void PropagateLocalRename::moveChildRecord(const SyncJournalFileRecord &child, const QString &existingFile)
{
    auto *p = propagator();
    const QString oldName = p->moves().pathAfterMovesCarriedOut(child.path());
    const QString newName = _item->_renameTarget + oldName.mid(existingFile.size());
    qCDebug(lcLocalRename) << "child rename from" << oldName << "to" << newName;
    if (oldName == newName) {
        return;
    }
    SyncJournalFileRecord childRecord;
    if (!p->_journal->getFileRecord(oldName, &childRecord)) {
        qCWarning(lcLocalRename) << "Could not get file from local DB" << oldName;
        return;
    }
    if (!p->_journal->deleteFileRecord(oldName)) {
        qCWarning(lcLocalRename) << "could not delete file from local DB" << oldName;
        return;
    }
    if (!childRecord.isValid()) {
        return;
    }
    auto childItem = SyncFileItem::fromSyncJournalFileRecord(childRecord);
    childItem->_path = newName;
    childItem->_lockToken.clear();
    childItem->_lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    // a failure here leaves the child to the next sync
    const auto childResult = p->updateMetadata(*childItem, Vfs::AllMetadata);
    if (!childResult) {
        qCWarning(lcLocalRename) << "could not record" << newName << childResult.error();
    }
}

bool PropagateLocalRename::recordFolder()
{
    // The folder's own record, also for a folder that moved with the one above it: the server's etag comes
    // from the folder's directory job when everything below it went well. Until then the next run lists the
    // folder again and finds it under its new name in the journal, not as a folder new on both sides.
    SyncFileItem newItem(*_item);
    newItem._etag = "_invalid_";
    return !doneIfMetadataUpdateFailed(propagator()->updateMetadata(newItem, Vfs::AllMetadata), newItem._path);
}

bool PropagateLocalRename::deleteOldDbRecord(const QString &fileName)
{
    SyncJournalFileRecord oldRecord;
    if (!propagator()->_journal->getFileRecord(fileName, &oldRecord)) {
        qCWarning(lcLocalRename) << "Could not get file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(fileName),
            ErrorCategory::GenericError);
        return false;
    }
    if (!propagator()->_journal->deleteFileRecord(fileName)) {
        qCWarning(lcLocalRename) << "could not delete file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(fileName),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

// ---- PropagateCaseClashCopyKept ------------------------------------------------------------------------------

PropagateCaseClashCopyKept::PropagateCaseClashCopyKept(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateCaseClashCopyKept::start()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    const QString copyName = _item->_path;
    const QString copy = p->fullLocalPath(copyName);
    const ConflictRecord clash = p->_journal->caseConflictRecordByPath(copyName);
    const QString baseName = QFileInfo(QString::fromUtf8(clash._initialBasePath)).fileName();
    if (!clash.isValid() || baseName.isEmpty() || !QFileInfo(copy).isFile() || FileSystem::isSymLink(copy)) {
        // renamed, removed or settled since discovery: the next run looks again
        qCInfo(lcLocalRename) << "the case clash copy" << copyName << "is no longer as discovery found it";
        p->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    // The copy stays beside where it is, whatever folder its record names.
    const qsizetype slash = copyName.lastIndexOf(QLatin1Char('/'));
    auto base = SyncFileItemPtr::create();
    base->_path = slash < 0 ? baseName : copyName.left(slash + 1) + baseName;
    base->_initialPath = base->_path;
    base->_type = ROdidEnums::ItemTypeFile;
    base->_otherModtime = clash._baseModtime;
    QString error;
    QString conflictName;
    if (!createConflictOf(p, base, nullptr, copy, &error, &conflictName)) {
        done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
        return;
    }
    qCInfo(lcLocalRename) << "the case clash of" << base->_path << "is over: the copy changed here is kept as"
                          << conflictName;
    // what the clash knew of the file the copy was made from
    ConflictRecord conflict = p->_journal->conflictRecord(conflictName.toUtf8());
    if (conflict.isValid() && conflict._baseFileId.isEmpty() && conflict._baseEtag.isEmpty()) {
        conflict._baseFileId = clash._baseFileId;
        conflict._baseEtag = clash._baseEtag;
        p->_journal->setConflictRecord(conflict);
    }
    p->_journal->deleteCaseClashConflictByPathRecord(copyName);
    p->_journal->commit(QStringLiteral("case clash copy kept as a conflict copy"));

    // The row is the conflict copy's, in the words every later run has for it.
    _item->_path = conflictName;
    _item->_renameTarget = conflictName;
    done(SyncFileItem::Conflict,
        QCoreApplication::translate(
            "Quarn::ProcessDirectoryJob", "Conflict: Server version downloaded, local copy renamed and not uploaded."),
        ErrorCategory::NoError);
}

} // namespace Quarn
