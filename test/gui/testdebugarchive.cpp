// The debug archive: what it holds (listed with QuaZip), what it leaves behind (nothing but itself), and how it
// fails. The program runs with a secret among its arguments, which the archive must not carry.
#include "configfile.h"
#include "debugarchive.h"
#include "logger.h"
#include "theme.h"

#include "settingstestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// Builds real archives with createDebugArchive in a temporary home, reopens them with QuaZip and
// compares names and contents. The settings written at the start and the folders, journals and
// logs set up by a test become the expected entries, while RecordedPrompts collects the messages
// shown on the way. The logger and the application's arguments are process-wide, so the log
// location is reset after use and the arguments are extended before the application exists.
QStringList entryNames(const QString &archive)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip)) {
        return { QStringLiteral("<not a zip archive>") };
    }
    return zip.getFileNameList();
}

QByteArray entry(const QString &archive, const QString &name)
{
    // An entry that can't be opened yields a marker rather than empty bytes, so a comparison tells
    // an absent entry from an empty one.
    QuaZipFile file(archive, name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

class TestDebugArchive : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    // Takes the address of _syncFolders, so it has to stay declared after it: members are
    // constructed in declaration order.
    FakeFolderCommands _folderCommands { &_syncFolders };

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the first ConfigFile use, so that the setting below is written under
        // the temporary home. contents() later looks for it in the archived settings.
        QVERIFY(SettingsTest::useTemporaryHome(_dir));
        ConfigFile().setMoveToTrash(true);
    }

    // Runs after each test, including one that stopped at a failed check, so a log folder doesn't
    // carry over to the next.
    void cleanup() { Logger::instance()->setLogDir(QString()); }

    void contents()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        RecordedPrompts prompts;
        const QString logs = path(QStringLiteral("logs"));
        // Four files, two expected: the hidden one and the one in a subfolder stay out. The mixed
        // case pins the order, as A.log.gz must precede b.log, which a case-insensitive sort
        // gives.
        QVERIFY(SettingsTest::writeFile(logs + QStringLiteral("/b.log"), "second"));
        QVERIFY(SettingsTest::writeFile(logs + QStringLiteral("/A.log.gz"), "first"));
        QVERIFY(SettingsTest::writeFile(logs + QStringLiteral("/.hidden"), "no"));
        QVERIFY(SettingsTest::writeFile(logs + QStringLiteral("/nested/c.log"), "no"));
        Logger::instance()->setLogDir(logs);

        // One journal in write-ahead mode, open, so its companions exist; one that was never written.
        QVERIFY(QDir().mkpath(path(QStringLiteral("one"))));
        auto *walJournal = syncFolders.addJournal(path(QStringLiteral("one/.sync_aaaaaaaaaaaa.db")));
        SyncJournalFileRecord record;
        record._path = "f";
        record._type = ROdidEnums::ItemTypeFile;
        record._etag = "e";
        record._fileId = "i";
        record._inode = 1;
        record._modtime = 1700000000;
        // Writing a record is what brings the -wal file into being; the journal stays open so that
        // it is still there when the archive is made.
        QVERIFY(walJournal->setFileRecord(record));
        QVERIFY(QFile::exists(walJournal->databaseFilePath() + QStringLiteral("-wal")));
        syncFolders.addJournal(path(QStringLiteral("two/.sync_bbbbbbbbbbbb.db")));

        const QString destination = path(QStringLiteral("out/support.zip"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("out"))));
        // The destination already exists, so the archive has to replace it, and without asking: no
        // prompt may be recorded.
        QVERIFY(SettingsTest::writeFile(destination, "an older archive"));
        QVERIFY(createDebugArchive(syncFolders, destination));
        QVERIFY(prompts.asked.isEmpty());

        const QString settingsName = QFileInfo(ConfigFile().configFile()).fileName();
        QStringList expected { settingsName, QStringLiteral("logs/A.log.gz"), QStringLiteral("logs/b.log"),
            QStringLiteral(".sync_aaaaaaaaaaaa.db"), QStringLiteral(".sync_aaaaaaaaaaaa.db-wal") };
        // The shared-memory file exists only where the journal does not hold its lock alone.
        if (QFile::exists(walJournal->databaseFilePath() + QStringLiteral("-shm"))) {
            // Appended here because the list comparison is order-sensitive: a journal's companions
            // follow it, and the two generated texts come last.
            expected << QStringLiteral(".sync_aaaaaaaaaaaa.db-shm");
        }
        expected << QStringLiteral("_client_parameters.txt") << QStringLiteral("_client_buildinfo.txt");
        QCOMPARE(entryNames(destination), expected);
        QVERIFY(entry(destination, settingsName).contains("moveToTrash=true"));
        QCOMPARE(entry(destination, QStringLiteral("logs/b.log")), QByteArray("second"));

        const QByteArray parameters = entry(destination, QStringLiteral("_client_parameters.txt"));
        QVERIFY(parameters.startsWith(QCoreApplication::arguments().constFirst().toUtf8() + " "));
        QVERIFY2(!parameters.contains("s3cret-value"), parameters.constData());
        // The option's name stays although its value is gone, which shows that the value was
        // dropped and not the whole argument list.
        QVERIFY(parameters.contains("--apppassword"));
        QVERIFY(!parameters.endsWith('\n'));
        QCOMPARE(entry(destination, QStringLiteral("_client_buildinfo.txt")),
            (Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8());

        // Nothing beside it, and nothing in the shared temporary folder.
        QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("support.zip") });
        QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("brelmont-debug-archive-temp.zip"))));
    }

    void withoutFoldersOrLogFolder()
    {
        RecordedPrompts prompts;
        const QString logFile = path(QStringLiteral("single/vorlan.log"));
        QVERIFY(SettingsTest::writeFile(logFile, "one log"));
        Logger::instance()->setLogFile(logFile);
        const QString destination = path(QStringLiteral("plain.zip"));
        QVERIFY(createDebugArchive(_syncFolders, destination));
        // cleanup() resets only the log folder, so the single log file is reset here.
        Logger::instance()->setLogFile(QString());
        const QStringList names = entryNames(destination);
        // Settings, one log and the two generated texts make four. The lone log sits at the top
        // level, without the logs/ prefix.
        QCOMPARE(names.size(), 4);
        QCOMPARE(names.at(1), QStringLiteral("vorlan.log"));
        QCOMPARE(names.mid(2),
            (QStringList { QStringLiteral("_client_parameters.txt"), QStringLiteral("_client_buildinfo.txt") }));
    }

    void unwritableDestination()
    {
        RecordedPrompts prompts;
        const QString destination = path(QStringLiteral("missing/folder/support.zip"));
        QVERIFY(!createDebugArchive(_syncFolders, destination));
        QCOMPARE(prompts.asked.size(), 1);
        QCOMPARE(prompts.asked.first().icon, QMessageBox::Critical);
        QCOMPARE(prompts.asked.first().title, QStringLiteral("Failed to create debug archive"));
        QCOMPARE(prompts.asked.first().text, QStringLiteral("Could not create debug archive in selected location!"));
        // The failed attempt must not have created the missing parent folders either.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));
    }
};

int main(int argc, char **argv)
{
    // The arguments the archive records, with a secret among them; the test runner gets only its own.
    std::vector<char *> arguments(argv, argv + argc);
    char password[] = "--apppassword";
    char secret[] = "s3cret-value";
    arguments.push_back(password);
    arguments.push_back(secret);
    // QApplication keeps a reference to this count and uses the argument array for its whole life,
    // so both must outlive it and the vector must not grow afterwards.
    int applicationArgc = static_cast<int>(arguments.size());
    QApplication app(applicationArgc, arguments.data());
    TestDebugArchive test;
    // QTest would reject --apppassword as an unknown option, hence the original arguments.
    return QTest::qExec(&test, argc, argv);
}

#include "testdebugarchive.moc"
