#pragma once

#include "discoverymerge.h"
#include "discoveryphase.h"
#include "packedremoteinfo.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "rodid_exclude.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QVector>

#include <map>
#include <optional>
#include <vector>

namespace Quarn {

class DiscoverySingleDirectoryJob;
class LocalDirectoryListing;

// Discovers one directory of a sync run: lists it on the server and on the disk, merges both listings with the
// journal name by name, decides for each name and walks the sub-directories through sub-jobs. The jobs of a run
// form a tree below one root job that the discovery phase starts.
class VORLANSYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT

public:
    // What a run says of an end-to-end encrypted folder that waits for this device's encryption identity.
    static QString waitingForEncryptionText();
    // How one side of a directory is obtained.
    enum QueryMode {
        // the side is listed
        NormalQuery = 0,
        // the directory does not exist on that side: every name counts as absent there
        ParentDontExist = 1,
        // nothing below the directory changed on that side: the journal stands in for the listing
        ParentNotChanged = 2,
        // server side only: the directory is in the selective-sync block list
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    // The four paths of one item, relative to the sync root, without leading or trailing "/".
    struct PathTuple
    {
        // as the journal recorded it before this run
        QString _journalPath;
        // after this run (differs below a renamed directory)
        QString _targetPath;
        // on the server before this run
        QString _serverPath;
        // on the local disk before this run
        QString _localPath;

        static QString joinPath(const QString &base, const QString &name)
        {
            return base.isEmpty() ? name : base + QLatin1Char('/') + name;
        }

        // The tuple of a child; paths equal to the journal path stay one shared string.
        [[nodiscard]] PathTuple appendName(const QString &name) const
        {
            PathTuple result;
            result._journalPath = joinPath(_journalPath, name);
            const auto buildString = [&](const QString &other) {
                return other == _journalPath ? result._journalPath : joinPath(other, name);
            };
            result._targetPath = buildString(_targetPath);
            result._serverPath = buildString(_serverPath);
            result._localPath = buildString(_localPath);
            return result;
        }
    };

    // One name on its way through the decision, from its merged entries to its end: its item, its paths, what
    // each side holds of it, and how the item's own sub-directory is listed on the server.
    struct NameContext
    {
        SyncFileItemPtr item;
        PathTuple path;
        LocalInfo localEntry;
        RemoteInfo serverEntry;
        SyncJournalFileRecord dbEntry;
        // the server query mode of the item's own sub-directory
        QueryMode recurseQueryServer = NormalQuery;
        // the server holds nothing that stands for the name
        bool noServerEntry = false;
    };

    // The root job of a run.
    explicit ProcessDirectoryJob(
        DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent);
    // A sub-directory job; the phase and the parent directory item come from the parent job.
    explicit ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
        QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent);
    // The job of a run restricted to one item.
    explicit ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
        const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal,
        qint64 lastSyncTimestamp, QObject *parent);

    void start();
    // Starts at most nbJobs sub-jobs below this one, depth first; returns how many it started.
    int processSubJobs(int nbJobs);

    void setInsideEncryptedTree(bool isInsideEncryptedTree) { _isInsideEncryptedTree = isInsideEncryptedTree; }
    [[nodiscard]] bool isInsideEncryptedTree() const { return _isInsideEncryptedTree; }

    // The item of the directory this job walks; null for the root job.
    SyncFileItemPtr _dirItem;
    // The parent job's directory item.
    SyncFileItemPtr _dirParentItem;

Q_SIGNALS:
    // The job and all its sub-jobs are done; emitted once.
    void finished();
    void etag(const QByteArray &, const QDateTime &time);
    void updatedRootFolderQuota(int64_t bytesUsed, int64_t bytesAvailable);
    void rootFileIdReceived(qint64 fileId);

private Q_SLOTS:
    void setFolderQuota(const Quarn::FolderQuota &folderQuota);

private:
    void subJobFinished(ProcessDirectoryJob *job);
    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalQuery();
    void localListingDone();
    // The root folder's sub-folders are listed ahead while the server's listing is on its way.
    void listSubFoldersAhead();
    void computeFolderPinState(PinState basePinState);

    // --- the name merge
    void process();
    // process() from the event loop, once both listings are in
    void processSoon();
    // One name with what each side holds of it. allEntries: every name of the folder, when a table of them is held.
    void processMergedEntry(
        const QString &name, const MergedEntries &mergedEntry, const MergedEntriesTable *allEntries);
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    // An encrypted name while the account's encryption identity is not ready on this device.
    [[nodiscard]] bool cannotReadEncrypted(const MergedEntries &entry) const;
    void blockEncryptedFolderUntilSetup(const QString &path);
    void processWaitingForEncryption(const PathTuple &path, const MergedEntries &entry);

    // --- exclusion and name checks
    bool handleExcluded(const QString &path, const MergedEntries &entries, const MergedEntriesTable *allEntries,
        bool isHidden, bool isBlacklisted);
    bool maybeRenameForWindowsCompatibility(const QString &absoluteFileName, RODID_EXCLUDE_TYPE excludeReason);
    [[nodiscard]] bool isAnyParentBeingRestored(const QString &file) const;

    // --- folder quota, case-clash copies, placeholder suffixes
    bool canRemoveCaseClashConflictedCopy(const QString &path, const MergedEntriesTable *allEntries);
    void reportDatabaseError();
    void reportSpillError(const QString &errorString);

    // --- the decision for one name
    void processFile(NameContext &name);
    // The server side of a name the server lists: its entry settled first, then one family of instructions.
    void processFileAnalyzeRemoteInfo(NameContext &name);
    // The server's view of the name taken into the item.
    void takeServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry);
    // An entry whose name can't be stored here or that lacks attributes: reported as an error; true then.
    bool refuseServerEntry(const SyncFileItemPtr &item, const RemoteInfo &serverEntry);
    // A listed entry whose name names no one entry (".", "..", a "/" in it): reported as an error, nothing else.
    void refuseEntryOfNoName(const RemoteInfo &serverEntry);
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
    // The end of the local analysis: the recursion decision, the upload guards and the sub-job query modes.
    void finalizeAnalysis(const NameContext &name);
    // Invalid modification time, quota and busy editor: turns the item into an error where one applies.
    void applyFinalisationGuards(const NameContext &name);
    [[nodiscard]] QStringList busyEditorsForUpload(const NameContext &name) const;
    // A local placeholder without journal row: wiped when dehydrated, else left alone.
    void checkNewLocalPlaceholder(const NameContext &name);

    // --- a local move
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
    // A new local name whose inode the journal knows elsewhere: a rename up, when the server allows it. The move is
    // settled first, then one outcome: the entry taken for a new one, the move refused, the move taken in place of
    // its source's removal, or the server asked whether the source is still there.
    void processLocalRename(const NameContext &name);
    // Whether the local entry is the file of the journal record base moved here, and what the server allows.
    LocalMove settleLocalMove(const NameContext &name, const SyncJournalFileRecord &base);
    // The outcome of a settled move.
    void carryOutLocalRename(const NameContext &name, const LocalMove &move);
    // A journal name of this folder that the disk no longer lists: where letter case is folded, a new name that
    // differs from it only in case may be its file.
    void noteNameGoneHere(const QString &journalPath);
    // The new names found no move by their inode where letter case is folded, once the whole folder is known:
    // each looks at the journal's name gone from the folder that differs from it only in case.
    void processCaseRenameCandidates();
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
    void localMoveSourceChecked(const HttpResult<QByteArray> &etag, NameContext name, const LocalMove &move);
    // The source changed or went on the server, or a folder above it is restored: uploaded as a new item.
    void uploadInsteadOfLocalMove(const NameContext &name, const LocalMove &move);
    // The name becomes the rename up of the journal record base: its item and its paths.
    void adoptLocalMove(NameContext &name, const SyncJournalFileRecord &base);
    // The source of a refused move is not deleted on the server.
    void protectMoveSource(const QString &sourcePath);
    // Whether the journal knows the local entry's inode at another name that is gone from the disk: the entry was
    // moved here, changed since or not (what it holds is the user's either way).
    [[nodiscard]] bool movedFromElsewhere(const LocalInfo &localEntry) const;
    // A suffix placeholder with a name reserved for placeholders and no journal row of its own: reported as
    // ignored. When it is a placeholder moved here from a name the journal knows, that name's server file is kept.
    void ignoreUnknownPlaceholder(const NameContext &name);
    // The server file of a placeholder that was moved to a name where the move cannot be made is not deleted.
    void keepServerFileOfMovedPlaceholder(const LocalInfo &localEntry);

    // --- conflicts and the end of the decision for one name
    void processFileConflict(const NameContext &name);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer);

    // --- permission, deletion and quota checks
    [[nodiscard]] MovePermissions evaluateMovePermissions(
        const RemotePermissions &basePermissions, const QString &sourcePath, bool isDirectory) const;
    // The permissions that govern additions to this directory; null when the server sent none.
    [[nodiscard]] RemotePermissions destinationPermissions() const;
    // False: the item must not be walked (a refused addition or a restored read-only file).
    bool checkPermissions(const SyncFileItemPtr &item);
    // True when the item lies in a folder removed on the server; it is then reported as a removal to the trash.
    bool checkNewDeleteConflict(const SyncFileItemPtr &item);
    // Bytes an upload of the item may use; negative means no limit.
    [[nodiscard]] qint64 folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const;

    // Hands a skipped directory back to the parent: nothing below it was seen.
    void skipDirectory(const QString &message);

    qint64 _lastSyncTimestamp = 0;
    QueryMode _serverQueryMode = NormalQuery;
    QueryMode _localQueryMode = NormalQuery;
    // a folder too large to hold: its entries in name order through a temporary file, the listing empty
    FolderListings _listings;
    QPointer<LocalDirectoryListing> _localListingJob;
    // a root-level job: it reads the run-wide state of the journal that the sub-jobs share
    bool _isRootLevel = true;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    RemotePermissions _folderPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    int _pendingAsyncChecks = 0;
    QQueue<ProcessDirectoryJob *> _waitingSubJobs;
    QList<ProcessDirectoryJob *> _startedSubJobs;
    DiscoveryPhase *_phase;
    PathTuple _folderPaths;
    bool _anyChildModified = false;
    bool _anyChildIgnored = false;
    // something below goes to the server
    bool _anyChildGoesUp = false;
    // The disk was read for this folder (not the journal in its place), and held that many entries.
    bool _localListed = false;
    qsizetype _localEntryCount = 0;
    // Kept here when the server removed it, for what never syncs, it holds nothing any more: it goes here too.
    bool _keptFolderGoesAsRemoved = false;
    // sub-folders of this folder that do so
    qsizetype _keptFoldersGoingAsRemoved = 0;
    PinState _folderPinState = PinState::Unspecified;
    bool _isInsideEncryptedTree = false;
    FolderQuota _folderQuota;
    // Listings started and not yet reported back; a skipped directory gives their slots back at once.
    bool _serverListingInFlight = false;
    bool _localListingInFlight = false;
    // finished was emitted before the merge; late listing results are dropped
    bool _finishedEarly = false;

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
