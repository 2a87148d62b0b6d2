#pragma once

#include "corvelpropagator.h"
#include "rodid_file_stat.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace Quarn {

// The path relative to root, "/"-separated and cleaned ("" for root itself); nothing when either is empty or the
// path lies outside root.
VORLANSYNC_EXPORT std::optional<QString> relativePathInRoot(const QString &root, const QString &path);

// Removes a local file or folder that was removed on the server, and its journal records. With the trash asked
// for (by the options or for the item) the entry goes to the user's trash instead of being deleted. Only what the
// journal holds as synced and unchanged goes: a file new or changed since (also one changed after discovery, or one
// that discovery read from the journal) stays with the folders above it, and it is no longer in the journal, so the
// next run takes it for new and saves it on the server again. A folder that stays only for what the sync never
// uploads (a link, an ignored file, a conflict copy) is not made again on the server: the journal lists it as kept
// here, and discovery leaves it alone while that is all it holds. A synced file that is no longer where it was
// because a folder above it was moved or removed here since discovery keeps its record for the next run to judge.
class VORLANSYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // A file below the removed folder (absolute path) that goes to the trash rather than being deleted.
    void addClientTrashPath(const QString &absolutePath);

public Q_SLOTS:
    void start() override;

private:
    // What the removal of a folder found below it. Paths are relative to the sync folder.
    struct FolderRemoval
    {
        // journal path -> record, for everything the journal holds below the item
        QHash<QString, SyncJournalFileRecord> records;
        // the folders kept here for what never syncs after the server removed them (local paths, trailing "/")
        QSet<QString> keptHere;
        // local paths that stay: what the journal does not hold as synced and unchanged
        QStringList kept;
        // something among them is what a run uploads (a new or changed file, a folder made here)
        bool keptSomethingToUpload = false;
        // journal paths of what left the disk, a folder after its contents
        QList<QPair<QString, bool>> removed;
        // an entry that was to go could not be removed, or a folder could not be read
        bool failed = false;
        // only look, remove nothing
        bool dryRun = false;
    };

    [[nodiscard]] QString temporaryError() const;
    // Whether the journal holds a file's record where the item's records are.
    [[nodiscard]] bool isRecordedAsFile() const;
    // The records the folder's removal judges by, where they are now, and the folders kept here; false (after
    // done) when the journal could not be read below the folder.
    bool planFolderRemoval(FolderRemoval &removal);
    // A file goes only when the journal holds it, synced and unchanged, where it is now; false after doneKeeping.
    bool checkFileIsTheSyncedOne(const QString &filename);
    void removePartialDownloadsBelow();
    // The entry leaves the disk, into the trash when asked to (a folder's own items as far as they may go);
    // false (after done) on an error.
    bool removeFromDisk(const QString &filename, bool isFolder, FolderRemoval &removal);
    // The folder goes to the trash as a whole when all of it may go; otherwise entry by entry.
    bool trashFolder(const QString &filename, FolderRemoval &removal);
    // The entry goes to the trash; false, with the job done, when it cannot.
    bool trashEntry(const QString &filename);
    // A file or a link: the entry itself goes, never what it points at.
    bool removeFileEntry(const QString &filename);
    // The journal and the job's end after the disk: what failed, what stayed, or the item forgotten.
    void finishRemoval(const FolderRemoval &removal, bool isFolder);
    // Removes what the item's folder holds (path: below the item, "" for the folder itself) as far as the journal
    // holds it as synced and unchanged, and then each folder left empty; the rest stays where it is. True when the
    // folder is gone.
    bool removeRecursively(const QString &path, FolderRemoval &removal);
    // Removes one entry that is no folder; false when it stays.
    bool removeEntry(const QString &path, const rodid_file_stat_s &entry, FolderRemoval &removal);
    // Whether the local entry (a file, a link or a placeholder) is what the journal record says was synced.
    bool isSyncedAndUnchanged(
        const QString &localPath, const rodid_file_stat_s &entry, const SyncJournalFileRecord &record) const;
    // Whether a local entry that stays is one that no run uploads.
    bool neverUploaded(const QString &localPath, const rodid_file_stat_s &entry) const;
    // Finishes a removal that left the user's own items in place; with onlyWhatNeverSyncs the folder stays here
    // without being made again on the server.
    void doneKeeping(const QStringList &kept, bool onlyWhatNeverSyncs = false);
    // The item's records leave the journal; false when that failed, and the job has ended with the error.
    bool forgetItem();
    // Whether the folder of the item is no longer on the disk where the journal has it (moved or removed here).
    bool folderAboveMoved() const;
    // Finishes the removal of a synced file that is not where it was, leaving its record to the next run.
    void doneLeavingToNextRun();
    // Where the journal holds the item's records at the start of the job.
    QString currentJournalPath() const;

    QSet<QString> _clientTrashPaths;
    bool _trashRequested = false;
    // the path of the item's records, from the start of the job on
    QString _journalPath;
    // a folder's records below it (itself included) when the job was made, by their paths then
    QHash<QString, SyncJournalFileRecord> _plannedRecords;
    bool _recordsRead = false;
};

// Creates a local folder that appeared on the server.
class VORLANSYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // A file of the folder's name in the way is removed first (a file that became a folder on the server).
    void setReplaceExistingFile(bool enabled) { _replaceExistingFile = enabled; }

public Q_SLOTS:
    void start() override;

private:
    void startLocalMkdir();

    bool _replaceExistingFile = false;
};

// Carries a rename or move made on the server into the local folder: the entry, its journal records (a folder's
// with everything below it), its pin state, and the run's map of renamed folders.
class VORLANSYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // Nothing starts after a folder's rename until it has ended.
    [[nodiscard]] JobParallelism parallelism() const override;

public Q_SLOTS:
    void start() override;

private:
    // Where the entry is when the job starts.
    struct Places
    {
        // the entry's path now: the renames of folders above it carried out earlier in this run took it along
        QString existingFile;
        QString existingPath;
        QString targetPath;
        bool existingExists = false;
        // the entry is at its target already, and the one at the journal's name is not there as well
        bool fileAlreadyMoved = false;
        // the entry's own pin state, which it keeps at the target
        PinState pinState = PinState::Unspecified;
    };
    [[nodiscard]] Places findPlaces() const;
    // The entry goes to its target on the disk; false (after done) when it could not.
    bool moveEntry(const Places &places);
    // Another entry of the target's name differs only in letter case: a case clash.
    void doneNameClash(const QString &existingPath);
    // The item's record goes to the target with its pin state (a file's with its metadata); false after done.
    bool moveRecord(const Places &places);
    // A folder's records below it, its partial downloads and selective sync entries follow it; false after done.
    bool moveFolderContents(const Places &places);
    // One record below the folder goes to the folder's target; a failure leaves the child to the next run.
    void moveChildRecord(const SyncJournalFileRecord &child, const QString &existingFile);
    // The folder's own record at its target, with an etag that makes the next run list it; false after done.
    bool recordFolder();
    // Reads and removes the journal record of path; false (after done) when the journal failed.
    bool deleteOldDbRecord(const QString &fileName);
};

// A case-clash copy changed here whose original is gone from the server: the clash is over, and the change stays in
// a conflict copy of its own, named after the file the copy was made from, recorded as a conflict copy instead of a
// case clash. Nothing goes over the network: under its clash name, or the original's, the copy would bring the
// clash back to the server for everyone.
class VORLANSYNC_EXPORT PropagateCaseClashCopyKept : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateCaseClashCopyKept(CorvelPropagator *propagator, const SyncFileItemPtr &item);

public Q_SLOTS:
    void start() override;
};

} // namespace Quarn
