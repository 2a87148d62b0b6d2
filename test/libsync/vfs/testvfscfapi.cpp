// The cloud-files backend end to end: a sync root mounted over a local folder, placeholders that other programs read
// and list, the downloads from the test server that answer them, and the journal rows they leave; besides pin states,
// dehydration and the backend's refusals.

#include "cfapicallbacks.h"
#include "cfapiwrapper.h"
#include "cloudfilesplatform.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "hydrationjob.h"
#include "lscoljob.h"
#include "plugin.h"
#include "rodid_file_stat.h"
#include "rodid_vio_local.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vfs_cfapi.h"

#include "cfapifixture.h"
#include "davjobtestutils.h"
#include "deadmount.h"
#include "e2etestutils.h"
#include "encryptionfixture.h"
#include "mountabort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPluginLoader>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

using CfApiTest::pattern;

qint64 mtimeOf(const QString &path)
{
    struct stat sb = {};
    return ::stat(QFile::encodeName(path).constData(), &sb) == 0 ? qint64(sb.st_mtim.tv_sec) : -1;
}

// Runs a program in another process; the backend serves it while the test waits in the event loop.
struct Run
{
    QProcess process;
    explicit Run(const QString &program, const QStringList &arguments) { process.start(program, arguments); }
    bool finish()
    {
        if (process.state() == QProcess::NotRunning) {
            return true;
        }
        QSignalSpy finished(&process, &QProcess::finished);
        return finished.wait(90000);
    }
    bool succeeded() const { return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0; }
};

const char dieWithJournalVariable[] = "VORLAN_TEST_DIE_WITH_JOURNAL";
const auto dyingJournalName = u".sync_dying.db"_s;

// The journal's row that the process of aClientDyingWithItsJournalOpenEnds writes.
SyncJournalFileRecord dyingRecord()
{
    SyncJournalFileRecord record;
    record._path = "written.txt";
    record._type = ROdidEnums::ItemTypeFile;
    record._fileSize = 7;
    record._modtime = SyncFixture::defaultMtime;
    record._etag = "dying";
    record._fileId = "43";
    return record;
}

// The id of the mount on top at the path; 0 when there is none.
int mountIdAt(const QString &mountPoint)
{
    QFile table(u"/proc/self/mountinfo"_s);
    int id = 0;
    if (table.open(QIODevice::ReadOnly)) {
        for (const auto &line : table.readAll().split('\n')) {
            const auto fields = line.split(' ');
            if (fields.size() > 4 && fields.at(4) == QFile::encodeName(mountPoint))
                id = fields.at(0).toInt();
        }
    }
    return id;
}

// The ids of the mounts that the files the process holds open, of names starting with prefix, were opened on.
QList<int> mountsOfOpenFiles(qint64 processId, const QString &prefix)
{
    QList<int> mounts;
    const QString descriptors = u"/proc/%1/fd"_s.arg(processId);
    for (const auto &descriptor : QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!QFile::symLinkTarget(descriptors + u'/' + descriptor).startsWith(prefix))
            continue;
        QFile info(u"/proc/%1/fdinfo/%2"_s.arg(processId).arg(descriptor));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const auto &line : info.readAll().split('\n')) {
            if (line.startsWith("mnt_id:"))
                mounts << line.mid(7).trimmed().toInt();
        }
    }
    return mounts;
}

// That process: the backend over the root, with the folder's journal inside it opened as a folder does it (closed
// while the backend starts, used after), written and committed over and over until it is killed; it says so on
// its output once the first row is in.
int writeJournalUntilKilled(const QString &root)
{
    RegistryStore::setFileName(QFile::decodeName(qgetenv("XDG_STATE_HOME")) + u"/registry.ini"_s);
    SyncJournalDb journal(root + dyingJournalName);
    VfsCfApi vfs;
    VfsSetupParams params;
    params.localPath = root;
    params.journal = &journal;
    params.appName = u"Vorlan"_s;
    params.appVersion = u"1.0"_s;
    params.alias = u"dying"_s;
    params.displayName = u"Dying"_s;
    journal.close();
    vfs.start(params);
    if (vfs.connectionKey() == 0)
        return 4;
    for (qint64 round = 0;; ++round) {
        auto record = dyingRecord();
        record._fileSize = round;
        if (!journal.setFileRecord(record))
            return 5;
        journal.commit(u"written"_s);
        if (round == 0) {
            ::write(STDOUT_FILENO, "written\n", 8);
        }
    }
}

} // namespace

class TestVfsCfApi : public CfApiTest::Scene
{
    Q_OBJECT

    std::unique_ptr<VfsCfApi> _vfs;

    void startVfs()
    {
        if (!_canMount) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        startBackend(*_vfs);
    }

    SyncFileItem fileItem(const QString &path, qint64 size) const
    {
        SyncFileItem item;
        item._path = path;
        item._type = ROdidEnums::ItemTypeVirtualFile;
        item._modtime = SyncFixture::defaultMtime;
        item._size = size;
        item._fileId = "42";
        return item;
    }

    // A server file with a dehydrated placeholder and a virtual-file row for it.
    void virtualFile(const QString &path, const QByteArray &content)
    {
        QVERIFY(_fixture->putRemote(path, content));
        QVERIFY(_vfs->createPlaceholder(fileItem(path, content.size())));
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = ROdidEnums::ItemTypeVirtualFile;
        record._fileSize = content.size();
        record._modtime = SyncFixture::defaultMtime;
        record._etag = _fixture->remoteEtag(path);
        record._fileId = "42";
        QVERIFY(_fixture->journal().setFileRecord(record));
        QVERIFY(_vfs->isDehydratedPlaceholder(_root + path));
    }

    QList<QJsonObject> downloadsOf(const QString &name)
    {
        QList<QJsonObject> gets;
        for (const auto &entry : DavJobTest::requestsTo(*_server, name)) {
            if (entry.value(u"method"_s).toString() == u"GET"_s) {
                gets << entry;
            }
        }
        return gets;
    }

    // A child of this test program that serves the folder's backend and writes its journal row after row, once it
    // has written its first.
    void startJournalWriter(QProcess &dying)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(dieWithJournalVariable), _root);
        dying.setProcessEnvironment(environment);
        // Its log of every row would fill the pipe and hold it up.
        dying.setStandardErrorFile(QProcess::nullDevice());
        dying.start(QCoreApplication::applicationFilePath(), {});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += dying.readAllStandardOutput()).contains("written") || dying.state() == QProcess::NotRunning,
            30000);
        QCOMPARE(dying.state(), QProcess::Running);
    }

private slots:
    void initTestCase() { setUpMountingProgram(); }

    void init()
    {
        CHECKED(setUpMountingTest());
        _vfs = std::make_unique<VfsCfApi>();
        _vfs->setHydrationInactivityTimeout(20000);
    }

    void cleanup()
    {
        if (_vfs) {
            CHECKED(stopBackend(*_vfs));
            _vfs.reset();
        }
        dropScene();
    }

    void thePluginMakesTheBackend()
    {
        QPluginLoader loader(QStringLiteral(VFS_PLUGIN_DIR) + u"/vorlansync_vfs_cfapi.so"_s);
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        auto *factory = qobject_cast<PluginFactory *>(loader.instance());
        QVERIFY(factory);
        std::unique_ptr<QObject> backend(factory->create(nullptr));
        auto *vfs = qobject_cast<Vfs *>(backend.get());
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WindowsCfApi);
        QVERIFY(vfs->fileSuffix().isEmpty());
        QVERIFY(!vfs->isHydrating());
    }

    void blocksAreWholeMultiplesOfTheBlockSize_data()
    {
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<QList<qint64>>("blocks"); // offset, length pairs
        QTest::newRow("small file") << QList<int> { 100 } << QList<qint64> { 0, 100 };
        QTest::newRow("multiple of the block size") << QList<int> { 8192 } << QList<qint64> { 0, 8192 };
        QTest::newRow("uneven reads") << QList<int> { 10000, 3000 }
                                      << QList<qint64> { 0, 8192, 8192, 4096, 12288, 712 };
        QTest::newRow("tiny reads") << QList<int> { 1000, 1000, 1000, 1000, 200 }
                                    << QList<qint64> { 0, 4096, 4096, 104 };
        QTest::newRow("empty file") << QList<int> {} << QList<qint64> {};
    }
    void blocksAreWholeMultiplesOfTheBlockSize()
    {
        QFETCH(QList<int>, reads);
        QFETCH(QList<qint64>, blocks);
        QList<qint64> sent;
        QByteArray all;
        QByteArray expected;
        CfApiCallbacks::AlignedBlockSender sender([&](const char *data, qint64 offset, qint64 length) {
            sent << offset << length;
            all.append(data, length);
        });
        qint64 position = 0;
        for (int size : reads) {
            const QByteArray chunk = pattern(position + size).mid(position);
            expected += chunk;
            position += size;
            sender.add(chunk);
        }
        sender.flush();
        QCOMPARE(sent, blocks);
        QCOMPARE(all, expected);
    }

    void requestsThatCannotBeServedAreRefused()
    {
        // the backend's own decisions, called directly
        _vfs->Vfs::start(params());
        QSignalSpy ready(_vfs.get(), &VfsCfApi::hydrationRequestReady);
        QSignalSpy failed(_vfs.get(), &VfsCfApi::hydrationRequestFailed);

        _vfs->requestHydration(u"a"_s, _root + u"unknown.txt"_s);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.takeFirst().first().toString(), u"a"_s);

        SyncJournalFileRecord plain;
        plain._path = "plain.txt";
        plain._type = ROdidEnums::ItemTypeFile;
        plain._modtime = SyncFixture::defaultMtime;
        QVERIFY(_fixture->journal().setFileRecord(plain));
        _vfs->requestHydration(u"b"_s, _root + u"plain.txt"_s);
        QCOMPARE(failed.count(), 1);

        SyncJournalFileRecord virt = plain;
        virt._path = "v.txt";
        virt._type = ROdidEnums::ItemTypeVirtualFile;
        QVERIFY(_fixture->journal().setFileRecord(virt));
        QSignalSpy begin(_vfs.get(), &Vfs::beginHydrating);
        QSignalSpy done(_vfs.get(), &Vfs::doneHydrating);
        _vfs->requestHydration(u"c"_s, _root + u"v.txt"_s);
        QCOMPARE(ready.count(), 1);
        QVERIFY(_vfs->isHydrating());
        // the same file again, under another request
        _vfs->requestHydration(u"d"_s, _root + u"v.txt"_s);
        QCOMPARE(failed.count(), 2);
        QCOMPARE(failed.last().first().toString(), u"d"_s);
        QCOMPARE(begin.count(), 1);

        QCOMPARE(_vfs->finalizeHydrationJob(u"nothing"_s), int(HydrationJob::Error));
        _vfs->cancelHydration(u"c"_s, {});
        QCOMPARE(_vfs->finalizeHydrationJob(u"c"_s), int(HydrationJob::Cancelled));
        QCOMPARE(done.count(), 1);
        QVERIFY(!_vfs->isHydrating());
    }

    // Rows for what a folder listing created: only for placeholders that exist, and never with an encryption status
    // the listing cannot tell.
    void placeholdersCreatedOnDemandGetJournalRows_data()
    {
        QTest::addColumn<int>("folderStatus");
        QTest::addColumn<bool>("encryptedRowWritten");
        QTest::newRow("plain folder") << int(EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) << false;
        QTest::newRow("encrypted folder")
            << int(EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0) << true;
    }
    void placeholdersCreatedOnDemandGetJournalRows()
    {
        QFETCH(int, folderStatus);
        QFETCH(bool, encryptedRowWritten);
        _vfs->Vfs::start(params());
        const auto entry = [](const QString &name, qint32 result, bool encrypted) {
            PlaceholderCreateInfo info;
            info.name = name;
            info.relativePath = u"dir/"_s + name;
            info.remoteInfo.name = name;
            info.remoteInfo.etag = "e-" + name.toUtf8();
            info.remoteInfo.fileId = "id-" + name.toUtf8();
            info.remoteInfo.size = 3;
            info.remoteInfo.modtime = SyncFixture::defaultMtime;
            info.remoteInfo.isE2eEncrypted = encrypted;
            info.transferResult = result;
            return info;
        };
        const QList<PlaceholderCreateInfo> entries { entry(u"made"_s, PlaceholderCreateInfo::Created, false),
            entry(u"failed"_s, PlaceholderCreateInfo::CreationFailed, false),
            entry(u"untried"_s, PlaceholderCreateInfo::NotTransferred, false),
            entry(u"secret"_s, PlaceholderCreateInfo::Created, true) };

        // without a row for the listed folder the rows are written, but the answer is a failure
        QCOMPARE(_vfs->finalizeNewPlaceholders(entries, u"dir"_s), 0);

        SyncJournalFileRecord folder;
        folder._path = "dir";
        folder._type = ROdidEnums::ItemTypeVirtualDirectory;
        folder._modtime = SyncFixture::defaultMtime;
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus(folderStatus);
        QVERIFY(_fixture->journal().setFileRecord(folder));
        QCOMPARE(_vfs->finalizeNewPlaceholders(entries, u"dir"_s), 1);

        QCOMPARE(record(u"dir"_s)._type, ROdidEnums::ItemTypeDirectory);
        const auto made = record(u"dir/made"_s);
        QCOMPARE(made._type, ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(made._etag, QByteArray("e-made"));
        QCOMPARE(made._fileSize, qint64(3));
        QCOMPARE(made._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
        QVERIFY(!record(u"dir/failed"_s).isValid());
        QVERIFY(!record(u"dir/untried"_s).isValid());
        const auto secret = record(u"dir/secret"_s);
        QCOMPARE(secret.isValid(), encryptedRowWritten);
        if (encryptedRowWritten) {
            QCOMPARE(int(secret._e2eEncryptionStatus), folderStatus);
        }
    }

    void readingADehydratedFileHydratesIt_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small") << 100;
        QTest::newRow("several blocks") << 70001;
    }
    void readingADehydratedFileHydratesIt()
    {
        QFETCH(int, size);
        startVfs();
        const QByteArray content = pattern(size);
        virtualFile(u"doc.bin"_s, content);

        Run cat(u"cat"_s, { _root + u"doc.bin"_s });
        QVERIFY(cat.finish());
        QVERIFY2(cat.succeeded(), cat.process.readAllStandardError().constData());
        QCOMPARE(cat.process.readAllStandardOutput(), content);

        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);
        QVERIFY(!_vfs->isDehydratedPlaceholder(_root + u"doc.bin"_s));
        QCOMPARE(mtimeOf(_root + u"doc.bin"_s), SyncFixture::defaultMtime);
        const auto rec = record(u"doc.bin"_s);
        QCOMPARE(rec._type, ROdidEnums::ItemTypeFile);
        QCOMPARE(rec._fileSize, qint64(size));
        QCOMPARE(downloadsOf(u"doc.bin"_s).size(), 1);

        // a second read is served locally
        Run again(u"cat"_s, { _root + u"doc.bin"_s });
        QVERIFY(again.finish());
        QCOMPARE(again.process.readAllStandardOutput(), content);
        QCOMPARE(downloadsOf(u"doc.bin"_s).size(), 1);
    }

    // A read through the mount is held to the account's download limit, as a run's downloads are: half a megabyte
    // at 200 KBytes/s moves in quotas of one second, the last of them at least two seconds after the first.
    void aReadThroughTheMountIsHeldToTheDownloadLimit_data()
    {
        QTest::addColumn<bool>("limited");
        QTest::newRow("no limit") << false;
        QTest::newRow("200 KBytes/s") << true;
    }

    void aReadThroughTheMountIsHeldToTheDownloadLimit()
    {
        QFETCH(bool, limited);
        startVfs();
        if (limited) {
            _fixture->account()->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
            _fixture->account()->setDownloadLimit(200);
        }
        const QByteArray content = pattern(500'000);
        virtualFile(u"big.bin"_s, content);
        QElapsedTimer spent;
        spent.start();
        Run cat(u"cat"_s, { _root + u"big.bin"_s });
        QVERIFY(cat.finish());
        QVERIFY(cat.succeeded());
        QCOMPARE(cat.process.readAllStandardOutput(), content);
        if (limited) {
            QVERIFY2(spent.elapsed() >= 1900, qPrintable(QString::number(spent.elapsed())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);
        QCOMPARE(record(u"big.bin"_s)._type, ROdidEnums::ItemTypeFile);
    }

    void twoReadersAtOnceCauseOneDownload()
    {
        startVfs();
        const QByteArray content = pattern(20000);
        virtualFile(u"shared.bin"_s, content);
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"/shared\\.bin$"_s },
            { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 500 } }));

        Run first(u"cat"_s, { _root + u"shared.bin"_s });
        Run second(u"cat"_s, { _root + u"shared.bin"_s });
        QVERIFY(first.finish());
        QVERIFY(second.finish());
        QCOMPARE(first.process.readAllStandardOutput(), content);
        QCOMPARE(second.process.readAllStandardOutput(), content);
        QCOMPARE(downloadsOf(u"shared.bin"_s).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);
        QCOMPARE(record(u"shared.bin"_s)._type, ROdidEnums::ItemTypeFile);
    }

    // Whatever goes wrong, the reader gets an error, no wrong bytes, and the placeholder stays as it was.
    void aFailedOrCancelledDownloadLeavesThePlaceholder_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("not found") << DavJobTest::statusRule(
            u"GET"_s, u"/f\\.bin$"_s, 404, "<html>gone</html>", {}, -1);
        QTest::newRow("server error") << DavJobTest::statusRule(
            u"GET"_s, u"/f\\.bin$"_s, 500, "<html>error</html>", {}, -1);
        QTest::newRow("stalled, then cancelled") << QJsonObject { { u"method"_s, u"GET"_s },
            { u"path"_s, u"/f\\.bin$"_s }, { u"action"_s, u"silent"_s }, { u"count"_s, -1 } };
    }
    void aFailedOrCancelledDownloadLeavesThePlaceholder()
    {
        QFETCH(QJsonObject, fault);
        startVfs();
        _vfs->setHydrationInactivityTimeout(1000);
        const QByteArray content = pattern(20000);
        virtualFile(u"f.bin"_s, content);
        QVERIFY(_server->addFault(fault));
        QSignalSpy failures(_vfs.get(), &Vfs::failureHydrating);

        Run cat(u"cat"_s, { _root + u"f.bin"_s });
        QVERIFY(cat.finish());
        const QByteArray output = cat.process.readAllStandardOutput();
        QVERIFY2(!cat.succeeded(), qPrintable(u"%1 bytes read"_s.arg(output.size())));
        QVERIFY(!output.contains("<html>"));
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);
        QVERIFY(_vfs->isDehydratedPlaceholder(_root + u"f.bin"_s));
        QCOMPARE(QFileInfo(_root + u"f.bin"_s).size(), qint64(content.size()));
        QCOMPARE(record(u"f.bin"_s)._type, ROdidEnums::ItemTypeVirtualFile);

        // once the server answers again, the next read succeeds; the short stall limit was for the faulty read
        // only, a busy machine may well pause a good transfer for a second
        QVERIFY(_server->clearFaults());
        _vfs->setHydrationInactivityTimeout(30000);
        Run retry(u"cat"_s, { _root + u"f.bin"_s });
        QVERIFY(retry.finish());
        QCOMPARE(retry.process.readAllStandardOutput(), content);
    }

    // A file of an end-to-end encrypted folder: found in its folder's metadata by its mangled name, downloaded
    // and decrypted; a program gets the plain text, and only once its tag has been checked: of a body changed on
    // the way it gets no byte at all.
    void anEncryptedFileIsHydratedDecrypted_data()
    {
        // a byte of the body changed on the server, counted from its end (the last 16 bytes are the tag); 0: none
        QTest::addColumn<int>("flipFromEnd");
        QTest::addColumn<bool>("listed"); // whether the metadata lists the file
        QTest::newRow("intact") << 0 << true;
        QTest::newRow("cipher text changed") << 100000 << true;
        QTest::newRow("tag changed") << 5 << true;
        QTest::newRow("not in the metadata") << 0 << false;
    }
    void anEncryptedFileIsHydratedDecrypted()
    {
        QFETCH(int, flipFromEnd);
        QFETCH(bool, listed);
        startVfs();
        _vfs->setHydrationInactivityTimeout(5000);
        const auto keys = E2eTest::makeSelfSignedKeyPair(u"alice"_s);
        QVERIFY(!keys.privateKeyPem.isEmpty());
        _fixture->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        E2eTest::installSoftwareIdentity(_fixture->account()->e2e(), keys);
        QVERIFY(_fixture->account()->e2e()->isInitialized());

        // the encrypted folder "enc", on the server, locally and in the journal as the top encrypted folder
        QVERIFY(_fixture->mkRemoteDir(u"enc"_s));
        QVERIFY(QDir().mkdir(_root + u"enc"_s));
        QVERIFY(_fixture->journal().setFileRecord(EncryptionFixture::encryptedFolderRecord("enc", "encetag", "encid")));

        // large enough that a program would be handed its first blocks long before the body has all arrived
        const QByteArray plain = pattern(2 * 1024 * 1024 + 1000);
        FolderMetadata::EncryptedFile entry;
        entry.encryptionKey = EncryptionHelper::generateRandom(16);
        entry.initializationVector = EncryptionHelper::generateRandom(16);
        entry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        entry.originalFilename = u"secret.bin"_s;
        entry.mimetype = "application/octet-stream";
        QByteArray body;
        QVERIFY(EncryptionHelper::dataEncryption(
            entry.encryptionKey, entry.initializationVector, plain, body, entry.authenticationTag));
        QCOMPARE(body.size(), plain.size() + 16);

        // the metadata of "enc", listing the file or not
        CHECKED(EncryptionFixture::storeFolderMetadata(*_fixture,
            listed ? QList<FolderMetadata::EncryptedFile> { entry } : QList<FolderMetadata::EncryptedFile> {}, u"enc"_s,
            u"enc"_s));

        if (flipFromEnd > 0) {
            const qsizetype at = body.size() - flipFromEnd;
            body[at] = char(body[at] ^ 0x20);
        }
        const QString mangled = u"enc/"_s + entry.encryptedFilename;
        QVERIFY(_fixture->putRemote(mangled, body));
        QVERIFY(_vfs->createPlaceholder(fileItem(u"enc/secret.bin"_s, plain.size())));
        SyncJournalFileRecord rec;
        rec._path = "enc/secret.bin";
        rec._type = ROdidEnums::ItemTypeVirtualFile;
        rec._fileSize = plain.size();
        rec._modtime = SyncFixture::defaultMtime;
        rec._etag = _fixture->remoteEtag(mangled);
        rec._fileId = "43";
        rec._e2eMangledName = mangled.toUtf8();
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_fixture->journal().setFileRecord(rec));

        Run cat(u"cat"_s, { _root + u"enc/secret.bin"_s });
        QVERIFY(cat.finish());
        const QByteArray output = cat.process.readAllStandardOutput();
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);
        const bool intact = flipFromEnd == 0 && listed;
        if (intact) {
            QVERIFY2(cat.succeeded(), cat.process.readAllStandardError().constData());
            QCOMPARE(output, plain);
            QCOMPARE(record(u"enc/secret.bin"_s)._type, ROdidEnums::ItemTypeFile);
            QVERIFY(!_vfs->isDehydratedPlaceholder(_root + u"enc/secret.bin"_s));
        } else {
            QVERIFY(!cat.succeeded());
            QCOMPARE(output.size(), 0);
            QCOMPARE(record(u"enc/secret.bin"_s)._type, ROdidEnums::ItemTypeVirtualFile);
            QVERIFY(_vfs->isDehydratedPlaceholder(_root + u"enc/secret.bin"_s));
        }
        // the body came under its mangled name; the plain name never reached the server
        QCOMPARE(downloadsOf(entry.encryptedFilename).size() >= 1, listed);
        QVERIFY(downloadsOf(u"secret.bin"_s).isEmpty());
    }

    void listingAnUnpopulatedFolderCreatesItsPlaceholders()
    {
        startVfs();
        QVERIFY(_fixture->mkRemoteDir(u"sub"_s));
        QVERIFY(_fixture->putRemote(u"sub/a.txt"_s, "alpha"));
        QVERIFY(_fixture->putRemote(u"sub/b.txt"_s, "bravo!"));
        QVERIFY(_fixture->mkRemoteDir(u"sub/inner"_s));

        // an unpopulated placeholder folder, recorded as virtual
        QList<CloudFiles::PlaceholderCreateRecord> records(1);
        records[0].relativeFileName = u"sub"_s;
        records[0].fsMetadata.fileAttributes = CloudFiles::AttributeDirectory;
        records[0].fsMetadata.lastWriteTime = SyncFixture::defaultMtime;
        records[0].fileIdentity = "7";
        records[0].flags = CloudFiles::CreateMarkInSync;
        QVERIFY(CloudFiles::createPlaceholders(_root, records));
        SyncJournalFileRecord folder;
        folder._path = "sub";
        folder._type = ROdidEnums::ItemTypeVirtualDirectory;
        folder._modtime = SyncFixture::defaultMtime;
        folder._fileId = "7";
        QVERIFY(_fixture->journal().setFileRecord(folder));

        Run ls(u"ls"_s, { _root + u"sub"_s });
        QVERIFY(ls.finish());
        QVERIFY(ls.succeeded());
        const QStringList names
            = QString::fromUtf8(ls.process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(names, (QStringList { u"a.txt"_s, u"b.txt"_s, u"inner"_s }));

        // the journal learns of the entries in one call on the main thread, just after the program has them
        QTRY_COMPARE_WITH_TIMEOUT(record(u"sub"_s)._type, ROdidEnums::ItemTypeDirectory, 30000);
        const auto a = record(u"sub/a.txt"_s);
        QCOMPARE(a._type, ROdidEnums::ItemTypeVirtualFile);
        QCOMPARE(a._fileSize, qint64(5));
        QCOMPARE(a._etag, _fixture->remoteEtag(u"sub/a.txt"_s));
        QCOMPARE(a._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
        QCOMPARE(record(u"sub/inner"_s)._type, ROdidEnums::ItemTypeVirtualDirectory);
        QVERIFY(_vfs->isDehydratedPlaceholder(_root + u"sub/b.txt"_s));

        // and a listed file can be read at once
        Run cat(u"cat"_s, { _root + u"sub/b.txt"_s });
        QVERIFY(cat.finish());
        QCOMPARE(cat.process.readAllStandardOutput(), QByteArray("bravo!"));
    }

    // What a listing through the mount leaves out (a name that cannot be made here, an entry a run refuses) gets no
    // placeholder and no record; the folder's ETag no longer vouches for its records, so that the next run lists it
    // from the server and tells of each, and the folder hears that it should run. A listing that leaves nothing
    // out keeps the ETag.
    void whatAListingLeavesOutIsListedByTheNextRun_data()
    {
        QTest::addColumn<QString>("besides"); // what the server holds beside a.txt
        QTest::addColumn<bool>("leftOut");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("a name with a line break") << u"two\nlines.txt"_s << true;
        QTest::newRow("a property longer than a server sends") << u"long.txt"_s << true;
    }

    void whatAListingLeavesOutIsListedByTheNextRun()
    {
        QFETCH(QString, besides);
        QFETCH(bool, leftOut);
        startVfs();
        QVERIFY(_fixture->mkRemoteDir(u"sub"_s));
        QVERIFY(_fixture->putRemote(u"sub/a.txt"_s, "alpha"));
        if (besides == u"long.txt"_s) {
            const QString folder = _fixture->remoteUrl(u"sub"_s).path(QUrl::FullyEncoded);
            const auto entry = [](const QString &href, const QString &properties) {
                return u"<d:response><d:href>%1</d:href><d:propstat><d:prop>%2<d:getetag>\"e%3\"</d:getetag>"
                       "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
                       "<kq:fileid>7</kq:fileid><kq:permissions>RGDNVW</kq:permissions></d:prop>"
                       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"_s.arg(href, properties)
                           .arg(href.size());
            };
            const QString file = u"<d:resourcetype/><d:getcontentlength>5</d:getcontentlength>"_s;
            const QString body = u"<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                                 "xmlns:kq=\"http://kq.brelmont.org/ns\">"_s
                + entry(folder + u'/', u"<d:resourcetype><d:collection/></d:resourcetype><kq:id>7oc</kq:id>"_s)
                + entry(folder + u"/a.txt"_s, file + u"<kq:id>8oc</kq:id>"_s)
                + entry(folder + u"/long.txt"_s,
                    file + u"<kq:id>%1</kq:id>"_s.arg(QString(LsColJob::FieldBounds::fileId + 1, u'i')))
                + u"</d:multistatus>"_s;
            QVERIFY(_server->addFault(DavJobTest::statusRule(u"PROPFIND"_s, u"/sub/?$"_s, 207, body.toUtf8(),
                { { u"Content-Type"_s, u"application/xml; charset=utf-8"_s } })));
        } else if (!besides.isEmpty()) {
            QVERIFY(_fixture->putRemote(u"sub/"_s + besides, "bravo"));
        }

        // an unpopulated placeholder folder, recorded as virtual with the ETag it was listed with
        QList<CloudFiles::PlaceholderCreateRecord> records(1);
        records[0].relativeFileName = u"sub"_s;
        records[0].fsMetadata.fileAttributes = CloudFiles::AttributeDirectory;
        records[0].fsMetadata.lastWriteTime = SyncFixture::defaultMtime;
        records[0].fileIdentity = "7";
        records[0].flags = CloudFiles::CreateMarkInSync;
        QVERIFY(CloudFiles::createPlaceholders(_root, records));
        SyncJournalFileRecord folder;
        folder._path = "sub";
        folder._type = ROdidEnums::ItemTypeVirtualDirectory;
        folder._modtime = SyncFixture::defaultMtime;
        folder._fileId = "7";
        folder._etag = "listed";
        QVERIFY(_fixture->journal().setFileRecord(folder));
        QSignalSpy told(_vfs.get(), &Vfs::listingLeftEntriesOut);

        Run ls(u"ls"_s, { _root + u"sub"_s });
        QVERIFY(ls.finish());
        QVERIFY(ls.succeeded());
        QCOMPARE(QString::fromUtf8(ls.process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
            QStringList { u"a.txt"_s });
        QTRY_COMPARE_WITH_TIMEOUT(record(u"sub"_s)._type, ROdidEnums::ItemTypeDirectory, 30000);
        QCOMPARE(record(u"sub/a.txt"_s)._type, ROdidEnums::ItemTypeVirtualFile);
        if (!besides.isEmpty()) {
            QVERIFY(!record(u"sub/"_s + besides).isValid());
            QVERIFY(!QFileInfo::exists(_root + u"sub/"_s + besides));
        }
        QCOMPARE(record(u"sub"_s)._etag, leftOut ? QByteArray("_invalid_") : QByteArray("listed"));
        QCOMPARE(told.size(), leftOut ? 1 : 0);
        if (leftOut) {
            QCOMPARE(told.first().first().toString(), u"sub"_s);
        }
    }

    void aPinnedFileIsNotDehydrated()
    {
        startVfs();
        const QByteArray content = pattern(5000);
        virtualFile(u"p.bin"_s, content);
        Run cat(u"cat"_s, { _root + u"p.bin"_s });
        QVERIFY(cat.finish());
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);
        QVERIFY(!_vfs->isDehydratedPlaceholder(_root + u"p.bin"_s));

        QVERIFY(_vfs->setPinState(u"p.bin"_s, PinState::AlwaysLocal));
        QCOMPARE(*_vfs->pinState(u"p.bin"_s), PinState::AlwaysLocal);
        QCOMPARE(*_vfs->availability(u"p.bin"_s, Vfs::AvailabilityRecursivity::NotRecursiveAvailability),
            VfsItemAvailability::AlwaysLocal);
        auto item = fileItem(u"p.bin"_s, content.size());
        QVERIFY(!_vfs->dehydratePlaceholder(item));
        QVERIFY(!_vfs->isDehydratedPlaceholder(_root + u"p.bin"_s));

        QVERIFY(_vfs->setPinState(u"p.bin"_s, PinState::OnlineOnly));
        const auto dehydrated = _vfs->dehydratePlaceholder(item);
        QVERIFY2(dehydrated, qPrintable(dehydrated ? QString() : dehydrated.error()));
        QVERIFY(_vfs->isDehydratedPlaceholder(_root + u"p.bin"_s));
        QCOMPARE(*_vfs->availability(u"p.bin"_s, Vfs::AvailabilityRecursivity::RecursiveAvailability),
            VfsItemAvailability::OnlineOnly);

        // a file that vanished
        QVERIFY(!_vfs->dehydratePlaceholder(fileItem(u"gone.bin"_s, 1)));
        QVERIFY(!_vfs->availability(u"gone.bin"_s, Vfs::AvailabilityRecursivity::NotRecursiveAvailability));
    }

    // A name of the folder is judged in the folder, wherever the program runs: a backend started on another
    // folder, or not started at all, never answers for the file of that name in the working folder.
    void aNameIsJudgedInTheFolderNotTheWorkingFolder()
    {
        startVfs();
        virtualFile(u"p.bin"_s, pattern(100));
        QVERIFY(_vfs->setPinState(u"p.bin"_s, PinState::AlwaysLocal));
        const QString working = QDir::currentPath();
        const auto back = qScopeGuard([&working] { QDir::setCurrent(working); });
        QVERIFY(QDir::setCurrent(_root));

        VfsCfApi idle;
        QVERIFY(!idle.pinState(u"p.bin"_s));
        QVERIFY(!idle.setPinState(u"p.bin"_s, PinState::OnlineOnly));
        QVERIFY(!idle.availability(u"p.bin"_s, Vfs::AvailabilityRecursivity::RecursiveAvailability));
        QVERIFY(!idle.createPlaceholder(fileItem(u"q.bin"_s, 1)));
        QVERIFY(!QFile::exists(_root + u"q.bin"_s));
        QCOMPARE(*_vfs->pinState(u"p.bin"_s), PinState::AlwaysLocal);

        // the started backend judges the name in its folder, from any working folder
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        QCOMPARE(*_vfs->pinState(u"p.bin"_s), PinState::AlwaysLocal);
    }

    // Local listing asks the backend about each entry: the state kept on the placeholder, not its name or size,
    // decides what the sync makes of it.
    void listingClassifiesEntriesByTheirPlaceholderState()
    {
        startVfs();
        virtualFile(u"dehydrated.bin"_s, "abc");
        virtualFile(u"pinned.bin"_s, "abc");
        QVERIFY(_vfs->setPinState(u"pinned.bin"_s, PinState::AlwaysLocal));
        virtualFile(u"online.bin"_s, "hello");
        Run cat(u"cat"_s, { _root + u"online.bin"_s });
        QVERIFY(cat.finish());
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);
        QVERIFY(_vfs->setPinState(u"online.bin"_s, PinState::OnlineOnly));
        {
            QFile plain(_root + u"plain.txt"_s);
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.write("plain");
        }
        QVERIFY(QDir(_root).mkdir(u"plaindir"_s));

        QMap<QByteArray, QString> seen;
        auto *handle = rodid_vio_local_opendir(_root);
        QVERIFY(handle);
        while (auto entry = rodid_vio_local_readdir(handle, _vfs.get(), true)) {
            seen[entry->path]
                = QStringLiteral("%1%2").arg(int(entry->type)).arg(entry->metadataMissing ? u" missing"_s : QString());
        }
        QCOMPARE(rodid_vio_local_closedir(handle), 0);
        const auto expect = [](ROdidEnums::ItemType type, bool missing) {
            return QStringLiteral("%1%2").arg(int(type)).arg(missing ? u" missing"_s : QString());
        };
        QCOMPARE(seen.value("dehydrated.bin"), expect(ROdidEnums::ItemTypeVirtualFile, false));
        QCOMPARE(seen.value("pinned.bin"), expect(ROdidEnums::ItemTypeVirtualFileDownload, false));
        QCOMPARE(seen.value("online.bin"), expect(ROdidEnums::ItemTypeVirtualFileDehydration, false));
        QCOMPARE(seen.value("plain.txt"), expect(ROdidEnums::ItemTypeFile, true));
        QCOMPARE(seen.value("plaindir"), expect(ROdidEnums::ItemTypeDirectory, true));
    }

    // A program killed while it serves its own mount ends, also when it is killed in the middle of writing the
    // folder's journal, which lies in the mount; the journal holds what was in it before and what it committed.
    void aClientKilledWhileWritingItsJournalEnds()
    {
        if (!_canMount) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        // The folder's journal from before, which the backend's process finds and goes on with.
        auto before = dyingRecord();
        before._path = "before.txt";
        {
            SyncJournalDb journal(_root + dyingJournalName);
            QVERIFY(journal.setFileRecord(before));
            journal.close();
        }
        QProcess dying;
        startJournalWriter(dying);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Whether a kill finds one of the journal's reads or writes under way through the mount is chance; that
        // none of them go there is not.
        const int mount = mountIdAt(QDir::cleanPath(_root));
        const auto journalMounts = mountsOfOpenFiles(dying.processId(), _root + dyingJournalName);
        ::kill(pid_t(dying.processId()), SIGKILL);
        const bool ended = dying.waitForFinished(20000);
        // Takes the dead mount away, and frees a process hung on it, so that a failure leaves nothing behind.
        abortConnectionAt(QDir::cleanPath(_root));
        if (!ended) {
            dying.waitForFinished(30000);
        }
        QVERIFY(mount != 0);
        QVERIFY2(!journalMounts.isEmpty(), "the journal's files were not open");
        QVERIFY2(!journalMounts.contains(mount), "the journal's files were open through the mount");
        QVERIFY2(ended, "the process killed while it wrote its journal did not end");
        QCOMPARE(dying.exitStatus(), QProcess::CrashExit);

        SyncJournalDb journal(_root + dyingJournalName);
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(dyingRecord()._path, &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, dyingRecord()._etag);
        QVERIFY(journal.getFileRecord(before._path, &record));
        QVERIFY(record.isValid());
        journal.close();
    }

    // After the process that served the folder's mount was killed, the mount it left over the folder no longer
    // answers; the next start takes it away and serves the folder again, with everything that was in it.
    void theBackendComesBackAfterItsProcessWasKilled()
    {
        if (!_canMount) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        {
            QFile kept(_root + u"kept.txt"_s);
            QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("kept") == 4);
        }
        QProcess dying;
        startJournalWriter(dying);
        if (QTest::currentTestFailed()) {
            return;
        }
        ::kill(pid_t(dying.processId()), SIGKILL);
        const bool ended = dying.waitForFinished(20000);
        if (!ended) {
            // Frees the process hung on its mount, so that a failure leaves nothing behind.
            abortConnectionAt(QDir::cleanPath(_root));
            dying.waitForFinished(30000);
        }
        // Whatever the test leaves, no dead mount stays behind.
        const auto detach = qScopeGuard([this] { detachDeadMounts(QDir::cleanPath(_root)); });
        QVERIFY2(ended, "the killed process did not end");
        QVERIFY(answersNotConnected(_root));

        startVfs();
        QCOMPARE(readByAnotherProgram(_root + u"kept.txt"_s), QByteArray("kept"));
        virtualFile(u"fetched.bin"_s, "fetched");
        QCOMPARE(readByAnotherProgram(_root + u"fetched.bin"_s), QByteArray("fetched"));
        SyncJournalDb journal(_root + dyingJournalName);
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(dyingRecord()._path, &record));
        QVERIFY(record.isValid());
        journal.close();
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (const QByteArray root = qgetenv(dieWithJournalVariable); !root.isEmpty()) {
        return writeJournalUntilKilled(QFile::decodeName(root));
    }
    TestVfsCfApi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "testvfscfapi.moc"
