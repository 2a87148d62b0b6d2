// Journals written by older clients are brought up to date in place. The fixtures are made by
// test/data/journal/make_fixtures.py.

#include "journaltestutils.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace JournalTest;

namespace {

const QStringList currentMetadataColumns
    = texts({ "phash", "pathlen", "path", "inode", "uid", "gid", "mode", "modtime", "type", "md5", "fileid",
        "remotePerm", "filesize", "ignoredChildrenRemote", "contentChecksum", "contentChecksumTypeId", "e2eMangledName",
        "isE2eEncrypted", "e2eCertificateFingerprint", "isShared", "lastShareStateFetchedTimestmap", "sharedByMe",
        "lock", "lockType", "lockOwnerDisplayName", "lockOwnerId", "lockOwnerEditor", "lockTime", "lockTimeout",
        "lockToken", "isLivePhoto", "livePhotoFile", "quotaBytesUsed", "quotaBytesAvailable", "localSeenAt" });

const QStringList currentBlacklistColumns = texts({ "path", "lastTryEtag", "lastTryModtime", "retrycount",
    "errorstring", "lastTryTime", "ignoreDuration", "renameTarget", "errorCategory", "requestId" });

// Path, etag, encryption status and quota of every row.
const QByteArray rowDump
    = "SELECT path || ' ' || md5 || ' ' || ifnull(isE2eEncrypted, 'NULL') || ' ' || quotaBytesUsed || ' ' || "
      "quotaBytesAvailable FROM metadata ORDER BY path";

} // namespace

class TestJournalMigrations : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString copyFixture(const QString &name)
    {
        const QString target = _dir.filePath(name);
        QFile::remove(target);
        if (!QFile::copy(QStringLiteral(JOURNAL_FIXTURES_DIR "/") + name, target))
            return {};
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void testMigration_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("expectedWarning");
        QTest::addColumn<QStringList>("metadataColumns");
        QTest::addColumn<QStringList>("rows");

        // The oldest layout gains every column in order; its version forces a rediscovery of folders.
        // The encryption fix-up runs before the columns exist and fails without harm.
        QTest::newRow("1.8.0") << QStringLiteral("v1_8_0.db")
                               << QStringLiteral("^Failed to update the encryption status$") << currentMetadataColumns
                               << texts({ "docs _invalid_ NULL -1 -1", "docs/report.txt etag-report NULL -1 -1",
                                      "photo.jpg etag-photo NULL -1 -1" });

        // Items in encrypted folders written before 3.17 get the migrated status; virtual files,
        // items with a status and items outside stay as they were.
        QTest::newRow("3.16") << QStringLiteral("v3_16_0.db") << QString() << currentMetadataColumns
                              << texts({ "plain.txt etag-p 0 -1 -1", "secret etag-s 1 -1 -1",
                                     "secret/a.txt etag-a 4 -1 -1", "secret/done.txt etag-d 3 -1 -1",
                                     "secret/sub etag-sub 4 -1 -1", "secret/virtual etag-v 0 -1 -1" });

        // Quota columns without a default are rebuilt at the end of the table, every row at -1.
        QTest::newRow("quota without default")
            << QStringLiteral("quota_no_default.db") << QString() << currentMetadataColumns
            << texts({ "shared etag-sh NULL -1 -1", "shared/file.bin etag-f NULL -1 -1" });

        QTest::newRow("newer client") << QStringLiteral("newer_client.db")
                                      << QStringLiteral("last opened by a newer client \\(35\\.1\\.0\\)")
                                      << currentMetadataColumns << texts({ "dir etag-dir NULL -1 -1" });
    }

    void testMigration()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, expectedWarning);
        QFETCH(QStringList, metadataColumns);
        QFETCH(QStringList, rows);

        const QString path = copyFixture(fixture);
        QVERIFY(!path.isEmpty());
        {
            SyncJournalDb db(path);
            if (!expectedWarning.isEmpty())
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expectedWarning));
            QVERIFY(db.open());
            // the errors of a journal that synced before began when nobody noted
            QVERIFY(!db.errorTimesKnown());
        }

        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('metadata')"), metadataColumns);
        QCOMPARE(
            sqlColumn(path, "SELECT name FROM pragma_table_info('errortimes')"), texts({ "path", "status", "since" }));
        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('blacklist')"), currentBlacklistColumns);
        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('uploadinfo') WHERE name='contentChecksum'"),
            texts({ "contentChecksum" }));
        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('conflicts') WHERE name='basePath'"),
            texts({ "basePath" }));
        QCOMPARE(sqlColumn(path, "SELECT name FROM pragma_table_info('caseconflicts') WHERE name='contentChecksum'"),
            texts({ "contentChecksum" }));
        QCOMPARE(sqlColumn(path, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
            texts({ "blacklist_index", "caseconflicts_basePath", "metadata_e2e_folders", "metadata_e2e_id",
                "metadata_e2e_status", "metadata_fileid", "metadata_inode", "metadata_parent", "metadata_path" }));
        QCOMPARE(sqlColumn(path, "SELECT dflt_value FROM pragma_table_info('metadata') WHERE name LIKE 'quota%'"),
            texts({ "-1", "-1" }));
        QCOMPARE(sqlColumn(path, rowDump), rows);
        // when the rows' local state was read is not known: their size and time vouch for them as before, and the
        // first run of the new version reads none of the files
        QCOMPARE(sqlColumn(path, "SELECT count(*) FROM metadata WHERE localSeenAt IS NOT NULL"), texts({ "0" }));
        QCOMPARE(sqlColumn(path, "SELECT major || '.' || minor || '.' || patch || '.' || custom FROM version"),
            texts({ "34.0.4.20261005" }));
        QCOMPARE(sqlColumn(path, "PRAGMA integrity_check"), texts({ "ok" }));

        // A second connect finds nothing left to do.
        const QStringList schemaBefore = sqlColumn(path, "SELECT sql FROM sqlite_master ORDER BY name");
        {
            SyncJournalDb db(path);
            QVERIFY(db.open());
        }
        QCOMPARE(sqlColumn(path, "SELECT sql FROM sqlite_master ORDER BY name"), schemaBefore);
        QCOMPARE(sqlColumn(path, rowDump), rows);
    }

    // The rows of an old journal stay reachable: their keys, parent index and checksum types.
    void testMigratedRecordsAreReadable()
    {
        const QString path = copyFixture(QStringLiteral("v3_16_0.db"));
        QVERIFY(!path.isEmpty());
        SyncJournalDb db(path);

        SyncJournalFileRecord rec;
        QVERIFY(db.getFileRecord(QByteArray("secret/a.txt"), &rec));
        QVERIFY(rec.isValid());
        QCOMPARE(rec._checksumHeader, QByteArray("SHA1:abc"));
        QCOMPARE(rec._fileSize, qint64(5));
        QCOMPARE(rec.numericFileId(), QByteArray("00000022"));
        QCOMPARE(rec._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);

        QByteArrayList children;
        QVERIFY(
            db.listFilesInPath("secret", [&children](const SyncJournalFileRecord &r) { children.append(r._path); }));
        QCOMPARE(children, (QByteArrayList { "secret/a.txt", "secret/done.txt", "secret/sub", "secret/virtual" }));
        QVERIFY(db.hasFileIds({ 26 }));

        // New writes reuse the checksum type the old client stored.
        auto copy = rec;
        copy._path = "secret/b.txt";
        QVERIFY(db.setFileRecord(copy));
        db.close();
        QCOMPARE(sqlColumn(path, "SELECT count(*) FROM checksumtype"), texts({ "1" }));
    }
};

QTEST_GUILESS_MAIN(TestJournalMigrations)
#include "testjournalmigrations.moc"
