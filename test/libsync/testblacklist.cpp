// The error blacklist decisions: how long a failing path is skipped, and what a failure does to the journal's
// blacklist row and to the item's status.

#include "errorblacklist.h"
#include "syncjournaldb.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Quarn;

namespace {

// A failed file item with fixed values, from which the tests change single fields. The error text
// and the etag are derived from the arguments, for example "failed with 500" and "etag-f.txt", so
// that a value taken from the wrong item can be told apart. The two blacklist flags are left as
// they are; tests that need them set them.
SyncFileItem failedItem(const QString &path, SyncFileItem::Status status, quint16 httpCode)
{
    SyncFileItem item;
    item._path = path;
    item._type = ROdidEnums::ItemTypeFile;
    item._status = status;
    item._httpResultCode = httpCode;
    item._errorString = QStringLiteral("failed with %1").arg(httpCode);
    item._modtime = 1700000000;
    item._etag = "etag-" + path.toUtf8();
    return item;
}

} // namespace

// The first tests call the deciding functions directly, with bounds, old row and time as plain
// arguments. The later ones go through blacklistUpdate() and read the stored row back from a real
// journal database.
class TestBlacklist : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    // Gives each journal a file name of its own within the shared directory: j1.db, j2.db and so
    // on.
    int _counter = 0;

private Q_SLOTS:
    // Qt Test calls this before each test function, and again for each data row. Every row
    // therefore starts with an empty journal, and retry counts can't carry over from one to the
    // next.
    void init() { _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral("j%1.db").arg(++_counter))); }
    void cleanup() { _journal.reset(); }

    void testBounds_data()
    {
        QTest::addColumn<QByteArray>("minimumText");
        QTest::addColumn<QByteArray>("maximumText");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");

        // Without any text the bounds are 25 and 86400 seconds, the latter being one day.
        QTest::newRow("unset") << QByteArray() << QByteArray() << qint64(25) << qint64(86400);
        QTest::newRow("min below floor") << QByteArray("10") << QByteArray() << qint64(25) << qint64(86400);
        QTest::newRow("min negative") << QByteArray("-100") << QByteArray() << qint64(25) << qint64(86400);
        // Text that is not a number counts as unset and does not cause an error.
        QTest::newRow("min text") << QByteArray("soon") << QByteArray() << qint64(25) << qint64(86400);
        QTest::newRow("min raised") << QByteArray("100") << QByteArray() << qint64(100) << qint64(86400);
        // A positive maximum below the minimum is raised to the minimum: 10 becomes 25, so that
        // the range is never turned around.
        QTest::newRow("max below min") << QByteArray() << QByteArray("10") << qint64(25) << qint64(25);
        // Zero, negative numbers and text are handled differently from a small maximum: they bring
        // back the default of 86400 and are not raised to the minimum.
        QTest::newRow("max zero") << QByteArray() << QByteArray("0") << qint64(25) << qint64(86400);
        QTest::newRow("max negative") << QByteArray() << QByteArray("-1") << qint64(25) << qint64(86400);
        QTest::newRow("max text") << QByteArray() << QByteArray("week") << qint64(25) << qint64(86400);
        QTest::newRow("max lowered") << QByteArray() << QByteArray("3600") << qint64(25) << qint64(3600);
        // The maximum is compared with the minimum that was read, not with the floor of 25, so 100
        // becomes 500.
        QTest::newRow("both, max below min") << QByteArray("500") << QByteArray("100") << qint64(500) << qint64(500);
    }

    void testBounds()
    {
        QFETCH(QByteArray, minimumText);
        QFETCH(QByteArray, maximumText);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        const auto bounds = errorBlacklistBoundsFrom(minimumText, maximumText);
        QCOMPARE(bounds.minimum, minimum);
        QCOMPARE(bounds.maximum, maximum);
    }

    // Repeated failures of one path, each row built from the one before.
    void testDurationsOverFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<QList<qint64>>("durations");

        const int normal = SyncFileItem::NormalError;
        // Each failure multiplies the wait by five, starting at the minimum. After 78125 the next
        // step would be 390625, which is cut to the maximum of 86400 and stays there.
        QTest::newRow("normal error") << normal << 500 << qint64(25) << qint64(86400)
                                      << QList<qint64> { 25, 125, 625, 3125, 15625, 78125, 86400, 86400 };
        // A 403 grows in the same way but has a cap of 3600: 3125 times five is 15625, so the
        // fifth failure already waits 3600.
        QTest::newRow("firewall 403") << normal << 403 << qint64(25) << qint64(86400)
                                      << QList<qint64> { 25, 125, 625, 3125, 3600, 3600, 3600 };
        // 413 and 415 don't grow step by step. The first failure already gets the maximum.
        QTest::newRow("too large 413") << normal << 413 << qint64(25) << qint64(86400)
                                       << QList<qint64> { 86400, 86400, 86400 };
        QTest::newRow("unsupported 415") << normal << 415 << qint64(25) << qint64(86400)
                                         << QList<qint64> { 86400, 86400 };
        // Soft errors get a row and a rising retry count, but a wait of zero.
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << 500 << qint64(25) << qint64(86400)
                                    << QList<qint64> { 0, 0, 0 };
        // 100, then 500, then 2500 cut to the raised bounds' maximum of 1000.
        QTest::newRow("raised bounds") << normal << 500 << qint64(100) << qint64(1000)
                                       << QList<qint64> { 100, 500, 1000, 1000 };
        // The cap of a 403 does not lift a lower maximum: 3125 is cut to 1000, not to 3600.
        QTest::newRow("403 under a low maximum")
            << normal << 403 << qint64(25) << qint64(1000) << QList<qint64> { 25, 125, 625, 1000, 1000 };
        // Here the minimum of 7200 lies above the 403 cap of 3600, and the minimum wins.
        QTest::newRow("403 under a high minimum")
            << normal << 403 << qint64(7200) << qint64(86400) << QList<qint64> { 7200, 7200 };
        QTest::newRow("413 under a low maximum")
            << normal << 413 << qint64(25) << qint64(300) << QList<qint64> { 300, 300 };
    }

    void testDurationsOverFailures()
    {
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QFETCH(QList<qint64>, durations);

        const SyncFileItem item
            = failedItem(QStringLiteral("dir/file"), static_cast<SyncFileItem::Status>(status), quint16(httpCode));
        // An empty row stands for a path that has not failed before.
        SyncJournalErrorBlacklistRecord row;
        QList<qint64> actual;
        for (int attempt = 1; attempt <= durations.size(); ++attempt) {
            // Each result is the old row of the next call, as it would be with a journal in
            // between. The wait and the count can therefore build up without a database.
            row = createBlacklistEntry(row, item, ErrorBlacklistBounds { minimum, maximum }, 1700000000 + attempt);
            QCOMPARE(row._retryCount, attempt);
            actual.append(row._ignoreDuration);
        }
        QCOMPARE(actual, durations);
    }

    void testEntryFields()
    {
        SyncFileItem item = failedItem(QStringLiteral("a/b.txt"), SyncFileItem::NormalError, 507);
        item._renameTarget = QStringLiteral("a/c.txt");
        item._requestId = "req-1";
        // Only the count and the wait of the old row are filled in. The other expected values must
        // come from the item or the time argument, and the two numbers lead to 3 and to 125 times
        // five, 625.
        SyncJournalErrorBlacklistRecord old;
        old._retryCount = 2;
        old._ignoreDuration = 125;

        // The time differs from the item's modification time of 1700000000, so that mixing up the
        // two would be noticed below.
        const auto row = createBlacklistEntry(old, item, ErrorBlacklistBounds {}, 1700000123);
        QCOMPARE(row._retryCount, 3);
        QCOMPARE(row._ignoreDuration, 625);
        QCOMPARE(row._errorString, item._errorString);
        QCOMPARE(row._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(row._lastTryModtime, item._modtime);
        QCOMPARE(row._lastTryEtag, item._etag);
        QCOMPARE(row._lastTryTime, 1700000123);
        QCOMPARE(row._path, item._path);
        QCOMPARE(row._renameTarget, item._renameTarget);
        QCOMPARE(row._requestId, QByteArray("req-1"));

        // Only the HTTP code changes, which shows that the category depends on it: 507 means
        // insufficient remote storage, 500 is a normal error.
        item._httpResultCode = 500;
        QCOMPARE(createBlacklistEntry(old, item, ErrorBlacklistBounds {}, 1)._errorCategory,
            SyncJournalErrorBlacklistRecord::Normal);
    }

    // A stored wait may hold any 64-bit number. Multiplying it by five must not overflow, and the
    // result has to stay within the default bounds of 25 and 86400.
    void testDamagedOldDurationStaysInRange_data()
    {
        QTest::addColumn<qint64>("oldDuration");
        QTest::addColumn<qint64>("duration");
        QTest::newRow("huge") << std::numeric_limits<qint64>::max() << qint64(86400);
        // The smallest value whose product with five no longer fits into a qint64. A
        // multiplication done before the range check would overflow here.
        QTest::newRow("just above a fifth of the range") << std::numeric_limits<qint64>::max() / 5 + 1 << qint64(86400);
        // A negative wait leads to the minimum, as if the path had failed for the first time.
        QTest::newRow("negative") << qint64(-1000) << qint64(25);
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << qint64(25);
    }

    void testDamagedOldDurationStaysInRange()
    {
        QFETCH(qint64, oldDuration);
        QFETCH(qint64, duration);
        SyncJournalErrorBlacklistRecord old;
        old._ignoreDuration = oldDuration;
        const auto row = createBlacklistEntry(
            old, failedItem(QStringLiteral("f"), SyncFileItem::NormalError, 500), ErrorBlacklistBounds {}, 1);
        QCOMPARE(row._ignoreDuration, duration);
    }

    // ---- over the journal

    void testFirstAndRepeatedFailure()
    {
        SyncFileItem first = failedItem(QStringLiteral("f.txt"), SyncFileItem::NormalError, 500);
        // The item is passed by reference: besides writing the row, the function may change the
        // item's status, so both are checked after each call.
        blacklistUpdate(_journal.get(), first);
        QCOMPARE(first._status, SyncFileItem::NormalError);
        auto row = _journal->errorBlacklistEntry(QStringLiteral("f.txt"));
        QVERIFY(row.isValid());
        QCOMPARE(row._retryCount, 1);
        QCOMPARE(row._ignoreDuration, 25);

        // The next run found the row (its wait was over) and the path failed again.
        SyncFileItem second = failedItem(QStringLiteral("f.txt"), SyncFileItem::NormalError, 500);
        // The flag stands for a row that the engine saw. With it a repeated normal error is
        // reported as BlacklistedError, while the row goes on growing as before.
        second._inErrorBlacklist = true;
        blacklistUpdate(_journal.get(), second);
        QCOMPARE(second._status, SyncFileItem::BlacklistedError);
        row = _journal->errorBlacklistEntry(QStringLiteral("f.txt"));
        QCOMPARE(row._retryCount, 2);
        QCOMPARE(row._ignoreDuration, 125);

        // A repeated failure whose row the engine did not see keeps its status.
        SyncFileItem third = failedItem(QStringLiteral("f.txt"), SyncFileItem::NormalError, 500);
        blacklistUpdate(_journal.get(), third);
        QCOMPARE(third._status, SyncFileItem::NormalError);
        // The wait still grew from 125 to 625. The old row is read from the journal whether or not
        // the flag is set; the flag matters for the status.
        QCOMPARE(_journal->errorBlacklistEntry(QStringLiteral("f.txt"))._ignoreDuration, 625);
    }

    // Normal, detail and soft errors get a row if there is an HTTP code. Without one, or with a
    // fatal error, the item's own flag has to ask for it. A name clash gets none in spite of its
    // HTTP code.
    void testWhichFailuresAreBlacklisted_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<bool>("blacklistOnError");
        QTest::addColumn<bool>("rowExpected");

        QTest::newRow("normal with http") << int(SyncFileItem::NormalError) << 500 << false << true;
        QTest::newRow("detail with http") << int(SyncFileItem::DetailError) << 412 << false << true;
        QTest::newRow("soft with http") << int(SyncFileItem::SoftError) << 503 << false << true;
        QTest::newRow("normal without http") << int(SyncFileItem::NormalError) << 0 << false << false;
        QTest::newRow("normal without http, forced") << int(SyncFileItem::NormalError) << 0 << true << true;
        QTest::newRow("fatal with http") << int(SyncFileItem::FatalError) << 500 << false << false;
        QTest::newRow("fatal forced") << int(SyncFileItem::FatalError) << 0 << true << true;
        QTest::newRow("name clash with http") << int(SyncFileItem::FileNameClash) << 500 << false << false;
    }

    void testWhichFailuresAreBlacklisted()
    {
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(bool, blacklistOnError);
        QFETCH(bool, rowExpected);

        // An older row of the path exists; a failure that may not be blacklisted removes it.
        SyncFileItem earlier = failedItem(QStringLiteral("p"), SyncFileItem::NormalError, 500);
        // This leaves a row with a retry count of 1. A count of 2 further down then proves that
        // the row was continued and not started afresh.
        blacklistUpdate(_journal.get(), earlier);
        QVERIFY(_journal->errorBlacklistEntry(QStringLiteral("p")).isValid());

        SyncFileItem item
            = failedItem(QStringLiteral("p"), static_cast<SyncFileItem::Status>(status), quint16(httpCode));
        item._blacklistOnError = blacklistOnError;
        blacklistUpdate(_journal.get(), item);
        const auto row = _journal->errorBlacklistEntry(QStringLiteral("p"));
        QCOMPARE(row.isValid(), rowExpected);
        if (rowExpected) {
            QCOMPARE(row._retryCount, 2);
        }
        // Without the engine's flag the status is left as it was (a soft error escalates, see below).
        if (status != SyncFileItem::SoftError) {
            QCOMPARE(int(item._status), status);
        }
    }

    void testSoftErrorEscalatesButIsNeverSkipped()
    {
        SyncFileItem first = failedItem(QStringLiteral("s"), SyncFileItem::SoftError, 503);
        // The flag is set on both items, which are otherwise equal too. Any difference between the
        // two results must come from the row that the first call left in the journal.
        first._inErrorBlacklist = true;
        blacklistUpdate(_journal.get(), first);
        QCOMPARE(first._status, SyncFileItem::SoftError);
        auto row = _journal->errorBlacklistEntry(QStringLiteral("s"));
        QCOMPARE(row._retryCount, 1);
        QCOMPARE(row._ignoreDuration, 0);

        SyncFileItem second = failedItem(QStringLiteral("s"), SyncFileItem::SoftError, 503);
        second._inErrorBlacklist = true;
        blacklistUpdate(_journal.get(), second);
        // On the second failure in a row the soft error becomes a normal one, so its status
        // changes, but the wait in the row remains zero.
        QCOMPARE(second._status, SyncFileItem::NormalError);
        row = _journal->errorBlacklistEntry(QStringLiteral("s"));
        QCOMPARE(row._retryCount, 2);
        QCOMPARE(row._ignoreDuration, 0);
    }

    void testInsufficientStorageCategory()
    {
        SyncFileItem item = failedItem(QStringLiteral("big.iso"), SyncFileItem::NormalError, 507);
        blacklistUpdate(_journal.get(), item);
        // Read back from the journal, so the category has to survive being stored and loaded, not
        // just being computed.
        QCOMPARE(_journal->errorBlacklistEntry(QStringLiteral("big.iso"))._errorCategory,
            SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
    }

    void testNoJournal()
    {
        SyncFileItem item = failedItem(QStringLiteral("f"), SyncFileItem::NormalError, 500);
        // With a journal and an earlier row this flag would turn the status into BlacklistedError.
        // Without a journal the call must return without a crash and leave the status alone.
        item._inErrorBlacklist = true;
        blacklistUpdate(nullptr, item);
        QCOMPARE(item._status, SyncFileItem::NormalError);
    }
};

QTEST_GUILESS_MAIN(TestBlacklist)
#include "testblacklist.moc"
