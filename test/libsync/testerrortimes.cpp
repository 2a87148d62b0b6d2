// When the errors that last from run to run began: a name left out, a server entry refused, a path skipped after a
// failed try. Each completed item of such an error carries the time its error began, the same in every later run and
// after a restart (a new engine on the same journal), until the error goes; an error whose beginning is not known
// carries none.

#include "errortimes.h"
#include "syncenginesuite.h"

#include "journaltestutils.h"

#include <QScopeGuard>

using namespace Quarn;
using namespace SyncEngineTest;

namespace {
qint64 clockNow = 0;

constexpr qint64 firstMet = 1'700'000'000;
} // namespace

class TestErrorTimes : public SyncEngineSuite
{
    Q_OBJECT

    // The time the run's item of path carries; -1 when the run reported no item of it.
    static qint64 sinceOf(const SyncFixture::EngineRun &run, const QString &path)
    {
        const auto item = run.item(path);
        return item ? item->_errorSince : -1;
    }

    SyncFixture::EngineRun runAt(SyncEngine &engine, qint64 now)
    {
        clockNow = now;
        const auto run = _fx->runEngine(engine);
        [&] { QVERIFY(run.finished); }();
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        SyncEngineSuite::initTestCase();
        ErrorTimes::setClock([] { return clockNow; });
    }

    void cleanupTestCase() { ErrorTimes::setClock({}); }

    // Names left out on either side and an entry of the server that cannot be synced keep the time the first run
    // met them through later runs and a restart; a name that went and came back, or a new one, is met anew.
    void aLastingErrorKeepsItsFirstTime_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::newRow("a local name with a line break")
            << u"B/my\nnotes.txt"_s << false << SyncFileItem::FileNameInvalid;
        QTest::newRow("a local folder with a line break") << u"L\nfolder"_s << false << SyncFileItem::FileNameInvalid;
        QTest::newRow("a server name with a line break")
            << u"A/two\nlines.txt"_s << true << SyncFileItem::FileNameInvalid;
    }

    void aLastingErrorKeepsItsFirstTime()
    {
        QFETCH(QString, path);
        QFETCH(bool, onServer);
        QFETCH(SyncFileItem::Status, status);
        makeSyncedTree();
        const auto make = [&] {
            if (path.endsWith(u".txt"_s)) {
                return onServer ? _fx->putRemote(path, "theirs") : _fx->writeLocal(path, "mine");
            }
            return onServer ? _fx->mkRemoteDir(path) : _fx->writeLocal(path + u"/inside.txt"_s, "in");
        };
        QVERIFY(make());

        auto engine = _fx->makeEngine();
        auto run = runAt(*engine, firstMet);
        QVERIFY(run.item(path));
        QCOMPARE(run.item(path)->_status, status);
        QCOMPARE(sinceOf(run, path), firstMet);
        // what synced in the same run has no such time
        QVERIFY(_fx->writeLocal(u"A/new.txt"_s, "new"));
        run = runAt(*engine, firstMet + 3600);
        QCOMPARE(sinceOf(run, path), firstMet);
        QCOMPARE(sinceOf(run, u"A/new.txt"_s), 0);

        // a restart: another engine, the journal opened again
        engine.reset();
        _fx->journal().close();
        engine = _fx->makeEngine();
        run = runAt(*engine, firstMet + 7200);
        QCOMPARE(sinceOf(run, path), firstMet);

        // gone, then made again: an error of its own
        QVERIFY(onServer ? _fx->removeRemote(path) : _fx->removeLocal(path));
        run = runAt(*engine, firstMet + 8000);
        QCOMPARE(sinceOf(run, path), -1);
        QVERIFY(make());
        run = runAt(*engine, firstMet + 9000);
        QCOMPARE(sinceOf(run, path), firstMet + 9000);
    }

    // A path skipped for an earlier failure dates from that failed try, as the journal's blacklist keeps it.
    void aSkippedPathDatesFromItsFailedTry()
    {
        makeSyncedTree();
        QVERIFY(_fx->writeLocal(u"A/refused.txt"_s, "refused"));
        QVERIFY(_server->addFault(faultRule(u"PUT"_s, u"/Sync/A/refused.txt"_s, u"status"_s, 500)));
        auto engine = _fx->makeEngine();
        auto run = runAt(*engine, firstMet);
        QVERIFY(run.item(u"A/refused.txt"_s));
        QVERIFY(run.item(u"A/refused.txt"_s)->_status != SyncFileItem::Success);
        // a failed try is an error of now, not one that lasts
        QCOMPARE(sinceOf(run, u"A/refused.txt"_s), 0);
        auto entry = _fx->journal().errorBlacklistEntry(u"A/refused.txt"_s);
        QVERIFY(entry.isValid());
        // as a try two hours ago would have left it, skipped for a day
        const qint64 triedAt = QDateTime::currentSecsSinceEpoch() - 7200;
        entry._lastTryTime = triedAt;
        entry._ignoreDuration = 24 * 3600;
        _fx->journal().setErrorBlacklistEntry(entry);

        engine.reset();
        _fx->journal().close();
        engine = _fx->makeEngine();
        run = runAt(*engine, firstMet + 3600);
        QVERIFY(run.item(u"A/refused.txt"_s));
        QCOMPARE(run.item(u"A/refused.txt"_s)->_status, SyncFileItem::BlacklistedError);
        QCOMPARE(sinceOf(run, u"A/refused.txt"_s), triedAt);
    }

    // A journal that synced before it kept these times: the errors its first run of the whole folder meets may
    // have begun long before, and they have no time, in that run and the next ones; an error met later has one.
    void anOlderJournalsErrorsHaveNoTime()
    {
        makeSyncedTree();
        QVERIFY(_fx->writeLocal(u"B/old\nname.txt"_s, "old"));
        const auto file = _fx->journal().databaseFilePath();
        _fx->journal().close();
        QVERIFY(JournalTest::sqlExec(file, "DROP TABLE errortimes"));
        QVERIFY(!_fx->journal().errorTimesKnown());

        auto engine = _fx->makeEngine();
        auto run = runAt(*engine, firstMet);
        QCOMPARE(sinceOf(run, u"B/old\nname.txt"_s), 0);
        QVERIFY(_fx->journal().errorTimesKnown());
        QVERIFY(_fx->writeLocal(u"B/new\nname.txt"_s, "new"));
        run = runAt(*engine, firstMet + 60);
        QCOMPARE(sinceOf(run, u"B/old\nname.txt"_s), 0);
        QCOMPARE(sinceOf(run, u"B/new\nname.txt"_s), firstMet + 60);
    }

    // Past the bound of kept times an error has none, whatever run meets it; those within keep theirs.
    void errorsPastTheBoundHaveNoTime()
    {
        makeSyncedTree();
        const int count = ErrorTimes::maxEntries + 5;
        for (int i = 0; i < count; ++i) {
            QVERIFY(_fx->writeLocal(u"C/n\n%1.txt"_s.arg(i, 5, 10, QLatin1Char('0')), "n"));
        }
        auto engine = _fx->makeEngine();
        const auto counts = [&](const SyncFixture::EngineRun &run) {
            QMap<qint64, int> result;
            for (const auto &item : run.completed) {
                if (item->_status == SyncFileItem::FileNameInvalid) {
                    ++result[item->_errorSince];
                }
            }
            return result;
        };
        auto run = runAt(*engine, firstMet);
        QCOMPARE(counts(run), (QMap<qint64, int> { { 0, 5 }, { firstMet, ErrorTimes::maxEntries } }));
        run = runAt(*engine, firstMet + 60);
        QCOMPARE(counts(run), (QMap<qint64, int> { { 0, 5 }, { firstMet, ErrorTimes::maxEntries } }));
        const auto stored = _fx->journal().errorTimes(2 * ErrorTimes::maxEntries);
        QVERIFY(stored);
        QCOMPARE(stored->size(), ErrorTimes::maxEntries);
    }
};

QTEST_GUILESS_MAIN(TestErrorTimes)
#include "testerrortimes.moc"
