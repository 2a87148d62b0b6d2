/*
 * The constructor starts a repeating timer that drives checkFiles(), which probes each stored path
 * and emits fileUnlocked for those found free; the set of paths is the state that addFile(),
 * contains() and the pass share.
 */
#include "lockwatcher.h"

#include "filesystembase.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcLockWatcher, "brelmont.gui.lockwatcher", QtInfoMsg)

namespace {
constexpr std::chrono::milliseconds defaultCheckInterval(20000);
} // namespace

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_pollTimer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _pollTimer.start(defaultCheckInterval);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _lockedPaths.insert(path);
}

void LockWatcher::setCheckInterval(std::chrono::milliseconds interval)
{
    // Starting a running timer restarts it, so the new period counts from this call.
    _pollTimer.start(interval);
}

void LockWatcher::checkFiles()
{
    QSet<QString> unlocked;
    // A copy: a receiver may hand in another path while the pass runs.
    const auto paths = _lockedPaths;
    for (const auto &path : paths) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            Q_EMIT fileUnlocked(path);
            unlocked.insert(path);
        }
    }
    // Done after the loop, so contains() still answers true while a receiver handles fileUnlocked.
    _lockedPaths.subtract(unlocked);
}

} // namespace Quarn
