// The journal's look-up path: a journal deleted under an open connection is still noticed although
// look-ups no longer ask the file system each time, and the values of a row come back exactly as
// they were stored (NULL and empty text apart, every kind of binding the same as through QVariant).

#include "journaltestutils.h"
#include "ownsql.h"
#include "syncjournaldb.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <thread>

using namespace Quarn;
using namespace JournalTest;

namespace {

const QRegularExpression fileGoneWarning(QStringLiteral("^Database open, but file .* does not exist$"));

void removeJournalFiles(const QString &path)
{
    for (const auto &suffix : { "", "-wal", "-shm", "-journal" })
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

class TestJournalLookups : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _counter = 0;

    QString newJournalPath()
    {
        const QString folder = _dir.filePath(QStringLiteral("f%1").arg(++_counter));
        QDir().mkpath(folder);
        return folder + QLatin1String("/.sync_lookups.db");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        SqlDatabase::setBusyTimeout(10);
    }

    // Whatever came last before the deletion, the next operation fails once and the one after it works
    // on a new, empty journal: nothing goes on reading or writing a file that is no longer there.
    void testDeletedJournalNoticedAtOnce_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("write");

        for (const auto &before : { "open", "connect by a look-up", "commit", "begin", "close" }) {
            QTest::addRow("%s, then a look-up", before) << QString::fromLatin1(before) << false;
            QTest::addRow("%s, then a write", before) << QString::fromLatin1(before) << true;
        }
    }

    void testDeletedJournalNoticedAtOnce()
    {
        QFETCH(QString, before);
        QFETCH(bool, write);

        const QString path = newJournalPath();
        SyncJournalDb db(path);
        QVERIFY(db.setFileRecord(makeRecord("kept")));
        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
        QVERIFY(got.isValid());

        if (before == u"open") {
            QVERIFY(db.open());
        } else if (before == u"connect by a look-up") {
            db.close();
            QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
            QVERIFY(got.isValid());
        } else if (before == u"commit") {
            db.commit(QStringLiteral("test"), false);
        } else if (before == u"begin") {
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
            QVERIFY(db.setFileRecord(makeRecord("in-transaction")));
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        } else if (before == u"close") {
            db.close();
        }

        removeJournalFiles(path);
        const bool wasOpen = db.isOpen();
        if (wasOpen)
            QTest::ignoreMessage(QtWarningMsg, fileGoneWarning);

        if (write) {
            const auto written = db.setFileRecord(makeRecord("new"));
            QCOMPARE(bool(written), !wasOpen);
        } else {
            QCOMPARE(db.getFileRecord(QByteArray("kept"), &got), !wasOpen);
            QVERIFY(!got.isValid());
        }

        // The next operation builds a new journal at the same place; the old records are gone.
        QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
        QVERIFY(!got.isValid());
        QVERIFY(db.exists());
        QVERIFY(db.isOpen());
        if (write && !wasOpen) {
            QVERIFY(db.getFileRecord(QByteArray("new"), &got));
            QVERIFY(got.isValid());
        }
    }

    // Inside a run of look-ups the file is asked for only now and then: a deletion in the middle of the
    // run is noticed a little later, never missed, and the journal then starts afresh.
    void testDeletedJournalNoticedDuringLookups()
    {
        const QString path = newJournalPath();
        SyncJournalDb db(path);
        QVERIFY(db.setFileRecord(makeRecord("kept")));
        SyncJournalFileRecord got;
        for (int i = 0; i < 100; ++i) {
            QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
            QVERIFY(got.isValid());
        }

        removeJournalFiles(path);
        QTest::ignoreMessage(QtWarningMsg, fileGoneWarning);
        // Until the file is missed, a look-up still sees the record the file held.
        bool noticed = false;
        bool sawOtherRecord = false;
        const auto lookUp = [&] {
            if (!noticed) {
                noticed = !db.getFileRecord(QByteArray("kept"), &got);
                sawOtherRecord = sawOtherRecord || (!noticed && !got.isValid());
            }
            return noticed;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lookUp(), 10000);
        QVERIFY(!sawOtherRecord);
        QVERIFY(!db.isOpen());
        QVERIFY(!got.isValid());

        QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
        QVERIFY(!got.isValid());
        QVERIFY(db.exists());
    }

    // Text columns: NULL is a null string, empty text an empty one, and non-ASCII text survives,
    // also characters outside the basic plane.
    void testTextColumns_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QString>("text");

        QTest::newRow("NULL") << QByteArray("SELECT NULL") << true << QString();
        QTest::newRow("empty text") << QByteArray("SELECT ''") << false << QString();
        QTest::newRow("ascii") << QByteArray("SELECT 'Alice'") << false << QStringLiteral("Alice");
        QTest::newRow("two- and three-byte characters") << QByteArray("SELECT 'Gr\xc3\xbc\xc3\x9f"
                                                                      "e \xe2\x9c\x93'")
                                                        << false << QStringLiteral("Grüße ✓");
        QTest::newRow("four-byte character")
            << QByteArray("SELECT 'a\xf0\x9f\x98\x80z'") << false << QString::fromUtf8("a\xf0\x9f\x98\x80z");
        QTest::newRow("integer as text") << QByteArray("SELECT 42") << false << QStringLiteral("42");
    }

    void testTextColumns()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, isNull);
        QFETCH(QString, text);

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newJournalPath()));
        SqlQuery query(sql, db);
        QVERIFY(query.next().hasRow);
        const QString value = query.stringValue(0);
        QCOMPARE(value.isNull(), isNull);
        QCOMPARE(value, text);
        QCOMPARE(query.nullValue(0), isNull);
        // The bytes read without a copy are those of the copying read.
        QCOMPARE(query.rawBaValue(0), query.baValue(0));
    }

    // The direct bindings of 64-bit integers, byte arrays and strings store what the QVariant path stores.
    void testDirectBindingsMatchVariantBindings_data()
    {
        QTest::addColumn<QVariant>("value");

        QTest::newRow("int64 0") << QVariant::fromValue(qint64(0));
        QTest::newRow("int64 negative") << QVariant::fromValue(qint64(-8235331962034358849));
        QTest::newRow("int64 min") << QVariant::fromValue(std::numeric_limits<qint64>::min());
        QTest::newRow("int64 max") << QVariant::fromValue(std::numeric_limits<qint64>::max());
        QTest::newRow("null byte array") << QVariant(QByteArray());
        QTest::newRow("empty byte array") << QVariant(QByteArray(""));
        QTest::newRow("byte array with utf-8") << QVariant(QByteArray("a/b\xc3\xa9"));
        QTest::newRow("null string") << QVariant(QString());
        QTest::newRow("empty string") << QVariant(QStringLiteral(""));
        QTest::newRow("string") << QVariant(QStringLiteral("Zoë ✓"));
    }

    void testDirectBindingsMatchVariantBindings()
    {
        QFETCH(QVariant, value);

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newJournalPath()));
        SqlQuery query("SELECT typeof(?1), quote(?1), typeof(?2), quote(?2), ?1 IS ?2", db);
        query.bindValue(1, value);
        switch (value.metaType().id()) {
        case QMetaType::LongLong:
            query.bindValue(2, value.value<qint64>());
            break;
        case QMetaType::QByteArray:
            query.bindValue(2, value.toByteArray());
            break;
        default:
            query.bindValue(2, value.toString());
            break;
        }
        QVERIFY(query.next().hasRow);
        QCOMPARE(query.stringValue(2), query.stringValue(0));
        QCOMPARE(query.stringValue(3), query.stringValue(1));
        QCOMPARE(query.intValue(4), 1);
    }

    // A record's strings come back as they went in: a null lock owner stays null, an empty one empty,
    // and text in several scripts is unchanged, in the single look-up and in the listing alike.
    void testRecordStringsRoundTrip()
    {
        SyncJournalDb db(newJournalPath());
        auto rec = makeRecord("dir/Grüße ✓.txt");
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerDisplayName = QString::fromUtf8("Zoë \xf0\x9f\x98\x80");
        rec._lockstate._lockOwnerId = QStringLiteral("");
        rec._lockstate._lockOwnerEditor = QString();
        rec._lockstate._lockToken = QStringLiteral("token-ü");
        rec._livePhotoFile = QStringLiteral("Grüße.mov");
        rec._remotePerm = RemotePermissions::fromDbValue("WDNVCKR");
        rec._checksumHeader = "SHA1:abc";
        QVERIFY(db.setFileRecord(rec));

        const auto check = [&rec](const SyncJournalFileRecord &got) {
            QVERIFY(got.isValid());
            QVERIFY(got == rec);
            QCOMPARE(got._remotePerm.toDbValue(), rec._remotePerm.toDbValue());
            QCOMPARE(got._lockstate._lockOwnerDisplayName, rec._lockstate._lockOwnerDisplayName);
            QVERIFY(!got._lockstate._lockOwnerId.isNull());
            QVERIFY(got._lockstate._lockOwnerId.isEmpty());
            QVERIFY(got._lockstate._lockOwnerEditor.isNull());
            QCOMPARE(got._lockstate._lockToken, rec._lockstate._lockToken);
            QCOMPARE(got._livePhotoFile, rec._livePhotoFile);
        };

        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(rec._path, &got));
        check(got);

        int listed = 0;
        QVERIFY(db.listFilesInPath("dir", [&](const SyncJournalFileRecord &row) {
            ++listed;
            check(row);
        }));
        QCOMPARE(listed, 1);
    }

    // A folder's records: its direct children only, whole, in the order in which QString compares their names
    // (which is neither the byte order of their UTF-8 forms nor the journal's order with a '/' after each name);
    // the rows are those of the first read, whatever is written while they are taken. The same whether the folder
    // is read at once and put in order here or, above the bound, sorted by the journal and read one at a time.
    void testFolderRecordsInNameOrder_data()
    {
        QTest::addColumn<qsizetype>("heldAtMost");
        QTest::newRow("held, no bound") << qsizetype(0);
        QTest::newRow("held, exactly at the bound") << qsizetype(9);
        QTest::newRow("one record over the bound") << qsizetype(8);
        QTest::newRow("far over the bound") << qsizetype(1);
    }

    void testFolderRecordsInNameOrder()
    {
        QFETCH(qsizetype, heldAtMost);
        SyncJournalDb db(newJournalPath());
        const QStringList names { QStringLiteral("a"), QStringLiteral("a b"), QStringLiteral("a-b"),
            QStringLiteral("B"), QString(QChar(0xE000)), QString(QChar(0xFF21)), QStringLiteral("\U0001F600"),
            QStringLiteral("x\U00010400"), QStringLiteral("x\uFFFD") };
        // stored in an order of their own, which the index gives back
        for (auto name = names.crbegin(); name != names.crend(); ++name) {
            QVERIFY(db.setFileRecord(makeRecord((QStringLiteral("dir/") + *name).toUtf8())));
        }
        for (const QByteArray path : { "dir", "dir/a/deeper", "dirx", "other/x" }) {
            QVERIFY(db.setFileRecord(makeRecord(path, ROdidEnums::ItemTypeDirectory)));
        }

        QStringList expected = names;
        std::sort(expected.begin(), expected.end());
        auto records = db.readFilesInPath("dir", heldAtMost);
        QStringList got;
        SyncJournalFileRecord record;
        while (records.next(&record)) {
            got.append(QString::fromUtf8(record._path));
            QCOMPARE(record._etag, "etag-" + record._path);
            if (got.size() == 1) {
                QVERIFY(db.deleteFileRecord(QStringLiteral("dir/") + expected.last()));
                QVERIFY(db.setFileRecord(makeRecord("dir/new")));
            }
        }
        QVERIFY(!records.failed());
        for (auto &name : expected) {
            name.prepend(QStringLiteral("dir/"));
        }
        QCOMPARE(got, expected);

        auto top = db.readFilesInPath(QByteArray(), heldAtMost);
        got.clear();
        while (top.next(&record)) {
            got.append(QString::fromUtf8(record._path));
        }
        QVERIFY(!top.failed());
        QCOMPARE(got, (QStringList { QStringLiteral("dir"), QStringLiteral("dirx") }));
    }

    // A folder of many records, written in an order neither the names' nor their reverse, comes back whole: every
    // record once, in name order, each with its own values.
    void testFolderOfManyRecords()
    {
        SyncJournalDb db(newJournalPath());
        constexpr int count = 3000;
        QVERIFY(db.open());
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("many"));
        for (int i = 0; i < count; ++i) {
            // 7 and 3000 have no common divisor: every number once
            auto record = makeRecord("many/f" + QByteArray::number(i * 7 % count));
            record._checksumHeader = "SHA1:" + record._path.toHex();
            QVERIFY(db.setFileRecord(record));
        }
        db.commit(QStringLiteral("many"));

        QByteArrayList expected;
        for (int i = 0; i < count; ++i)
            expected.append("many/f" + QByteArray::number(i));
        std::sort(expected.begin(), expected.end());
        auto records = db.readFilesInPath("many", 0);
        QVERIFY(records.readWhole());
        QByteArrayList got;
        SyncJournalFileRecord record;
        while (records.next(&record)) {
            got.append(record._path);
            QCOMPARE(record._etag, "etag-" + record._path);
            QCOMPARE(record._fileId, "id-" + record._path);
            QCOMPARE(record._checksumHeader, "SHA1:" + record._path.toHex());
        }
        QVERIFY(!records.failed());
        QCOMPARE(got, expected);
    }

    // A record taken from a folder read whole is the taker's to change: a value changed, grown or dropped leaves the
    // record's other values, and those of the folder's other records, as they were.
    void testFolderRecordValuesChangeAlone()
    {
        SyncJournalDb db(newJournalPath());
        for (const QByteArray path : { "d/1", "d/2" }) {
            auto record = makeRecord(path);
            record._checksumHeader = "SHA1:" + path.toHex();
            QVERIFY(db.setFileRecord(record));
        }
        auto records = db.readFilesInPath("d");
        SyncJournalFileRecord first;
        SyncJournalFileRecord second;
        QVERIFY(records.next(&first));
        QVERIFY(records.next(&second));

        first._path.append("-longer-than-before");
        first._etag[0] = 'E';
        QCOMPARE(first._path, "d/1-longer-than-before");
        QCOMPARE(first._etag, "Etag-d/1");
        QCOMPARE(first._fileId, "id-d/1");
        QCOMPARE(first._checksumHeader, "SHA1:" + QByteArray("d/1").toHex());
        // the last value left grows where the others were
        first._path = QByteArray();
        first._etag.clear();
        first._checksumHeader = QByteArray();
        first._fileId.append(QByteArray(100, 'x'));
        QCOMPARE(first._fileId, "id-d/1" + QByteArray(100, 'x'));
        QCOMPARE(second._path, "d/2");
        QCOMPARE(second._etag, "etag-d/2");
        QCOMPARE(second._fileId, "id-d/2");
        QCOMPARE(second._checksumHeader, "SHA1:" + QByteArray("d/2").toHex());
    }

    // Records read whole stand for a read made now only while the journal is as it was at their read: a row written
    // since (of any folder), a connection opened anew and a folder read over the bound (read as it is taken) make
    // them out of date; look-ups leave them current.
    void testFolderRecordsCurrent_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("current");
        QTest::newRow("nothing") << QStringLiteral("nothing") << true;
        QTest::newRow("look-ups") << QStringLiteral("look-ups") << true;
        QTest::newRow("a record of the folder written") << QStringLiteral("write") << false;
        QTest::newRow("a record of another folder written") << QStringLiteral("write elsewhere") << false;
        QTest::newRow("a record of the folder removed") << QStringLiteral("remove") << false;
        QTest::newRow("the journal closed") << QStringLiteral("close") << false;
        QTest::newRow("the journal closed and opened again") << QStringLiteral("reopen") << false;
        QTest::newRow("read over the bound") << QStringLiteral("over the bound") << false;
    }

    void testFolderRecordsCurrent()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, current);
        SyncJournalDb db(newJournalPath());
        for (const QByteArray path : { "d/1", "d/2", "e/1" }) {
            QVERIFY(db.setFileRecord(makeRecord(path)));
        }
        auto records = db.readFilesInPath("d", meanwhile == u"over the bound" ? 1 : 0);
        QVERIFY(!records.failed());
        QCOMPARE(records.readWhole(), meanwhile != u"over the bound");
        QCOMPARE(db.isCurrent(records), records.readWhole());
        if (meanwhile == u"look-ups") {
            SyncJournalFileRecord got;
            QVERIFY(db.getFileRecord(QByteArray("d/1"), &got));
            QVERIFY(got.isValid());
            auto other = db.readFilesInPath("e");
            QVERIFY(other.next(&got));
        } else if (meanwhile == u"write") {
            QVERIFY(db.setFileRecord(makeRecord("d/3")));
        } else if (meanwhile == u"write elsewhere") {
            QVERIFY(db.setFileRecord(makeRecord("e/2")));
        } else if (meanwhile == u"remove") {
            QVERIFY(db.deleteFileRecord(QStringLiteral("d/2")));
        } else if (meanwhile == u"close") {
            db.close();
        } else if (meanwhile == u"reopen") {
            db.close();
            QVERIFY(db.open());
        }
        QCOMPARE(db.isCurrent(records), current);

        // Current or not, the records are those of the time of the read.
        if (records.readWhole()) {
            QStringList got;
            SyncJournalFileRecord record;
            while (records.next(&record)) {
                got.append(QString::fromUtf8(record._path));
            }
            QCOMPARE(got, (QStringList { QStringLiteral("d/1"), QStringLiteral("d/2") }));
        }
    }

    // The walk asks whether a folder's records are still current while the journal's reader holds the journal for its
    // read of another folder: the answer does not wait for that read, which changes nothing, and a write on the other
    // thread that ends before the next question counts there.
    void testFolderRecordsCurrentWhileTheJournalIsHeld()
    {
        SyncJournalDb db(newJournalPath());
        for (const QByteArray path : { "d/1", "e/1" }) {
            QVERIFY(db.setFileRecord(makeRecord(path)));
        }
        auto records = db.readFilesInPath("d");
        QVERIFY(records.readWhole());

        QSemaphore inside;
        QSemaphore answered;
        bool answeredInTime = false;
        bool written = false;
        std::thread reader([&] {
            db.listFilesInPath("e", [&](const SyncJournalFileRecord &) {
                inside.release();
                // A question that waits for the lock is answered only once this gives up.
                answeredInTime = answered.tryAcquire(1, 10000);
            });
            written = bool(db.setFileRecord(makeRecord("e/2")));
        });
        QVERIFY(inside.tryAcquire(1, 10000));
        const bool currentWhileHeld = db.isCurrent(records);
        answered.release();
        reader.join();
        QVERIFY(answeredInTime);
        QVERIFY(currentWhileHeld);
        QVERIFY(written);
        QVERIFY(!db.isCurrent(records));
    }

    // A read one record at a time (a folder over the bound) cut off by the journal's closing ends as a failure, not
    // as the end of the records; a folder of no records just ends.
    void testFolderRecordsCutOff()
    {
        SyncJournalDb db(newJournalPath());
        for (const QByteArray path : { "d/1", "d/2", "d/3" }) {
            QVERIFY(db.setFileRecord(makeRecord(path)));
        }
        auto records = db.readFilesInPath("d", 1);
        SyncJournalFileRecord record;
        QVERIFY(records.next(&record));
        QCOMPARE(record._path, "d/1");
        db.close();
        QVERIFY(!records.next(&record));
        QVERIFY(records.failed());

        auto none = db.readFilesInPath("nothing");
        QVERIFY(!none.next(&record));
        QVERIFY(!none.failed());
    }
};

QTEST_GUILESS_MAIN(TestJournalLookups)
#include "testjournallookups.moc"
