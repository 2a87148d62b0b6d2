/*
 * Holds the permission choice for additions to a folder, and the one-time end of a question that
 * its turn waits for.
 */
#include "discoveryturn.h"

#include <utility>

namespace Quarn {

DiscoveryTurn::DiscoveryTurn(const PathTuple &folderPaths, const SyncFileItemPtr &dirItem,
    const SyncFileItemPtr &dirParentItem, QueryMode serverQueryMode, QueryMode localQueryMode, qint64 lastSyncTimestamp)
    : _folderPaths(folderPaths)
    , _dirItem(dirItem)
    , _dirParentItem(dirParentItem)
    , _serverQueryMode(serverQueryMode)
    , _localQueryMode(localQueryMode)
    , _lastSyncTimestamp(lastSyncTimestamp)
{
}

RemotePermissions DiscoveryTurn::destinationPermissions() const
{
    // Permissions set by the owning job win over those of the item; while they are null, the item
    // decides.
    if (!_folderPermissions.isNull()) {
        return _folderPermissions;
    }
    if (_dirItem) {
        if (_dirItem->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE
            && _dirItem->_direction == SyncFileItem::Up) {
            // The folder replaces a file in this run: the file's letters say nothing about what it may hold.
            return {};
        }
        return _dirItem->_remotePerm;
    }
    return _folderPermissions;
}

DiscoveryCheck::DiscoveryCheck(QObject *context, std::function<void()> onDone)
    : _state(std::make_shared<State>(State { context, std::move(onDone) }))
{
}

void DiscoveryCheck::done() const
{
    if (_state->isDone) {
        return;
    }
    // Set before the call, so that a done() made from within onDone returns at once.
    _state->isDone = true;
    // With the context gone the check is still spent, but onDone is not run.
    if (_state->context && _state->onDone) {
        _state->onDone();
    }
}

} // namespace Quarn
