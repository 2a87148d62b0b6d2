/*
 * Keeps the event counters of one account in an SQLite file, one row per status name, beside a
 * small key-value table. The constructor opens the file, creates both tables and compares the
 * stored hash of the status names with the current one, clearing the counters when they differ.
 * Afterwards records are added, read, and subtracted again once sent. The functions for that work
 * take _mutex for their whole body, so they must not call one another while holding it;
 * updateStatusNamesHash, which combines several, takes no lock itself.
 */
#include "clientstatusreportingdatabase.h"

#include "account.h"
#include "clientstatusreportingcommon.h"
#include "configfile.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Quarn {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "brelmont.sync.clientstatusreportingdatabase", QtInfoMsg)

namespace {
// Both keys are stored in existing files. Under another name the old values would not be found:
// the last report would read as never sent, and the counters would be cleared once.
const auto lastSentReportTimestampKey = QStringLiteral("lastClientStatusReportSentTime");
const auto statusNamesHashKey = QStringLiteral("statusNamesHash");

QString uniqueConnectionName()
{
    // One connection per store: with a shared (default) connection the statements of every account would
    // reach the file of the store opened last.
    static QAtomicInteger<quint64> counter;
    // Only the uniqueness of the number matters, so relaxed ordering is enough. The first store
    // gets the suffix 0, the next one 1.
    return QStringLiteral("clientstatusreporting-%1").arg(counter.fetchAndAddRelaxed(1));
}
} // namespace

// Shared by all stores: while it is set, every account resolves to this one path.
QString ClientStatusReportingDatabase::dbPathForTesting;

ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
    : _connectionName(uniqueConnectionName())
{
    const auto dbPath = makeDbPath(account);
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    _database.setDatabaseName(dbPath);

    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client reporting, database connection error.";
        return;
    }

    // The primary key on name is what the ON CONFLICT(name) clause in
    // setClientStatusReportingRecord relies on. Existing tables and their rows are kept.
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting("
                                      "name VARCHAR(4096) PRIMARY KEY,"
                                      "status INTEGER(8),"
                                      "count INTEGER,"
                                      "lastOccurrence INTEGER(8))"))
        || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client clientstatusreporting table:" << query.lastError().text();
        return;
    }

    // The primary key makes INSERT OR REPLACE overwrite the value of a key instead of adding a
    // second row.
    if (!query.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS keyvalue(key VARCHAR(4096), value VARCHAR(4096), "
                                      "PRIMARY KEY(key))"))
        || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client keyvalue table:" << query.lastError().text();
        return;
    }

    // Needs both tables, since it reads and writes the hash in one and may empty the other. The
    // returns above skip this assignment, so the store counts as ready only after the last step.
    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    if (_database.isOpen()) {
        _database.close();
    }
    // The member has to let go of the connection before it is removed by name; otherwise Qt warns
    // that the connection is still in use.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
}

QString ClientStatusReportingDatabase::makeDbPath(const Account *account)
{
    if (!dbPathForTesting.isEmpty()) {
        return dbPathForTesting;
    }
    // The address and user identify the account, so a change of either leads to another file. The
    // first 6 bytes of the digest give 12 hex digits in the file name; MD5 serves here to form a
    // name, not to protect anything.
    const auto databaseId = QStringLiteral("%1@%2").arg(account->url().toString(), account->davUser());
    const auto databaseIdHash = QCryptographicHash::hash(databaseId.toUtf8(), QCryptographicHash::Md5);
    return ConfigFile().configPath()
        + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(databaseIdHash.left(6).toHex()));
}

QString clientStatusDatabasePath(const Account *account)
{
    return ClientStatusReportingDatabase::makeDbPath(account);
}

// Destroy a store that is open on this path first: Windows refuses to delete an open file, and
// elsewhere the connection would go on using the deleted one.
bool removeClientStatusDatabase(const Account *account)
{
    const auto path = clientStatusDatabasePath(account);
    bool removed = true;
    // The empty suffix stands for the database itself, the others for SQLite's companion files. A
    // file that does not exist counts as removed, and after a failure the remaining ones are still
    // tried.
    for (const auto *companion : { "", "-journal", "-wal", "-shm" }) {
        const auto file = path + QLatin1String(companion);
        if (QFile::exists(file) && !QFile::remove(file)) {
            qCWarning(lcClientStatusReportingDatabase) << "Could not remove" << file;
            removed = false;
        }
    }
    return removed;
}

// Joins the names in the order of their numbers and adds the count, so renaming, swapping or
// adding a status gives another fingerprint.
QByteArray ClientStatusReportingDatabase::statusNamesFingerprint()
{
    QByteArray names;
    for (int i = 0; i < StatusCount; ++i) {
        names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
    }
    names += QByteArray::number(StatusCount);
    return QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex();
}

bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    const auto fingerprint = statusNamesFingerprint();
    // A new file has no stored hash; the empty result differs from the 32 hex digits, so the code
    // below runs and records the first one.
    if (getStatusNamesHash() == fingerprint) {
        return true;
    }
    // Another list of names: the stored numbers may mean something else now.
    if (!deleteClientStatusReportingRecords()) {
        return false;
    }
    // The hash is written after the deletion. If this write fails, the next start finds a mismatch
    // again and repeats both steps; the other order could leave old rows under a new hash.
    return static_cast<bool>(setStatusNamesHash(fingerprint));
}

Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(
    const ClientStatusReportingRecord &record) const
{
    if (!record.isValid()) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }

    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // One row per name: three reports of the same status leave a single row with count 3 and the
    // time of the third. The status number stays the one from the first insertion.
    const auto prepared = query.prepare(
        QStringLiteral("INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) "
                       "VALUES(:name, :status, :count, :lastOccurrence) ON CONFLICT(name) DO UPDATE SET "
                       "count = count + 1, lastOccurrence = excluded.lastOccurrence;"));
    query.bindValue(QStringLiteral(":name"), record._name);
    query.bindValue(QStringLiteral(":status"), record._status);
    // This 1 is the count of a new row; on a conflict the statement raises the stored count
    // instead, and the record's own count is not used.
    query.bindValue(QStringLiteral(":count"), 1);
    query.bindValue(QStringLiteral(":lastOccurrence"), QVariant::fromValue<quint64>(record._lastOccurrence));
    if (!prepared || !query.exec()) {
        const auto errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << errorText;
        return errorText;
    }
    return {};
}

QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    QList<ClientStatusReportingRecord> records;

    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    // A failed query gives an empty list, just like an empty table; only the log tells them apart.
    if (!query.prepare(QStringLiteral("SELECT * FROM clientstatusreporting")) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not get records from clientstatusreporting:" << query.lastError().text();
        return records;
    }

    while (query.next()) {
        ClientStatusReportingRecord record;
        // Values are fetched by column name, so the result does not depend on the column order
        // that SELECT * delivers.
        record._status = static_cast<int>(query.value(QStringLiteral("status")).toLongLong());
        record._name = query.value(QStringLiteral("name")).toByteArray();
        record._count = query.value(QStringLiteral("count")).toLongLong();
        record._lastOccurrence = query.value(QStringLiteral("lastOccurrence")).toULongLong();
        records.push_back(record);
    }
    return records;
}

// Takes no lock; updateStatusNamesHash calls it during construction, before another thread can
// reach the store.
Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("DELETE FROM clientstatusreporting")) || !query.exec()) {
        const auto errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not delete records from clientstatusreporting:" << errorText;
        return errorText;
    }
    return {};
}

// Subtracts what was sent instead of deleting the rows, so events counted during an upload
// survive. If 5 were sent and the row has reached 7, a count of 2 remains; a row still at 5 drops
// to 0 and is deleted.
Result<void, QString> ClientStatusReportingDatabase::deleteSentClientStatusReportingRecords(
    const QList<ClientStatusReportingRecord> &sentRecords) const
{
    const QMutexLocker locker(&_mutex);
    // The transaction makes the subtraction all or nothing: an error at the third record also
    // restores the first two.
    if (!_database.transaction()) {
        const auto errorText = _database.lastError().text();
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not delete records from clientstatusreporting:" << errorText;
        return errorText;
    }

    QSqlQuery query(_database);
    const auto fail = [&]() -> Result<void, QString> {
        // The error text is read before the rollback, which could otherwise replace it.
        const auto errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not delete records from clientstatusreporting:" << errorText;
        _database.rollback();
        return errorText;
    };

    if (!query.prepare(QStringLiteral("UPDATE clientstatusreporting SET count = count - :count WHERE name = :name"))) {
        return fail();
    }
    // The statement is prepared once and bound anew for each record. A name that has no row
    // changes nothing and is not an error.
    for (const auto &record : sentRecords) {
        query.bindValue(QStringLiteral(":count"), record._count);
        // The name must be bound with the same type as at insertion, since SQLite never treats a
        // text and a blob as equal.
        query.bindValue(QStringLiteral(":name"), record._name);
        if (!query.exec()) {
            return fail();
        }
    }
    if (!query.prepare(QStringLiteral("DELETE FROM clientstatusreporting WHERE count <= 0")) || !query.exec()) {
        return fail();
    }
    // If the commit fails, the rollback leaves the counts as they were, so the same events are
    // still there to be read again.
    if (!_database.commit()) {
        const auto errorText = _database.lastError().text();
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not delete records from clientstatusreporting:" << errorText;
        _database.rollback();
        return errorText;
    }
    return {};
}

// Returns 0 both when no report was sent yet and when reading fails, so callers cannot tell the
// two apart.
quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)"))) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    query.bindValue(QStringLiteral(":key"), lastSentReportTimestampKey);
    if (!query.exec()) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    if (!query.next()) {
        qCDebug(lcClientStatusReportingDatabase) << "No timestamp found for client status report. It was not sent yet.";
        return 0;
    }
    // The column is declared as text, so the number is parsed back here; text that is no number
    // gives 0.
    return query.value(0).toULongLong();
}

// A failure is only logged. The previous timestamp then stays in force, and the caller is not
// told.
void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const auto prepared
        = query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);"));
    query.bindValue(QStringLiteral(":key"), lastSentReportTimestampKey);
    query.bindValue(QStringLiteral(":value"), QVariant::fromValue<quint64>(timestamp));
    if (!prepared || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not set last sent report timestamp from keyvalue table. No such record:"
            << lastSentReportTimestampKey;
    }
}

QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const auto prepared = query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)"));
    query.bindValue(QStringLiteral(":key"), statusNamesHashKey);
    if (!prepared || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get status names hash:" << query.lastError().text();
        return {};
    }
    // Expected once for a new file, before updateStatusNamesHash stores the first hash. The empty
    // result leads it to do so.
    if (!query.next()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not get status names hash. No such record:" << statusNamesHashKey;
        return {};
    }
    return query.value(0).toByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const auto prepared
        = query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);"));
    query.bindValue(QStringLiteral(":key"), statusNamesHashKey);
    // Bound as a byte array and read back as one, so the comparison in updateStatusNamesHash works
    // on the same bytes.
    query.bindValue(QStringLiteral(":value"), hash);
    if (!prepared || !query.exec()) {
        const auto errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << errorText;
        return errorText;
    }
    return {};
}

QList<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QList<QByteArray> columns;
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("PRAGMA table_info('%1');").arg(table)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get table columns:" << query.lastError().text();
        return columns;
    }
    while (query.next()) {
        // Each row of table_info describes one column of the table; field 0 is its position and
        // field 1 its name.
        columns.append(query.value(1).toByteArray());
    }
    return columns;
}

bool ClientStatusReportingDatabase::addColumn(
    const QString &tableName, const QString &columnName, const QString &dataType, bool withIndex) const
{
    // Only fixed names of this file reach here; nothing from outside ends up in the statement.
    const auto columns = getTableColumns(tableName);
    // Makes the call repeatable: SQLite rejects ADD COLUMN for a name that exists, so that case
    // ends here as a success.
    if (columns.contains(columnName.toLatin1())) {
        return true;
    }
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(tableName, columnName, dataType))
        || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(tableName, columnName)
            << query.lastError().text();
        return false;
    }
    if (!withIndex) {
        return true;
    }
    // The index is named after table and column: table "keyvalue" with column "note" gives
    // keyvalue_note. When this step fails the result is false, although the column has already
    // been added.
    if (!query.prepare(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(tableName, columnName)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: create index %2 column").arg(tableName, columnName)
            << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace Quarn
