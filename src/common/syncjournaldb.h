#pragma once

#include "handle.h"
#include "ownsql.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "rodidlib.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Quarn {

RODID_EXPORT const QLoggingCategory &lcDb();

// The journal of one synchronised folder: an SQLite database that records the last synchronised
// state of every item and the bookkeeping of the sync runs. Every public operation takes the
// journal's lock and connects on demand.
class RODID_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;
    Q_DISABLE_COPY_MOVE(SyncJournalDb)

    // The file name (without folder) of the journal of a folder synchronised with a server folder.
    static QString makeDbName(
        const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);
    // Moves a journal of the old name into place. localPath ends with "/".
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);

    static qint64 getPHash(const QByteArray &path);

    bool open();
    void close();
    bool isOpen();

    // Gives back the memory of the pages the connection keeps cached that no statement holds; later reads take
    // them from the file again. A large run leaves each journal's cache full, which an idle program does not need.
    void releaseCachedPages();
    // The same for every journal of the program that is open.
    static void releaseAllCachedPages();
    // The memory the connection's page cache holds, in bytes; 0 while closed.
    [[nodiscard]] qint64 cachedPagesSize();
    bool exists();
    QString databaseFilePath() const;
    // From now on the journal reaches its files through this descriptor of the folder that holds them, which it
    // keeps, instead of by their path. A file system mounted over that folder (virtual files) then carries none of
    // the journal's reads and writes: the program serves that file system itself, and one of them in the middle of
    // being served when the program is killed would wait for ever and keep it from ending. An open connection is
    // closed; the next operation opens the same files the new way.
    void reachFilesThrough(Utility::Handle folder);

    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    void walCheckpoint();

    void forceRemoteDiscoveryNextSync();

    // File records. Reads answer false on a database failure and true otherwise; the record is
    // valid only when a row was found.
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec)
    {
        return getFileRecord(filename.toUtf8(), rec);
    }
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    // The one record of a local inode. When more than one record holds the inode (hard links, or a folder whose
    // record still has the inode of the folder that stood at its name before), it tells nothing of which item is
    // where: no record is given then.
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(
        const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool getFilesBelowPath(
        const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);

    // What the journal's connection wrote: it changes with every row written, every rollback and every new
    // connection.
    struct WriteStamp
    {
        quint64 connection = 0;
        qint64 rowsChanged = 0;
        bool operator==(const WriteStamp &) const = default;
    };
    // The records of a folder's direct children, in the order in which QString compares their names (UTF-16 code
    // units), not in the journal's own order. A folder of at most heldAtMost records (any number: 0) is read at once
    // and put in order here; a larger one is read one record at a time as they are taken, so that its records need not
    // be held at once: each step then takes the journal's lock, and a statement of its own, which the journal's other
    // reads and writes leave untouched, is held between the steps. Either way the records are those of the time
    // of the first read.
    class RODID_EXPORT FolderRecords
    {
    public:
        FolderRecords(FolderRecords &&) = default;
        FolderRecords &operator=(FolderRecords &&) = delete;
        ~FolderRecords();

        // The next record; false at the end, and when the journal could not be read (failed() then).
        bool next(SyncJournalFileRecord *record);
        [[nodiscard]] bool failed() const { return _failed; }
        // All of the folder's records were read at once: taking them reads the journal no more.
        [[nodiscard]] bool readWhole() const { return !_failed && !_query; }

    private:
        friend class SyncJournalDb;
        FolderRecords(SyncJournalDb *journal, const QByteArray &prefix);
        // _order: the places of the held records in name order
        void putInNameOrder();
        void end(bool failed);

        SyncJournalDb *_journal;
        QByteArray _prefix;
        std::unique_ptr<SqlQuery> _query;
        // a folder read at once, in the journal's order, and the places of its records in name order
        QVector<SyncJournalFileRecord> _held;
        QVector<qsizetype> _order;
        qsizetype _nextHeld = 0;
        bool _failed = false;
        // the journal's state (see publishState) at the time of the read
        quint64 _readAt = 0;
    };
    FolderRecords readFilesInPath(const QByteArray &path, qsizetype heldAtMost = 16384);
    // Whether records read whole still give what a read now would: nothing was written to the journal since,
    // no write was rolled back and the connection is the same.
    [[nodiscard]] bool isCurrent(const FolderRecords &records);
    bool hasFileIds(const QList<qint64> &fileIds);

    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    void clearFileTable();
    bool updateFileRecordChecksum(
        const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    // localSeenAt: when the local state given was read (SyncJournalFileRecord::_localSeenAt).
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, qint64 localSeenAt,
        const SyncJournalFileLockInfo &lockInfo);
    QByteArray getChecksumType(int checksumTypeId);

    // --- Error blacklist. Paths compare by the sync folder's case rule: exactly where names differing in case are
    // different files. The engine tells it as the drive answers it at the start of each run; until then the
    // platform's rule holds (Utility::fsCasePreserving, taken when the connection is set up).
    void setBlacklistIgnoresCase(bool ignores);
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &path);
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    void wipeErrorBlacklistEntry(const QString &path);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    // Number of deleted rows, -1 on failure.
    int wipeErrorBlacklist();
    int errorBlackListEntryCount();
    // Deletes every entry whose path is not in keep; false when a read or a deletion failed.
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);

    // --- When the errors that last from run to run began: a name left out, an entry refused, a copy set aside
    struct ErrorTime
    {
        QString path;
        // The SyncFileItem::Status the runs report of the path.
        int status = 0;
        // Seconds since the epoch; 0: not known.
        qint64 since = 0;

        friend bool operator==(const ErrorTime &, const ErrorTime &) = default;
    };
    // At most atMost of them; nullopt when they cannot be read.
    std::optional<QList<ErrorTime>> errorTimes(int atMost);
    // Replaces every stored time by these.
    bool setErrorTimes(const QList<ErrorTime> &times);
    // False for a journal older than its error times until a run of the whole folder met its errors: the errors
    // that run first meets may have begun long before.
    bool errorTimesKnown();
    void setErrorTimesKnown();

    // --- Transfer resume and poll state
    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        // False: no info; storing an invalid info deletes the row.
        bool _valid = false;

        friend bool operator==(const DownloadInfo &, const DownloadInfo &) = default;
    };
    struct UploadInfo
    {
        int _chunk = 0;
        // 0: no chunked transfer.
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;

        friend bool operator==(const UploadInfo &, const UploadInfo &) = default;
    };
    struct PollInfo
    {
        QString _path;
        // Empty: storing the info deletes every row of the path.
        QString _pollPath;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &file);
    void setDownloadInfo(const QString &file, const DownloadInfo &info);
    // Deletes the infos of every path not in keep and returns exactly those that were deleted, so
    // that the caller removes their temporary files. ok (optional) is false when the clean-up did
    // not complete.
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep, bool *ok = nullptr);
    // The infos below the folder from follow it to to, as a moved folder takes its temporary files along. A row
    // whose new path has an info already is deleted instead and handed back, so that the caller removes its
    // temporary file (under its new name).
    QList<DownloadInfo> moveDownloadInfosBelow(const QString &from, const QString &to);
    // Deletes the infos of the paths below folder and returns them, so that the caller removes their temporary files.
    QList<DownloadInfo> deleteDownloadInfosBelow(const QString &folder);
    // The temporary files that the infos of the paths below folder name.
    QStringList downloadTmpFilesBelow(const QString &folder);
    int downloadInfoCount();
    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &info);
    // The transfer ids (0 for none) of the deleted rows only: a row that could not be deleted keeps
    // its transfer, which must then not be cancelled on the server.
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep, bool *ok = nullptr);
    QList<PollInfo> getPollInfos();
    void setPollInfo(const PollInfo &info);

    // --- Conflict and case-clash records
    ConflictRecord conflictRecord(const QByteArray &path);
    void setConflictRecord(const ConflictRecord &record);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    // The path of the file a conflict copy was made from; empty when none can be found.
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    QByteArrayList caseClashConflictRecordPaths();
    // The case-clash records of copies below the folder from follow it to to, and so do the paths of the files
    // they were made from that lie below it: a moved folder takes its clashes along.
    void moveCaseClashConflictRecordsBelow(const QString &from, const QString &to);

    // --- Pin states
    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };

    // The journal's pin-state view. Reads give no value on a database error, never for a missing row.
    class RODID_EXPORT PinStateInterface
    {
    public:
        explicit PinStateInterface(SyncJournalDb *db)
            : _db(db)
        {
        }

        // The state stored for exactly this path; Inherited when there is none.
        Optional<PinState> rawForPath(const QByteArray &path);
        // The state of the path or of its nearest ancestor with one; AlwaysLocal when none has one.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        // As effectiveForPath, but Inherited when a state stored below the path differs from it.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        // False when the state could not be stored.
        bool setForPath(const QByteArray &path, PinState state);
        // Removes the states of the path and of everything below it; the empty path removes all.
        bool wipeForPathAndBelow(const QByteArray &path);
        Optional<QList<std::pair<QByteArray, PinState>>> rawList();

        SyncJournalDb *_db;
    };
    friend class PinStateInterface;

    PinStateInterface internalPinStates() { return PinStateInterface(this); }
    // Drops the states of paths that have no file record any more; the folder's own state stays.
    void deleteStaleFlagsEntries();
    void markVirtualFileForDownloadRecursively(const QByteArray &path);
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);

    // --- Selective sync and discovery hints
    // Stored as the type column: never renumber.
    enum SelectiveSyncListType {
        SelectiveSyncBlackList = 1,
        SelectiveSyncWhiteList = 2,
        SelectiveSyncUndecidedList = 3,
        SelectiveSyncE2eFoldersToRemoveFromBlacklist = 4,
        // Folders the server removed that stay here only for what the sync never uploads (links, ignored files):
        // they are not made again on the server while that is all they hold.
        SelectiveSyncKeptHereList = 5,
    };

    // Every entry ends with "/". ok must be given: an empty list is only trustworthy with ok set.
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    void setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    // Both return the list they stored. When the stored list cannot be read they store nothing,
    // return an empty list and set ok (optional) to false.
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok = nullptr);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok = nullptr);
    // Whether path (with or without its trailing "/") is a listed folder or lies below one; "/" lists every path.
    // list must be sorted (std::sort).
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void avoidRenamesOnNextSync(const QString &path) { avoidRenamesOnNextSync(path.toUtf8()); }
    void avoidRenamesOnNextSync(const QByteArray &path);
    void clearEtagStorageFilter();

    // --- Key-value store and data fingerprint
    void keyValueStoreSet(const QString &key, QVariant value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);
    QByteArray dataFingerprint();
    // Replaces the stored fingerprint, or keeps the old one and answers false.
    bool setDataFingerprint(const QByteArray &dataFingerprint);

    // --- Encrypted-folder bookkeeping
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    void deleteE2EeLockedFolder(const QByteArray &folderId);
    // False only when a lookup failed; callers check that rec is valid and encrypted.
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(
        int status, const std::function<void(const SyncJournalFileRecord &)> &completionCallback);

public slots:
    void setCaseConflictRecord(const Quarn::ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

private:
    bool checkConnect();
    bool databaseFileExists() const;
    // Whether the database file is still at its path; one look at the file system answers for the
    // operations of the next few milliseconds (databaseFileCheckInterval), until a connect, an open, a
    // begin, a commit or a close forgets it.
    bool databaseFileStillThere();
    void forgetDatabaseFileCheck() { _databaseFileSeenUntil = {}; }
    bool connectAndSetUp(bool *retryInDeleteMode);
    bool applyConnectionSettings();
    bool runPragma(const QByteArray &sql, const QByteArray &context, QByteArray *reported);
    bool checkVersionRow(bool *rediscoveryDue);
    // Whether the file records' table was read and holds no row; false on a failure.
    bool metadataTableKnownEmpty();
    void forceRemoteDiscoveryNextSyncLocked();

    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    bool updateErrorTimesTableStructure();
    QList<QByteArray> tableColumns(const QByteArray &table);
    bool removeColumn(const QString &columnName);
    bool hasDefaultValue(const QString &columnName);
    bool ensureCorrectEncryptionStatus();

    int mapChecksumType(const QByteArray &checksumType);
    // How a row's byte arrays are built: each in the record's own buffer where it fits (a record read again and
    // again), or all in one new block (a record held until it is taken).
    enum class RecordBuffers { Reused, OneBlock };
    // Fills every member of rec from the current row of a record query; false when the checksum type
    // could not be read.
    bool readRecordRow(sqlite3_stmt *stmt, SyncJournalFileRecord &rec, RecordBuffers buffers = RecordBuffers::Reused);
    // The name of the checksum type with this id, null when there is no such type; false on a database
    // failure. Names once read are kept until the connection changes or a transaction is rolled back.
    bool checksumTypeName(qint64 id, QByteArray *name);
    void forgetChecksumTypes();

    // The prepared statements of _queryManager, run with values bound to ?1, ?2, ... in order. Every
    // failure is logged as a database error and answers false. The caller holds the lock and is
    // connected, except for storeRow, which does both itself.
    bool execPrepared(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values);
    bool storeRow(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values);
    // Hands the first row, when there is one, to readRow.
    bool readPreparedRow(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
        const std::function<void(const SqlQuery &)> &readRow);
    // Hands every row to readRow.
    bool readPreparedRows(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
        const std::function<void(const SqlQuery &)> &readRow);
    bool enumerateRecords(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
        const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    // Deletes the rows of paths one by one and answers how many went before the first failure;
    // complete is cleared unless all of them went.
    // The download notes of the files below folder, with their paths; the caller holds the journal's lock.
    QList<QPair<QString, DownloadInfo>> downloadInfosBelow(const QString &folder);
    qsizetype deleteRowsByPath(
        PreparedSqlQueryManager::Key key, const QByteArray &sql, const QStringList &paths, bool *complete);
    // The count a "SELECT count(*)" statement answers; 0 on failure, which failureContext names.
    int countRows(const QByteArray &sql, const QString &failureContext);
    QString blacklistKey(const QString &path) const;
    ConflictRecord caseConflictRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QString &value);
    QStringList changeSelectiveSyncList(SelectiveSyncListType type, const QString &path, bool add, bool *ok);
    WriteStamp writeStamp();
    // Holds the journal's lock for an operation; as it lets go, the journal's state is published.
    class Locker
    {
    public:
        explicit Locker(SyncJournalDb *journal);
        ~Locker();
        Q_DISABLE_COPY_MOVE(Locker)

    private:
        SyncJournalDb *_journal;
    };
    // Publishes the journal's state when what it holds has changed since it was last published (a row written, a
    // rollback, a connection opened or closed), and answers it; the caller holds the lock. The state counts the
    // changes published, twice, plus one while connected: isCurrent reads it without the lock.
    quint64 publishState();

    SqlDatabase _connection;
    const QString _dbFilePath;
    // The folder descriptor of reachFilesThrough, and the name the files are opened and looked for by: through
    // the descriptor when there is one, otherwise _dbFilePath.
    Utility::Handle _folder;
    QString _openPath;
    // _openPath in the file system's encoding, for the existence test of the open connection.
    QByteArray _openPathEncoded;
    // Until then the database file counts as present without another look; the epoch means "look now".
    std::chrono::steady_clock::time_point _databaseFileSeenUntil;
    QRecursiveMutex _journalMutex;
    QMap<QByteArray, int> _checksumTypeCache;
    QHash<qint64, QByteArray> _checksumTypeNames;
    int _transactionOpen = 0;
    // counts the connections opened and the rollbacks, for writeStamp
    quint64 _connectionsAndRollbacks = 0;
    // what the journal held when its state was last published, and that state (see publishState)
    WriteStamp _publishedStamp;
    bool _publishedOpen = false;
    std::atomic<quint64> _state { 0 };
    bool _metadataTableEmpty = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
    // The blacklist's case rule, fixed with the lookup statement when the connection is set up.
    bool _blacklistCaseInsensitive = false;
    // the drive's answer, once the engine told it
    std::optional<bool> _blacklistIgnoresCaseByDrive;
    // A connect that runs inside another (after a failed migration step closed the connection)
    // gives up instead of nesting further.
    bool _connecting = false;
};

} // namespace Quarn
