// The settings as real sync folders feel them, through the folder manager and the test server: with "Move
// removed files to trash" on, a file removed on the server lands in the user's trash after the next run; after
// the ignored-files editor's OK the folders run again by themselves, list the whole server tree (request log)
// and leave a newly ignored local file unsent.
#include "advancedsettings.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "settingsswitch.h"
#include "syncengine.h"

#include "davjobtestutils.h"
#include "settingstestutils.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

class TestSettingsFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _local;
    std::unique_ptr<BrelmontTestServer> _server;
    QExplicitlySharedDataPointer<ManualAccountState> _state;
    Folder *_folder = nullptr;

    [[nodiscard]] QString serverFile(const QString &path) const
    {
        return QDir(_server->dataDir()).filePath(u"alice/files/Sync/"_s + path);
    }
    [[nodiscard]] QString localFile(const QString &path) const { return _local.filePath(u"sync/"_s + path); }

    // Waits for the folder's next run, which the folder manager starts; its status.
    SyncResult::Status nextRun(const std::function<void()> &start)
    {
        QSignalSpy finished(_folder, &Folder::syncFinished);
        start();
        if (!finished.wait(60000)) {
            return SyncResult::Undefined;
        }
        return finished.first().first().value<SyncResult>().status();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(SettingsTest::useTemporaryHome(_home));
        // No exclude list at all, neither the user's nor the system's: the folder follows the one the editor
        // writes from its next run on.
        QVERIFY(!QFile::exists(ConfigFile().excludeFile(ConfigFile::UserScope)));
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _state = new ManualAccountState(DavJobTest::makeAccount(_server->url()));
        _state->set(AccountState::Connected);
        QVERIFY(FolderMan::createInstance());
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(SettingsTest::writeFile(serverFile(u"report.txt"_s), "keep me"));
        QVERIFY(SettingsTest::writeFile(serverFile(u"a/b/deep.txt"_s), "deep"));
        QDir(_local.filePath(u"sync"_s)).removeRecursively();
        QVERIFY(QDir().mkpath(_local.filePath(u"sync"_s)));
        ConfigFile().setMoveToTrash(false);

        FolderDefinition definition;
        definition.alias = u"sync"_s;
        definition.localPath = _local.filePath(u"sync"_s);
        definition.targetPath = u"/Sync"_s;
        _folder = FolderMan::instance()->addFolder(_state.data(), definition);
        QVERIFY(_folder);
        QCOMPARE(nextRun([this] { FolderMan::instance()->scheduleFolder(_folder); }), SyncResult::Success);
        QCOMPARE(SettingsTest::readFile(localFile(u"a/b/deep.txt"_s)), QByteArray("deep"));
    }

    void cleanup() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    void removedOnTheServerGoesToTheTrash()
    {
        QVERIFY(QFile::remove(serverFile(u"report.txt"_s)));
        {
            AdvancedSettings page(FolderMan::instance());
            auto *toTrash = SettingsTest::child<SettingsSwitch>(page, "moveFilesToTrashCheckBox");
            QVERIFY(!toTrash->isChecked());
            toTrash->click();
        }
        QCOMPARE(nextRun([this] { FolderMan::instance()->scheduleFolder(_folder); }), SyncResult::Success);
        QVERIFY(!QFile::exists(localFile(u"report.txt"_s)));
        QCOMPARE(SettingsTest::readFile(_home.filePath(u"data/Trash/files/report.txt"_s)), QByteArray("keep me"));
    }

    void ignoredFilesEditorTakesEffect()
    {
        QVERIFY(SettingsTest::writeFile(localFile(u"a/b/x.secret"_s), "hush"));
        QVERIFY(SettingsTest::writeFile(localFile(u"a/b/plain.txt"_s), "plain"));
        QVERIFY(_server->clearRequests());

        // OK queues every folder again
        const auto status = nextRun([this] {
            IgnoreListEditor editor(FolderMan::instance());
            editor.tableWidget()->appendPatternRow(u"*.secret"_s, false, false);
            editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            QVERIFY(FolderMan::instance()->scheduleQueue().contains(_folder));
        });
        // an ignored file makes the run end with a problem to show, not with an error
        QCOMPARE(status, SyncResult::Problem);

        QStringList listed;
        for (const auto &entry : DavJobTest::requestsTo(*_server, u"/remote.php/dav/files/alice/Sync"_s)) {
            if (entry.value(u"method"_s).toString() == u"PROPFIND"_s) {
                listed << entry.value(u"decoded_path"_s).toString();
            }
        }
        // the folders that did not change are listed again, down to the deepest one
        QVERIFY2(listed.contains(u"/remote.php/dav/files/alice/Sync/a/b"_s), qPrintable(listed.join(u' ')));
        QVERIFY(!QFile::exists(serverFile(u"a/b/x.secret"_s)));
        QCOMPARE(SettingsTest::readFile(serverFile(u"a/b/plain.txt"_s)), QByteArray("plain"));
    }
};

QTEST_MAIN(TestSettingsFolders)
#include "testsettingsfolders.moc"
