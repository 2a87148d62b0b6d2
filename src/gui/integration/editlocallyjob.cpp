/*
 * Takes a server path through a chain of asynchronous steps that ends with the desktop opening the
 * local copy. The sync folder and the paths come first, then a listing of a nested file's parent,
 * the stop of a running sync, a sync limited to the file where the journal calls for one, a lock
 * where the server offers it, and the open call on a worker thread. Steps hand over by direct
 * calls or signals and share one wait timer, so a step ends its own wait before the next arms it.
 * Failures that end the job go through showError, while a failed lock is only reported and the
 * file still opens.
 */
#include "editlocallyjob.h"

#include "account.h"
#include "capabilities.h"
#include "editlocallymanager.h"
#include "fileopener.h"
#include "folder.h"
#include "foldercommands.h"
#include "lscoljob.h"
#include "syncengine.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "trayhost.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QThreadPool>
#include <QUrl>

using namespace std::chrono_literals;

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyJob, "brelmont.gui.editlocallyjob", QtInfoMsg)

std::chrono::milliseconds configuredWaitLimit = 60s;

// The optional is built on the first call, not during static initialisation. When it is empty, as
// opposed to holding an empty list, processLocalItem reads the system's mount table.
std::optional<QList<MountTable::Entry>> &configuredMountTable()
{
    static std::optional<QList<MountTable::Entry>> table;
    return table;
}

// Stands for the sync folder's own root as a parent. An empty string could not do so, because
// findAfolderAndConstructPaths takes an empty parent as a failure.
const QString rootParentPath = QStringLiteral("/");

// path as a folder: one "/" at the end, none at the front.
QString asFolderPrefix(QString path)
{
    while (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    // Empty stays empty: a folder synced from the server root, "/", gets an empty prefix, which
    // every path starts with.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path;
}
} // namespace

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, SyncFolders *folders,
    FolderCommands *commands, TrayHost *tray, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _commands(commands)
    , _tray(tray)
    , _accountState(accountState)
    , _relPath(relPath)
{
    // Queued, so showError runs from the event loop after the code that emitted the signal has
    // returned.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
    // A wait that runs out calls its handler once; startWaiting arms the timer again for a later
    // step.
    _waitTimer.setSingleShot(true);
}

void EditLocallyJob::setWaitLimit(std::chrono::milliseconds limit)
{
    // Read when a wait starts, so a change does not affect a timer that is already running. All
    // jobs share the value.
    configuredWaitLimit = limit;
}

void EditLocallyJob::setMountTable(const std::optional<QList<MountTable::Entry>> &table)
{
    configuredMountTable() = table;
}

void EditLocallyJob::startSetup()
{
    // The later steps use the account without checking it again, so a missing one has to end the
    // job here.
    if (_relPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // "Doc/a.odt" gives "a.odt". A path ending in "/" gives an empty name, which startEditLocally
    // refuses at the latest.
    _fileName = _relPath.split(QLatin1Char('/')).constLast();
    _tray->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

// --- the folder and the paths ----------------------------------------------------------------------------

Folder *EditLocallyJob::folderForRelativePath(const SyncFolders *folders, const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty()) {
        return nullptr;
    }
    // Brought into the same form as the folder prefixes below, so that the two can be compared:
    // "/Doc/a.odt" becomes "Doc/a.odt/" and, without the added slash, "Doc/a.odt".
    const auto path = asFolderPrefix(relPath).chopped(1);
    Folder *best = nullptr;
    // Lower than the length of any prefix, so a folder synced from the server root, with a prefix
    // of length 0, can still win.
    qsizetype bestLength = -1;
    for (auto *folder : folders->liveFolders()) {
        const auto *state = folder->accountState();
        // Folders of different accounts can have the same server path, so the user id together
        // with host and port decides whose folder this is.
        if (!state || !state->account() || state->account()->userIdAtHostWithPort() != userId) {
            continue;
        }
        // "Doc/" holds "Doc/a.odt", never "Documents/a.odt".
        const auto folderPrefix = asFolderPrefix(folder->remotePath());
        // For "Doc/work/a.odt" the prefix "Doc/" has length 4 and "Doc/work/" 9, so the second
        // wins in whichever order they come. On equal lengths the folder met first stays.
        if (!path.startsWith(folderPrefix) || qsizetype(folderPrefix.size()) <= bestLength) {
            continue;
        }
        // The excluded folders are listed relative to the sync folder, as the path inside it is.
        const auto inside = path.mid(folderPrefix.size());
        bool ok = false;
        auto excluded = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        std::sort(excluded.begin(), excluded.end());
        // Skipped before it can become the best match, so a shallower folder that does sync the
        // file can still be chosen.
        if (SyncJournalDb::findPathInSelectiveSyncList(excluded, inside)) {
            continue;
        }
        best = folder;
        bestLength = folderPrefix.size();
    }
    return best;
}

// Turns the path from the user's server root into the form used for the journal, the engine
// options and the local path: with the folder at "/Doc", "Doc/work/a.odt" becomes "work/a.odt".
QString EditLocallyJob::pathInsideFolder() const
{
    if (!_folderForFile) {
        return {};
    }
    const auto folderPrefix = asFolderPrefix(_folderForFile->remotePath());
    return _relPath.startsWith(folderPrefix) ? _relPath.mid(folderPrefix.size()) : _relPath;
}

QString EditLocallyJob::parentPathInsideFolder() const
{
    if (_relativePathToRemoteRoot.isEmpty()) {
        return {};
    }
    // "work/sub/a.odt" gives "work/sub", while "a.odt" has a single part and gives the root
    // marker.
    auto parts = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    if (parts.size() < 2) {
        return rootParentPath;
    }
    parts.removeLast();
    return parts.join(QLatin1Char('/'));
}

// Fills the members in the order they depend on each other: the folder, the file's path inside it,
// then the parent of that path. An empty value at any stage ends the job.
void EditLocallyJob::findAfolderAndConstructPaths()
{
    const auto notFound = [this] {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."),
            _relPath);
    };
    _folderForFile = folderForRelativePath(_folders, _relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        notFound();
        return;
    }
    _relativePathToRemoteRoot = pathInsideFolder();
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        notFound();
        return;
    }
    _parentPathInsideFolder = parentPathInsideFolder();
    if (_parentPathInsideFolder.isEmpty()) {
        notFound();
        return;
    }
    // A file directly in the sync folder needs no listing, because hasValidParentItem accepts the
    // root marker without an item.
    if (_parentPathInsideFolder == rootParentPath) {
        proceedWithSetup();
    } else {
        fetchRemoteFileParentInfo();
    }
}

// --- the parent folder on the server -----------------------------------------------------------------------

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_parentPathInsideFolder == rootParentPath) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    const auto account = _accountState->account();
    // cleanPath folds doubled slashes and drops a trailing one, so "/Doc/" and "work" make
    // "/Doc/work".
    auto *job = new LsColJob(
        account, QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _parentPathInsideFolder));
    // resourcetype, getlastmodified and getetag are DAV properties; the others the server's own.
    const QByteArray kq = QByteArray(kqPropertyNamespace) + ':';
    const QByteArray bm = QByteArray(bmPropertyNamespace) + ':';
    job->setProperties({ "resourcetype", "getlastmodified", "getetag", kq + "size", kq + "id", kq + "permissions",
        kq + "checksums", bm + "is-mount-root" });
    // The entries only fill _fileParentItem. Whether one of them matched is judged in
    // proceedWithSetup, so a listing that succeeds without naming the parent still ends in an
    // error.
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    if (_parentPathInsideFolder == rootParentPath) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    // The sending job is needed to disconnect its signal once the parent is found, so a call that
    // does not come from an LsColJob is refused.
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    const auto davPath = _accountState->account()->davPath();
    // Cuts off everything up to the end of davPath. If that were "/dav/" and the folder were at
    // "/Doc", "/dav/Doc/work" would become "Doc/work" and then "work". An entry without davPath is
    // passed over without an error.
    const auto davAt = name.indexOf(davPath);
    if (davAt < 0) {
        return;
    }
    auto pathInFolder = name.mid(davAt + davPath.size());
    const auto folderPrefix = asFolderPrefix(_folderForFile->remotePath());
    if (pathInFolder.startsWith(folderPrefix)) {
        pathInFolder = pathInFolder.mid(folderPrefix.size());
    }
    // The parent itself, not a child whose name merely ends like it.
    if (pathInFolder != _parentPathInsideFolder) {
        return;
    }
    // One match is enough, and no later entry can then replace the item.
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    const auto algorithm = _accountState->account()->serverHasMountRootProperty()
        ? RemotePermissions::ByMountRootProperty
        : RemotePermissions::WithoutMountRootProperty;
    // Built with the path relative to the sync folder, the form in which the journal is asked for
    // the parent later.
    _fileParentItem = SyncFileItem::fromProperties(pathInFolder, properties, algorithm);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const auto contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const auto httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool isXml = LsColJob::isXmlContentType(contentType);
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();
    // A reply that is not XML can arrive without any network error, and errorString() would then
    // not name the cause. The reason only reaches the log; the user sees the message below with
    // the path.
    const auto reason = reply->error() == QNetworkReply::NoError && !isXml
        ? QStringLiteral("Server error: PROPFIND reply is not XML formatted!")
        : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << httpCode << reason;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

// The root marker counts as valid without an item, so code that relies on this check must still
// allow for a null _fileParentItem.
bool EditLocallyJob::hasValidParentItem() const
{
    return (_fileParentItem && !_fileParentItem->isEmpty()) || _parentPathInsideFolder == rootParentPath;
}

void EditLocallyJob::proceedWithSetup()
{
    // Looked up again because the listing was asynchronous: the folder may have gone, or its
    // selective sync may have changed, since the first lookup.
    _folderForFile = folderForRelativePath(_folders, _relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."),
            _relPath);
        return;
    }
    if (!hasValidParentItem()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."),
            _relPath);
        return;
    }
    // Joined without a separator, so this relies on the folder's path() ending in "/".
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

// --- the folder's sync --------------------------------------------------------------------------------------

void EditLocallyJob::startEditLocally()
{
    // This is a public slot, so it checks for itself that the setup has filled in what the next
    // steps use.
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << _folderForFile;
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // No sync is cut short here, so the resume flag stays false and resumeFolderSync will have
    // nothing to make up for.
    if (!_folderForFile->isSyncRunning()) {
        startSyncBeforeOpening();
        return;
    }
    // Connected before the stop is requested, since a run that ends inside slotTerminateSync would
    // otherwise go unnoticed.
    _syncStoppedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        disconnect(_syncStoppedConnection);
        // Emptied so that the check after slotTerminateSync can tell that the run has already
        // ended.
        _syncStoppedConnection = {};
        stopWaiting();
        startSyncBeforeOpening();
    });
    // Set before the stop, so that errors from a run cut short on purpose are already silenced
    // when it ends.
    _folderForFile->setSilenceErrorsUntilNextSync(true);
    _folderForFile->slotTerminateSync();
    _resumeFolderSyncAfterOpen = true;
    // The run may have ended inside the call.
    if (_syncStoppedConnection) {
        // Only while the connection stands. Otherwise startSyncBeforeOpening has already run and
        // may have armed the timer for its own wait, which this call would replace.
        startWaiting(&EditLocallyJob::stoppedSyncTimedOut);
    }
}

void EditLocallyJob::stoppedSyncTimedOut()
{
    // Disconnected first, because a late end of the run would otherwise start the file's sync
    // after the job has reported its error.
    disconnect(_syncStoppedConnection);
    _syncStoppedConnection = {};
    qCWarning(lcEditLocallyJob) << "The folder's running sync did not stop in time for" << _relPath;
    // The stop has been requested and may still take effect, so a new sync is queued to make up
    // for the run.
    resumeFolderSync();
    showError(tr("Could not start editing locally."),
        tr("The sync folder did not stop its current sync in time. Please try again."));
}

bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !hasValidParentItem()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    // The entry is looked up under the parent's path, and a file at the folder's root has no
    // parent item, so there is nothing to erase.
    if (!_fileParentItem && _parentPathInsideFolder == rootParentPath) {
        return true;
    }
    if (!_fileParentItem) {
        qCWarning(lcEditLocallyJob) << "_fileParentItem is invalid!";
        return false;
    }
    // The entry is erased only while the folder is idle; a running sync makes the job give up.
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    auto *journal = _folderForFile->journalDb();
    // An entry left by an earlier failure of the parent could make the sync pass over that folder,
    // and the file with it.
    if (journal->errorBlacklistEntry(_fileParentItem->_path).isValid()) {
        journal->wipeErrorBlacklistEntry(_fileParentItem->_path);
    }
    return true;
}

// Besides answering, this sets the direction and instruction on the item _fileParentItem points
// to, which setSingleItemSyncOptions later hands to the engine. It therefore has to run before
// that method.
bool EditLocallyJob::parentNeedsSync() const
{
    // Without a parent item there is no server ETag to compare, so a file at the folder's root is
    // synced each time.
    if (_parentPathInsideFolder == rootParentPath || !_fileParentItem || _fileParentItem->isEmpty()) {
        return true;
    }
    auto *journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    // A parent the journal does not know is marked as new and to be brought down from the server.
    if (!journal->getFileRecord(_fileParentItem->_path, &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        return true;
    }
    // A new ETag alone means something inside changed, whatever the folder's time says (it may change within
    // the second the folder was synced in, or not at all).
    if (_fileParentItem->_etag != parentRecord._etag) {
        // The times only choose the direction: 200 in the journal against 100 on the server gives
        // Up, while 100 against 200, or equal times, gives Down.
        _fileParentItem->_direction
            = parentRecord._modtime > _fileParentItem->_modtime ? SyncFileItem::Up : SyncFileItem::Down;
        _fileParentItem->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        return true;
    }
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
    SyncJournalFileRecord fileRecord;
    // With an unchanged parent only a file missing from the journal still calls for a sync. A
    // recorded one goes on to processLocalItem as it is.
    return !journal->getFileRecord(_relativePathToRemoteRoot, &fileRecord) || !fileRecord.isValid();
}

void EditLocallyJob::setSingleItemSyncOptions()
{
    // The options are held by the folder's engine, not by this job. They have to be set before the
    // run is requested, and fileSyncTimedOut resets them when no run comes to use them.
    _folderForFile->syncEngine().setSingleItemDiscoveryOptions(
        { _parentPathInsideFolder, _relativePathToRemoteRoot, _fileParentItem });
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (!eraseBlacklistRecordForItem()) {
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (!parentNeedsSync()) {
        processLocalItem();
        return;
    }
    auto &engine = _folderForFile->syncEngine();
    // All the watches are connected before syncNow, so that a start or an item reported from
    // inside that call is not missed.
    connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // A run that ends without a word about the file leaves only a stale copy, never opened. Only a run that
    // starts from here on counts: one that was starting already ends without having looked for the file.
    _fileSyncRunStarted = false;
    _fileSyncStartConnection = connect(_folderForFile, &Folder::syncStarted, this, [this] {
        _fileSyncRunStarted = true;
        stopWaiting();
    });
    _fileSyncEndConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        if (!_fileSyncRunStarted) {
            return;
        }
        // Reached only while the file's outcome is open, because slotItemCompleted drops this
        // connection before it moves the job on.
        stopWatchingFileSync();
        qCWarning(lcEditLocallyJob) << "The sync of the folder ended without the file" << _relativePathToRemoteRoot;
        resumeFolderSync();
        showError(tr("Could not start editing locally."),
            tr("The file could not be synchronized. Please try again."));
    });
    // Bounds the wait for the run to start; once it runs, its end bounds the wait.
    startWaiting(&EditLocallyJob::fileSyncTimedOut);
    setSingleItemSyncOptions();
    _commands->syncNow(_folderForFile->alias());
}

void EditLocallyJob::stopWatchingFileSync()
{
    auto &engine = _folderForFile->syncEngine();
    // Which of the two item signals is connected depends on how far the file got. Disconnecting
    // one that is not connected has no effect.
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    disconnect(&engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
    disconnect(_fileSyncStartConnection);
    disconnect(_fileSyncEndConnection);
    _fileSyncStartConnection = {};
    _fileSyncEndConnection = {};
    stopWaiting();
}

void EditLocallyJob::fileSyncTimedOut()
{
    stopWatchingFileSync();
    // The run never came: the next one of the folder is to be a whole one again.
    _folderForFile->syncEngine().setSingleItemDiscoveryOptions({});
    qCWarning(lcEditLocallyJob) << "The sync of the folder did not start in time for" << _relativePathToRemoteRoot;
    resumeFolderSync();
    showError(tr("Could not start editing locally."),
        tr("The file could not be synchronized in time. Please try again."));
}

void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        stopWatchingFileSync();
        showError(tr("Could not start editing locally."),
            tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    // The run can report other items too, such as the parent folder; only the file's own moves the
    // job on.
    if (item->_path != _relativePathToRemoteRoot) {
        return;
    }
    auto &engine = _folderForFile->syncEngine();
    // A second report of the same path would otherwise connect slotItemCompleted twice.
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // There is nothing to transfer, so the job does not wait for a completion and treats the item
    // as completed at once.
    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    connect(&engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    // This does not end the job: the watch on the end of the run is still connected and reports
    // the failure if the file's item never comes.
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_path != _relativePathToRemoteRoot) {
        return;
    }
    // Ends the watch before the outcome is handled, so that the end of the same run cannot report
    // a second one.
    stopWatchingFileSync();
    // A copy that did not come down is older than the server's: not opened for editing.
    if (item->hasErrorStatus()) {
        qCWarning(lcEditLocallyJob) << "The file could not be synchronized:" << _relativePathToRemoteRoot
                                    << item->_status << item->_errorString;
        resumeFolderSync();
        showError(tr("Could not start editing locally."),
            item->_errorString.isEmpty()
                ? tr("The file could not be synchronized. Please try again.")
                : tr("The file could not be synchronized: %1").arg(item->_errorString));
        return;
    }
    processLocalItem();
}

// --- the lock -------------------------------------------------------------------------------------------------

void EditLocallyJob::processLocalItem()
{
    // Opening a program or a launcher would run it: a link from the server never does that.
    const auto &table = configuredMountTable();
    // Judged before the lock is requested, so that a file the job refuses to open is not left
    // locked on the server.
    if (isProgramOrLauncher(_localFilePath, table ? *table : MountTable::entries())) {
        qCWarning(lcEditLocallyJob) << "Not opening a program or a launcher for editing:" << _localFilePath;
        resumeFolderSync();
        showError(tr("Could not open %1").arg(_fileName),
            tr("The file is a program or a launcher, which would run rather than open. Open it from its folder if "
               "you trust it."));
        return;
    }
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    const bool isDirectory
        = record._type == ROdidEnums::ItemTypeDirectory || record._type == ROdidEnums::ItemTypeVirtualDirectory;
    // Directories, virtual ones included, are opened without a lock, as is everything on a server
    // that does not offer locks.
    if (isDirectory || !_accountState->account()->capabilities().filesLockAvailable()) {
        openFile();
        return;
    }
    lockFile(QString::fromUtf8(record._etag));
}

void EditLocallyJob::lockFile(const QString &etag)
{
    const auto account = _accountState->account();
    auto *journal = _folderForFile->journalDb();
    // No second request is made for a file already known as locked; the user is told how long the
    // lock lasts and the file opens.
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItemEnums::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }
    auto &engine = _folderForFile->syncEngine();
    // The server's positive answer alone does not complete the step. It starts another sync of the
    // single item, and the lock counts once an item for this path carries it. Both signals are
    // watched, and whichever shows the lock first is taken.
    const auto lockedItemSeen = [this](const SyncFileItemPtr &item) {
        if (item && item->_path == _relativePathToRemoteRoot
            && item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
            // This drops all the lock connections through fileLockProcedureComplete, so the other
            // signal for the same item does not open the file a second time.
            fileLockSuccess(item);
        }
    };
    _lockWaitConnections.append(connect(&engine, &SyncEngine::itemCompleted, this, lockedItemSeen));
    _lockWaitConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, lockedItemSeen));
    _lockWaitConnections.append(connect(account.data(), &Account::lockFileSuccess, this, [this] {
        setSingleItemSyncOptions();
        _commands->syncNow(_folderForFile->alias());
    }));
    _lockWaitConnections.append(connect(account.data(), &Account::lockFileError, this, &EditLocallyJob::fileLockError));
    // One limit covers both the request and the sync that reads the lock back. It is armed before
    // the request, so that an answer arriving inside the call can stop it.
    startWaiting(&EditLocallyJob::lockTimedOut);
    // The account wants the server path from the user's root, with its leading "/".
    account->setLockFileState(QLatin1Char('/') + _relPath, _folderForFile->remotePathTrailingSlash(),
        _folderForFile->path(), etag, journal, SyncFileItemEnums::LockStatus::LockedItem,
        SyncFileItemEnums::LockOwnerType::TokenLock);
}

qint64 EditLocallyJob::minutesUntilLockExpiry(qint64 lockTime, qint64 lockTimeout)
{
    const auto secondsLeft = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    // The division rounds down: a lock taken at 1000 for 1800 seconds has 1650 left at 1150, which
    // gives 27 minutes. Less than a minute gives 0, just as an expired lock does.
    return secondsLeft > 0 ? secondsLeft / 60 : 0;
}

void EditLocallyJob::fileAlreadyLocked()
{
    // No sync has delivered an item on this path, so the lock times come from the journal, where
    // fileLockSuccess takes them from the item.
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    const auto minutes = minutesUntilLockExpiry(record._lockstate._lockTime, record._lockstate._lockTimeout);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
            .arg(minutes),
        true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    const auto minutes = minutesUntilLockExpiry(item->_lockTime, item->_lockTimeout);
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
            .arg(minutes),
        true);
}

void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    // A failed lock does not stop the job: the user gets a warning and the file opens without the
    // lock.
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

void EditLocallyJob::lockTimedOut()
{
    // Handled like a refusal, so a server that stays silent delays the opening but does not
    // prevent it.
    fileLockError(tr("The server did not confirm the lock in time."));
}

void EditLocallyJob::fileLockProcedureComplete(
    const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    _tray->showMessage(
        notificationTitle, notificationMessage, success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    if (success) {
        // The balloon goes by; the row in the account's activities keeps the way to lift the lock.
        _folderForFile->addFileLockNotification(_relativePathToRemoteRoot, notificationTitle, notificationMessage);
    }
    // Has to come before the opening, since a later item or answer from the server would lead back
    // here and open the file again. For a file that was already locked the list is empty and
    // nothing is disconnected.
    disconnectFolderSignals();
    openFile();
}

void EditLocallyJob::disconnectFolderSignals()
{
    // as_const keeps the loop from detaching the shared list.
    for (const auto &connection : std::as_const(_lockWaitConnections)) {
        disconnect(connection);
    }
    _lockWaitConnections.clear();
    stopWaiting();
}

// --- opening -------------------------------------------------------------------------------------------------

void EditLocallyJob::openFile()
{
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    const auto url = QUrl::fromLocalFile(_localFilePath);
    // The desktop may take its time to start the application; the job is not destroyed before the answer.
    QThreadPool::globalInstance()->start([job = this, url] {
        const bool success = QDesktopServices::openUrl(url);
        // Posted to the job's own thread, because fileOpened works with the tray and the folder's
        // sync, which the worker thread must not touch.
        QMetaObject::invokeMethod(job, [job, success] { job->fileOpened(success); }, Qt::QueuedConnection);
    });
}

void EditLocallyJob::fileOpened(bool success)
{
    // Needed for the success path, which does not pass through showError. After a failure
    // showError asks for the same again, which does nothing once the window is closed.
    _tray->destroyEditFileLocallyLoadingDialog();
    // The interrupted sync is queued whether or not the file opened, and before either closing
    // signal is emitted.
    resumeFolderSync();
    if (!success) {
        showError(tr("Could not open %1").arg(_fileName), tr("Please try again."));
        return;
    }
    Q_EMIT finished();
}

void EditLocallyJob::resumeFolderSync()
{
    // Does something only if startEditLocally cut a sync short. Clearing the flag first means that
    // repeated calls queue one sync at most.
    if (_resumeFolderSyncAfterOpen && _folderForFile) {
        _resumeFolderSyncAfterOpen = false;
        // Through the queue: the run that read the lock may still be going, and runs never overlap.
        _commands->scheduleFolderSoon(_folderForFile->alias());
    }
}

// --- waiting and errors -----------------------------------------------------------------------------------------

void EditLocallyJob::startWaiting(void (EditLocallyJob::*onTimeout)())
{
    // Removes the previous step's handler, which would otherwise run together with the new one
    // when the limit passes.
    _waitTimer.disconnect(this);
    connect(&_waitTimer, &QTimer::timeout, this, onTimeout);
    _waitTimer.start(configuredWaitLimit);
}

void EditLocallyJob::stopWaiting()
{
    // Stopping an idle timer has no effect, so steps can call this without knowing whether a wait
    // is on.
    _waitTimer.stop();
    _waitTimer.disconnect(this);
}

// Reports the failure but does not end any wait or watch, so callers have to do that first.
// Otherwise a late signal could carry on a job that has already reported its error.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    _tray->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(_tray, message, informativeText);
    // Emitted last, so receivers learn of the failure once the loading window is closed and the
    // message has been handed over.
    Q_EMIT error(message, informativeText);
}

} // namespace Quarn
