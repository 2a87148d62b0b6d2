#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace Quarn {

RODID_EXPORT const QLoggingCategory &lcSql();

class SqlQuery;

// One SQLite connection. Opening checks the file; a read-write open replaces a damaged file.
class RODID_EXPORT SqlDatabase
{
    Q_DISABLE_COPY_MOVE(SqlDatabase)

public:
    SqlDatabase();
    ~SqlDatabase();

    bool isOpen() const;
    // The file names of the next opens are taken as given, their symbolic links not resolved first (SQLite's
    // default). A name through a folder descriptor (/proc/self/fd/N/name) then reaches the folder the descriptor
    // holds, also where a file system has been mounted over that folder's path since; the companion files (-wal,
    // -shm, -journal) are named after it and lie there too.
    void setNamesTakenAsGiven(bool asGiven) { _namesTakenAsGiven = asGiven; }
    bool openOrCreateReadWrite(const QString &filename);
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    QString error() const;
    int errorCode() const;
    sqlite3 *sqliteDb();

    // Busy timeout given to every connection opened afterwards (5000 ms unless changed).
    // Tests lower it so that contention is seen without long waits.
    static void setBusyTimeout(int msec);
    static int busyTimeout();

private:
    enum CheckDbResult {
        CheckPassed = 0,
        CheckPrepareFailed = 1,
        CheckRunFailed = 2,
        CheckReportedDamage = 3,
    };

    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    void storeResult(int rc);
    bool isDamage(CheckDbResult result) const;
    bool removeDatabaseFiles(const QString &filename);
    void closeKeepingError();

    sqlite3 *_connection = nullptr;
    bool _namesTakenAsGiven = false;
    QString _errorText;
    int _errorCode = 0;
    QSet<SqlQuery *> _openStatements;

    friend class SqlQuery;
};

// One statement on a database.
class RODID_EXPORT SqlQuery
{
    Q_DISABLE_COPY_MOVE(SqlQuery)

public:
    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    struct NextResult
    {
        bool succeeded = false;
        bool hasRow = false;
    };

    int prepare(const QByteArray &sql, bool allow_failure = false);
    bool exec();
    NextResult next();

    template<typename T> void bindValue(int pos, const T &value) { bindValueInternal(pos, QVariant::fromValue(value)); }
    // The types bound for every row of the journal, bound as bindValueInternal binds them but without
    // the detour through QVariant.
    void bindValue(int pos, qint64 value);
    void bindValue(int pos, const QByteArray &value);
    void bindValue(int pos, const QString &value);

    void reset_and_clear_bindings();

    int intValue(int index) const;
    quint64 int64Value(int index) const;
    QByteArray baValue(int index) const;
    // The column's bytes without a copy, for a value that is used at once: valid only until the statement
    // steps, is reset or the column is read in another form.
    QByteArray rawBaValue(int index) const;
    QString stringValue(int index) const;
    bool nullValue(int index) const;

    int numRowsAffected() const;
    bool isSelect() const;
    bool isPragma() const;
    bool isPrepared() const { return _stmt != nullptr; }
    // The statement itself, for readers that take many columns of many rows straight from SQLite.
    sqlite3_stmt *sqliteStatement() const { return _stmt; }
    const QByteArray &lastQuery() const;
    QString error() const;
    int errorId() const;

private:
    void bindValueInternal(int pos, const QVariant &value);
    void bindFailed(int res, const QVariant &value);
    void finish();
    void storeResult(int rc);

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_connection = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _errorText;
    int _errorCode = 0;
    QByteArray _sqlText;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace Quarn
