#pragma once

#include "discoveryphase.h"
#include "packedjournalrecord.h"
#include "packedremoteinfo.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Quarn {

// What each side of a folder holds of one name in the table of a folder's names: the entries of the name in the
// server and local listings and in the journal records the merge read, which stay until the merge ends; null where a
// side does not hold the name.
struct VORLANSYNC_EXPORT MergedEntries
{
    // the name the entry is processed under when it differs from its key (suffix placeholders); else empty
    QString processingName;
    const PackedRemoteInfo *listed = nullptr;
    const LocalInfo *local = nullptr;
    const PackedJournalRecord *journal = nullptr;

    [[nodiscard]] bool isOnServer() const { return listed && listed->isValid(); }
    // an invalid entry where the disk does not hold the name
    [[nodiscard]] const LocalInfo &localEntry() const { return local ? *local : absentLocalEntry; }

private:
    // made when the library is loaded, so that asking for one is a plain read
    static const LocalInfo absentLocalEntry;
};

// What each side holds of one name for its turn in the decision, whichever way the folder was merged: the name's own
// entries, invalid where a side does not hold the name, which the decision may take.
struct VORLANSYNC_EXPORT NameEntries
{
    // the name the entry is processed under when it differs from its key (suffix placeholders); else empty
    QString processingName;
    LocalInfo local;
    RemoteInfo server;
    SyncJournalFileRecord db;

    [[nodiscard]] bool isOnServer() const { return server.isValid(); }
    [[nodiscard]] const RemoteInfo &serverEntry() const { return server; }
    [[nodiscard]] const LocalInfo &localEntry() const { return local; }
    [[nodiscard]] const SyncJournalFileRecord &dbEntry() const { return db; }
};

// Keyed by name, in QString order: a case-sensitive comparison of UTF-16 code units.
using MergedEntriesTable = std::map<QString, MergedEntries>;

// The two listings of one folder as a directory job received them: each held, or, for a folder too large to hold,
// in name order through a temporary file; and the journal's records of the folder when they were read with the
// local listing.
struct VORLANSYNC_EXPORT FolderListings
{
    QList<PackedRemoteInfo> server;
    SpilledServerEntries serverSpill;
    QVector<LocalInfo> local;
    SpilledLocalEntries localSpill;
    std::unique_ptr<SyncJournalDb::FolderRecords> journalRecords;
};

// The merge of one folder's three sides, the journal's records, the local listing and the server's, name by name.
// A folder whose placeholders carry a suffix, or in whose run a case-clash copy may look for its original, is
// merged through a table of all its names; every other folder is merged as its sides come, in name order, and
// holds no such table. Each name's entries go once it is decided.
class VORLANSYNC_EXPORT DiscoveryMerge
{
    // its texts are the directory job's
    Q_DECLARE_TR_FUNCTIONS(Quarn::ProcessDirectoryJob)

public:
    // What stopped a merge: a failed read of the journal's records, or of a side put in order through a temporary
    // file (spillError tells which). Either ends the run, as names after it could not be judged.
    struct Failure
    {
        bool journal = false;
        QString spillError;
    };
    // One name with what each side holds of it; allEntries: every name of the folder, when a table of them is held.
    using NameHandler
        = std::function<void(const QString &name, NameEntries &entries, const MergedEntriesTable *allEntries)>;
    // A server entry whose name names no one entry (".", "..", a "/" in it).
    using RefuseHandler = std::function<void(const RemoteInfo &entry)>;

    // The folder as the journal names it, with its pin state; the merge takes the listings over.
    DiscoveryMerge(DiscoveryPhase *phase, const QString &journalPath, PinState folderPinState, FolderListings listings);

    // Hands every name of the folder to decide, in name order, and every entry of no name to refuse.
    [[nodiscard]] std::optional<Failure> run(const NameHandler &decide, const RefuseHandler &refuse);

private:
    // The spilled entries read back into the listings, for the table's merge; false on a failed read.
    bool takeSpillsWhole(QString *errorString);
    [[nodiscard]] std::optional<Failure> mergeThroughTable(const NameHandler &decide, const RefuseHandler &refuse);
    [[nodiscard]] std::optional<Failure> mergeInNameOrder(const NameHandler &decide, const RefuseHandler &refuse);
    // The journal's type of a file whose pin state asks for its dehydration or its download.
    void applyDbPinState(PackedJournalRecord &record) const;

    DiscoveryPhase *const _phase;
    const QString _journalPath;
    const PinState _folderPinState;
    FolderListings _listings;
};

} // namespace Quarn
