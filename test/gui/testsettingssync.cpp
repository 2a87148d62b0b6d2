// The settings as the next sync run feels them, against the test server: "Move removed files to trash" puts a
// file the server removed into the user's trash, and after the ignored-files editor's OK the next run lists the
// whole server tree again and leaves a newly ignored file local.
#include "advancedsettings.h"
#include "configfile.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "settingsswitch.h"

#include "settingstestutils.h"
#include "syncfixture.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// The listed paths of the PROPFIND requests the server received, decoded.
QStringList listedPaths(BrelmontTestServer &server)
{
    QStringList paths;
    const auto requests = server.requests();
    for (const auto &request : requests) {
        const auto object = request.toObject();
        if (object.value(QStringLiteral("method")).toString() == QStringLiteral("PROPFIND")) {
            paths.append(object.value(QStringLiteral("decoded_path")).toString());
        }
    }
    return paths;
}

} // namespace

class TestSettingsSync : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<BrelmontTestServer> _server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(SettingsTest::useTemporaryHome(_dir));
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void removedOnTheServerGoesToTheTrash()
    {
        SyncFixture scene(*_server);
        QCOMPARE(scene.setUp(), QString());
        QVERIFY(scene.writeBoth(QStringLiteral("report.txt"), "keep me"));
        QCOMPARE(scene.recordSyncedState(), QString());
        QVERIFY(scene.removeRemote(QStringLiteral("report.txt")));

        {
            FakeSyncFolders syncFolders;
            FakeFolderCommands folderCommands { &syncFolders };
            AdvancedSettings page(&folderCommands);
            page.findChild<SettingsSwitch *>(QStringLiteral("moveFilesToTrashCheckBox"))->click();
        }
        // What a folder takes from the settings for each run.
        scene.options()._moveToTrash = ConfigFile().moveToTrash();
        auto engine = scene.makeEngine();
        const auto run = scene.runEngine(*engine);
        QVERIFY(run.success);
        QVERIFY(!QFile::exists(scene.localPath(QStringLiteral("report.txt"))));
        QFile trashed(_dir.filePath(QStringLiteral("data/Trash/files/report.txt")));
        QVERIFY(trashed.open(QIODevice::ReadOnly));
        QCOMPARE(trashed.readAll(), QByteArray("keep me"));
    }

    void ignoredFilesEditorTakesEffect()
    {
        SyncFixture scene(*_server);
        QCOMPARE(scene.setUp(), QString());
        QVERIFY(scene.mkBothDirs(QStringLiteral("a")));
        QVERIFY(scene.mkBothDirs(QStringLiteral("a/b")));
        QVERIFY(scene.writeBoth(QStringLiteral("a/b/deep.txt")));
        QCOMPARE(scene.recordSyncedState(), QString());
        const QString userFile = ConfigFile().excludeFile(ConfigFile::UserScope);
        QDir().mkpath(QFileInfo(userFile).absolutePath());
        {
            QFile file(userFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Applies to the client versions before 1.0 only, so not to this one.
            file.write("#!version < 1.0.0\n*.txt\n");
        }

        // The fixture's one folder, by its journal.
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        Quarn::SyncFolder fixtureFolder;
        fixtureFolder.alias = QStringLiteral("fixture");
        fixtureFolder.journal = &scene.journal();
        syncFolders.records = { fixtureFolder };
        {
            IgnoreListEditor editor(&folderCommands);
            editor.tableWidget()->appendPatternRow(QStringLiteral("*.secret"), false, false);
            editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }
        QCOMPARE(folderCommands.scheduledAll, 1);

        QVERIFY(scene.writeLocal(QStringLiteral("a/b/x.secret")));
        QVERIFY(scene.writeLocal(QStringLiteral("a/b/y.txt")));
        QVERIFY(_server->clearRequests());
        auto engine = scene.makeEngine();
        engine->excludedFiles().addExcludeFilePath(userFile);
        engine->excludedFiles().reloadExcludeFiles();
        const auto run = scene.runEngine(*engine);
        QVERIFY(run.success);

        // Unchanged folders are listed again: the whole tree.
        const QStringList listed = listedPaths(*_server);
        QVERIFY2(std::any_of(listed.cbegin(), listed.cend(),
                     [](const QString &path) {
                         return path.endsWith(QStringLiteral("/Sync/a/b/"))
                             || path.endsWith(QStringLiteral("/Sync/a/b"));
                     }),
            qPrintable(listed.join(QLatin1Char(' '))));
        QString error;
        const auto remote = scene.remoteTree(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!remote.contains(QStringLiteral("a/b/x.secret")));
        // The version-bound pattern stayed bound to its version.
        QVERIFY(remote.contains(QStringLiteral("a/b/y.txt")));
    }
};

QTEST_MAIN(TestSettingsSync)
#include "testsettingssync.moc"
