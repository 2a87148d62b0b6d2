/*
 * Tests the side stores of a sync journal: error blacklist, transfer resume state, conflict and
 * case-clash records, pin states, selective sync lists, key-value pairs, the data fingerprint and
 * folder lock tokens. Qt Test calls init() before each test function and each data row, so a run
 * starts on a new database file. A test writes through the journal and reads back through it, or
 * closes it and looks at the file with a separate SQL connection. That second way also plants rows
 * and triggers the journal would not make itself. After such a close the next journal call has to
 * open the file again by itself, which many tests rely on.
 */
#include "journaltestutils.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quarn;
using namespace JournalTest;

namespace {

using ItemType = ROdidEnums::ItemType;
using E2eStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

// Sets the three things isValid() asks for: a path, an etag and a positive try time. The modtime
// stays at its default, because the etag alone is enough, as testBlacklistValidity shows.
SyncJournalErrorBlacklistRecord blacklistEntry(const QString &path, qint64 lastTryTime = 1700000000)
{
    // The error category is left alone too, so callers that need another one set it on the
    // returned copy, as testBlacklistWipes does.
    SyncJournalErrorBlacklistRecord entry;
    entry._path = path;
    entry._lastTryEtag = "etag";
    entry._lastTryTime = lastTryTime;
    entry._retryCount = 1;
    entry._ignoreDuration = 25;
    return entry;
}

QSet<QString> stringSet(const QStringList &list)
{
    // Duplicates in the list collapse, and an empty list gives an empty set, which the clean-up
    // calls take as "keep nothing".
    return QSet<QString>(list.cbegin(), list.cend());
}

// Restores the case rule that a test changes.
class CaseRule
{
public:
    // The initialiser runs before the body, so _saved gets the old value before the global is
    // overwritten.
    explicit CaseRule(bool casePreserving)
        : _saved(fsCasePreserving_override)
    {
        fsCasePreserving_override = casePreserving;
    }
    // Runs on every way out of the scope, also when a failed QCOMPARE returns early, so a failing
    // data row does not pass its rule on to the next one.
    ~CaseRule() { fsCasePreserving_override = _saved; }

private:
    // The global's value from before this object. Nested objects would unwind correctly, as they
    // are destroyed in reverse order.
    bool _saved;
};

} // namespace

// Qt Test runs only the functions under "private slots"; those above are helpers. A QVERIFY that
// fails in a helper returns from the helper alone: the test is marked failed, but the calling
// function runs on.
class TestJournalStores : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Numbers the journal directories, so no two journals of a run share a file. A row of
    // testBlacklistCaseRule uses up two numbers, one in init() and one in its own newJournal()
    // call.
    int _counter = 0;
    // File of the current journal, kept so that sqlOnFile() and columnOnFile() can open the same
    // file by themselves.
    QString _path;
    // Null between cleanup() and the next init(). Declared after _dir, so it is destroyed first
    // and the file is let go before the directory is removed.
    std::unique_ptr<SyncJournalDb> _db;

    // Every test function starts with a fresh journal whose tables exist.
    void newJournal()
    {
        // Drops the old journal before the new one is built. The assignment below alone would
        // construct the second while the first still exists.
        _db.reset();
        // The counter is raised before use: the first journal is j1/.sync_test.db, the second
        // j2/.sync_test.db.
        _path = _dir.filePath(QStringLiteral("j%1/.sync_test.db").arg(++_counter));
        // SQLite creates a missing database file but not a missing directory, so the directory has
        // to be there before open().
        QDir().mkpath(QFileInfo(_path).path());
        _db = std::make_unique<SyncJournalDb>(_path);
        // Opening here makes the tables, which tests that begin with sqlOnFile() need:
        // testBlacklistRowFromOlderSchema inserts into blacklist before it calls the journal at
        // all.
        QVERIFY(_db->open());
    }

    // SQL run on the file by a connection of our own; the journal lets go of the file first.
    void sqlOnFile(const QByteArray &sql)
    {
        // The journal is not opened again here. The next call on _db does that, and then meets
        // whatever the SQL has changed.
        _db->close();
        // The statement is the failure message, so a typo in a planted trigger can be told from a
        // refusal by the journal.
        QVERIFY2(sqlExec(_path, sql), sql.constData());
    }

    // Gives one text per row, in the order of the query, so queries that can yield several rows
    // need an ORDER BY to be comparable. As it closes the journal, it also ends whatever the
    // journal holds only while open, such as the etag hold in testScheduleRemoteDiscovery.
    QStringList columnOnFile(const QByteArray &sql)
    {
        _db->close();
        return sqlColumn(_path, sql);
    }

    void writeRecords(const QList<SyncJournalFileRecord> &records)
    {
        // Stops at the first record the journal refuses, leaving the earlier ones stored.
        for (const auto &rec : records)
            QVERIFY(_db->setFileRecord(rec));
    }

    // A row reads "path=number": "a/b=2" sets state 2 on a/b, and "=2" sets it on the empty path,
    // the sync folder itself. The path must not contain a '=', since the text after the first one
    // is taken as the number.
    void storePinStates(const QStringList &rows)
    {
        auto pins = _db->internalPinStates();
        for (const auto &row : rows) {
            const auto parts = row.split(QLatin1Char('='));
            // The number is cast unchecked: 0 is Inherited, 1 AlwaysLocal, 2 OnlineOnly, and a
            // text that is no number becomes 0.
            QVERIFY(pins.setForPath(parts.at(0).toUtf8(), static_cast<PinState>(parts.at(1).toInt())));
        }
    }

private slots:
    void initTestCase()
    {
        // When this fails, Qt Test runs none of the test functions, which could not create their
        // journals anyway.
        QVERIFY(_dir.isValid());
        // A static setting, made here because init() opens the first journal right after this
        // function.
        SqlDatabase::setBusyTimeout(10);
    }

    // Also runs before each row of a data-driven test, so rows cannot see each other's entries and
    // counts start at 0.
    void init() { newJournal(); }
    // Called after failed tests as well, so a journal left in the middle of something does not
    // live on into the next test.
    void cleanup() { _db.reset(); }

    // --- error blacklist

    void testBlacklistValidity_data()
    {
        // Names and types given here must match the QFETCH lines of testBlacklistValidity(), which
        // looks the columns up by name at run time.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lastTryTime");
        QTest::addColumn<bool>("valid");

        // The rule behind all rows: a path, a try time above 0, and either an etag or a modtime
        // other than 0. Here the etag makes up for the modtime of 0.
        QTest::newRow("etag and time") << QStringLiteral("a") << QByteArray("e") << qint64(0) << qint64(5) << true;
        // The other way round: no etag, but modtime 7 is enough.
        QTest::newRow("modtime and time") << QStringLiteral("a") << QByteArray() << qint64(7) << qint64(5) << true;
        // The test is for "not 0" and not for "above 0": -7 is a modtime like any other.
        QTest::newRow("negative modtime counts")
            << QStringLiteral("a") << QByteArray() << qint64(-7) << qint64(5) << true;
        // Path and time are fine, but nothing says which state of the file was tried, so the entry
        // is void.
        QTest::newRow("neither etag nor modtime")
            << QStringLiteral("a") << QByteArray() << qint64(0) << qint64(5) << false;
        // Try time 0 stands for "no try yet" and outweighs etag and modtime, which are both given.
        QTest::newRow("never tried") << QStringLiteral("a") << QByteArray("e") << qint64(7) << qint64(0) << false;
        // Unlike the modtime, the try time has to be positive, so -1 fails where modtime -7
        // passed.
        QTest::newRow("negative try time")
            << QStringLiteral("a") << QByteArray("e") << qint64(7) << qint64(-1) << false;
        // The other three values are all good, so the missing path alone decides.
        QTest::newRow("no path") << QString() << QByteArray("e") << qint64(7) << qint64(5) << false;
    }

    void testBlacklistValidity()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, etag);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lastTryTime);
        QFETCH(bool, valid);

        // Only the four fetched fields are set. Retry count, category and the rest keep their
        // defaults, so the verdict cannot depend on them.
        SyncJournalErrorBlacklistRecord entry;
        entry._path = path;
        entry._lastTryEtag = etag;
        entry._lastTryModtime = modtime;
        entry._lastTryTime = lastTryTime;
        QCOMPARE(entry.isValid(), valid);
    }

    void testBlacklistRoundTrip()
    {
        // A miss is no error: the lookup returns a default record, which callers recognise by
        // isValid().
        QVERIFY(!_db->errorBlacklistEntry(QStringLiteral("missing")).isValid());
        // The path asked for is not copied into the empty answer, so an empty path marks a miss
        // even where a stored entry would be invalid too.
        QVERIFY(_db->errorBlacklistEntry(QStringLiteral("missing"))._path.isEmpty());
        // A null path is a valid question and gets the same empty answer.
        QVERIFY(_db->errorBlacklistEntry(QString())._path.isEmpty());

        // Times past 2038 and durations past 32 bits: the caller's expiry (last try plus duration) stays exact.
        SyncJournalErrorBlacklistRecord entry;
        // The umlaut checks that the path survives storage and serves as the lookup key beyond
        // ASCII.
        entry._path = QStringLiteral("Ordner/Über.txt");
        entry._retryCount = 7;
        entry._errorString = QStringLiteral("Server replied 507");
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        entry._lastTryModtime = 4102444800;
        // The quotation marks belong to the etag and must come back with it.
        entry._lastTryEtag = "\"etag-1\"";
        entry._lastTryTime = 4102444801;
        // The cast comes before the shift, since an int cannot be shifted by 33. The value is
        // 8589934592, and its low 32 bits are all 0: cut to 32 bits the duration would vanish.
        // With the try time the sum is 12692547393.
        entry._ignoreDuration = qint64(1) << 33;
        entry._renameTarget = QStringLiteral("Ordner/Neu.txt");
        entry._requestId = "req-42";
        _db->setErrorBlacklistEntry(entry);

        const auto read = _db->errorBlacklistEntry(entry._path);
        QVERIFY(read.isValid());
        QCOMPARE(read._retryCount, 7);
        QCOMPARE(read._errorString, entry._errorString);
        // The category is stored as a number and has to come back as the same enumerator, because
        // wipeErrorBlacklistCategory() selects by it.
        QCOMPARE(read._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(read._lastTryModtime, entry._lastTryModtime);
        QCOMPARE(read._lastTryEtag, entry._lastTryEtag);
        // Compares the sum and not the parts, so a loss of bits in either field shows up here.
        QCOMPARE(read._lastTryTime + read._ignoreDuration, qint64(4102444801) + (qint64(1) << 33));
        QCOMPARE(read._renameTarget, entry._renameTarget);
        QCOMPARE(read._requestId, entry._requestId);
        QCOMPARE(read._path, entry._path);

        // The next failure replaces the entry.
        entry._retryCount = 8;
        // The path is unchanged, so this is a second failure of the same file.
        entry._errorString = QStringLiteral("again");
        _db->setErrorBlacklistEntry(entry);
        // Still one row: the path is the key, and a write for a known path replaces the row
        // instead of adding one.
        QCOMPARE(_db->errorBlackListEntryCount(), 1);
        QCOMPARE(_db->errorBlacklistEntry(entry._path)._retryCount, 8);

        // An invalid record is stored as it is, and reads back invalid.
        SyncJournalErrorBlacklistRecord invalid;
        invalid._path = QStringLiteral("b");
        invalid._retryCount = 3;
        // With no etag, modtime or try time this record fails isValid(), yet the setter does not
        // filter it and the count goes up to 2. Readers have to check validity themselves.
        _db->setErrorBlacklistEntry(invalid);
        QCOMPARE(_db->errorBlackListEntryCount(), 2);
        const auto readInvalid = _db->errorBlacklistEntry(QStringLiteral("b"));
        QVERIFY(!readInvalid.isValid());
        // Retry count and path are there although the entry is invalid, which tells it from the
        // miss at the top, where the path was empty.
        QCOMPARE(readInvalid._retryCount, 3);
        QCOMPARE(readInvalid._path, QStringLiteral("b"));

        // Removes the row of this one path; the invalid entry "b" is the one still counted below.
        _db->wipeErrorBlacklistEntry(entry._path);
        QVERIFY(!_db->errorBlacklistEntry(entry._path).isValid());
        QCOMPARE(_db->errorBlackListEntryCount(), 1);
    }

    void testBlacklistRowFromOlderSchema()
    {
        // lastTryTime and errorCategory are left out, so SQLite fills in the columns' defaults, or
        // NULL where there is none. The lookup has to read that as 0 and Normal.
        sqlOnFile("INSERT INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring) "
                  "VALUES ('old', 'e', 5, 2, 'failed')");
        const auto entry = _db->errorBlacklistEntry(QStringLiteral("old"));
        QCOMPARE(entry._path, QStringLiteral("old"));
        QCOMPARE(entry._retryCount, 2);
        QCOMPARE(entry._errorString, QStringLiteral("failed"));
        QCOMPARE(entry._lastTryTime, qint64(0));
        QCOMPARE(entry._errorCategory, SyncJournalErrorBlacklistRecord::Normal);
        // Etag 'e' and modtime 5 are present, but try time 0 makes the entry void, so such a row
        // does not count as a valid one.
        QVERIFY(!entry.isValid());
    }

    // Lookup, replacement, removal and the stale clean-up follow one case rule: exact where names
    // differing in case are different files, case-blind where they are the same file. The drive's own answer,
    // told before the journal is used or while it is, is the rule, also after the journal was closed and opened
    // again; the platform's holds until it is told.
    void testBlacklistCaseRule_data()
    {
        QTest::addColumn<bool>("platformPreserving");
        QTest::addColumn<int>("drive"); // -1: not told; else whether the drive ignores case
        // True also means that the journal is closed after it was told, so these rows cover
        // reopening as well.
        QTest::addColumn<bool>("toldInUse");
        // The rule expected to win: the drive's answer if there is one, otherwise the platform's.
        QTest::addColumn<bool>("casePreserving");
        QTest::newRow("case-sensitive file system") << false << -1 << false << false;
        QTest::newRow("case-preserving file system") << true << -1 << false << true;
        // The two disagree here: the platform says false and the drive says 1, and the drive
        // decides.
        QTest::newRow("a drive that ignores case on a case-sensitive platform") << false << 1 << false << true;
        QTest::newRow("the same, told in use and opened again") << false << 1 << true << true;
        QTest::newRow("a drive that keeps case apart on a case-preserving platform, opened again")
            << true << 0 << true << false;
    }

    void testBlacklistCaseRule()
    {
        QFETCH(bool, platformPreserving);
        QFETCH(int, drive);
        QFETCH(bool, toldInUse);
        QFETCH(bool, casePreserving);
        // The rule is changed before newJournal(), because the journal init() made came up under
        // the machine's own rule and must be replaced by one created under this row's rule.
        CaseRule rule(platformPreserving);
        newJournal();
        if (drive >= 0) {
            if (toldInUse) {
                // Both calls put the journal to use before the answer arrives, so the answer must
                // also take effect on a journal that has already run its count and lookup.
                QCOMPARE(_db->errorBlackListEntryCount(), 0);
                QVERIFY(!_db->errorBlacklistEntry(QStringLiteral("docs/A.TXT")).isValid());
            }
            // 1 gives true and 0 gives false; -1 does not get here.
            _db->setBlacklistIgnoresCase(drive == 1);
            if (toldInUse) {
                // The next call opens the file again. The drive's answer is not given a second
                // time, so the journal has to keep it beyond the connection.
                _db->close();
            }
        }

        // Stored as Docs/a.txt and looked up as docs/A.TXT: found under the case-blind rule,
        // missed under the exact one. The stored spelling is found under both.
        _db->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("Docs/a.txt")));
        QCOMPARE(_db->errorBlacklistEntry(QStringLiteral("docs/A.TXT")).isValid(), casePreserving);
        QVERIFY(_db->errorBlacklistEntry(QStringLiteral("Docs/a.txt")).isValid());

        _db->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("docs/A.txt")));
        // Case-blind, docs/A.txt replaces Docs/a.txt and one row is left; exact, they are two
        // files with two rows.
        QCOMPARE(_db->errorBlackListEntryCount(), casePreserving ? 1 : 2);

        // The keep set holds a third spelling. Case-blind it covers the one row, which stays;
        // exact it covers neither of the two, and both go.
        QVERIFY(_db->deleteStaleErrorBlacklistEntries({ QStringLiteral("DOCS/a.txt") }));
        QCOMPARE(_db->errorBlackListEntryCount(), casePreserving ? 1 : 0);

        // Writes the first spelling again, so that one row exists under both rules before the
        // wipe: a replaced one if case-blind, a new one if exact.
        _db->setErrorBlacklistEntry(blacklistEntry(QStringLiteral("Docs/a.txt")));
        _db->wipeErrorBlacklistEntry(QStringLiteral("DOCS/A.TXT"));
        // DOCS/A.TXT hits the row only under the case-blind rule; otherwise the row stays.
        QCOMPARE(_db->errorBlackListEntryCount(), casePreserving ? 0 : 1);
    }

    void testBlacklistWipes()
    {
        // Its category is the default, which the second category wipe shows to be Normal.
        auto normal = blacklistEntry(QStringLiteral("n"));
        auto full = blacklistEntry(QStringLiteral("f"));
        full._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        _db->setErrorBlacklistEntry(normal);
        _db->setErrorBlacklistEntry(full);
        // A NULL category can only come from outside the setter. In SQL, NULL equals nothing, so
        // this row must outlast the wipe of either category.
        sqlOnFile(
            "INSERT INTO blacklist (path, lastTryEtag, lastTryTime, errorCategory) VALUES ('null', 'e', 5, NULL)");

        _db->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        // Only "f" carried the category, so both other rows stay.
        QCOMPARE(columnOnFile("SELECT path FROM blacklist ORDER BY path"), texts({ "n", "null" }));
        _db->wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Normal);
        QCOMPARE(columnOnFile("SELECT path FROM blacklist ORDER BY path"), texts({ "null" }));

        // An empty path names no entry and must not be taken as "everything": the count stays at
        // 1.
        _db->wipeErrorBlacklistEntry(QString());
        QCOMPARE(_db->errorBlackListEntryCount(), 1);
        // The return value is the number of deleted rows, here the NULL row, then 0 for a table
        // already empty. A journal without a connection answers -1, see testWithoutConnection().
        QCOMPARE(_db->wipeErrorBlacklist(), 1);
        QCOMPARE(_db->wipeErrorBlacklist(), 0);
        QCOMPARE(_db->errorBlackListEntryCount(), 0);
    }

    void testDeleteStaleBlacklistEntries_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("empty table") << QStringList() << texts({ "a" }) << QStringList();
        // An empty keep set means that nothing is to be kept, so it must not be passed to say "not
        // known".
        QTest::newRow("empty keep set deletes all") << texts({ "a", "b/c" }) << QStringList() << QStringList();
        // The order of the keep set is irrelevant, and "x", which is not stored, neither fails the
        // call nor creates an entry.
        QTest::newRow("kept paths stay") << texts({ "a", "b", "c" }) << texts({ "c", "a", "x" }) << texts({ "a", "c" });
        QTest::newRow("exact comparison") << texts({ "Docs/a.bin" }) << texts({ "docs/a.bin" }) << QStringList();
    }

    void testDeleteStaleBlacklistEntries()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, keep);
        QFETCH(QStringList, remaining);

        for (const auto &path : stored)
            _db->setErrorBlacklistEntry(blacklistEntry(path));
        QVERIFY(_db->deleteStaleErrorBlacklistEntries(stringSet(keep)));
        // Reads the file and not the journal, so the deletions have to be in the database itself.
        QCOMPARE(columnOnFile("SELECT path FROM blacklist ORDER BY path"), remaining);
    }

    // What a journal without a usable connection answers.
    void testWithoutConnection()
    {
        // The inner parentheses are needed: without them the line would declare a function named
        // db. An empty path leaves the journal without a file to open.
        SyncJournalDb db((QString()));
        // -1 keeps a failure apart from 0 deleted rows. The count below has no such value and
        // gives 0 in both cases.
        QCOMPARE(db.wipeErrorBlacklist(), -1);
        QCOMPARE(db.errorBlackListEntryCount(), 0);
        QVERIFY(!db.deleteStaleErrorBlacklistEntries({}));
        QVERIFY(db.getPollInfos().isEmpty());
        QVERIFY(!db.getDownloadInfo(QStringLiteral("a"))._valid);
        // Set to the opposite of the expected result before each call, so the check proves that
        // the call writes the flag.
        bool ok = true;
        QVERIFY(db.getAndDeleteStaleDownloadInfos({}, &ok).isEmpty());
        QVERIFY(!ok);
        ok = true;
        QVERIFY(db.deleteStaleUploadInfos({}, &ok).isEmpty());
        QVERIFY(!ok);
        // No value at all, whereas a usable journal answers Inherited for a path without a row. A
        // caller can tell "no state" from "could not ask".
        QVERIFY(!db.internalPinStates().rawForPath("a"));
        QVERIFY(!db.internalPinStates().setForPath("a", PinState::OnlineOnly));
        // Likewise an empty result and not "neither hydrated nor dehydrated".
        QVERIFY(!db.hasHydratedOrDehydratedFiles("a"));
        ok = true;
        QVERIFY(db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);
        // The caller's default comes back, so this call cannot tell a failed read from a missing
        // key.
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("k"), 9), qint64(9));
        QVERIFY(db.dataFingerprint().isEmpty());
        QVERIFY(!db.setDataFingerprint("fp"));
        QVERIFY(db.e2EeLockedFolders().isEmpty());
    }

    // --- transfer resume and poll state

    void testDownloadInfo()
    {
        // As with the blacklist, a miss is a default info, recognised by _valid.
        QVERIFY(!_db->getDownloadInfo(QStringLiteral("a"))._valid);

        SyncJournalDb::DownloadInfo info;
        info._tmpfile = QStringLiteral("dir/.a.~1234");
        info._etag = "\"etag\"";
        info._errorCount = 2;
        // The flag decides what setDownloadInfo() does: true stores the info, false deletes the
        // row of that path.
        info._valid = true;
        _db->setDownloadInfo(QStringLiteral("dir/a"), info);
        // Compares the whole info at once, so the flag has to come back as true as well.
        QCOMPARE(_db->getDownloadInfo(QStringLiteral("dir/a")), info);
        QCOMPARE(_db->downloadInfoCount(), 1);

        // An invalid info deletes whatever its other members hold; for an unknown path it changes nothing.
        SyncJournalDb::DownloadInfo invalid = info;
        invalid._valid = false;
        // "other" has no row, so the deletion finds nothing, and the row of dir/a must not be
        // touched.
        _db->setDownloadInfo(QStringLiteral("other"), invalid);
        QCOMPARE(_db->downloadInfoCount(), 1);
        _db->setDownloadInfo(QStringLiteral("dir/a"), invalid);
        QVERIFY(!_db->getDownloadInfo(QStringLiteral("dir/a"))._valid);
        QCOMPARE(_db->downloadInfoCount(), 0);
    }

    void testStaleDownloadInfos_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("returnedTmpFiles");
        QTest::addColumn<int>("remaining");

        // The expected names are in sorted order, as the test sorts what it gets; upper case sorts
        // before lower case.
        QTest::newRow("empty keep set") << QStringList() << texts({ "tmp-Docs/a.bin", "tmp-b", "tmp-c" }) << 0;
        QTest::newRow("all kept") << texts({ "Docs/a.bin", "b", "c" }) << QStringList() << 3;
        // docs/a.bin does not cover Docs/a.bin, so that info goes along with c, and b is the one
        // that remains.
        QTest::newRow("exact comparison") << texts({ "docs/a.bin", "b" }) << texts({ "tmp-Docs/a.bin", "tmp-c" }) << 1;
    }

    void testStaleDownloadInfos()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, returnedTmpFiles);
        QFETCH(int, remaining);

        for (const auto &path : texts({ "Docs/a.bin", "b", "c" })) {
            SyncJournalDb::DownloadInfo info;
            // The name is derived from the path, so a returned info shows which row it came from.
            info._tmpfile = QStringLiteral("tmp-") + path;
            info._etag = "e";
            info._valid = true;
            _db->setDownloadInfo(path, info);
        }

        // Starts as false, so a call that forgets to set the flag fails the test.
        bool ok = false;
        const auto removed = _db->getAndDeleteStaleDownloadInfos(stringSet(keep), &ok);
        QVERIFY(ok);
        QStringList tmpFiles;
        for (const auto &info : removed) {
            // The rows are gone, but the infos handed back are still marked valid and complete,
            // because callers need the temporary file's name from them.
            QVERIFY(info._valid);
            QCOMPARE(info._etag, QByteArray("e"));
            tmpFiles.append(info._tmpfile);
        }
        // No order is promised for the returned infos, so they are sorted before comparing.
        tmpFiles.sort();
        QCOMPARE(tmpFiles, returnedTmpFiles);
        QCOMPARE(_db->downloadInfoCount(), remaining);
    }

    // The infos below a moved folder follow it, with their temporary files' names; a name that only begins like the
    // folder's stays, and an info whose new path has one already is handed back for its file to be removed.
    void testDownloadInfosFollowAMovedFolder()
    {
        // One entry per case: A/f simply moves, A/sub/g finds its new path taken by the last
        // entry, AB/h shares only the first letter with the folder, and "A" is a file record of
        // the folder's own name, which is not below it.
        const QMap<QString, QString> before { { QStringLiteral("A/f"), QStringLiteral("A/.f.~1") },
            { QStringLiteral("A/sub/g"), QStringLiteral("A/sub/.g.~2") },
            { QStringLiteral("AB/h"), QStringLiteral("AB/.h.~3") }, { QStringLiteral("A"), QStringLiteral(".A.~4") },
            { QStringLiteral("X/A/sub/g"), QStringLiteral("X/A/sub/.g.~5") } };
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            SyncJournalDb::DownloadInfo info;
            info._tmpfile = it.value();
            info._etag = "e";
            info._errorCount = 2;
            info._valid = true;
            _db->setDownloadInfo(it.key(), info);
        }

        // A/f becomes X/A/f. The target ends in the old name, so a replacement applied twice would
        // show as X/X/A.
        const auto displaced = _db->moveDownloadInfosBelow(QStringLiteral("A"), QStringLiteral("X/A"));
        QCOMPARE(displaced.size(), 1);
        // The displaced info carries the rewritten name and not A/sub/.g.~2: its file lies there
        // once the folder has moved, and the caller removes it by this name.
        QCOMPARE(displaced.first()._tmpfile, QStringLiteral("X/A/sub/.g.~2"));

        // Five infos less the displaced one make four. X/A/sub/g keeps its own file ending in ~5,
        // so the info already at the target wins.
        const QMap<QString, QString> after { { QStringLiteral("X/A/f"), QStringLiteral("X/A/.f.~1") },
            { QStringLiteral("X/A/sub/g"), QStringLiteral("X/A/sub/.g.~5") },
            { QStringLiteral("AB/h"), QStringLiteral("AB/.h.~3") }, { QStringLiteral("A"), QStringLiteral(".A.~4") } };
        QCOMPARE(_db->downloadInfoCount(), after.size());
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            const auto info = _db->getDownloadInfo(it.key());
            QVERIFY2(info._valid, qPrintable(it.key()));
            QCOMPARE(info._tmpfile, it.value());
            // Etag and error count are not part of the path and have to survive the move
            // unchanged.
            QCOMPARE(info._etag, QByteArray("e"));
            QCOMPARE(info._errorCount, 2);
        }
    }

    void testUploadInfo()
    {
        QVERIFY(!_db->getUploadInfo(QStringLiteral("a"))._valid);

        SyncJournalDb::UploadInfo info;
        info._chunk = 12;
        // Above 2147483647, so the id must not pass through a signed 32-bit number on its way in
        // or out.
        info._transferid = 3000000000u;
        // 21474836480 bytes, which needs more than 32 bits; the cast makes the shift a 64-bit one.
        info._size = qint64(5) << 32;
        info._modtime = 1700000000;
        info._errorCount = 1;
        info._valid = true;
        info._contentChecksum = "SHA1:abc";
        _db->setUploadInfo(QStringLiteral("big"), info);
        QCOMPARE(_db->getUploadInfo(QStringLiteral("big")), info);

        // No transfer id is set, so it stays 0 and shows up as 0 in the list of removed ids.
        SyncJournalDb::UploadInfo plain;
        plain._valid = true;
        _db->setUploadInfo(QStringLiteral("plain"), plain);
        _db->setUploadInfo(QStringLiteral("kept"), plain);

        bool ok = false;
        // "big" and "plain" are not in the keep set and are deleted; their transfer ids are
        // returned for the caller to clean up.
        auto ids = _db->deleteStaleUploadInfos({ QStringLiteral("kept") }, &ok);
        QVERIFY(ok);
        std::sort(ids.begin(), ids.end());
        // The 0 belongs to "plain". Ids are not filtered, so a caller has to expect 0 among them.
        QCOMPARE(ids, (QList<uint> { 0u, 3000000000u }));
        QVERIFY(!_db->getUploadInfo(QStringLiteral("big"))._valid);
        QVERIFY(_db->getUploadInfo(QStringLiteral("kept"))._valid);

        // Deletes in the same way as for downloads: an info that is not valid removes the row.
        plain._valid = false;
        _db->setUploadInfo(QStringLiteral("kept"), plain);
        QVERIFY(!_db->getUploadInfo(QStringLiteral("kept"))._valid);
    }

    // A clean-up that cannot delete a row must not hand that row's file or transfer to the caller
    // for removal, and must say that it did not complete.
    void testStaleTransferCleanupFailure()
    {
        for (const auto &path : texts({ "a", "b", "c" })) {
            SyncJournalDb::DownloadInfo download;
            download._tmpfile = QStringLiteral("tmp-") + path;
            download._valid = true;
            _db->setDownloadInfo(path, download);
            SyncJournalDb::UploadInfo upload;
            // The letter's code serves as the id, 97 for a, 98 for b and 99 for c, so the id tells
            // the row.
            upload._transferid = uint(path.at(0).unicode());
            upload._valid = true;
            _db->setUploadInfo(path, upload);
        }
        // RAISE(ABORT) makes the deletion of row b fail and undoes what that statement has
        // changed, while a and c can still be deleted by statements of their own.
        sqlOnFile("CREATE TRIGGER refuse_download BEFORE DELETE ON downloadinfo WHEN OLD.path = 'b' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                  "CREATE TRIGGER refuse_upload BEFORE DELETE ON uploadinfo WHEN OLD.path = 'b' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

        bool ok = true;
        const auto downloads = _db->getAndDeleteStaleDownloadInfos({}, &ok);
        QVERIFY(!ok);
        const QStringList remainingDownloads = columnOnFile("SELECT path FROM downloadinfo ORDER BY path");
        QVERIFY(remainingDownloads.contains(QStringLiteral("b")));
        // Returned and remaining rows must add up to three. This allows both outcomes, deleting a
        // and c or deleting none, but not a row that is lost from both sides or present in both.
        QCOMPARE(downloads.size() + remainingDownloads.size(), 3);
        // mid(4) cuts off "tmp-": tmp-a gives a, which must no longer be in the table if its file
        // was handed out.
        for (const auto &info : downloads)
            QVERIFY(!remainingDownloads.contains(info._tmpfile.mid(4)));

        ok = true;
        const auto ids = _db->deleteStaleUploadInfos({}, &ok);
        QVERIFY(!ok);
        const QStringList remainingUploads = columnOnFile("SELECT path FROM uploadinfo ORDER BY path");
        QVERIFY(remainingUploads.contains(QStringLiteral("b")));
        // 98, the id of the refused row. Handing it out would let the caller drop a transfer the
        // journal still knows.
        QVERIFY(!ids.contains(uint('b')));
        QCOMPARE(ids.size() + remainingUploads.size(), 3);
    }

    void testPollInfos()
    {
        QVERIFY(_db->getPollInfos().isEmpty());

        SyncJournalDb::PollInfo first;
        first._path = QStringLiteral("dir/a");
        first._pollPath = QStringLiteral("/poll/1");
        first._modtime = 1700000000;
        first._fileSize = qint64(3) << 32;
        // Same file, other poll path: both must be kept, so the path alone is not the key.
        auto second = first;
        second._pollPath = QStringLiteral("/poll/2");
        auto other = first;
        // Same poll path as the first, other file, which must not replace the first either.
        other._path = QStringLiteral("b");
        _db->setPollInfo(first);
        _db->setPollInfo(second);
        _db->setPollInfo(other);

        auto infos = _db->getPollInfos();
        QCOMPARE(infos.size(), 3);
        QStringList pollPaths;
        for (const auto &info : infos) {
            QCOMPARE(info._modtime, first._modtime);
            QCOMPARE(info._fileSize, first._fileSize);
            // Joins both halves of the key into one text, so the three pairs can be sorted and
            // compared in one go.
            pollPaths.append(info._path + QLatin1Char('>') + info._pollPath);
        }
        pollPaths.sort();
        QCOMPARE(pollPaths, texts({ "b>/poll/1", "dir/a>/poll/1", "dir/a>/poll/2" }));

        // An info without a poll path is the request to delete: it removes every row of dir/a,
        // both /poll/1 and /poll/2, and leaves b.
        SyncJournalDb::PollInfo done;
        done._path = QStringLiteral("dir/a");
        _db->setPollInfo(done);
        infos = _db->getPollInfos();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first()._path, QStringLiteral("b"));
    }

    // --- conflict and case-clash records

    void testConflictRecords()
    {
        const auto none = _db->conflictRecord("missing");
        QVERIFY(!none.isValid());
        // For the base modtime, -1 means "not known", since 0 is a time that can be stored. A miss
        // has to answer -1.
        QCOMPARE(none._baseModtime, qint64(-1));
        QVERIFY(none._baseFileId.isEmpty() && none._baseEtag.isEmpty() && none._initialBasePath.isEmpty());
        QVERIFY(_db->conflictRecordPaths().isEmpty());

        // As a download makes it from the conflict headers of the server's reply.
        ConflictRecord fromHeaders;
        fromHeaders._path = QStringLiteral("Ordner/a (conflicted copy 2024-01-02 030405).txt").toUtf8();
        fromHeaders._initialBasePath = QStringLiteral("Ordner/a.txt").toUtf8();
        fromHeaders._baseFileId = "00000123ocid";
        fromHeaders._baseModtime = 1700000000;
        fromHeaders._baseEtag = "\"etag\"";
        // Paths and ids are bytes in this record, so the umlaut-free but spaced and bracketed name
        // has to come back byte for byte.
        _db->setConflictRecord(fromHeaders);

        const auto read = _db->conflictRecord(fromHeaders._path);
        QVERIFY(read.isValid());
        QCOMPARE(read._path, fromHeaders._path);
        QCOMPARE(read._initialBasePath, fromHeaders._initialBasePath);
        QCOMPARE(read._baseFileId, fromHeaders._baseFileId);
        QCOMPARE(read._baseModtime, fromHeaders._baseModtime);
        QCOMPARE(read._baseEtag, fromHeaders._baseEtag);

        // Both border values are written over the same record. If the store mixed up "unknown" and
        // 0, one of the two rounds would fail.
        for (const qint64 modtime : { qint64(-1), qint64(0) }) {
            auto changed = fromHeaders;
            changed._baseModtime = modtime;
            _db->setConflictRecord(changed);
            QCOMPARE(_db->conflictRecord(fromHeaders._path)._baseModtime, modtime);
        }
        // After three writes for one path there is still a single record.
        QCOMPARE(_db->conflictRecordPaths(), QByteArrayList { fromHeaders._path });

        _db->deleteConflictRecord(fromHeaders._path);
        QVERIFY(!_db->conflictRecord(fromHeaders._path).isValid());
        QVERIFY(_db->conflictRecordPaths().isEmpty());
    }

    void testCaseClashRecords()
    {
        QVERIFY(_db->caseClashConflictRecordPaths().isEmpty());

        ConflictRecord first;
        first._path = "Docs/a (case clash from 1).txt";
        first._initialBasePath = "Docs/a.txt";
        first._baseFileId = "1";
        first._baseModtime = 5;
        first._baseEtag = "e1";
        // The record can be found from both sides: by the path of the copy and by the path of the
        // file it clashed with.
        _db->setCaseConflictRecord(first);
        const auto byPath = _db->caseConflictRecordByPath(QString::fromUtf8(first._path));
        QCOMPARE(byPath._initialBasePath, first._initialBasePath);
        QCOMPARE(byPath._baseEtag, first._baseEtag);
        QCOMPARE(byPath._baseModtime, qint64(5));
        QCOMPARE(_db->caseConflictRecordByBasePath(QStringLiteral("Docs/a.txt"))._path, first._path);
        // Base paths are compared exactly. Names that differ in case are the very reason for these
        // records, so a case-blind lookup would mix them up.
        QVERIFY(!_db->caseConflictRecordByBasePath(QStringLiteral("docs/a.txt")).isValid());

        // The same base under another copy name: only the newer record stays.
        ConflictRecord second = first;
        second._path = "Docs/a (case clash from 2).txt";
        second._baseFileId = "2";
        // The base path may occur once only, so this write has to push out the first record
        // although its own path differs.
        _db->setCaseConflictRecord(second);
        QCOMPARE(_db->caseClashConflictRecordPaths(), QByteArrayList { second._path });
        QVERIFY(!_db->caseConflictRecordByPath(QString::fromUtf8(first._path)).isValid());
        QCOMPARE(_db->caseConflictRecordByBasePath(QStringLiteral("Docs/a.txt"))._baseFileId, QByteArray("2"));

        // Reachable through the meta-object system, as the slots are called.
        ConflictRecord third;
        third._path = "b (case clash from 3)";
        third._initialBasePath = "b";
        // The call goes by name, so the type is spelled with its namespace to match the slot's
        // registered signature. It returns false if no slot fits, and runs directly here, as the
        // journal lives in the calling thread.
        QVERIFY(QMetaObject::invokeMethod(_db.get(), "setCaseConflictRecord", Q_ARG(Quarn::ConflictRecord, third)));
        QVERIFY(QMetaObject::invokeMethod(
            _db.get(), "deleteCaseClashConflictByPathRecord", Q_ARG(QString, QString::fromUtf8(second._path))));
        // The third record came in through one slot and the second went out through the other.
        QCOMPARE(_db->caseClashConflictRecordPaths(), QByteArrayList { third._path });
    }

    // A moved folder takes the records of the clashes below it along, with everything they keep; a folder of a
    // name that only starts like it, and the folder's own neighbours, keep theirs.
    void testCaseClashRecordsFollowTheirFolder()
    {
        const auto record = [](const QByteArray &path, const QByteArray &basePath) {
            ConflictRecord r;
            r._path = path;
            r._initialBasePath = basePath;
            // The id contains the original path, so after the move it shows which record a row
            // came from.
            r._baseFileId = "id-" + path;
            r._baseModtime = 7;
            r._baseEtag = "etag";
            r._contentChecksum = "SHA1:abc";
            return r;
        };
        _db->setCaseConflictRecord(record("D/a (case clash from 1).txt", "D/a.txt"));
        _db->setCaseConflictRecord(record("D/sub/b (case clash from 1).txt", "D/sub/b.txt"));
        _db->setCaseConflictRecord(record("DD/c (case clash from 1).txt", "DD/c.txt"));
        _db->setCaseConflictRecord(record("e (case clash from 1).txt", "e.txt"));

        // The prefix changes in both paths of a record: D/sub/b.txt becomes X/E/sub/b.txt, and the
        // copy's name likewise. The new parent is deeper than the old one, so the length changes
        // too.
        _db->moveCaseClashConflictRecordsBelow(QStringLiteral("D"), QStringLiteral("X/E"));

        auto paths = _db->caseClashConflictRecordPaths();
        std::sort(paths.begin(), paths.end());
        QCOMPARE(paths,
            (QByteArrayList { "DD/c (case clash from 1).txt", "X/E/a (case clash from 1).txt",
                "X/E/sub/b (case clash from 1).txt", "e (case clash from 1).txt" }));
        const auto moved = _db->caseConflictRecordByBasePath(QStringLiteral("X/E/sub/b.txt"));
        QCOMPARE(moved._path, QByteArray("X/E/sub/b (case clash from 1).txt"));
        // Still holds "D/sub/b": the id is data and not a path, so it must not be rewritten along
        // with the paths.
        QCOMPARE(moved._baseFileId, QByteArray("id-D/sub/b (case clash from 1).txt"));
        QCOMPARE(moved._baseModtime, qint64(7));
        QCOMPARE(moved._baseEtag, QByteArray("etag"));
        QCOMPARE(moved._contentChecksum, QByteArray("SHA1:abc"));
        // The old base path leads nowhere any more, so the records were moved and not copied.
        QVERIFY(!_db->caseConflictRecordByBasePath(QStringLiteral("D/a.txt")).isValid());
        QCOMPARE(_db->caseConflictRecordByBasePath(QStringLiteral("DD/c.txt"))._path,
            QByteArray("DD/c (case clash from 1).txt"));
    }

    void testConflictFileBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QByteArray>("baseFileId");
        QTest::addColumn<QByteArray>("expected");

        // The recorded file id is asked first. makeRecord() gives a path the id "id-" plus that
        // path, so id-real/base.txt leads to real/base.txt, whatever the conflict file is called.
        QTest::newRow("base found by file id, name without tag")
            << QByteArray("copy.txt") << true << QByteArray("id-real/base.txt") << QByteArray("real/base.txt");
        // Without an id the name has to do: the bracketed tag and the space before it are cut out,
        // the extension stays, and x/a.txt remains.
        QTest::newRow("empty base file id: name pattern") << QByteArray("x/a (conflicted copy 2024-01-02 030405).txt")
                                                          << true << QByteArray() << QByteArray("x/a.txt");
        // An id is recorded, but no file record has it, so the lookup goes on to the name instead
        // of giving up.
        QTest::newRow("unknown file id: name pattern") << QByteArray("x/a (conflicted copy 2024-01-02 030405).txt")
                                                       << true << QByteArray("id-gone") << QByteArray("x/a.txt");
        QTest::newRow("unrecorded, tagged")
            << QByteArray("b (conflicted copy 2024-01-02 030405)") << false << QByteArray() << QByteArray("b");
        // Neither a record nor a tag: the empty result says that no base name is known.
        QTest::newRow("unrecorded, no tag") << QByteArray("plain.txt") << false << QByteArray() << QByteArray();
    }

    void testConflictFileBaseName()
    {
        QFETCH(QByteArray, conflictName);
        QFETCH(bool, recorded);
        QFETCH(QByteArray, baseFileId);
        QFETCH(QByteArray, expected);

        writeRecords({ makeRecord("real"), makeRecord("real/base.txt") });
        // Rows without a record show that the name pattern works for conflict files the journal
        // was never told about.
        if (recorded) {
            ConflictRecord record;
            record._path = conflictName;
            record._baseFileId = baseFileId;
            _db->setConflictRecord(record);
        }
        QCOMPARE(_db->conflictFileBaseName(conflictName), expected);
    }

    // --- pin states

    void testPinStateLookups_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("effective");
        QTest::addColumn<int>("recursive");

        // Three questions are asked per path. Raw is the path's own row, or Inherited without one;
        // effective is the nearest state at or above the path; recursive is the effective state,
        // or Inherited if something below differs.
        const int inherited = int(PinState::Inherited);
        const int local = int(PinState::AlwaysLocal);
        const int online = int(PinState::OnlineOnly);

        // With no row up to the root, effective falls back to AlwaysLocal.
        QTest::newRow("nothing stored") << QStringList() << QByteArray("x/y") << inherited << local << local;
        QTest::newRow("nothing stored, folder") << QStringList() << QByteArray() << inherited << local << local;
        const QStringList rootAndA = texts({ "=2", "a=1" });
        // "ab" begins like "a" but does not lie below it, so the state comes from the root's 2 and
        // not from a's 1.
        QTest::newRow("sibling with longer name") << rootAndA << QByteArray("ab") << inherited << online << online;
        // The way up from a/b/c passes a/b, which has no row, and ends at a=1 before it reaches
        // the root.
        QTest::newRow("from nearest ancestor") << rootAndA << QByteArray("a/b/c") << inherited << local << local;
        QTest::newRow("from the folder") << rootAndA << QByteArray("b") << inherited << online << online;
        QTest::newRow("own state") << rootAndA << QByteArray("a") << local << local << local;
        // The root is 2 and a below it is 1. The recursive answer Inherited stands for "mixed"
        // here, not for a stored state.
        QTest::newRow("folder itself, mixed below") << rootAndA << QByteArray() << online << online << inherited;
        const QStringList mixed = texts({ "a=1", "a/x=2" });
        QTest::newRow("differing state below") << mixed << QByteArray("a") << local << local << inherited;
        QTest::newRow("state below itself") << mixed << QByteArray("a/x") << online << online << online;
        QTest::newRow("outside") << mixed << QByteArray("b") << inherited << local << local;
        // A stored 0 is not an answer but a reason to look further up: a/b is passed over and a=2
        // counts.
        QTest::newRow("stored Inherited is skipped")
            << texts({ "a=2", "a/b=0" }) << QByteArray("a/b/c") << inherited << online << online;
        // a/c=4 differs but lies beside a/b and not below it, so it does not make the answer
        // mixed.
        QTest::newRow("same state below agrees")
            << texts({ "a=2", "a/b=2", "a/c=4", "a/c/d=2" }) << QByteArray("a/b") << online << online << online;
        // States 3 and 4 are inherited like 1 and 2: a/x/y has no row of its own and takes 4 from
        // a/x, the nearer one, and not 3 from a.
        QTest::newRow("unspecified and excluded are states")
            << texts({ "a=3", "a/x=4" }) << QByteArray("a/x/y") << inherited << 4 << 4;
    }

    void testPinStateLookups()
    {
        QFETCH(QStringList, rows);
        QFETCH(QByteArray, path);
        QFETCH(int, raw);
        QFETCH(int, effective);
        QFETCH(int, recursive);

        storePinStates(rows);
        auto pins = _db->internalPinStates();
        const auto rawState = pins.rawForPath(path);
        const auto effectiveState = pins.effectiveForPath(path);
        const auto recursiveState = pins.effectiveForPathRecursive(path);
        // Each lookup can come back without a value, so this has to be checked before the results
        // are dereferenced below.
        QVERIFY(rawState && effectiveState && recursiveState);
        QCOMPARE(int(*rawState), raw);
        QCOMPARE(int(*effectiveState), effective);
        QCOMPARE(int(*recursiveState), recursive);
    }

    void testPinStateWipeAndCleanUp()
    {
        storePinStates(texts({ "=2", "a=1", "a/b=2", "a/b/c=1", "ab=2", "a.txt=1" }));
        auto pins = _db->internalPinStates();
        // Takes a, a/b and a/b/c. The names ab and a.txt share only the first letter and stay, as
        // does the root's row.
        QVERIFY(pins.wipeForPathAndBelow("a"));
        auto list = pins.rawList();
        QVERIFY(list);
        QByteArrayList paths;
        for (const auto &[path, state] : *list)
            paths.append(path);
        std::sort(paths.begin(), paths.end());
        QCOMPARE(paths, (QByteArrayList { "", "a.txt", "ab" }));

        // States of paths without a record go; the folder's own stays.
        writeRecords({ makeRecord("ab", ROdidEnums::ItemTypeDirectory) });
        // a.txt has no file record and loses its state; ab has one and keeps it. The root has no
        // record either, but its empty path is exempt.
        _db->deleteStaleFlagsEntries();
        QCOMPARE(columnOnFile("SELECT path || '=' || pinState FROM flags ORDER BY path"), texts({ "=2", "ab=2" }));

        // The empty path is the sync folder, so "and below" means every row, the root's own
        // included.
        QVERIFY(pins.wipeForPathAndBelow(""));
        list = pins.rawList();
        QVERIFY(list);
        QVERIFY(list->isEmpty());
    }

    void testPinStateWriteFailure()
    {
        // Makes each insert fail while reads and deletions still work, so just the write has to be
        // reported as failed.
        sqlOnFile("CREATE TRIGGER refuse BEFORE INSERT ON flags BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        auto pins = _db->internalPinStates();
        QVERIFY(!pins.setForPath("a", PinState::OnlineOnly));
        // Without a row the raw state is Inherited: the refused state must not be answered from
        // memory.
        QCOMPARE(int(*pins.rawForPath("a")), int(PinState::Inherited));
    }

    void testHydrationState_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");

        // d/f is a plain file with content, d/v a virtual one, so the folder has both kinds.
        QTest::newRow("plain and virtual file") << QByteArray("d") << true << true;
        // Folder records count for neither side, otherwise an empty folder would look hydrated.
        QTest::newRow("only its own folder record") << QByteArray("empty") << false << false;
        // e/x is only marked for dehydration and still has its content.
        QTest::newRow("file to dehydrate counts as hydrated") << QByteArray("e") << true << false;
        // v/y is marked for download, but its content is not there yet.
        QTest::newRow("virtual file to fetch counts as dehydrated") << QByteArray("v") << false << true;
        // A path that is a file itself is judged by its own record, so the search is not limited
        // to what lies below.
        QTest::newRow("a single file") << QByteArray("d/f") << true << false;
        QTest::newRow("no record") << QByteArray("nowhere") << false << false;
        // d2 holds no files, and those of d must not be found for it by way of the shared first
        // letter.
        QTest::newRow("sibling with longer name is not below") << QByteArray("d2") << false << false;
        QTest::newRow("whole folder") << QByteArray() << true << true;
    }

    void testHydrationState()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, hydrated);
        QFETCH(bool, dehydrated);

        writeRecords({ makeRecord("d", ROdidEnums::ItemTypeDirectory), makeRecord("d/f"),
            makeRecord("d/v", ROdidEnums::ItemTypeVirtualFile), makeRecord("d/l", ROdidEnums::ItemTypeSoftLink),
            makeRecord("d2", ROdidEnums::ItemTypeVirtualDirectory), makeRecord("empty", ROdidEnums::ItemTypeDirectory),
            makeRecord("e", ROdidEnums::ItemTypeDirectory),
            makeRecord("e/x", ROdidEnums::ItemTypeVirtualFileDehydration),
            makeRecord("v", ROdidEnums::ItemTypeDirectory),
            makeRecord("v/y", ROdidEnums::ItemTypeVirtualFileDownload) });
        const auto result = _db->hasHydratedOrDehydratedFiles(path);
        // An empty result would mean that the query failed; two false flags are an ordinary
        // answer.
        QVERIFY(result);
        QCOMPARE(result->hasHydrated, hydrated);
        QCOMPARE(result->hasDehydrated, dehydrated);
    }

    void testMarkVirtualFilesForDownload()
    {
        writeRecords({ makeRecord("p", ROdidEnums::ItemTypeDirectory), makeRecord("p/a", ROdidEnums::ItemTypeDirectory),
            makeRecord("p/a/f", ROdidEnums::ItemTypeVirtualFile), makeRecord("p/a/x"),
            makeRecord("p/a/b", ROdidEnums::ItemTypeDirectory), makeRecord("p/a/b/g", ROdidEnums::ItemTypeVirtualFile),
            makeRecord("p/c", ROdidEnums::ItemTypeDirectory), makeRecord("p/c/h", ROdidEnums::ItemTypeVirtualFile) });
        // Below p/a, virtual files change from type 4 to 5, to be downloaded, while the plain file
        // p/a/x keeps 0. The folder, its subfolder and the parent p get an invalid etag, so the
        // next discovery goes down to these files instead of taking the folders as unchanged.
        _db->markVirtualFileForDownloadRecursively("p/a");
        // The md5 column of this table holds the etag. p/c and p/c/h keep type and etag, as they
        // lie beside p/a.
        QCOMPARE(columnOnFile("SELECT path || ' ' || type || ' ' || md5 FROM metadata ORDER BY path"),
            texts({ "p 2 _invalid_", "p/a 2 _invalid_", "p/a/b 2 _invalid_", "p/a/b/g 5 etag-p/a/b/g",
                "p/a/f 5 etag-p/a/f", "p/a/x 0 etag-p/a/x", "p/c 2 etag-p/c", "p/c/h 4 etag-p/c/h" }));
    }

    // --- selective sync and discovery hints

    void testSelectiveSyncLists()
    {
        bool ok = false;
        // An empty list that was read successfully reports true; the flag alone tells it from a
        // failed read.
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(ok);

        // A missing slash is added, so "a" comes back as "a/". Duplicates in the given list are
        // stored as they are.
        _db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, texts({ "a", "b/", "b/" }));
        _db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, texts({ "w/" }));
        auto list = _db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(ok);
        list.sort();
        QCOMPARE(list, texts({ "a/", "b/", "b/" }));

        // Setting replaces a whole list, so an empty one clears it. The white list lies in the
        // same table and must not be hit.
        _db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        QVERIFY(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QCOMPARE(_db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), texts({ "w/" }));

        _db->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, texts({ "c/", "a/" }));
        const auto type = SyncJournalDb::SelectiveSyncUndecidedList;
        // "b" is stored as "b/", and the new list is returned in sorted order although it was set
        // as c, a.
        QCOMPARE(_db->addSelectiveSyncLists(type, QStringLiteral("b")), texts({ "a/", "b/", "c/" }));
        // "a" becomes "a/", which is there already, so adding does not make a duplicate the way
        // setting does.
        QCOMPARE(_db->addSelectiveSyncLists(type, QStringLiteral("a")), texts({ "a/", "b/", "c/" }));
        // Removing an unknown path changes nothing and still returns the list as it is.
        QCOMPARE(_db->removeSelectiveSyncLists(type, QStringLiteral("x")), texts({ "a/", "b/", "c/" }));
        ok = false;
        QCOMPARE(_db->removeSelectiveSyncLists(type, QStringLiteral("b/"), &ok), texts({ "a/", "c/" }));
        QVERIFY(ok);
        // Reads the stored list again, so the returned value and the table must agree.
        list = _db->getSelectiveSyncList(type, &ok);
        list.sort();
        QCOMPARE(list, texts({ "a/", "c/" }));
    }

    // A list that cannot be read is left as it is: changing it would build the new list from nothing.
    void testSelectiveSyncReadFailureKeepsList()
    {
        // The table becomes a view that fails to produce one of its rows.
        sqlOnFile("DROP TABLE selectivesync;"
                  "CREATE TABLE stored_rows (path VARCHAR(4096), type INTEGER);"
                  "CREATE VIEW selectivesync AS SELECT CASE WHEN path = 'broken/' THEN json('{') ELSE path END "
                  "AS path, type FROM stored_rows;"
                  "CREATE TRIGGER insert_row INSTEAD OF INSERT ON selectivesync "
                  "BEGIN INSERT INTO stored_rows VALUES (NEW.path, NEW.type); END;"
                  "CREATE TRIGGER delete_row INSTEAD OF DELETE ON selectivesync "
                  "BEGIN DELETE FROM stored_rows WHERE type = OLD.type; END;"
                  "INSERT INTO stored_rows VALUES ('a/', 1), ('broken/', 1), ('z/', 1);");

        bool ok = true;
        // The returned list is not looked at, because rows read before the error may be in it; the
        // flag is what counts.
        _db->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(!ok);

        ok = true;
        // Empty list and false flag together: the caller must not take the result for the new
        // content of the list.
        QVERIFY(_db->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("c"), &ok).isEmpty());
        QVERIFY(!ok);
        ok = true;
        QVERIFY(
            _db->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("a"), &ok).isEmpty());
        QVERIFY(!ok);
        // Asks stored_rows directly, as a query on the view would fail at the broken row.
        QCOMPARE(columnOnFile("SELECT path FROM stored_rows ORDER BY path"), texts({ "a/", "broken/", "z/" }));
    }

    void testFindPathInSelectiveSyncList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");

        // The lists in this table are all given in sorted order, compared by character code.
        const QStringList list = texts({ "a/", "c/d/" });
        QTest::newRow("listed folder") << list << QStringLiteral("a") << true;
        QTest::newRow("deep below") << list << QStringLiteral("a/b/c") << true;
        // "ab" would match "a" by characters; the slash at the end of an entry is what keeps
        // siblings out.
        QTest::newRow("longer sibling") << list << QStringLiteral("ab") << false;
        // A parent is not covered by an entry below it.
        QTest::newRow("parent of listed") << list << QStringLiteral("c") << false;
        QTest::newRow("nested listed") << list << QStringLiteral("c/d") << true;
        QTest::newRow("below nested") << list << QStringLiteral("c/d/e") << true;
        QTest::newRow("between entries") << list << QStringLiteral("b") << false;
        QTest::newRow("before the first") << list << QStringLiteral("0") << false;
        QTest::newRow("case differs") << list << QStringLiteral("A") << false;
        QTest::newRow("empty list") << QStringList() << QStringLiteral("a") << false;
        // A single slash stands for the whole sync folder and covers every path.
        QTest::newRow("everything") << texts({ "/" }) << QStringLiteral("x/y") << true;
        QTest::newRow("everything among others") << texts({ "/", "b/" }) << QStringLiteral("x/y") << true;
        QTest::newRow("path with its slash") << list << QStringLiteral("a/") << true;
        QTest::newRow("longer sibling with its slash") << list << QStringLiteral("ab/") << false;
        // "a/c" sorts behind "a/b/", which is no parent of it. Looking just at the entry in front
        // of the path would miss "a/", so the search has to go further back.
        QTest::newRow("below a folder listed above another")
            << texts({ "a/", "a/b/" }) << QStringLiteral("a/c") << true;
        // Here two deeper entries stand between the path and the "a/" that covers it.
        QTest::newRow("after a folder listed below it")
            << texts({ "a/", "a/b/", "a/b/c/" }) << QStringLiteral("a/d/e") << true;
        // An entry without its slash has to work like one with it, both for the folder and for
        // what lies below.
        QTest::newRow("entry without slash") << texts({ "Photos" }) << QStringLiteral("Photos") << true;
        QTest::newRow("below entry without slash")
            << texts({ "Photos", "Zoo/" }) << QStringLiteral("Photos/2024") << true;
        // Without the slash, "Photos" is a mere text prefix of "Photos2", and must still not cover
        // it.
        QTest::newRow("prefix by characters only") << texts({ "Photos" }) << QStringLiteral("Photos2") << false;
        QTest::newRow("prefix by characters, slash") << texts({ "Photos" }) << QStringLiteral("Photos2/") << false;
        // '-' sorts before '/', so Photos-old/ comes ahead of Photos/ although the name is longer.
        QTest::newRow("sibling sorting between")
            << texts({ "Photos-old/", "Photos/" }) << QStringLiteral("Photos/x") << true;
        // An empty entry covers nothing and is not read as "/", which would cover everything.
        QTest::newRow("empty entry") << texts({ "" }) << QStringLiteral("a") << false;
        QTest::newRow("empty entry among others") << texts({ "", "b/" }) << QStringLiteral("a") << false;
        QTest::newRow("empty entry, listed path") << texts({ "", "b/" }) << QStringLiteral("b/c") << true;
        // The sync folder's own path is empty; it is covered by "/" alone, as the next row shows.
        QTest::newRow("the folder itself") << list << QString() << false;
        QTest::newRow("the folder itself, everything") << texts({ "/" }) << QString() << true;
    }

    void testFindPathInSelectiveSyncList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        // A static function that works on the given list, so the journal from init() plays no
        // part.
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void testScheduleRemoteDiscovery_data()
    {
        QTest::addColumn<QByteArray>("scheduled");
        // Both spellings must lead to the same marks, so the slash at the end makes no difference.
        QTest::newRow("with slash") << QByteArray("a/b/");
        QTest::newRow("without slash") << QByteArray("a/b");
    }

    void testScheduleRemoteDiscovery()
    {
        QFETCH(QByteArray, scheduled);

        // Kept in variables because they are written a second time below, with their proper etags,
        // as a sync run would do.
        const auto folderA = makeRecord("a", ROdidEnums::ItemTypeDirectory);
        const auto folderAb = makeRecord("ab", ROdidEnums::ItemTypeDirectory);
        writeRecords({ folderA, makeRecord("a/b", ROdidEnums::ItemTypeDirectory), makeRecord("a/b/c"), folderAb,
            makeRecord("a/f") });
        // Read through the journal: closing it would end the scheduling's hold on the etags.
        auto etags = [this] {
            // A QVERIFY does not fit into a lambda that returns a value. A failed read therefore
            // gives a list with a single text, which equals none of the expected lists and shows
            // the reason in the output.
            QStringList result;
            for (const char *path : { "a", "a/b", "a/b/c", "a/f", "ab" }) {
                SyncJournalFileRecord rec;
                if (!_db->getFileRecord(QByteArray(path), &rec))
                    return QStringList { QStringLiteral("read failed") };
                result.append(QString::fromUtf8(rec._etag));
            }
            return result;
        };
        // In the order a, a/b, a/b/c, a/f, ab. The scheduled folder and its parent are marked; the
        // files in them keep their etags, and so does ab, which only begins like a.
        const QStringList marked = texts({ "_invalid_", "_invalid_", "etag-a/b/c", "etag-a/f", "etag-ab" });

        _db->schedulePathForRemoteDiscovery(scheduled);
        QCOMPARE(etags(), marked);

        // A run under way writes the folders again; the placeholder stays until the filter is cleared.
        writeRecords({ folderA, folderAb });
        // folderA was written with etag-a and yet reads as invalid: the hold replaces the etag
        // while storing. ab is not on the way to the scheduled path and takes its etag as usual.
        QCOMPARE(etags(), marked);
        _db->clearEtagStorageFilter();
        // With the filter cleared the same write goes through, which shows that the filter and not
        // the record caused the placeholder.
        writeRecords({ folderA });
        QCOMPARE(etags().first(), QStringLiteral("etag-a"));

        // Closing the journal ends the hold as well.
        _db->schedulePathForRemoteDiscovery(scheduled);
        // writeRecords() opens the journal again. The hold lived in the open journal and not in
        // the file, so the etag is stored.
        _db->close();
        writeRecords({ folderA });
        QCOMPARE(etags().first(), QStringLiteral("etag-a"));
    }

    void testAvoidRenamesOnNextSync()
    {
        writeRecords({ makeRecord("a", ROdidEnums::ItemTypeDirectory), makeRecord("a/x"),
            makeRecord("a/y", ROdidEnums::ItemTypeDirectory), makeRecord("a/y/z"), makeRecord("ab") });
        // Clears file id and inode of the folder and all below it, so no later file can be matched
        // to these records by either. The folder's own etag is made invalid as well, while those
        // of its children stay.
        _db->avoidRenamesOnNextSync(QStringLiteral("a"));
        // The row of ab shows the untouched state. Its inode is taken from a new makeRecord()
        // call, so this relies on makeRecord() giving the same path the same inode each time.
        QCOMPARE(columnOnFile("SELECT path || '|' || fileid || '|' || inode || '|' || md5 FROM metadata ORDER BY path"),
            texts({ "a||0|_invalid_", "a/x||0|etag-a/x", "a/y||0|etag-a/y", "a/y/z||0|etag-a/y/z" })
                << QStringLiteral("ab|id-ab|%1|etag-ab").arg(makeRecord("ab")._inode));
    }

    // --- key-value store and data fingerprint

    void testKeyValueStore_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("integer") << QVariant(qint64(42)) << qint64(42);
        // 1099511627776, which a 32-bit read would cut down to 0.
        QTest::newRow("beyond 32 bits") << QVariant(qint64(1) << 40) << (qint64(1) << 40);
        QTest::newRow("negative") << QVariant(qint64(-5)) << qint64(-5);
        // Text that is a number is converted when it is read as an integer.
        QTest::newRow("numeric text") << QVariant(QStringLiteral("17")) << qint64(17);
        // Other text reads as 0 and not as the caller's default of 99, which is for a missing key
        // alone.
        QTest::newRow("text") << QVariant(QStringLiteral("abc")) << qint64(0);
    }

    void testKeyValueStore()
    {
        QFETCH(QVariant, value);
        QFETCH(qint64, expected);

        const QString key = QStringLiteral("last_sync");
        QCOMPARE(_db->keyValueStoreGetInt(key, 99), qint64(99));
        _db->keyValueStoreSet(key, qint64(1));
        // Second write for the same key: the value is replaced, even by one of another type, and
        // the count below stays at one row.
        _db->keyValueStoreSet(key, value);
        QCOMPARE(_db->keyValueStoreGetInt(key, 99), expected);
        QCOMPARE(columnOnFile("SELECT count(*) FROM key_value_store"), texts({ "1" }));

        _db->keyValueStoreDelete(key);
        // Deleting an unknown key is allowed and has no effect.
        _db->keyValueStoreDelete(QStringLiteral("never set"));
        QCOMPARE(_db->keyValueStoreGetInt(key, 99), qint64(99));
    }

    void testDataFingerprint()
    {
        QVERIFY(_db->dataFingerprint().isEmpty());
        QVERIFY(_db->setDataFingerprint("fp1"));
        // The fingerprint is a single value, so the second write has to leave one row and not two.
        QVERIFY(_db->setDataFingerprint("fp2"));
        QCOMPARE(_db->dataFingerprint(), QByteArray("fp2"));
        QCOMPARE(columnOnFile("SELECT fingerprint FROM datafingerprint"), texts({ "fp2" }));
        // An empty fingerprint can be stored and counts as success; reading alone does not tell it
        // from none.
        QVERIFY(_db->setDataFingerprint(QByteArray()));
        QVERIFY(_db->dataFingerprint().isEmpty());
    }

    // Every finished sync run stores its fingerprint, mostly the one stored already: that writes nothing, while a
    // table that holds it but not alone, or does not hold it, still ends with it alone.
    void testSameDataFingerprintWritesNothing()
    {
        QVERIFY(_db->setDataFingerprint("fp1"));
        // Ends the open transaction, so that the first write is in the log before its size is
        // taken.
        _db->commit(QStringLiteral("fingerprint"));
        // SQLite keeps the write-ahead log beside the database, under the same name with "-wal"
        // added.
        const QString wal = _path + QLatin1String("-wal");
        const auto walSize = QFileInfo(wal).size();
        // QFileInfo gives size 0 for a file that does not exist, so this covers both a missing and
        // an empty log. Without a log the size comparison below would prove nothing.
        if (walSize <= 0) {
            QSKIP("The journal does not keep a write-ahead log here.");
        }
        QVERIFY(_db->setDataFingerprint("fp1"));
        _db->commit(QStringLiteral("fingerprint"));
        // A commit that changes pages adds them to the log, so an equal size shows that storing
        // the same fingerprint wrote none.
        QCOMPARE(QFileInfo(wal).size(), walSize);
        QCOMPARE(_db->dataFingerprint(), QByteArray("fp1"));

        // The table now holds fp1 and one more. Finding fp1 is not enough to skip the write: it
        // has to be the only row.
        sqlOnFile("INSERT INTO datafingerprint (fingerprint) VALUES ('other');");
        QVERIFY(_db->setDataFingerprint("fp1"));
        QCOMPARE(columnOnFile("SELECT fingerprint FROM datafingerprint"), texts({ "fp1" }));
        // With no row, reading gives an empty fingerprint, the same as the one stored next. The
        // write must still happen, so a comparison of the read value alone would not do.
        sqlOnFile("DELETE FROM datafingerprint;");
        QVERIFY(_db->setDataFingerprint(QByteArray()));
        QCOMPARE(columnOnFile("SELECT count(*) FROM datafingerprint WHERE fingerprint = ''"), texts({ "1" }));
        // This time the empty fingerprint is there and alone, and a second store must not add
        // another row.
        QVERIFY(_db->setDataFingerprint(QByteArray()));
        QCOMPARE(columnOnFile("SELECT count(*) FROM datafingerprint"), texts({ "1" }));
    }

    // A write that fails halfway keeps the old fingerprint, alone, and says so.
    void testDataFingerprintWriteFailure_data()
    {
        QTest::addColumn<QByteArray>("refusedStatement");
        // The text is the SQL keyword that goes into the trigger, so each row blocks one of the
        // two steps of a replacement.
        QTest::newRow("delete refused") << QByteArray("DELETE");
        // With the insert refused, the old row has to be there all the same, so its removal must
        // not stand without the new row: both steps succeed together or not at all.
        QTest::newRow("insert refused") << QByteArray("INSERT");
    }

    void testDataFingerprintWriteFailure()
    {
        QFETCH(QByteArray, refusedStatement);

        QVERIFY(_db->setDataFingerprint("old"));
        sqlOnFile("CREATE TRIGGER refuse BEFORE " + refusedStatement
            + " ON datafingerprint BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        QVERIFY(!_db->setDataFingerprint("new"));
        // First asks the journal, then the file: after the failure neither may show "new" or an
        // empty table.
        QCOMPARE(_db->dataFingerprint(), QByteArray("old"));
        QCOMPARE(columnOnFile("SELECT fingerprint FROM datafingerprint"), texts({ "old" }));
    }

    // --- encrypted-folder bookkeeping

    void testLockTokens()
    {
        // An unknown folder gives an empty token, so the token itself tells whether a lock is
        // noted.
        QVERIFY(_db->e2EeLockedFolder("unknown").isEmpty());
        _db->setE2EeLockedFolder("f1", "token-1");
        _db->setE2EeLockedFolder("f2", "token-2");
        QCOMPARE(_db->e2EeLockedFolder("f1"), QByteArray("token-1"));
        // A new token for the same folder replaces the old one; the list below has one pair for f1
        // and not two.
        _db->setE2EeLockedFolder("f1", "token-1b");
        QCOMPARE(_db->e2EeLockedFolder("f1"), QByteArray("token-1b"));

        auto folders = _db->e2EeLockedFolders();
        // Sorted by folder id, the first of each pair, since the order of the returned list is not
        // relied on.
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, (QList<QPair<QByteArray, QByteArray>> { { "f1", "token-1b" }, { "f2", "token-2" } }));

        _db->deleteE2EeLockedFolder("f1");
        QCOMPARE(_db->e2EeLockedFolders(), (QList<QPair<QByteArray, QByteArray>> { { "f2", "token-2" } }));
        QVERIFY(_db->e2EeLockedFolder("f1").isEmpty());
    }

    void testEncryptedAncestors()
    {
        // By default makes an encrypted folder without a mangled name, which fits the topmost
        // folder "enc"; the deeper ones are given m1, m2 and m3.
        auto encrypted = [](const QByteArray &path, const QByteArray &mangledName = QByteArray(),
                             ItemType type = ROdidEnums::ItemTypeDirectory, E2eStatus status = E2eStatus::Encrypted) {
            auto rec = makeRecord(path, type);
            rec._e2eEncryptionStatus = status;
            rec._e2eMangledName = mangledName;
            return rec;
        };
        writeRecords({ makeRecord("plain", ROdidEnums::ItemTypeDirectory), makeRecord("plain/f.txt"), encrypted("enc"),
            encrypted("enc/sub1", "m1"), encrypted("enc/sub1/sub2", "m2"),
            encrypted("enc/sub1/sub2/f.txt", "m3", ROdidEnums::ItemTypeFile) });

        // Used for all lookups below, so a call that finds nothing has to clear what the one
        // before left in it.
        SyncJournalFileRecord rec;
        // The nearest folder above the file is wanted, not the topmost one, and not the file
        // itself, although its own record is encrypted as well.
        QVERIFY(_db->findEncryptedAncestorForRecord(QStringLiteral("enc/sub1/sub2/f.txt"), &rec));
        QCOMPARE(rec._path, QByteArray("enc/sub1/sub2"));
        // Finding no encrypted ancestor is not a failure. The call returns true, so callers have
        // to look at the record.
        QVERIFY(_db->findEncryptedAncestorForRecord(QStringLiteral("plain/f.txt"), &rec));
        QVERIFY(!rec.isE2eEncrypted());
        // A file at the top has no parent to look at; true again, this time with an invalid
        // record.
        QVERIFY(_db->findEncryptedAncestorForRecord(QStringLiteral("top.txt"), &rec));
        QVERIFY(!rec.isValid());

        // The opposite search: it goes up to the topmost encrypted folder and passes sub2 and sub1
        // on the way.
        QVERIFY(_db->getRootE2eFolderRecord(QStringLiteral("enc/sub1/sub2"), &rec));
        QCOMPARE(rec._path, QByteArray("enc"));
        // Slashes at either end are ignored, so the folder can be given in any of these spellings.
        QVERIFY(_db->getRootE2eFolderRecord(QStringLiteral("/enc/"), &rec));
        QCOMPARE(rec._path, QByteArray("enc"));
        // Nothing is left of these once the slashes are gone. This is a failure and not a miss,
        // and the record that held "enc" must be cleared.
        for (const auto &invalid : { QString(), QStringLiteral("/"), QStringLiteral("//") }) {
            // Has to be announced before the call. Qt Test also fails the test if the warning does
            // not come, so the message is checked and not just hidden.
            QTest::ignoreMessage(QtWarningMsg, "Invalid folder path!");
            QVERIFY(!_db->getRootE2eFolderRecord(invalid, &rec));
            QVERIFY(!rec.isValid());
        }
    }

    void testEncryptedFoldersByStatus()
    {
        QByteArrayList visited;
        // Appends to the same list in both calls. This works without clearing, as the first call
        // is shown to visit nothing.
        auto collect = [&visited](const SyncJournalFileRecord &rec) { visited.append(rec._path); };

        // A journal whose metadata table was empty at connect answers at once.
        QVERIFY(_db->listAllE2eeFoldersWithEncryptionStatusLessThan(4, collect));
        QVERIFY(visited.isEmpty());

        QList<SyncJournalFileRecord> records;
        // One folder for each status from 0 to 4 and a nested one last, so the order of writing
        // differs from the order of paths.
        const QList<std::pair<QByteArray, int>> folders { { "s0", 0 }, { "s1", 1 }, { "s1/c2", 2 }, { "s3", 3 },
            { "s4", 4 }, { "s1/c2/c3", 3 } };
        for (const auto &[path, status] : folders) {
            auto rec = makeRecord(path, ROdidEnums::ItemTypeDirectory);
            rec._e2eEncryptionStatus = static_cast<E2eStatus>(status);
            records.append(rec);
        }
        auto file = makeRecord("s1/file");
        // A file with an encrypted status: it must not be visited, because the listing is for
        // folders.
        file._e2eEncryptionStatus = E2eStatus::Encrypted;
        records.append(file);
        writeRecords(records);

        // Status 0 means not encrypted and is left out, and 4 is not below the limit, so 1, 2 and
        // 3 are what the callback gets.
        QVERIFY(_db->listAllE2eeFoldersWithEncryptionStatusLessThan(4, collect));
        // Compared without sorting: the folders have to arrive by path, with s1/c2/c3 before s3
        // although it was written last.
        QCOMPARE(visited, (QByteArrayList { "s1", "s1/c2", "s1/c2/c3", "s3" }));
    }
};

// Provides main() with a QCoreApplication and no window system. The moc file has to follow because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJournalStores)
#include "testjournalstores.moc"
