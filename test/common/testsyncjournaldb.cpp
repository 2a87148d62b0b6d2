/*
 * Exercises the sync journal, an SQLite file of records keyed by path, from its creation and
 * upgrade to look-ups, deletes, damage, locks and renames. Many tests write through a
 * SyncJournalDb in an inner block, inspect or alter the file with raw SQL once that object is
 * gone, and then let a new SyncJournalDb read it. The journal connects by itself on first use,
 * which is why many tests never call open(). The files lie under one temporary directory and a
 * shared counter keeps their folders apart, so no test sees the data of another.
 */
#include "journaltestutils.h"
#include "syncjournaldb.h"
#include "systemutility.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Quarn;
using namespace JournalTest;

namespace {

// Turns a callback-style enumeration into the list of visited paths, in visiting order. The caller
// passes a lambda that forwards the callback, so one helper serves getFilesBelowPath,
// listFilesInPath and getFileRecordsByFileId. Without ok, an enumeration that failed cannot be
// told from one that found nothing, so a test that expects an empty list has to keep this in mind.
QByteArrayList collect(const std::function<bool(const std::function<void(const SyncJournalFileRecord &)> &)> &enumerate,
    bool *ok = nullptr)
{
    QByteArrayList paths;
    const bool result = enumerate([&paths](const SyncJournalFileRecord &rec) { paths.append(rec._path); });
    if (ok)
        *ok = result;
    return paths;
}

// Chosen so that plain byte order would tear the folder "a" from its contents: a blank and "-"
// sort before "/", so "a b" and "a-c" would land between "a" and "a/b". The names also begin with
// "a" without lying below it, which catches prefix matches that forget the slash.
const QByteArrayList orderingPaths { "a", "a/b", "a/b/c", "a-c", "a b", "ab" };

} // namespace

class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Qt Test runs the slots on one object, so the number keeps growing through the whole run and
    // no name is used twice.
    int _counter = 0;

    // A fresh journal path for each use.
    QString newJournalPath() { return _dir.filePath(QStringLiteral("j%1/.sync_test.db").arg(++_counter)); }

    // Unlike newJournalPath(), which only names a file in a folder that does not exist yet, this
    // creates the folder, so a journal can be opened in it at once.
    QString newJournalFolder()
    {
        const QString path = _dir.filePath(QStringLiteral("f%1").arg(++_counter));
        QDir().mkpath(path);
        return path;
    }

    // A failing QVERIFY normally returns from this helper only. The test is marked as failed, but
    // the calling slot goes on with the records written so far.
    static void writeRecords(SyncJournalDb &db, const QByteArrayList &paths)
    {
        for (const auto &path : paths)
            QVERIFY(db.setFileRecord(makeRecord(path)));
    }

private slots:
    // Qt Test calls this slot once, ahead of the others, so the timeout holds for every journal
    // they open.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The timeout is kept low because one test opens a journal that stays locked throughout,
        // and would otherwise spend its time waiting.
        SqlDatabase::setBusyTimeout(10);
    }

    // The three questions do not divide the types between them: a virtual directory is a directory
    // and not a virtual file, and a link is none of the three.
    void testRecordKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isVirtualFile");

        QTest::newRow("file") << int(ROdidEnums::ItemTypeFile) << false << true << false;
        QTest::newRow("directory") << int(ROdidEnums::ItemTypeDirectory) << true << false << false;
        QTest::newRow("virtual directory") << int(ROdidEnums::ItemTypeVirtualDirectory) << true << false << false;
        QTest::newRow("virtual file") << int(ROdidEnums::ItemTypeVirtualFile) << false << false << true;
        QTest::newRow("virtual file to fetch")
            << int(ROdidEnums::ItemTypeVirtualFileDownload) << false << false << true;
        // A pending change does not alter the answer yet. A file still to be dehydrated counts as
        // a file, just as a virtual file still to be fetched counts as virtual.
        QTest::newRow("file to dehydrate") << int(ROdidEnums::ItemTypeVirtualFileDehydration) << false << true << false;
        QTest::newRow("link") << int(ROdidEnums::ItemTypeSoftLink) << false << false << false;
    }

    void testRecordKinds()
    {
        QFETCH(int, type);
        QFETCH(bool, isDirectory);
        QFETCH(bool, isFile);
        QFETCH(bool, isVirtualFile);
        SyncJournalFileRecord rec;
        rec._type = static_cast<ROdidEnums::ItemType>(type);
        QCOMPARE(rec.isDirectory(), isDirectory);
        QCOMPARE(rec.isFile(), isFile);
        QCOMPARE(rec.isVirtualFile(), isVirtualFile);
    }

    void testRecordValue()
    {
        // An unset quota is -1 and not 0, so it differs from a folder that uses no space. The
        // metadata table gives its two quota columns the same default.
        const SyncJournalFileRecord empty;
        QVERIFY(!empty.isValid());
        QCOMPARE(empty._type, ROdidEnums::ItemTypeSkip);
        QVERIFY(!empty.isE2eEncrypted());
        QCOMPARE(empty._lockstate._lockOwnerType, qint64(0));
        QCOMPARE(empty._folderQuota.bytesUsed, qint64(-1));
        QCOMPARE(empty._folderQuota.bytesAvailable, qint64(-1));

        // The numeric id is the run of digits at the start, with its leading zeros. "00001234abc9"
        // gives "00001234", the 9 after the letters is not taken up, and "x123" gives nothing
        // because it does not begin with a digit.
        const QList<QPair<QByteArray, QByteArray>> ids { { "00001234abc9", "00001234" }, { "x123", "" },
            { "987", "987" }, { "", "" } };
        for (const auto &[fileId, numeric] : ids) {
            SyncJournalFileRecord rec;
            rec._fileId = fileId;
            QCOMPARE(rec.numericFileId(), numeric);
        }

        auto a = makeRecord(QStringLiteral("Ordner/Über.txt").toUtf8());
        QCOMPARE(a.path(), QStringLiteral("Ordner/Über.txt"));
        QCOMPARE(a.modDateTime().toSecsSinceEpoch(), a._modtime);
        // Six members are changed below and the records still compare equal. Equality leaves out
        // lock, share, live photo, quota and encryption data, so a test that wants to prove those
        // were stored has to compare them one by one.
        auto b = a;
        b._lockstate._locked = true;
        b._isShared = true;
        b._isLivePhoto = true;
        b._folderQuota.bytesUsed = 5;
        b._e2eMangledName = "m";
        b._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        QVERIFY(b.isE2eEncrypted());
        QVERIFY(a == b);
        // Only the case of one letter differs, which is enough to make it another path.
        b._path = QStringLiteral("ordner/Über.txt").toUtf8();
        QVERIFY(!(a == b));
        // Start again from a, so that the checksum is the sole difference.
        b = a;
        b._checksumHeader = "SHA1:1";
        QVERIFY(!(a == b));
    }

    // Pins names, types, defaults and column order of a new journal as they stand in the file. A
    // deliberate change to the schema has to be repeated here.
    void testNewJournalSchema()
    {
        const QString path = newJournalPath();
        // SQLite creates a missing file but not a missing folder, and newJournalPath() names one
        // that is not there yet.
        QDir().mkpath(QFileInfo(path).path());
        {
            SyncJournalDb db(path);
            QVERIFY(db.open());
            QVERIFY(db.isOpen());
        }

        // Ordering sqlite_master by rowid lists the tables as they were created, so the expected
        // list also fixes that sequence.
        const QStringList tables = sqlColumn(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
        QCOMPARE(tables,
            texts({ "metadata", "key_value_store", "downloadinfo", "uploadinfo", "blacklist", "async_poll",
                "selectivesync", "checksumtype", "datafingerprint", "flags", "conflicts", "caseconflicts", "version",
                "e2EeLockedFolders", "errortimes" }));
        QCOMPARE(sqlColumn(path, "SELECT name || ' ' || type FROM pragma_table_info('errortimes')"),
            texts({ "path TEXT", "status INTEGER", "since INTEGER(8)" }));

        // Columns come back in table order, which makes a new column belong at the end of the
        // list. Names must match the file letter for letter, including the unusual spelling in
        // lastShareStateFetchedTimestmap.
        const QStringList metadataColumns
            = sqlColumn(path, "SELECT name || ' ' || type FROM pragma_table_info('metadata')");
        QCOMPARE(metadataColumns,
            texts({ "phash INTEGER(8)", "pathlen INTEGER", "path VARCHAR(4096)", "inode INTEGER", "uid INTEGER",
                "gid INTEGER", "mode INTEGER", "modtime INTEGER(8)", "type INTEGER", "md5 VARCHAR(32)",
                "fileid VARCHAR(128)", "remotePerm VARCHAR(128)", "filesize BIGINT", "ignoredChildrenRemote INT",
                "contentChecksum TEXT", "contentChecksumTypeId INTEGER", "e2eMangledName TEXT",
                "isE2eEncrypted INTEGER", "e2eCertificateFingerprint TEXT", "isShared INTEGER",
                "lastShareStateFetchedTimestmap INTEGER", "sharedByMe INTEGER", "lock INTEGER", "lockType INTEGER",
                "lockOwnerDisplayName TEXT", "lockOwnerId TEXT", "lockOwnerEditor TEXT", "lockTime INTEGER",
                "lockTimeout INTEGER", "lockToken TEXT", "isLivePhoto INTEGER", "livePhotoFile TEXT",
                "quotaBytesUsed BIGINT", "quotaBytesAvailable BIGINT", "localSeenAt INTEGER" }));
        // Each result reads "default notnull", so "-1 1" means a default of -1 on a column that
        // refuses NULL. A row written by an INSERT that does not name these columns therefore gets
        // -1. The quotes are needed because notnull is also an SQL keyword.
        QCOMPARE(
            sqlColumn(path,
                "SELECT dflt_value || ' ' || \"notnull\" FROM pragma_table_info('metadata') WHERE name LIKE 'quota%'"),
            texts({ "-1 1", "-1 1" }));

        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('blacklist')"),
            texts({ "path", "lastTryEtag", "lastTryModtime", "retrycount", "errorstring", "lastTryTime",
                "ignoreDuration", "renameTarget", "errorCategory", "requestId" }));
        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('uploadinfo')"),
            texts({ "path", "chunk", "transferid", "errorcount", "size", "modtime", "contentChecksum" }));
        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('conflicts')"),
            texts({ "path", "baseFileId", "baseEtag", "baseModtime", "basePath" }));

        // SQLite makes indexes of its own for PRIMARY KEY and UNIQUE constraints and leaves their
        // sql column NULL; the condition filters those out.
        QCOMPARE(sqlColumn(path,
                     "SELECT tbl_name || ':' || name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER "
                     "BY name"),
            texts({ "blacklist:blacklist_index", "caseconflicts:caseconflicts_basePath",
                "metadata:metadata_e2e_folders", "metadata:metadata_e2e_id", "metadata:metadata_e2e_status",
                "metadata:metadata_fileid", "metadata:metadata_inode", "metadata:metadata_parent",
                "metadata:metadata_path" }));
        // The index is built on an application-defined function and not on a column. SQLite can
        // maintain it only on a connection where parent_hash is registered as deterministic, so
        // writing paths to this table needs that registration first.
        QCOMPARE(sqlColumn(path, "SELECT sql FROM sqlite_master WHERE name='metadata_parent'"),
            QStringList { QStringLiteral("CREATE INDEX metadata_parent ON metadata(parent_hash(path))") });

        QCOMPARE(sqlColumn(path, "SELECT major || '|' || minor || '|' || patch || '|' || custom FROM version"),
            QStringList { QStringLiteral("34|0|4|20261005") });
        // The joined text above would look the same for a number, so the storage class is checked
        // by itself.
        QCOMPARE(sqlColumn(path, "SELECT typeof(custom) FROM version"), QStringList { QStringLiteral("text") });
        // Write-ahead logging is recorded in the file, which is why a separate connection can see
        // it.
        QCOMPARE(sqlColumn(path, "PRAGMA journal_mode"), QStringList { QStringLiteral("wal") });
    }

    // What a connect does with the version row an earlier (or later) client left behind.
    void testVersionRow_data()
    {
        // Spliced as it stands into VALUES (...), hence the SQL quotes around the fourth value.
        QTest::addColumn<QByteArray>("stored");
        // True when the connect replaces the etag of the folder "plain" with "_invalid_". The next
        // column says whether a file in an encrypted folder takes over an encryption status.
        QTest::addColumn<bool>("rediscovery");
        QTest::addColumn<bool>("encryptionFixUp");
        QTest::addColumn<QString>("versionAfter");

        QTest::newRow("1.8.0") << QByteArray("1, 8, 0, 'x'") << true << true << QStringLiteral("34|0|4|20261005");
        // Last release of the first range that resets folder etags; 1.8.2 in the next row already
        // keeps them.
        QTest::newRow("1.8.1") << QByteArray("1, 8, 1, 'x'") << true << true << QStringLiteral("34|0|4|20261005");
        QTest::newRow("1.8.2") << QByteArray("1, 8, 2, 'x'") << false << true << QStringLiteral("34|0|4|20261005");
        // The reset applies again here although 1.8.2 escaped it, so the rule consists of separate
        // ranges and is not a single "older than" comparison. 2.3.0 marks the upper end.
        QTest::newRow("2.2.9") << QByteArray("2, 2, 9, 'x'") << true << true << QStringLiteral("34|0|4|20261005");
        QTest::newRow("2.3.0") << QByteArray("2, 3, 0, 'x'") << false << true << QStringLiteral("34|0|4|20261005");
        // This row and the next lie on either side of the encryption fix-up: 3.16.5 still gets it,
        // 3.17.0 does not.
        QTest::newRow("3.16.5") << QByteArray("3, 16, 5, 'x'") << false << true << QStringLiteral("34|0|4|20261005");
        QTest::newRow("3.17.0") << QByteArray("3, 17, 0, 'x'") << false << false << QStringLiteral("34|0|4|20261005");
        // The 'x' survives, which shows that major, minor and patch decide whether the row is
        // rewritten and that a different custom value alone does not.
        QTest::newRow("same release is not rewritten")
            << QByteArray("34, 0, 4, 'x'") << false << false << QStringLiteral("34|0|4|x");
        // A journal from a later release is still opened. No repair runs, a warning is logged, and
        // the stored number goes down to the current one.
        QTest::newRow("newer release") << QByteArray("35, 2, 0, 'x'") << false << false
                                       << QStringLiteral("34|0|4|20261005");
    }

    void testVersionRow()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, rediscovery);
        QFETCH(bool, encryptionFixUp);
        QFETCH(QString, versionAfter);

        const QString path = newJournalFolder() + QLatin1String("/.sync_v.db");
        {
            SyncJournalDb db(path);
            // The folder is marked as encrypted while the file in it is not, which is the mismatch
            // the fix-up has to repair.
            auto folder = makeRecord("enc", ROdidEnums::ItemTypeDirectory);
            folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
            QVERIFY(db.setFileRecord(folder));
            QVERIFY(db.setFileRecord(makeRecord("enc/file.txt")));
            QVERIFY(db.setFileRecord(makeRecord("plain", ROdidEnums::ItemTypeDirectory)));
        }
        // The data was written by the current code and only the version row is swapped, so the
        // connect below believes it meets another release's journal.
        QVERIFY(sqlExec(path, "DELETE FROM version; INSERT INTO version VALUES (" + stored + ");"));

        // An announced message that does not turn up fails the test, so this both silences the
        // warning and demands it. It must come before the open that logs it.
        if (stored.startsWith("35,"))
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("last opened by a newer client \\(35\\.2\\.0\\)")));
        {
            SyncJournalDb db(path);
            QVERIFY(db.open());
        }

        QCOMPARE(sqlColumn(path, "SELECT major || '|' || minor || '|' || patch || '|' || custom FROM version"),
            QStringList { versionAfter });
        QCOMPARE(sqlColumn(path, "SELECT md5 FROM metadata WHERE path='plain'"),
            QStringList { rediscovery ? QStringLiteral("_invalid_") : QStringLiteral("etag-plain") });
        // A file keeps its etag even in the rows where the folder's was replaced.
        QCOMPARE(sqlColumn(path, "SELECT md5 FROM metadata WHERE path='enc/file.txt'"),
            QStringList { QStringLiteral("etag-enc/file.txt") });
        // Without the fix-up the file stays at 0 as it was written; with it, the status stored for
        // the file is 4.
        QCOMPARE(sqlColumn(path, "SELECT isE2eEncrypted FROM metadata WHERE path='enc/file.txt'"),
            QStringList { encryptionFixUp ? QStringLiteral("4") : QStringLiteral("0") });
    }

    // These numbers are keys in journals that already exist on disk. If the function gave other
    // values, the stored rows would no longer be found, so a failing row here calls for a look at
    // the function and not for new numbers.
    void testPathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("hash");

        // SQLite integers are signed, so constants with the top bit set, such as this one, become
        // negative. The empty path has a hash like any other, and it is not zero.
        QTest::newRow("empty") << QByteArray() << qint64(0x8db63936938575bfULL);
        QTest::newRow("abc") << QByteArray("abc") << qint64(0x9cb12e2bfea87243ULL);
        QTest::newRow("one block and a remainder")
            << QByteArray("0123456789abcdefghijklmnopqrstuvwxyz") << qint64(0x07ac16f9a3bbce63ULL);
        // Computed with an independent implementation (test/data/journal/make_fixtures.py).
        QTest::newRow("23 bytes") << QByteArray("abcdefghijklmnopqrstuvw") << Q_INT64_C(-2518974035762638620);
        // Lengths of 23, 24 and 25 bytes stand just below, at and just above one boundary, where a
        // slip in handling the remainder would show.
        QTest::newRow("24 bytes") << QByteArray("abcdefghijklmnopqrstuvwx") << Q_INT64_C(-6239144262267182727);
        QTest::newRow("25 bytes") << QByteArray("abcdefghijklmnopqrstuvwxy") << Q_INT64_C(-8150853709585597996);
        // The hash runs over UTF-8 bytes and not characters: these 12 characters make 15 bytes,
        // because each ü and ß takes two.
        QTest::newRow("multi-byte") << QStringLiteral("Grüße/Straße").toUtf8() << Q_INT64_C(-6789834976835192926);
    }

    void testPathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    // The children of a folder are found through the parent hash that SQLite computes, so it must
    // agree with the hash of the folder's path, also for long and non-ASCII names.
    void testParentHashFindsChildren()
    {
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_p.db"));
        // The same lengths around 24 bytes as in the hash test, plus a non-ASCII folder and the
        // empty path, which stands for the top level.
        const QByteArrayList folders { "", "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx",
            "abcdefghijklmnopqrstuvwxy", QStringLiteral("Grüße/Straße").toUtf8() };
        for (const auto &folder : folders) {
            // The top level has no record of its own, so only the four named folders are written.
            if (!folder.isEmpty())
                QVERIFY(db.setFileRecord(makeRecord(folder, ROdidEnums::ItemTypeDirectory)));
            // A child of the top level has no slash. Joining the empty path like the others would
            // give "/Ä child".
            const QByteArray child = folder.isEmpty() ? QByteArray("top") : folder + "/Ä child";
            QVERIFY(db.setFileRecord(makeRecord(child)));
        }
        // The top level is left out here because its listing also holds folders, and is checked
        // separately afterwards.
        for (const auto &folder : folders.mid(1)) {
            bool ok = false;
            const auto children = collect([&](const auto &cb) { return db.listFilesInPath(folder, cb); }, &ok);
            QVERIFY(ok);
            QCOMPARE(children, QByteArrayList { folder + "/Ä child" });
        }
        bool ok = false;
        const auto top = collect([&](const auto &cb) { return db.listFilesInPath(QByteArray(), cb); }, &ok);
        QVERIFY(ok);
        // "Grüße/Straße" is missing on purpose: its parent is "Grüße", not the top level, even
        // though no record of "Grüße" exists.
        QCOMPARE(top,
            (QByteArrayList {
                "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwxy", "top" }));
    }

    // The members get values that differ from those of an empty record, so one that is lost on the
    // way to the file or back shows up. A new member belongs both in this record and in
    // checkAllMembers.
    void testRecordRoundTrip()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_r.db");
        SyncJournalFileRecord rec;
        rec._path = QStringLiteral("dir/Ünïcode file.txt").toUtf8();
        // Larger than a signed 64-bit number can hold. The same bits read as -4 in SQLite's signed
        // integers, and the look-up by inode below has to find the row all the same.
        rec._inode = std::numeric_limits<quint64>::max() - 3;
        rec._modtime = 1712345678;
        rec._localSeenAt = 1712345679;
        rec._type = ROdidEnums::ItemTypeVirtualFile;
        rec._etag = "\"etag-1\"";
        rec._fileId = "00001234abc9";
        // Above 4294967295, so a detour through 32 bits would cut it short.
        rec._fileSize = Q_INT64_C(5000000000);
        rec._remotePerm.setPermission(RemotePermissions::Writable);
        rec._remotePerm.setPermission(RemotePermissions::Shared);
        rec._ignoredChildrenRemote = true;
        rec._checksumHeader = "SHA1:0123abcd";
        rec._e2eMangledName = "mangled/0a1b2c";
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerDisplayName = QStringLiteral("Jörg Owner");
        rec._lockstate._lockOwnerId = QStringLiteral("joerg");
        rec._lockstate._lockOwnerType = 2;
        rec._lockstate._lockOwnerEditor = QStringLiteral("editor.app");
        rec._lockstate._lockTime = 1712340000;
        rec._lockstate._lockTimeout = 1800;
        rec._lockstate._lockToken = QStringLiteral("token-xyz");
        rec._isShared = true;
        rec._lastShareStateFetchedTimestamp = Q_INT64_C(1712345678901);
        rec._sharedByMe = true;
        rec._isLivePhoto = true;
        rec._livePhotoFile = QStringLiteral("dir/clip.mov");
        // Used bytes come first, available bytes second.
        rec._folderQuota = { 123456789, 987654321 };

        // Equality alone would pass with half of the members lost, so they are compared singly. A
        // failing check returns from the lambda only, and the test continues with the next
        // look-up.
        auto checkAllMembers = [&rec](const SyncJournalFileRecord &got) {
            QVERIFY(got.isValid());
            QVERIFY(got == rec);
            QCOMPARE(got._localSeenAt, rec._localSeenAt);
            QCOMPARE(got._remotePerm.toDbValue(), rec._remotePerm.toDbValue());
            QCOMPARE(got._checksumHeader, rec._checksumHeader);
            QCOMPARE(got._e2eMangledName, rec._e2eMangledName);
            QCOMPARE(got._e2eEncryptionStatus, rec._e2eEncryptionStatus);
            QCOMPARE(got._lockstate._locked, true);
            QCOMPARE(got._lockstate._lockOwnerDisplayName, rec._lockstate._lockOwnerDisplayName);
            QCOMPARE(got._lockstate._lockOwnerId, rec._lockstate._lockOwnerId);
            QCOMPARE(got._lockstate._lockOwnerType, rec._lockstate._lockOwnerType);
            QCOMPARE(got._lockstate._lockOwnerEditor, rec._lockstate._lockOwnerEditor);
            QCOMPARE(got._lockstate._lockTime, rec._lockstate._lockTime);
            QCOMPARE(got._lockstate._lockTimeout, rec._lockstate._lockTimeout);
            QCOMPARE(got._lockstate._lockToken, rec._lockstate._lockToken);
            QCOMPARE(got._isShared, true);
            QCOMPARE(got._lastShareStateFetchedTimestamp, rec._lastShareStateFetchedTimestamp);
            QCOMPARE(got._sharedByMe, true);
            QCOMPARE(got._isLivePhoto, true);
            QCOMPARE(got._livePhotoFile, rec._livePhotoFile);
            QCOMPARE(got._folderQuota.bytesUsed, rec._folderQuota.bytesUsed);
            QCOMPARE(got._folderQuota.bytesAvailable, rec._folderQuota.bytesAvailable);
        };

        {
            // The same row is fetched by path, by mangled name, by inode and as part of its
            // folder. Each way has to fill the whole record, not just the members its caller is
            // likely to want.
            SyncJournalDb db(path);
            QVERIFY(db.setFileRecord(rec));
            SyncJournalFileRecord got;
            QVERIFY(db.getFileRecord(rec._path, &got));
            checkAllMembers(got);
            QVERIFY(db.getFileRecordByE2eMangledName(QStringLiteral("mangled/0a1b2c"), &got));
            checkAllMembers(got);
            QVERIFY(db.getFileRecordByInode(rec._inode, &got));
            checkAllMembers(got);
            // The folder's records, read whole and taken into a record of no values.
            auto records = db.readFilesInPath("dir");
            // next() returns false at the end of the rows, and failed() is what tells that end
            // from an error. A loop over next() should therefore ask it afterwards.
            QVERIFY(records.readWhole());
            SyncJournalFileRecord taken;
            QVERIFY(records.next(&taken));
            checkAllMembers(taken);
            QVERIFY(!records.next(&taken));
            QVERIFY(!records.failed());
        }
        // A new connection on the same file reads the same.
        SyncJournalDb db(path);
        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(rec.path(), &got));
        checkAllMembers(got);
        // The first type used in a new journal gets id 1. An id without a row gives an empty name
        // and not an error.
        QCOMPARE(db.getChecksumType(1), QByteArray("SHA1"));
        QCOMPARE(db.getChecksumType(2), QByteArray());
    }

    // The third column is what comes back. A header without a colon has no value part and is lost,
    // while "MD5:" has an empty one and is kept.
    void testStoredValues_data()
    {
        QTest::addColumn<QByteArray>("checksumHeader");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("readBackChecksum");

        QTest::newRow("empty header, empty etag") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("header without colon") << QByteArray("SHA1") << QByteArray("e") << QByteArray();
        QTest::newRow("type and empty value") << QByteArray("MD5:") << QByteArray("e") << QByteArray("MD5:");
        // Only the first colon separates, so "ab:cd" is the checksum.
        QTest::newRow("value with colon")
            << QByteArray("SHA256:ab:cd") << QByteArray("e") << QByteArray("SHA256:ab:cd");
    }

    void testStoredValues()
    {
        QFETCH(QByteArray, checksumHeader);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, readBackChecksum);

        const QString path = newJournalFolder() + QLatin1String("/.sync_s.db");
        {
            SyncJournalDb db(path);
            auto rec = makeRecord("f");
            rec._checksumHeader = checksumHeader;
            rec._etag = etag;
            // Clearing the file id as well lets the raw query below examine an empty value in that
            // column in each row.
            rec._fileId.clear();
            QVERIFY(db.setFileRecord(rec));
            SyncJournalFileRecord got;
            QVERIFY(db.getFileRecord(QByteArray("f"), &got));
            QCOMPARE(got._checksumHeader, readBackChecksum);
            QCOMPARE(got._etag, etag);
        }
        // Empty values are stored as empty text, never NULL.
        QCOMPARE(sqlColumn(path,
                     "SELECT typeof(md5) || typeof(fileid) || typeof(e2eCertificateFingerprint) || "
                     "e2eCertificateFingerprint FROM metadata"),
            QStringList { QStringLiteral("texttexttext") });
    }

    // The checksum header is "type name:checksum" and absent when either part is; the journal builds it
    // from the stored columns as the SQL concatenation over the joined type table gives it.
    void testChecksumHeaderFromStoredColumns_data()
    {
        // The first two columns are SQL literals: NULL without quotes is a real NULL and 'abc'
        // with quotes is text. In the third, a null byte array means that there is no header at
        // all.
        QTest::addColumn<QByteArray>("typeId");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("type and value") << QByteArray("1") << QByteArray("'abc'") << QByteArray("SHA1:abc");
        QTest::newRow("value with colon") << QByteArray("1") << QByteArray("'ab:cd'") << QByteArray("SHA1:ab:cd");
        QTest::newRow("empty value") << QByteArray("1") << QByteArray("''") << QByteArray("SHA1:");
        // The column has text affinity, so the number 42 is converted to '42' when it is stored.
        QTest::newRow("value stored as a number") << QByteArray("1") << QByteArray("42") << QByteArray("SHA1:42");
        // Affinity leaves a blob alone, and it is the concatenation that reads the bytes 61 62 as
        // "ab".
        QTest::newRow("value stored as a blob") << QByteArray("1") << QByteArray("x'6162'") << QByteArray("SHA1:ab");
        QTest::newRow("no value") << QByteArray("1") << QByteArray("NULL") << QByteArray();
        QTest::newRow("no type") << QByteArray("NULL") << QByteArray("'abc'") << QByteArray();
        QTest::newRow("type without a row") << QByteArray("99") << QByteArray("'abc'") << QByteArray();
        // The column's integer affinity turns '1' into the number 1, which finds its type. 'one'
        // in the next row cannot be converted, stays text and matches no id.
        QTest::newRow("type id as number text") << QByteArray("'1'") << QByteArray("'abc'") << QByteArray("SHA1:abc");
        QTest::newRow("type id that is no number") << QByteArray("'one'") << QByteArray("'abc'") << QByteArray();
        // 1.5 remains a fraction in an integer column. Cutting it to 1 while reading would wrongly
        // give SHA1.
        QTest::newRow("fractional type id") << QByteArray("1.5") << QByteArray("'abc'") << QByteArray();
        // Type 5 has an empty name, so the header begins with the colon; type 6 has a NULL name,
        // which makes the whole header absent.
        QTest::newRow("type with an empty name") << QByteArray("5") << QByteArray("'abc'") << QByteArray(":abc");
        QTest::newRow("type without a name") << QByteArray("6") << QByteArray("'abc'") << QByteArray();
    }

    void testChecksumHeaderFromStoredColumns()
    {
        QFETCH(QByteArray, typeId);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, header);

        const QString path = newJournalFolder() + QLatin1String("/.sync_k.db");
        // The record sits in a folder so that both enumerations of "d" at the end can reach it.
        // Storing it with SHA1 first also gives that type id 1, which the rows rely on.
        auto rec = makeRecord("d/f");
        rec._checksumHeader = "SHA1:abc";
        {
            SyncJournalDb db(path);
            QVERIFY(db.setFileRecord(rec));
        }
        QVERIFY(sqlExec(path,
            "INSERT INTO checksumtype (id, name) VALUES (5, ''), (6, NULL); UPDATE metadata SET contentChecksumTypeId "
            "= " + typeId
                + ", contentChecksum = " + checksum + ";"));
        // What the concatenation in SQL makes of the same row.
        QCOMPARE(
            sqlColumn(path,
                "SELECT contentchecksumtype.name || ':' || contentChecksum FROM metadata LEFT JOIN checksumtype AS "
                "contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id"),
            QStringList { header.isNull() ? QStringLiteral("NULL") : QString::fromUtf8(header) });

        SyncJournalDb db(path);
        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(QByteArray("d/f"), &got));
        QVERIFY(got.isValid());
        QCOMPARE(got._checksumHeader, header);
        // Qt treats a null and an empty byte array as equal, so the comparison above cannot tell a
        // missing header from an empty one.
        QCOMPARE(got._checksumHeader.isNull(), header.isNull());
        QVERIFY(db.getFileRecordByInode(rec._inode, &got));
        QCOMPARE(got._checksumHeader, header);
        QByteArrayList headers;
        // The two enumerations share this callback and append to one list, hence the expected
        // header twice.
        auto keepHeader = [&headers](const SyncJournalFileRecord &r) { headers.append(r._checksumHeader); };
        QVERIFY(db.getFilesBelowPath("d", keepHeader));
        QVERIFY(db.listFilesInPath("d", keepHeader));
        QCOMPARE(headers, (QByteArrayList { header, header }));
    }

    // Type names and ids belong to the file: after a reconnect the journal takes them from the file again,
    // in both directions, whatever it read or stored before.
    void testChecksumTypesFollowTheFile()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_t.db");
        // One object is used throughout. Type names or ids that it remembers have to be dropped on
        // close, which two separate objects would not show.
        SyncJournalDb db(path);
        auto first = makeRecord("first");
        first._checksumHeader = "SHA1:abc";
        QVERIFY(db.setFileRecord(first));
        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(QByteArray("first"), &got));
        QCOMPARE(got._checksumHeader, QByteArray("SHA1:abc"));
        db.close();

        // Another writer renamed the type while the journal was closed.
        QVERIFY(sqlExec(path, "UPDATE checksumtype SET name = 'MD5' WHERE name = 'SHA1';"));
        // This look-up reconnects by itself. The record's type id has not changed, only the name
        // behind it, so the old checksum now reads as MD5.
        QVERIFY(db.getFileRecord(QByteArray("first"), &got));
        QCOMPARE(got._checksumHeader, QByteArray("MD5:abc"));

        // No row is called SHA1 any more, so the type must be inserted again under a new id.
        // Writing with the remembered id would label this record MD5.
        auto second = makeRecord("second");
        second._checksumHeader = "SHA1:def";
        QVERIFY(db.setFileRecord(second));
        QVERIFY(db.getFileRecord(QByteArray("second"), &got));
        QCOMPARE(got._checksumHeader, QByteArray("SHA1:def"));
        QVERIFY(db.getFileRecord(QByteArray("first"), &got));
        QCOMPARE(got._checksumHeader, QByteArray("MD5:abc"));
        db.close();
        // The renamed row keeps its place and the new SHA1 follows it.
        QCOMPARE(sqlColumn(path, "SELECT name FROM checksumtype ORDER BY id"), texts({ "MD5", "SHA1" }));
    }

    // One record read again and again, as callers do in loops: each look-up leaves exactly the values of
    // its own row, none of an earlier one.
    void testRecordReadAgainHoldsOnlyTheNewRow()
    {
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_a.db"));
        // This record has nearly everything set and the next one next to nothing. Reading the
        // second into an object that held the first is where leftovers would be seen.
        auto full = makeRecord("a/full-record-with-a-long-name.txt");
        full._checksumHeader = "SHA256:0123456789abcdef0123456789abcdef";
        full._e2eMangledName = "mangled-name";
        full._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        full._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        full._lockstate._locked = true;
        full._lockstate._lockOwnerDisplayName = QStringLiteral("Owner");
        full._lockstate._lockOwnerId = QStringLiteral("owner");
        full._lockstate._lockOwnerType = 1;
        full._lockstate._lockOwnerEditor = QStringLiteral("editor");
        full._lockstate._lockTime = 5;
        full._lockstate._lockTimeout = 6;
        full._lockstate._lockToken = QStringLiteral("token");
        full._isShared = true;
        full._lastShareStateFetchedTimestamp = 7;
        full._sharedByMe = true;
        full._isLivePhoto = true;
        full._livePhotoFile = QStringLiteral("a/clip.mov");
        full._folderQuota = { 8, 9 };
        auto sparse = makeRecord("b");
        sparse._etag.clear();
        sparse._fileId = "x";
        QVERIFY(db.setFileRecord(full));
        QVERIFY(db.setFileRecord(sparse));

        // Nullness is compared separately for three members, because a leftover empty string would
        // otherwise pass for a null one.
        auto sameMembers = [](const SyncJournalFileRecord &a, const SyncJournalFileRecord &b) {
            return a == b && a._path == b._path && a._inode == b._inode && a._remotePerm == b._remotePerm
                && a._checksumHeader == b._checksumHeader && a._checksumHeader.isNull() == b._checksumHeader.isNull()
                && a._e2eMangledName == b._e2eMangledName && a._e2eEncryptionStatus == b._e2eEncryptionStatus
                && a._lockstate._locked == b._lockstate._locked
                && a._lockstate._lockOwnerDisplayName == b._lockstate._lockOwnerDisplayName
                && a._lockstate._lockOwnerDisplayName.isNull() == b._lockstate._lockOwnerDisplayName.isNull()
                && a._lockstate._lockOwnerId == b._lockstate._lockOwnerId
                && a._lockstate._lockOwnerType == b._lockstate._lockOwnerType
                && a._lockstate._lockOwnerEditor == b._lockstate._lockOwnerEditor
                && a._lockstate._lockTime == b._lockstate._lockTime
                && a._lockstate._lockTimeout == b._lockstate._lockTimeout
                && a._lockstate._lockToken == b._lockstate._lockToken && a._isShared == b._isShared
                && a._lastShareStateFetchedTimestamp == b._lastShareStateFetchedTimestamp
                && a._sharedByMe == b._sharedByMe && a._isLivePhoto == b._isLivePhoto
                && a._livePhotoFile == b._livePhotoFile && a._livePhotoFile.isNull() == b._livePhotoFile.isNull()
                && a._folderQuota.bytesUsed == b._folderQuota.bytesUsed
                && a._folderQuota.bytesAvailable == b._folderQuota.bytesAvailable;
        };

        // Records read into new objects serve as the reference. The later reads into one shared
        // object are measured against them.
        SyncJournalFileRecord freshFull;
        QVERIFY(db.getFileRecord(full._path, &freshFull));
        QVERIFY(sameMembers(freshFull, full));
        SyncJournalFileRecord freshSparse;
        QVERIFY(db.getFileRecord(sparse._path, &freshSparse));
        QVERIFY(freshSparse.isValid());

        SyncJournalFileRecord got;
        // Full and sparse rows alternate through three kinds of look-up. The second round also
        // covers a full read that follows a sparse one by the same call.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(db.getFileRecord(full._path, &got));
            QVERIFY(sameMembers(got, freshFull));
            QVERIFY(db.getFileRecord(sparse._path, &got));
            QVERIFY(sameMembers(got, freshSparse));
            QVERIFY(db.getFileRecordByE2eMangledName(QStringLiteral("mangled-name"), &got));
            QVERIFY(sameMembers(got, freshFull));
            QVERIFY(db.getFileRecordByInode(sparse._inode, &got));
            QVERIFY(sameMembers(got, freshSparse));
        }
        // A copy taken before keeps its values when the record is read again.
        QVERIFY(db.getFileRecord(full._path, &got));
        // Qt strings share their data between copies, so a look-up that refilled the record's
        // buffers in place would reach into this copy as well.
        const SyncJournalFileRecord copy = got;
        QVERIFY(db.getFileRecord(sparse._path, &got));
        QVERIFY(sameMembers(copy, freshFull));
        // A miss also has to be visible in a record that was valid a moment ago.
        QVERIFY(db.getFileRecord(QByteArray("missing"), &got));
        QVERIFY(!got.isValid());
    }

    // Twenty records alternate between two types, and the table must end with two rows. Number 0
    // is even and uses Adler32, which is why that name has the lower id.
    void testChecksumTypesAreStoredOnce()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_c.db");
        {
            SyncJournalDb db(path);
            for (int i = 0; i < 20; ++i) {
                auto rec = makeRecord("file" + QByteArray::number(i));
                rec._checksumHeader = (i % 2 ? "SHA1:" : "Adler32:") + QByteArray::number(i);
                QVERIFY(db.setFileRecord(rec));
            }
        }
        QCOMPARE(sqlColumn(path, "SELECT name FROM checksumtype ORDER BY id"), texts({ "Adler32", "SHA1" }));
    }

    void testLookups()
    {
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_l.db"));
        SyncJournalFileRecord got;
        // A marker to show how far a miss changes the record.
        got._etag = "unchanged";

        // Nothing stored yet.
        QVERIFY(db.getFileRecord(QByteArray("x"), &got));
        // The call returned true although there was nothing to find: the return value says that
        // the query ran, and isValid() says whether a row came. Other members keep their old
        // content after a miss and must not be read.
        QVERIFY(!got.isValid());
        QCOMPARE(got._etag, QByteArray("unchanged"));

        // Two paths with the same file id, since an id does not have to be unique in the journal.
        auto a = makeRecord("a");
        a._fileId = "00001234abc";
        auto b = makeRecord("b");
        b._fileId = "00001234abc";
        auto c = makeRecord("c");
        c._fileId = "777";
        c._inode = 4242;
        for (const auto &rec : { a, b, c })
            QVERIFY(db.setFileRecord(rec));

        QVERIFY(db.getFileRecord(QByteArray(), &got));
        QVERIFY(!got.isValid());
        // Zero is not a usable inode and finds no record, without being treated as a failure.
        QVERIFY(db.getFileRecordByInode(0, &got));
        QVERIFY(!got.isValid());
        QVERIFY(db.getFileRecordByInode(4242, &got));
        QCOMPARE(got._path, QByteArray("c"));
        QVERIFY(db.getFileRecordByInode(4243, &got));
        QVERIFY(!got.isValid());

        bool ok = false;
        auto byId = collect([&](const auto &cb) { return db.getFileRecordsByFileId("00001234abc", cb); }, &ok);
        QVERIFY(ok);
        // The order of records that share an id is not part of what is tested.
        std::sort(byId.begin(), byId.end());
        QCOMPARE(byId, (QByteArrayList { "a", "b" }));
        QVERIFY(collect([&](const auto &cb) { return db.getFileRecordsByFileId("nope", cb); }).isEmpty());

        // The argument holds numbers, compared with the digits at the start of each stored id:
        // 1234 matches "00001234abc". One hit is enough, as 777 shows beside 5, and an empty list
        // matches nothing.
        QVERIFY(!db.hasFileIds({}));
        QVERIFY(db.hasFileIds({ 1234 }));
        QVERIFY(db.hasFileIds({ 5, 777 }));
        // 123 is the beginning of 1234 and 4 is its end, so neither may count as a match.
        QVERIFY(!db.hasFileIds({ 123, 4 }));
    }

    void testEnumerationOrder()
    {
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_o.db"));
        writeRecords(db, orderingPaths);

        bool ok = false;
        // "Below" leaves out the folder itself, and also "a-c", "a b" and "ab", which share the
        // first letter but not the slash.
        QCOMPARE(collect([&](const auto &cb) { return db.getFilesBelowPath("a", cb); }, &ok),
            (QByteArrayList { "a/b", "a/b/c" }));
        QVERIFY(ok);
        // The empty path lists the whole table, sorted as if each path ended in a slash. A blank
        // (0x20) and "-" (0x2d) come before "/" (0x2f) and "b" comes after, so "a" is followed
        // directly by its contents.
        QCOMPARE(collect([&](const auto &cb) { return db.getFilesBelowPath(QByteArray(), cb); }),
            (QByteArrayList { "a b", "a-c", "a", "a/b", "a/b/c", "ab" }));
        // Direct children only, so "a/b/c" is left out.
        QCOMPARE(collect([&](const auto &cb) { return db.listFilesInPath("a", cb); }), QByteArrayList { "a/b" });
        QCOMPARE(collect([&](const auto &cb) { return db.listFilesInPath(QByteArray(), cb); }),
            (QByteArrayList { "a b", "a-c", "a", "ab" }));

        // Rows whose server-side (mangled) name lies below the path belong to it too.
        auto encrypted = makeRecord("zz");
        encrypted._e2eMangledName = "a/mangled";
        QVERIFY(db.setFileRecord(encrypted));
        // The row is found through its mangled name but takes its place by its own path, at the
        // end.
        QCOMPARE(collect([&](const auto &cb) { return db.getFilesBelowPath("a", cb); }),
            (QByteArrayList { "a/b", "a/b/c", "zz" }));
    }

    // The callback may change the journal while the enumeration runs.
    void testDeleteFromEnumerationCallback()
    {
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_cb.db"));
        writeRecords(db, orderingPaths);
        QByteArrayList visited;
        // Each row is deleted while its own callback runs. Removing "a/b" must neither end the
        // enumeration nor keep "a/b/c" from being visited.
        QVERIFY(db.getFilesBelowPath("a", [&](const SyncJournalFileRecord &rec) {
            visited.append(rec._path);
            QVERIFY(db.deleteFileRecord(rec.path()));
        }));
        QCOMPARE(visited, (QByteArrayList { "a/b", "a/b/c" }));
        // The folder "a" was not below itself and so is still there.
        QCOMPARE(collect([&](const auto &cb) { return db.getFilesBelowPath(QByteArray(), cb); }),
            (QByteArrayList { "a b", "a-c", "a", "ab" }));
    }

    void testDeleteFileRecord_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("recursively");
        QTest::addColumn<QByteArrayList>("remaining");

        QTest::newRow("folder with recursion") << QStringLiteral("a") << true << QByteArrayList { "a b", "a-c", "ab" };
        // Without recursion the records below stay in the table although their folder's record is
        // gone. Callers that want the subtree removed have to ask for it.
        QTest::newRow("folder alone") << QStringLiteral("a") << false
                                      << QByteArrayList { "a b", "a-c", "a/b", "a/b/c", "ab" };
        // An empty path deletes nothing, even with recursion. It is not a way to empty the table;
        // clearFileTable() is.
        QTest::newRow("empty path with recursion")
            << QStringLiteral("") << true << QByteArrayList { "a b", "a-c", "a", "a/b", "a/b/c", "ab" };
        // Deleting what is not there counts as success and leaves the rest as it was.
        QTest::newRow("unknown path") << QStringLiteral("nope") << true
                                      << QByteArrayList { "a b", "a-c", "a", "a/b", "a/b/c", "ab" };
    }

    void testDeleteFileRecord()
    {
        QFETCH(QString, path);
        QFETCH(bool, recursively);
        QFETCH(QByteArrayList, remaining);

        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_d.db"));
        writeRecords(db, orderingPaths);
        QVERIFY(db.deleteFileRecord(path, recursively));
        QCOMPARE(collect([&](const auto &cb) { return db.getFilesBelowPath(QByteArray(), cb); }), remaining);
    }

    // The recursive delete removes a range of paths: everything that begins with the path and "/", and not one
    // row beyond either end of that range ("a.txt" sorts just before it, "a0" just after it).
    void testDeleteFileRecordRangeBoundaries_data()
    {
        // Since "0" (0x30) is the byte right after "/" (0x2f), the paths below "a" are those from
        // "a/" up to but not including "a0". The rows test this range from inside and outside.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("recursively");
        QTest::addColumn<QByteArrayList>("removed");

        // The last path goes on after the slash with bytes above 0x7f. It belongs to the range
        // only if bytes are compared as unsigned.
        QTest::newRow("folder") << QStringLiteral("a") << true
                                << QByteArrayList { "a", "a/b", "a/b.txt", "a/b/c", "a/b0", "a/bc", "a/\xc3\xa9" };
        // "a/b.txt", "a/b0" and "a/bc" begin with the same three characters but are siblings, so
        // they stay.
        QTest::newRow("subfolder") << QStringLiteral("a/b") << true << QByteArrayList { "a/b", "a/b/c" };
        QTest::newRow("subfolder alone") << QStringLiteral("a/b") << false << QByteArrayList { "a/b" };
        QTest::newRow("name beyond ASCII") << QStringLiteral("a\u00e9") << true << QByteArrayList { "a\xc3\xa9" };
    }

    void testDeleteFileRecordRangeBoundaries()
    {
        QFETCH(QString, path);
        QFETCH(bool, recursively);
        QFETCH(QByteArrayList, removed);

        const QByteArrayList rows { "a", "a.txt", "a/b", "a/b.txt", "a/b/c", "a/b0", "a/bc", "a/\xc3\xa9", "a0",
            "a\xc3\xa9", "b" };
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_r.db"));
        writeRecords(db, rows);
        QVERIFY(db.deleteFileRecord(path, recursively));

        QByteArrayList remaining = collect([&](const auto &cb) { return db.getFilesBelowPath(QByteArray(), cb); });
        // The expectation is derived as the rows minus the removed ones. A path added to rows
        // therefore has to be listed as removed wherever it should go, and is otherwise expected
        // to remain.
        QByteArrayList expected;
        for (const auto &row : rows) {
            if (!removed.contains(row))
                expected.append(row);
        }
        // Order has its own test, so both lists are sorted and only their content counts.
        std::sort(remaining.begin(), remaining.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(remaining, expected);
    }

    // Both update calls rewrite part of a row. The test checks the values they were given and,
    // just as much, that the others are still there.
    void testUpdates()
    {
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_u.db"));
        auto rec = makeRecord("doc.txt");
        rec._checksumHeader = "SHA1:aaa";
        rec._isShared = true;
        rec._folderQuota = { 1, 2 };
        QVERIFY(db.setFileRecord(rec));

        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerId = QStringLiteral("someone");
        lock._lockOwnerType = 1;
        lock._lockToken = QStringLiteral("tok");
        // After the path come the modification time, size, inode, the time the local state was
        // seen and the lock, as the comparisons below show. Four neighbouring numbers are easy to
        // swap, so each has a value of its own.
        QVERIFY(db.updateLocalMetadata(QStringLiteral("doc.txt"), 1800000000, 77, 555, 1800000004, lock));
        QVERIFY(db.updateFileRecordChecksum(QStringLiteral("doc.txt"), "bbb", "MD5"));
        // Updating a path without a record reports success but must not create one; the end of
        // this test looks for "absent.txt".
        QVERIFY(db.updateLocalMetadata(QStringLiteral("absent.txt"), 1, 1, 1, 1, lock));
        QVERIFY(db.updateFileRecordChecksum(QStringLiteral("absent.txt"), "x", "SHA1"));

        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(QByteArray("doc.txt"), &got));
        QCOMPARE(got._modtime, Q_INT64_C(1800000000));
        QCOMPARE(got._fileSize, Q_INT64_C(77));
        QCOMPARE(got._inode, quint64(555));
        QCOMPARE(got._localSeenAt, Q_INT64_C(1800000004));
        QVERIFY(got._lockstate._locked);
        QCOMPARE(got._lockstate._lockOwnerId, QStringLiteral("someone"));
        QCOMPARE(got._lockstate._lockOwnerType, qint64(1));
        QCOMPARE(got._lockstate._lockToken, QStringLiteral("tok"));
        // MD5 had not been used in this journal, so the update also had to add the type and not
        // only the value.
        QCOMPARE(got._checksumHeader, QByteArray("MD5:bbb"));
        // From here on come members that neither update was given.
        QCOMPARE(got._etag, rec._etag);
        QCOMPARE(got._fileId, rec._fileId);
        QCOMPARE(got._type, rec._type);
        QVERIFY(got._isShared);
        QCOMPARE(got._folderQuota.bytesAvailable, qint64(2));
        QVERIFY(db.getFileRecord(QByteArray("absent.txt"), &got));
        QVERIFY(!got.isValid());
    }

    // When a record's local state was read is kept in a column of its own that older versions neither read nor
    // write: a journal without it gains it and reads its rows as unknown; a row such a version writes anew is
    // unknown, one it updates keeps the earlier time, which is never later than the truth.
    void testLocalSeenAtBesideOlderVersions()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_seen.db");
        {
            SyncJournalDb db(path);
            auto rec = makeRecord("kept.txt");
            rec._localSeenAt = rec._modtime;
            QVERIFY(db.setFileRecord(rec));
            QVERIFY(db.setFileRecord(makeRecord("old.txt")));
        }
        // a journal of a version before the column
        QVERIFY(sqlExec(path, "ALTER TABLE metadata DROP COLUMN localSeenAt;"));
        {
            // Connecting adds the column again, and rows that were there before read as 0, which
            // stands for unknown.
            SyncJournalDb db(path);
            SyncJournalFileRecord got;
            QVERIFY(db.getFileRecord(QByteArray("old.txt"), &got));
            QVERIFY(got.isValid());
            QCOMPARE(got._localSeenAt, qint64(0));
            // An unknown time counts in favour of the record. Otherwise each row of an upgraded
            // journal would be doubted at once.
            QVERIFY(got.timeVouchesForContent());
            // Dropping the column also erased this record's time, so it is written anew for the
            // next step.
            auto rec = makeRecord("kept.txt");
            rec._localSeenAt = rec._modtime;
            QVERIFY(db.setFileRecord(rec));
        }
        // what an older version's writes name
        QVERIFY(sqlExec(path,
            "UPDATE metadata SET modtime = modtime + 100, filesize = 9 WHERE path = 'kept.txt'; "
            "INSERT INTO metadata (phash, pathlen, path, inode, modtime, type, md5, fileid, filesize) VALUES ("
                + QByteArray::number(SyncJournalDb::getPHash("new.txt"))
                + ", 7, 'new.txt', 3, 1700000000, 0, 'e', "
                  "'f', 1);"));
        SyncJournalDb db(path);
        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(QByteArray("kept.txt"), &got));
        // makeRecord() gives the same fixed time on each call, so this is the value from before
        // the update. The modification time has moved on by 100 while the seen time stayed behind,
        // and the record may no longer be relied on.
        QCOMPARE(got._localSeenAt, makeRecord("kept.txt")._modtime);
        QVERIFY(!got.timeVouchesForContent());
        QVERIFY(db.getFileRecord(QByteArray("new.txt"), &got));
        QVERIFY(got.isValid());
        // The raw INSERT did not name the column, which leaves the new row at unknown.
        QCOMPARE(got._localSeenAt, qint64(0));
        QVERIFY(got.timeVouchesForContent());
    }

    // The times of the errors that last: stored whole, a time not known as NULL; a journal that synced before it
    // kept them says so until that is taken back, one that had not synced does not.
    void testErrorTimes()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_times.db");
        // The line break in the first path has to survive as part of the name. The 0 in the second
        // entry means that the time is not known.
        const QList<SyncJournalDb::ErrorTime> times { { QStringLiteral("a\nb.txt"), 7, 1700000000 },
            { QStringLiteral("c.txt"), 9, 0 } };
        {
            SyncJournalDb db(path);
            QVERIFY(db.errorTimesKnown());
            QVERIFY(db.setErrorTimes(times));
            QCOMPARE(db.errorTimes(10), times);
            // The argument limits how many entries are returned, here to one of the two stored.
            QCOMPARE(db.errorTimes(1)->size(), 1);
            // Setting replaces the whole list, so the first entry is gone afterwards.
            QVERIFY(db.setErrorTimes({ times.last() }));
            QCOMPARE(db.errorTimes(10), QList<SyncJournalDb::ErrorTime> { times.last() });
        }
        // The unknown time is a NULL in the file and not a 0; reading turns it back into 0.
        QCOMPARE(sqlColumn(path, "SELECT ifnull(since, 'NULL') FROM errortimes"), texts({ "NULL" }));

        // the same journal before the table came, with and without a synced file
        for (const bool synced : { false, true }) {
            // The order of the passes matters, because the record written here stays in the file.
            // The pass without a synced file has to come first.
            if (synced) {
                SyncJournalDb db(path);
                QVERIFY(db.setFileRecord(makeRecord("synced.txt")));
            }
            // This succeeds in the second pass as well, since the connect of the first pass
            // created the table again.
            QVERIFY(sqlExec(path, "DROP TABLE errortimes;"));
            SyncJournalDb db(path);
            QCOMPARE(db.errorTimesKnown(), !synced);
            // The list is empty in either case, so it alone does not tell "no errors" from "not
            // recorded". errorTimesKnown() has to be asked for that.
            QCOMPARE(db.errorTimes(10), QList<SyncJournalDb::ErrorTime> {});
            db.setErrorTimesKnown();
            QVERIFY(db.errorTimesKnown());
        }
    }

    // Rows are keyed by the path hash. A row of another path that has the same key must never be
    // returned, replaced, changed or deleted for this path.
    void testHashCollisionKeepsOtherPath()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_h.db");
        {
            SyncJournalDb db(path);
            QVERIFY(db.setFileRecord(makeRecord("owner")));
        }
        // Give the row of "owner" the key of "target", as a real collision would.
        QVERIFY(sqlExec(path,
            "UPDATE metadata SET phash=" + QByteArray::number(SyncJournalDb::getPHash("target"))
                + " WHERE path='owner';"));

        SyncJournalDb db(path);
        SyncJournalFileRecord got;
        // The key leads to the row of "owner", so the path itself must be compared too before a
        // row is returned.
        QVERIFY(db.getFileRecord(QByteArray("target"), &got));
        QVERIFY(!got.isValid());

        // Writing is refused with an error text, because storing "target" would mean overwriting
        // the other record. The result converts to false and carries the message.
        const auto written = db.setFileRecord(makeRecord("target"));
        QVERIFY(!written);
        QVERIFY(!written.error().isEmpty());
        SyncJournalFileLockInfo lock;
        // Changes to a path whose key belongs to another row behave as they do for an absent path:
        // they succeed and touch nothing.
        QVERIFY(db.updateLocalMetadata(QStringLiteral("target"), 5, 5, 5, 5, lock));
        QVERIFY(db.updateFileRecordChecksum(QStringLiteral("target"), "x", "SHA1"));
        QVERIFY(db.deleteFileRecord(QStringLiteral("target")));
        db.close();

        const auto rows = sqlRows(path, "SELECT path, md5, modtime, contentChecksum FROM metadata");
        // A single row, still that of "owner", with the etag and time it was written with and no
        // checksum.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0].toString(), QStringLiteral("owner"));
        QCOMPARE(rows[0][1].toString(), QStringLiteral("etag-owner"));
        QCOMPARE(rows[0][2].toLongLong(), Q_INT64_C(1700000000));
        QCOMPARE(rows[0][3].toString(), QString());
    }

    void testConnectionLifecycle()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_life.db");
        SyncJournalDb db(path);
        // Constructing the object neither connects nor creates the file; the first write does
        // both.
        QVERIFY(!db.isOpen());
        QVERIFY(!db.exists());
        QCOMPARE(db.databaseFilePath(), path);
        writeRecords(db, { "kept" });
        QVERIFY(db.isOpen());
        QVERIFY(db.exists());

        // Closing is not final. The next look-up connects again without an explicit open().
        db.close();
        QVERIFY(!db.isOpen());
        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
        QVERIFY(got.isValid());

        // Two calls in a row leave one transaction open; a commit ends it.
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("first"));
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("second"));
        writeRecords(db, { "in-transaction" });
        db.commit(QStringLiteral("done"), false);
        db.close();
        // Counted over a separate connection after the close, so both rows were really committed:
        // "kept" and "in-transaction".
        QCOMPARE(sqlColumn(path, "SELECT count(*) FROM metadata"), QStringList { QStringLiteral("2") });

        // The file vanishes under an open connection: one failure, then a fresh journal.
        QVERIFY(db.open());
        // The log and its index go too, otherwise a new database of the same name would meet the
        // remains of the old one.
        for (const auto &suffix : { "", "-wal", "-shm" })
            QFile::remove(path + QLatin1String(suffix));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Database open, but file .* does not exist$")));
        // This failing call notices the loss and closes the connection, which is what allows the
        // next one to start afresh.
        QVERIFY(!db.getFileRecord(QByteArray("kept"), &got));
        QVERIFY(!db.isOpen());
        QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
        // The look-up works again but the record is lost: the file was made new, not recovered.
        QVERIFY(!got.isValid());
        QVERIFY(db.exists());
    }

    // After a large run the program gives back what the page cache of every open journal holds; the journals read
    // and write on as before, from the file.
    void testCachedPagesReleased()
    {
        const auto folder = newJournalFolder();
        SyncJournalDb first(folder + QLatin1String("/.sync_first.db"));
        SyncJournalDb second(folder + QLatin1String("/.sync_second.db"));
        // Never used, so it holds no pages. Releasing memory must not open it or create its file,
        // which the last two lines check.
        SyncJournalDb closed(folder + QLatin1String("/.sync_closed.db"));
        QCOMPARE(closed.cachedPagesSize(), 0);
        QByteArrayList paths;
        // 20000 records spread over 200 folders, for instance "folder123/file12345", enough to
        // fill the page cache beyond the size demanded below.
        for (int i = 0; i < 20000; ++i)
            paths.append(QByteArray("folder") + QByteArray::number(i / 100) + "/file" + QByteArray::number(i));
        for (auto *db : { &first, &second }) {
            // One transaction around the writes spares the cost of committing each of them by
            // itself.
            db->commitIfNeededAndStartNewTransaction(QStringLiteral("many"));
            writeRecords(*db, paths);
            db->commit(QStringLiteral("many"), false);
            QVERIFY2(db->cachedPagesSize() > 1024 * 1024, QByteArray::number(db->cachedPagesSize()));
        }

        // No journal is passed, so the call has to reach the open ones on its own.
        Utility::releaseFreeMemory();
        for (auto *db : { &first, &second }) {
            // From more than 1 MiB to less than 64 KiB. The limit is not zero, since a connection
            // may keep a few pages.
            QVERIFY2(db->cachedPagesSize() < 64 * 1024, QByteArray::number(db->cachedPagesSize()));
            SyncJournalFileRecord got;
            QVERIFY(db->getFileRecord(paths.at(12345), &got));
            QCOMPARE(got._path, paths.at(12345));
            writeRecords(*db, { "after" });
            QVERIFY(db->getFileRecord(QByteArray("after"), &got));
            QVERIFY(got.isValid());
        }
        QCOMPARE(closed.cachedPagesSize(), 0);
        QVERIFY(!closed.isOpen());
    }

    void testClearFileTable()
    {
        SyncJournalDb db(newJournalFolder() + QLatin1String("/.sync_clear.db"));
        writeRecords(db, orderingPaths);
        db.clearFileTable();
        // Clearing removes the rows and leaves connection and table in working order, so writing
        // can go on at once.
        QVERIFY(db.isOpen());
        QVERIFY(collect([&](const auto &cb) { return db.getFilesBelowPath(QByteArray(), cb); }).isEmpty());
        writeRecords(db, { "again" });
        SyncJournalFileRecord got;
        QVERIFY(db.getFileRecord(QByteArray("again"), &got));
        QVERIFY(got.isValid());
    }

    // A damaged journal is replaced by an empty, complete one.
    void testRandomBytesJournalIsReplaced()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_rand.db");
        QByteArray garbage(20000, Qt::Uninitialized);
        // A fixed seed makes the damage the same on each run.
        QRandomGenerator rng(11);
        for (auto &byte : garbage)
            byte = char(rng.bounded(256));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(garbage);
        // Closing flushes the bytes to disk before the journal looks at the file.
        out.close();

        {
            SyncJournalDb db(path);
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("Consistency check failed, removing broken db")));
            // Opening succeeds despite the damage, and the write after it shows that the tables
            // are in place.
            QVERIFY(db.open());
            writeRecords(db, { "new" });
        }
        QCOMPARE(sqlColumn(path, "SELECT major || '.' || minor || '.' || patch FROM version"),
            QStringList { QStringLiteral("34.0.4") });
        // Only the new record is there; nothing from the random bytes has found its way in.
        QCOMPARE(sqlColumn(path, "SELECT path FROM metadata"), QStringList { QStringLiteral("new") });
    }

    // A journal that another process holds is never treated as broken.
    void testLockedJournalIsLeftAlone()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_lock.db");
        {
            SyncJournalDb db(path);
            writeRecords(db, { "precious" });
        }
        // Taken after the journal object is gone, so that the comparison below is not disturbed by
        // its own closing.
        const QByteArray before = fileContents(path);
        {
            // Holds the lock until the end of this block. Waiting for it is necessary, or the
            // journal could be opened before the lock is in place.
            LockHolder holder(path);
            QVERIFY(holder.waitUntilLocked());
            SyncJournalDb db(path);
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("is locked by another process, leaving it untouched")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error opening the db: .*locked")));
            // Failing is the right outcome here. Treating the lock as damage would delete a
            // journal that is intact and in use.
            QVERIFY(!db.open());
            QVERIFY(!db.isOpen());
            QCOMPARE(fileContents(path), before);
        }
        SyncJournalDb db(path);
        SyncJournalFileRecord got;
        // With the lock gone the record is there again, so the refused attempt did no harm.
        QVERIFY(db.getFileRecord(QByteArray("precious"), &got));
        QVERIFY(got.isValid());
    }

    // A migration step that fails on every connect closes the connection each time; the connect
    // must give up instead of reconnecting from inside itself without end.
    void testPersistentMigrationFailureEndsConnect()
    {
        const QString path = newJournalFolder() + QLatin1String("/.sync_mig.db");
        {
            SyncJournalDb db(path);
            writeRecords(db, { "kept" });
        }
        // Tables and indexes share one set of names in SQLite. With a table called metadata_inode
        // in the way, the index of that name cannot be created, and the step fails on every
        // connect.
        QVERIFY(sqlExec(path, "DROP INDEX metadata_inode; CREATE TABLE metadata_inode(x);"));

        SyncJournalDb db(path);
        QVERIFY(!db.open());
        // The second attempt has to end like the first and not trip over what that one left
        // behind.
        QVERIFY(!db.open());
        SyncJournalFileRecord got;
        // An ordinary call connects on demand, so it takes the same failing route and must also
        // return.
        QVERIFY(!db.getFileRecord(QByteArray("kept"), &got));
        db.close();

        // Once the obstacle is gone the journal connects and its data is there.
        QVERIFY(sqlExec(path, "DROP TABLE metadata_inode;"));
        // The same object is used, which shows that earlier failures do not block it for good.
        QVERIFY(db.open());
        QVERIFY(db.getFileRecord(QByteArray("kept"), &got));
        QVERIFY(got.isValid());
    }

    void testMakeDbName()
    {
        const QString folder = newJournalFolder();
        const QUrl url(QStringLiteral("https://cloud.example.org/sub"));
        const QString name = SyncJournalDb::makeDbName(folder, url, QStringLiteral("/Photos"), QStringLiteral("alice"));
        // The name has twelve lower-case hexadecimal digits between ".sync_" and ".db".
        QVERIFY(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(name).hasMatch());
        // The same input has to give the same name each time, or a folder would lose its journal
        // at the next start.
        QCOMPARE(SyncJournalDb::makeDbName(folder, url, QStringLiteral("/Photos"), QStringLiteral("alice")), name);

        // Each variant changes one input: the case of the user name, the case of the remote path,
        // or the address. Upper and lower case therefore lead to different journals.
        const QStringList variants {
            SyncJournalDb::makeDbName(folder, url, QStringLiteral("/Photos"), QStringLiteral("Alice")),
            SyncJournalDb::makeDbName(folder, url, QStringLiteral("/photos"), QStringLiteral("alice")),
            SyncJournalDb::makeDbName(folder, QUrl(QStringLiteral("https://cloud.example.org/other")),
                QStringLiteral("/Photos"), QStringLiteral("alice")),
        };
        for (const auto &variant : variants)
            QVERIFY(variant != name);
        // The probe leaves nothing behind, and an existing journal is not touched.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // A database of exactly this name now stands where the probe would write.
        QVERIFY(sqlExec(folder + QLatin1Char('/') + name, "CREATE TABLE t(a);"));
        const QByteArray before = fileContents(folder + QLatin1Char('/') + name);
        // The result does not matter here, only what the call does to the existing file.
        SyncJournalDb::makeDbName(folder, url, QStringLiteral("/Photos"), QStringLiteral("alice"));
        QCOMPARE(fileContents(folder + QLatin1Char('/') + name), before);
    }

    // Moving a journal of the old name never costs the current journal and never separates a
    // database from its write-ahead log.
    void testMaybeMigrateDb_data()
    {
        // Each row describes the files present before the move; the last two columns say what has
        // to be true after it.
        QTest::addColumn<bool>("oldExists");
        QTest::addColumn<bool>("oldWithWal");
        QTest::addColumn<bool>("newExists");
        QTest::addColumn<bool>("staleNewWal");
        QTest::addColumn<bool>("expectedResult");
        QTest::addColumn<QString>("expectedValue"); // what the journal at the new path holds afterwards

        QTest::newRow("no old journal") << false << false << false << false << true << QStringLiteral("");
        QTest::newRow("old journal with its log") << true << true << false << false << true << QStringLiteral("old");
        QTest::newRow("old journal without companions")
            << true << false << false << false << true << QStringLiteral("old");
        // With both present the call still reports success, and the current content must be what
        // is read afterwards.
        QTest::newRow("current journal wins") << true << true << true << false << true << QStringLiteral("new");
        // A log can lie beside a name that has no database. If it stayed, SQLite would find it
        // next to the file moved there.
        QTest::newRow("stale log of the new name is dropped")
            << true << false << false << true << true << QStringLiteral("old");
    }

    void testMaybeMigrateDb()
    {
        QFETCH(bool, oldExists);
        QFETCH(bool, oldWithWal);
        QFETCH(bool, newExists);
        QFETCH(bool, staleNewWal);
        QFETCH(bool, expectedResult);
        QFETCH(QString, expectedValue);

        const QString folder = newJournalFolder() + QLatin1Char('/');
        const QString oldPath = folder + QLatin1String(".rodid_journal.db");
        const QString newPath = folder + QLatin1String(".sync_0123456789ab.db");

        if (oldExists) {
            // Keep the value in the write-ahead log only: the log must move with the file.
            sqlite3 *db = nullptr;
            // The plain SQLite interface is used because the files have to be copied while the
            // connection is still open.
            QCOMPARE(sqlite3_open(oldPath.toUtf8().constData(), &db), SQLITE_OK);
            // Switching off automatic checkpoints keeps SQLite from carrying the log over into the
            // main file on its own.
            QCOMPARE(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v); INSERT INTO t "
                         "VALUES ('old');",
                         nullptr, nullptr, nullptr),
                SQLITE_OK);
            // Copied before the close, because closing the last connection writes the log into the
            // database and deletes it. The copies preserve the state in which the two files still
            // depend on each other.
            QVERIFY(QFile::copy(oldPath, oldPath + QLatin1String(".copy")));
            QVERIFY(QFile::copy(oldPath + QLatin1String("-wal"), oldPath + QLatin1String(".copy-wal")));
            sqlite3_close(db);
            // Closing may have removed the companions already, so the results of these calls are
            // not checked.
            for (const auto &suffix : { "", "-wal", "-shm" })
                QFile::remove(oldPath + QLatin1String(suffix));
            QVERIFY(QFile::rename(oldPath + QLatin1String(".copy"), oldPath));
            // Without its log the row 'old' is lost before the move begins, and the comparison at
            // the end expects no rows in that case.
            if (oldWithWal)
                QVERIFY(QFile::rename(oldPath + QLatin1String(".copy-wal"), oldPath + QLatin1String("-wal")));
            else
                QVERIFY(QFile::remove(oldPath + QLatin1String(".copy-wal")));
        }
        if (newExists)
            QVERIFY(sqlExec(newPath, "CREATE TABLE t(v); INSERT INTO t VALUES ('new');"));
        if (staleNewWal) {
            QFile stale(newPath + QLatin1String("-wal"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("not a log of anything");
        }

        QCOMPARE(SyncJournalDb::maybeMigrateDb(folder, newPath), expectedResult);

        // With no old journal there is nothing to move, and the call must not create an empty file
        // at the new path either.
        if (expectedValue.isEmpty()) {
            QVERIFY(!QFile::exists(newPath));
            return;
        }
        // Without its log, the old file holds the table but not the row.
        const QStringList expectedRows
            = expectedValue == QLatin1String("old") && !oldWithWal ? QStringList() : QStringList { expectedValue };
        QCOMPARE(sqlColumn(newPath, "SELECT v FROM t"), expectedRows);
        // Shows that the database and the log beside it belong together after the move.
        QCOMPARE(sqlColumn(newPath, "PRAGMA integrity_check"), QStringList { QStringLiteral("ok") });
        // The old name must be gone once its file was moved. When the current journal won, this
        // test says nothing about the old one.
        if (!newExists)
            QVERIFY(!QFile::exists(oldPath));
        // Covers two cases: no log may appear from nowhere, and a stale one must have been cleared
        // away.
        if (!oldWithWal)
            QVERIFY(!QFile::exists(newPath + QLatin1String("-wal")));
    }

    void testMaybeMigrateDbFailureMovesNothing()
    {
        const QString folder = newJournalFolder() + QLatin1Char('/');
        const QString oldPath = folder + QLatin1String(".rodid_journal.db");
        const QString newPath = folder + QLatin1String(".sync_0123456789ab.db");
        QVERIFY(sqlExec(oldPath, "CREATE TABLE t(v);"));
        // Something that cannot be removed stands where the new log would go.
        QVERIFY(QDir().mkpath(newPath + QLatin1String("-wal/inside")));

        // The obstacle concerns only the log's name, yet the call has to fail as a whole and leave
        // the database where it was. Moving the file first and failing afterwards would leave the
        // journal under neither name in full.
        QVERIFY(!SyncJournalDb::maybeMigrateDb(folder, newPath));
        QVERIFY(QFile::exists(oldPath));
        QVERIFY(!QFile::exists(newPath));
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalDb)
#include "testsyncjournaldb.moc"
