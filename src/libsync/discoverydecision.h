#pragma once

#include "discovery.h"
#include "discoveryturn.h"

#include <QCoreApplication>

namespace Quarn {

// The decision for one name of a directory job's folder: what each side holds of it, taken from the merge, becomes
// one instruction. The name is checked against what is never synced, then judged on the server's side and on the
// local side; a new local name goes on to the local moves, and every name ends in the name's end.
class VORLANSYNC_EXPORT DiscoveryDecision
{
    // its texts are the directory job's
    Q_DECLARE_TR_FUNCTIONS(Quarn::ProcessDirectoryJob)

public:
    using NameContext = ProcessDirectoryJob::NameContext;
    using PathTuple = ProcessDirectoryJob::PathTuple;
    using QueryMode = ProcessDirectoryJob::QueryMode;

    // The names go on to the exclusion, the local moves and the name's end.
    DiscoveryDecision(const DiscoveryTurn &turn, DiscoveryTurnHost &host, DiscoveryPhase *phase,
        DiscoveryExclusion &exclusion, DiscoveryLocalMoves &localMoves, DiscoveryNameEnd &nameEnd);

    // One name with what each side holds of it, taken by the decision. allEntries: every name of the folder, when a
    // table of them is held.
    void processMergedEntry(const QString &name, NameEntries &entry, const MergedEntriesTable *allEntries);
    // A listed entry whose name names no one entry (".", "..", a "/" in it): reported as an error, nothing else.
    void refuseEntryOfNoName(const RemoteInfo &serverEntry);

private:
    // --- names the decision does not reach
    // A name left out of the sync: unticked in selective sync, or (syncedElsewhere) another sync folder's.
    void processBlacklisted(
        const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry, bool syncedElsewhere);
    // An encrypted name while the account's encryption identity is not ready on this device.
    [[nodiscard]] bool cannotReadEncrypted(const NameEntries &entry) const;
    void blockEncryptedFolderUntilSetup(const QString &path);
    void processWaitingForEncryption(const PathTuple &path, const NameEntries &entry);

    // --- the name's item and the server's side
    void processFile(NameContext &name);
    // The server side of a name the server lists: its entry settled first, then one family of instructions.
    void processFileAnalyzeRemoteInfo(NameContext &name);
    // The server's view of the name taken into the item.
    void takeServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry);
    // An entry whose name can't be stored here or that lacks attributes: reported as an error; true then.
    bool refuseServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry);
    // A server lock with a timeout asks for a run when it ends; one lifted cancels that run.
    void noteServerLock(const PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // A name the journal knows: type change, pending download, removal, change or metadata update down, or
    // nothing. Returns the server query mode of the item's own sub-directory.
    QueryMode processServerChange(const NameContext &name);
    // The server query mode of a folder that did not change on the server.
    [[nodiscard]] QueryMode unchangedServerQueryMode(
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const;
    // A name new to the journal becomes new down; false when it is dropped or reported here instead.
    bool processServerNew(const SyncFileItemPtr &item, const RemoteInfo &serverEntry);
    // A new server name that a journal record's file was moved to becomes a rename down. False when the decision
    // goes on elsewhere: the server is asked whether the old path is gone, or the journal could not be read.
    bool processServerMove(NameContext &name);
    // The server moved a journal record's file to this name: the item becomes a rename down.
    void applyServerMove(NameContext &name, const SyncJournalFileRecord &base);
    void postProcessServerNew(NameContext &name);
    // True when the item lies in a folder removed on the server; it is then reported as a removal to the trash.
    bool checkNewDeleteConflict(const SyncFileItemPtr &item);

    // --- the local side
    // The local side of a name: the local entry and the journal record settled first, then one family of
    // instructions. recurseQueryServer is the server query mode of the item's own sub-directory, unless the server
    // holds nothing of the name.
    void processFileAnalyzeLocalInfo(NameContext &name, QueryMode recurseQueryServer);
    // The file on the disk, for a journal file in a folder that was not read again, before the server side
    // replaces or removes it; invalid where that does not apply or nothing is there.
    LocalInfo unlistedLocalEntry(const NameContext &name);
    // A record whose file id the journal holds under another name was left behind by a move: true when the name is
    // to be judged without it, the item then made afresh as for a new local file.
    bool forgetRecordThatOutlivedItsMove(const NameContext &name);
    // A suffix placeholder at a name whose journal record stands for another file: one moved over it.
    [[nodiscard]] bool isPlaceholderMovedOverRecord(const NameContext &name) const;
    // The server side's decision as this side can take it (a placeholder only takes metadata); returns whether
    // the server changed the name.
    bool reconcileServerDecision(const NameContext &name);
    // No local entry: removed here, gone on both sides, or still to come from the server. False when the name
    // leaves this run (a stale journal row, deleted).
    bool processLocalRemoval(const NameContext &name, bool serverModified);
    // A local placeholder the journal knows at its name.
    void processLocalPlaceholder(const NameContext &name);
    // Unchanged locally: removed down, dehydrated, its metadata updated, or nothing.
    void processLocalUnchanged(const NameContext &name, bool serverModified);
    // A suffix placeholder whose suffix was taken off: its download.
    void processPlaceholderSuffixRemoved(const NameContext &name);
    // A file that became a folder here, or the other way round.
    void processLocalTypeChange(const NameContext &name);
    // Changed locally: uploaded, or its lost modification time put back.
    void processLocalChange(const NameContext &name);
    // New locally: uploaded, moved on the server, or left alone; ends the analysis itself.
    void processLocalNew(const NameContext &name);
    // Changed on both sides.
    void processFileConflict(const NameContext &name);

    const DiscoveryTurn &_turn;
    DiscoveryTurnHost &_host;
    // every name of the folder for the turn of processMergedEntry, when a table of them is held; else null
    const MergedEntriesTable *_turnEntries = nullptr;
    DiscoveryPhase *const _phase;
    DiscoveryExclusion &_exclusion;
    DiscoveryLocalMoves &_localMoves;
    DiscoveryNameEnd &_nameEnd;
};

} // namespace Quarn
