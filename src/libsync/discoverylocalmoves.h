#pragma once

#include "discovery.h"
#include "discoveryturn.h"

#include <QCoreApplication>
#include <QHash>

#include <vector>

namespace Quarn {

// The local moves of a directory job's folder: a new local name whose inode the journal knows at another name is
// that file moved here, and goes to the server as a rename when the server allows it. Where letter case is folded,
// the names that no inode made a move of wait for the end of the folder's merge, then look at the journal's names
// gone from the folder.
class VORLANSYNC_EXPORT DiscoveryLocalMoves
{
    // its texts are the directory job's
    Q_DECLARE_TR_FUNCTIONS(Quarn::ProcessDirectoryJob)

public:
    using NameContext = ProcessDirectoryJob::NameContext;
    using PathTuple = ProcessDirectoryJob::PathTuple;
    using QueryMode = ProcessDirectoryJob::QueryMode;

    // A move settled goes on to the name's end.
    DiscoveryLocalMoves(
        const DiscoveryTurn &turn, DiscoveryTurnHost &host, DiscoveryPhase *phase, DiscoveryNameEnd &nameEnd);

    // A new local name whose inode the journal knows elsewhere: a rename up, when the server allows it. The move is
    // settled first, then one outcome: the entry taken for a new one, the move refused, the move taken in place of
    // its source's removal, or the server asked whether the source is still there.
    void processLocalRename(const NameContext &name);
    // A journal name of this folder that the disk no longer lists: where letter case is folded, a new name that
    // differs from it only in case may be its file.
    void noteNameGoneHere(const QString &journalPath);
    // The new names found no move by their inode where letter case is folded, once the whole folder is known:
    // each looks at the journal's name gone from the folder that differs from it only in case.
    void processCaseRenameCandidates();
    // Whether the journal knows the local entry's inode at another name that is gone from the disk: the entry was
    // moved here, changed since or not (what it holds is the user's either way).
    [[nodiscard]] bool movedFromElsewhere(const LocalInfo &localEntry) const;
    // A suffix placeholder with a name reserved for placeholders and no journal row of its own: reported as
    // ignored. When it is a placeholder moved here from a name the journal knows, that name's server file is kept.
    void ignoreUnknownPlaceholder(const NameContext &name);
    // The server file of a placeholder that was moved to a name where the move cannot be made is not deleted.
    void keepServerFileOfMovedPlaceholder(const LocalInfo &localEntry);

private:
    struct MovePermissions
    {
        // the source may be moved or renamed
        bool source = false;
        // the destination accepts it
        bool target = false;
        // the destination accepts it as a new item
        bool targetNew = false;
    };
    // What the journal record of a new local name's inode tells of a move here from another name.
    struct LocalMove
    {
        // the journal's record for the entry's inode, and its name
        SyncJournalFileRecord base;
        QString sourcePath;
        // the entry is the record's file moved here
        bool moved = false;
        // the folder that stood at the record's name went here, but is not taken for a move
        bool folderGoneToNewName = false;
        // An encrypted item moved: it goes from its old name for good and is uploaded at the new one, or, online
        // only here, it is restored where it was instead.
        bool isE2eeMove = false;
        bool restoreInstead = false;
        // the server's say on the move, read only for a move
        MovePermissions permissions;
        bool mountRoot = false;
        bool isExternalStorage = false;
        bool accepted = false;
    };

    // The outcome of a settled move.
    void carryOutLocalRename(const NameContext &name, const LocalMove &move);
    // Whether the local entry is the file of the journal record base moved here, and what the server allows.
    LocalMove settleLocalMove(const NameContext &name, const SyncJournalFileRecord &base);
    // Whether the local entry is the file of the journal record base, moved here. A matching checksum the check
    // computed stays in the item.
    bool isLocalMove(const NameContext &name, const SyncJournalFileRecord &base);
    // Not a move (or an encrypted move, which is uploaded anew): the entry is analysed as a new local one.
    void takeLocalEntryAsNew(const NameContext &name, const LocalMove &move);
    // The server does not allow the move: the entry is uploaded or restored as a new one, and where nothing can
    // take the move's place its source is kept.
    void refuseLocalMove(const NameContext &name, const LocalMove &move);
    // The source's removal was found earlier in the run and taken back: the move takes its place.
    void acceptLocalMoveOverRemoval(NameContext name, const LocalMove &move, const QByteArray &removedEtag);
    // Asks the server whether the source is still there unchanged; localMoveSourceChecked takes the answer.
    void checkLocalMoveSource(const NameContext &name, const LocalMove &move);
    void localMoveSourceChecked(
        const HttpResult<QByteArray> &etag, NameContext name, const LocalMove &move, const DiscoveryCheck &check);
    // The source changed or went on the server, or a folder above it is restored: uploaded as a new item.
    void uploadInsteadOfLocalMove(const NameContext &name, const LocalMove &move);
    // The name becomes the rename up of the journal record base: its item and its paths.
    void adoptLocalMove(NameContext &name, const SyncJournalFileRecord &base);
    // The source of a refused move is not deleted on the server.
    void protectMoveSource(const QString &sourcePath);
    [[nodiscard]] MovePermissions evaluateMovePermissions(
        const RemotePermissions &basePermissions, const QString &sourcePath, bool isDirectory) const;
    // A local placeholder without journal row: wiped when dehydrated, else left alone.
    void checkNewLocalPlaceholder(const NameContext &name);

    const DiscoveryTurn &_turn;
    DiscoveryTurnHost &_host;
    DiscoveryPhase *const _phase;
    DiscoveryNameEnd &_nameEnd;

    // Where letter case is folded: the new local names that no inode made a move of, waiting for the end of
    // the merge, and the journal names the disk no longer lists, by their case-folded name.
    struct CaseRenameCandidate
    {
        NameContext name;
        LocalMove move;
    };
    std::vector<CaseRenameCandidate> _caseRenameCandidates;
    QHash<QString, QString> _namesGoneHere;
};

} // namespace Quarn
