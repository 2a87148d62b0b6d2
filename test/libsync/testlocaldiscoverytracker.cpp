// The paths the next run reads again locally: what a partial run leaves to read, what a failed run hands on, and
// a full run's clean slate.

#include "localdiscoverytracker.h"

#include "syncenginesuite.h"

#include <QTest>

#include <set>

using namespace Quarn;
using SyncEngineTest::makeItem;
using namespace Qt::StringLiterals;

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

private slots:
    void testLocalDiscoveryTracker()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(u"a.txt"_s);
        tracker.addTouchedPath(u"b.txt"_s);
        tracker.addTouchedPath(u"moved.txt"_s);
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());

        auto done = makeItem(u"a.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up);
        done->_status = SyncFileItem::Success;
        tracker.slotItemCompleted(done);
        // Never propagated: read again next time.
        tracker.slotItemCompleted(makeItem(u"b.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up));
        QCOMPARE(tracker.localDiscoveryPaths(), std::set<QString> { u"b.txt"_s });

        // A failed run hands everything it was given on.
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), (std::set<QString> { u"b.txt"_s, u"moved.txt"_s }));

        tracker.startSyncPartialDiscovery();
        auto renamed = makeItem(u"moved.txt"_s, ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        renamed->_status = SyncFileItem::Success;
        tracker.slotItemCompleted(renamed);
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), std::set<QString> { u"b.txt"_s });

        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }
};

QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "testlocaldiscoverytracker.moc"
