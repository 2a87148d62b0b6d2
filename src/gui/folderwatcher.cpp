/*
 * Turns the back end's batches of changed paths into one signal per path and into debounced sets
 * of locked and unlocked documents. A batch has its arrived folders expanded, is compared with the
 * last accepted one, and is then searched for lock files before its paths are emitted. The
 * notification self-test shares its pending path with that step: a matching change clears it, and
 * a path still set when the test time ends marks the watcher unreliable.
 */
#include "folderwatcher.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folderwatcher_p.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFolderWatcher, "brelmont.gui.folderwatcher", QtInfoMsg)

FolderWatcher::FolderWatcher(QObject *parent)
    : QObject(parent)
{
    _lockChangeDebouncingTimer.setSingleShot(true);
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::setAccount(const AccountPtr &account)
{
    // Without this, capability changes of the previous account would still reach this watcher.
    disconnect(_capabilitiesConnection);
    _account = account;
    if (account) {
        _capabilitiesConnection = connect(account.data(), &Account::capabilitiesChanged, this,
            &FolderWatcher::folderAccountCapabilitiesChanged);
    }
    // The signal only tells of later changes, so the capabilities the account already has are read
    // here.
    folderAccountCapabilitiesChanged();
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    // Only a weak reference is kept; an account that is gone counts as one without file locking.
    const auto account = _account.toStrongRef();
    _shouldWatchForFileUnlocking = account && account->capabilities().filesLockAvailable();
}

void FolderWatcher::startWatching(const QString &root)
{
    // Destroying the old back end first matters: the assignment alone would construct the new one
    // while the old one still ran.
    _d.reset();
    _d = std::make_unique<FolderWatcherPrivate>(this, root);
    _timer.start();
}

bool FolderWatcher::isReady() const
{
    return _d && _d->isReady();
}

void FolderWatcher::watchFolders(const QStringList &paths)
{
    if (_d) {
        _d->watchFolders(paths);
    }
}

void FolderWatcher::injectLostChanges()
{
    if (_d) {
        _d->injectLostChanges();
    }
}

void FolderWatcher::setWatchLimitForTests(int limit)
{
    FolderWatcherPrivate::watchLimitForTests = limit;
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    Q_ASSERT(_d);
    _testNotificationPath = path;
    startNotificationTestWhenReady();
}

void FolderWatcher::startNotificationTestWhenReady()
{
    if (!isReady()) {
        // Polls until the watches are placed, since a file touched earlier would produce no
        // notification and fail the test.
        QTimer::singleShot(_timings.readyPollMs, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }

    const auto path = _testNotificationPath;
    if (path.isEmpty()) {
        return;
    }
    if (QFile::exists(path)) {
        // An existing file keeps its contents; moving its time on by one, say from 1000 to 1001,
        // is the change to be notified.
        const auto mtime = FileSystem::getModTime(path);
        qCDebug(lcFolderWatcher) << "setModTime" << path << mtime + 1;
        FileSystem::setModTime(path, mtime + 1);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
    }
    FileSystem::setFileHidden(path, true);

    // The time allowed starts after the file was touched, not while waiting for the back end to
    // become ready.
    QTimer::singleShot(_timings.notificationTestMs, this, [this] {
        if (!_testNotificationPath.isEmpty()) {
            markUnreliable(tr("The watcher did not receive a test notification."));
        }
        _testNotificationPath.clear();
    });
}

void FolderWatcher::markUnreliable(const QString &message)
{
    // Discovery must stop trusting the journal for folders that reported nothing.
    _isReliable = false;
    emit becameUnreliable(message);
}

void FolderWatcher::backendFailed(const QString &message)
{
    qCWarning(lcFolderWatcher) << "The change notifications cannot be read:" << message;
    markUnreliable(message);
}

void FolderWatcher::watchLimitReached(int limit)
{
    // Set before the early return, so each report counts, while the user's message is sent once
    // per watcher, even across restarts of the back end.
    _isReliable = false;
    if (_watchLimitReported) {
        return;
    }
    _watchLimitReported = true;
    const auto message = tr("Not every folder can be watched for changes: the system allows %1 watched folders "
                            "(fs.inotify.max_user_watches). Changes in the other folders are found by the next "
                            "full check.")
                             .arg(limit);
    qCWarning(lcFolderWatcher) << "Watch limit reached:" << limit;
    emit becameUnreliable(message);
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    // A test file that cannot be created proves nothing about permissions, so the result then
    // stays true.
    _filesystemPermissionsReliable = true;

    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
        file.close();
    }

    // A file left read-only by an earlier test is made writable first, so that both directions are
    // tested.
    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
    }
    if (!FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
        _filesystemPermissionsReliable = false;
        FileSystem::remove(path);
        return;
    }

    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        _filesystemPermissionsReliable = false;
    }

    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (_filesystemPermissionsReliable ? "works as expected" : "are not reliable");

    // Write permission is restored before removal because some systems, such as Windows, refuse to
    // delete read-only files.
    FileSystem::setFileReadOnly(path, false);
    FileSystem::remove(path);
}

void FolderWatcher::collectSubPaths(const QString &directory, QStringList *paths)
{
    // Cutting the slash makes "/a/" and "/a" both yield "/a/x", so paths compare equal however the
    // folder was given.
    const auto base = directory.endsWith(QLatin1Char('/')) ? directory.chopped(1) : directory;
    const QDir dir(directory);
    const auto entries = dir.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const auto &name : entries) {
        const auto path = base + QLatin1Char('/') + name;
        paths->append(path);
        // Links to folders are not followed: they may lead out of the tree or round in circles.
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            collectSubPaths(path, paths);
        }
    }
}

void FolderWatcher::changeDetected(const QString &path)
{
    // Passing the path as arrived too expands it if it is a folder; a plain file goes through
    // alone.
    changesReported({ path }, { path });
}

void FolderWatcher::changesReported(const QStringList &reported, const QStringList &arrivedFolders)
{
    auto paths = reported;
    for (const auto &folder : arrivedFolders) {
        const QFileInfo info(folder);
        if (FileSystem::isDir(folder) && !info.isSymLink()) {
            collectSubPaths(folder, &paths);
        }
    }
    changeDetected(paths);
}

void FolderWatcher::forgetLastBatch()
{
    // An empty set equals no batch that holds a path, so the next one passes the repeat check.
    _lastPaths.clear();
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &path)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << path;
    changeDetected(path);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // As a set, the batch matches whatever its order or duplicates: a, b equals b, a, b.
    const QSet<QString> pathsSet(paths.cbegin(), paths.cend());
    // Editors write a file several times in a row: the same batch within a short time counts once.
    if (pathsSet == _lastPaths && _timer.isValid() && _timer.elapsed() < _timings.repeatedBatchMs) {
        // The timer is not restarted here, so the time runs from the last accepted batch. With
        // 1000 ms, repeats of a batch accepted at 0 are dropped at 600 and accepted at 1100.
        return;
    }
    _lastPaths = pathsSet;
    _timer.start();

    QSet<QString> changedPaths;
    for (const auto &path : paths) {
        if (!_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath)) {
            _testNotificationPath.clear();
        }

        const auto pattern = FileSystem::filePathLockFilePatternMatch(path);
        const auto info = FileSystem::lockFileTargetFilePath(path, pattern);
        // Releases need the account's locking support, while locks below are gathered regardless.
        // Each insertion removes the document from the other set, so the latest event wins: locked
        // and unlocked within one debounce time, it is reported as released only.
        if (_shouldWatchForFileUnlocking && info.type == FileSystem::FileLockingInfo::Type::Unlocked
            && !info.path.isEmpty()) {
            _lockedFiles.remove(info.path);
            _unlockedFiles.insert(info.path);
        }
        if (info.type == FileSystem::FileLockingInfo::Type::Locked && !info.path.isEmpty()) {
            _unlockedFiles.remove(info.path);
            _lockedFiles.insert(info.path);
        }

        if (!path.isEmpty()) {
            changedPaths.insert(path);
        }
    }

    // Any accepted batch restarts the wait while documents are pending, even one without lock
    // files. With 500 ms, batches at 0 and 300 lead to one report at 800.
    if (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty()) {
        _lockChangeDebouncingTimer.stop();
        _lockChangeDebouncingTimer.setSingleShot(true);
        _lockChangeDebouncingTimer.start(_timings.lockDebounceMs);
        // This runs for many batches; the unique connection keeps the slot from being called
        // several times per timeout.
        connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this,
            &FolderWatcher::lockChangeDebouncingTimerTimedOut, Qt::UniqueConnection);
    }

    for (const auto &path : std::as_const(changedPaths)) {
        qCDebug(lcFolderWatcher) << "change on path" << path;
        emit pathChanged(path);
    }
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!_unlockedFiles.isEmpty()) {
        // The set is copied and cleared before the signal, so a receiver that causes new changes
        // adds to an empty set and loses nothing.
        const auto unlocked = _unlockedFiles;
        _unlockedFiles.clear();
        emit filesLockReleased(unlocked);
    }
    if (!_lockedFiles.isEmpty()) {
        const auto locked = _lockedFiles;
        _lockedFiles.clear();
        emit filesLockImposed(locked);
        emit lockedFilesFound(locked);
    }
}

} // namespace Quarn
