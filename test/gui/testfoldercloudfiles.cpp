// The sync folder in the Cloud Files mode against the test server: its root is a user-space mount over the folder's
// own directory, the journal inside. Virtual files switched on and off, a legacy placeholder definition moved from
// the suffix backend, placeholders that another program's read fetches, and where the mode may be used at all.

#include "configfile.h"
#include "conflictnames.h"
#include "folder.h"
#include "folderwatcher.h"
#include "pinstate.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "vfs.h"

#include "cfapifixture.h"
#include "deadmount.h"
#include "foldertestutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using FolderTest::pluginDir;
using FolderTest::runOnce;
const QString &suffix = FolderTest::placeholderSuffix;

// Whether a file system is mounted right at the path, as the mount table of this process says.
bool isMountPoint(const QString &path)
{
    QFile table(u"/proc/self/mountinfo"_s);
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(path));
    for (const auto &line : table.readAll().split('\n')) {
        const auto fields = line.split(' ');
        // the mount point is the fifth field, with blanks and the like octal-escaped
        if (fields.size() > 4 && fields.at(4) == wanted) {
            return true;
        }
    }
    return false;
}

// A command of another program through the shell, its arguments after the command ($0, $1, ...); whether it
// succeeded. The backend answers the program while the test waits in the event loop.
bool runByAnotherProgram(const QString &command, const QStringList &arguments)
{
    QProcess shell;
    QSignalSpy finished(&shell, &QProcess::finished);
    shell.start(u"sh"_s, QStringList { u"-c"_s, command } + arguments);
    return finished.wait(90000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

class TestFolderCloudFiles : public CfApiTest::Scene
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _plugins;
    QExplicitlySharedDataPointer<FolderTest::ManualAccountState> _state;
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    std::unique_ptr<Folder> _folder;

    // Only the plug-ins named are found.
    void usePlugins(const QStringList &modes)
    {
        for (const auto &entry : QDir(_plugins.path()).entryList(QDir::Files | QDir::System)) {
            QVERIFY(QFile::remove(_plugins.filePath(entry)));
        }
        for (const auto &mode : modes) {
            const QString name = u"vorlansync_vfs_"_s + mode + u".so"_s;
            QVERIFY2(QFile::link(pluginDir + u'/' + name, _plugins.filePath(name)), qPrintable(name));
        }
        QCoreApplication::setLibraryPaths({ _plugins.path() });
    }

    FolderDefinition definition(Vfs::Mode mode) const
    {
        FolderDefinition def;
        def.alias = u"docs"_s;
        def.localPath = _root;
        // Where the folder manager puts it: in the folder, below the mount.
        def.journalPath = u".sync_docs.db"_s;
        def.targetPath = _fixture->remoteRoot();
        def.virtualFilesMode = mode;
        return def;
    }

    Folder &makeFolder(const FolderDefinition &def, std::unique_ptr<Vfs> vfs = {})
    {
        _folder = std::make_unique<Folder>(def, _state.data(), std::move(vfs));
        _syncFolders.track(_folder.get());
        _fixture->useJournalOf(_folder->journalDb());
        return *_folder;
    }

    // The backend answers no other program any more, then the folder goes with its mount.
    void dropFolder()
    {
        if (_folder) {
            QTRY_VERIFY_WITH_TIMEOUT(!_folder->vfs().isHydrating(), 60000);
            _folder.reset();
        }
    }

    ROdidEnums::ItemType typeOf(const QString &path)
    {
        SyncJournalFileRecord rec;
        if (!_folder->journalDb()->getFileRecord(path, &rec) || !rec.isValid()) {
            return ROdidEnums::ItemTypeSkip;
        }
        return rec._type;
    }

    QByteArray remoteContent(const QString &path)
    {
        const auto reply = _server->request("GET", _fixture->remoteUrl(path));
        return reply.status == 200 ? reply.body : QByteArray("<missing>");
    }

    QByteArray localContent(const QString &path) const
    {
        QFile file(_root + path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QString storedMode()
    {
        const auto settings = _state->settings();
        for (const auto &group : FolderDefinition::settingsGroups()) {
            const QString key = group + u"/docs/virtualFilesMode"_s;
            if (settings->contains(key)) {
                return group + u':' + settings->value(key).toString();
            }
        }
        return {};
    }

    void skipWithoutMounts() const
    {
        if (!_canMount) {
            QSKIP("This machine cannot mount user-space file systems");
        }
    }

private slots:
    void initTestCase()
    {
        CHECKED(setUpMountingProgram());
        QVERIFY(_config.isValid());
        QVERIFY(_plugins.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        SyncEngine::minimumFileAgeForUpload = 0ms;
        Folder::setTimings({ 50ms, 300ms });
    }

    void init()
    {
        CHECKED(setUpMountingTest());
        _fixture->journal().close();
        _state = QExplicitlySharedDataPointer<FolderTest::ManualAccountState>(
            new FolderTest::ManualAccountState(_fixture->account()));
        _state->set(AccountState::Connected);
        _syncFolders.clearRecorded();
        _folderCommands.clearRecorded();
        _syncFolders.runScheduled = false;
        _syncFolders.tracked.clear();
    }

    void cleanup()
    {
        CHECKED(dropFolder());
        _state.reset();
        dropScene();
    }

    // A synced folder switched to virtual files is mounted: its files stay whole, new server files come as
    // placeholders that another program's read fetches. Switched off, the placeholders go, the mount goes, and the
    // next run brings every file in full.
    void virtualFilesOnAndOff()
    {
        skipWithoutMounts();
        CHECKED(usePlugins({ u"cfapi"_s, u"suffix"_s }));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        QVERIFY(writeFile(_root + u"kept.txt"_s, "full"));
        auto &folder = makeFolder(definition(Vfs::Off));
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QVERIFY(!isMountPoint(_root));

        folder.setVirtualFilesEnabled(true);
        folder.setRootPinState(PinState::Unspecified);
        QCOMPARE(folder.vfs().mode(), Vfs::WindowsCfApi);
        QCOMPARE(folder.definition().virtualFilesMode, Vfs::WindowsCfApi);
        QVERIFY(folder.virtualFilesEnabled());
        QVERIFY(isMountPoint(_root));
        QCOMPARE(storedMode(), u"FoldersWithPlaceholders:wincfapi"_s);

        QVERIFY(_fixture->putRemote(u"read.txt"_s, "read by a program"));
        QVERIFY(_fixture->putRemote(u"unread.txt"_s, "never read"));
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(typeOf(u"kept.txt"_s), ROdidEnums::ItemTypeFile);
        QCOMPARE(localContent(u"kept.txt"_s), QByteArray("full"));
        QCOMPARE(typeOf(u"read.txt"_s), ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(typeOf(u"unread.txt"_s), ROdidEnums::ItemTypeVirtualFile);
        QVERIFY(folder.vfs().isDehydratedPlaceholder(_root + u"read.txt"_s));

        QCOMPARE(readByAnotherProgram(_root + u"read.txt"_s), QByteArray("read by a program"));
        QTRY_VERIFY_WITH_TIMEOUT(!folder.vfs().isHydrating(), 30000);
        QVERIFY(!folder.vfs().isDehydratedPlaceholder(_root + u"read.txt"_s));
        QCOMPARE(typeOf(u"read.txt"_s), ROdidEnums::ItemTypeFile);

        folder.setVirtualFilesEnabled(false);
        QCOMPARE(folder.vfs().mode(), Vfs::Off);
        QVERIFY(!folder.virtualFilesEnabled());
        QVERIFY(!isMountPoint(_root));
        QCOMPARE(storedMode(), u"Folders:off"_s);
        // the dehydrated placeholder went with its record; what was fetched stays
        QVERIFY(!QFile::exists(_root + u"unread.txt"_s));
        QCOMPARE(localContent(u"read.txt"_s), QByteArray("read by a program"));

        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(localContent(u"unread.txt"_s), QByteArray("never read"));
        QCOMPARE(typeOf(u"unread.txt"_s), ROdidEnums::ItemTypeFile);
        QCOMPARE(localContent(u"kept.txt"_s), QByteArray("full"));
    }

    // A file another program read through the mount stays fetched when the folder stops and starts again, as at a
    // restart of the program, whose first run looks at every local file: its content on disk, its journal row that
    // of a file, and no dehydration in that run. Only a file the user freed goes back to a placeholder.
    void fetchedFileStaysOverARestart_data()
    {
        QTest::addColumn<PinState>("rootPin");
        QTest::addColumn<bool>("freed");
        QTest::newRow("online-only folder, as the wizard makes it") << PinState::OnlineOnly << false;
        QTest::newRow("folder without a pin") << PinState::Unspecified << false;
        QTest::newRow("freed after the read") << PinState::OnlineOnly << true;
    }

    void fetchedFileStaysOverARestart()
    {
        QFETCH(PinState, rootPin);
        QFETCH(bool, freed);
        skipWithoutMounts();
        CHECKED(usePlugins({ u"cfapi"_s }));
        QVERIFY(_fixture->putRemote(u"read.txt"_s, "read by a program"));
        {
            auto &folder = makeFolder(definition(Vfs::WindowsCfApi), createVfsFromPlugin(Vfs::WindowsCfApi));
            folder.setRootPinState(rootPin);
            QCOMPARE(runOnce(folder).status(), SyncResult::Success);
            QCOMPARE(typeOf(u"read.txt"_s), ROdidEnums::ItemTypeVirtualFile);
            QCOMPARE(readByAnotherProgram(_root + u"read.txt"_s), QByteArray("read by a program"));
            QTRY_VERIFY_WITH_TIMEOUT(!folder.vfs().isHydrating(), 30000);
            QCOMPARE(typeOf(u"read.txt"_s), ROdidEnums::ItemTypeFile);
            if (freed) {
                QVERIFY(folder.vfs().setPinState(u"read.txt"_s, PinState::OnlineOnly));
            }
            CHECKED(dropFolder());
        }
        QVERIFY(!isMountPoint(_root));

        auto &folder = makeFolder(definition(Vfs::WindowsCfApi), createVfsFromPlugin(Vfs::WindowsCfApi));
        QVERIFY(isMountPoint(_root));
        QStringList dehydrated;
        connect(&folder.syncEngine(), &SyncEngine::itemCompleted, this, [&dehydrated](const SyncFileItemPtr &item) {
            if (item->_type == ROdidEnums::ItemTypeVirtualFileDehydration) {
                dehydrated << item->_path;
            }
        });
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(dehydrated, freed ? QStringList { u"read.txt"_s } : QStringList {});
        QCOMPARE(folder.vfs().isDehydratedPlaceholder(_root + u"read.txt"_s), freed);
        QCOMPARE(typeOf(u"read.txt"_s), freed ? ROdidEnums::ItemTypeVirtualFile : ROdidEnums::ItemTypeFile);
        if (!freed) {
            QCOMPARE(localContent(u"read.txt"_s), QByteArray("read by a program"));
        }
    }

    // A folder whose process was killed left a dead mount over it. The next start takes a dead mount of its own
    // away and syncs the folder with what it held; another one stays, and the folder shows an error that says how
    // to free it.
    void aDeadMountOverTheFolder_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("ours") << QByteArray("vorlan") << QByteArray("fuse.vorlan") << true;
        QTest::newRow("another file system's") << QByteArray("other") << QByteArray("fuse.other") << false;
    }

    void aDeadMountOverTheFolder()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, type);
        QFETCH(bool, cleared);
        skipWithoutMounts();
        if (::geteuid() != 0) {
            QSKIP("Only root mounts a file system by hand");
        }
        CHECKED(usePlugins({ u"cfapi"_s }));
        QVERIFY(_fixture->putRemote(u"read.txt"_s, "read by a program"));
        {
            auto &folder = makeFolder(definition(Vfs::WindowsCfApi), createVfsFromPlugin(Vfs::WindowsCfApi));
            QCOMPARE(runOnce(folder).status(), SyncResult::Success);
            QCOMPARE(readByAnotherProgram(_root + u"read.txt"_s), QByteArray("read by a program"));
            CHECKED(dropFolder());
        }
        const QString mountPoint = QDir::cleanPath(_root);
        const auto detach = qScopeGuard([&mountPoint] { detachDeadMounts(mountPoint); });
        QVERIFY(mountDead(mountPoint, source, type));
        QVERIFY(answersNotConnected(_root));

        auto &folder = makeFolder(definition(Vfs::WindowsCfApi), createVfsFromPlugin(Vfs::WindowsCfApi));
        if (!cleared) {
            QCOMPARE(folder.syncResult().status(), SyncResult::SetupError);
            const QString error = folder.syncResult().errorStrings().join(u'\n');
            QVERIFY2(error.contains(u"\"fusermount3 -u -z %1\""_s.arg(mountPoint)), qPrintable(error));
            QVERIFY(answersNotConnected(_root));
            return;
        }
        QVERIFY(!answersNotConnected(_root));
        QVERIFY(isMountPoint(_root));
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(localContent(u"read.txt"_s), QByteArray("read by a program"));
        QCOMPARE(typeOf(u"read.txt"_s), ROdidEnums::ItemTypeFile);
    }

    // A mount of another program that stops answering while the folder runs, over the folder or over a folder in
    // it: the run fails with an error that names that mount and how to free it.
    void aForeignMountDiesUnderARunningFolder_data()
    {
        QTest::addColumn<QString>("at");
        QTest::newRow("over the folder") << QString();
        QTest::newRow("over a folder in it") << u"sub"_s;
    }

    void aForeignMountDiesUnderARunningFolder()
    {
        QFETCH(QString, at);
        skipWithoutMounts();
        if (::geteuid() != 0) {
            QSKIP("Only root mounts a file system by hand");
        }
        CHECKED(usePlugins({ u"cfapi"_s }));
        QVERIFY(_fixture->mkRemoteDir(u"sub"_s));
        QVERIFY(_fixture->putRemote(u"sub/read.txt"_s, "read by a program"));
        auto &folder = makeFolder(definition(Vfs::WindowsCfApi), createVfsFromPlugin(Vfs::WindowsCfApi));
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        const QString mountPoint = QDir::cleanPath(_root + at);
        const auto detach = qScopeGuard([&mountPoint] { detachDeadMounts(mountPoint); });
        QVERIFY(mountDead(mountPoint, "other", "fuse.other"));
        QVERIFY(answersNotConnected(mountPoint));

        const SyncResult result = runOnce(folder);
        QVERIFY(result.status() != SyncResult::Success);
        const QString error = result.errorStrings().join(u'\n');
        QVERIFY2(error.contains(u"\"fusermount3 -u -z %1\""_s.arg(mountPoint)), qPrintable(error));
        QVERIFY2(error.contains(u"\"umount -l %1\""_s.arg(mountPoint)), qPrintable(error));
        QVERIFY2(!error.contains(u".sync_"_s), qPrintable(error));
    }

    // A definition of an older client that only said "usePlaceholders" runs the suffix backend until this
    // client starts it: then its suffix placeholders are wiped, the Cloud Files mode is saved, and the next run
    // brings placeholders of the mount that a read fetches.
    void legacyPlaceholdersMoveToCloudFiles()
    {
        skipWithoutMounts();
        CHECKED(usePlugins({ u"cfapi"_s, u"suffix"_s }));
        QVERIFY(_fixture->putRemote(u"doc.txt"_s, "content"));
        {
            auto &folder = makeFolder(definition(Vfs::WithSuffix), createVfsFromPlugin(Vfs::WithSuffix));
            folder.setRootPinState(PinState::Unspecified);
            QCOMPARE(runOnce(folder).status(), SyncResult::Success);
            QVERIFY(QFile::exists(_root + u"doc.txt"_s + suffix));
            CHECKED(dropFolder());
        }
        {
            // What the older client left in the settings.
            const auto settings = _state->settings();
            settings->remove(u"FoldersWithPlaceholders"_s);
            settings->beginGroup(u"Folders/docs"_s);
            settings->setValue(u"localPath"_s, _root);
            settings->setValue(u"journalPath"_s, u".sync_docs.db"_s);
            settings->setValue(u"targetPath"_s, _fixture->remoteRoot());
            settings->setValue(u"usePlaceholders"_s, true);
            settings->endGroup();
        }
        FolderDefinition legacy;
        {
            const auto settings = _state->settings();
            settings->beginGroup(u"Folders"_s);
            settings->beginGroup(u"docs"_s);
            QVERIFY(FolderDefinition::load(*settings, u"docs"_s, &legacy));
        }
        QCOMPARE(legacy.virtualFilesMode, Vfs::WithSuffix);
        QVERIFY(legacy.vfsUpgradePending);

        auto &folder = makeFolder(legacy, createVfsFromPlugin(Vfs::WithSuffix));
        QCOMPARE(folder.vfs().mode(), Vfs::WindowsCfApi);
        QCOMPARE(folder.definition().virtualFilesMode, Vfs::WindowsCfApi);
        QVERIFY(!folder.definition().vfsUpgradePending);
        QVERIFY(isMountPoint(_root));
        QVERIFY(!QFile::exists(_root + u"doc.txt"_s + suffix));
        QCOMPARE(storedMode(), u"FoldersWithPlaceholders:wincfapi"_s);
        {
            // Read again, the definition asks for nothing more.
            const auto settings = _state->settings();
            settings->beginGroup(u"FoldersWithPlaceholders"_s);
            settings->beginGroup(u"docs"_s);
            FolderDefinition saved;
            QVERIFY(FolderDefinition::load(*settings, u"docs"_s, &saved));
            QCOMPARE(saved.virtualFilesMode, Vfs::WindowsCfApi);
            QVERIFY(!saved.vfsUpgradePending);
        }

        folder.setRootPinState(PinState::Unspecified);
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(typeOf(u"doc.txt"_s), ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(readByAnotherProgram(_root + u"doc.txt"_s), QByteArray("content"));
        QTRY_VERIFY_WITH_TIMEOUT(!folder.vfs().isHydrating(), 30000);
        QCOMPARE(typeOf(u"doc.txt"_s), ROdidEnums::ItemTypeFile);
    }

    // Virtual files switched off, the folder removed, also while another program waits for a placeholder's data:
    // the program gets an answer, and the journal, which the folder opened through its mount, stays usable, so
    // the next run brings the file in full.
    void switchedOffWhileMounted_data()
    {
        QTest::addColumn<bool>("whileRead");
        QTest::addColumn<bool>("removeFolder");
        QTest::newRow("switched off") << false << false;
        QTest::newRow("switched off during a read") << true << false;
        QTest::newRow("folder removed during a read") << true << true;
    }

    void switchedOffWhileMounted()
    {
        QFETCH(bool, whileRead);
        QFETCH(bool, removeFolder);
        skipWithoutMounts();
        CHECKED(usePlugins({ u"cfapi"_s }));
        auto &folder = makeFolder(definition(Vfs::WindowsCfApi), createVfsFromPlugin(Vfs::WindowsCfApi));
        QVERIFY(isMountPoint(_root));
        folder.setRootPinState(PinState::Unspecified);
        QVERIFY(_fixture->putRemote(u"big.bin"_s, CfApiTest::pattern(4 << 20)));
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(typeOf(u"big.bin"_s), ROdidEnums::ItemTypeVirtualFile);

        QProcess reader;
        QSignalSpy readerDone(&reader, &QProcess::finished);
        if (whileRead) {
            reader.start(u"cat"_s, { _root + u"big.bin"_s });
            QTRY_VERIFY_WITH_TIMEOUT(folder.vfs().isHydrating(), 30000);
        }
        if (removeFolder) {
            _folder.reset();
        } else {
            folder.setVirtualFilesEnabled(false);
        }
        // The reader is answered (without the data: the placeholder is gone) instead of waiting for a backend
        // that stopped.
        if (whileRead) {
            QVERIFY(readerDone.count() == 1 || readerDone.wait(20000));
        }
        QVERIFY(!isMountPoint(_root));
        if (removeFolder) {
            // what it left in its journal reads back
            SyncJournalDb journal(_root + u".sync_docs.db"_s);
            SyncJournalFileRecord rec;
            QVERIFY(journal.getFileRecord(u"big.bin"_s, &rec));
            QVERIFY(rec.isValid());
            return;
        }
        QCOMPARE(folder.vfs().mode(), Vfs::Off);
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(localContent(u"big.bin"_s), CfApiTest::pattern(4 << 20));
    }

    // Another program writes through the mount, in a folder the first run made and in folders that a listing fetched
    // on demand brought (made beneath the mount, where the system tells of nothing): the folder's watcher reports
    // each write and the run it starts uploads it, before any poll. A change on the server after that comes down
    // as it is, without a conflict copy.
    void writeThroughTheMountIsSynced_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fetchedFirst"); // the file is a placeholder the program reads before it appends
        QTest::newRow("appended, in a folder the run made") << u"docs/read.txt"_s << true;
        QTest::newRow("appended, in a folder a listing brought") << u"docs/sub/read.txt"_s << true;
        QTest::newRow("appended, two listings deep") << u"docs/sub/deeper/read.txt"_s << true;
        QTest::newRow("made, in a folder a listing brought") << u"docs/sub/new.txt"_s << false;
    }

    void writeThroughTheMountIsSynced()
    {
        QFETCH(QString, path);
        QFETCH(bool, fetchedFirst);
        skipWithoutMounts();
        CHECKED(usePlugins({ u"cfapi"_s }));
        for (const auto &folderName : { u"docs"_s, u"docs/sub"_s, u"docs/sub/deeper"_s }) {
            QVERIFY(_fixture->mkRemoteDir(folderName));
        }
        QVERIFY(_fixture->putRemote(u"docs/read.txt"_s, "on the server\n"));
        QVERIFY(_fixture->putRemote(u"docs/sub/read.txt"_s, "on the server\n"));
        QVERIFY(_fixture->putRemote(u"docs/sub/deeper/read.txt"_s, "on the server\n"));
        auto &folder = makeFolder(definition(Vfs::WindowsCfApi), createVfsFromPlugin(Vfs::WindowsCfApi));
        // As the wizard sets a new virtual-files folder up: the first run makes "docs" and nothing below it.
        folder.setRootPinState(PinState::OnlineOnly);
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(typeOf(u"docs"_s), ROdidEnums::ItemTypeVirtualDirectory);
        folder.registerFolderWatcher();
        QVERIFY(folder.folderWatcher());
        QTRY_VERIFY_WITH_TIMEOUT(folder.folderWatcher()->isReady(), 30000);
        QSignalSpy reported(folder.folderWatcher(), &FolderWatcher::pathChanged);
        // From here on a run starts when the folder asks for one, as the folder manager starts it.
        _syncFolders.runScheduled = true;

        const QString file = _root + path;
        const QByteArray expected
            = fetchedFirst ? QByteArray("on the server\nadded here\n") : QByteArray("made here\n");
        if (fetchedFirst) {
            QCOMPARE(readByAnotherProgram(file), QByteArray("on the server\n"));
            QTRY_VERIFY_WITH_TIMEOUT(!folder.vfs().isHydrating(), 30000);
            QVERIFY(runByAnotherProgram(u"printf 'added here\\n' >> \"$0\""_s, { file }));
        } else {
            QVERIFY(runByAnotherProgram(
                u"ls \"$0\" > /dev/null && printf 'made here\\n' > \"$1\""_s, { QFileInfo(file).path(), file }));
        }
        QCOMPARE(localContent(path), expected);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(reported.cbegin(), reported.cend(),
                                     [&file](const QVariantList &arguments) { return arguments.value(0) == file; }),
            30000);
        QTRY_COMPARE_WITH_TIMEOUT(remoteContent(path), expected, 30000);

        _syncFolders.runScheduled = false;
        QTRY_VERIFY_WITH_TIMEOUT(!folder.isBusy(), 30000);
        QVERIFY(_fixture->putRemote(path, "changed on the server\n"));
        QCOMPARE(runOnce(folder).status(), SyncResult::Success);
        QCOMPARE(localContent(path), QByteArray("changed on the server\n"));
        const auto names = QDir(QFileInfo(file).path()).entryList(QDir::Files);
        QVERIFY2(std::none_of(
                     names.cbegin(), names.cend(), [](const QString &name) { return Utility::isConflictFile(name); }),
            qPrintable(names.join(u", "_s)));
    }

    // Where the Cloud Files mode may be used: the test's own folder, not the root of the file system.
    void cloudFilesAvailability()
    {
        skipWithoutMounts();
        const auto own = Vfs::checkAvailability(_root, Vfs::WindowsCfApi);
        QVERIFY2(own, qPrintable(own ? QString() : own.error()));
        const auto root = Vfs::checkAvailability(u"/"_s, Vfs::WindowsCfApi);
        QVERIFY(!root);
        QVERIFY2(root.error().contains(u"different location"_s), qPrintable(root.error()));
        // The other modes ask nothing of the location.
        QVERIFY(Vfs::checkAvailability(u"/"_s, Vfs::WithSuffix));
    }
};

QTEST_GUILESS_MAIN(TestFolderCloudFiles)
#include "testfoldercloudfiles.moc"
