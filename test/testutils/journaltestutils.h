#pragma once

// Shared helpers of the journal tests: reading a database file through SQLite itself (not through
// the code under test) and a second process that holds a database locked.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QVariant>

#include "syncjournaldb.h"
#include "testpaths.h"

#include <sqlite3.h>

namespace JournalTest {

// A file record with every field the journal compares filled in from the path.
inline Quarn::SyncJournalFileRecord makeRecord(
    const QByteArray &path, ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile)
{
    Quarn::SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._modtime = 1700000000;
    rec._etag = "etag-" + path;
    rec._fileId = "id-" + path;
    rec._inode = 1000 + qHash(path) % 100000;
    rec._fileSize = 10;
    return rec;
}

// A connection of our own on the file, with the journal's SQL function, which its index needs.
inline sqlite3 *openDb(const QString &dbFile, int flags)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbFile.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 0);
    sqlite3_create_function(
        db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context *ctx, int, sqlite3_value **argv) {
            const QByteArray path(
                reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
            const qsizetype slash = path.lastIndexOf('/');
            sqlite3_result_int64(ctx, Quarn::SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
        },
        nullptr, nullptr);
    return db;
}

// Every row of a query on the file, values as QVariant (invalid for NULL).
inline QList<QVariantList> sqlRows(const QString &dbFile, const QByteArray &sql, QString *error = nullptr)
{
    QList<QVariantList> rows;
    sqlite3 *db = openDb(dbFile, SQLITE_OPEN_READWRITE);
    if (!db) {
        if (error)
            *error = QStringLiteral("cannot open");
        return rows;
    }
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
    while (stmt && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QVariantList row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                row.append(QVariant::fromValue<qlonglong>(sqlite3_column_int64(stmt, i)));
                break;
            case SQLITE_FLOAT:
                row.append(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_NULL:
                row.append(QVariant());
                break;
            default:
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i))));
                break;
            }
        }
        rows.append(row);
    }
    if (error)
        *error = rc == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The first column of every row, as text.
inline QStringList sqlColumn(const QString &dbFile, const QByteArray &sql)
{
    QStringList values;
    for (const auto &row : sqlRows(dbFile, sql))
        values.append(row.value(0).isNull() ? QStringLiteral("NULL") : row.value(0).toString());
    return values;
}

inline QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

inline bool sqlExec(const QString &dbFile, const QByteArray &sql)
{
    sqlite3 *db = openDb(dbFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const bool ok = db && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

inline QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A python3 child that holds an exclusive lock on a database until it is released.
class LockHolder
{
public:
    explicit LockHolder(const QString &dbFile)
    {
        static const char script[] = "import sqlite3, sys\n"
                                     "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                     "db.execute('PRAGMA locking_mode=EXCLUSIVE')\n"
                                     "db.execute('BEGIN EXCLUSIVE')\n"
                                     "print('locked', flush=True)\n"
                                     "sys.stdin.readline()\n"
                                     "db.execute('ROLLBACK')\n";
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(TestPaths::python(), { QStringLiteral("-c"), QString::fromLatin1(script), dbFile });
    }
    ~LockHolder() { release(); }

    // Waits for the child to report the lock; false when it ended or failed.
    bool waitUntilLocked()
    {
        QByteArray out;
        while (!out.contains("locked\n")) {
            if (!_process.waitForReadyRead(20000))
                return false;
            out += _process.readAllStandardOutput();
        }
        return true;
    }

    void release()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.write("\n");
        _process.closeWriteChannel();
        _process.waitForFinished(20000);
    }

private:
    QProcess _process;
};

} // namespace JournalTest
