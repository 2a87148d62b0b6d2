#pragma once

#include "discovery.h"
#include "discoveryturn.h"
#include "rodid_exclude.h"
#include "syncjournalfilerecord.h"

#include <QCoreApplication>

namespace Quarn {

// What a directory job's folder never syncs: names the exclusion patterns, the drive, the server or the user's
// settings leave out, each reported with the reason a user reads, and the case-clash copies no longer needed.
class VORLANSYNC_EXPORT DiscoveryExclusion
{
    // its texts are the directory job's
    Q_DECLARE_TR_FUNCTIONS(Quarn::ProcessDirectoryJob)

public:
    DiscoveryExclusion(const DiscoveryTurn &turn, DiscoveryTurnHost &host, DiscoveryPhase *phase);

    // True when the name at path is left out (reported, or, as a case-clash copy no longer needed, removed or kept
    // as a conflict copy); the decision then ends there. isBlacklisted: the name is not synced anyway, and its
    // exclusion is not reported.
    bool handleExcluded(const ProcessDirectoryJob::PathTuple &path, const NameEntries &entries,
        const MergedEntriesTable *allEntries, bool isHidden, bool isBlacklisted);

    // The case-clash record of the copy made of the item's file; found also under the item's path from before a
    // folder above it moved in this run, as the move takes the records along only when it is carried out.
    [[nodiscard]] ConflictRecord caseClashRecordOfBase(const SyncFileItem &item) const;

    // Where the server's file at baseName came down as a case-clash copy: whether the clash is over, the server
    // holding that spelling alone, and neither side another one. The download of the server's file then takes
    // the copy's place. False without a table of the folder's names.
    [[nodiscard]] bool isCaseClashOver(const QString &baseName, const MergedEntriesTable *allEntries) const;

private:
    // What keeps the name out of the sync, and what the user is told of it.
    struct Exclusion;
    Exclusion findExclusion(const QString &path, const NameEntries &entries, bool isHidden);
    // The text and status of an item left out for the reason found.
    void describeExclusion(const Exclusion &exclusion, SyncFileItem &item) const;
    bool maybeRenameForWindowsCompatibility(const QString &absoluteFileName, RODID_EXCLUDE_TYPE excludeReason);
    // What becomes of a case-clash copy this client made.
    enum class CaseClashCopy {
        // the clash holds, or nothing tells that the copy is this client's: it stays, with its row
        Kept,
        // the file it copies is gone from the folder: the copy goes
        Removed,
        // the file it copies is gone from the folder, but the copy was changed here: it becomes a conflict copy
        // of its own, under the name of the file it was made from
        KeptAsConflict,
        // the clash is over: the server's file comes down in its place, and the copy has no item of its own
        Settled,
    };
    CaseClashCopy judgeCaseClashCopy(const ProcessDirectoryJob::PathTuple &path, const MergedEntriesTable *allEntries);

    const DiscoveryTurn &_turn;
    DiscoveryTurnHost &_host;
    DiscoveryPhase *const _phase;
};

} // namespace Quarn
