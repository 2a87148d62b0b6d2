// The suffix virtual-file plug-in: the library as the loader finds, checks and loads it, the backend's placeholder
// files, pin states and start-up purge, and whole sync runs in suffix mode against the test server (placeholders,
// hydration on request, dehydration, placeholders the user moves, and the way back to a folder without virtual
// files).

#include "configfile.h"
#include "filesystem.h"
#include "plugin.h"
#include "rodid_file_stat.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncfixture.h"
#include "syncjournaldb.h"
#include "vfs.h"
#include "vorlanversion.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

const QString pluginDir = QStringLiteral(VFS_PLUGIN_DIR);
const QString wrongVersionPluginDir = QStringLiteral(VFS_WRONG_VERSION_PLUGIN_DIR);
const QString pluginFile = u"vorlansync_vfs_suffix.so"_s;
const QString suffix = u".Vorlan_virtual"_s;

// Whether the library at that path is mapped into this process.
bool isLoaded(const QString &path)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return FileSystem::setModTime(path, mtime);
}

SyncFileItem fileItem(const QString &path, qint64 mtime, qint64 size = 10)
{
    SyncFileItem item;
    item._path = path;
    item._modtime = mtime;
    item._size = size;
    item._type = ROdidEnums::ItemTypeVirtualFile;
    return item;
}

// The stored (not inherited) pin state of exactly that path; Inherited when none is stored.
PinState rawPin(SyncJournalDb &journal, const QString &path)
{
    const auto pin = journal.internalPinStates().rawForPath(path.toUtf8());
    return pin ? *pin : PinState::Inherited;
}

SyncJournalFileRecord record(SyncJournalDb &journal, const QString &path)
{
    SyncJournalFileRecord rec;
    if (!journal.getFileRecord(path, &rec)) {
        rec = SyncJournalFileRecord();
    }
    return rec;
}

// "path type size mtime" for every journal row, in path order.
QStringList journalRows(SyncJournalDb &journal)
{
    QStringList rows;
    journal.getFilesBelowPath(QByteArray(), [&rows](const SyncJournalFileRecord &rec) {
        rows.append(u"%1 %2 %3 %4"_s.arg(rec.path()).arg(int(rec._type)).arg(rec._fileSize).arg(rec._modtime));
    });
    rows.sort();
    return rows;
}

} // namespace

class TestVfsSuffix : public QObject
{
    Q_OBJECT

    QTemporaryDir _configDir;
    std::unique_ptr<BrelmontTestServer> _server;

    // The backend scene: a local folder and its journal, the backend made by the plug-in and started on them.
    QTemporaryDir _dir;
    int _counter = 0;
    QString _root;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<Vfs> _vfs;

    std::unique_ptr<Vfs> loadBackend()
    {
        QCoreApplication::setLibraryPaths({ pluginDir });
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Created VFS instance from plugin"_s));
        return createVfsFromPlugin(Vfs::WithSuffix);
    }

    // A started backend over a fresh folder and journal; the journal may be filled before the start.
    void startBackend(const std::function<void(SyncJournalDb &)> &fillJournal = {})
    {
        _vfs.reset();
        _journal.reset();
        _root = _dir.filePath(u"f%1/"_s.arg(++_counter));
        QVERIFY(QDir().mkpath(_root));
        _journal = std::make_unique<SyncJournalDb>(_root + u".sync_test.db"_s);
        QVERIFY(_journal->open());
        if (fillJournal) {
            fillJournal(*_journal);
        }
        _vfs = loadBackend();
        QVERIFY(_vfs);
        VfsSetupParams params;
        params.localPath = _root;
        params.journal = _journal.get();
        _vfs->start(params);
    }

    void addRecord(SyncJournalDb &journal, const QString &path, ROdidEnums::ItemType type)
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._type = type;
        rec._modtime = SyncFixture::defaultMtime;
        rec._fileSize = 10;
        rec._etag = "etag";
        rec._fileId = "id" + path.toUtf8();
        QVERIFY(journal.setFileRecord(rec));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(_configDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        QVERIFY(QFile::exists(pluginDir + u'/' + pluginFile));
        QVERIFY(QFile::exists(wrongVersionPluginDir + u'/' + pluginFile));
    }

    void cleanup()
    {
        _vfs.reset();
        _journal.reset();
        QCoreApplication::setLibraryPaths({ pluginDir });
    }

    // --- the plug-in library ------------------------------------------------------------------------------------

    // The metadata the build embeds: what the loader checks, and the Qt version the library was compiled with,
    // which Qt's own loader compares with the running Qt.
    void testMetadata()
    {
        QPluginLoader loader(pluginDir + u'/' + pluginFile);
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value(u"IID"_s).toString(), u"org.corvel.PluginFactory"_s);
        QCOMPARE(meta.value(u"className"_s).toString(), u"SuffixVfsPluginFactory"_s);
        const QJsonObject own = meta.value(u"MetaData"_s).toObject();
        QCOMPARE(own.keys(), (QStringList { u"type"_s, u"version"_s }));
        QCOMPARE(own.value(u"type"_s).toString(), u"vfs"_s);
        QCOMPARE(own.value(u"version"_s).toString(), QStringLiteral(VORLAN_VERSION_STRING));

        const int qtVersion = meta.value(u"version"_s).toInt();
        QCOMPARE(qtVersion >> 16, QT_VERSION_MAJOR);
        QCOMPARE((qtVersion >> 8) & 0xff, QT_VERSION_MINOR);
        // and Qt agrees to load it into the Qt that runs here
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    }

    void testLoaderCreatesBackends()
    {
        QCoreApplication::setLibraryPaths({ pluginDir });
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));

        const auto first = loadBackend();
        QVERIFY(first);
        QVERIFY(!first->parent());
        QCOMPARE(first->metaObject()->className(), "Quarn::VfsSuffix");
        QCOMPARE(first->mode(), Vfs::WithSuffix);
        QCOMPARE(first->fileSuffix(), suffix);
        QVERIFY(first->socketApiPinStateActionsShown());
        QVERIFY(!first->isHydrating());
        const auto second = loadBackend();
        QVERIFY(second);
        QVERIFY(second.get() != first.get());

        // The root object answers the interface casts, and one object serves every request until it is gone.
        QPluginLoader loader(pluginDir + u'/' + pluginFile);
        QObject *root = loader.instance();
        QVERIFY(root);
        QCOMPARE(root->metaObject()->className(), "Quarn::SuffixVfsPluginFactory");
        QVERIFY(root->qt_metacast("org.corvel.PluginFactory"));
        QVERIFY(root->qt_metacast("DefaultPluginFactory<VfsSuffix>"));
        QVERIFY(!root->qt_metacast(nullptr));
        QCOMPARE(loader.instance(), root);
        delete root;
        QObject *fresh = loader.instance();
        QVERIFY(fresh);
        QVERIFY(loadBackend());
    }

    // The same plug-in built for another client version is refused without being loaded.
    void testWrongVersionRefused()
    {
        QCoreApplication::setLibraryPaths({ wrongVersionPluginDir });
        const auto warning
            = QRegularExpression(u"^Plugin has wrong version .*vorlansync_vfs_suffix\\.so\" \"%1\"$"_s.arg(
                QRegularExpression::escape(QStringLiteral(VFS_WRONG_VERSION))));
        QTest::ignoreMessage(QtWarningMsg, warning);
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QTest::ignoreMessage(QtWarningMsg, warning);
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(u"^Could not load plugin: not existent or bad metadata"_s));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        QVERIFY(!isLoaded(wrongVersionPluginDir + u'/' + pluginFile));
    }

    // --- placeholder files ----------------------------------------------------------------------------------------

    void testCreatePlaceholder()
    {
        startBackend();
        const QString name = u"Docs/report.pdf"_s + suffix;
        QVERIFY(QDir().mkpath(_root + u"Docs"_s));
        QVERIFY(_vfs->createPlaceholder(fileItem(name, 1600000000)));
        QCOMPARE(readFile(_root + name), QByteArray(" "));
        QCOMPARE(FileSystem::getModTime(_root + name), qint64(1600000000));
        QVERIFY(_vfs->isDehydratedPlaceholder(_root + name));

        // a placeholder is overwritten by the next one
        QVERIFY(_vfs->createPlaceholder(fileItem(name, 1600000100)));
        QCOMPARE(FileSystem::getModTime(_root + name), qint64(1600000100));
    }

    void testCreatePlaceholderOverExistingFile_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<qint64>("existingMtime");
        QTest::addColumn<bool>("replaced");

        const qint64 itemMtime = 1600000000;
        QTest::newRow("empty file") << QByteArray() << qint64(1500000000) << true;
        QTest::newRow("other two bytes") << QByteArray("ab") << itemMtime << false;
        QTest::newRow("other time") << QByteArray("0123456789") << qint64(1500000000) << false;
        QTest::newRow("the item's own file") << QByteArray("0123456789") << itemMtime << true;
    }

    // Only what the item itself was may be replaced by its placeholder; another file of that name stays.
    void testCreatePlaceholderOverExistingFile()
    {
        QFETCH(QByteArray, existing);
        QFETCH(qint64, existingMtime);
        QFETCH(bool, replaced);

        startBackend();
        const QString name = u"a.txt"_s + suffix;
        QVERIFY(writeFile(_root + name, existing, existingMtime));
        const auto result = _vfs->createPlaceholder(fileItem(name, 1600000000, 10));
        QCOMPARE(bool(result), replaced);
        if (replaced) {
            QCOMPARE(readFile(_root + name), QByteArray(" "));
        } else {
            QCOMPARE(result.error(),
                u"Cannot create a placeholder because a file with the placeholder name already exist"_s);
            QCOMPARE(readFile(_root + name), existing);
            QCOMPARE(FileSystem::getModTime(_root + name), existingMtime);
        }
    }

    void testCreatePlaceholderRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QString>("error");

        QTest::newRow("suffix in another case")
            << u"a.txt.vorlan_VIRTUAL"_s << qint64(1600000000) << u"vfs file isn't ending with suffix"_s;
        QTest::newRow("no suffix") << u"a.txt"_s << qint64(1600000000) << u"vfs file isn't ending with suffix"_s;
        QTest::newRow("no modification time")
            << (u"a.txt"_s + suffix) << qint64(0) << u"Error updating metadata due to invalid modification time"_s;
        QTest::newRow("negative modification time")
            << (u"a.txt"_s + suffix) << qint64(-5) << u"Error updating metadata due to invalid modification time"_s;
    }

    void testCreatePlaceholderRefusals()
    {
        QFETCH(QString, path);
        QFETCH(qint64, mtime);
        QFETCH(QString, error);

        startBackend();
        if (mtime > 0) {
            QTest::ignoreMessage(QtCriticalMsg,
                QRegularExpression(
                    u"^ASSERT: \"false\" in file .* with message: vfs file isn't ending with suffix$"_s));
        }
        const auto result = _vfs->createPlaceholder(fileItem(path, mtime));
        QVERIFY(!result);
        QCOMPARE(result.error(), error);
        QVERIFY(!QFile::exists(_root + path));

        if (mtime <= 0) {
            QVERIFY(writeFile(_root + path, "data", 1500000000));
            const auto updated = _vfs->updateMetadata(fileItem(path, mtime), _root + path, QString());
            QVERIFY(!updated);
            QCOMPARE(updated.error(), error);
            QCOMPARE(FileSystem::getModTime(_root + path), qint64(1500000000));
        }
    }

    void testCreatePlaceholders()
    {
        startBackend();
        QVERIFY(_vfs->createPlaceholders({}));

        const QList<SyncFileItemPtr> items { SyncFileItemPtr::create(fileItem(u"1.txt"_s + suffix, 1600000000)),
            SyncFileItemPtr::create(fileItem(u"2.txt"_s + suffix, 0)),
            SyncFileItemPtr::create(fileItem(u"3.txt"_s + suffix, 1600000000)) };
        const auto result = _vfs->createPlaceholders(items);
        QVERIFY(!result);
        QCOMPARE(result.error(), u"Error updating metadata due to invalid modification time"_s);
        QVERIFY(QFile::exists(_root + u"1.txt"_s + suffix));
        QVERIFY(!QFile::exists(_root + u"2.txt"_s + suffix));
        QVERIFY(!QFile::exists(_root + u"3.txt"_s + suffix));
    }

    void testUpdateMetadataSetsTime()
    {
        startBackend();
        const QString name = _root + u"a.txt"_s + suffix;
        QVERIFY(writeFile(name, " ", 1500000000));
        const auto result = _vfs->updateMetadata(fileItem(u"a.txt"_s + suffix, 1600000000), name, QString());
        QVERIFY(result);
        QCOMPARE(*result, Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(FileSystem::getModTime(name), qint64(1600000000));

        // nothing else of the interface touches the file
        QVERIFY(_vfs->convertToPlaceholder(name, fileItem(u"x"_s, 1), QString(), Vfs::AllMetadata));
        QVERIFY(_vfs->isPlaceHolderInSync(name));
        QVERIFY(!_vfs->needsMetadataUpdate(fileItem(u"x"_s, 1)));
        const auto mark = _vfs->updatePlaceholderMarkInSync(name, fileItem(u"x"_s, 1));
        QVERIFY(!mark);
        QCOMPARE(mark.error(), QString());
        QCOMPARE(readFile(name), QByteArray(" "));
    }

    void testIsDehydratedPlaceholder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("dehydrated");

        QTest::newRow("one byte") << (u"a"_s + suffix) << QByteArray(" ") << true;
        QTest::newRow("empty") << (u"a"_s + suffix) << QByteArray() << false;
        QTest::newRow("two bytes") << (u"a"_s + suffix) << QByteArray("ab") << false;
        QTest::newRow("missing") << (u"a"_s + suffix) << QByteArray("<none>") << false;
        QTest::newRow("no suffix") << u"a.txt"_s << QByteArray(" ") << false;
    }

    void testIsDehydratedPlaceholder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, dehydrated);

        startBackend();
        if (content != "<none>") {
            QVERIFY(writeFile(_root + name, content, 1600000000));
        }
        QCOMPARE(_vfs->isDehydratedPlaceholder(_root + name), dehydrated);
    }

    // During listing the name alone decides, so that even a placeholder that was written into is found.
    void testStatTypeVirtualFile()
    {
        startBackend();
        rodid_file_stat_s entry;
        entry.path = (u"big.iso"_s + suffix).toUtf8();
        entry.size = 1 << 20;
        entry.type = ROdidEnums::ItemTypeFile;
        QVERIFY(_vfs->statTypeVirtualFile(&entry, nullptr));
        QCOMPARE(entry.type, ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(entry.size, qint64(1 << 20));

        rodid_file_stat_s other;
        other.path = "big.iso.vorlan_virtual";
        other.type = ROdidEnums::ItemTypeFile;
        QVERIFY(!_vfs->statTypeVirtualFile(&other, nullptr));
        QCOMPARE(other.type, ROdidEnums::ItemTypeFile);
    }

    // --- dehydration and pin states ---------------------------------------------------------------------------------

    void testDehydrateMovesPinState_data()
    {
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<int>("placeholderPin");

        // The wish moves to the placeholder's name, and "always local" cannot stay on an online-only file.
        QTest::newRow("file pinned always local") << u"a.txt"_s << int(PinState::Unspecified);
        QTest::newRow("file pinned online only") << u"a.txt"_s << int(PinState::OnlineOnly);
        QTest::newRow("folder pinned always local") << u"Dir"_s << int(PinState::Unspecified);
        QTest::newRow("nothing pinned") << QString() << int(PinState::Unspecified);
    }

    void testDehydrateMovesPinState()
    {
        QFETCH(QString, pinned);
        QFETCH(int, placeholderPin);

        startBackend();
        const QString file = u"Dir/a.txt"_s;
        const QString placeholder = file + suffix;
        QVERIFY(writeFile(_root + file, "0123456789", 1600000000));
        const PinState pin
            = QByteArray(QTest::currentDataTag()).contains("online") ? PinState::OnlineOnly : PinState::AlwaysLocal;
        if (!pinned.isEmpty()) {
            QVERIFY(_vfs->setPinState(pinned == u"Dir"_s ? pinned : file, pin));
        }

        auto item = fileItem(file, 1600000000, 10);
        item._type = ROdidEnums::ItemTypeVirtualFileDehydration;
        item._renameTarget = placeholder;
        QVERIFY(_vfs->dehydratePlaceholder(item));

        QVERIFY(!QFile::exists(_root + file));
        QCOMPARE(readFile(_root + placeholder), QByteArray(" "));
        QCOMPARE(FileSystem::getModTime(_root + placeholder), qint64(1600000000));
        QCOMPARE(rawPin(*_journal, file), PinState::Inherited);
        if (pinned.isEmpty()) {
            // With nothing stored the journal's answer is "always local": the placeholder gets a wish of its own.
            QCOMPARE(rawPin(*_journal, placeholder), PinState(placeholderPin));
        } else {
            QCOMPARE(*_vfs->pinState(placeholder), PinState(placeholderPin));
        }
        if (pinned == u"Dir"_s) {
            QCOMPARE(rawPin(*_journal, u"Dir"_s), PinState::AlwaysLocal);
        }
    }

    // A file that differs from what was synchronised is never deleted; neither is a file under the placeholder's
    // name, nor anything when the placeholder cannot be written.
    void testDehydrateKeepsFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("atPlaceholder");
        QTest::addColumn<QString>("error");

        QTest::newRow("file changed since the sync")
            << QByteArray("changed content") << QByteArray()
            << u"Cannot make Dir/a.txt online only: the file has changed since it was synchronized"_s;
        QTest::newRow("other file at the placeholder's name")
            << QByteArray("0123456789") << QByteArray("user data")
            << u"Cannot create a placeholder because a file with the placeholder name already exist"_s;
    }

    void testDehydrateKeepsFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, atPlaceholder);
        QFETCH(QString, error);

        startBackend();
        const QString file = u"Dir/a.txt"_s;
        const QString placeholder = file + suffix;
        QVERIFY(writeFile(_root + file, content, 1600000000));
        if (!atPlaceholder.isEmpty()) {
            QVERIFY(writeFile(_root + placeholder, atPlaceholder, 1500000000));
        }
        QVERIFY(_vfs->setPinState(file, PinState::OnlineOnly));

        auto item = fileItem(file, 1600000000, 10);
        item._renameTarget = placeholder;
        const auto result = _vfs->dehydratePlaceholder(item);
        QVERIFY(!result);
        QCOMPARE(result.error(), error);
        QCOMPARE(readFile(_root + file), content);
        QCOMPARE(QFile::exists(_root + placeholder), !atPlaceholder.isEmpty());
        QCOMPARE(rawPin(*_journal, file), PinState::OnlineOnly);
        QCOMPARE(rawPin(*_journal, placeholder), PinState::Inherited);
    }

    // The base file already carries the virtual name: it is replaced in place, nothing else is removed.
    void testDehydrateInPlace()
    {
        startBackend();
        const QString placeholder = u"a.txt"_s + suffix;
        QVERIFY(writeFile(_root + placeholder, "0123456789", 1600000000));
        auto item = fileItem(placeholder, 1600000000, 10);
        item._renameTarget = placeholder;
        QVERIFY(_vfs->dehydratePlaceholder(item));
        QCOMPARE(readFile(_root + placeholder), QByteArray(" "));
    }

    void testPinStatesAndAvailability()
    {
        startBackend([this](SyncJournalDb &journal) {
            addRecord(journal, u"Dir"_s, ROdidEnums::ItemTypeDirectory);
            addRecord(journal, u"Dir/a.txt"_s, ROdidEnums::ItemTypeFile);
            addRecord(journal, u"Dir/b.txt"_s + suffix, ROdidEnums::ItemTypeVirtualFile);
        });
        QVERIFY(_vfs->setPinState(u"Dir"_s, PinState::OnlineOnly));
        QVERIFY(_vfs->setPinState(u"Dir/a.txt"_s, PinState::AlwaysLocal));
        QCOMPARE(*_vfs->pinState(u"Dir/b.txt"_s + suffix), PinState::OnlineOnly);
        QCOMPARE(*_vfs->pinState(u"Dir/a.txt"_s), PinState::AlwaysLocal);

        for (const auto recursivity : { Vfs::AvailabilityRecursivity::RecursiveAvailability,
                 Vfs::AvailabilityRecursivity::NotRecursiveAvailability }) {
            QCOMPARE(*_vfs->availability(u"Dir"_s, recursivity), VfsItemAvailability::Mixed);
            QCOMPARE(*_vfs->availability(u"Dir/a.txt"_s, recursivity), VfsItemAvailability::AlwaysLocal);
            QCOMPARE(*_vfs->availability(u"Dir/b.txt"_s + suffix, recursivity), VfsItemAvailability::OnlineOnly);
            QCOMPARE(_vfs->availability(u"Other"_s, recursivity).error(), Vfs::AvailabilityError::NoSuchItem);
        }

        // "Inherited" clears the path and everything below it.
        QVERIFY(_vfs->setPinState(u"Dir"_s, PinState::Inherited));
        QCOMPARE(rawPin(*_journal, u"Dir"_s), PinState::Inherited);
        QCOMPARE(rawPin(*_journal, u"Dir/a.txt"_s), PinState::Inherited);
    }

    // Suffixed rows that are not virtual files are left-overs of a folder without placeholders.
    void testStartDropsNonVirtualSuffixedRows()
    {
        startBackend([this](SyncJournalDb &journal) {
            addRecord(journal, u"x"_s + suffix, ROdidEnums::ItemTypeFile);
            addRecord(journal, u"x"_s + suffix + u"/inner.txt"_s, ROdidEnums::ItemTypeFile);
            addRecord(journal, u"D"_s + suffix, ROdidEnums::ItemTypeDirectory);
            addRecord(journal, u"v.txt"_s + suffix, ROdidEnums::ItemTypeVirtualFile);
            addRecord(journal, u"w.txt"_s + suffix, ROdidEnums::ItemTypeVirtualFileDownload);
            addRecord(journal, u"plain.txt"_s, ROdidEnums::ItemTypeFile);
        });
        QStringList paths;
        _journal->getFilesBelowPath(
            QByteArray(), [&paths](const SyncJournalFileRecord &rec) { paths.append(rec.path()); });
        paths.sort();
        QCOMPARE(paths,
            (QStringList {
                u"plain.txt"_s, u"v.txt"_s + suffix, u"w.txt"_s + suffix, u"x"_s + suffix + u"/inner.txt"_s }));
    }

    // --- whole runs against the test server ---------------------------------------------------------------------

    // A fixture whose runs use a suffix backend from the plug-in, started on the fixture's folder and journal.
    // rootPin is the sync folder's own pin state; "always local" (the journal's default) keeps new files whole.
    std::unique_ptr<SyncFixture> suffixScene(QSharedPointer<Vfs> *vfsOut, PinState rootPin)
    {
        if (!_server) {
            _server = std::make_unique<BrelmontTestServer>();
            if (!_server->start()) {
                qWarning() << "test server:" << _server->errorString();
                _server.reset();
                return nullptr;
            }
        }
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        auto fx = std::make_unique<SyncFixture>(*_server);
        if (const auto error = fx->setUp(); !error.isEmpty()) {
            qWarning() << "fixture:" << error;
            return nullptr;
        }
        QSharedPointer<Vfs> vfs(loadBackend().release());
        if (!vfs) {
            return nullptr;
        }
        VfsSetupParams params;
        params.localPath = fx->localRoot();
        params.journal = &fx->journal();
        vfs->start(params);
        vfs->setPinState(QString(), rootPin);
        fx->options()._vfs = vfs;
        *vfsOut = vfs;
        return fx;
    }

    static SyncFixture::EngineRun sync(SyncFixture &fx, const std::function<void(SyncEngine &)> &prepare = {})
    {
        const auto engine = fx.makeEngine();
        if (prepare) {
            prepare(*engine);
        }
        return fx.runEngine(*engine);
    }

    // New server files become placeholders with the server's time; a pin state or the placeholder's own request
    // hydrates them, "online only" dehydrates them again. The server never changes.
    void testPlaceholdersAcrossRuns()
    {
        QSharedPointer<Vfs> vfs;
        const auto fx = suffixScene(&vfs, PinState::OnlineOnly);
        QVERIFY(fx);
        QVERIFY(fx->mkRemoteDir(u"A"_s));
        QVERIFY(fx->putRemote(u"A/a.txt"_s, "alpha", 1600000001));
        QVERIFY(fx->putRemote(u"b.txt"_s, "bravo!", 1600000002));
        QVERIFY(fx->putRemote(u"c.txt"_s, "charlie", 1600000003));
        QVERIFY(fx->putRemote(u"d.txt"_s, "delta", 1600000004));
        QString error;
        const auto serverTree = fx->remoteTree(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // 1. placeholders only
        auto run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree(),
            (QMap<QString, QByteArray> { { u"A/"_s, {} }, { u"A/a.txt"_s + suffix, " " }, { u"b.txt"_s + suffix, " " },
                { u"c.txt"_s + suffix, " " }, { u"d.txt"_s + suffix, " " } }));
        QCOMPARE(FileSystem::getModTime(fx->localPath(u"A/a.txt"_s + suffix)), qint64(1600000001));
        QCOMPARE(FileSystem::getModTime(fx->localPath(u"b.txt"_s + suffix)), qint64(1600000002));
        const auto virtualType = QString::number(int(ROdidEnums::ItemTypeVirtualFile));
        const auto fileType = QString::number(int(ROdidEnums::ItemTypeFile));
        const auto dirType = QString::number(int(ROdidEnums::ItemTypeDirectory));
        QCOMPARE(journalRows(fx->journal()).mid(1),
            (QStringList { u"A/a.txt%1 %2 5 1600000001"_s.arg(suffix, virtualType),
                u"b.txt%1 %2 6 1600000002"_s.arg(suffix, virtualType),
                u"c.txt%1 %2 7 1600000003"_s.arg(suffix, virtualType),
                u"d.txt%1 %2 5 1600000004"_s.arg(suffix, virtualType) }));
        QVERIFY(journalRows(fx->journal()).first().startsWith(u"A %1 "_s.arg(dirType)));
        QCOMPARE(*vfs->availability(u"b.txt"_s + suffix, Vfs::AvailabilityRecursivity::RecursiveAvailability),
            VfsItemAvailability::OnlineOnly);

        // 2. hydration on request: a pin on the placeholder, the placeholder's own requests (its journal row asks
        // for the download, as opening it does; the user takes the suffix off its name), and a pin on a folder
        QVERIFY(vfs->setPinState(u"b.txt"_s + suffix, PinState::AlwaysLocal));
        auto rec = record(fx->journal(), u"c.txt"_s + suffix);
        QVERIFY(rec.isValid());
        rec._type = ROdidEnums::ItemTypeVirtualFileDownload;
        QVERIFY(fx->journal().setFileRecord(rec));
        QVERIFY(QFile::rename(fx->localPath(u"d.txt"_s + suffix), fx->localPath(u"d.txt"_s)));
        QVERIFY(vfs->setPinState(u"A"_s, PinState::AlwaysLocal));
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree(),
            (QMap<QString, QByteArray> { { u"A/"_s, {} }, { u"A/a.txt"_s, "alpha" }, { u"b.txt"_s, "bravo!" },
                { u"c.txt"_s, "charlie" }, { u"d.txt"_s, "delta" } }));
        QCOMPARE(FileSystem::getModTime(fx->localPath(u"d.txt"_s)), qint64(1600000004));
        QCOMPARE(FileSystem::getModTime(fx->localPath(u"b.txt"_s)), qint64(1600000002));
        QCOMPARE(journalRows(fx->journal()).mid(1),
            (QStringList { u"A/a.txt %1 5 1600000001"_s.arg(fileType), u"b.txt %1 6 1600000002"_s.arg(fileType),
                u"c.txt %1 7 1600000003"_s.arg(fileType), u"d.txt %1 5 1600000004"_s.arg(fileType) }));
        // the wish moved with the file; a file hydrated in an online-only folder is no longer online only
        QCOMPARE(rawPin(fx->journal(), u"b.txt"_s), PinState::AlwaysLocal);
        QCOMPARE(rawPin(fx->journal(), u"b.txt"_s + suffix), PinState::Inherited);
        QCOMPARE(*vfs->pinState(u"c.txt"_s), PinState::Unspecified);
        QCOMPARE(*vfs->availability(u"A"_s, Vfs::AvailabilityRecursivity::RecursiveAvailability),
            VfsItemAvailability::AlwaysLocal);

        // 3. dehydration
        QVERIFY(vfs->setPinState(u"b.txt"_s, PinState::OnlineOnly));
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree(),
            (QMap<QString, QByteArray> { { u"A/"_s, {} }, { u"A/a.txt"_s, "alpha" }, { u"b.txt"_s + suffix, " " },
                { u"c.txt"_s, "charlie" }, { u"d.txt"_s, "delta" } }));
        QCOMPARE(FileSystem::getModTime(fx->localPath(u"b.txt"_s + suffix)), qint64(1600000002));
        QCOMPARE(journalRows(fx->journal()).mid(1),
            (QStringList { u"A/a.txt %1 5 1600000001"_s.arg(fileType),
                u"b.txt%1 %2 6 1600000002"_s.arg(suffix, virtualType), u"c.txt %1 7 1600000003"_s.arg(fileType),
                u"d.txt %1 5 1600000004"_s.arg(fileType) }));
        QCOMPARE(rawPin(fx->journal(), u"b.txt"_s), PinState::Inherited);
        QCOMPARE(rawPin(fx->journal(), u"b.txt"_s + suffix), PinState::OnlineOnly);

        // 4. a run without changes changes nothing
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree().keys(),
            (QStringList { u"A/"_s, u"A/a.txt"_s, u"b.txt"_s + suffix, u"c.txt"_s, u"d.txt"_s }));

        QCOMPARE(fx->remoteTree(&error), serverTree);
    }

    // Server changes to an online-only file reach its placeholder without fetching the content; a file deleted on
    // the server takes its placeholder with it.
    void testServerChangesReachPlaceholders()
    {
        QSharedPointer<Vfs> vfs;
        const auto fx = suffixScene(&vfs, PinState::OnlineOnly);
        QVERIFY(fx);
        QVERIFY(fx->putRemote(u"b.txt"_s, "bravo", 1600000002));
        QVERIFY(fx->putRemote(u"c.txt"_s, "charlie", 1600000003));
        auto run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree().keys(), (QStringList { u"b.txt"_s + suffix, u"c.txt"_s + suffix }));

        QVERIFY(fx->putRemote(u"b.txt"_s, "bravo, longer", 1600000500));
        QVERIFY(fx->removeRemote(u"c.txt"_s));
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree(), (QMap<QString, QByteArray> { { u"b.txt"_s + suffix, " " } }));
        QCOMPARE(FileSystem::getModTime(fx->localPath(u"b.txt"_s + suffix)), qint64(1600000500));
        const auto rec = record(fx->journal(), u"b.txt"_s + suffix);
        QVERIFY(rec.isValid());
        QCOMPARE(rec._type, ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(rec._fileSize, qint64(13));
        QCOMPARE(rec._modtime, qint64(1600000500));
        QCOMPARE(rec._etag, fx->remoteEtag(u"b.txt"_s));
        QVERIFY(!record(fx->journal(), u"c.txt"_s + suffix).isValid());
    }

    // A file that changes between discovery and its dehydration keeps its new content: the run reports the item
    // and leaves the file, and no placeholder appears.
    void testDehydrationKeepsFileChangedMeanwhile()
    {
        QSharedPointer<Vfs> vfs;
        const auto fx = suffixScene(&vfs, PinState::AlwaysLocal);
        QVERIFY(fx);
        QVERIFY(fx->putRemote(u"b.txt"_s, "bravo", 1600000002));
        auto run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree(), (QMap<QString, QByteArray> { { u"b.txt"_s, "bravo" } }));

        QVERIFY(vfs->setPinState(u"b.txt"_s, PinState::OnlineOnly));
        run = sync(*fx, [&fx](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&fx](SyncFileItemVector &) {
                QVERIFY(writeFile(fx->localPath(u"b.txt"_s), "edited meanwhile", 1600000100));
            });
        });
        const auto item = run.item(u"b.txt"_s);
        QVERIFY(item);
        QCOMPARE(item->_type, ROdidEnums::ItemTypeVirtualFileDehydration);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, u"File has changed since discovery"_s);
        QCOMPARE(fx->localTree(), (QMap<QString, QByteArray> { { u"b.txt"_s, "edited meanwhile" } }));
        QVERIFY(!record(fx->journal(), u"b.txt"_s + suffix).isValid());
    }

    // Removals among placeholders: a folder the server removed loses its placeholders but keeps a file written in
    // it after discovery; a folder removed here goes from the server in one run, with the placeholder in it, also
    // after the run moved a file out of it, which changed its ETag there.
    void testRemovalsAmongPlaceholders_data()
    {
        QTest::addColumn<bool>("serverRemoves");
        QTest::newRow("removed on the server, a file written meanwhile") << true;
        QTest::newRow("removed here after moving a file out") << false;
    }

    void testRemovalsAmongPlaceholders()
    {
        QFETCH(bool, serverRemoves);
        QSharedPointer<Vfs> vfs;
        const auto fx = suffixScene(&vfs, PinState::OnlineOnly);
        QVERIFY(fx);
        QVERIFY(fx->mkRemoteDir(u"A"_s));
        QVERIFY(fx->putRemote(u"A/a.txt"_s, "alpha", 1600000001));
        QVERIFY(fx->putRemote(u"A/b.txt"_s, "bravo", 1600000002));
        auto run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree().keys(), (QStringList { u"A/"_s, u"A/a.txt"_s + suffix, u"A/b.txt"_s + suffix }));

        QString error;
        if (serverRemoves) {
            QVERIFY(fx->removeRemote(u"A"_s));
            run = sync(*fx, [&fx](SyncEngine &engine) {
                QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&fx](SyncFileItemVector &) {
                    QVERIFY(writeFile(fx->localPath(u"A/late.txt"_s), "written meanwhile", 1600000100));
                });
            });
            QCOMPARE(fx->localTree(),
                (QMap<QString, QByteArray> { { u"A/"_s, {} }, { u"A/late.txt"_s, "written meanwhile" } }));
            run = sync(*fx);
            QVERIFY2(run.success, qPrintable(run.tuples().join(u'\n')));
            QCOMPARE(fx->remoteTree(&error),
                (QMap<QString, QByteArray> { { u"A/"_s, {} }, { u"A/late.txt"_s, "written meanwhile" } }));
        } else {
            // a.txt whole, b.txt a placeholder
            QVERIFY(vfs->setPinState(u"A/a.txt"_s + suffix, PinState::AlwaysLocal));
            run = sync(*fx);
            QVERIFY(run.success);
            QCOMPARE(fx->localTree().keys(), (QStringList { u"A/"_s, u"A/a.txt"_s, u"A/b.txt"_s + suffix }));

            QVERIFY(QFile::rename(fx->localPath(u"A/a.txt"_s), fx->localPath(u"a.txt"_s)));
            QVERIFY(fx->removeLocal(u"A"_s));
            run = sync(*fx);
            QVERIFY2(run.success, qPrintable(run.tuples().join(u'\n') + run.errors.join(u'\n')));
            QCOMPARE(fx->remoteTree(&error), (QMap<QString, QByteArray> { { u"a.txt"_s, "alpha" } }));
            QCOMPARE(fx->localTree(), (QMap<QString, QByteArray> { { u"a.txt"_s, "alpha" } }));
        }
        QCOMPARE(error, QString());
    }

    // A placeholder the user moves is a move on the server: the file keeps its id and content there, its
    // placeholder stays at the new place with the journal row moved along, and nothing is deleted or uploaded.
    // The content can still be fetched at the new place.
    void testMovedPlaceholders_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("into another folder") << u"A/a.txt"_s << u"B/a.txt"_s;
        QTest::newRow("renamed in its folder") << u"A/a.txt"_s << u"A/c.txt"_s;
        QTest::newRow("into a new folder") << u"A/a.txt"_s << u"N/M/a.txt"_s;
        QTest::newRow("out to the top") << u"A/a.txt"_s << u"a.txt"_s;
        QTest::newRow("from the top, renamed") << u"t.txt"_s << u"B/u.txt"_s;
    }

    void testMovedPlaceholders()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QSharedPointer<Vfs> vfs;
        const auto fx = suffixScene(&vfs, PinState::OnlineOnly);
        QVERIFY(fx);
        QVERIFY(fx->mkRemoteDir(u"A"_s));
        QVERIFY(fx->mkRemoteDir(u"B"_s));
        QVERIFY(fx->putRemote(u"A/a.txt"_s, "alpha", 1600000001));
        QVERIFY(fx->putRemote(u"B/b.txt"_s, "bravo", 1600000002));
        QVERIFY(fx->putRemote(u"t.txt"_s, "tango", 1600000003));
        auto run = sync(*fx);
        QVERIFY(run.success);
        const auto before = record(fx->journal(), from + suffix);
        QVERIFY(before.isValid());
        QCOMPARE(before._type, ROdidEnums::ItemTypeVirtualFile);
        QString error;
        auto expectedServer = fx->remoteTree(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        expectedServer[to] = expectedServer.take(from);
        for (auto slash = to.indexOf(u'/'); slash > 0; slash = to.indexOf(u'/', slash + 1)) {
            expectedServer.insert(to.left(slash + 1), {});
        }
        auto expectedLocal = fx->localTree();
        QCOMPARE(expectedLocal.value(from + suffix), QByteArray(" "));
        expectedLocal.insert(to + suffix, expectedLocal.take(from + suffix));
        for (auto slash = to.indexOf(u'/'); slash > 0; slash = to.indexOf(u'/', slash + 1)) {
            expectedLocal.insert(to.left(slash + 1), {});
        }

        QVERIFY(QDir().mkpath(QFileInfo(fx->localPath(to)).absolutePath()));
        QVERIFY(QFile::rename(fx->localPath(from + suffix), fx->localPath(to + suffix)));
        // beside it, names with the suffix that are no move: a copy of a placeholder, and a file of the user's
        // own; they stay as they are and never go to the server
        QVERIFY(QFile::copy(fx->localPath(u"B/b.txt"_s + suffix), fx->localPath(u"B/copy.txt"_s + suffix)));
        QVERIFY(writeFile(fx->localPath(u"B/own"_s + suffix), "the user's own words", 1600000100));
        expectedLocal.insert(u"B/copy.txt"_s + suffix, " ");
        expectedLocal.insert(u"B/own"_s + suffix, "the user's own words");
        QVERIFY(fx->server().clearRequests());
        run = sync(*fx);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u'\n') + run.errors.join(u'\n')));
        for (const auto &name : { u"B/copy.txt"_s, u"B/own"_s }) {
            const auto ignored = run.item(name);
            QVERIFY2(ignored, qPrintable(name));
            QCOMPARE(ignored->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
            QCOMPARE(ignored->_errorString, u"File has extension reserved for virtual files."_s);
        }
        const auto item = run.item(from + suffix);
        QVERIFY2(item, qPrintable(run.tuples().join(u'\n')));
        QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_RENAME);
        QCOMPARE(item->_renameTarget, to + suffix);

        QCOMPARE(fx->remoteTree(&error), expectedServer);
        QCOMPARE(error, QString());
        QCOMPARE(fx->localTree(), expectedLocal);
        QCOMPARE(FileSystem::getModTime(fx->localPath(to + suffix)), before._modtime);
        QVERIFY(!record(fx->journal(), from + suffix).isValid());
        const auto after = record(fx->journal(), to + suffix);
        QVERIFY(after.isValid());
        QCOMPARE(after._type, ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(after._fileId, before._fileId);
        QCOMPARE(after._fileSize, before._fileSize);
        QCOMPARE(after._modtime, before._modtime);
        QVERIFY(!record(fx->journal(), to).isValid());

        // one MOVE of the plain names, nothing removed or sent
        QStringList changes;
        const auto requests = fx->server().requests();
        for (const auto &request : requests) {
            const auto object = request.toObject();
            const auto method = object.value(u"method"_s).toString();
            if (method == u"MOVE"_s || method == u"DELETE"_s || method == u"PUT"_s || method == u"COPY"_s) {
                const auto path = object.value(u"decoded_path"_s).toString();
                changes.append(method + u' ' + path.mid(path.indexOf(fx->remoteRoot()) + fx->remoteRoot().size()));
            }
        }
        QCOMPARE(changes, QStringList { u"MOVE "_s + from });

        // a run without changes changes nothing, and the content is still there to be fetched
        const auto fileRows = [&fx] { return journalRows(fx->journal()).filter(suffix); };
        const auto rows = fileRows();
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree(), expectedLocal);
        QCOMPARE(fileRows(), rows);
        QVERIFY(vfs->setPinState(to + suffix, PinState::AlwaysLocal));
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(readFile(fx->localPath(to)), expectedServer.value(to));
        QVERIFY(!QFile::exists(fx->localPath(to + suffix)));
        QCOMPARE(fx->remoteTree(&error), expectedServer);
    }

    // A moved placeholder whose move isn't made on the server never costs the server its file: the check of the
    // move's source failed, the new name is taken on the server, by another placeholder or by the journal's row of
    // a file, or the folder it went to was removed there. The file stays at its old name, where its placeholder
    // comes back.
    void testPlaceholderMoveThatCantBeMade_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The new name is looked at before the old one, so the move's source is checked on the server: a name at
        // the top is decided before the walk of any folder starts. (Were the old name's removal found first, in a
        // folder whose server listing was skipped as unchanged, the move would rightly be made without that check.)
        QTest::newRow("the source check fails") << u"check fails"_s << u"B/b.txt"_s << u"b.txt"_s;
        QTest::newRow("the new name is new on the server") << u"name taken"_s << u"A/a.txt"_s << u"B/a.txt"_s;
        QTest::newRow("moved into a folder removed on the server")
            << u"folder removed"_s << u"A/a.txt"_s << u"B/a.txt"_s;
        QTest::newRow("moved over another placeholder") << u"over another"_s << u"A/a.txt"_s << u"B/b.txt"_s;
        QTest::newRow("moved to the name of a file removed here") << u"over a file"_s << u"A/a.txt"_s << u"B/b.txt"_s;
    }

    void testPlaceholderMoveThatCantBeMade()
    {
        QFETCH(QString, scene);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QSharedPointer<Vfs> vfs;
        const auto fx = suffixScene(&vfs, PinState::OnlineOnly);
        QVERIFY(fx);
        QVERIFY(fx->mkRemoteDir(u"A"_s));
        QVERIFY(fx->mkRemoteDir(u"B"_s));
        QVERIFY(fx->putRemote(u"A/a.txt"_s, "alpha", 1600000001));
        QVERIFY(fx->putRemote(u"B/b.txt"_s, "bravo", 1600000002));
        auto run = sync(*fx);
        QVERIFY(run.success);
        if (scene == u"over a file"_s) {
            QVERIFY(vfs->setPinState(to + suffix, PinState::AlwaysLocal));
            run = sync(*fx);
            QVERIFY(run.success);
            QVERIFY(fx->removeLocal(to));
        }

        // as a move on the disk does it, over a file of that name too
        QCOMPARE(std::rename(QFile::encodeName(fx->localPath(from + suffix)).constData(),
                     QFile::encodeName(fx->localPath(to + suffix)).constData()),
            0);
        if (scene == u"check fails"_s) {
            QVERIFY(fx->server().addFault(QJsonObject { { u"method"_s, u"PROPFIND"_s },
                { u"path"_s, QRegularExpression::escape(fx->remoteRoot() + from) + u'$' }, { u"action"_s, u"status"_s },
                { u"status"_s, 500 }, { u"count"_s, -1 } }));
        } else if (scene == u"name taken"_s) {
            QVERIFY(fx->putRemote(to, "another", 1600000600));
        } else if (scene == u"folder removed"_s) {
            QVERIFY(fx->removeRemote(QFileInfo(to).path()));
        }
        QString error;
        const auto expectedServer = fx->remoteTree(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(expectedServer.contains(from));
        QVERIFY(fx->server().clearRequests());

        const auto filesOf = [](QMap<QString, QByteArray> tree) {
            tree.removeIf([](const auto &entry) { return entry.key().endsWith(u'/'); });
            return tree;
        };
        // no file is removed, moved or written on the server, also in the runs after
        for (int i = 0; i < 3; ++i) {
            run = sync(*fx);
            QVERIFY(fx->server().clearFaults());
            QCOMPARE(filesOf(fx->remoteTree(&error)), filesOf(expectedServer));
            QCOMPARE(error, QString());
            const auto requests = fx->server().requests();
            for (const auto &request : requests) {
                const auto method = request.toObject().value(u"method"_s).toString();
                QVERIFY2(method != u"DELETE"_s && method != u"MOVE"_s && method != u"PUT"_s,
                    qPrintable(method + u' ' + request.toObject().value(u"decoded_path"_s).toString()));
            }
        }
        QVERIFY2(run.success, qPrintable(run.tuples().join(u'\n') + run.errors.join(u'\n')));
        // The placeholder left in the removed folder is kept there, ignored, like anything there the journal
        // doesn't know, and the folder is made again on the server for it.
        auto expectedFolders = expectedServer.keys();
        if (scene == u"folder removed"_s) {
            expectedFolders.append(QFileInfo(to).path() + u'/');
            expectedFolders.sort();
        }
        QCOMPARE(fx->remoteTree(&error).keys(), expectedFolders);
        // the placeholder is back where the file is; its row and the server agree, and the content comes
        QCOMPARE(fx->localTree().value(from + suffix, "<missing>"), QByteArray(" "));
        const auto rec = record(fx->journal(), from + suffix);
        QVERIFY(rec.isValid());
        QCOMPARE(rec._type, ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(rec._etag, fx->remoteEtag(from));
        QVERIFY(vfs->setPinState(from + suffix, PinState::AlwaysLocal));
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(readFile(fx->localPath(from)), expectedServer.value(from));
    }

    // Switching the folder back to no virtual files: the wipe drops placeholders and their rows, and the next run
    // fetches every file whole. Hydrated files stay as they are.
    void testSwitchOffHydratesEverything()
    {
        QSharedPointer<Vfs> vfs;
        const auto fx = suffixScene(&vfs, PinState::OnlineOnly);
        QVERIFY(fx);
        QVERIFY(fx->mkRemoteDir(u"A"_s));
        QVERIFY(fx->putRemote(u"A/a.txt"_s, "alpha", 1600000001));
        QVERIFY(fx->putRemote(u"b.txt"_s, "bravo", 1600000002));
        auto run = sync(*fx);
        QVERIFY(run.success);
        QVERIFY(vfs->setPinState(u"b.txt"_s + suffix, PinState::AlwaysLocal));
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree().keys(), (QStringList { u"A/"_s, u"A/a.txt"_s + suffix, u"b.txt"_s }));

        SyncEngine::wipeVirtualFiles(fx->localRoot(), fx->journal(), *vfs);
        vfs->stop();
        fx->options()._vfs = QSharedPointer<VfsOff>::create();
        run = sync(*fx);
        QVERIFY(run.success);
        QCOMPARE(fx->localTree(),
            (QMap<QString, QByteArray> { { u"A/"_s, {} }, { u"A/a.txt"_s, "alpha" }, { u"b.txt"_s, "bravo" } }));
        QCOMPARE(FileSystem::getModTime(fx->localPath(u"A/a.txt"_s)), qint64(1600000001));
        const auto rows = journalRows(fx->journal());
        QCOMPARE(rows.size(), 3);
        QVERIFY(!rows.join(u'\n').contains(suffix));
        QCOMPARE(fx->checkInSync(), QString());
    }
};

QTEST_GUILESS_MAIN(TestVfsSuffix)
#include "testvfssuffix.moc"
