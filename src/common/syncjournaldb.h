#pragma once

#include "ownsql.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "rodidlib.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QUrl>

#include <functional>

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
    bool exists();
    QString databaseFilePath() const;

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
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(
        const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool getFilesBelowPath(
        const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool hasFileIds(const QList<qint64> &fileIds);

    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    void clearFileTable();
    bool updateFileRecordChecksum(
        const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    bool updateLocalMetadata(
        const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo);
    QByteArray getChecksumType(int checksumTypeId);

private:
    bool checkConnect();
    bool connectAndSetUp(bool *retryInDeleteMode);
    bool applyConnectionSettings();
    bool runPragma(const QByteArray &sql, const QByteArray &context, QByteArray *reported);
    bool checkVersionRow(bool *rediscoveryDue);
    int getFileRecordCount();
    void forceRemoteDiscoveryNextSyncLocked();

    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QList<QByteArray> tableColumns(const QByteArray &table);
    bool removeColumn(const QString &columnName);
    bool hasDefaultValue(const QString &columnName);
    bool ensureCorrectEncryptionStatus();

    int mapChecksumType(const QByteArray &checksumType);
    bool enumerateRecords(
        const PreparedSqlQuery &query, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);

    SqlDatabase _connection;
    const QString _dbFilePath;
    QRecursiveMutex _journalMutex;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transactionOpen = 0;
    bool _metadataTableEmpty = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
    // A connect that runs inside another (after a failed migration step closed the connection)
    // gives up instead of nesting further.
    bool _connecting = false;
};

} // namespace Quarn
