/*
 * Keeps two sets of paths: those to read in the next run, and those the running sync was given.
 * Starting a partial run moves the first set into the second, so paths touched meanwhile collect
 * separately and are not lost when the run ends. Completed items are struck from the second set or
 * put into the first, and the end of the run either drops what remains or merges it back. One of
 * the start methods has to be called before the results of a run come in.
 */
#include "localdiscoverytracker.h"

#include <QLoggingCategory>
#include <QStringList>

namespace Quarn {

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "brelmont.sync.localdiscoverytracker", QtInfoMsg)

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

LocalDiscoveryTracker::~LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _localDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _localDiscoveryPaths.clear();
    _previousLocalDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        QStringList paths;
        for (const auto &path : _localDiscoveryPaths) {
            paths.append(path);
        }
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }

    // A moved-from set has unspecified content, hence the explicit clear. The caller must fetch
    // localDiscoveryPaths before this call, as it is empty afterwards.
    _previousLocalDiscoveryPaths = std::move(_localDiscoveryPaths);
    _localDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::startSyncSingleItemDiscovery()
{
    qCDebug(lcLocalDiscoveryTracker) << "single item discovery, keeping" << _localDiscoveryPaths.size()
                                     << "paths for the next run";
    // With nothing set aside, a failure of this run has no older paths to merge back.
    _previousLocalDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    // Items that ended well, or that needed nothing, are done; anything else is read again by the next run.
    const bool done = item->_status == SyncFileItem::Conflict || item->_status == SyncFileItem::FileIgnored
        || item->_status == SyncFileItem::Restoration || item->_status == SyncFileItem::Success
        || (item->_status == SyncFileItem::NoStatus
            && (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE
                || item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA));
    if (done) {
        // Struck off now, so that a later failure of the whole run does not bring this path back.
        if (_previousLocalDiscoveryPaths.erase(item->_path) > 0) {
            qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_path;
        }
        // A rename settles both names: for a.txt renamed to b.txt, either may have been reported
        // as touched.
        if (!item->_renameTarget.isEmpty() && _previousLocalDiscoveryPaths.erase(item->_renameTarget) > 0) {
            qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_renameTarget;
        }
        if (item->_localContentUnread) {
            // done itself, but what it holds here was never read
            _localDiscoveryPaths.insert(item->_path);
            qCInfo(lcLocalDiscoveryTracker) << "inserted folder whose content is unread" << item->_path;
        }
    } else {
        // This goes into the set for the next run, so it survives even when the run as a whole
        // reports success.
        _localDiscoveryPaths.insert(item->_path);
        qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << item->_path;
    }
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // The run did not deal with everything it was given: read all of it again.
        _localDiscoveryPaths.insert(_previousLocalDiscoveryPaths.begin(), _previousLocalDiscoveryPaths.end());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _previousLocalDiscoveryPaths.clear();
}

} // namespace Quarn
