#pragma once

#include "account.h"
#include "discoverymoves.h"
#include "drivenames.h"
#include "errorcategory.h"
#include "filesystembase.h"
#include "namesortedspill.h"
#include "packedjournalrecord.h"
#include "packedremoteinfo.h"
#include "remoteinfo.h"
#include "requestetagjob.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QRunnable>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class ExcludedFiles;

namespace Quarn {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

class LocalDirectoryListing;
class LsColJob;
class ProcessDirectoryJob;
class SyncJournalDb;
class Vfs;

// One entry of a local folder listing.
struct VORLANSYNC_EXPORT LocalInfo
{
    // The entry's name, no path; null when there is no local entry.
    QString name;
    // seconds since 1970-01-01 UTC
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    ROdidEnums::ItemType type = ROdidEnums::ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    // the virtual-file backend found no placeholder metadata on the entry
    bool isMetadataMissing = false;
    // the entry's permissions need repair
    bool hasInvalidPermissions = false;
    // a plain file that another program holds open
    bool isLocked = false;

    [[nodiscard]] bool isValid() const { return !name.isNull(); }

    // The entry but its name as a spill keeps it beside the name, and back; fromRecord answers false for a record
    // that is not one.
    [[nodiscard]] QByteArray toRecord() const;
    static bool fromRecord(const QString &name, QByteArrayView record, LocalInfo *info);
};

// The entries of a local folder too large to hold at once, put in name order through a temporary file, and the
// names of its sub-folders (which the walk lists ahead).
struct SpilledLocalEntries
{
    QSharedPointer<NameSortedSpill> entries;
    QStringList folderNames;
};
} // namespace Quarn

// A large listing grows in place, not by a copy of every entry beside the old ones.
Q_DECLARE_TYPEINFO(Quarn::LocalInfo, Q_RELOCATABLE_TYPE);

namespace Quarn {

// Whether a local file (size and time as just read, absolutePath where it is) is still the one its journal record was
// written for: the same size and modification time and, where these do not vouch for the content
// (SyncJournalFileRecord::timeVouchesForContent), the content the record's checksum describes; such a file whose
// record has no checksum to compare counts as changed. The inode is no part of it: a file system that numbers its
// files anew on every mount, a restore from a backup and a copy to another disk keep the file as it was. Discovery
// and the local removals judge by this alone.
[[nodiscard]] VORLANSYNC_EXPORT bool localFileUnchanged(
    qint64 size, qint64 modtime, const SyncJournalFileRecord &record, const QString &absolutePath);

// The item changes something on the server.
[[nodiscard]] bool itemGoesUp(const SyncFileItem &item);
// A modification time the disk and the server can both represent.
[[nodiscard]] bool isValidModtime(qint64 modtime);
// Whether path lies below folder.
[[nodiscard]] bool isInsideFolder(const QString &path, const QString &folder);
// The checksum of the file now, in the type of checksumHeader; false when the type is unknown or the file
// cannot be read. On success the item carries the new header.
bool checksumLocalFile(const QByteArray &checksumHeader, const QString &filePath, const SyncFileItemPtr &item);

// The entries of a server folder too large to hold at once, put in name order through a temporary file.
struct VORLANSYNC_EXPORT SpilledServerEntries
{
    QSharedPointer<NameSortedSpill> entries;

    bool add(const RemoteInfo &info);
    // the entry the walk of entries is at; false for a damaged record
    bool current(RemoteInfo *info) const;
};

// Lists one server folder (PROPFIND, depth 1) for a directory job and reports exactly once through
// finished, then deletes itself.
class VORLANSYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    // path is the folder relative to the sync folder, remoteRootFolderPath the sync folder on the server
    // (starting and ending with "/").
    explicit DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
        const QString &remoteRootFolderPath, const QSet<QString> &topLevelEncryptedFolderPaths,
        EncryptionStatusEnums::ItemEncryptionStatus parentEncryptionStatus, QObject *parent = nullptr);

    void setIsRootPath() { _isRootPath = true; }
    // A folder of more entries than this goes on through a spill once they are parsed, and finished then hands
    // over an empty list: the entries are taken with takeSpilledEntries. 0, as made: every entry is held.
    void setEntriesHeldAtMost(qsizetype count) { _entriesHeldAtMost = count; }
    // The same by the bytes of the entries held, and the most the spill's file may take. An encrypted folder's
    // entries wait for its metadata in a spill of their own, and come out renamed through another.
    void setBytesAtMost(qint64 heldBytes, qint64 spillBytes)
    {
        _bytesHeldAtMost = heldBytes;
        _spillBytesAtMost = spillBytes;
    }
    [[nodiscard]] SpilledServerEntries takeSpilledEntries() { return std::move(_spilled); }
    // Why the entries could not be put in order, when that failed the listing.
    [[nodiscard]] NameSortedSpill::Failure spillFailure() const { return _spillFailure; }
    // The journal that keeps the highest metadata counter accepted for each encrypted folder.
    void setJournal(SyncJournalDb *journal);
    void start();
    void abort();
    // The listing of the sync folder itself (remoteRoot ends with "/"), with the bounds of the options, as the root
    // job of a run sends it.
    [[nodiscard]] static DiscoverySingleDirectoryJob *syncFolderListing(
        const AccountPtr &account, const QString &remoteRoot, const SyncOptions &options, QObject *parent);
    // Sends the request with every report held back, for a listing sent before the one that takes it is there:
    // handOver() lets the reports go, those that came meanwhile first and in their order, from the event loop, as an
    // answer that arrives then would. Nothing of the listing goes on past its request before then.
    void startHeld();
    void handOver();
    // A held listing that nobody takes: its request is cut off and nothing is reported; the job deletes itself.
    void drop();

    [[nodiscard]] bool isFileDropDetected() const { return _isFileDropDetected; }
    // The folder's metadata carried a lower counter than one accepted before: the server handed out an older
    // document, and the folder was left out.
    [[nodiscard]] bool isMetadataRolledBack() const { return _metadataRolledBack; }
    // The listing failed for a cause that is not the folder's: the server could not be reached at all, or it refused
    // the credentials. Any other failure (an answer refused or cut off, an HTTP error, a time-out) is the folder's.
    [[nodiscard]] bool failedForTheRun() const { return _failedForTheRun; }
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const { return _encryptedMetadataNeedUpdate; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus currentEncryptionStatus() const
    {
        return _encryptionStatusCurrent;
    }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus requiredEncryptionStatus() const
    {
        return _encryptionStatusRequired;
    }

    // The root folder's data fingerprint; "[empty]" when the server sent an empty one.
    QByteArray _dataFingerprint;

Q_SIGNALS:
    void firstDirectoryPermissions(Quarn::RemotePermissions);
    void etag(const QByteArray &, const QDateTime &time);
    void finished(const Quarn::HttpResult<QList<Quarn::PackedRemoteInfo>> &result);
    void setfolderQuota(const Quarn::FolderQuota &folderQuota);
    void firstDirectoryFileId(qint64 fileId);

private Q_SLOTS:
    void directoryListingIteratedSlot(const QString &path, const QMap<QString, QString> &map);
    void directoryListingInvalidNameSlot(const QString &path, const QMap<QString, QString> &map);
    void directoryListingOddNameSlot(const QString &path, const QMap<QString, QString> &map);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    // Runs report now, or keeps it for handOver() while the reports are held.
    void report(std::function<void()> report);
    void emitFinishedAndRelease(const HttpResult<QList<PackedRemoteInfo>> &result);
    void appendEntry(const RemoteInfo &info);
    // a spill of the job's bounds
    [[nodiscard]] QSharedPointer<NameSortedSpill> makeSpill() const;
    // the listing cannot go on: the entries cannot be put in order
    void failSpill();
    // An encrypted folder's spilled entries under the names its metadata gives them, put in order again; false when
    // that failed (the spill's error set).
    bool renameSpilledEntries(const QHash<QString, QString> &originalNames);
    // The decoded path the server lists this folder under, as the listing parser reports entry paths.
    [[nodiscard]] QString listedFolderPath() const;
    // The name of a listed entry directly inside the listed folder; empty for any other path.
    [[nodiscard]] QString childName(const QString &path) const;

    // packed as they come, until there are more than _entriesHeldAtMost; then all in _spilled
    QList<PackedRemoteInfo> _results;
    qsizetype _entriesHeldAtMost = 0;
    qint64 _bytesHeldAtMost = NameSortedSpill::DefaultRunBytes;
    qint64 _spillBytesAtMost = NameSortedSpill::DefaultFileBytes;
    // about what _results hold
    qint64 _heldBytes = 0;
    SpilledServerEntries _spilled;
    NameSortedSpill::Failure _spillFailure = NameSortedSpill::Failure::None;
    // the names of _results whose server names are not UTF-8: no other entry may take them
    QSet<QString> _invalidNames;
    // the names of _results that name no one entry
    QSet<QString> _oddNames;
    QString _subPath;
    QString _remoteRootFolderPath;
    QByteArray _firstEtag;
    QByteArray _localFileId;
    AccountPtr _account;
    bool _ignoredFirst = false;
    bool _isRootPath = false;
    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatusCurrent
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    bool _isFileDropDetected = false;
    bool _encryptedMetadataNeedUpdate = false;
    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatusRequired
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _lsColJob;
    QPointer<SyncJournalDb> _journal;
    bool _metadataRolledBack = false;
    bool _failedForTheRun = false;
    QSet<QString> _topLevelEncryptedFolderPaths;
    FolderQuota _folderQuota;
    // cached listedFolderPath()
    mutable QString _listedFolderPath;
    bool _finishedEmitted = false;
    bool _reportsHeld = false;
    QList<std::function<void()>> _heldReports;
};

// Lists one local folder on the global thread pool. Exactly one of finished, finishedSpilled, finishedFatalError
// and finishedNonFatalError is emitted per run; the pool deletes the object after run().
class VORLANSYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath, Vfs *vfs,
        bool fileSystemReliablePermissions, QObject *parent = nullptr);

#ifdef Q_OS_UNIX
    // The run's list of locks, shared with the other listings of the run; without one, the folder reads its own.
    void setLockList(const QSharedPointer<FileSystem::LockList> &lockList)
    {
        _lockList = lockList;
    }
#endif

    // A folder of more entries than this is put in name order through a temporary file rather than held.
    void setEntriesHeldAtMost(qsizetype count)
    {
        _entriesHeldAtMost = count;
    }
    // The bytes a run of that file holds at most, and the most the file may take.
    void setBytesAtMost(qint64 heldBytes, qint64 spillBytes)
    {
        _bytesHeldAtMost = heldBytes;
        _spillBytesAtMost = spillBytes;
    }

    void run() override;

Q_SIGNALS:
    // the entries in name order
    void finished(const QVector<Quarn::LocalInfo> &result);
    void finishedSpilled(const Quarn::SpilledLocalEntries &result);
    void finishedFatalError(const QString &errorString);
    void finishedNonFatalError(const QString &errorString);
    // The entries could not be put in order (see NameSortedSpill::Failure); the folder is left out.
    void finishedSpillFailed(const QString &errorString, bool temporaryFolderAtFault);
    // An entry left out by the listing itself (a name that is not valid UTF-8), as an ignored item.
    void itemDiscovered(const Quarn::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _localPath;
    // The account is not kept: the pool deletes the job on its own thread, where the account's last reference
    // must never go.
    Vfs *_vfs;
    bool _fileSystemReliablePermissions;
    qsizetype _entriesHeldAtMost = 16384;
    qint64 _bytesHeldAtMost = NameSortedSpill::DefaultRunBytes;
    qint64 _spillBytesAtMost = NameSortedSpill::DefaultFileBytes;
#ifdef Q_OS_UNIX
    QSharedPointer<FileSystem::LockList> _lockList;
#endif
};

// What the engine hands a run's discovery before it starts: the roots, the journal, the account and the options,
// what is left out of the sync (exclusion and selective-sync lists, forbidden and invalid names) and what the
// sync folder's drive can hold. Fixed for the run.
struct VORLANSYNC_EXPORT DiscoverySettings
{
    // both end with "/"
    QString localRoot;
    QString remoteRoot;
    SyncJournalDb *journal = nullptr;
    AccountPtr account;
    SyncOptions options;
    ExcludedFiles *excludedFiles = nullptr;
    // sorted by the phase
    QStringList selectiveSyncBlackList;
    QStringList selectiveSyncWhiteList;
    QRegularExpression invalidFilenamePattern;
    QStringList serverBlacklistedFiles;
    QStringList acceptedInvalidFileNames;
    bool enforceWindowsFileNameCompatibility = false;
    bool ignoreHiddenFiles = false;
    // whether a folder (relative path) is read from the disk; every folder when not set
    std::function<bool(const QString &)> localDiscoveryPredicate;
    QStringList forbiddenFilenames;
    QStringList forbiddenBasenames;
    QStringList forbiddenExtensions;
    QStringList forbiddenCharacters;
    bool filesystemPermissionsReliable = false;
    // which names the sync folder's drive cannot store
    DriveNames driveNames;
};

// What a run's discovery reports back to the engine: whether another run (now, or later) is needed, the files whose
// sync waits a while, the server's data fingerprint, and what the run's items need of a next run.
class VORLANSYNC_EXPORT DiscoveryOutcome
{
public:
    [[nodiscard]] bool anotherSyncNeeded() const { return _anotherSyncNeeded; }
    // Only ever raised: what one folder asked for, another one does not take back.
    void setAnotherSyncNeeded() { _anotherSyncNeeded = true; }
    // A folder was left out for a cause that may go by itself (the folder for temporary files missing or full): a
    // later run is asked for, also when this one fails.
    [[nodiscard]] bool laterSyncNeeded() const { return _laterSyncNeeded; }
    void setLaterSyncNeeded() { _laterSyncNeeded = true; }
    // The files whose sync waits, with how long in seconds; each asks for another run.
    [[nodiscard]] const QHash<QString, qint64> &delayedSyncFiles() const { return _delayedSyncFiles; }
    void delaySync(const QString &path, qint64 seconds)
    {
        _anotherSyncNeeded = true;
        _delayedSyncFiles.insert(path, seconds);
    }
    // The files whose waiting sync is called off.
    [[nodiscard]] const QStringList &cancelledDelayedSyncFiles() const { return _cancelledDelayedSyncFiles; }
    void cancelDelayedSync(const QString &path) { _cancelledDelayedSyncFiles.append(path); }
    // The server's data fingerprint: the first one noted stays.
    [[nodiscard]] const QByteArray &dataFingerprint() const { return _dataFingerprint; }
    void noteDataFingerprint(const QByteArray &fingerprint)
    {
        if (_dataFingerprint.isEmpty()) {
            _dataFingerprint = fingerprint;
        }
    }
    [[nodiscard]] bool hasUploadErrorItems() const { return _hasUploadErrorItems; }
    void noteUploadErrorItem() { _hasUploadErrorItems = true; }
    [[nodiscard]] bool hasDownloadRemovedItems() const { return _hasDownloadRemovedItems; }
    void noteDownloadRemovedItem() { _hasDownloadRemovedItems = true; }

private:
    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;
    bool _laterSyncNeeded = false;
    QHash<QString, qint64> _delayedSyncFiles;
    QStringList _cancelledDelayedSyncFiles;
    bool _hasUploadErrorItems = false;
    bool _hasDownloadRemovedItems = false;
};

// Everything one discovery run of one sync folder shares: the engine's inputs, the state the directory
// jobs build up, and the run-wide decisions (listing slots, selective sync, big folders, renames,
// cancelled deletions, the end of the run).
class VORLANSYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    DiscoveryPhase();
    ~DiscoveryPhase() override;

    // Copies and sorts the list; every entry ends with "/".
    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);

    // Runs a root-level directory job; the phase emits finished once it and every held-back deleted
    // directory are done.
    void startJob(ProcessDirectoryJob *job);

    // The sync folder's own server listing, sent before the run (see SyncEngine::listRootAhead): the phase keeps it
    // for the root job, which takes it once, in place of its own request. A listing not taken when the first root
    // job is done, or when the phase goes, is dropped.
    void setRootListingAhead(DiscoverySingleDirectoryJob *listing);
    [[nodiscard]] DiscoverySingleDirectoryJob *takeRootListingAhead();

    [[nodiscard]] bool isInSelectiveSyncBlackList(const QString &path) const;
    // Whether the path (relative to the sync folder) is another sync folder's of the account, or lies in one.
    [[nodiscard]] bool isSyncedElsewhere(const QString &path) const;
    [[nodiscard]] bool activeFolderSizeLimit() const;
    [[nodiscard]] bool notifyExistingFolderOverLimit() const;
    // Asynchronous; the callback runs exactly once (true: the folder is big), possibly before the call returns.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback);
    // The callback receives true when the new server folder is kept out of this run.
    void checkSelectiveSyncNewFolder(
        const QString &path, RemotePermissions remotePerm, const std::function<void(bool)> &callback);
    void checkSelectiveSyncExistingFolder(const QString &path);

    // The run's moves and removals.
    [[nodiscard]] DiscoveryMoves &moves() { return _moves; }
    [[nodiscard]] const DiscoveryMoves &moves() const { return _moves; }
    [[nodiscard]] QString adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const
    {
        return _moves.renamedPath(path, direction);
    }
    [[nodiscard]] bool isRenamed(const QString &path) const { return _moves.isRenamed(path); }
    // Takes the removal of the path back, found moved (see DiscoveryMoves::takeBackRemoval): whether there was one,
    // and the removed item's etag. An instruction that no removal turns into asks for another run.
    std::pair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    [[nodiscard]] bool recursiveCheckForDeletedParents(const QString &path) const
    {
        return _moves.hasRemovalAtOrAbove(path);
    }
    // Holds the walk of a removed folder back until the rest of the tree is known; the phase keeps the job.
    void queueDeletedDirectoryJob(const QString &path, ProcessDirectoryJob *job);
    void markPermanentDeletionRequests() { _moves.markPermanentDeletionRequests(); }

    // The listing of a local folder (its path relative to the sync folder): one listed ahead for this folder when
    // there is one, else a new one. The caller owns it.
    LocalDirectoryListing *takeLocalListing(const QString &localPath);
    // Whether folders are merged with the journal's records as they come in name order, rather than through a
    // table of all the folder's names.
    [[nodiscard]] bool mergesInNameOrder() const;
    // Reads the journal's records of the folders being listed, one folder at a time, off the main thread.
    QThreadPool *journalReader() { return &_journalReader; }
    // Set once the run ended: the reader reads the journal no more then.
    [[nodiscard]] std::shared_ptr<const std::atomic_bool> journalReadsEnded() const { return _journalReadsEnded; }
    // The run ended: no read of the journal starts any more, and one in progress is done when this returns (the
    // phase may outlive its journal).
    void endJournalReads();
    // Lists these folders ahead (relative paths, in the order the walk reaches them), a bounded number at a time,
    // so that the disk is read while the walk waits for the server.
    void listAhead(const QStringList &folders);
    // Listings made ahead and not taken are dropped.
    void dropListingsAhead();
#ifdef Q_OS_UNIX
    // The system's list of locks as this run reads it once for all its local listings.
    [[nodiscard]] QSharedPointer<FileSystem::LockList> lockList();
    // A list read, or being read, for this run before it started (see SyncEngine::readLockListAhead).
    void setLockList(const QSharedPointer<FileSystem::LockList> &lockList)
    {
        _lockList = lockList;
    }
#endif

    // Whether a folder (relative path) is read from the disk in this run; every folder when no predicate is set.
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    // Whether two local names that differ only in letter case are one name: as the run found the sync folder's
    // drive, else as this platform's file systems are.
    [[nodiscard]] bool localNamesFoldCase() const;
    // Whether placeholders are files of their own on the disk, named with the placeholder suffix.
    [[nodiscard]] bool usesSuffixPlaceholders() const;
    [[nodiscard]] bool hasPlaceholderSuffix(const QString &name) const;
    // The name without its placeholder suffix; a name without one stays as it is.
    void chopPlaceholderSuffix(QString &name) const;
    void appendPlaceholderSuffix(QString &path) const;
    // Whether the server's invalid-name pattern matches somewhere in path. The server's pattern runs with a
    // bounded match budget: a pattern that backtracks without end counts as not matching.
    [[nodiscard]] bool matchesInvalidFilenamePattern(const QString &path) const;

private:
    DiscoverySettings _settings;
    DiscoveryOutcome _outcome;
    QPointer<ProcessDirectoryJob> _currentRootJob;
    int _activeJobCount = 0;
    QStringList _listExclusiveFiles;
    bool _noCaseClashRecordsInJournal = false;
    QSet<QString> _topLevelEncryptedFolderPaths;
    DiscoveryMoves _moves;
    // The walks of the removed folders that moves() holds back, by the journal's name; children of the phase.
    QMap<QString, ProcessDirectoryJob *> _heldBackJobs;

public:
    // What the engine set the run up with.
    [[nodiscard]] const DiscoverySettings &settings() const { return _settings; }
    // Sets the run up, before its first job starts; the selective-sync lists are sorted.
    void setSettings(DiscoverySettings settings);
    // What the run reports back to the engine.
    [[nodiscard]] DiscoveryOutcome &outcome() { return _outcome; }
    [[nodiscard]] const DiscoveryOutcome &outcome() const { return _outcome; }

    // The root-level job running, if any.
    [[nodiscard]] ProcessDirectoryJob *currentRootJob() const;
    // Listings under way: a job takes a slot for each listing it starts and gives it back when the listing ends.
    void takeListingSlot() { ++_activeJobCount; }
    void giveListingSlotBack() { --_activeJobCount; }
    [[nodiscard]] int listingsUnderWay() const { return _activeJobCount; }
    // The only names the first merge of the run looks at (a run for one file); empty for every name.
    [[nodiscard]] const QStringList &listExclusiveFiles() const { return _listExclusiveFiles; }
    void setListExclusiveFiles(const QStringList &files) { _listExclusiveFiles = files; }
    // Whether the journal holds no case-clash record: what the root-level job found holds for the walk below it.
    [[nodiscard]] bool noCaseClashRecordsInJournal() const { return _noCaseClashRecordsInJournal; }
    void setNoCaseClashRecordsInJournal(bool none) { _noCaseClashRecordsInJournal = none; }
    // The encrypted folders whose metadata the run's listings have met at the top of an encrypted tree.
    [[nodiscard]] QSet<QString> &topLevelEncryptedFolderPaths() { return _topLevelEncryptedFolderPaths; }

    // scheduleMoreJobs from the event loop; requests made before it runs are served by one call.
    void scheduleMoreJobsSoon();

public Q_SLOTS:
    void scheduleMoreJobs();

Q_SIGNALS:
    void fatalError(const QString &errorString, Quarn::ErrorCategory errorCategory);
    void itemDiscovered(const Quarn::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(Quarn::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        Quarn::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const Quarn::SyncFileItemPtr &item);
    void seenLockedFile(const QString &fileName);

private Q_SLOTS:
    void slotItemDiscovered(const Quarn::SyncFileItemPtr &item);

private:
    void listMoreAhead();

#ifdef Q_OS_UNIX
    QSharedPointer<FileSystem::LockList> _lockList;
#endif
    bool _scheduleMoreJobsPending = false;
    // folders still to be listed ahead, in walk order, and the next one of them
    QStringList _foldersAhead;
    qsizetype _nextFolderAhead = 0;
    struct ListingAhead
    {
        QPointer<LocalDirectoryListing> listing;
        // in _foldersAhead
        qsizetype index = 0;
    };
    // listings made ahead, by local path, not yet taken
    QHash<QString, ListingAhead> _listingsAhead;
    QPointer<DiscoverySingleDirectoryJob> _rootListingAhead;
    QThreadPool _journalReader;
    const std::shared_ptr<std::atomic_bool> _journalReadsEnded = std::make_shared<std::atomic_bool>(false);

    // The server's pattern with a match budget, compiled once per pattern text.
    mutable QString _boundedPatternSource;
    mutable QRegularExpression _boundedPattern;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::LocalInfo)
Q_DECLARE_METATYPE(Quarn::SpilledLocalEntries)
Q_DECLARE_METATYPE(Quarn::HttpResult<QList<Quarn::PackedRemoteInfo>>)
