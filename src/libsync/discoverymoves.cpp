#include "discoverymoves.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDiscoveryMoves, "brelmont.sync.discovery.moves", QtInfoMsg)

QString adjustRenamedPath(const QMap<QString, QString> &renamedFolders, const QString &path)
{
    qsizetype slash = path.size();
    // only proper parents, and never the part before a leading "/"
    while ((slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) > 0) {
        const auto it = renamedFolders.constFind(path.left(slash));
        if (it != renamedFolders.constEnd()) {
            return *it + path.mid(slash);
        }
    }
    return path;
}

// ---- renames --------------------------------------------------------------------------------------------------

QString DiscoveryMoves::renamedPath(const QString &path, SyncFileItem::Direction direction) const
{
    return adjustRenamedPath(direction == SyncFileItem::Down ? _serverRenames : _localRenames, path);
}

bool DiscoveryMoves::isRenamed(const QString &path) const
{
    return _localRenames.contains(path) || _serverRenames.contains(path);
}

bool DiscoveryMoves::isRenamedOnServer(const QString &path) const
{
    return _serverRenames.contains(path);
}

void DiscoveryMoves::noteServerRename(const QString &from, const QString &to)
{
    _serverRenames.insert(from, to);
}

void DiscoveryMoves::noteLocalRename(const QString &from, const QString &to)
{
    _localRenames.insert(from, to);
}

// ---- removals -------------------------------------------------------------------------------------------------

void DiscoveryMoves::noteRemoval(const QString &journalPath, const SyncFileItemPtr &item)
{
    _deletedItems[journalPath] = item;
}

void DiscoveryMoves::noteTransferAtNameGone(const QString &journalPath, const SyncFileItemPtr &item)
{
    _transfersAtNamesGone.insert(journalPath, item);
}

bool DiscoveryMoves::takeBackTransferAtNameGone(const QString &journalPath)
{
    const auto item = _transfersAtNamesGone.take(journalPath);
    if (!item) {
        return false;
    }
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
    item->_direction = SyncFileItem::None;
    return true;
}

SyncFileItemPtr DiscoveryMoves::removalAt(const QString &path) const
{
    return _deletedItems.value(path);
}

bool DiscoveryMoves::hasRemovalAtOrAbove(const QString &path) const
{
    const bool debug = lcDiscoveryMoves().isDebugEnabled();
    QString keys;
    if (debug) {
        keys = QStringList(_deletedItems.keys()).join(QStringLiteral(", "));
        qCDebug(lcDiscoveryMoves) << keys;
    }
    QString prefix;
    const auto parts = path.split(QLatin1Char('/'));
    for (const auto &part : parts) {
        if (part.isEmpty()) {
            prefix += QLatin1Char('/');
        } else {
            prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
        }
        if (debug) {
            qCDebug(lcDiscoveryMoves) << "checks" << prefix << "for" << keys;
        }
        if (_deletedItems.contains(prefix)) {
            qCDebug(lcDiscoveryMoves) << "deleted parent found";
            return true;
        }
    }
    return false;
}

bool DiscoveryMoves::isInFolderRemovedOnServer(const QString &path) const
{
    if (!hasRemovalAtOrAbove(path)) {
        return false;
    }
    // A folder the server moved out of the removed one in this run took what is below it along: that is not
    // removed (the other device moved the removed folder into the one it had moved out of it, say).
    bool removed = false;
    QString prefix;
    const auto parts = path.split(QLatin1Char('/'));
    for (const auto &part : parts) {
        prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
        const auto it = _deletedItems.constFind(prefix);
        if (it != _deletedItems.constEnd() && (*it)->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE
            && (*it)->_direction == SyncFileItem::Down) {
            removed = true;
        } else if (removed && prefix != path && _serverRenames.contains(prefix)) {
            removed = false;
        }
    }
    return removed;
}

DiscoveryMoves::TakenBack DiscoveryMoves::takeBackRemoval(const QString &path)
{
    TakenBack result;
    const auto it = _deletedItems.find(path);
    if (it != _deletedItems.end()) {
        const SyncFileItemPtr &item = *it;
        const auto instruction = item->_instruction;
        if (instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE && item->_type == ROdidEnums::ItemTypeVirtualFile) {
            // A virtual file in an error state still counts as a deletion.
            result.etag = item->_etag;
        } else {
            // NONE: the folder's own walk already kept it (something below it is left alone), which is what
            // cancelling the removal does.
            const bool accepted = instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE
                || instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE
                || instruction == ROdidEnums::RODID_INSTRUCTION_NONE
                || (instruction == ROdidEnums::RODID_INSTRUCTION_NEW && item->_type == ROdidEnums::ItemTypeVirtualFile)
                || (instruction == ROdidEnums::RODID_INSTRUCTION_NEW && item->_isRestoration);
            if (!accepted) {
                // A later move of this discovery ends the removal whatever became of it: the run goes on, and the
                // next one looks at what this one leaves behind.
                qCWarning(lcDiscoveryMoves) << "ENFORCE(FAILING)" << path;
                qCWarning(lcDiscoveryMoves) << "instruction == RODID_INSTRUCTION_REMOVE"
                                       << (instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE);
                qCWarning(lcDiscoveryMoves)
                    << "((*it)->_type == ItemTypeVirtualFile && instruction == RODID_INSTRUCTION_NEW)"
                    << (item->_type == ROdidEnums::ItemTypeVirtualFile
                           && instruction == ROdidEnums::RODID_INSTRUCTION_NEW);
                qCWarning(lcDiscoveryMoves) << "((*it)->_isRestoration && instruction == RODID_INSTRUCTION_NEW))"
                                       << (item->_isRestoration && instruction == ROdidEnums::RODID_INSTRUCTION_NEW);
                qCWarning(lcDiscoveryMoves) << "instruction" << instruction;
                qCWarning(lcDiscoveryMoves) << "(*it)->_type" << item->_type;
                qCWarning(lcDiscoveryMoves) << "(*it)->_isRestoration " << item->_isRestoration;
                result.unexpected = true;
            }
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
            result.etag = item->_etag;
        }
        _deletedItems.erase(it);
        result.found = true;

        // The folder's walk has run already: the removals and transfers it found below it go too. The walk of its
        // new place looks at those names again. A transfer whose place lies elsewhere was found through a
        // folder moved out of it, by that folder's walk, which no other walk repeats: it stays.
        const QString prefix = path + QLatin1Char('/');
        for (auto below = _deletedItems.lowerBound(prefix);
             below != _deletedItems.end() && below.key().startsWith(prefix);) {
            if ((*below)->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                (*below)->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
                below = _deletedItems.erase(below);
            } else {
                ++below;
            }
        }
        for (auto below = _transfersBelowRemovedFolders.lowerBound(prefix);
             below != _transfersBelowRemovedFolders.end() && below.key().startsWith(prefix);) {
            if ((*below)->destination().startsWith(prefix)) {
                (*below)->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
            }
            below = _transfersBelowRemovedFolders.erase(below);
        }
        for (auto below = _queuedDeletedDirectories.lowerBound(prefix);
             below != _queuedDeletedDirectories.end() && below.key().startsWith(prefix);) {
            result.droppedHeldBackFolders.append(below.key());
            below = _queuedDeletedDirectories.erase(below);
        }
    }

    const auto queued = _queuedDeletedDirectories.find(path);
    if (queued != _queuedDeletedDirectories.end()) {
        if (const SyncFileItemPtr &folderItem = *queued) {
            result.etag = folderItem->_etag;
        }
        _queuedDeletedDirectories.erase(queued);
        result.droppedHeldBackFolders.append(path);
        result.found = true;
    }
    return result;
}

// ---- folders removed, walked after the rest of the tree ---------------------------------------------------------

void DiscoveryMoves::holdBackRemovedFolder(const QString &path, const SyncFileItemPtr &folderItem)
{
    _queuedDeletedDirectories[path] = folderItem;
    if (folderItem && folderItem->_isRestoration && folderItem->_direction == SyncFileItem::Down
        && folderItem->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW) {
        _directoriesToRestore.append(path);
    }
}

QString DiscoveryMoves::takeNextHeldBackFolder()
{
    if (_queuedDeletedDirectories.isEmpty()) {
        return {};
    }
    const auto first = _queuedDeletedDirectories.begin();
    QString path = first.key();
    _queuedDeletedDirectories.erase(first);
    return path;
}

void DiscoveryMoves::noteTransferBelowRemovedFolder(const SyncFileItemPtr &item)
{
    _transfersBelowRemovedFolders.insert(item->_initialPath, item);
}

QString DiscoveryMoves::restoredFolderAbove(const QString &file) const
{
    for (const auto &directory : std::as_const(_directoriesToRestore)) {
        if (file.startsWith(directory + QLatin1Char('/'))) {
            return directory;
        }
    }
    return {};
}

bool DiscoveryMoves::isAnyParentBeingRestored(const QString &file) const
{
    const QString directory = restoredFolderAbove(file);
    if (directory.isEmpty()) {
        return false;
    }
    qCWarning(lcDiscoveryMoves) << "File" << file << " is within the tree that's being restored" << directory;
    return true;
}

// ---- what the end of the run settles ----------------------------------------------------------------------------

void DiscoveryMoves::keepRemovedFoldersMovedInto()
{
    // The move is the other device's work below the folder, as a change there would be; found by the walk of
    // another folder (its old parent, or a folder new on the server), it never reached the walk of the removed
    // one. Removed on the server, the folder would take the moved item along, or the server refuses the removal
    // for it and the move, which waits for the removal, is never made.
    for (auto rename = _serverRenames.cbegin(); rename != _serverRenames.cend(); ++rename) {
        const QString &destination = rename.value();
        for (qsizetype slash = destination.indexOf(QLatin1Char('/')); slash > 0;
             slash = destination.indexOf(QLatin1Char('/'), slash + 1)) {
            const auto it = _deletedItems.constFind(destination.left(slash));
            if (it == _deletedItems.constEnd()) {
                continue;
            }
            // Removed here, or kept on the server for a child left alone while gone here: either way the folder is
            // not here for the move to go into.
            const SyncFileItemPtr &removed = *it;
            const bool removedHere = removed->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE
                || removed->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE;
            if (!removed->isDirectory() || !removedHere || removed->_direction != SyncFileItem::Up) {
                continue;
            }
            qCInfo(lcDiscoveryMoves) << "Moved into a removed folder on the server, keeping it" << removed->_path << "for"
                                << rename.key() << "->" << destination;
            removed->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
            removed->_direction = SyncFileItem::Down;
        }
    }
}

void DiscoveryMoves::requestPermanentDeletion(const QString &path)
{
    _permanentDeletionRequests.insert(path);
}

void DiscoveryMoves::markPermanentDeletionRequests()
{
    for (const auto &path : std::as_const(_permanentDeletionRequests)) {
        const auto it = _deletedItems.constFind(path);
        if (it == _deletedItems.constEnd()) {
            qCWarning(lcDiscoveryMoves) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        const SyncFileItemPtr &item = *it;
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE || item->_direction == SyncFileItem::Up) {
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
            qCDebug(lcDiscoveryMoves) << "requested permanent server-side deletion for" << path;
        } else {
            qCInfo(lcDiscoveryMoves) << "will not request permanent deletion for" << path
                                << "as the instruction is not RODID_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

// ---- folders that went elsewhere without a move -----------------------------------------------------------------

void DiscoveryMoves::noteFolderGoneToNewName(const QString &journalName, const QString &newName)
{
    _foldersGoneToNewNames.insert(journalName, newName);
}

void DiscoveryMoves::protectFromRemoval(const QString &path)
{
    _undeletablePaths.insert(path + QLatin1Char('/'), true);
}

bool DiscoveryMoves::isProtectedFromRemoval(const QString &path) const
{
    const QString key = path + QLatin1Char('/');
    auto it = _undeletablePaths.upperBound(key);
    if (it == _undeletablePaths.begin()) {
        return false;
    }
    --it;
    return key.startsWith(it.key());
}

// ---- folder moves carried out ----------------------------------------------------------------------------------

void DiscoveryMoves::noteFolderMoveCarriedOut(const QString &from, const QString &to)
{
    _folderMovesCarriedOut.insert(from, to);
}

QString DiscoveryMoves::pathAfterMovesCarriedOut(const QString &path) const
{
    return adjustRenamedPath(_folderMovesCarriedOut, path);
}

bool DiscoveryMoves::isMovedWithFolderCarriedOut(const QString &path) const
{
    return pathAfterMovesCarriedOut(path) != path;
}

} // namespace Quarn
