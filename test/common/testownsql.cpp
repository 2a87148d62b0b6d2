/*
 * Runs the SQLite wrapper classes against real database files in one temporary directory: opening
 * and closing, preparing, binding and stepping statements, and caching prepared ones. Each test
 * opens its own file name there, so no test depends on rows left by another. The usual path is to
 * open a SqlDatabase, prepare a SqlQuery on it, bind, then call exec() or next() and read columns.
 * Where the state on disk matters, helpers that take a path look at the file apart from the
 * connection under test, and LockHolder stands in for a competing process.
 */
#include "journaltestutils.h"
#include "ownsql.h"
#include "preparedsqlquerymanager.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Quarn;
using namespace JournalTest;

class TestOwnSql : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Only builds a path and creates nothing, so the first open of a name starts without a file.
    QString dbPath(const QString &name) const { return _dir.filePath(name); }

private slots:
    // QTest runs this before the other slots and skips them if it fails, so the directory and the
    // busy timeout are settled before any database is opened.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Contention shows up at once instead of after SQLite's long busy wait.
        SqlDatabase::setBusyTimeout(10);
    }

    void testPrepareExecAndStep()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath(QStringLiteral("steps.db"))));

        // Blank text is not an error: prepare() returns 0 but leaves no statement behind. A caller
        // therefore has to ask isPrepared(), since the return code alone does not say that exec()
        // can work.
        SqlQuery blank(db);
        QCOMPARE(blank.prepare("   \n\t"), 0);
        QVERIFY(!blank.isPrepared());
        QVERIFY(!blank.exec());

        // SQLite resolves table names while preparing, so the failure shows there. Later calls on
        // the unprepared query must report failure too.
        SqlQuery missingTable(db);
        QVERIFY(missingTable.prepare("SELECT x FROM nowhere", true) != 0);
        QVERIFY(!missingTable.exec());
        QVERIFY(!missingTable.next().succeeded);

        SqlQuery create("CREATE TABLE t(a INTEGER, b TEXT);", db);
        QVERIFY(create.exec());
        // Prepared only after the CREATE has run, because the table must exist by then. The one
        // statement serves all three rows.
        SqlQuery insert("INSERT INTO t VALUES (?1, ?2);", db);
        for (int i = 0; i < 3; ++i) {
            insert.bindValue(1, i);
            insert.bindValue(2, QStringLiteral("row %1").arg(i));
            QVERIFY(insert.exec());
            QCOMPARE(insert.numRowsAffected(), 1);
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // without this the second round could not bind its values.
            insert.reset_and_clear_bindings();
        }

        // A statement that yields a row is not "executed" by exec().
        SqlQuery returning("INSERT INTO t VALUES (9, 'x') RETURNING a;", db);
        // The false result does not mean that nothing happened: SQLite makes the change before it
        // hands out the RETURNING row, which is why 9 appears in the list read below.
        QVERIFY(!returning.exec());

        // The leading blanks and lower-case keyword are deliberate: the query must still count as
        // a SELECT, and lastQuery() gives the text without those blanks.
        SqlQuery select("  select a, b FROM t ORDER BY a;", db);
        QVERIFY(select.isSelect());
        QCOMPARE(select.lastQuery(), QByteArray("select a, b FROM t ORDER BY a;"));
        QVERIFY(select.exec());
        QList<int> seen;
        // The end of the result is succeeded without hasRow, whereas an error clears succeeded.
        // exec() above consumed no row, so the first value read here is still 0.
        forever
        {
            const auto row = select.next();
            QVERIFY(row.succeeded);
            if (!row.hasRow)
                break;
            seen.append(select.intValue(0));
        }
        QCOMPARE(seen, (QList<int> { 0, 1, 2, 9 }));

        SqlQuery pragma("PRAGMA table_info('t');", db);
        QVERIFY(pragma.isPragma());
        QVERIFY(pragma.exec());
        auto row = pragma.next();
        QVERIFY(row.succeeded && row.hasRow);
        // Result columns count from 0, unlike parameters, which count from 1; column 1 of
        // table_info is the column name. The table has two columns, so the third next() reaches
        // the end.
        QCOMPARE(pragma.stringValue(1), QStringLiteral("a"));
        QVERIFY(pragma.next().hasRow);
        row = pragma.next();
        QVERIFY(row.succeeded && !row.hasRow);

        // The same object may be prepared again with another statement.
        QCOMPARE(pragma.prepare("SELECT count(*) FROM t"), 0);
        QVERIFY(pragma.next().hasRow);
        // Three rows from the loop plus the one from the RETURNING insert.
        QCOMPARE(pragma.intValue(0), 4);
    }

    // Supplies testBinding with one run per row: the value to bind, the SQLite storage class it
    // must get, and its text form.
    void testBinding_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("sqlType");
        QTest::addColumn<QString>("text");

        QTest::newRow("int") << QVariant(-42) << "integer"
                             << "-42";
        QTest::newRow("bool") << QVariant(true) << "integer"
                              << "1";
        QTest::newRow("double") << QVariant(1.5) << "real"
                                << "1.5";
        // Above the signed 32-bit maximum of 2147483647; squeezed into an int it would come back
        // as -294967296.
        QTest::newRow("uint") << QVariant(4000000000u) << "integer"
                              << "4000000000";
        QTest::newRow("int64") << QVariant(Q_INT64_C(-9000000000)) << "integer"
                               << "-9000000000";
        // SQLite integers are signed 64-bit, so 2^64 - 1 is stored with the same bits as -1.
        QTest::newRow("uint64 max keeps its bits") << QVariant(std::numeric_limits<quint64>::max()) << "integer"
                                                   << "-1";
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7, 89))) << "text"
                                   << "2024-02-29T13:05:07.089";
        QTest::newRow("time") << QVariant(QTime(1, 2, 3, 4)) << "text"
                              << "01:02:03.004";
        // A null QString becomes SQL NULL while an empty one stays text. The null byte array
        // further down differs from both expectations one might have: it is bound as empty text,
        // not as NULL.
        QTest::newRow("null string") << QVariant(QString()) << "null"
                                     << "";
        QTest::newRow("empty string") << QVariant(QStringLiteral("")) << "text"
                                      << "";
        QTest::newRow("string") << QVariant(QStringLiteral("Grüße ✓")) << "text"
                                << "Grüße ✓";
        QTest::newRow("null byte array") << QVariant(QByteArray()) << "text"
                                         << "";
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // "e" would otherwise become part of it.
        QTest::newRow("utf-8 byte array") << QVariant(QByteArray("Stra\xc3\x9f"
                                                                 "e"))
                                          << "text"
                                          << "Straße";
        QTest::newRow("other type as text") << QVariant(QUrl(QStringLiteral("https://example.org/a"))) << "text"
                                            << "https://example.org/a";
    }

    void testBinding()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, sqlType);
        QFETCH(QString, text);

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath(QStringLiteral("bind.db"))));
        // Both uses of ?1 share a single binding. typeof() reveals the storage class, which the
        // text alone would hide: an integer -42 and the string "-42" read the same.
        SqlQuery query("SELECT typeof(?1), CAST(?1 AS TEXT)", db);
        query.bindValue(1, value);
        QVERIFY(query.next().hasRow);
        QCOMPARE(query.stringValue(0), sqlType);
        QCOMPARE(query.stringValue(1), text);
        // Casting NULL to text yields NULL again, so this separates the null string from the empty
        // ones, whose text compares equal.
        QCOMPARE(query.nullValue(1), sqlType == QLatin1String("null"));
    }

    void testInt64RoundTrip()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath(QStringLiteral("int64.db"))));
        SqlQuery query("SELECT ?1, ?2", db);
        query.bindValue(1, Q_INT64_C(-5));
        // 18446744073709551614 does not fit a signed integer and is stored as -2; int64Value()
        // must give back the original unsigned value from those bits.
        query.bindValue(2, std::numeric_limits<quint64>::max() - 1);
        QVERIFY(query.next().hasRow);
        QCOMPARE(static_cast<qint64>(query.int64Value(0)), Q_INT64_C(-5));
        QCOMPARE(query.int64Value(1), std::numeric_limits<quint64>::max() - 1);
        // Reading an integer column as bytes yields its decimal text, not its binary form.
        QCOMPARE(query.baValue(0), QByteArray("-5"));
    }

    void testBindingOutOfRangeKeepsStatement()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath(QStringLiteral("range.db"))));
        // One parameter means that index 1 is the only valid one; 2 lies past the end and 0 before
        // the start.
        SqlQuery query("SELECT ?1", db);
        query.bindValue(1, 5);
        // Expected messages have to be registered before the call that logs them, and QTest fails
        // the test if one does not arrive. Code 25 is SQLITE_RANGE.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR binding SQL value:.*error: 25$")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \"res == 0\"")));
        query.bindValue(2, 7);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR binding SQL value:.*error: 25$")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \"res == 0\"")));
        query.bindValue(0, 7);
        QVERIFY(query.next().hasRow);
        // Both rejected calls left the earlier binding of 5 in place, and the statement still
        // runs.
        QCOMPARE(query.intValue(0), 5);
    }

    void testCloseFinalizesOpenStatements()
    {
        SqlDatabase db;
        const QString file = dbPath(QStringLiteral("close.db"));
        QVERIFY(db.openOrCreateReadWrite(file));
        SqlQuery create("CREATE TABLE t(a);", db);
        QVERIFY(create.exec());
        // Two kinds of open statement are left for close(): one never stepped, and one paused on a
        // row. SQLite will not fully close a connection while statements remain, so they must be
        // finalized first, although the SqlQuery objects live on.
        SqlQuery insert("INSERT INTO t VALUES (1);", db);
        SqlQuery select("SELECT a FROM t;", db);
        QVERIFY(select.next().succeeded);

        db.close();
        QVERIFY(!db.isOpen());
        QCOMPARE(db.errorCode(), 0);
        QVERIFY(!insert.isPrepared());
        QVERIFY(!insert.exec());
        QVERIFY(!db.transaction());
        QVERIFY(!db.commit());
        // The file is a sound database after the close.
        QCOMPARE(sqlColumn(file, "PRAGMA integrity_check;"), QStringList { QStringLiteral("ok") });
    }

    void testTransactions()
    {
        SqlDatabase db;
        const QString file = dbPath(QStringLiteral("tx.db"));
        QVERIFY(db.openOrCreateReadWrite(file));
        QVERIFY(db.transaction());
        SqlQuery create("CREATE TABLE t(a);", db);
        QVERIFY(create.exec());
        QVERIFY(!db.transaction()); // nested BEGIN is an error
        QVERIFY(!db.error().isEmpty());
        // The rejected inner BEGIN leaves the outer transaction open, so this commit succeeds and
        // the next one finds nothing to commit.
        QVERIFY(db.commit());
        QVERIFY(!db.commit());
        QCOMPARE(sqlColumn(file, "SELECT name FROM sqlite_master;"), QStringList { QStringLiteral("t") });
    }

    // A file that is not a database is replaced by a read-write open, together with the companion
    // files that would otherwise be replayed into the new one; a read-only open never touches it.
    void testDamagedFileIsReplaced()
    {
        const QString file = dbPath(QStringLiteral("random.db"));
        QByteArray garbage(64 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator rng(7);
        for (auto &byte : garbage)
            byte = char(rng.bounded(256));
        // The empty suffix stands for the database file itself.
        for (const auto &suffix : { "", "-wal", "-journal" }) {
            QFile out(file + QLatin1String(suffix));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(garbage);
        }

        {
            SqlDatabase db;
            QVERIFY(!db.openReadOnly(file));
            QVERIFY(!db.isOpen());
            QCOMPARE(fileContents(file), garbage);
        }

        SqlDatabase db;
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("Consistency check failed, removing broken db")));
        QVERIFY(db.openOrCreateReadWrite(file));
        // Checked before the first write, so the result reflects what the open left behind.
        QVERIFY(!QFile::exists(file + QLatin1String("-wal")));
        QVERIFY(!QFile::exists(file + QLatin1String("-journal")));
        SqlQuery create("CREATE TABLE t(a);", db);
        QVERIFY(create.exec());
        db.close();
        QCOMPARE(sqlColumn(file, "PRAGMA integrity_check;"), QStringList { QStringLiteral("ok") });
    }

    // Damage found by the check itself (not only an unreadable header) also replaces the file.
    void testReportedDamageReplacesFile()
    {
        const QString file = dbPath(QStringLiteral("damaged.db"));
        // Small pages spread 300 rows and their index over many pages, giving the damage something
        // to hit. The page size has to be set before the first table is created.
        QVERIFY(sqlExec(file,
            "PRAGMA page_size=512; CREATE TABLE t(a TEXT); CREATE INDEX ti ON t(a);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
            "INSERT INTO t SELECT printf('value %d', i) FROM n;"));
        // Overwrite the tail of the file (index and table pages) with junk, keeping the header.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        // More than eight pages of 512 bytes, so the first page, with the header and schema, lies
        // well inside the untouched half.
        QVERIFY(size > 4096);
        f.seek(size / 2);
        f.write(QByteArray(int(size - size / 2), '\x5a'));
        // Closing flushes QFile's buffer, so the junk is on disk before SQLite reads the file.
        f.close();

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        SqlQuery tables("SELECT count(*) FROM sqlite_master", db);
        QVERIFY(tables.next().hasRow);
        // The old schema had two entries, the table and its index; zero means a new, empty
        // database.
        QCOMPARE(tables.intValue(0), 0);
    }

    // Another process holding the file is no damage: the open fails, nothing is deleted, and the
    // data is there once the other process lets go.
    void testLockedFileIsLeftAlone()
    {
        const QString file = dbPath(QStringLiteral("locked.db"));
        QVERIFY(sqlExec(file, "CREATE TABLE t(a); INSERT INTO t VALUES ('kept');"));
        const QByteArray before = fileContents(file);

        {
            // The lock lasts for this block, so the open after it meets a free file.
            LockHolder holder(file);
            QVERIFY(holder.waitUntilLocked());

            SqlDatabase db;
            QVERIFY(!db.openOrCreateReadWrite(file));
            QVERIFY(!db.isOpen());
            // The low byte is the primary result code. An extended code such as 261 (5 + 256)
            // still reduces to 5, SQLITE_BUSY.
            QCOMPARE(db.errorCode() & 0xff, SQLITE_BUSY);
            QVERIFY2(db.error().contains(QLatin1String("locked")), qPrintable(db.error()));
            QCOMPARE(fileContents(file), before);
        }

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        SqlQuery select("SELECT a FROM t", db);
        QVERIFY(select.next().hasRow);
        QCOMPARE(select.stringValue(0), QStringLiteral("kept"));
    }

    // The check of an open reads the file through a cache of its own size; the connection it hands over has the page
    // cache that a connection of SQLite's defaults has, for a new file and for one with data, read-write or read-only.
    void testCheckedOpenKeepsThePageCacheSize()
    {
        // The setting belongs to a connection and not to the file, so it has to be read through
        // that connection's own handle. A failure returns 0.
        const auto cacheSize = [](sqlite3 *db) {
            sqlite3_stmt *stmt = nullptr;
            int size = 0;
            if (sqlite3_prepare_v2(db, "PRAGMA cache_size;", -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW)
                size = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
            return size;
        };
        // The expected size is measured on a plain connection, since SQLite's default can be
        // changed when the library is built.
        sqlite3 *plain = nullptr;
        QCOMPARE(sqlite3_open_v2(":memory:", &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const int usual = cacheSize(plain);
        sqlite3_close(plain);
        // Rules out a failed reading, which would otherwise match another failed reading below.
        QVERIFY(usual != 0);

        const QString file = dbPath(QStringLiteral("cachesize.db"));
        {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(file));
            QCOMPARE(cacheSize(db.sqliteDb()), usual);
        }
        QVERIFY(sqlExec(file,
            "CREATE TABLE t(a TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
            "INSERT INTO t SELECT printf('value %d', i) FROM n;"));
        {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(file));
            QCOMPARE(cacheSize(db.sqliteDb()), usual);
        }
        SqlDatabase db;
        QVERIFY(db.openReadOnly(file));
        QCOMPARE(cacheSize(db.sqliteDb()), usual);
    }

    // A write on a connection whose file another process locked gives up with SQLITE_BUSY.
    void testWriteAgainstLockGivesUp()
    {
        const QString file = dbPath(QStringLiteral("busywrite.db"));
        QVERIFY(sqlExec(file, "CREATE TABLE t(a);"));
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        // Prepared before the lock is taken, so the failure comes from exec() and not from
        // preparing.
        SqlQuery insert("INSERT INTO t VALUES (1);", db);
        QVERIFY(insert.isPrepared());

        LockHolder holder(file);
        QVERIFY(holder.waitUntilLocked());
        QVERIFY(!insert.exec());
        QCOMPARE(insert.errorId(), SQLITE_BUSY);
        holder.release();

        // The failed statement is still usable: after a reset the same object runs without being
        // prepared again.
        insert.reset_and_clear_bindings();
        QVERIFY(insert.exec());
    }

    void testOpenFailures()
    {
        SqlDatabase db;
        // SQLite can create a missing file but not its missing parent directories.
        QVERIFY(!db.openOrCreateReadWrite(_dir.filePath(QStringLiteral("missing/dir/x.db"))));
        QVERIFY(!db.isOpen());
        QCOMPARE(db.errorCode(), SQLITE_CANTOPEN);
        QVERIFY(!db.openReadOnly(_dir.filePath(QStringLiteral("absent.db"))));
        // A read-only open must not leave an empty file behind when the target does not exist.
        QVERIFY(!QFile::exists(_dir.filePath(QStringLiteral("absent.db"))));
    }

    void testStatementCache()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(dbPath(QStringLiteral("cache.db"))));
        // Declared after the connection and before the handles, so destruction runs in reverse:
        // handles first, then the cache, then the connection its statements belong to.
        PreparedSqlQueryManager cache;

        {
            const auto first = cache.get(PreparedSqlQueryManager::KeyValueByKey, "SELECT ?1", db);
            QVERIFY(first);
            first->bindValue(1, 11);
            QVERIFY(first->next().hasRow);
            QCOMPARE(first->intValue(0), 11);
        }
        {
            // Same key, other text: the slot keeps the statement it was prepared with, and
            // releasing the handle cleared the earlier binding.
            const auto second = cache.get(PreparedSqlQueryManager::KeyValueByKey, "SELECT 99", db);
            QVERIFY(second);
            QCOMPARE(second->lastQuery(), QByteArray("SELECT ?1"));
            QVERIFY(second->next().hasRow);
            QVERIFY(second->nullValue(0));
        }
        {
            // This form passes neither text nor connection, so it relies on the slot having been
            // filled already.
            const auto withoutText = cache.get(PreparedSqlQueryManager::KeyValueByKey);
            QVERIFY(withoutText);
        }

        QTest::ignoreMessage(QtCriticalMsg, "SQLITE Prepare error");
        const auto broken = cache.get(PreparedSqlQueryManager::DeleteKeyValue, "DELETE FROM nowhere", db);
        // A failed prepare yields a handle that tests false, so callers must check it before use.
        QVERIFY(!broken);

        // After the connection closes, the slot prepares again on the new connection.
        db.close();
        QVERIFY(db.openOrCreateReadWrite(dbPath(QStringLiteral("cache.db"))));
        const auto again = cache.get(PreparedSqlQueryManager::KeyValueByKey, "SELECT ?1 + 1", db);
        QVERIFY(again);
        // The new text is taken this time because closing the connection left the slot without a
        // usable statement.
        QCOMPARE(again->lastQuery(), QByteArray("SELECT ?1 + 1"));
        again->bindValue(1, 1);
        QVERIFY(again->next().hasRow);
        QCOMPARE(again->intValue(0), 2);
    }
};

// Gives the test a main() with a core application and no GUI. The moc include below is needed
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestOwnSql)
#include "testownsql.moc"
