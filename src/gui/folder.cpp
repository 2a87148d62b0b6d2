/*
 * Keeps one local folder in sync with one remote path by driving a sync engine, a journal, a
 * virtual-file backend and a folder watcher. Changes the watcher sees are noted in the local
 * discovery tracker and lead to a delayed scheduleRequested; startSync then prepares a run and
 * queues the engine's start. The engine's signals fill _syncResult until slotSyncFinished settles
 * the status, and a timer sends syncFinished a little later. Start and end pass through the event
 * loop, so flags mark those gaps and isBusy reads them. Engine and backend share the journal,
 * which is why the order of closing, stopping and replacing them matters.
 */
#include "folder.h"

#include "accountmanager.h"
#include "activity.h"
#include "capabilities.h"
#include "configfile.h"
#include "conflictnames.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "folderwatcher.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "requestetagjob.h"
#include "syncfilestatustracker.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "vfsdownloaderrordialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QSslSocket>
#include <QUrlQuery>

#include <algorithm>
#include <limits>
#include <optional>

namespace Quarn {

// The default level is info: the debug messages, such as those on ignored watcher paths, stay
// silent until a logging rule turns them on.
Q_LOGGING_CATEGORY(lcFolder, "brelmont.gui.folder", QtInfoMsg)

namespace {

// One set of timings for all folders of the process. A function-local static is built at first
// use, so no order of static initialisation matters.
Folder::Timings &timingsStore()
{
    static Folder::Timings timings;
    return timings;
}

// Empty means that the interval has not been worked out yet; fullLocalDiscoveryInterval fills it
// at its first call.
std::optional<std::chrono::milliseconds> &fullLocalDiscoveryIntervalStore()
{
    static std::optional<std::chrono::milliseconds> interval;
    return interval;
}

// A negative delay stands for the engine's minimum file age for uploads; zero and above count as
// given, so zero asks for a run from the next turn of the event loop.
std::chrono::milliseconds selfScheduleDelay()
{
    const auto delay = timingsStore().selfScheduleDelay;
    return delay.count() < 0 ? SyncEngine::minimumFileAgeForUpload : delay;
}

} // namespace

// Timers already running keep their old length. The store is read whenever a timer is started, so
// the new values count from the next start on.
void Folder::setTimings(const Timings &timings)
{
    timingsStore() = timings;
}

// The value is worked out once and kept for the process, so a later change of the configuration or
// the environment has no effect until the store is reset. The environment variable wins over the
// configuration when it is a whole number of milliseconds: "3600000" gives one hour, while "1h"
// does not parse and leaves the configured value. A negative value is taken too, and startSync
// reads it as no periodic full discovery.
std::chrono::milliseconds Folder::fullLocalDiscoveryInterval()
{
    auto &interval = fullLocalDiscoveryIntervalStore();
    if (!interval) {
        interval = ConfigFile().fullLocalDiscoveryInterval();
        const auto env = qgetenv("CORVEL_FULL_LOCAL_DISCOVERY_INTERVAL");
        bool ok = false;
        const auto value = env.toLongLong(&ok);
        if (!env.isEmpty() && ok) {
            interval = std::chrono::milliseconds(value);
        }
    }
    return *interval;
}

// Emptying the store makes the next call read the configuration and the environment variable
// again.
void Folder::resetFullLocalDiscoveryIntervalForTests()
{
    fullLocalDiscoveryIntervalStore().reset();
}

Folder::Folder(
    const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(definition.absoluteJournalPath())
    , _runLog(std::make_unique<SyncRunFileLog>())
{
    // Takes over the backend that was passed in. A null one is replaced by the backend without
    // virtual files, so the code below can use _vfs without testing it.
    _vfs = vfs ? QSharedPointer<Vfs>(vfs.release()) : QSharedPointer<Vfs>(new VfsOff);
    _sinceLastRunStart.start();
    _sinceLastRunEnd.start();

    // Set before the path check, which overwrites it with SetupError when the folder cannot be
    // used. The other way round the error would be lost and canSync would let the folder run.
    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    const bool pathOk = checkLocalPath();
    _syncResult.setFolder(_definition.alias);

    const auto account = _accountState->account();
    // The options carry the backend, so _vfs has to be set by now. The engine is given the address
    // of the journal member, which therefore has to outlive it.
    _engine = std::make_unique<SyncEngine>(account, path(), buildSyncOptions(), remotePath(), &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    // The list paths are registered first, since the reload reads the registered files. A failed
    // read is only logged here; startSync reloads the lists and ends its run when that fails.
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!reloadExcludes()) {
        qCWarning(lcFolder) << "Could not read system exclude file";
    }

    connect(_accountState.data(), &AccountState::termsOfServiceChanged, this, &Folder::onTermsOfServiceChanged);
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);
    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    // The end is handled from the event loop; until then the run still counts as under way.
    connect(_engine.get(), &SyncEngine::finished, this, [this] { _engineEndQueued = true; });
    // Queued, so it runs after the handler above has set _engineEndQueued and after the engine has
    // returned from emitting the signal.
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(_engine.get(), &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    connect(_engine.get(), &SyncEngine::seenLockedFile, this, &Folder::lockedFileSeen);
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);

    // Single shot, and started anew by each request: a burst of changes within the delay ends in
    // one scheduleRequested.
    _selfScheduleTimer.setSingleShot(true);
    connect(&_selfScheduleTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);
    _finishedSignalTimer.setSingleShot(true);
    connect(&_finishedSignalTimer, &QTimer::timeout, this, &Folder::slotEmitFinishedDelayed);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    // The tracker hears the engine's end directly, whereas slotSyncFinished is queued. When the
    // folder settles the result, the tracker has already dealt with the paths of that run.
    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    connect(
        _engine.get(), &SyncEngine::finished, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    // The tracker is also the context object of this connection, so the raw pointer in the lambda
    // is not used after the tracker is gone.
    connect(_engine.get(), &SyncEngine::itemCompleted, _localDiscoveryTracker.get(),
        [tracker = _localDiscoveryTracker.get()](
            const SyncFileItemPtr &item, ErrorCategory) { tracker->slotItemCompleted(item); });

    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    connect(account.data(), &Account::wantsFoldersSynced, this, [this] {
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        QMetaObject::invokeMethod(_engine.get(), &SyncEngine::startSync, Qt::QueuedConnection);
    });

    // A legacy definition that asked for placeholders moves from the suffix backend to Cloud Files once.
    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.vfsUpgradePending) {
        // Cleared before it is known whether the move works, and saved below. The move is tried
        // once, also when the plugin is missing or cannot be created.
        _definition.vfsUpgradePending = false;
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            if (auto cloudFiles = createVfsFromPlugin(Vfs::WindowsCfApi)) {
                qCInfo(lcFolder) << "Moving folder" << alias() << "from suffix placeholders to Cloud Files";
                // The placeholders belong to the old backend, so they are removed through it
                // before it is replaced. The engine still holds options with the old backend at
                // this point; startSync builds the options anew for each run.
                SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
                _vfs = QSharedPointer<Vfs>(cloudFiles.release());
                _definition.virtualFilesMode = Vfs::WindowsCfApi;
            }
        }
    }
    saveToSettings();

    // With an unusable path the backend stays stopped, and the SetupError status keeps canSync
    // false.
    if (pathOk) {
        startVfs();
    }
}

Folder::~Folder()
{
    // The journal lies in the folder: it lets go of its files before the backend's mount goes, once an opening
    // ahead of a run ended.
    _runStart.reset();
    _journal.close();
    _vfs->stop();
    // The engine uses the journal: it goes first.
    _engine.reset();
    // Handlers of a lock request still under way are cut here. The one for success calls
    // startSync, which needs the engine that has just been destroyed.
    disconnect(_unlockSuccess);
    disconnect(_unlockError);
    disconnect(_lockSuccess);
    disconnect(_lockError);
    _localDiscoveryTracker.reset();
    _watcher.reset();
    _selfScheduleTimer.stop();
    _runLog.reset();
    _journal.close();
}

// --- identity and paths

bool Folder::checkLocalPath()
{
    // A dead mount of the backend's own, which a crash leaves, hides the folder; the backend takes it away first.
    const auto cleared = _vfs->clearDeadMount(_definition.localPath);
    const QFileInfo info(_definition.localPath);
    // The canonical path is empty when the target does not exist, be it a dangling link or a
    // missing folder. The path as configured then stands in, so the path fields are filled in
    // either case.
    _canonicalPath = info.canonicalFilePath();
    if (_canonicalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalPath = _definition.localPath;
    }
    _canonicalPath = Utility::trailingSlashPath(_canonicalPath);
    _cleanPath = QDir::cleanPath(_canonicalPath);
    // A drive root loses its slash so that adding "/" and a relative path does not double it:
    // "C:/" has three characters and becomes "C:". relativeLocalPath relies on this as well, since
    // it skips the length of the clean path plus one.
    if (_cleanPath.length() == 3 && _cleanPath.endsWith(QLatin1String(":/"))) {
        _cleanPath.chop(1);
    }
    _shortGuiLocalPath = _definition.localPath;
    const QString home = QDir::homePath() + QLatin1Char('/');
    // Inside the home folder the short form drops the home part: with home "/home/user", the
    // folder "/home/user/Cloud/" is shown as "Cloud". The slash added to the home path keeps
    // "/home/user2" from matching.
    if (_shortGuiLocalPath.startsWith(home)) {
        _shortGuiLocalPath = _shortGuiLocalPath.mid(home.length());
    }
    _shortGuiLocalPath = QDir::toNativeSeparators(Utility::noTrailingSlashPath(_shortGuiLocalPath));

    // Reported only after the path fields are set, because the rest of the constructor uses them
    // whatever this check returns.
    if (!cleared) {
        _syncResult.appendErrorString(cleared.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return false;
    }

    if (FileSystem::isDir(_definition.localPath) && FileSystem::isReadable(_definition.localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }
    QString error;
    if (!FileSystem::fileExists(_definition.localPath)) {
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(_definition.localPath);
    } else if (!FileSystem::isDir(_definition.localPath)) {
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(_definition.localPath);
    } else if (!FileSystem::isReadable(_definition.localPath)) {
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(_definition.localPath);
    }
    // No message means that the folder passed all three tests although it failed the combined one
    // a moment ago, so it became usable in between and is accepted.
    if (error.isEmpty()) {
        return true;
    }
    _syncResult.appendErrorString(error);
    _syncResult.setStatus(SyncResult::SetupError);
    return false;
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

QString Folder::filePath(const QString &fileName) const
{
    // A name such as "a:b" can be taken for an absolute path with a drive letter, and QDir would
    // then return it without the folder in front. Plain joining keeps the result below the folder.
    if (fileName.length() > 1 && fileName.at(1) == QLatin1Char(':')) {
        return path() + fileName;
    }
    return QDir(path()).filePath(fileName);
}

QString Folder::fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath) const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(fullRemotePath, remotePathTrailingSlash());
}

// Cuts off the folder and the slash after it without checking that the path lies inside. With the
// clean path "/data/Cloud", 11 characters long, "/data/Cloud/a/b.txt" is cut at 12 and gives
// "a/b.txt".
QString Folder::relativeLocalPath(const QString &localPath) const
{
    return localPath.mid(cleanPath().length() + 1);
}

// A folder that syncs the remote root has no name of its own to show, so the application's name
// takes its place.
QString Folder::shortGuiRemotePathOrAppName() const
{
    const QString remote = remotePath();
    if (!remote.isEmpty() && remote != QLatin1String("/")) {
        return Utility::noLeadingSlashPath(remote);
    }
    return Theme::instance()->appNameGUI();
}

// The account's short name is added once there is more than one account, since two accounts may
// sync folders of the same name.
QString Folder::sidebarDisplayName() const
{
    const QString name = shortGuiRemotePathOrAppName();
    if (AccountManager::instance()->accounts().size() > 1) {
        return QStringLiteral("%1 - %2").arg(name, _accountState->account()->shortcutName());
    }
    return name;
}

// The root's id is compared on its own: it is kept in a member, filled when the engine reports it
// during a run, and is not looked up in the journal.
bool Folder::hasFileIds(const QList<qint64> &fileIds)
{
    return fileIds.contains(_rootFileId) || _journal.hasFileIds(fileIds);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    return isFileExcludedAbsolute(path() + relativePath);
}

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    // The folder's own setting for hidden files is passed along, so the same path can be excluded
    // in one folder and synced in another.
    return _engine->excludedFiles().isExcluded(fullPath, path(), _definition.ignoreHiddenFiles);
}

// --- state

bool Folder::canSync() const
{
    // Four conditions have to hold together. A missing folder blocks here even after its error
    // status has been replaced, and a set-up error blocks until something sets another status.
    return !syncPaused() && !_localFolderMissing && _accountState->isConnected()
        && _syncResult.status() != SyncResult::SetupError;
}

// A backend that fetches file contents counts as running too, although the engine may be idle
// then.
bool Folder::isSyncRunning() const
{
    return _engine->isSyncRunning() || _vfs->isHydrating();
}

// Covers the gaps in which the engine itself is idle: from startSync to the queued start, from the
// engine's end to slotSyncFinished, from an early stop to its reported end, and from there until
// the delayed signal goes out. A single-shot timer is inactive by the time its slot runs, so
// receivers of syncFinished may start the next run.
bool Folder::isBusy() const
{
    // A run lasts until its end is reported: a next one begun before then would be taken for ended by it.
    return isSyncRunning() || _engineStartQueued || _engineEndQueued || _abortedRunEndQueued
        || _finishedSignalTimer.isActive();
}

void Folder::setSyncPaused(bool paused)
{
    // The user's own choice: a pause for the terms of service no longer needs undoing.
    _pausedForTermsOfService = false;
    setPaused(paused);
}

// Changes the pause without touching the note on who asked for it; setSyncPaused is the way in for
// the user. Setting the value the folder already has does nothing and emits nothing. A run under
// way is not stopped here.
void Folder::setPaused(bool paused)
{
    if (paused == _definition.paused) {
        return;
    }
    _definition.paused = paused;
    saveToSettings();
    // Lifting the pause must not hide that the folder is gone, so the error is put up again in
    // place of NotYetStarted.
    if (!paused && _localFolderMissing) {
        showLocalFolderMissing();
    } else {
        setSyncState(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    }
    Q_EMIT syncPausedChanged(this, paused);
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
}

void Folder::onTermsOfServiceChanged()
{
    if (_accountState->state() == AccountState::NeedToSignTermsOfService) {
        // A folder that is paused already keeps its flag as it is. If the user paused it, the flag
        // stays false and accepting the terms does not set the folder going.
        if (!_definition.paused) {
            setPaused(true);
            _pausedForTermsOfService = true;
        }
        return;
    }
    // Only a pause the terms asked for is lifted; a folder the user paused stays paused.
    if (_pausedForTermsOfService) {
        _pausedForTermsOfService = false;
        setPaused(false);
    }
}

// While errors are silenced an error status is turned into a success; other states pass unchanged.
// startSync ends the silence.
void Folder::setSyncState(SyncResult::Status state)
{
    if (_silenceErrorsUntilNextSync && state == SyncResult::Error) {
        _syncResult.setStatus(SyncResult::Success);
        return;
    }
    _syncResult.setStatus(state);
}

void Folder::prepareToSync()
{
    // A failed run stays on show while the folder waits in the queue: the retry the folder manager queues
    // after a failure would otherwise read as a folder that never ran, and the tray would name the other
    // folders' success in place of the error, although nothing has run since. A run under way keeps the result
    // it is filling (a change seen meanwhile queues the folder again): its errors and conflicts would otherwise
    // be lost and the run reported as a clean one. The next run starts afresh.
    if (_syncResult.status() == SyncResult::Error || isBusy()) {
        // Returning leaves the errors, conflicts and counts of the present result untouched.
        return;
    }
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

void Folder::setAccountNetworkLimits()
{
    // The account itself holds the transfers to its limits; the engine's copy makes a run under a limit move one
    // transfer at a time. A limit past what the engine's copy holds is still a limit.
    const auto account = _accountState->account();
    // The engine takes an int, the account a 64-bit number. A limit of 3000000000 bytes per second
    // is cut to 2147483647; a bare cast would make it negative and thereby something other than a
    // limit of that size.
    const auto limit = [](qint64 bytesPerSecond) {
        return static_cast<int>(std::min<qint64>(bytesPerSecond, std::numeric_limits<int>::max()));
    };
    _engine->setNetworkLimits(limit(account->uploadBytesPerSecond()), limit(account->downloadBytesPerSecond()));
}

bool Folder::reloadExcludes()
{
    // The user's list may have been written after the folder was set up (by the ignored-files editor, when
    // neither it nor a system list existed then): it counts from the next reload on.
    const auto userList = ConfigFile().excludeFile(ConfigFile::UserScope);
    if (QFileInfo::exists(userList)) {
        _engine->excludedFiles().addExcludeFilePath(userList);
    }
    // The callers treat a failure differently: the constructor logs it and goes on, startSync
    // reports it and ends the run.
    return _engine->excludedFiles().reloadExcludeFiles();
}

RequestEtagJob *Folder::etagJob() const
{
    return _etagJob.data();
}

// Counted from the end of the last run, or from the construction of the folder as long as none has
// ended.
std::chrono::milliseconds Folder::msecSinceLastSync() const
{
    return std::chrono::milliseconds(_sinceLastRunEnd.elapsed());
}

// --- settings

void Folder::saveToSettings() const
{
    // The settings group depends on three things: placeholders, the backwards-compatible flag and
    // whether the local path is shared. The second flag keeps a folder in the placeholder group
    // while virtualFilesEnabled is false for the moment, for instance during a pending switch.
    const bool withPlaceholders = virtualFilesEnabled() || _saveInFoldersWithPlaceholders;
    const auto group = FolderDefinition::settingsGroupFor(
        withPlaceholders, _saveBackwardsCompatible, !_localPathShared);
    const auto settings = _accountState->settings();
    FolderDefinition::saveToSettings(*settings, group, _definition);
}

void Folder::removeFromSettings() const
{
    const auto settings = _accountState->settings();
    FolderDefinition::removeFromSettings(*settings, alias());
}

// --- scheduling

void Folder::slotScheduleThisFolder()
{
    Q_EMIT scheduleRequested();
}

// Every call starts the delay anew, so a file that is written again and again puts the run off
// until the writing pauses. By default the delay equals the age the engine wants a file to have
// before it uploads it; a run begun earlier would meet a file that is still too young.
void Folder::scheduleThisFolderSoon()
{
    _selfScheduleTimer.start(selfScheduleDelay());
}

// Only notes the path for the next run; the caller has to schedule that run itself.
void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(relativePath);
}

// An invalid clock makes startSync choose the full read of the file system. Used where changes may
// have gone unseen, such as lost watcher events or a folder that was away.
void Folder::slotNextSyncFullLocalDiscovery()
{
    _sinceLastFullLocalDiscovery.invalidate();
}

// --- relays

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // A silenced error is dropped whole: it reaches neither the result nor the dispatcher, so
    // slotSyncFinished does not count the run as failed because of it.
    if (_silenceErrorsUntilNextSync) {
        return;
    }
    _syncResult.appendErrorString(message);
    Q_EMIT ProgressDispatcher::instance()->syncError(alias(), message, category);
    // Network errors are announced separately, after the general report, so that a receiver can
    // react to the connection without parsing messages.
    if (category == ErrorCategory::NetworkError) {
        Q_EMIT networkErrorRaised();
    }
}

void Folder::slotAddErrorToGui(
    SyncFileItem::Status status, const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    Q_EMIT ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    Q_EMIT progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

// --- journal upkeep

void Folder::migrateBlackListPath(const QString &legacyPath)
{
    // Older entries begin with a slash: "/Photos/" leaves the blacklist and "Photos/" goes on it,
    // which is the form the rest of the code compares with. Entries without the leading slash are
    // left alone.
    if (legacyPath.startsWith(QLatin1Char('/'))) {
        removePathFromSelectiveSyncList(legacyPath, SyncJournalDb::SelectiveSyncBlackList);
        blacklistPath(legacyPath.mid(1));
    }
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

// Takes the download entries out of the journal and deletes the temporary file each one names. The
// result counts the entries, whether or not the file could be deleted.
int Folder::slotDiscardDownloadProgress()
{
    const auto infos = _journal.getAndDeleteStaleDownloadInfos({});
    const QDir folder(_definition.localPath);
    for (const auto &info : infos) {
        const QString tmp = folder.filePath(info._tmpfile);
        qCInfo(lcFolder) << "Deleting temporary file: " << tmp;
        FileSystem::remove(tmp);
    }
    return static_cast<int>(infos.size());
}

// The order matters: the watcher is cut off first so that the deletions below do not schedule a
// run, and the temporary downloads go while the journal is still open, since it holds their names.
// The journal is closed before its file is deleted.
void Folder::wipeForRemoval()
{
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    Q_EMIT unregisterRequested();
    _journal.close();

    if (!QDir(path()).exists()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at" << path();
        return;
    }
    const QString dbFile = _journal.databaseFilePath();
    if (!QFileInfo::exists(dbFile)) {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    } else if (QFile::remove(dbFile)) {
        qCInfo(lcFolder) << "wipe: Removed rodid StateDB " << dbFile;
    } else {
        qCWarning(lcFolder) << "Failed to remove existing rodid StateDB " << dbFile;
    }
    // The companion files are tried one by one even when the database itself was missing or could
    // not be deleted. A file left from the old journal could otherwise be picked up by a new
    // database of the same name.
    for (const auto *companion : { ".ctmp", "-shm", "-wal", "-journal" }) {
        QFile::remove(dbFile + QLatin1String(companion));
    }
    // Stopped before it is unregistered, in the same order as in setVirtualFilesEnabled.
    _vfs->stop();
    _vfs->unregisterFolder();
    // A folder always holds a backend: the released one makes way for the one without placeholders.
    disconnectVfs();
    _vfs = QSharedPointer<Vfs>(new VfsOff);
}

// --- sync run

SyncOptions Folder::buildSyncOptions() const
{
    const ConfigFile cfg;
    SyncOptions options;
    const auto [limitEnabled, limitMb] = cfg.newBigFolderSizeLimit();
    // The setting is in megabytes of one million bytes: 500 becomes 500000000. A switched-off
    // limit is passed as -1, not as zero, which would be a limit that any folder exceeds.
    options._newBigFolderSizeLimit = limitEnabled ? limitMb * 1000000LL : -1;
    options._confirmExternalStorage = cfg.confirmExternalStorage();
    options._moveToTrash = cfg.moveToTrash();
    options._vfs = _vfs;
    options._foldersSyncedElsewhere = _foldersSyncedElsewhere.keys();

    const auto account = _accountState->account();
    const auto capabilities = account->capabilities();
    // A server that states a number of parallel chunk uploads sets the number of jobs. Otherwise
    // it is 20 over HTTP/2, where requests share a connection, and 6 without it.
    if (capabilities.maxConcurrentChunkUploads() >= 1) {
        options._maxParallel = capabilities.maxConcurrentChunkUploads();
    } else {
        options._maxParallel = account->isHttp2Supported() ? 20 : 6;
    }
    options.setMinChunkSize(cfg.minChunkSize());
    // A chunk size stated by the server replaces the configured maximum and is the starting size
    // too. Without one, the configured size is held between the minimum and the maximum: with 5
    // and 100 as bounds, 500 becomes 100 and 1 becomes 5.
    if (capabilities.maxChunkSize() != 0) {
        options.setMaxChunkSize(capabilities.maxChunkSize());
        options._chunkSize = capabilities.maxChunkSize();
    } else {
        options.setMaxChunkSize(cfg.maxChunkSize());
        options._chunkSize = qMax(options.minChunkSize(), qMin(cfg.maxChunkSize(), cfg.chunkSize()));
    }
    // The environment is read after the settings and so overrides them. The chunk sizes are
    // verified last, so that values from the environment are covered as well.
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    return options;
}

// Prepares a run and queues the engine's start; the argument is not used. The steps keep their
// order: the old result is saved and emptied, the exclude lists are read, then limits, options and
// the way of local discovery are set, and the engine begins only after this method has returned to
// the event loop.
void Folder::startSync(const QStringList &)
{
    _silenceErrorsUntilNextSync = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.discoveryDirItem && !singleItem.discoveryDirItem->isDirectory()) {
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";
    }
    // A second run would overwrite the result and the discovery choice of the present one. The
    // request is dropped here, not remembered, so a caller that needs the run has to ask again.
    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR rodid is still running and new sync requested.";
        return;
    }

    // What the folder showed before: a run stopped before its engine began leaves it as it was.
    _resultBeforeRun = _syncResult;
    // Set after the busy check, so a refused request does not falsify the duration of the run
    // under way.
    _sinceLastRunStart.start();
    // Whatever was kept on show while the folder waited (a failure, the last run's result): this run reports
    // only what it meets itself.
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::SyncPrepare);
    Q_EMIT syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -" << Theme::instance()->appNameGUI()
                     << "client version" << Theme::instance()->version();

    _runLog->start(path());

    if (!reloadExcludes()) {
        // Without the exclude lists the engine would treat excluded files as ordinary ones, so it
        // is not started. The end is queued like a normal one and reaches slotSyncFinished after
        // this method has returned. The slot is looked up by its name at run time: renaming it
        // would still compile but break this call.
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::GenericError);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    setAccountNetworkLimits();
    // Built for each run, so changes of the settings, the server's capabilities or the backend
    // since the last run take effect now.
    _engine->setSyncOptions(buildSyncOptions());

    // The run takes what the watcher reported until now; a file saved again while it reads is reported anew, even
    // when the watcher would take the report for a repeat of the one the run took.
    if (_watcher) {
        _watcher->forgetLastBatch();
    }
    const auto interval = fullLocalDiscoveryInterval();
    // A negative interval switches periodic full reads off. With an interval of 3600000 ms, a full
    // read 1200000 ms ago still counts and the database may be used, while one 4200000 ms ago does
    // not and the file system is read in full.
    const bool periodicFullDone = interval.count() < 0 || _sinceLastFullLocalDiscovery.elapsed() < interval.count();
    if (singleItem.isValid() && singleItem.discoveryPath != QLatin1String("/")) {
        qCInfo(lcFolder) << "Going to sync just one file";
        // One path is read from disk and everything else comes from the database, so the run does
        // not wait for a walk through the whole folder.
        _engine->setLocalDiscoveryOptions(
            LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, { singleItem.discoveryPath });
        // The changes reported elsewhere are not read by this run: they wait for the next one, which comes
        // by itself.
        _pathsLeftForTheNextRun = !_localDiscoveryTracker->localDiscoveryPaths().empty();
        _localDiscoveryTracker->startSyncSingleItemDiscovery();
    } else if (_watcher && _watcher->isReliable() && _watcher->isReady() && _sinceLastFullLocalDiscovery.isValid()
        && periodicFullDone) {
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        // Unchanged parts come from the database and only the tracked paths are read from disk.
        // That holds only if no change went unreported, hence the conditions: a reliable and ready
        // watcher, and a valid, recent full read.
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
            _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        _localDiscoveryTracker->startSyncFullDiscovery();
        // Remembers whether the watcher was working when the full read began. Only then may
        // slotSyncFinished start the clock that allows later runs to rely on the database; a
        // change made behind an unwatched read would otherwise stay unseen.
        _fullDiscoveryWatched = _watcher && _watcher->isReliable() && _watcher->isReady();
    }

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    // Without a watcher the permissions count as unreliable, since it is the watcher that tests
    // them.
    _engine->setFilesystemPermissionsReliable(_watcher && _watcher->filesystemPermissionsReliable());

    // Done before the engine starts, so that the run already finds the placeholders in order.
    correctPlaceholderFiles();

    // The engine starts from the event loop; a terminate before then ends this run without it. What the run reads
    // first is got ready meanwhile.
    _runStart = std::make_unique<SyncRunStart>(_journal, path());
    // Works on the engine before it has begun, so slotTerminateSync has to take this back as well
    // when it stops the run at this stage.
    _runStart->sendAhead(*_engine);
    _engineStartQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // the journal's opening, if any, ends first
            _runStart.reset();
            // slotTerminateSync clears the flag when it ends the run early. The queued call still
            // arrives then, finds false and leaves the engine alone.
            if (std::exchange(_engineStartQueued, false)) {
                _engine->startSync();
            }
        },
        Qt::QueuedConnection);
    // Sent while the engine's start is still queued; the status is SyncPrepare until
    // slotSyncStarted sets SyncRunning.
    Q_EMIT syncStarted();
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start " << QByteArray(52, '#').constData();
    _syncResult.setStatus(SyncResult::SyncRunning);
    Q_EMIT syncStateChange();
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Items without work, or with nothing but a metadata update, are no activity to the user: they
    // enter neither the result nor the log of the run.
    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE
        || item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA) {
        return;
    }
    if (_silenceErrorsUntilNextSync && item->_status != SyncFileItem::NoStatus
        && item->_status != SyncFileItem::Success) {
        // The item is shared, so clearing its error here also changes what the result, the run log
        // and the dispatcher below get to see.
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
    }
    _syncResult.processCompletedItem(item);
    _runLog->logItem(*item);
    Q_EMIT ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    // The dispatcher's signal reaches every folder, so the alias picks out the reports meant for
    // this one.
    if (folder != alias()) {
        return;
    }
    auto &result = _syncResult;
    // The list holds all conflicts, new and old, so the old ones are what remains. With 5 paths, 2
    // new and 1 old counted, 5 is more than 3 and the old count becomes 3. A list that is not
    // longer than the counts changes nothing.
    if (conflictPaths.size() > result.numNewConflictItems() + result.numOldConflictItems()) {
        result.setNumOldConflictItems(static_cast<int>(conflictPaths.size()) - result.numNewConflictItems());
    }
}

void Folder::slotLogPropagationStart()
{
    _runLog->logLap(QStringLiteral("Propagation starts"));
}

// Settles the run: status, failure count, discovery clock, timings and follow-up runs. The status
// comes from the collected error strings and not from the argument, which matters only for the
// clock of full discovery. syncFinished is not sent here but by the timer started below.
void Folder::slotSyncFinished(bool success)
{
    _engineEndQueued = false;
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();

    const bool hasErrors = !_syncResult.errorStrings().isEmpty();
    if (hasErrors) {
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    } else {
        qCInfo(lcFolder) << "SyncEngine finished without problem.";
    }
    _runLog->finish();
    showSyncResultPopup();

    // Read before the signals below go out, while the engine's answer still belongs to this run.
    const auto followUp = _engine->isAnotherSyncNeeded();

    // The first match decides: errors outrank files that were not synced, and those outrank the
    // pause. A folder paused during a failed run therefore shows the error and not the pause.
    if (hasErrors) {
        _syncResult.setStatus(_silenceErrorsUntilNextSync ? SyncResult::Success : SyncResult::Error);
    } else if (_syncResult.foundFilesNotSynced()) {
        _syncResult.setStatus(SyncResult::Problem);
    } else if (_definition.paused) {
        _syncResult.setStatus(SyncResult::Paused);
    } else {
        _syncResult.setStatus(SyncResult::Success);
    }

    const auto status = _syncResult.status();
    // A run that left some files unsynced still went through, so Problem resets the failure count
    // just as Success does.
    const bool good = status == SyncResult::Success || status == SyncResult::Problem;
    if (good) {
        _failedRunsInARow = 0;
    } else {
        ++_failedRunsInARow;
        qCInfo(lcFolder) << "the last" << _failedRunsInARow << "syncs failed";
    }
    // The clock starts only when this run read the whole file system, ended well and was watched
    // from its beginning. If one of these fails, the clock keeps its state, and an invalid one
    // makes the next run read everything again.
    if (good && success && _fullDiscoveryWatched
        && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
        _sinceLastFullLocalDiscovery.start();
    }

    Q_EMIT syncStateChange();
    // Until this timer fires isBusy stays true, so no run can slip in between the end of this one
    // and its report.
    _finishedSignalTimer.start(timingsStore().finishedSignalDelay);

    _lastRunDuration = std::chrono::milliseconds(_sinceLastRunStart.elapsed());
    _sinceLastRunEnd.start();

    // The exchange clears the note, so a single-item run causes one extra run for the paths it
    // left, not a chain of them.
    if (std::exchange(_pathsLeftForTheNextRun, false)) {
        qCInfo(lcFolder) << "the run synced one item; the changes reported elsewhere go with the next run";
        scheduleThisFolderSoon();
    }
    if (followUp == FollowUpNow) {
        ++_followUpRunsInARow;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _followUpRunsInARow << "times";
        // Caps runs that keep asking for another one: the first three requests in a row are
        // granted, the fourth is not. The count starts over once a run ends without such a
        // request, and changes seen by the watcher still schedule runs as usual.
        if (_followUpRunsInARow <= 3) {
            scheduleThisFolderSoon();
        }
    } else {
        _followUpRunsInARow = 0;
    }
}

void Folder::finishRunThatNeverStarted()
{
    // Nothing ran: neither success nor failure. The folder shows what it showed before, the count of failed runs
    // that paces retries stays, and the manager hears of the end as of any other so that its queue goes on.
    qCInfo(lcFolder) << "Folder" << alias() << "was stopped before its run began";
    _runLog->finish();
    // The paths the stopped run would have left need no extra run from here: the note belongs to a
    // run that did not take place.
    _pathsLeftForTheNextRun = false;
    _syncResult = _resultBeforeRun;
    // The copy has served its purpose; emptying it lets go of the items it refers to.
    _resultBeforeRun = SyncResult();
    // Tells slotEmitFinishedDelayed that the result it sends belongs to an earlier run, so that
    // this one does not set off a server check.
    _endedRunNeverStarted = true;
    Q_EMIT syncStateChange();
    _finishedSignalTimer.start(timingsStore().finishedSignalDelay);
}

// Sends the result first and the missing-folder error afterwards, so listeners see the run end
// before the folder's state changes. The copy of the state kept for a stopped run is consumed on
// both paths, so it cannot affect the next one.
void Folder::slotEmitFinishedDelayed()
{
    Q_EMIT syncFinished(_syncResult);
    if (_localFolderMissing) {
        // The folder went while this run was under way.
        _endedRunNeverStarted = false;
        showLocalFolderMissing();
        return;
    }
    if (std::exchange(_endedRunNeverStarted, false)) {
        return;
    }
    // A run that changed something is followed by a look at the server's ETag. If it differs from
    // the one noted during the run, etagRetrieved schedules the folder again; a run without
    // changes skips the request.
    const auto status = _syncResult.status();
    if ((status == SyncResult::Success || status == SyncResult::Problem)
        && (_syncResult.firstItemNew() || _syncResult.firstItemDeleted() || _syncResult.firstItemUpdated()
            || _syncResult.firstItemRenamed() || _syncResult.firstNewConflictItem())) {
        slotRunEtagJob();
    }
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    // Clearing the flag is what holds the engine back: the queued call from startSync tests it
    // before starting.
    if (std::exchange(_engineStartQueued, false)) {
        // Stopped before the engine began: the run ends here as an aborted one, and what it was to read locally
        // is read by the next.
        _runStart.reset();
        // Drops what sendAhead had begun on the engine. The helper is destroyed first, so nothing
        // of it is still at work.
        _engine->dropStartAhead();
        // The engine emits no finished signal for a run it did not begin, so the tracker is told
        // by hand that the run failed and the paths have to be read again.
        _localDiscoveryTracker->slotSyncFinished(false);
        setSyncState(SyncResult::SyncAbortRequested);
        // Keeps isBusy true until the queued end has run; from then on the timer started there
        // does so.
        _abortedRunEndQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _abortedRunEndQueued = false;
                finishRunThatNeverStarted();
            },
            Qt::QueuedConnection);
        return;
    }
    // With neither a queued start nor a running engine the call has no effect. After an abort the
    // end comes through the engine's finished signal, as for any run.
    if (_engine->isSyncRunning()) {
        _engine->abort();
        setSyncState(SyncResult::SyncAbortRequested);
    }
}

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString()
                     << "for changes via ETag check. (time since last sync:" << (_sinceLastRunEnd.elapsed() / 1000)
                     << "s)";
    // One check at a time: while a job exists, a further request is dropped, because the answer of
    // the first covers it.
    if (_etagJob) {
        qCInfo(lcFolder) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString() << _definition.paused
                         << AccountState::stateString(_accountState->state());
        return;
    }
    // The job is only created here. Whoever receives etagJobReady decides when it starts, so
    // checks can be lined up. It is stored before the signal goes out, so etagJob already returns
    // it to the receiver.
    auto *job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    _etagJob = job;
    // In milliseconds, so one minute.
    job->setTimeout(60000);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    Q_EMIT etagJobReady(job);
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    // A changed folder is queued; whether the queue runs stays with whoever switched syncing off (a wizard that
    // is open, the set-up from the command line).
    if (_lastEtag != etag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag
                         << "-> CHANGED";
        // Noted before the folder is scheduled: the same answer arriving again before the run does
        // not queue the folder a second time.
        _lastEtag = etag;
        slotScheduleThisFolder();
    }
    // An unchanged ETag counts as a successful request too, so this stands outside the test.
    _accountState->tagLastSuccessfulEtagRequest(time);
}

// The run reads the server in the very state this ETag describes, so the value is stored without
// scheduling. Otherwise the next check would take the run's own state for a change.
void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfulEtagRequest(time);
    _lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qint64 fileId)
{
    qCDebug(lcFolder) << "retrieved root fileId=" << fileId;
    _rootFileId = fileId;
}

// --- run notices and the mass-deletion prompt

void Folder::showSyncResultPopup()
{
    // At most two notices per run, one for conflicts and one for errors. Each names the first item
    // and gives the number of the others, so a run with hundreds of errors does not flood the
    // user.
    if (const auto &conflict = _syncResult.firstNewConflictItem()) {
        createGuiLog(conflict->destination(), true, _syncResult.numNewConflictItems());
    }
    if (const int errors = _syncResult.numErrorItems(); errors != 0 && _syncResult.firstItemError()) {
        createGuiLog(_syncResult.firstItemError()->_path, false, errors);
    }
    qCInfo(lcFolder) << "Folder" << _syncResult.folder() << "sync result: " << _syncResult.status();
}

// The count includes the file that is named: with 4, the text names one file and speaks of 3
// others. Below one, nothing is posted, and exactly one has a text of its own.
void Folder::createGuiLog(const QString &filePath, bool conflict, int count)
{
    if (count < 1) {
        return;
    }
    const QString file = QDir::toNativeSeparators(filePath);
    QString text;
    if (conflict) {
        text = count == 1 ? tr("%1 has a sync conflict. Please check the conflict file!").arg(file)
                          : Utility::countedText(
                              tr("%1 and %n other file(s) have sync conflicts.", "", count - 1), count - 1)
                                .arg(file);
    } else {
        text = count == 1
            ? tr("%1 could not be synced due to an error. See the log for details.").arg(file)
            : Utility::countedText(
                tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", "",
                    count - 1),
                count - 1)
                  .arg(file);
    }
    Logger::instance()->postGuiLog(tr("Sync Activity"), text);
}

// Asks the user without blocking and keeps the folder paused until the answer comes, so no run
// goes on with the deletions in the meantime. The engine waits for the callback, whose argument is
// true when the files are not to be deleted.
void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    const bool fromServer = direction == SyncFileItem::Down;
    const QString message = fromServer
        ? tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with "
             "these deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' folder to the "
             "server.")
              .arg(shortGuiLocalPath())
        : tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to "
             "proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading them "
             "from the server.")
              .arg(shortGuiLocalPath());

    UserPrompt::Question question;
    question.icon = QMessageBox::Warning;
    question.title = tr("Remove all files?");
    question.text = message;
    question.buttons = QMessageBox::NoButton;
    const QList<UserPrompt::Button> buttons = {
        { tr("Proceed with Deletion"), QMessageBox::DestructiveRole, QMessageBox::Discard },
        { fromServer ? tr("Restore Files to Server") : tr("Restore Files from Server"), QMessageBox::AcceptRole,
            QMessageBox::RestoreDefaults },
    };

    // Both values are taken before the pause below and put back after the answer. The pause goes
    // through setPaused, because setSyncPaused would count it as the user's choice and clear the
    // note about the terms of service.
    const bool wasPaused = _definition.paused;
    const bool wasPausedForTerms = _pausedForTermsOfService;
    setPaused(true);

    UserPrompt::askWithoutWaiting(question, buttons, this,
        [this, callback = std::move(callback), wasPaused, wasPausedForTerms](QMessageBox::StandardButton answer) {
            // Only the explicit choice deletes; closing the box keeps every file and asks again at the next run.
            const bool proceed = answer == QMessageBox::Discard;
            const bool restore = answer == QMessageBox::RestoreDefaults;
            qCInfo(lcFolder) << "Mass deletion of" << alias()
                             << (proceed          ? "confirmed"
                                        : restore ? "restored"
                                                  : "declined");
            // Called with false for the confirmed deletion alone; restoring and closing the box
            // both pass true.
            callback(!proceed);
            if (restore) {
                FileSystem::setFolderMinimumPermissions(path());
                // Without its file records the journal no longer says that the missing files were
                // once synced, so the next run sees them as new on the side that still has them
                // and copies them over. The emptied ETag makes the next check report a change.
                _journal.clearFileTable();
                _lastEtag.clear();
                slotScheduleThisFolder();
            }
            // Lifts the pause set for the question. A folder that was paused before stays so, and
            // the run requested above has to wait for it.
            setPaused(wasPaused);
            _pausedForTermsOfService = wasPausedForTerms;
        });
}

// --- local changes

void Folder::registerFolderWatcher()
{
    // A second call does nothing, and without the folder there is nothing to watch; in that case
    // no watcher is made and a later call can succeed.
    if (_watcher || !QDir(path()).exists()) {
        return;
    }
    _watcher = std::make_unique<FolderWatcher>(this);
    _watcher->setAccount(_accountState->account());
    connect(_watcher.get(), &FolderWatcher::pathChanged, this,
        [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    connect(_watcher.get(), &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(_watcher.get(), &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    connect(_watcher.get(), &FolderWatcher::rootMissing, this, &Folder::slotLocalFolderMissing);
    connect(_watcher.get(), &FolderWatcher::rootAvailable, this, &Folder::slotLocalFolderBack);
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connectLockSignals();
    }
    connect(
        _watcher.get(), &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed, Qt::UniqueConnection);
    // Started after the connections above are made, so that no early signal of the watcher is
    // missed. The two tests write into the watched folder and come after it for that reason.
    _watcher->startWatching(path());
    _watcher->startNotificationTest(path() + QStringLiteral(".brelmontsync.log"));
    _watcher->performSetPermissionsTest(path() + QStringLiteral(".brelmontpermissions.log"));
    connect(
        _engine.get(), &SyncEngine::lockFileDetected, _watcher.get(), &FolderWatcher::slotLockFileDetectedExternally);
}

// May be called again whenever the capabilities change: the unique connections keep a signal from
// being delivered twice.
void Folder::connectLockSignals()
{
    connect(
        _watcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased, Qt::UniqueConnection);
    connect(
        _watcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound, Qt::UniqueConnection);
}

// Cuts the folder's ties but leaves the watcher itself in place. pathChanged loses all its
// receivers, the other signals only this folder.
void Folder::disconnectFolderWatcher()
{
    if (!_watcher) {
        return;
    }
    disconnect(_watcher.get(), &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_watcher.get(), &FolderWatcher::lostChanges, this, nullptr);
    disconnect(_watcher.get(), &FolderWatcher::becameUnreliable, this, nullptr);
    disconnect(_watcher.get(), &FolderWatcher::rootMissing, this, nullptr);
    disconnect(_watcher.get(), &FolderWatcher::rootAvailable, this, nullptr);
    disconnect(_watcher.get(), &FolderWatcher::filesLockReleased, this, nullptr);
    disconnect(_watcher.get(), &FolderWatcher::lockedFilesFound, this, nullptr);
    disconnect(_watcher.get(), &FolderWatcher::filesLockImposed, this, nullptr);
}

bool Folder::pathIsIgnored(const QString &filePath) const
{
    // An empty path names nothing that could be synced.
    if (filePath.isEmpty()) {
        return true;
    }
    // Conflict files may match the exclude rules, yet a change to one has to get through, since it
    // can mean that the user settled the conflict.
    if (isFileExcludedAbsolute(filePath) && !Utility::isConflictFile(filePath)) {
        qCDebug(lcFolder) << "* Ignoring file" << filePath;
        return true;
    }
    return false;
}

// Decides whether a reported change deserves a run. Excluded paths only get their pin state, the
// engine's own writes and notices without a real change are dropped, and what remains is announced
// and scheduled. The path is noted for discovery before the later tests, so even a notice dropped
// there is looked at by whichever run comes next.
void Folder::slotWatchedPathChanged(QStringView changedPath, ChangeReason reason)
{
    if (!changedPath.startsWith(path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << changedPath;
        return;
    }
    const QString absolute = changedPath.toString();
    // The folder's path ends in a slash, so the relative path begins without one:
    // "/data/Cloud/a.txt" in "/data/Cloud/" gives "a.txt".
    const QString relative = absolute.mid(path().length());

    if (pathIsIgnored(absolute)) {
        const auto pin = _vfs->pinState(relative);
        // The pin is written only when it differs and the file still exists. Setting it on every
        // notice could raise a new notice for the same file.
        if (!(pin && *pin == PinState::Excluded) && FileSystem::fileExists(absolute)) {
            if (!_vfs->setPinState(relative, PinState::Excluded)) {
                qCWarning(lcFolder) << "Could not set pin state of" << relative << "to excluded";
            }
        }
        return;
    }
    // The path was excluded once and is no longer, for example after an exclude rule was removed,
    // so it follows its parent folder's pin again.
    if (const auto pin = _vfs->pinState(relative); pin && *pin == PinState::Excluded) {
        if (!_vfs->setPinState(relative, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relative << "from" << *pin << "to inherited";
        }
    }

    _localDiscoveryTracker->addTouchedPath(relative);

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relative.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relative;
        // A failed read is treated like an unknown path: the fresh record is invalid, so the tests
        // below do not drop the change as spurious.
        record = SyncJournalFileRecord();
    }

    // The engine wrote this path a moment ago and noted the file it left in the journal. A file that differs from
    // that note was changed since, by the user or another program (a conflict settled just after the run that made
    // it): that change gets its run, or it would wait for whatever run comes next, hours later.
    if (_engine->wasFileTouched(absolute)
        && !(record.isValid() && record._type == ROdidEnums::ItemTypeFile
            && FileSystem::fileChanged(absolute, record._fileSize, record._modtime))) {
        qCDebug(lcFolder) << "Changed path was touched by SyncEngine, ignoring:" << absolute;
        return;
    }

    qCDebug(lcFolder) << "Detected changes in paths:" << absolute;

    if (reason == ChangeReason::Other && record.isValid()
        && !FileSystem::fileChanged(absolute, record._fileSize, record._modtime)) {
        const auto pin = _vfs->pinState(relative);
        if (pin) {
            qCDebug(lcFolder) << "PinState for" << relative << "is" << *pin;
        }
        // The user asked to keep the file on this device, but the journal still has it as a
        // placeholder: the unchanged content does not matter, a run has to download it.
        const bool wantsLocal = pin && *pin == PinState::AlwaysLocal
            && (record._type == ROdidEnums::ItemTypeVirtualFile
                || record._type == ROdidEnums::ItemTypeVirtualFileDownload);
        // The reverse case: the file is to be online only while the journal has its content here,
        // so a run has to free the space.
        const bool wantsOnline = pin && *pin == PinState::OnlineOnly
            && (record._type == ROdidEnums::ItemTypeFile || record._type == ROdidEnums::ItemTypeVirtualFileDehydration);
        // Dropped only when the pin asks for nothing and the backend confirms the placeholder as
        // in sync. A missing or unspecified pin goes on to a run, because it does not tell whether
        // something is wanted.
        if (pin && *pin != PinState::Unspecified && !wantsLocal && !wantsOnline
            && _vfs->isPlaceHolderInSync(absolute)) {
            qCDebug(lcFolder) << "Ignoring spurious notification for file" << relative;
            return;
        }
    }

    warnOnNewExcludedItem(record, relative);
    Q_EMIT watchedFileChangedExternally(absolute);
    scheduleThisFolderSoon();
}

// Informs the user, nothing more. startSync asks the watcher itself whether it is reliable and
// falls back to reading the whole file system.
void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n\nThis means that the synchronization "
           "client might not upload local changes immediately and will instead only scan for local changes and "
           "upload them occasionally (every two hours by default).\n\n%1")
            .arg(message));
}

void Folder::slotLocalFolderMissing()
{
    // The watcher may report the loss repeatedly; the first report does the work.
    if (_localFolderMissing) {
        return;
    }
    qCWarning(lcFolder) << "The local folder of" << alias() << "is gone:" << path() << "; not syncing it until it is back";
    _localFolderMissing = true;
    // A run must not take the missing files for deleted ones.
    _selfScheduleTimer.stop();
    // A run under way, about to start or whose end is still to be reported shows the error once it has ended.
    if (_engine->isSyncRunning() || _engineStartQueued || _engineEndQueued || _abortedRunEndQueued
        || _finishedSignalTimer.isActive()) {
        // The end of the run leads to slotEmitFinishedDelayed, which sees the flag and shows the
        // error. Fetching file contents is not part of the test above, since no end of a run would
        // follow to show it.
        slotTerminateSync();
    } else {
        showLocalFolderMissing();
    }
    Q_EMIT canSyncChanged();
}

void Folder::showLocalFolderMissing()
{
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.appendErrorString(tr("Unable to find local sync folder."));
    // Set directly and not through setSyncState, which would turn the error into a success while
    // errors are silenced.
    _syncResult.setStatus(SyncResult::Error);
    Q_EMIT syncStateChange();
}

// Undoes slotLocalFolderMissing: the flag goes first, since canSync reads it, then the error is
// replaced by a fresh result and a run is requested. That run reads the whole folder.
void Folder::slotLocalFolderBack()
{
    if (!_localFolderMissing) {
        return;
    }
    qCInfo(lcFolder) << "The local folder of" << alias() << "is back:" << path();
    _localFolderMissing = false;
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(syncPaused() ? SyncResult::Paused : SyncResult::NotYetStarted);
    // Nothing was watched meanwhile.
    slotNextSyncFullLocalDiscovery();
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
    slotScheduleThisFolder();
}

// --- locked files

void Folder::slotCapabilitiesChanged()
{
    // The capabilities may arrive after the watcher was made, so the lock signals are connected
    // late. A capability that goes away does not disconnect them.
    if (_watcher && _accountState->account()->capabilities().filesLockAvailable()) {
        connectLockSignals();
    }
}

void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const auto &file : files) {
        markPlaceholderInSync(recordOfLocalFile(file));
    }
}

// An unreadable journal and an unknown file both give an invalid record, so callers have one test
// to make. The path has to lie inside the folder, since its front part is cut off unseen.
SyncJournalFileRecord Folder::recordOfLocalFile(const QString &absolutePath)
{
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativeLocalPath(absolutePath), &record)) {
        return {};
    }
    return record;
}

void Folder::markPlaceholderInSync(const SyncJournalFileRecord &record)
{
    // Without a record there is no placeholder to mark; a failure changes nothing worth telling.
    if (record.isValid()) {
        (void)_vfs->updatePlaceholderMarkInSync(
            path() + record.path(), *SyncFileItem::fromSyncJournalFileRecord(record));
    }
}

// Answers whether a closed file may be unlocked on the server: the journal has to know it as
// locked by this account's own user, so another user's lock stays. Where the server tells lock
// types apart, the lock also has to be a token lock, the kind slotLockedFilesFound asks for, which
// leaves locks set by other means in place.
bool Folder::mayUnlock(const SyncJournalFileRecord &record) const
{
    const auto account = _accountState->account();
    if (!record.isValid() || !record._lockstate._locked || record._lockstate._lockOwnerId != account->davUser()) {
        return false;
    }
    return !account->capabilities().filesLockTypeAvailable()
        || record._lockstate._lockOwnerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::TokenLock);
}

void Folder::requestLockState(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
    SyncFileItemEnums::LockOwnerType ownerType)
{
    const auto account = _accountState->account();
    const QString serverPath = remotePathTrailingSlash() + record.path();
    // Any status but UnlockedItem is handled as a request to lock.
    const bool unlock = status == SyncFileItemEnums::LockStatus::UnlockedItem;
    auto &success = unlock ? _unlockSuccess : _lockSuccess;
    auto &error = unlock ? _unlockError : _lockError;
    const auto drop = [this, unlock] {
        disconnect(unlock ? _unlockSuccess : _lockSuccess);
        disconnect(unlock ? _unlockError : _lockError);
    };
    success = connect(account.data(), &Account::lockFileSuccess, this, [this, drop, serverPath, unlock] {
        drop();
        qCDebug(lcFolder) << (unlock ? "Unlocking an office file succeeded" : "Locking file succeeded") << serverPath;
        // Started without the queue. If the folder is busy at this moment, startSync logs that and
        // returns.
        startSync();
    });
    error = connect(account.data(), &Account::lockFileError, this, [drop, serverPath, unlock](const QString &message) {
        drop();
        qCWarning(lcFolder) << (unlock ? "Failed to unlock a file:" : "Failed to lock a file:") << serverPath
                            << message;
    });
    account->setLockFileState(
        serverPath, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag), &_journal, status, ownerType);
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const auto account = _accountState->account();
    for (const auto &file : files) {
        const auto record = recordOfLocalFile(file);
        // Done before the test, so the placeholder is marked even when the file is not to be
        // unlocked.
        markPlaceholderInSync(record);
        if (!mayUnlock(record)) {
            qCInfo(lcFolder) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                             << "and lock type:" << record._lockstate._lockOwnerType
                             << "and davUser:" << account->davUser();
            continue;
        }
        qCDebug(lcFolder) << "Unlocking an office file" << remotePathTrailingSlash() + record.path();
        // Passes on the lock type recorded in the journal, so the request names the same kind of
        // lock that is being lifted.
        requestLockState(record, SyncFileItemEnums::LockStatus::UnlockedItem,
            static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType));
    }
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    const auto account = _accountState->account();
    for (const auto &file : files) {
        const auto record = recordOfLocalFile(file);
        // A file the journal does not know has not been synced yet, so there is no server file to
        // lock. One that is locked already, by whomever, keeps its lock.
        if (!record.isValid() || record._lockstate._locked) {
            qCDebug(lcFolder) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                              << "and davUser:" << account->davUser();
            continue;
        }
        qCDebug(lcFolder) << "Automatically locking file on server" << remotePathTrailingSlash() + record.path();
        requestLockState(
            record, SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock);
    }
}

// --- removal of local encrypted files

void Folder::removeLocalE2eFiles()
{
    // Nothing is deleted here. The encrypted folders are put on the blacklist and marked for
    // discovery, and the run requested at the end removes them from the disk.
    qCDebug(lcFolder) << "Removing local E2EE files";
    const QString root = QDir::cleanPath(path());
    QStringList toBlock;
    const bool walked = _journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
        if (!record.isValid() || !record.isE2eEncrypted()
            || (record._type != ROdidEnums::ItemTypeDirectory
                && record._type != ROdidEnums::ItemTypeVirtualDirectory)) {
            return;
        }
        QDir dir(path() + record.path());
        bool covered = false;
        // Climbs from the folder towards the root and stops below it. With "Work/Secret" and
        // "Work/Secret/Keys" both encrypted, the walk from Keys meets Secret and counts as
        // covered, so only "Work/Secret/" goes on the list; blocking the outer folder includes the
        // inner one.
        while (dir.cdUp() && QDir::cleanPath(dir.absolutePath()) != root
            && QDir::cleanPath(dir.absolutePath()).startsWith(root + QLatin1Char('/'))) {
            const QString ancestor = QDir::cleanPath(dir.absolutePath()).mid(root.length() + 1);
            SyncJournalFileRecord ancestorRecord;
            if (!_journal.getFileRecord(ancestor, &ancestorRecord)) {
                qCWarning(lcFolder) << "Failed to get file record for" << ancestor;
                // An unreadable ancestor does not end the climb, since one further up may still
                // cover the folder.
                continue;
            }
            if (ancestorRecord.isValid() && ancestorRecord.isE2eEncrypted()) {
                covered = true;
                break;
            }
        }
        if (!covered) {
            toBlock.append(record.path() + QLatin1Char('/'));
        }
    });
    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (toBlock.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << toBlock;

    bool ok = false;
    const auto oldList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // With an unread list the write below would replace the user's own entries, so nothing is
    // changed.
    if (!ok) {
        return;
    }
    const QSet<QString> oldSet(oldList.begin(), oldList.end());
    QSet<QString> newSet = oldSet;
    newSet.unite(QSet<QString>(toBlock.begin(), toBlock.end()));
    // Holds only what this call adds. Folders the user had blocked before are left out and so do
    // not get on the list of entries to be taken off the blacklist again.
    const QSet<QString> changes = QSet<QString>(newSet).subtract(oldSet);
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, newSet.values());
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, changes.values());
    if (changes.isEmpty()) {
        return;
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    // A run under way has begun with the old blacklist and could bring the folders back, so it is
    // stopped before the new one is requested.
    if (isBusy()) {
        slotTerminateSync();
    }
    for (const auto &changed : changes) {
        // Both sides have to be read again: nothing changed on the server or the disk, so the run
        // would otherwise pass over these folders.
        _journal.schedulePathForRemoteDiscovery(changed);
        schedulePathForLocalDiscovery(changed);
    }
    Q_EMIT immediateSyncRequested();
}

// Gives the entry of the first nested folder that contains the path or is the path. The added
// slash makes whole names match: with the key "Photos/", "Photos" and "Photos/2024" match while
// "Photos2" does not. The result is empty when nothing matches.
QString Folder::syncedElsewhereIn(const QString &relativePath) const
{
    if (_foldersSyncedElsewhere.isEmpty()) {
        return {};
    }
    const auto path = Utility::trailingSlashPath(relativePath);
    for (auto it = _foldersSyncedElsewhere.cbegin(); it != _foldersSyncedElsewhere.cend(); ++it) {
        if (path.startsWith(it.key())) {
            return it.value();
        }
    }
    return {};
}

// Asks the opposite of the method above: whether something synced elsewhere lies below the path.
// The longer size rules out the path itself: with the key "Photos/Raw/", "Photos" gives true and
// "Photos/Raw" gives false. The root holds any such folder.
bool Folder::holdsFolderSyncedElsewhere(const QString &relativePath) const
{
    if (_foldersSyncedElsewhere.isEmpty()) {
        return false;
    }
    const bool root = relativePath.isEmpty() || relativePath == QLatin1String("/");
    const auto path = root ? QString() : Utility::trailingSlashPath(relativePath);
    return std::any_of(_foldersSyncedElsewhere.keyBegin(), _foldersSyncedElsewhere.keyEnd(), [&path](const QString &nested) {
        return nested.size() > path.size() && (path.isEmpty() || nested.startsWith(path));
    });
}

// --- size limits and exclusion notices

void Folder::appendPathToSelectiveSyncList(const QString &folderPath, SyncJournalDb::SelectiveSyncListType listType)
{
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(listType, &ok);
    // After a failed read the list is incomplete, and writing it back would lose the stored
    // entries.
    if (ok) {
        list.append(Utility::trailingSlashPath(folderPath));
        _journal.setSelectiveSyncList(listType, list);
    }
}

void Folder::removePathFromSelectiveSyncList(const QString &folderPath, SyncJournalDb::SelectiveSyncListType listType)
{
    bool ok = false;
    auto list = _journal.getSelectiveSyncList(listType, &ok);
    if (ok) {
        // Clears repeated entries too, since the method above appends without looking for one.
        // Entries are stored with a trailing slash, so the path gets one before the comparison.
        list.removeAll(Utility::trailingSlashPath(folderPath));
        _journal.setSelectiveSyncList(listType, list);
    }
}

// A decided path belongs on one list, so it leaves the undecided and the opposite list before it
// is added. whitelistPath mirrors this.
void Folder::blacklistPath(const QString &folderPath)
{
    removePathFromSelectiveSyncList(folderPath, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(folderPath, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(folderPath, SyncJournalDb::SelectiveSyncBlackList);
}

void Folder::whitelistPath(const QString &folderPath)
{
    removePathFromSelectiveSyncList(folderPath, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(folderPath, SyncJournalDb::SelectiveSyncBlackList);
    appendPathToSelectiveSyncList(folderPath, SyncJournalDb::SelectiveSyncWhiteList);
}

// False means that the list could not be read. True says that the entry is on the list now, not
// that it is new; the signal goes out just when it was added.
bool Folder::putOnUndecidedList(const QString &entry)
{
    bool ok = false;
    auto undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
    if (!ok) {
        return false;
    }
    if (!undecided.contains(entry)) {
        undecided.append(entry);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        Q_EMIT newBigFolderDiscovered(entry);
    }
    return true;
}

// The folder is blocked until the user decides, so it is not downloaded in the meantime. It stands
// on the blacklist and the undecided list at once; blacklistPath or whitelistPath settles it
// later.
void Folder::slotNewBigFolderDiscovered(const QString &folderPath, bool isExternal)
{
    const QString entry = Utility::trailingSlashPath(folderPath);
    bool blockOk = false;
    bool allowOk = false;
    auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    const auto allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
    // Both lists have to be read and lack the entry. A folder the user has allowed before must not
    // be blocked again because it is big.
    if (blockOk && allowOk && !blockList.contains(entry) && !allowList.contains(entry)) {
        blockList.append(entry);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
    }
    if (!putOnUndecidedList(entry)) {
        return;
    }
    const QString first = isExternal ? tr("A folder from an external storage has been added.\n")
                                     : tr("A new folder larger than %1 MB has been added: %2.\n")
                                           .arg(ConfigFile().newBigFolderSizeLimit().second)
                                           .arg(folderPath);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        first + tr("Please go in the settings to select it if you wish to download it."));
}

void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    const QString entry = Utility::trailingSlashPath(folderPath);
    const bool stop = ConfigFile().stopSyncingExistingFoldersOverLimit();
    bool blockOk = false;
    bool allowOk = false;
    auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    auto allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
    // A folder on either list has been dealt with. This keeps the notice from coming back in every
    // run, since both branches below put the folder on one of the lists.
    if (blockList.contains(entry) || allowList.contains(entry)) {
        return;
    }
    if (blockOk && allowOk) {
        if (stop) {
            blockList.append(entry);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
            // The present run would go on with the folder, so it is stopped, and the next one
            // works with the new blacklist.
            slotTerminateSync();
            scheduleThisFolderSoon();
        } else {
            // Allowed at first, so the folder keeps syncing while the user has the choice in the
            // settings or in the notification.
            allowList.append(entry);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, allowList);
        }
    }
    if (!putOnUndecidedList(entry)) {
        return;
    }
    postFolderSizeLimitGuiLog(folderPath, stop);
    addFolderSizeLimitNotification(folderPath);
}

void Folder::postFolderSizeLimitGuiLog(const QString &folderPath, bool stopped)
{
    const QString consequence = stopped
        ? QStringLiteral("Synchronisation of this folder has been disabled.")
        : QStringLiteral("Synchronisation of this folder can be disabled in the settings window.");
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
            .arg(ConfigFile().newBigFolderSizeLimit().second)
            .arg(folderPath, consequence));
}

void Folder::addFolderSizeLimitNotification(const QString &folderPath)
{
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.dateTime = QDateTime::currentDateTime();
    activity.subject = tr("The folder %1 has surpassed the set folder size limit of %2MB.")
                           .arg(folderPath)
                           .arg(ConfigFile().newBigFolderSizeLimit().second);
    activity.message = tr("Would you like to stop syncing this folder?");
    activity.accountName = _accountState->account()->displayName();
    activity.folder = alias();
    activity.file = cleanPath() + QLatin1Char('/') + Utility::trailingSlashPath(folderPath);
    // Derived from the path alone, so a repeated notice about the same folder has the same id as
    // the earlier one.
    activity.id = qHash(activity.file);

    ActivityLink keep;
    keep.label = tr("Keep syncing");
    keep.verb = "WHITELIST_FOLDER";
    keep.primary = false;
    activity.links.append(keep);
    // Where folders over the limit are stopped by themselves this one is blocked already, so only
    // the way to keep it is offered.
    if (!ConfigFile().stopSyncingExistingFoldersOverLimit()) {
        ActivityLink stop;
        stop.label = tr("Stop syncing");
        stop.verb = "BLACKLIST_FOLDER";
        stop.primary = true;
        activity.links.append(stop);
    }
    Q_EMIT notificationRaised(activity);
}

void Folder::addFileLockNotification(const QString &relativePath, const QString &subject, const QString &message)
{
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    SyncJournalFileRecord record;
    // Tests from the outside in: an account, a readable and valid record, a lock, and the
    // account's permission to lift it. Without the last one the button would offer something that
    // cannot be done.
    if (!account || !_journal.getFileRecord(relativePath, &record) || !record.isValid()
        || !record._lockstate._locked || !account->fileCanBeUnlocked(&_journal, relativePath)) {
        return;
    }
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.objectType = fileLockActivityObjectType();
    activity.dateTime = QDateTime::currentDateTime();
    activity.subject = subject;
    activity.message = message;
    activity.accountName = account->displayName();
    activity.folder = alias();
    activity.file = cleanPath() + QLatin1Char('/') + relativePath;
    // The time of the lock is part of the id, so a file that is unlocked and locked again raises a
    // notice with an id of its own.
    activity.id = qHash(activity.file + QLatin1Char(':') + QString::number(record._lockstate._lockTime));

    ActivityLink unlock;
    unlock.label = tr("Unlock file");
    unlock.verb = "UNLOCK_FILE";
    unlock.primary = true;
    activity.links.append(unlock);
    Q_EMIT notificationRaised(activity);
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    // A known file was synced before and is not newly created, so there is nothing to warn about.
    if (record.isValid()) {
        return;
    }
    const QString full = path() + relativePath.toString();
    if (!FileSystem::fileExists(full)) {
        return;
    }
    bool ok = false;
    const auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // The entry has to match in full: with "Photos/" on the list, creating "Photos" again warns,
    // while "Photos/a.jpg" is looked up as "Photos/a.jpg/" and stays silent. One notice for the
    // folder replaces one for each file in it.
    if (!ok || !blockList.contains(Utility::trailingSlashPath(relativePath.toString()))) {
        return;
    }
    const QString file = QDir::toNativeSeparators(full);
    const QString text = FileSystem::isDir(full)
        ? tr("The folder %1 was created but was excluded from synchronization previously. Data inside it will not be "
             "synchronized.")
              .arg(file)
        : tr("The file %1 was created but was excluded from synchronization previously. It will not be synchronized.")
              .arg(file);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), text);
}

void Folder::acceptCaseClashConflictFileName(const QString &relativePath)
{
    qCInfo(lcFolder) << "going to delete case clash conflict record" << relativePath;
    // The conflict's record goes first and the file after it, so the journal no longer lists a
    // conflict whose file has been deleted.
    _journal.deleteCaseClashConflictByPathRecord(relativePath);
    qCInfo(lcFolder) << "going to delete" << path() + relativePath;
    FileSystem::remove(path() + relativePath);
}

void Folder::acceptInvalidFileName(const QString &filePath)
{
    _engine->addAcceptedInvalidFileName(filePath);
}

// --- virtual files

bool Folder::virtualFilesEnabled() const
{
    // False while a switch is pending, even though a mode is set. supportsSelectiveSync is false
    // then as well, so during a switch neither way of working is offered.
    return _definition.virtualFilesMode != Vfs::Off && !_vfsOnOffPending && _vfs;
}

bool Folder::supportsSelectiveSync() const
{
    return !virtualFilesEnabled() && !_vfsOnOffPending;
}

void Folder::connectVfs()
{
    // The connections are kept so that disconnectVfs can cut exactly these when the backend is
    // exchanged. The last one begins at the engine's status tracker, which stays, and ends at the
    // backend.
    _vfsConnections = {
        connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts),
        connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone),
        connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed),
        connect(_vfs.data(), &Vfs::foldersMadeUnannounced, this,
            [this](const QStringList &paths) {
                if (_watcher) {
                    _watcher->watchFolders(paths);
                }
            }),
        // the run that tells of what a listing on demand left out
        connect(_vfs.data(), &Vfs::listingLeftEntriesOut, this, &Folder::scheduleThisFolderSoon),
        connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
            &Vfs::fileStatusChanged),
    };
}

void Folder::disconnectVfs()
{
    for (const auto &connection : std::as_const(_vfsConnections)) {
        disconnect(connection);
    }
    _vfsConnections.clear();
}

void Folder::startVfs()
{
    // A backend that cannot work here leaves the folder in SetupError, and canSync refuses runs
    // until the status changes.
    if (const auto available = Vfs::checkAvailability(path(), _vfs->mode()); !available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }
    const QString displayName = sidebarDisplayName();
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << displayName;

    VfsSetupParams params;
    params.localPath = path();
    params.displayName = displayName;
    params.alias = alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString(QUuid::WithBraces);
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.appName = Theme::instance()->appNameGUI();
    params.appVersion = Theme::instance()->version();
    params.multipleAccounts = AccountManager::instance()->accounts().size() > 1;

    // The backend may have been connected by an earlier start; cutting first keeps its signals
    // from arriving twice.
    disconnectVfs();
    connectVfs();
    // A backend that mounts over the folder hides the files the journal has open, and hands the journal the way to
    // them beneath the mount: it opens them again that way.
    _journal.close();
    _vfs->start(params);

    const QString db = _journal.databaseFilePath();
    // The database and its companions are made writable before the journal opens them again, since
    // opening a read-only file would leave it without a way to store anything.
    FileSystem::setFileReadOnly(db, false);
    FileSystem::setFileReadOnly(db + QStringLiteral("-wal"), false);
    FileSystem::setFileReadOnly(db + QStringLiteral("-shm"), false);
    FileSystem::setFolderPermissions(path(), FileSystem::ReadWrite);
    _journal.open();
    // Reported after the opening: the two companion files belong to the journal and are not
    // synced, so the backend shows them as excluded.
    _vfs->fileStatusChanged(db + QStringLiteral("-wal"), SyncFileStatus::TagExcluded);
    _vfs->fileStatusChanged(db + QStringLiteral("-shm"), SyncFileStatus::TagExcluded);
}

// Switches the folder between real files and placeholders, and returns whether it is in the wanted
// state afterwards. The old backend removes its placeholders, lets go of the folder and is
// replaced before the new one starts. A refusal comes before the first change, so the folder then
// keeps its old backend.
bool Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = Vfs::Off;
    if (enabled) {
        // A folder with a mode of its own keeps it; the best mode on this system is looked up for
        // a folder that had none.
        newMode = _definition.virtualFilesMode != Vfs::Off ? _definition.virtualFilesMode : bestAvailableVfsMode();
    }
    if (newMode == _definition.virtualFilesMode) {
        // Nothing to switch: in the wanted state already, or no mode for virtual files exists here.
        return (newMode != Vfs::Off) == enabled;
    }
    // The new backend is checked and made first: a folder never goes without one, and a mode whose backend
    // cannot work here (no FUSE device, say) or cannot be had leaves the folder as it was.
    if (const auto available = Vfs::checkAvailability(path(), newMode); !available) {
        qCWarning(lcFolder) << "Virtual files of mode" << Vfs::modeToString(newMode) << "are not available for"
                            << path() << ":" << available.error() << "; folder" << alias() << "stays in mode"
                            << Vfs::modeToString(_definition.virtualFilesMode);
        return false;
    }
    std::unique_ptr<Vfs> newVfs = newMode == Vfs::Off ? std::make_unique<VfsOff>() : createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolder) << "Could not create the virtual-file backend for mode" << Vfs::modeToString(newMode)
                            << "; folder" << alias() << "stays in mode"
                            << Vfs::modeToString(_definition.virtualFilesMode);
        return false;
    }

    // Needs the old backend still running and the journal still open, so it comes before both are
    // shut down.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    // The journal's files may be open through the old backend's mount: they are closed before it goes.
    _journal.close();
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnectVfs();
    _vfs = QSharedPointer<Vfs>(newVfs.release());

    // Set before the start, so whatever asks for the mode during it gets the new one.
    _definition.virtualFilesMode = newMode;
    startVfs();
    // saveToSettings chooses the settings group by this flag, so it has to be right before the
    // save below.
    _saveInFoldersWithPlaceholders = newMode != Vfs::Off;
    if (newMode != Vfs::Off) {
        switchToVirtualFiles();
    }
    saveToSettings();
    return true;
}

void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    // The note makes processSwitchedToVirtualFiles save the settings once.
    _hasSwitchedToVfs = true;
}

void Folder::processSwitchedToVirtualFiles()
{
    if (_hasSwitchedToVfs) {
        _hasSwitchedToVfs = false;
        saveToSettings();
    }
}

// Runs once per journal: the mark is stored in the journal itself, so it survives a restart, and a
// new journal gets the correction again. The mark is written after the conversion, so one that was
// cut off is repeated at the next run.
void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off) {
        return;
    }
    static const QString key = QStringLiteral("placeholders_corrected");
    if (_journal.keyValueStoreGetInt(key, 0) != 0) {
        return;
    }
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    switchToVirtualFiles();
    _journal.keyValueStoreSet(key, 1);
}

void Folder::setRootPinState(PinState state)
{
    // The empty path stands for the folder's root. A new pin changes what should be local without
    // touching the files, so the watcher may report nothing; the full read makes the next run
    // notice. That run is not scheduled here.
    if (!_vfs->setPinState(QString(), state)) {
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    }
    slotNextSyncFullLocalDiscovery();
}

// Marks a placeholder for download in the journal and requests a run, which does the fetching.
// Files that are unknown or have their content already are left alone.
void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (record._type != ROdidEnums::ItemTypeVirtualFile && record._type != ROdidEnums::ItemTypeVirtualFileDownload) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    record._type = ROdidEnums::ItemTypeVirtualFileDownload;
    // Without the stored mark the run would find nothing to download, so a failure ends the
    // request here.
    if (const auto stored = _journal.setFileRecord(record); !stored) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record.path() << stored.error();
        return;
    }
    // Online-only contradicts the download: the file would be turned back into a placeholder. The
    // pin is therefore taken off this file alone.
    if (const auto pin = _vfs->pinState(relativePath); pin && *pin == PinState::OnlineOnly) {
        if (!_vfs->setPinState(relativePath, PinState::Unspecified)) {
            qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";
        }
    }
    // Nothing changed on the disk, so the path is named explicitly; a run that relies on the
    // database would not look at it otherwise.
    schedulePathForLocalDiscovery(relativePath);
    slotScheduleThisFolder();
}

// Nothing to note here: isSyncRunning asks the backend itself whether it is fetching.
void Folder::slotHydrationStarts() { }

// Reported like the end of a run, but at once and without the timer, as no engine run is involved.
void Folder::slotHydrationDone()
{
    _syncResult.setStatus(SyncResult::Success);
    Q_EMIT syncFinished(_syncResult);
    Q_EMIT syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _syncResult.setStatus(SyncResult::Error);
    const QString message = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                                .arg(errorCode)
                                .arg(statusCode)
                                .arg(errorString);
    _syncResult.appendErrorString(message);
    auto *dialog = new VfsDownloadErrorDialog(fileName, message);
    // The dialog has no parent and no one keeps a pointer to it, so it has to delete itself when
    // it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

} // namespace Quarn
