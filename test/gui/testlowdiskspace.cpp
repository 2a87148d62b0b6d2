// A disk that fills up and empties again, with the folder manager and a folder against the test server: the
// download that has no room waits, the folder says that it is tried again, the time-based schedule keeps trying
// however many runs failed, and the file arrives on the run after the space came back, without anybody's help.
//
// The free space is the disk's own. The download limit ("CORVEL_FREE_SPACE_BYTES", read once per process) is set
// before anything reads it, between what the volume of the sync folder has free now and what it has while a block
// of the test's holds part of it. The volume is the machine's memory when there is one to write to: nothing else
// fills or empties it while the test runs.

#include "accountmanager.h"
#include "configfile.h"
#include "folderman.h"
#include "syncengine.h"
#include "utility.h"

#include "brelmonttestserver.h"
#include "foldermantestutils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int waitMs = 60000;

// The space a block takes from the volume; the limit lies in the middle of it.
qint64 blockBytes(const QString &volume)
{
    return volume.startsWith(u"/dev/shm"_s) ? 256LL * 1024 * 1024 : 2048LL * 1024 * 1024;
}

// Where the sync folder lives: the memory's volume when it can be written, else the temporary folder.
QString volumeForTheTest()
{
    const QFileInfo shm(u"/dev/shm"_s);
    if (shm.isDir() && shm.isWritable() && Utility::freeDiskSpace(shm.filePath()) > 4 * blockBytes(shm.filePath())) {
        return shm.filePath();
    }
    return QDir::tempPath();
}

// A file that holds its bytes on the disk (not a sparse one): while it is there, that much less is free.
class Block
{
public:
    bool fill(const QString &path, qint64 bytes)
    {
        _path = path;
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const bool filled = ::posix_fallocate(fd, 0, bytes) == 0;
        ::close(fd);
        return filled;
    }
    bool release() { return !QFileInfo::exists(_path) || QFile::remove(_path); }
    ~Block() { release(); }

private:
    QString _path;
};

} // namespace

class TestLowDiskSpace : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<BrelmontTestServer> _server;
    FolderMan *_fm = nullptr;
    FolderManTest::TestClock _clock;
    FolderManTest::Accounts _accounts;

    bool putRemote(const QString &path, const QByteArray &content)
    {
        const auto reply = _server->request(
            "PUT", _server->davUrl(u"alice"_s).resolved(QUrl(path)), content, {}, u"alice"_s, u"secret"_s);
        return reply.status == 201 || reply.status == 204;
    }

    // The tick of the time-based schedule, a minute after the last run ended, and the back-off it asks for run
    // out. True when it queued the folder.
    bool tickQueues(Folder *folder)
    {
        _fm->setSyncEnabled(false);
        _clock.calls.clear();
        _clock.sinceEnd = 61s;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        _clock.sinceEnd.reset();
        _clock.fireAll();
        return _fm->scheduleQueue().contains(folder);
    }

    // The queued run, until it finished.
    bool runQueued(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        const bool done = finished.wait(waitMs) || !finished.isEmpty();
        _fm->setSyncEnabled(false);
        return done;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        _local = std::make_unique<QTemporaryDir>(volumeForTheTest() + u"/vorlan-lowdiskspace-XXXXXX"_s);
        QVERIFY(_local->isValid());
        SyncEngine::minimumFileAgeForUpload = 0ms;
        Folder::setTimings({ 50ms, 300ms });
        BrelmontTestServer::Options options;
        options.users = { u"alice:secret"_s };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _fm = FolderMan::createInstance();
        _fm->setClock(&_clock);
    }

    void cleanupTestCase()
    {
        FolderManTest::unloadAllFolders(_fm, waitMs);
        _accounts.clear();
        _fm->setClock(nullptr);
        delete _fm;
    }

    // The server has a file the disk has no room for: every run skips it and says that it is tried again, the
    // schedule queues the folder again also after many failed runs, and the run after the space came back
    // downloads it and ends well.
    void downloadArrivesWhenSpaceComesBack()
    {
        const auto freeLimit = qgetenv("CORVEL_FREE_SPACE_BYTES").toLongLong();
        QVERIFY2(freeLimit > 0, "the limit is set before the test starts");
        auto *alice = _accounts.add(_server->url(), u"alice"_s, u"secret"_s);
        const auto made = _server->request(
            "MKCOL", _server->davUrl(u"alice"_s).resolved(QUrl(u"D"_s)), {}, {}, u"alice"_s, u"secret"_s);
        QCOMPARE(made.status, 201);
        QVERIFY(putRemote(u"D/report.txt"_s, "the server's report"));
        FolderDefinition def;
        def.alias = u"d"_s;
        def.localPath = FolderDefinition::prepareLocalPath(_local->filePath(u"d"_s));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/D"_s);
        QVERIFY(QDir().mkpath(def.localPath));
        auto *folder = _fm->addFolder(alice, def);
        QVERIFY(folder);
        const auto file = folder->path() + u"report.txt"_s;

        Block block;
        QVERIFY(block.fill(_local->filePath(u"block"_s), blockBytes(_local->path())));
        QVERIFY2(Utility::freeDiskSpace(folder->path()) < freeLimit, "the disk is full for the sync");

        _fm->setSyncEnabled(false);
        _fm->scheduleFolder(folder);
        for (int failed = 1; failed <= 5; ++failed) {
            QVERIFY(runQueued(folder));
            QVERIFY(!QFileInfo::exists(file));
            QCOMPARE(folder->consecutiveFailingSyncs(), failed);
            QCOMPARE(folder->syncResult().status(), SyncResult::Error);
            const auto errors = folder->syncResult().errorStrings().join(u'\n');
            QVERIFY2(errors.contains(u"Disk space is low"_s) && errors.contains(u"tried again"_s), qPrintable(errors));
            QCOMPARE(folder->syncEngine().isAnotherSyncNeeded(), FollowUpDelayed);
            QVERIFY2(tickQueues(folder), qPrintable(u"not queued again after %1 failed runs"_s.arg(failed)));
        }

        QVERIFY(block.release());
        QVERIFY2(Utility::freeDiskSpace(folder->path()) > freeLimit + 1024 * 1024, "the space is back");
        QVERIFY(runQueued(folder));
        QFile arrived(file);
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QCOMPARE(arrived.readAll(), QByteArray("the server's report"));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
        QCOMPARE(folder->syncEngine().isAnotherSyncNeeded(), NoFollowUp);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The limit lies in the middle of the block: below the free space without it, above the free space with it.
    const auto volume = volumeForTheTest();
    const qint64 limit = Utility::freeDiskSpace(volume) - blockBytes(volume) / 2;
    qputenv("CORVEL_FREE_SPACE_BYTES", QByteArray::number(limit));
    qputenv("CORVEL_CRITICAL_FREE_SPACE_BYTES", "0");
    TestLowDiskSpace test;
    return QTest::qExec(&test, argc, argv);
}

#include "testlowdiskspace.moc"
