/*
 * Owns the live sync folders and decides when they run. Requests from folders, timers and push
 * messages put folders into one queue; startScheduledSyncSoon() arms a single-shot timer, its slot
 * starts the first folder able to sync, and the end of that run arms the timer again. The same
 * object loads stored definitions at start, migrates older ones, checks the paths of new folders
 * and takes folders away with their account. The folder map, the queue and the current folder hold
 * plain pointers that the rest works on, so a folder has to leave them before it is deleted.
 */
#include "folderman.h"

#include "accountmanager.h"
#include "aliasencoding.h"
#include "configfile.h"
#include "favlinks.h"
#include "filesystem.h"
#include "folderwatcher.h"
#include "localitemhandle.h"
#include "lockwatcher.h"
#include "progressdispatcher.h"
#include "pushnotifications.h"
#include "requestetagjob.h"
#include "simpleapijob.h"
#include "socketapi/socketapi.h"
#include "syncfilestatustracker.h"
#include "syncjournalfilerecord.h"
#include "syncrunfilelog.h"
#include "systemutility.h"
#include "userprompt.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSettings>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFolderMan, "brelmont.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

namespace {

// Deletes the manager at process exit.
struct InstanceDeleter
{
    // The pointer is read at exit and not stored here: when the manager is gone by then, its
    // destructor has set it to null and the delete does nothing.
    ~InstanceDeleter() { delete FolderMan::existingInstance(); }
};

// After the last run of a burst: long enough for what the run handed to deleteLater to be gone.
constexpr int releaseMemoryAfterRunMs = 2000;

Qt::CaseSensitivity pathCaseSensitivity()
{
    // On a file system that ignores case, "/home/u/Sync" and "/home/u/sync" are one folder, and
    // checkPathValidityForNewFolder() must see them as such.
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

} // namespace

// ---- clock ---------------------------------------------------------------------------------------------------

FolderMan::Clock::~Clock() = default;

// Scheduling reads times and arms delayed calls through the clock, so that setClock() can put
// another source of time in place. This one asks the folder itself.
std::chrono::milliseconds FolderMan::Clock::sinceLastRunEnd(const Folder *folder) const
{
    return folder->msecSinceLastSync();
}

std::chrono::milliseconds FolderMan::Clock::lastRunDuration(const Folder *folder) const
{
    return folder->lastRunDuration();
}

void FolderMan::Clock::callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn)
{
    // The context bounds the call: when that object is destroyed before the delay is over, Qt
    // drops the call.
    QTimer::singleShot(delay, context, std::move(fn));
}

// ---- construction --------------------------------------------------------------------------------------------

FolderMan::FolderMan(QObject *parent)
    : SyncFolders(parent)
    , FolderCommands(this)
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _socketApi(std::make_unique<SocketApi>(this, this))
    , _navigationPaneHelper(this)
{
    connect(this, &FolderMan::folderSyncStateChange, _socketApi.get(), &SocketApi::slotUpdateFolderView);

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    // This is the interval at start; slotEtagPollTimerTimeout() reads the setting again at each
    // tick.
    _etagPollTimer.setInterval(pollInterval);
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer.start();

    // Single shot, because each start is armed on its own by startScheduledSyncSoon() with a pause
    // that depends on the last run.
    _startScheduledSyncTimer.setSingleShot(true);
    // The pause between two runs is worked out to the millisecond; a coarse timer would lengthen it by up to a
    // twentieth, to line it up with the program's other timers.
    _startScheduledSyncTimer.setTimerType(Qt::PreciseTimer);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    // A tick every five seconds only looks for folders that are due; the waiting times themselves
    // are compared in slotScheduleFolderByTime().
    _scheduleByTimeTimer.setInterval(5000);
    _scheduleByTimeTimer.setSingleShot(false);
    connect(&_scheduleByTimeTimer, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _scheduleByTimeTimer.start();

    // The registry's shut-down only unloads the folders: their definitions and journals stay for the next start.
    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this,
        &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this,
        &FolderMan::slotAccountRemoved);

    // The watcher's answer to slotSyncOnceFileUnlocks(): the path comes back here once the file is
    // free.
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    // The accounts in use follow from the folders, so each change of the list looks for accounts
    // whose push messages are not connected yet.
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);

    // The same changes by alias, for the readers of SyncFolders.
    connect(this, &FolderMan::folderSyncStateChange, this,
        [this](Folder *folder) { Q_EMIT syncStateChanged(folder ? folder->alias() : QString()); });
    connect(this, &FolderMan::folderListChanged, this, &SyncFolders::foldersChanged);

    // Installed at the end, when the timers and connections above are ready for whoever asks
    // through either seam.
    SyncFolders::setInstance(this);
    FolderCommands::setInstance(this);
}

FolderMan::~FolderMan()
{
    // Someone else may have been installed since; only this object's own entry is taken out.
    // exists() is asked first, as instance() is not meant to be called with nothing installed.
    if (SyncFolders::exists() && SyncFolders::instance() == this) {
        SyncFolders::setInstance(nullptr);
    }
    if (FolderCommands::exists() && FolderCommands::instance() == this) {
        FolderCommands::setInstance(nullptr);
    }
    // The folders go in the body, while the lock watcher, the socket interface and the other
    // members they are connected to still exist.
    qDeleteAll(_folderMap);
    _folderMap.clear();
    if (_instance == this) {
        _instance = nullptr;
    }
}

FolderMan *FolderMan::createInstance()
{
    if (_instance) {
        // One manager owns the folders and their journals: a second would run the same folders twice.
        qFatal("FolderMan::createInstance: the folder manager was made already");
    }
    static InstanceDeleter deleter;
    _instance = new FolderMan;
    return _instance;
}

FolderMan *FolderMan::instance()
{
    if (!_instance) {
        // No caller can go on without it: the program stops here rather than at the first use of null.
        qFatal("FolderMan::instance: the folder manager is asked for before the program made it");
    }
    return _instance;
}

FolderMan *FolderMan::existingInstance()
{
    // Null before createInstance() and after the destructor, for callers that can go on without a
    // manager; instance() stops the program instead.
    return _instance;
}

void FolderMan::setClock(Clock *clock)
{
    // Only the pointer is kept, so the given clock has to live until another one is set. Null
    // brings the system clock back.
    _clock = clock ? clock : &_systemClock;
}

SocketApi *FolderMan::socketApi()
{
    return _socketApi.get();
}

const Folder::Map &FolderMan::map() const
{
    return _folderMap;
}

// ---- look-ups ------------------------------------------------------------------------------------------------

Folder *FolderMan::folder(const QString &alias) const
{
    // Look-ups by alias come through here, and an unknown or empty alias gives null, which the
    // callers test. Delayed calls rely on it: they keep the alias and ask again when they run.
    if (alias.isEmpty()) {
        return nullptr;
    }
    return _folderMap.value(alias, nullptr);
}

Folder *FolderMan::liveFolderForPath(const QString &path) const
{
    // The search by path works on records, and the alias leads back from the record to the live
    // object. Null when no folder holds the path.
    const auto found = folderForPath(path);
    return found ? folder(found->alias) : nullptr;
}

QList<SyncFolder> FolderMan::folders() const
{
    QList<SyncFolder> result;
    for (auto *folder : _folderMap) {
        result.append(recordOf(folder));
    }
    return result;
}

QStringList FolderMan::findFileInLocalFolders(const QString &serverPath, const AccountPtr &account) const
{
    QStringList result;
    // Several folders may hold the same server file, so each match is added. The record made here
    // carries just the account and the two paths, which spares building a full one for each
    // folder.
    for (auto *folder : _folderMap) {
        SyncFolder place;
        place.account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
        place.remotePath = folder->remotePath();
        place.cleanPath = folder->cleanPath();
        if (const auto localPath = localFileOf(place, serverPath, account)) {
            result.append(*localPath);
        }
    }
    return result;
}

QList<Folder *> FolderMan::liveFolders() const
{
    return _folderMap.values();
}

std::optional<SyncFolder> FolderMan::record(const QString &alias) const
{
    if (auto *found = folder(alias)) {
        return recordOf(found);
    }
    return std::nullopt;
}

LocalDiscoveryEnums::LocalDiscoveryStyle FolderMan::lastLocalDiscoveryStyle(const QString &alias) const
{
    if (auto *found = folder(alias)) {
        return found->syncEngine().lastLocalDiscoveryStyle();
    }
    // An unknown folder gets the cautious answer, a look at the file system;
    // shouldDiscoverLocally() answers true in the same case.
    return LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
}

bool FolderMan::shouldDiscoverLocally(const QString &alias, const QString &directory) const
{
    if (auto *found = folder(alias)) {
        return found->syncEngine().shouldDiscoverLocally(directory);
    }
    return true;
}

void FolderMan::scheduleFolderSoon(const QString &alias)
{
    if (auto *found = folder(alias)) {
        scheduleFolder(found);
    }
}

void FolderMan::syncNow(const QString &alias)
{
    // This does more than queue the folder: forceSyncForFolder() also stops runs that are under
    // way and lifts this folder's pause.
    if (auto *found = folder(alias)) {
        forceSyncForFolder(found);
    }
}

bool FolderMan::showsInFileManagerSidebar() const
{
    return _navigationPaneHelper.showInExplorerNavigationPane();
}

// ---- adding and removing -------------------------------------------------------------------------------------

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    // The copy lets the journal name be set. Whatever journal path the caller gave is replaced by
    // the default one for this account and these paths.
    auto definition = folderDefinition;
    definition.journalPath = definition.defaultJournalPath(accountState->account());

    // A journal left there by an earlier folder would describe files the new one has not synced.
    // When the user gives up on removing it, no folder is made.
    if (!ensureJournalGone(definition.absoluteJournalPath())) {
        return nullptr;
    }

    // Made before the folder: on failure nothing has entered the map, the settings or the shell
    // integration, so there is nothing to take back.
    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
        return nullptr;
    }

    auto *folder = addFolderInternal(definition, accountState, std::move(vfs));
    // The outer folders' journals are changed before this folder is saved and announced, so that
    // they do not fetch the same server files.
    leaveOutOfOuterFolders(folder);

    // Set ahead of the save below, which is to follow it: a local path used by this folder alone
    // can stay readable for older versions.
    folder->setSaveBackwardsCompatible(!isLocalPathShared(folder));
    folder->saveToSettings();
    Q_EMIT folderSyncStateChange(folder);
    Q_EMIT folderListChanged(_folderMap);
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    return folder;
}

Folder *FolderMan::addFolderInternal(
    FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    // The number is added to the original alias: "2" with "2" and "3" taken tries "3" and then
    // "4". An empty or non-numeric alias counts as 0 and starts at "1". Reserved aliases belong to
    // stored definitions that were not loaded; saving a new folder under one of them would remove
    // that definition.
    const auto originalAlias = folderDefinition.alias;
    int count = 0;
    while (folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
        || _reservedFolderAliases.contains(folderDefinition.alias)) {
        ++count;
        folderDefinition.alias = QString::number(originalAlias.toInt() + count);
    }

    auto *folder = new Folder(folderDefinition, accountState, std::move(vfs), this);
    // This works before the folder is in the map, because isLocalPathShared() compares it with the
    // others only.
    folder->setLocalPathShared(isLocalPathShared(folder));

    // The id is saved at once, so the next start finds it and does not make a second one for the
    // same side bar entry.
    if (_navigationPaneHelper.showInExplorerNavigationPane() && folderDefinition.navigationPaneClsid.isNull()) {
        folder->setNavigationPaneClsid(QUuid::createUuid());
        folder->saveToSettings();
    }

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    // Entered before the two updates: they walk the map, and both the new folder and its
    // neighbours have to learn of each other.
    _folderMap[folder->alias()] = folder;
    updateSharedLocalPaths();
    updateFoldersSyncedElsewhere();
    // The pause came with the definition, before syncPausedChanged is connected below, so the set
    // is filled by hand here.
    if (folder->syncPaused()) {
        _disabledFolders.insert(folder);
    }

    // The connections are kept because a folder can outlive its time in the map: unloadFolder()
    // cuts them all, while a busy folder still waits for the end of its run before it is deleted.
    auto &connections = _folderConnections[folder];
    connections << connect(folder, &Folder::scheduleRequested, this, [this, folder] { scheduleFolder(folder); })
                << connect(folder, &Folder::immediateSyncRequested, this,
                       [this, folder] { scheduleFolderForImmediateSync(folder); })
                << connect(folder, &Folder::etagJobReady, this,
                       [this, folder](RequestEtagJob *job) { scheduleEtagJob(folder->alias(), job); })
                << connect(folder, &Folder::lockedFileSeen, this, &FolderMan::syncOnceFileUnlocks)
                << connect(
                       folder, &Folder::unregisterRequested, this, [this, folder] { unregisterPath(folder->alias()); })
                << connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted)
                << connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished)
                << connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange)
                << connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused)
                << connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged)
                << connect(folder, &Folder::notificationRaised, this, &FolderMan::slotFolderNotification)
                // The account's page and tray then say what the folder met, not a connection of minutes ago.
                << connect(folder, &Folder::networkErrorRaised, this,
                       [folder] {
                           if (auto *state = folder->accountState()) {
                               state->recheckConnection();
                           }
                       })
                << connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
                       _socketApi.get(), &SocketApi::broadcastStatusPushMessage)
                << connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
                       &SyncFileStatusTracker::slotPathTouched);

    // Started after the connections are made, so that what the watcher reports reaches the manager
    // from the beginning.
    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    return folder;
}

void FolderMan::updateSharedLocalPaths()
{
    // All folders are told again, since one folder more or less on a local path changes the answer
    // for the others on it as well.
    for (auto *folder : std::as_const(_folderMap)) {
        folder->setLocalPathShared(isLocalPathShared(folder));
    }
}

namespace {
// The path of inner's server folder relative to outer's, ending in "/", when the two are folders of one account and
// inner's lies strictly below outer's; empty otherwise.
QString nestedServerPath(const Folder *outer, const Folder *inner)
{
    // Paths on two accounts are unrelated even when they read the same, so the account objects
    // have to be equal.
    if (outer == inner || !outer->accountState() || !inner->accountState()
        || outer->accountState()->account() != inner->accountState()->account()) {
        return {};
    }
    const auto outerPath = outer->remotePathTrailingSlash();
    const auto innerPath = inner->remotePathTrailingSlash();
    // Both paths end in "/", which keeps "/Docs2/" from counting as part of "/Docs/". For outer
    // "/Docs/" and inner "/Docs/Work/" the result is "Work/"; equal paths fail the size test and
    // give an empty result.
    if (innerPath.size() <= outerPath.size() || !innerPath.startsWith(outerPath)) {
        return {};
    }
    return innerPath.mid(outerPath.size());
}
} // namespace

void FolderMan::updateFoldersSyncedElsewhere()
{
    // Each folder is compared with each other one, as outer and as inner. The map holds relative
    // server paths and the local places where they are synced instead.
    for (auto *outer : std::as_const(_folderMap)) {
        QMap<QString, QString> nested;
        for (const auto *inner : std::as_const(_folderMap)) {
            const auto path = nestedServerPath(outer, inner);
            if (!path.isEmpty()) {
                nested.insert(path, QDir::toNativeSeparators(inner->cleanPath()));
            }
        }
        // Set even when empty, so that an inner folder which was unloaded also disappears from the
        // outer folder's knowledge.
        outer->setFoldersSyncedElsewhere(nested);
    }
}

void FolderMan::leaveOutOfOuterFolders(Folder *folder)
{
    // Writes the choice into the journals of the outer folders, where it lasts, unlike the
    // in-memory list of updateFoldersSyncedElsewhere(). It is called when the inner folder is
    // added and again when it is removed.
    for (auto *outer : std::as_const(_folderMap)) {
        const auto path = nestedServerPath(outer, folder);
        if (path.isEmpty()) {
            continue;
        }
        auto *journal = outer->journalDb();
        bool ok = false;
        auto blockList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // A list that cannot be read is left as it is; the outer folder's runs leave the folder out all the same.
        if (ok) {
            // Sorted for the search that follows. An entry found there is not written a second
            // time, which matters as this runs more than once for the same folder.
            std::sort(blockList.begin(), blockList.end());
            if (!SyncJournalDb::findPathInSelectiveSyncList(blockList, path)) {
                qCInfo(lcFolderMan) << "Leaving" << path << "out of" << outer->alias() << "for" << folder->alias();
                blockList.append(path);
                journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
            }
        }
        // Once "Work/" is left out, "Work/" and "Work/Plans/" are no longer open questions for the
        // outer folder, so entries that begin with the path go. "Workshop/" stays, thanks to the
        // ending "/". The journal is written only if something was removed.
        auto undecided = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        if (ok && undecided.removeIf([&path](const QString &entry) { return entry.startsWith(path); }) > 0) {
            journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        }
    }
}

void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    if (!folder) {
        return;
    }
    // A folder that is missing on disk or cannot sync yet is skipped. slotFolderCanSyncChanged()
    // and the start of a run give it further chances.
    if (QDir(folder->path()).exists() && folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    }
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    // First of all the folder is brought to rest, so that the wipe and the removal from the
    // settings do not work against a run or a watcher.
    stopForRemoval(folder);
    // The outer folders have to keep the path out by their own block lists from now on: once this
    // folder has left the map, updateFoldersSyncedElsewhere() no longer names it to them.
    leaveOutOfOuterFolders(folder);
    folder->wipeForRemoval();
    folder->removeFromSettings();
    Utility::removeFavLink(folder->path());

    // Unloading takes the folder out of the map and cuts its signals; only then may it be deleted,
    // which can happen later if it is still busy.
    unloadFolder(folder);
    deleteRemovedFolder(folder);

    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::stopForRemoval(Folder *folder)
{
    qCInfo(lcFolderMan) << "Removing " << folder->alias();
    // Termination need not be over when the call returns; deleteRemovedFolder() therefore asks
    // isBusy() once more.
    if (folder->isBusy()) {
        folder->slotTerminateSync();
    }
    // The signal is sent only when the folder really stood in the queue.
    if (removeFromQueue(folder)) {
        Q_EMIT scheduleQueueChanged();
    }
    // Nothing may write into the folder while it goes: no watcher, no run.
    folder->setSyncPaused(true);
    // Pausing has put the folder into _disabledFolders by way of slotFolderSyncPaused();
    // unloadFolder() takes it out again.
    folder->disconnectFolderWatcher();
}

void FolderMan::deleteRemovedFolder(Folder *folder)
{
    // Expects a folder that has gone through unloadFolder(). Its connections are cut by then,
    // which is why the end of the run is connected anew here.
    if (folder->isBusy()) {
        // A run that is under way, about to start or whose end is still to be reported reports that end: the
        // queue moves on then, and the folder goes.
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        // deleteLater() deletes from the event loop, so the folder is still whole while
        // slotFolderSyncFinished() works with it as the sender.
        connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
        return;
    }
    // Left set, the pointer would dangle and isAnySyncRunning() would stay true, so no queued
    // folder would start any more.
    if (_currentSyncFolder == folder) {
        _currentSyncFolder = nullptr;
    }
    delete folder;
    // Whatever waited for this folder's run goes on.
    startScheduledSyncSoon();
}

void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder) {
        return;
    }
    // Told while the alias still leads to the folder in the map.
    _socketApi->slotUnregisterPath(folder->alias());
    // Unloading neither deletes the folder nor touches the queue or the settings; that is left to
    // the callers. The two updates come after the removal, so that the remaining folders are
    // worked out without this one.
    _folderMap.remove(folder->alias());
    updateSharedLocalPaths();
    updateFoldersSyncedElsewhere();
    _disabledFolders.remove(folder);
    // A delayed poll may still be armed for the folder. With the entry gone, its call finds
    // nothing to remove and returns.
    _etagPollDue.remove(folder);
    for (const auto &connection : _folderConnections.take(folder)) {
        disconnect(connection);
    }
}

int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    // A copy, because unloadFolder() removes entries from _folderMap while the loop runs.
    const auto folders = _folderMap;
    for (auto *folder : folders) {
        unloadFolder(folder);
        if (_currentSyncFolder == folder) {
            _currentSyncFolder = nullptr;
        }
        delete folder;
        ++count;
    }
    if (!_folderMap.isEmpty()) {
        qCCritical(lcFolderMan) << "ASSERT: \"_folderMap.isEmpty()\" in file" << __FILE__ << ", line" << __LINE__;
    }
    // These still point at the deleted folders, so they are cleared before the signals below let
    // anyone look at them.
    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _folderQueue.clear();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT scheduleQueueChanged();
    return count;
}

QList<Folder *> FolderMan::foldersOf(const AccountState *accountState) const
{
    QList<Folder *> result;
    // The result is a list of its own, so a caller may remove folders from the map while going
    // through it.
    for (auto *folder : _folderMap) {
        if (folder->accountState() == accountState) {
            result.append(folder);
        }
    }
    return result;
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // The account is gone for good, so its folders lose their settings too, unlike in
    // slotRemoveFoldersForAccount().
    for (auto *folder : foldersOf(accountState)) {
        removeFolder(folder);
    }
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    // Sent when the registry shuts down: the folders go from memory, their definitions and journals stay.
    const auto folders = foldersOf(accountState);
    for (auto *folder : folders) {
        // The order is that of removeFolder() without the wipe and the settings: stop, leave the
        // queue, unload, delete. The signals are held back until the last folder is through.
        if (folder->isBusy()) {
            folder->slotTerminateSync();
        }
        removeFromQueue(folder);
        unloadFolder(folder);
        deleteRemovedFolder(folder);
    }
    if (!folders.isEmpty()) {
        Q_EMIT scheduleQueueChanged();
    }
    Q_EMIT folderListChanged(_folderMap);
}

// ---- over all folders ----------------------------------------------------------------------------------------

bool FolderMan::ignoreHiddenFiles() const
{
    // QMap::first() may not be called on an empty map.
    if (_folderMap.isEmpty()) {
        return false;
    }
    return _folderMap.first()->definition().ignoreHiddenFiles;
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (auto *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

void FolderMan::setAccountNetworkLimits(const AccountPtr &account)
{
    for (auto *folder : std::as_const(_folderMap)) {
        // Only folders at work are told; the call is there to change a run that is already under
        // way.
        if (folder->isBusy() && folder->accountState() && folder->accountState()->account() == account) {
            folder->setAccountNetworkLimits();
        }
    }
}

void FolderMan::refreshNetworkLimits()
{
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->isBusy()) {
            folder->setAccountNetworkLimits();
        }
    }
}

void FolderMan::resetAccountProxies()
{
    for (auto *folder : std::as_const(_folderMap)) {
        auto *state = folder->accountState();
        // DefaultProxy makes the account follow the proxy set for the whole application. An
        // account with several folders gets the same value once per folder, which changes nothing.
        if (state && state->account() && state->account()->networkAccessManager()) {
            state->account()->setProxyType(QNetworkProxy::DefaultProxy);
        }
    }
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (auto *folder : _folderMap) {
        // Compared by id and not by pointer, so a second object for the same account matches too.
        if (folder->accountState() && folder->accountState()->account()->id() == account->id()) {
            folder->removeLocalE2eFiles();
        }
    }
}

void FolderMan::addToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    auto *folder = liveFolderForPath(path);
    if (!folder) {
        return;
    }
    // The clean path has no "/" at its end, and the 1 skips the separator: for the folder
    // "/home/u/Sync", 12 characters long, "/home/u/Sync/Photos" is cut at 13 and gives "Photos".
    const auto relativePath = path.mid(folder->cleanPath().size() + 1);
    // Only the block list is told apart; any other type would be treated as the allow list. The
    // two callers below pass just these two.
    if (listType == SyncJournalDb::SelectiveSyncBlackList) {
        folder->blacklistPath(relativePath);
    } else {
        folder->whitelistPath(relativePath);
    }
}

void FolderMan::addToSelectiveSyncBlockList(const QString &path)
{
    addToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void FolderMan::addToSelectiveSyncAllowList(const QString &path)
{
    addToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    // sender() is known only during a call by signal. Called directly, the slot finds no folder
    // and emits nothing.
    if (auto *folder = qobject_cast<Folder *>(sender())) {
        Q_EMIT folderSyncStateChange(folder);
    }
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"folder\" in file" << __FILE__ << ", line" << __LINE__;
        return;
    }
    // Keeps the shell integration in step with what can sync; registerFolderWithSocketApi() leaves
    // out folders that were not ready when they were added.
    if (folder->canSync()) {
        _socketApi->slotRegisterPath(folder->alias());
    } else {
        _socketApi->slotUnregisterPath(folder->alias());
    }
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    // The folder is looked up now and not remembered from the request, since it may have been
    // removed while the file was held open.
    if (auto *folder = liveFolderForPath(path)) {
        // Releasing a file need not change it on disk, so the folder is told as if the path had
        // changed, with the release as the reason.
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
    }
}

void FolderMan::slotScheduleAppRestart()
{
    // Only a note: slotRunOneEtagJob() acts on it once no ETag request waits and no sync runs.
    _appRestartRequested = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::restartApplication()
{
    qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

QString FolderMan::encodeAlias(const QString &alias)
{
    return AliasEncoding::encode(alias);
}

QString FolderMan::decodeAlias(const QString &alias)
{
    return AliasEncoding::decode(alias);
}

// ---- queue and scheduling ------------------------------------------------------------------------------------

namespace {

// Up to two failures in a row cause no delay; three and four give 10 seconds, five and six 30,
// seven and more 60. The steps are tested from the top, so the order of the conditions matters.
std::chrono::seconds backOffDelay(int failedRunsInARow)
{
    if (failedRunsInARow >= 7) {
        return std::chrono::seconds(60);
    }
    if (failedRunsInARow >= 5) {
        return std::chrono::seconds(30);
    }
    if (failedRunsInARow >= 3) {
        return std::chrono::seconds(10);
    }
    return std::chrono::seconds(0);
}

} // namespace

bool FolderMan::removeFromQueue(Folder *folder)
{
    // Says whether the folder was queued and emits nothing, so that a caller handling several
    // folders can send one signal at the end.
    return _folderQueue.removeAll(folder) > 0;
}

void FolderMan::enqueue(Folder *folder)
{
    // The folder has to be able to sync and must not be queued yet; the callers see to both. It is
    // prepared before the state signal, so that listeners read its new state.
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _folderQueue.enqueue(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    const auto alias = folder->alias();
    qCInfo(lcFolderMan) << "Schedule folder " << alias << " to sync!";

    // Worked out first because both branches need it: a folder that is queued already also waits
    // out its back-off before a start is asked for.
    const auto delay = backOffDelay(folder->consecutiveFailingSyncs());
    if (_folderQueue.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " << alias << " already scheduled, do not enqueue!";
        if (delay > std::chrono::seconds(0)) {
            qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors"
                                   << delay.count();
            // A folder may stand in the queue only once, so a repeated request merely tries to arm
            // the start.
            _clock->callAfter(delay, this, [this] { startScheduledSyncSoon(); });
        } else {
            startScheduledSyncSoon();
        }
        return;
    }

    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        // The request is dropped, not kept for later. The shell view is refreshed so that it shows
        // the folder's present state.
        _socketApi->slotUpdateFolderView(folder);
        return;
    }

    if (delay > std::chrono::seconds(0)) {
        qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors"
                               << delay.count();
        _clock->callAfter(delay, this, [this, folder = QPointer<Folder>(folder), alias] {
            // Gone, or removed and waiting for its aborted run to end: nothing to queue.
            if (!folder || _folderMap.value(alias) != folder) {
                return;
            }
            // Two requests within one back-off period would otherwise queue the folder twice.
            if (_folderQueue.contains(folder)) {
                startScheduledSyncSoon();
                return;
            }
            // canSync() is not asked again after the wait; slotStartScheduledFolderSync() drops a
            // folder that can no longer run when its turn comes.
            enqueue(folder);
        });
        return;
    }
    enqueue(folder);
}

void FolderMan::scheduleFolderNext(Folder *folder)
{
    if (!folder) {
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    // Unlike scheduleFolder(), this path knows no back-off after failures: the folder goes to the
    // front however its last runs ended.
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // Taken from its old place first, so that the folder is in the queue once and not run a second
    // time later.
    removeFromQueue(folder);
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _folderQueue.prepend(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    // The flag belongs to the next start, not to this folder. startScheduledSyncSoon() clears it
    // when it arms the timer, and folders ahead in the queue still go first.
    _nextSyncStartsImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    for (auto *folder : std::as_const(_folderMap)) {
        // scheduleFolder() would refuse such a folder as well, but with a log line and a refresh
        // of the shell view for each.
        if (folder->canSync()) {
            scheduleFolder(folder);
        }
    }
}

QQueue<Folder *> FolderMan::scheduleQueue() const
{
    return _folderQueue;
}

std::optional<std::chrono::milliseconds> FolderMan::nextSyncStartDelay() const
{
    if (!_startScheduledSyncTimer.isActive()) {
        return std::nullopt;
    }
    // This is the pause the timer was armed with, not what is left of it. Without an armed start
    // there is no value.
    return std::chrono::milliseconds(_startScheduledSyncTimer.interval());
}

void FolderMan::setSyncEnabled(bool enabled)
{
    // While syncing is disabled the timer slot returns and leaves the queue alone, so the start
    // has to be armed again on enabling. The timer fires from the event loop, when the flag set
    // below is in force.
    if (!_syncEnabled && enabled && !_folderQueue.isEmpty()) {
        startScheduledSyncSoon();
    }
    _syncEnabled = enabled;
    // Null stands for the state of all folders; the connection made in the constructor passes it
    // on as an empty alias.
    Q_EMIT folderSyncStateChange(nullptr);
}

bool FolderMan::isAnySyncRunning() const
{
    // _currentSyncFolder is set just before a queued run starts, so this covers the moment in
    // which the folder itself may not report the run yet.
    if (_currentSyncFolder) {
        return true;
    }
    // Also a run the engine began of itself, and one whose end is still to be reported.
    return std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](Folder *folder) { return folder->isBusy(); });
}

void FolderMan::startScheduledSyncSoon()
{
    // Nothing is lost by returning during a run: slotFolderSyncFinished() comes back here when it
    // is over.
    if (_folderQueue.isEmpty() || isAnySyncRunning()) {
        return;
    }
    if (_startScheduledSyncTimer.isActive()) {
        // A run asked for at once does not wait out the pause armed before it; the pause is not kept for a later
        // start either.
        if (std::exchange(_nextSyncStartsImmediately, false)) {
            qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so starting it now";
            _startScheduledSyncTimer.start(0);
        }
        return;
    }
    // 100 ms is the shortest regular pause, and the whole one as long as no folder has finished a
    // run since the start.
    qint64 delay = 100;
    qint64 sinceLast = 0;
    if (_lastSyncFolder) {
        sinceLast = _clock->sinceLastRunEnd(_lastSyncFolder).count();
        const auto lastDuration = static_cast<double>(_clock->lastRunDuration(_lastSyncFolder).count());
        // The pause grows with the square root of the last run's length. A run of 10,000 ms has
        // the root 100, and 100 / 20 * 1000 gives 5000 ms.
        const auto pause = static_cast<qint64>(std::sqrt(lastDuration) / 20.0 * 1000.0);
        delay = std::max<qint64>(100, pause);
    }
    // The cap of one minute is reached by runs of 24 minutes: 1,440,000 ms have the root 1200,
    // which gives 60,000 ms.
    delay = std::min<qint64>(delay, 60000);
    // Time already gone by counts towards the pause: of 5000 ms, 3000 remain if the run ended 2000
    // ms ago. When the pause is long over, the lower bound of 1 keeps the interval from going
    // negative.
    delay = std::max<qint64>(1, delay - sinceLast);
    // Cleared as it is used, so that it shortens one start only.
    if (_nextSyncStartsImmediately) {
        _nextSyncStartsImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = 0;
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << (delay / 1000) << "seconds";
    _startScheduledSyncTimer.start(static_cast<int>(delay));
}

void FolderMan::slotStartScheduledFolderSync()
{
    // A run may have begun between arming and firing. The queue stays as it is, and the end of
    // that run arms the timer again.
    if (isAnySyncRunning()) {
        for (auto *folder : std::as_const(_folderMap)) {
            if (folder->isSyncRunning()) {
                qCInfo(lcFolderMan) << "Currently folder " << folder->remoteUrl().toString()
                                    << " is running, wait for finish!";
            }
        }
        return;
    }
    // Returns before anything is taken from the queue; setSyncEnabled() arms the timer when
    // syncing is allowed again.
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _folderQueue.size();
    if (_folderQueue.isEmpty()) {
        return;
    }
    Folder *folder = nullptr;
    // Folders that can no longer sync are dropped on the way to the first that can. They are not
    // put back; a later request has to queue them again.
    while (!_folderQueue.isEmpty()) {
        auto *candidate = _folderQueue.dequeue();
        if (candidate->canSync()) {
            folder = candidate;
            break;
        }
    }
    // Sent before the return below, as the queue may have lost entries even though no folder is
    // left to start.
    Q_EMIT scheduleQueueChanged();
    if (!folder) {
        return;
    }
    // Repeated before each run because the first attempt may have come too early:
    // registerFolderWithSocketApi() skips a folder that did not exist on disk or could not sync
    // then.
    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    // Set before the start, so that isAnySyncRunning() is true during the run's first signals and
    // slotFolderSyncFinished() recognises the folder however soon it ends.
    _currentSyncFolder = folder;
    folder->startSync({});
}

void FolderMan::slotFolderSyncStarted()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\" in file" << __FILE__ << ", line" << __LINE__;
        return;
    }
    // slotFolderSyncFinished() takes the entry out again and uses it to tell a full run from the
    // fetch of a single file.
    _runsUnderWay.insert(folder);
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()),
        qPrintable(folder->accountState() ? folder->accountState()->account()->displayName() : QString()),
        qPrintable(folder->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderMan) << "ASSERT: \"f\" in file" << __FILE__ << ", line" << __LINE__;
        return;
    }
    // A file fetched on its own (a virtual file opened) reports its end as a run does, without a start: no run
    // ended then.
    if (_runsUnderWay.remove(folder)) {
        qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
            qPrintable(folder->shortGuiLocalPath()),
            qPrintable(folder->accountState() ? folder->accountState()->account()->displayName() : QString()),
            qPrintable(folder->remoteUrl().toString()));
    }
    // The current folder is cleared before isAnySyncRunning() is asked below, which would
    // otherwise still count this run. The folder remembered as last decides the length of the next
    // pause.
    if (folder == _currentSyncFolder) {
        _lastSyncFolder = folder;
        _currentSyncFolder = nullptr;
    }
    // If another folder is still busy, nothing is armed; the end of that one comes here as well.
    if (!isAnySyncRunning()) {
        startScheduledSyncSoon();
        // What a run built (its items, the discovery's tree, the replies) is free by now or once the objects
        // it left for deletion are gone; a run over many files would otherwise leave the program that large.
        QTimer::singleShot(releaseMemoryAfterRunMs, this, [this] {
            // Asked again after the two seconds, because the next run may have started by then.
            // Its own end arms another release.
            if (!isAnySyncRunning()) {
                Utility::releaseFreeMemory();
            }
        });
    }
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    // runEtagJobIfPossible() consults this set, so a paused folder is not polled. On resuming, the
    // folder is taken out first and then queued at once for what it missed.
    if (paused) {
        _disabledFolders.insert(folder);
    } else {
        _disabledFolders.remove(folder);
        scheduleFolder(folder);
    }
}

void FolderMan::slotScheduleFolderByTime()
{
    const auto forceSyncInterval = ConfigFile().forceSyncInterval();
    for (auto *folder : std::as_const(_folderMap)) {
        // A folder with an ETag request of its own is left alone until that has been dealt with.
        if (!folder->canSync() || folder->etagJob()) {
            continue;
        }
        const auto sinceLast = _clock->sinceLastRunEnd(folder);
        // The longest a folder goes without a run. This and the two reasons below are tested in
        // turn, and the first that holds is enough.
        if (sinceLast > forceSyncInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been"
                                << sinceLast.count() << "ms "
                                << "since the last sync";
            scheduleFolder(folder);
            continue;
        }
        const auto failing = folder->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = folder->syncEngine().isAnotherSyncNeeded();
        // After one failure the folder is tried again in 10 seconds, after the second in 60. A run
        // that asks for a delayed follow-up waits 10 seconds with no more than one failure behind
        // it and 60 otherwise. From the third failure in a row on, failing alone brings no retry
        // here.
        const bool wantsRetry = failing == 1 || failing == 2 || anotherSyncNeeded == FollowUpDelayed;
        const auto retryDelay = failing <= 1 ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(60000);
        // An item the last run skipped for an earlier error is tried again when its wait is over, also when
        // nothing else changes by then and the run itself counted as good.
        const auto blacklistRetryIn = folder->syncEngine().blacklistRetryIn();
        // No value means that no skipped item is waiting, so there is nothing to retry.
        if (blacklistRetryIn && sinceLast > *blacklistRetryIn) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", an item skipped for an earlier error"
                                << "may be tried again";
            scheduleFolder(folder);
            continue;
        }
        if (wantsRetry && sinceLast > retryDelay) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failing << "syncs failed"
                                << ", anotherSyncNeeded" << anotherSyncNeeded << ", last status:"
                                << folder->syncResult().statusString() << ", time since last sync:"
                                << sinceLast.count();
            // The conditions stay true over several ticks until a run ends; that is harmless, as
            // scheduleFolder() does not queue a waiting folder twice.
            scheduleFolder(folder);
        }
    }
}

void FolderMan::forceSyncForFolder(Folder *folder)
{
    if (!folder) {
        return;
    }
    // The loop meets the folder itself too. If it is running, it is stopped and may be queued like
    // the others, and scheduleFolderNext() then moves it to the front.
    for (auto *other : std::as_const(_folderMap)) {
        if (other->isSyncRunning()) {
            other->slotTerminateSync();
            scheduleFolder(other);
        }
    }
    // Items set aside after earlier errors are to be tried in this run and not after their wait.
    folder->slotWipeErrorBlacklist();
    // Has to come before scheduleFolderNext(), which refuses a folder that cannot sync. Resuming
    // may queue the folder by itself through slotFolderSyncPaused(); the next call then takes it
    // from there to the front.
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
}

void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState) {
        return;
    }
    const auto name = accountState->account()->displayName();
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (auto *folder : foldersOf(accountState)) {
            if (folder->canSync()) {
                scheduleFolder(folder);
            }
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << name << "disconnected or paused, terminating or descheduling sync folders";
    // Only running folders need stopping; waiting ones leave the queue below. The branch above
    // queues the folders again when the account is connected.
    for (auto *folder : foldersOf(accountState)) {
        if (folder->isSyncRunning()) {
            folder->slotTerminateSync();
        }
    }
    _folderQueue.removeIf([accountState](Folder *folder) { return folder->accountState() == accountState; });
    Q_EMIT scheduleQueueChanged();
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account || !account->serverVersionUnsupported()) {
        return;
    }
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->accountState() && folder->accountState()->account() == account) {
            // Nothing in this slot resumes the folders: the pause stays until it is lifted
            // elsewhere, even if the server's version changes again.
            folder->setSyncPaused(true);
        }
    }
}

// ---- remote change detection ---------------------------------------------------------------------------------

bool FolderMan::pushNotificationsFilesReady(const AccountPtr &account) const
{
    if (!account) {
        return false;
    }
    const auto *push = account->pushNotifications();
    // Three things are needed: the server offers messages about files, the account has a push
    // object, and that object is ready. If one is lacking, the folder is polled.
    return account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files) && push
        && push->isReady();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    // The interval the user set last, from this tick on.
    const auto pollInterval = ConfigFile().remotePollInterval();
    // Restarted only when the setting differs from the running interval.
    if (_etagPollTimer.interval() != pollInterval.count()) {
        _etagPollTimer.start(pollInterval);
    }
    const auto folders = _folderMap.values();
    qCInfo(lcFolderMan) << "Folders to sync:" << folders.size();
    QList<Folder *> polled;
    for (auto *folder : folders) {
        const auto account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
        // Accounts whose push messages work report changes by themselves, so only the other
        // folders are asked about.
        if (!pushNotificationsFilesReady(account)) {
            polled.append(folder);
        }
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    runEtagJobsIfPossible(polled);
}

void FolderMan::runEtagJobsIfPossible(const QList<Folder *> &folderMap)
{
    for (auto *folder : folderMap) {
        runEtagJobIfPossible(folder);
    }
}

void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder) {
        return;
    }
    // This test and those below pass over folders for which a request would be of no use now: a
    // run is under way or waiting, the folder is paused, or a request exists already.
    if (folder->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_folderQueue.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (_disabledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (folder->etagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    const auto account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
    const auto sinceRunEnd = _clock->sinceLastRunEnd(folder);
    // The last run has just compared the folder with the server, so polling waits one interval
    // from its end. With push messages ready this wait does not apply.
    if (!pushNotificationsFilesReady(account) && sinceRunEnd < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        // Asked once the interval since the run's end is up, not at the first tick after that: with a tick only,
        // a change made just after a run would wait up to two intervals.
        if (!_etagPollDue.contains(folder)) {
            _etagPollDue.insert(folder);
            // With an interval of 30 seconds and a run that ended 10 seconds ago, the call comes
            // in 20 seconds. The entry in _etagPollDue keeps further ticks from arming a second
            // one.
            _clock->callAfter(pollInterval - sinceRunEnd, this, [this, folder = QPointer<Folder>(folder)] {
                // remove() clears the mark, so that the next poll can be armed, and also fails
                // when unloadFolder() has dropped the folder meanwhile. The map is asked as well,
                // as the alias may belong to another folder by now.
                if (!folder || !_etagPollDue.remove(folder) || _folderMap.value(folder->alias()) != folder) {
                    return;
                }
                const auto account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
                // Push messages may have become ready during the wait. If not, the tests above run
                // again from the top, so a run started meanwhile is respected.
                if (!pushNotificationsFilesReady(account)) {
                    runEtagJobIfPossible(folder);
                }
            });
        }
        return;
    }
    // Queued, so that the request is made from the event loop and not in the middle of the
    // caller's loop over the folders.
    QMetaObject::invokeMethod(folder, &Folder::slotRunEtagJob, Qt::QueuedConnection);
}

void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    // The job is not started here. slotRunOneEtagJob() finds it through its folder, and the end of
    // any job leads to the next one.
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    // One request at a time: while the current job lives, nothing else starts, and its destruction
    // calls this slot again.
    if (_currentEtagJob) {
        return;
    }
    Folder *owner = nullptr;
    // Goes by the order of the map and not by the order of the requests: the first folder with a
    // waiting job is served.
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->etagJob()) {
            owner = folder;
            _currentEtagJob = folder->etagJob();
            break;
        }
    }
    if (owner) {
        qCDebug(lcFolderMan) << "Scheduling" << owner->remoteUrl().toString() << "to check remote ETag";
        _currentEtagJob->start();
        return;
    }
    // Reached only when no folder has a request waiting; a restart asked for earlier then goes
    // ahead as soon as no sync runs either.
    if (!isAnySyncRunning() && _appRestartRequested) {
        restartApplication();
    }
}

void FolderMan::slotEtagJobDestroyed(QObject *)
{
    // The signal comes from within the job's destructor. The queued call runs afterwards, when the
    // job no longer stands in the way of the next one.
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &folderMap)
{
    for (auto *folder : folderMap) {
        if (!folder->accountState()) {
            continue;
        }
        const auto account = folder->accountState()->account();
        // Covers an account that is ready already; the connection below covers one that becomes
        // ready later.
        slotConnectToPushNotifications(account);
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!pushNotificationsFilesReady(account)) {
        return;
    }
    qCInfo(lcFolderMan) << "Push notifications ready";
    auto *push = account->pushNotifications();
    // This runs for every folder of an account and on each change of the list, so unique
    // connections are needed: a second one would queue the folders twice for each message.
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
        Qt::UniqueConnection);
}

void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    for (auto *folder : std::as_const(_folderMap)) {
        // This message does not say what changed, so every folder of the account is queued.
        if (!folder->accountState() || folder->accountState()->account().data() != account) {
            continue;
        }
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                      << " account=" << account->displayName() << " reason=notify_file";
        scheduleFolder(folder);
    }
}

void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account="
                                   << account->displayName() << " fileIds=" << fileIds;
    for (auto *folder : std::as_const(_folderMap)) {
        if (!folder->accountState() || folder->accountState()->account().data() != account) {
            continue;
        }
        // Here the message names the files, which spares the folders that know none of them a run.
        if (folder->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                          << " account=" << account->displayName() << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace() << "no matching file ids, ignoring folder=" << folder->alias()
                                           << " account=" << account->displayName();
        }
    }
}

// ---- status texts --------------------------------------------------------------------------------------------

std::optional<QString> FolderMan::unsupportedConfiguration(const QString &path) const
{
    // One journal is what a sync folder normally holds; two or more point to several accounts or
    // to leftovers. In the text below arg() fills every %1 with the path.
    if (syncJournalCount(path) < 2) {
        return std::nullopt;
    }
    return tr("The folder %1 is linked to multiple accounts.\n"
              "This setup can cause data loss and it is no longer supported.\n"
              "To resolve this issue: please remove %1 from one of the accounts and create a new sync folder.\n"
              "For advanced users: this issue might be related to multiple sync database files found in one "
              "folder. Please check %1 for outdated and unused .sync_*.db files and remove them.")
        .arg(path);
}

// ---- loading definitions -------------------------------------------------------------------------------------

namespace {

struct FolderGroup
{
    // Describes one settings group: its name and the two flags setupFoldersHelper() passes on to
    // the folders it loads from there.
    QString name;
    bool backwardsCompatible;
    bool withPlaceholders;
};

const QList<FolderGroup> &folderGroups()
{
    // "FoldersWithPlaceholders" is read last. A folder loaded from an earlier group may have moved
    // there in the meantime, and setupFoldersHelper() recognises it by its alias and account.
    static const QList<FolderGroup> groups {
        { FolderDefinition::foldersGroup(), true, false },
        { FolderDefinition::multifoldersGroup(), false, false },
        { FolderDefinition::foldersWithPlaceholdersGroup(), false, true },
    };
    return groups;
}

// The folder groups' names in the order they are read.
QStringList folderGroupNames()
{
    QStringList names;
    for (const auto &group : folderGroups()) {
        names.append(group.name);
    }
    return names;
}

} // namespace

int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    // Starting from an empty map lets this be called again without loading folders twice.
    unloadAndDeleteAllFolders();
    _loadProblems.clear();

    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const auto accountsWithSettings = settings->childGroups();
    // No account has stored settings: this is a first start or one after an older set-up, so the
    // legacy files are searched. The accounts are saved only if that brought folders.
    if (accountsWithSettings.isEmpty()) {
        const auto result = setupFoldersMigration();
        if (result > 0) {
            AccountManager::instance()->save(false);
        }
        return result;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";

    QStringList skipSettingsKeys;
    // The same list is passed for both kinds of keys. Whole groups and single folders that are too
    // new are merely skipped here and stay in the settings.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &accountState : accounts) {
        const auto id = accountState->account()->id();
        // An account without settings of its own has no folders to load.
        if (!accountsWithSettings.contains(id)) {
            continue;
        }
        settings->beginGroup(id);
        for (const auto &group : folderGroups()) {
            settings->beginGroup(group.name);
            // group() gives the full path, for instance "Accounts/0/Folders", the form in which
            // backwardMigrationSettingsKeys() collected the keys.
            if (skipSettingsKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << group.name << "is too new, ignoring";
            } else {
                setupFoldersHelper(
                    *settings, accountState, skipSettingsKeys, group.backwardsCompatible, group.withPlaceholders);
            }
            settings->endGroup();
        }
        settings->endGroup();
    }

    Q_EMIT folderListChanged(_folderMap);

    for (auto *folder : std::as_const(_folderMap)) {
        folder->processSwitchedToVirtualFiles();
    }

    // The problems of all accounts are shown in one message and not in one per folder.
    if (!_loadProblems.isEmpty()) {
        UserPrompt::warn(nullptr, tr("Some sync folders were not loaded"),
            tr("These sync folders were left as they are stored and are not synchronized:\n\n%1")
                .arg(_loadProblems.join(QLatin1Char('\n'))));
    }
    return static_cast<int>(_folderMap.size());
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const auto processSubgroup = [&](const QString &name) {
        settings->beginGroup(name);
        const auto foldersVersion = settings->value(QStringLiteral("version"), 1).toInt();
        qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << FolderDefinition::maxSettingsVersion;
        // A missing version reads as 1. A newer group is reported as a whole; otherwise each
        // folder is judged by its own version, so that 13 is still loaded and 14 is ignored.
        if (foldersVersion <= 1) {
            const auto aliases = settings->childGroups();
            for (const auto &folderAlias : aliases) {
                settings->beginGroup(folderAlias);
                const auto folderVersion = settings->value(QStringLiteral("version"), 1).toInt();
                if (folderVersion > FolderDefinition::maxSettingsVersion) {
                    qCInfo(lcFolderMan) << "Ignoring folder:" << folderAlias << "version:" << folderVersion;
                    // Kept apart from the whole groups in deleteKeys, so that a caller can treat
                    // the two differently.
                    ignoreKeys->append(settings->group());
                }
                settings->endGroup();
            }
        } else {
            qCInfo(lcFolderMan) << "Ignoring group:" << name << "version:" << foldersVersion;
            deleteKeys->append(settings->group());
        }
        settings->endGroup();
    };

    const auto accountIds = settings->childGroups();
    for (const auto &accountId : accountIds) {
        settings->beginGroup(accountId);
        for (const auto &name : folderGroupNames()) {
            processSubgroup(name);
        }
        settings->endGroup();
    }
}

std::unique_ptr<Vfs> FolderMan::vfsForLoadedDefinition(FolderDefinition &definition)
{
    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    // There is no fallback to another mode: the caller gets null, as plain files and placeholders
    // must not be mixed up.
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
    }
    return vfs;
}

void FolderMan::setupFoldersHelper(QSettings &settings, AccountStatePtr account, const QStringList &ignoreKeys,
    bool backwardsCompatible, bool foldersWithPlaceholders)
{
    // The names are taken before the loop, since folders that save themselves meanwhile may change
    // the settings.
    const auto aliases = settings.childGroups();
    for (const auto &folderAlias : aliases) {
        // A folder loaded from an earlier group may have written itself into this one (a backend upgrade
        // saves it with placeholders): it is the same folder, not a second one.
        if (auto *loaded = folder(decodeAlias(folderAlias)); loaded && loaded->accountState() == account.data()) {
            qCDebug(lcFolderMan) << "Folder" << folderAlias << "is loaded already";
            continue;
        }
        settings.beginGroup(folderAlias);
        // The alias is reserved, so that addFolderInternal() does not give it to another folder,
        // whose first save would remove this stored definition.
        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            _reservedFolderAliases.insert(folderAlias);
            settings.endGroup();
            continue;
        }
        settings.endGroup();

        settings.beginGroup(folderAlias);
        FolderDefinition folderDefinition;
        FolderDefinition::load(settings, folderAlias, &folderDefinition);
        // Read once more in its raw form, because load() has already turned an empty path into
        // "/".
        const auto storedLocalPath = settings.value(QStringLiteral("localPath")).toString();

        // A definition that cannot be used as stored stays in the settings, its alias taken, and the user is told.
        const auto skip = [&](const QString &why) {
            qCWarning(lcFolderMan) << "Not loading folder" << folderAlias << ":" << why;
            _reservedFolderAliases.insert(folderAlias);
            _loadProblems.append(tr("%1: %2").arg(storedLocalPath.isEmpty() ? folderAlias
                                                                            : QDir::toNativeSeparators(storedLocalPath),
                why));
            // Leaves the alias group as well, so a caller has to go on to the next alias right
            // after it.
            settings.endGroup();
        };
        // A relative path would depend on the directory the program was started in, so it is
        // refused like a missing one.
        if (storedLocalPath.isEmpty() || QDir::isRelativePath(QDir::fromNativeSeparators(storedLocalPath))) {
            skip(tr("the stored local folder \"%1\" is not a usable path").arg(storedLocalPath));
            continue;
        }

        // Works from the account and from the paths load() has just filled in.
        const auto defaultJournalPath = folderDefinition.defaultJournalPath(account->account());
        if (folderDefinition.journalPath.isEmpty()) {
            folderDefinition.journalPath = defaultJournalPath;
        }

        // A plug-in that cannot be loaded leaves the folder alone: with virtual files off its placeholders would
        // be taken for real files.
        if (!isVfsPluginAvailable(folderDefinition.virtualFilesMode)) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode"
                                   << Vfs::modeToString(folderDefinition.virtualFilesMode);
            skip(tr("its virtual-file mode \"%1\" is not installed").arg(Vfs::modeToString(folderDefinition.virtualFilesMode)));
            continue;
        }

        // Current journal names begin with a dot; any other name marks the older kind, which was
        // stored elsewhere.
        if (!folderDefinition.journalPath.startsWith(QLatin1Char('.'))) {
            // The journal is named the way an older version named it: move it next to the folder's files.
            const auto oldJournalPath = folderDefinition.journalPath;
            // SQLite keeps these two files beside the database, and the "-wal" file can hold
            // changes the database itself lacks, so they have to move together and keep their
            // endings.
            const QStringList oldFiles { oldJournalPath, oldJournalPath + QStringLiteral("-shm"),
                oldJournalPath + QStringLiteral("-wal") };
            folderDefinition.journalPath = defaultJournalPath;
            // The local path ends in "/" already; cleanPath() folds the doubled separator when the
            // files are renamed.
            const auto target = folderDefinition.localPath + QLatin1Char('/') + folderDefinition.journalPath;
            const QStringList suffixes { QString(), QStringLiteral("-shm"), QStringLiteral("-wal") };
            bool success = true;
            for (int i = 0; i < oldFiles.size(); ++i) {
                if (QFile::exists(oldFiles.at(i))) {
                    // success stands after the rename, so the remaining files are still moved when
                    // one has failed. Files that do not exist are no failure.
                    success = QFile::rename(oldFiles.at(i), QDir::cleanPath(target) + suffixes.at(i)) && success;
                }
            }
            if (success) {
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            } else {
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. "
                                          "One-time loss off sync settings possible.";
            }
            auto vfs = vfsForLoadedDefinition(folderDefinition);
            auto *folder = addFolderInternal(folderDefinition, account.data(), std::move(vfs));
            // Saved at once: the stored journal path still names the old place, which a later
            // start would otherwise try to migrate again.
            folder->saveToSettings();
            settings.endGroup();
            continue;
        }

        // The stored name has the "._sync_" form while the default now has the ".sync_" form. It
        // is switched only when no file lies at the old name, so that an existing journal and what
        // it knows are kept.
        if (folderDefinition.journalPath.startsWith(QLatin1String("._sync_"))
            && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(folderDefinition.absoluteJournalPath())) {
            folderDefinition.journalPath = defaultJournalPath;
        }

        if (backwardsCompatible) {
            SyncJournalDb::maybeMigrateDb(folderDefinition.localPath, folderDefinition.absoluteJournalPath());
        }

        // Read before the folder exists: a folder that upgrades its backend moves its definition to another group.
        const auto settingsVersion = settings.value(QStringLiteral("version"), 1).toInt();
        const auto usePlaceholders = settings.value(QStringLiteral("usePlaceholders"), false).toBool();
        auto vfs = vfsForLoadedDefinition(folderDefinition);
        if (auto *folder = addFolderInternal(std::move(folderDefinition), account.data(), std::move(vfs))) {
            // A definition of the first version with the legacy key kept its files as
            // placeholders; the pin state on the root carries that over.
            if (settingsVersion == 1 && usePlaceholders) {
                qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
                folder->setRootPinState(PinState::OnlineOnly);
            }
            // The folder remembers the kind of group it came from, so that its next save does not
            // move it without need.
            if (backwardsCompatible) {
                folder->setSaveBackwardsCompatible(true);
            }
            if (foldersWithPlaceholders) {
                folder->setSaveInFoldersWithPlaceholders();
            }
            // Every folder loaded this way asks for a run; scheduleFolder() turns down those that
            // cannot sync yet.
            scheduleFolder(folder);
            Q_EMIT folderSyncStateChange(folder);
        }
        settings.endGroup();
    }
}

int FolderMan::setupFoldersMigration()
{
    ConfigFile config;
    QDir dir(config.configPath());
    const auto legacyPath = ConfigFile::discoveredLegacyConfigPath();
    // A legacy directory, where one is found, takes the place of the current configuration
    // directory.
    if (!legacyPath.isEmpty()) {
        dir.setPath(legacyPath);
        qCInfo(lcFolderMan) << "Starting folder migration from legacy path:" << legacyPath;
    }
    _folderConfigPath = dir.path();
    qCInfo(lcFolderMan) << "Setup folders from" << dir.path();

    dir.setFilter(QDir::Files | QDir::Hidden);
    const auto files = dir.entryList({ QStringLiteral("*.cfg") });
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &fileName : files) {
        const auto fullFilePath = dir.filePath(fileName);
        // The files are not tied to an account by name, so each is tried with each account.
        // setupLegacyFolder() looks for the account's id inside and adds nothing when it is not
        // there.
        for (const auto &accountState : accounts) {
            setupLegacyFolder(fullFilePath, accountState.data());
        }
    }
    Q_EMIT folderListChanged(_folderMap);
    return static_cast<int>(_folderMap.size());
}

void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileNamePath;
    QFile file(fileNamePath);
    // QSettings reports no error when it is made on an unreadable file, so reading is tried first
    // and the file closed again.
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << fileNamePath;
        return;
    }
    file.close();

    QSettings settings(fileNamePath, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << fileNamePath;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }

    const auto accountId = accountState->account()->id();
    // The file nests its groups: "Accounts", the account's id, the folder group, then one group
    // per alias. Each beginGroup() here needs its endGroup(), or the next look-up starts at the
    // wrong level.
    settings.beginGroup(QStringLiteral("Accounts"));
    qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;
    settings.beginGroup(accountId);

    settings.beginGroup(FolderDefinition::foldersWithPlaceholdersGroup());
    importLegacyGroup(settings, accountState, FolderDefinition::foldersWithPlaceholdersGroup());
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    settings.endGroup();

    settings.beginGroup(FolderDefinition::foldersGroup());
    importLegacyGroup(settings, accountState, FolderDefinition::foldersGroup());
    settings.endGroup();

    settings.endGroup();
    settings.endGroup();
}

void FolderMan::importLegacyGroup(QSettings &settings, AccountState *accountState, const QString &groupName)
{
    const auto accountId = accountState->account()->id();
    const auto aliases = settings.childGroups();
    if (aliases.isEmpty()) {
        qCDebug(lcFolderMan) << "There are no" << groupName << "to migrate from account" << accountId;
        return;
    }
    for (const auto &alias : aliases) {
        settings.beginGroup(alias);
        qCDebug(lcFolderMan) << "try to migrate" << groupName << "alias:" << alias;

        const auto localPath = settings.value(QStringLiteral("localPath")).toString();
        const auto targetPath = settings.value(QStringLiteral("targetPath")).toString();
        const auto journalPath = settings.value(QStringLiteral("journalPath")).toString();
        const auto paused = settings.value(QStringLiteral("paused"), false).toBool();
        const auto ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
        // A missing key reads as the text "false". A name that modeFromString() does not know
        // leaves the mode at the definition's default, Vfs::Off.
        const auto virtualFilesMode
            = settings.value(QStringLiteral("virtualFilesMode"), QVariant(false).toString()).toString();

        // Without any one of the three paths the folder cannot be set up, so the entry is skipped
        // and stays in the legacy file.
        if (localPath.isEmpty() || targetPath.isEmpty() || journalPath.isEmpty()) {
            qCDebug(lcFolderMan) << (localPath.isEmpty()        ? "localPath is empty"
                                        : targetPath.isEmpty() ? "targetPath is empty"
                                                               : "journalPath is empty");
            settings.endGroup();
            continue;
        }
        qCDebug(lcFolderMan) << groupName << "located at" << localPath;

        FolderDefinition folderDefinition;
        folderDefinition.alias = alias;
        folderDefinition.localPath = FolderDefinition::prepareLocalPath(localPath);
        folderDefinition.targetPath = FolderDefinition::prepareTargetPath(targetPath);
        folderDefinition.journalPath = journalPath;
        folderDefinition.paused = paused;
        folderDefinition.ignoreHiddenFiles = ignoreHiddenFiles;
        if (const auto mode = Vfs::modeFromString(virtualFilesMode)) {
            folderDefinition.virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << virtualFilesMode << "assuming 'off'";
        }
        qCDebug(lcFolderMan) << "folderDefinition.alias" << folderDefinition.alias;
        qCDebug(lcFolderMan) << "folderDefinition.virtualFilesMode" << folderDefinition.virtualFilesMode;

        auto vfs = vfsForLoadedDefinition(folderDefinition);
        if (auto *folder = addFolderInternal(folderDefinition, accountState, std::move(vfs))) {
            bool ok = true;
            // Two sources are joined: the list the journal holds and the one the legacy file may
            // carry. A journal that cannot be read is logged, and the file's list is still used.
            auto blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!ok) {
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
            }
            blackList += settings.value(QStringLiteral("blackList")).toStringList();
            if (!blackList.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
                for (const auto &legacyFolder : std::as_const(blackList)) {
                    folder->migrateBlackListPath(legacyFolder);
                }
                // Taken out of the legacy file, so that a second migration does not apply the list
                // again.
                settings.remove(QStringLiteral("blackList"));
            }
            // The new settings are written before sync() below forces the changed legacy file to
            // disk.
            folder->saveToSettings();
            qCInfo(lcFolderMan) << "Migrated!" << folder->path();
            settings.sync();
            scheduleFolder(folder);
            Q_EMIT folderSyncStateChange(folder);
            Utility::migrateFavLink(folder->cleanPath());
        }
        settings.endGroup();
    }
}

// ---- paths of new folders -----------------------------------------------------------------------------------

namespace {

// The canonical form of a path that may not exist yet: its existing ancestor resolved, the rest appended.
QString canonicalLocalPath(const QString &path)
{
    // canonicalFilePath() gives an empty text for a path that does not exist, so the function
    // climbs to the nearest existing parent. If "/home/u/link" points to "/data", then
    // "/home/u/link/New" becomes "/data/New".
    const QFileInfo info(path);
    if (info.exists()) {
        return info.canonicalFilePath();
    }
    const auto parent = info.dir().path();
    // The root is its own parent; without this test the recursion would not end. A name directly
    // below the root comes back with a doubled "/", which the callers clean.
    if (parent == path) {
        return path;
    }
    return canonicalLocalPath(parent) + QLatin1Char('/') + info.fileName();
}

} // namespace

QString FolderMan::checkLocalPathRecursively(const QString &path)
{
    if (path.isEmpty()) {
        return tr("Please choose a different location. The selected folder isn't valid.");
    }
    // Stays alive to the end of the function, so that the permission checks below run under it.
    Utility::NtfsPermissionLookupRAII permissionLookup;

    // Asked at each level of the climb, so a new path below a missing folder is also refused when
    // its nearest existing parent holds a journal.
    if (syncJournalCount(path) != 0) {
        return tr("Please choose a different location. %1 is already being used as a sync folder.")
            .arg(QDir::toNativeSeparators(path));
    }
    const QFileInfo info(path);
    if (!FileSystem::fileExists(path)) {
        const auto parent = info.dir().path();
        // A folder that does not exist yet is judged by its parent: for "/home/u/New/Sub" with
        // only "/home/u" present, the permissions of "/home/u" decide. At the root there is no
        // further parent.
        if (parent != path) {
            return checkLocalPathRecursively(parent);
        }
        return tr("Please choose a different location. The path %1 doesn't exist.")
            .arg(QDir::toNativeSeparators(path));
    }
    if (!FileSystem::isDir(path)) {
        return tr("Please choose a different location. The path %1 isn't a folder.")
            .arg(QDir::toNativeSeparators(path));
    }
    // Refused only if both say no: the flag can deny access although a file can in fact be
    // created.
    if (!FileSystem::isWritable(path) && !Utility::canCreateFileInPath(path)) {
        return tr("Please choose a different location. You don't have enough permissions to write to %1.",
            "folder location")
            .arg(QDir::toNativeSeparators(path));
    }
    return {};
}

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(
    const QString &path, const QUrl &serverUrl) const
{
    const auto recursiveValidity = checkLocalPathRecursively(path);
    if (!recursiveValidity.isEmpty()) {
        qCDebug(lcFolderMan) << path << recursiveValidity;
        return { PathValidityResult::ErrorPathUnusable, recursiveValidity };
    }

    const auto cs = pathCaseSensitivity();
    // Links are resolved and a "/" is appended on both sides, so that a folder reached by a link
    // is recognised and "/home/u/Sync2/" does not count as inside "/home/u/Sync/".
    const auto userDir = QDir::cleanPath(canonicalLocalPath(path)) + QLatin1Char('/');
    for (auto *folder : _folderMap) {
        const auto folderDir = QDir::cleanPath(canonicalLocalPath(folder->path())) + QLatin1Char('/');
        const bool differentPaths = QString::compare(folderDir, userDir, cs) != 0;
        // The new folder would lie above an existing one; the next test is the reverse case. Equal
        // paths are left to the last test.
        if (differentPaths && folderDir.startsWith(userDir, cs)) {
            return { PathValidityResult::ErrorContainsSyncFolder,
                tr("Please choose a different location. %1 is already being used as a sync folder.")
                    .arg(QDir::toNativeSeparators(path)) };
        }
        if (differentPaths && userDir.startsWith(folderDir, cs)) {
            return { PathValidityResult::ErrorInsideSyncFolder,
                tr("Please choose a different location. %1 is already contained in a folder used as a sync "
                   "folder.")
                    .arg(QDir::toNativeSeparators(path)) };
        }
        // The same local folder fails this test only for the same server and user. An invalid
        // serverUrl leaves it out.
        if (!differentPaths && serverUrl.isValid() && folder->accountState()) {
            const auto account = folder->accountState()->account();
            auto folderUrl = account->url();
            // The user belongs to the comparison, so serverUrl has to carry the user name too.
            folderUrl.setUserName(account->credentials() ? account->credentials()->user() : QString());
            if (serverUrl == folderUrl) {
                return { PathValidityResult::ErrorSameFolderAndServer,
                    tr("Please choose a different location. %1 is already being used as a sync folder for %2.",
                        "folder location, server url")
                        .arg(QDir::toNativeSeparators(path), serverUrl.toString()) };
            }
        }
    }
    return { PathValidityResult::Valid, QString() };
}

int FolderMan::syncJournalCount(const QString &path)
{
    const QDir dir(path);
    if (!dir.exists()) {
        return 0;
    }
    // Both naming forms count. The names begin with a dot, hence the hidden filter, and the side
    // files ending in "-wal" and "-shm" do not match the patterns.
    return static_cast<int>(dir.entryList({ QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db") },
                                  QDir::Files | QDir::Hidden | QDir::System)
            .size());
}

QString FolderMan::findGoodPathForNewSyncFolder(
    const QString &basePath, const QUrl &serverUrl, NewFolderPathPolicy folderPolicy) const
{
    const auto parentFolder = QFileInfo(basePath).dir().canonicalPath();
    // With the parent inside a sync folder, a numbered sibling would lie inside it too, so no
    // better name can be found and the proposal goes back unchanged.
    if (liveFolderForPath(parentFolder)) {
        return basePath;
    }
    auto folder = basePath;
    // Tries "Sync", then "Sync2", "Sync3" and on to "Sync100". If none is good the base path comes
    // back, so a caller still has to check the result.
    for (int attempt = 1; attempt <= 100;) {
        const bool isGood = checkPathValidityForNewFolder(folder, serverUrl).second.isEmpty()
            && (folderPolicy == NewFolderPathPolicy::AllowExistingPath || !QFileInfo::exists(folder));
        if (isGood) {
            return folder;
        }
        ++attempt;
        folder = basePath + QString::number(attempt);
    }
    return basePath;
}

bool FolderMan::checkVirtualFilesAvailability(const QString &path, Vfs::Mode mode) const
{
    // A folder with several journals is ruled out whatever its file system offers.
    return !unsupportedConfiguration(path) && static_cast<bool>(Vfs::checkAvailability(path, mode));
}

// ---- shares and wipes ----------------------------------------------------------------------------------------

void FolderMan::leaveShare(const QString &localFile)
{
    auto localPath = localFile;
    if (localPath.endsWith(QLatin1Char('/'))) {
        localPath.chop(1);
    }
    auto *folder = liveFolderForPath(localPath);
    if (!folder) {
        return;
    }
    const auto relativePath = Utility::noLeadingSlashPath(folder->relativeLocalPath(QDir::cleanPath(localPath)));
    SyncJournalFileRecord record;
    // A missing or unreadable record does not stop the call here; slotLeaveShare() reads the
    // record again and refuses in that case.
    if (folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid() && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    slotLeaveShare(localPath, QByteArray());
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    auto *folder = liveFolderForPath(localFile);
    if (!folder || !folder->accountState()) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    // The path as the journal and the server know it: cleaned, relative to the folder, no leading "/".
    const auto relativePath = Utility::noLeadingSlashPath(folder->relativeLocalPath(QDir::cleanPath(localFile)));
    // With an empty relative path the request below would delete the sync folder's own directory
    // on the server.
    if (relativePath.isEmpty()) {
        qCWarning(lcFolderMan) << "Not leaving a share for the root of a sync folder:" << localFile;
        return;
    }
    // Deleting anything else than a share received by the user would delete the user's own data on the server.
    SyncJournalFileRecord record;
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()
        || !record._remotePerm.hasPermission(RemotePermissions::Shared)) {
        qCWarning(lcFolderMan) << "Not leaving" << localFile << ": it is not a share received by the user";
        return;
    }

    const auto account = folder->accountState()->account();
    // The root adds nothing, while "/Docs" becomes "Docs/". For the share "Plans" inside that
    // folder the request goes to the account's DAV path followed by "Docs/Plans".
    const auto folderPath = folder->remotePath() == QLatin1String("/")
        ? QString()
        : Utility::noLeadingSlashPath(folder->remotePathTrailingSlash());
    auto *job = new SimpleApiJob(account, account->davPath() + folderPath + relativePath);
    job->setVerb(SimpleApiJob::Verb::Delete);
    job->addRawHeader("e2e-token", folderToken);
    // The alias is captured and not the folder, which may be gone when the answer arrives. A run
    // is asked for whatever the status code, so that the local side follows what the server now
    // holds.
    connect(job, &SimpleApiJob::resultReceived, this, [this, alias = folder->alias()](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (auto *folder = this->folder(alias)) {
            scheduleFolder(folder);
        }
    });
    job->start();
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    const auto folders = foldersOf(accountState);
    // The server ordered this account's data off this computer: each folder goes whole, with the files it never
    // synced, changed ones, the journal and the program's own files. The wipe counts only when every folder went;
    // an account without folders has nothing left to remove.
    //
    // A folder whose files could not all be removed stays, paused, with its definition: the wipe is tried again
    // (now and after a restart), and only a wipe that leaves nothing may be reported as done. The user hears once
    // per folder that its files remain.
    bool success = true;
    for (auto *folder : folders) {
        // foldersOf() gave a list of its own, so folders can leave the map during the loop. Each
        // one is stopped before any of its files is touched.
        stopForRemoval(folder);
        const auto root = folder->path();
        folder->wipeForRemoval();
        // The run logs name every item the folder synced: they go with it, rotated ones too (a folder the user
        // removes keeps them, for whoever looks into what it did).
        SyncRunFileLog::removeLogsOf(root);
        Utility::removeFavLink(root);
        QStringList errors;
        // A folder that is already gone counts as wiped. The link test catches a link whose target
        // is missing, which fileExists() does not see but which still has to be removed.
        if (!FileSystem::fileExists(root) && !FileSystem::isSymLink(root)) {
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        } else if (removeWholeFolder(root, &errors)) {
            // Links inside are removed as links; what they point to stays.
            qCInfo(lcFolderMan) << "wipe: Removed  file " << root;
        } else {
            qCWarning(lcFolderMan) << "Failed to remove existing folder " << root << errors;
            success = false;
            tellWipeIncomplete(folder, errors);
            // Skips the steps below, so that the folder keeps its place in the map, its settings
            // and the pause set by stopForRemoval().
            continue;
        }

        // Forgets an earlier failure, as the folder has now gone.
        _incompleteWipes.remove(folder->alias());
        folder->removeFromSettings();
        unloadFolder(folder);
        deleteRemovedFolder(folder);
        _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    }

    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT wipeDone(accountState, success);
}

bool FolderMan::removeWholeFolder(const QString &root, QStringList *errors)
{
    // Through the handles of the folders on the way and by the names as they are stored: a name that is no
    // valid text and a path longer than the system takes in one piece go like any other.
    QString openError;
    const auto handle = LocalItemHandle::open(root, {}, &openError);
    // If the root cannot be opened nothing has been removed, and the list carries that single
    // reason.
    if (!handle.isValid()) {
        errors->append(openError);
        return false;
    }
    return handle.remove(errors);
}

namespace {

// A text cut to a length a notification shows, its middle left out.
QString elidedInTheMiddle(const QString &text, qsizetype length)
{
    if (text.size() <= length) {
        return text;
    }
    // One place goes to the ellipsis. For a length of 90, half is 44: 44 characters from the left,
    // the sign and 45 from the right make 90 again.
    const auto half = (length - 1) / 2;
    return text.left(half) + QChar(0x2026) + text.right(length - 1 - half);
}

} // namespace

void FolderMan::tellWipeIncomplete(Folder *folder, const QStringList &errors)
{
    // A wipe may be tried many times; the entry keeps the message to one per folder until
    // slotWipeFolderForAccount() succeeds and removes it.
    if (_incompleteWipes.contains(folder->alias())) {
        return;
    }
    _incompleteWipes.insert(folder->alias());
    // Plain words in the tray, in the account's list and as a notification: the folder whose files remain, and
    // what stayed there, short enough for the tray's row. Until they are gone the account stays and the server
    // hears nothing.
    const auto where = QDir::toNativeSeparators(QDir::cleanPath(folder->path()));
    const auto prefix = where + QDir::separator();
    QString what;
    if (!errors.isEmpty()) {
        what = errors.first();
        // The folder's own path is cut from the error text, since the message names it already:
        // "/home/u/Sync/a.txt" is shown as "a.txt".
        what.replace(prefix, QString());
        what = elidedInTheMiddle(what, 90);
    }
    // Only the first error is quoted and the others are counted: three errors give "2 more". An
    // empty list would give -1, which the lower bound turns into 0.
    const auto more = std::max<qsizetype>(0, errors.size() - 1);
    auto message = tr("Files remain in \"%1\"").arg(elidedInTheMiddle(where, 60));
    if (!what.isEmpty()) {
        message += QStringLiteral(": ") + what;
    }
    if (more > 0) {
        message += QLatin1Char(' ') + Utility::countedText(tr("(and %n more)", nullptr, static_cast<int>(more)), more);
    }
    Q_EMIT ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::NormalError, message,
        tr("Remote wipe failed"), ErrorCategory::GenericError);
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    // A journal that is not there ends the loop at once with true. Otherwise the user is asked
    // until the file can be removed; only Abort gives false, and any other answer tries again.
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        UserPrompt::Question question;
        question.icon = QMessageBox::Warning;
        question.title = tr("Could not reset folder state");
        question.text = tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure "
                           "that no application is currently using it.")
                            .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile)));
        question.buttons = QMessageBox::Retry | QMessageBox::Abort;
        question.defaultButton = QMessageBox::NoButton;
        if (UserPrompt::ask(question) == QMessageBox::Abort) {
            return false;
        }
    }
    return true;
}

// ---- what the folders ask for ----------------------------------------------------------------------------------

void FolderMan::scheduleEtagJob(const QString &alias, RequestEtagJob *job)
{
    slotScheduleETagJob(alias, job);
}

void FolderMan::syncOnceFileUnlocks(const QString &path)
{
    slotSyncOnceFileUnlocks(path);
}

void FolderMan::unregisterPath(const QString &alias)
{
    _socketApi->slotUnregisterPath(alias);
}

bool FolderMan::isLocalPathShared(const Folder *folder) const
{
    for (auto *other : _folderMap) {
        // The folder is compared with others only, so the answer also holds for one that is not in
        // the map yet. Clean paths are used so that an ending "/" makes no difference.
        if (other != folder && other->cleanPath() == folder->cleanPath()) {
            return true;
        }
    }
    return false;
}

void FolderMan::slotFolderNotification(const Activity &activity)
{
    // The activity is passed on with the alias of the folder that sent it, so the slot does
    // nothing when called without a sender.
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        return;
    }
    Q_EMIT notificationRaised(folder->alias(), activity);
}

void FolderMan::setShowInFileManagerSidebar(bool show)
{
    _navigationPaneHelper.setShowInExplorerNavigationPane(show);
}

} // namespace Quarn
