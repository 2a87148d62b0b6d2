// What a run reads ahead of its start: the sync folder's listing sent before the run starts and taken by it, or
// dropped unused by a run that cannot take it; the system's list of file locks read ahead for the next run.

#include "account.h"
#include "discoveryphase.h"
#include "syncengine.h"

#include "davjobtestutils.h"
#include "filelockholder.h"
#include "syncenginesuite.h"
#include "syncfixture.h"

#include <QDir>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace Quarn;
using namespace SyncEngineTest;
using namespace Qt::StringLiterals;

namespace {

// The logged listings of the sync folder itself ("Sync"), oldest first.
QList<QJsonObject> rootListings(BrelmontTestServer &server)
{
    QList<QJsonObject> found;
    const auto requests = server.requests();
    for (const auto &request : requests) {
        const auto object = request.toObject();
        if (object.value(u"method"_s).toString() == u"PROPFIND"_s
            && object.value(u"decoded_path"_s).toString().endsWith(u"/Sync/"_s)) {
            found.append(object);
        }
    }
    return found;
}

} // namespace

class TestReadAheads : public SyncEngineSuite
{
    Q_OBJECT

private slots:
    // The listing of the sync folder that a run's discovery sends first goes out before the run starts, and the run
    // takes it: one listing of the folder per run, the very request a run sends of its own, and the run's outcome
    // as with that one, whether the answer came before the start or after it, a listing or a failure.
    void testRootListedAhead_data()
    {
        QTest::addColumn<QJsonObject>("fault"); // for the sync folder's listing, in every run
        QTest::addColumn<bool>("answeredFirst"); // the answer is in before the run starts
        QTest::addColumn<bool>("fails");

        const auto path = u"/Sync/?$"_s;
        const auto delayed = [](QJsonObject rule) {
            rule.insert(u"delay_ms"_s, 500);
            return rule;
        };
        auto notAListing
            = DavJobTest::statusRule(u"PROPFIND"_s, path, 207, "<html>login</html>", DavJobTest::xmlContentType(), -1);
        QTest::newRow("listed before the start") << QJsonObject() << true << false;
        QTest::newRow("listed after the start")
            << delayed(faultRule(u"PROPFIND"_s, path, u"delay"_s)) << false << false;
        QTest::newRow("server error before the start") << faultRule(u"PROPFIND"_s, path, u"status"_s) << true << true;
        QTest::newRow("server error after the start")
            << delayed(faultRule(u"PROPFIND"_s, path, u"status"_s)) << false << true;
        QTest::newRow("no listing") << notAListing << true << true;
    }

    void testRootListedAhead()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, answeredFirst);
        QFETCH(bool, fails);

        makeSyncedTree();
        QVERIFY(_fx->putRemote(u"A/there.txt"_s, "there"));
        if (!fault.isEmpty()) {
            QVERIFY(_server->addFault(fault));
        }
        auto engine = _fx->makeEngine();
        QVERIFY(_server->clearRequests());
        engine->listRootAhead();
        QTRY_VERIFY_WITH_TIMEOUT(!rootListings(*_server).isEmpty(), 30000);
        if (answeredFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(!rootListings(*_server).constFirst().value(u"status"_s).isNull(), 30000);
        }
        QVERIFY(!engine->isSyncRunning());
        // what the listing tells of the folder itself reaches the engine and the account as it comes
        QSignalSpy etags(engine.get(), &SyncEngine::rootEtag);
        QSignalSpy fileIds(engine.get(), &SyncEngine::rootFileIdReceived);
        QSignalSpy quotas(_fx->account().data(), &Account::rootFolderQuotaChanged);
        const auto ahead = _fx->runEngine(*engine);
        QVERIFY(ahead.finished);
        const auto aheadListings = rootListings(*_server);
        QCOMPARE(aheadListings.size(), 1);
        QCOMPARE(etags.count(), fails ? 0 : 1);
        QCOMPARE(fileIds.count(), fails ? 0 : 1);
        QCOMPARE(quotas.count(), fails ? 0 : 1);
        if (!fails) {
            QCOMPARE(etags.constFirst().constFirst().toByteArray(), DavJobTest::serverEtag(*_server, u"Sync"_s));
            QVERIFY(fileIds.constFirst().constFirst().toLongLong() > 0);
        }

        // the next run sends its own
        QVERIFY(_server->clearRequests());
        const auto own = _fx->runEngine(*engine);
        QVERIFY(own.finished);
        const auto ownListings = rootListings(*_server);
        QCOMPARE(ownListings.size(), 1);
        QCOMPARE(quotas.count(), fails ? 0 : 2);
        if (!fails) {
            QCOMPARE(quotas.constFirst(), quotas.constLast());
        }

        const auto &sentAhead = aheadListings.constFirst();
        const auto &sentOwn = ownListings.constFirst();
        QCOMPARE(sentAhead.value(u"path"_s), sentOwn.value(u"path"_s));
        QCOMPARE(sentAhead.value(u"body"_s), sentOwn.value(u"body"_s));
        for (const auto &name : { u"Depth"_s, u"Authorization"_s, u"Content-Type"_s }) {
            QCOMPARE(DavJobTest::header(sentAhead, name), DavJobTest::header(sentOwn, name));
        }
        QCOMPARE(ahead.errors, own.errors);
        QCOMPARE(ahead.errorCategories, own.errorCategories);
        QCOMPARE(ahead.success, !fails);
        QCOMPARE(own.success, !fails);
        QCOMPARE(ahead.finishedSignals, 1);
        if (fails) {
            QCOMPARE(ahead.errors.size(), 1);
            QVERIFY(!_fx->localTree().contains(u"A/there.txt"_s));
        } else {
            QCOMPARE(ahead.errors, QStringList());
            QCOMPARE(_fx->localTree().value(u"A/there.txt"_s), QByteArray("there"));
            QCOMPARE(transfers(own), QStringList());
            QCOMPARE(_fx->checkInSync(), QString());
        }
    }

    // A listing sent ahead that its run does not take is dropped unused: by an abort, new options, a start that
    // fails before its discovery, a run of one folder. Whatever run comes next sends its own.
    void testRootListingAheadDropped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("aborted") << u"abort"_s;
        QTest::newRow("new options") << u"options"_s;
        QTest::newRow("start fails") << u"start fails"_s;
        QTest::newRow("run of one folder") << u"one folder"_s;
    }

    void testRootListingAheadDropped()
    {
        QFETCH(QString, how);

        makeSyncedTree();
        QVERIFY(_fx->putRemote(u"A/there.txt"_s, "there"));
        auto engine = _fx->makeEngine();
        QVERIFY(_server->clearRequests());
        engine->listRootAhead();
        if (how == u"abort"_s) {
            engine->abort();
        } else if (how == u"options"_s) {
            engine->setSyncOptions(_fx->options());
        } else if (how == u"start fails"_s) {
            // the sync folder is away for that start
            const QString folder = _fx->localRoot().chopped(1);
            QVERIFY(QDir().rename(folder, folder + u".away"_s));
            const auto failed = _fx->runEngine(*engine);
            QVERIFY(QDir().rename(folder + u".away"_s, folder));
            QVERIFY(failed.finished);
            QCOMPARE(failed.errors, QStringList { u"Unable to find local sync folder."_s });
            QCOMPARE(failed.finishedSignals, 1);
        } else {
            auto folder = makeItem(
                u"A"_s, ROdidEnums::RODID_INSTRUCTION_NONE, SyncFileItem::None, ROdidEnums::ItemTypeDirectory);
            engine->setSingleItemDiscoveryOptions({ u"A"_s, u"A/there.txt"_s, folder });
            const auto single = _fx->runEngine(*engine);
            QVERIFY2(single.success, qPrintable(single.errors.join(u"\n"_s)));
            QCOMPARE(_fx->localTree().value(u"A/there.txt"_s), QByteArray("there"));
        }
        QTRY_VERIFY(engine->findChildren<DiscoverySingleDirectoryJob *>().isEmpty());

        QVERIFY(_server->clearRequests());
        const auto run = _fx->runEngine(*engine);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"\n"_s)));
        QCOMPARE(rootListings(*_server).size(), 1);
        QCOMPARE(_fx->localTree().value(u"A/there.txt"_s), QByteArray("there"));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The system's list of file locks read ahead of a run serves that run's local listings as their own reading
    // would: a file another program holds stays as it is. The next run reads the list afresh.
    void testLockListReadAhead()
    {
        makeSyncedTree();
        QVERIFY(_fx->writeLocal(u"A/a1.txt"_s, "edited a1"));
        QVERIFY(_fx->writeLocal(u"B/b1.txt"_s, "edited b1"));
        const auto lockFile
            = [this](const QString &path) { return FileLockTest::openWithWriteLock(_fx->localPath(path)); };
        const auto lockedItem = [](const SyncFixture::EngineRun &run, const QString &path) {
            const auto item = run.item(path);
            return item && item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE
                && item->_errorString == u"File is locked by another application."_s;
        };

        const int held = lockFile(u"A/a1.txt"_s);
        QVERIFY(held >= 0);
        auto engine = _fx->makeEngine();
        QSignalSpy locked(engine.get(), &SyncEngine::seenLockedFile);
        engine->setLockListAhead(SyncEngine::readLockListAhead(_fx->localRoot()));
        const auto first = _fx->runEngine(*engine);
        ::close(held);
        QVERIFY(first.finished);
        QVERIFY2(lockedItem(first, u"A/a1.txt"_s), qPrintable(first.tuples().join(u"\n"_s)));
        QCOMPARE(locked.count(), 1);
        QCOMPARE(locked.constFirst().constFirst().toString(), _fx->localPath(u"A/a1.txt"_s));
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"B/b1.txt"_s), QByteArray("edited b1"));

        QVERIFY(_fx->writeLocal(u"B/b1.txt"_s, "edited b1 again"));
        const int later = lockFile(u"B/b1.txt"_s);
        QVERIFY(later >= 0);
        const auto release = qScopeGuard([later] { ::close(later); });
        const auto second = _fx->runEngine(*engine);
        QVERIFY(second.finished);
        QVERIFY2(lockedItem(second, u"B/b1.txt"_s), qPrintable(second.tuples().join(u"\n"_s)));
        QCOMPARE(locked.count(), 2);
        QCOMPARE(_fx->remoteTree(&error).value(u"A/a1.txt"_s), QByteArray("edited a1"));
    }
};

QTEST_GUILESS_MAIN(TestReadAheads)
#include "testreadaheads.moc"
