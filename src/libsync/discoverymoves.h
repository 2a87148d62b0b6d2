#pragma once

#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Quarn {

// The path with its deepest renamed proper parent folder (a key of renamedFolders) replaced by that folder's new
// path. Paths and keys are compared exactly; the path itself is never looked up, only its parents.
VORLANSYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renamedFolders, const QString &path);

// A discovery run's moves and removals. The walk finds them folder by folder: a removal is held until the whole
// tree is known, since a move found in a folder walked later takes it back; the renames of both sides tell where a
// path stands now; what went elsewhere without being taken for a move is noted for the end of the run. Every
// directory job of the run reads and writes them here, through the phase that owns this. The propagation that
// follows notes here the folder moves it carries out, and its jobs ask here where a path stands after them.
class VORLANSYNC_EXPORT DiscoveryMoves
{
public:
    // ---- renames

    // Where the renames found so far put the path: the server's for Down, the local ones for any other direction.
    [[nodiscard]] QString renamedPath(const QString &path, SyncFileItem::Direction direction) const;
    // Whether the path itself was renamed on either side in this run.
    [[nodiscard]] bool isRenamed(const QString &path) const;
    [[nodiscard]] bool isRenamedOnServer(const QString &path) const;
    void noteServerRename(const QString &from, const QString &to);
    void noteLocalRename(const QString &from, const QString &to);

    // ---- removals

    // A removal (or a virtual file made again) found at the journal's name, which a later move may take back.
    void noteRemoval(const QString &journalPath, const SyncFileItemPtr &item);
    // The removal noted at exactly this name; null when there is none.
    [[nodiscard]] SyncFileItemPtr removalAt(const QString &path) const;
    // The transfer of a file that one side changed and that is gone from the other under the journal's name,
    // perhaps renamed there in letter case only. Such a rename, carried out, takes the transfer back: the changed
    // content follows the file to its new spelling in the next run.
    void noteTransferAtNameGone(const QString &journalPath, const SyncFileItemPtr &item);
    // Takes back the transfer noted at the name: it is left undone. False when none is noted there.
    bool takeBackTransferAtNameGone(const QString &journalPath);
    // The journal's names of the removals held, in name order.
    [[nodiscard]] QStringList removalPaths() const { return _deletedItems.keys(); }
    // Whether a removal is noted at the path or at a folder above it.
    [[nodiscard]] bool hasRemovalAtOrAbove(const QString &path) const;
    // Whether the path lies in a folder the server removed, no folder below that one having been moved out of it on
    // the server in this run (the move took what is below it along).
    [[nodiscard]] bool isInFolderRemovedOnServer(const QString &path) const;

    struct TakenBack
    {
        // a removal or a held-back folder was found at the name
        bool found = false;
        // the etag the removed item had
        QByteArray etag;
        // the item held an instruction that no removal turns into: the next run looks at what this one leaves
        bool unexpected = false;
        // the held-back folders (the path and those below it) that are not to be walked any more
        QStringList droppedHeldBackFolders;
    };
    // Takes back the removal of the path, found moved: its item does nothing, what its folder's walk decided below
    // it is taken back too (the walk of the new place decides on those names), and a folder still held back is
    // dropped without being walked: the caller lets go of the walks it names.
    TakenBack takeBackRemoval(const QString &path);

    // ---- folders removed, walked after the rest of the tree

    // The walk of a removed folder waits until the rest of the tree is known; folderItem is the folder's own item
    // (null for none). A folder made again on the server's side from here (a restoration) is noted as being
    // restored.
    void holdBackRemovedFolder(const QString &path, const SyncFileItemPtr &folderItem);
    // The next held-back folder, in name order, taken out of the queue; empty when none is left.
    [[nodiscard]] QString takeNextHeldBackFolder();
    // The held-back folders not walked yet, in name order.
    [[nodiscard]] QStringList heldBackFolders() const { return _queuedDeletedDirectories.keys(); }
    // A transfer found by the walk of a held-back folder, by the name the journal has.
    void noteTransferBelowRemovedFolder(const SyncFileItemPtr &item);
    // The folder above the file that is being restored; empty when none is.
    [[nodiscard]] QString restoredFolderAbove(const QString &file) const;

    // ---- what the end of the run settles

    // A folder removed here into which the server moved something in this run is made again here instead of being
    // removed on the server, together with the removed folders above the move's destination.
    void keepRemovedFoldersMovedInto();
    // The removal at the path is to skip the server's trash bin; marked on its item once the run is known.
    void requestPermanentDeletion(const QString &path);
    void markPermanentDeletionRequests();

    // ---- folders that went elsewhere without a move

    // A folder here at a new name that is not taken for a move (another folder took the old name, or the server
    // refused): what it held went along, the program's partial downloads too.
    void noteFolderGoneToNewName(const QString &journalName, const QString &newName);
    // the journal's name -> the new name
    [[nodiscard]] const QMap<QString, QString> &foldersGoneToNewNames() const { return _foldersGoneToNewNames; }

    // The source of a move that could not be made: nothing at or below it is removed on the server in this run.
    void protectFromRemoval(const QString &path);
    [[nodiscard]] bool isProtectedFromRemoval(const QString &path) const;

    // ---- folders kept here

    // The journal's list of the folders the server removed that stay here for what the sync never uploads, without
    // the trailing "/".
    void setFoldersKeptHere(const QSet<QString> &folders) { _foldersKeptHere = folders; }
    [[nodiscard]] bool isKeptHere(const QString &folder) const { return _foldersKeptHere.contains(folder); }

    // ---- folder moves carried out

    // The propagation's own account of the folder moves it made so far in this run, apart from the renames decided
    // above: a move that failed leaves its folder, and what is below it, where it was.
    void noteFolderMoveCarriedOut(const QString &from, const QString &to);
    // Where the path is now, after the folder moves carried out so far: the deepest folder above it that was moved
    // is replaced by its new path. The path itself is never looked up, only the folders above it.
    [[nodiscard]] QString pathAfterMovesCarriedOut(const QString &path) const;
    // Whether a folder move carried out in this run took the path elsewhere, along with a folder above it.
    [[nodiscard]] bool isMovedWithFolderCarriedOut(const QString &path) const;
    // The folder moves carried out so far, old path -> new path.
    [[nodiscard]] const QMap<QString, QString> &folderMovesCarriedOut() const { return _folderMovesCarriedOut; }

private:
    // Removals held until the run is known, by the journal's name.
    QMap<QString, SyncFileItemPtr> _deletedItems;
    QHash<QString, SyncFileItemPtr> _transfersAtNamesGone;
    // Held-back folders that are being made again on the server's side from here.
    QStringList _directoriesToRestore;
    // held-back folders -> their own items
    QMap<QString, SyncFileItemPtr> _queuedDeletedDirectories;
    // The transfers found by the walks of held-back removed folders, by the name the journal has: a move found
    // after such a walk makes the folder's new place decide on them instead.
    QMultiMap<QString, SyncFileItemPtr> _transfersBelowRemovedFolders;
    QMap<QString, QString> _serverRenames;
    QMap<QString, QString> _localRenames;
    QMap<QString, QString> _foldersGoneToNewNames;
    // each with a trailing "/"
    QMap<QString, bool> _undeletablePaths;
    QSet<QString> _permanentDeletionRequests;
    QSet<QString> _foldersKeptHere;
    // old path -> new path
    QMap<QString, QString> _folderMovesCarriedOut;
};

} // namespace Quarn
