// The sync root of the cloud-files backend end to end: its pin state, set before the first run, decides whether the
// entries at the top of the folder arrive as placeholders or whole, as it does for every folder below it.

#include "cfapiwrapper.h"
#include "pinstate.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "vfs_cfapi.h"

#include "cfapifixture.h"
#include "davjobtestutils.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

class TestCloudFilesRoot : public CfApiTest::Scene
{
    Q_OBJECT

    QSharedPointer<VfsCfApi> _vfs;

    void startVfs()
    {
        if (!_canMount) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        CHECKED(startBackend(*_vfs));
    }

    // A run of the engine over the mounted root, with the backend in its options.
    SyncFixture::EngineRun sync()
    {
        SyncOptions options = _fixture->options();
        options._vfs = _vfs;
        SyncEngine engine(_fixture->account(), _root, options, _fixture->remoteRoot(), &_fixture->journal());
        return _fixture->runEngine(engine);
    }

    int downloadsOf(const QString &name)
    {
        int count = 0;
        for (const auto &entry : DavJobTest::requestsTo(*_server, name)) {
            count += entry.value(u"method"_s).toString() == u"GET"_s ? 1 : 0;
        }
        return count;
    }

    // The pin state of a path as the backend reads it; -1 when it reads none.
    static int pinOf(VfsCfApi &vfs, const QString &path)
    {
        const auto pin = vfs.pinState(path);
        return pin ? int(*pin) : -1;
    }

    QByteArray readByAnotherProgram(const QString &path) { return Scene::readByAnotherProgram(_root + path); }

private slots:
    void initTestCase() { setUpMountingProgram(); }

    void init()
    {
        CHECKED(setUpMountingTest());
        _vfs.reset(new VfsCfApi);
    }

    void cleanup()
    {
        if (_vfs) {
            CHECKED(stopBackend(*_vfs));
            _vfs.reset();
        }
        dropScene();
    }

    // The root's pin as the folder sets it when it is added, then the first run: online-only (and the root of a
    // fresh sync root, which states no wish) makes placeholders at the top, always-local downloads it all.
    void topLevelEntriesFollowTheRootsPin_data()
    {
        QTest::addColumn<int>("rootPin"); // -1: none set
        QTest::addColumn<bool>("placeholders");
        QTest::newRow("online only") << int(PinState::OnlineOnly) << true;
        QTest::newRow("always local") << int(PinState::AlwaysLocal) << false;
        QTest::newRow("no wish") << -1 << true;
    }

    void topLevelEntriesFollowTheRootsPin()
    {
        QFETCH(int, rootPin);
        QFETCH(bool, placeholders);
        QVERIFY(_fixture->putRemote(u"top.txt"_s, "at the top"));
        QVERIFY(_fixture->putRemote(u"second.txt"_s, "also at the top"));
        QVERIFY(_fixture->mkRemoteDir(u"dir"_s));
        QVERIFY(_fixture->putRemote(u"dir/inner.txt"_s, "below"));
        startVfs();

        if (rootPin >= 0) {
            QVERIFY(_vfs->setPinState(QString(), PinState(rootPin)));
            QCOMPARE(pinOf(*_vfs, QString()), rootPin);
        } else {
            QCOMPARE(pinOf(*_vfs, QString()), int(PinState::Unspecified));
        }
        QVERIFY(_server->clearRequests());

        const auto run = sync();
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u'\n')));

        for (const auto &name : { u"top.txt"_s, u"second.txt"_s }) {
            const auto rec = record(name);
            QVERIFY2(rec.isValid(), qPrintable(name));
            if (placeholders) {
                QCOMPARE(rec._type, ROdidEnums::ItemTypeVirtualFile);
                QVERIFY2(_vfs->isDehydratedPlaceholder(_root + name), qPrintable(name));
                QCOMPARE(downloadsOf(name), 0);
            } else {
                QCOMPARE(rec._type, ROdidEnums::ItemTypeFile);
                QVERIFY2(!_vfs->isDehydratedPlaceholder(_root + name), qPrintable(name));
                QCOMPARE(downloadsOf(name), 1);
            }
        }
        const auto dir = record(u"dir"_s);
        QVERIFY(dir.isValid());
        if (placeholders) {
            // a folder whose entries come when a program lists it
            QCOMPARE(dir._type, ROdidEnums::ItemTypeVirtualDirectory);
            QCOMPARE(downloadsOf(u"inner.txt"_s), 0);
        } else {
            QCOMPARE(dir._type, ROdidEnums::ItemTypeDirectory);
            QCOMPARE(readByAnotherProgram(u"dir/inner.txt"_s), QByteArray("below"));
        }
        // New entries below an online-only root are online-only themselves.
        if (rootPin == int(PinState::OnlineOnly)) {
            QCOMPARE(pinOf(*_vfs, u"top.txt"_s), int(PinState::OnlineOnly));
        }

        // Reading a placeholder at the top fetches it, like one anywhere else.
        QCOMPARE(readByAnotherProgram(u"top.txt"_s), QByteArray("at the top"));
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 30000);

        // Nothing is left to do.
        const auto again = sync();
        QVERIFY2(again.success, qPrintable(again.errors.join(u'\n')));
        QCOMPARE(
            record(u"second.txt"_s)._type, placeholders ? ROdidEnums::ItemTypeVirtualFile : ROdidEnums::ItemTypeFile);
        QCOMPARE(downloadsOf(u"second.txt"_s), placeholders ? 0 : 1);
    }

    // Every start registers the root again; the wish for the whole folder stays.
    void theRootsPinSurvivesARestart()
    {
        startVfs();
        QVERIFY(_vfs->setPinState(QString(), PinState::OnlineOnly));
        _vfs->stop();

        auto restarted = QSharedPointer<VfsCfApi>::create();
        CHECKED(startBackend(*restarted));
        QCOMPARE(pinOf(*restarted, QString()), int(PinState::OnlineOnly));
        QCOMPARE(*restarted->availability(QString(), Vfs::AvailabilityRecursivity::NotRecursiveAvailability),
            VfsItemAvailability::OnlineOnly);
        restarted->stop();
    }
};

QTEST_GUILESS_MAIN(TestCloudFilesRoot)
#include "testcloudfilesroot.moc"
