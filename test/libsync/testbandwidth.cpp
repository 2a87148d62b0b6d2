// The bandwidth manager: registration, the once-a-second quotas and limit changes, for uploads and downloads alike,
// with transfers of the test's own that record what the manager tells them.

#include "account.h"
#include "bandwidthmanager.h"
#include "corvelpropagator.h"
#include "discoverymoves.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quarn;

namespace {

class FakeTransfer : public QObject, public ThrottledTransfer
{
public:
    QObject *transferObject() override { return this; }
    void setBandwidthLimited(bool limited) override
    {
        calls << (limited ? QStringLiteral("limited") : QStringLiteral("unlimited"));
    }
    void setChoked(bool choked) override { calls << (choked ? QStringLiteral("choked") : QStringLiteral("unchoked")); }
    void giveBandwidthQuota(qint64 bytes) override { quotas << bytes; }

    QStringList calls;
    QList<qint64> quotas;
};

// The operations of one direction.
struct Direction
{
    int CorvelPropagator::*limit;
    void (BandwidthManager::*registerTransfer)(ThrottledTransfer *);
    void (BandwidthManager::*unregisterTransfer)(QObject *);
    qsizetype (BandwidthManager::*count)() const;
};

const Direction uploads { &CorvelPropagator::_uploadBandwidthLimit, &BandwidthManager::registerUploadDevice,
    &BandwidthManager::unregisterUploadDevice, &BandwidthManager::uploadDeviceCount };
const Direction downloads { &CorvelPropagator::_downloadBandwidthLimit, &BandwidthManager::registerDownloadJob,
    &BandwidthManager::unregisterDownloadJob, &BandwidthManager::downloadJobCount };

struct Scene
{
    explicit Scene(const Direction &direction)
        : direction(direction)
        , propagator(Account::create(), dir.path(), QStringLiteral("/"), nullptr, bulkUploadBlackList, moves)
    {
    }

    BandwidthManager &manager() { return propagator._bandwidthManager; }
    void setLimit(int limit)
    {
        propagator.*(direction.limit) = limit;
        manager().switchingTimerExpired();
    }
    void add(FakeTransfer *transfer) { (manager().*(direction.registerTransfer))(transfer); }
    void remove(QObject *transfer) { (manager().*(direction.unregisterTransfer))(transfer); }
    qsizetype count() { return (manager().*(direction.count))(); }

    Direction direction;
    QTemporaryDir dir;
    QSet<QString> bulkUploadBlackList;
    DiscoveryMoves moves;
    CorvelPropagator propagator;
};

QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList result;
    for (const auto *text : texts) {
        result << QString::fromLatin1(text);
    }
    return result;
}

} // namespace

class TestBandwidth : public QObject
{
    Q_OBJECT

    static void addDirections() { QTest::addColumn<bool>("upload"); }

private Q_SLOTS:
    void registrationFollowsTheLimit_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("calls");
        for (const bool upload : { true, false }) {
            const char *kind = upload ? "upload" : "download";
            QTest::addRow("%s, limited", kind) << upload << 1000 << strings({ "limited", "unchoked" });
            QTest::addRow("%s, no limit", kind) << upload << 0 << strings({ "unlimited", "unchoked" });
            QTest::addRow("%s, negative is no limit", kind) << upload << -5 << strings({ "unlimited", "unchoked" });
        }
    }

    void registrationFollowsTheLimit()
    {
        QFETCH(bool, upload);
        QFETCH(int, limit);
        QFETCH(QStringList, calls);
        Scene scene(upload ? uploads : downloads);
        scene.setLimit(limit);
        FakeTransfer transfer;
        scene.add(&transfer);
        QCOMPARE(transfer.calls, calls);
        // a new transfer moves nothing until the next grant
        QVERIFY(transfer.quotas.isEmpty());
        QCOMPARE(scene.count(), qsizetype(1));
    }

    void quotasAreEqualShares_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<qint64>("share");
        for (const bool upload : { true, false }) {
            const char *kind = upload ? "upload" : "download";
            QTest::addRow("%s, the remainder is dropped", kind) << upload << 1000 << 3 << qint64(333);
            QTest::addRow("%s, one transfer gets all", kind) << upload << 4096 << 1 << qint64(4096);
            QTest::addRow("%s, no limit, no quota", kind) << upload << 0 << 2 << qint64(-1);
            QTest::addRow("%s, negative limit, no quota", kind) << upload << -1 << 2 << qint64(-1);
        }
    }

    void quotasAreEqualShares()
    {
        QFETCH(bool, upload);
        QFETCH(int, limit);
        QFETCH(int, transfers);
        QFETCH(qint64, share);
        Scene scene(upload ? uploads : downloads);
        scene.setLimit(limit);
        std::vector<std::unique_ptr<FakeTransfer>> list;
        for (int i = 0; i < transfers; ++i) {
            list.push_back(std::make_unique<FakeTransfer>());
            scene.add(list.back().get());
        }
        // the other direction is not limited: its transfers get nothing
        FakeTransfer other;
        if (upload) {
            scene.manager().registerDownloadJob(&other);
        } else {
            scene.manager().registerUploadDevice(&other);
        }
        scene.manager().absoluteLimitTimerExpired();
        scene.manager().absoluteLimitTimerExpired();
        for (const auto &transfer : list) {
            QCOMPARE(transfer->quotas, share < 0 ? QList<qint64>() : (QList<qint64> { share, share }));
        }
        QVERIFY(other.quotas.isEmpty());
    }

    void twiceRegisteredTransferIsListedTwice()
    {
        Scene scene(uploads);
        scene.setLimit(900);
        FakeTransfer twice;
        FakeTransfer once;
        scene.add(&twice);
        scene.add(&twice);
        scene.add(&once);
        scene.manager().absoluteLimitTimerExpired();
        QCOMPARE(twice.quotas, (QList<qint64> { 300, 300 }));
        QCOMPARE(once.quotas, QList<qint64> { 300 });
        // unregistering removes every entry of it
        scene.remove(&twice);
        QCOMPARE(scene.count(), qsizetype(1));
    }

    void limitChangesReachRegisteredTransfers_data()
    {
        addDirections();
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }

    void limitChangesReachRegisteredTransfers()
    {
        QFETCH(bool, upload);
        Scene scene(upload ? uploads : downloads);
        scene.setLimit(50000);
        FakeTransfer first;
        FakeTransfer second;
        scene.add(&first);
        scene.add(&second);
        first.calls.clear();
        second.calls.clear();

        // an unchanged limit is not applied again
        scene.manager().switchingTimerExpired();
        QVERIFY(first.calls.isEmpty());

        scene.setLimit(0);
        QCOMPARE(first.calls, strings({ "unlimited", "unchoked" }));
        QCOMPARE(second.calls, strings({ "unlimited", "unchoked" }));
        scene.manager().absoluteLimitTimerExpired();
        QVERIFY(first.quotas.isEmpty());

        scene.setLimit(2000);
        QCOMPARE(first.calls, strings({ "unlimited", "unchoked", "limited", "unchoked" }));
        scene.manager().absoluteLimitTimerExpired();
        QCOMPARE(second.quotas, QList<qint64> { 1000 });
    }

    void destroyedTransferIsForgotten()
    {
        Scene scene(downloads);
        scene.setLimit(1000);
        auto gone = std::make_unique<FakeTransfer>();
        FakeTransfer stays;
        scene.add(gone.get());
        scene.add(&stays);
        gone.reset();
        QCOMPARE(scene.count(), qsizetype(1));
        scene.manager().absoluteLimitTimerExpired();
        QCOMPARE(stays.quotas, QList<qint64> { 1000 });

        // a pointer that is not registered changes nothing
        QObject stranger;
        scene.remove(&stranger);
        scene.remove(nullptr);
        QCOMPARE(scene.count(), qsizetype(1));
    }

    void timersApplyLimitsAndGrantQuotas()
    {
        QTemporaryDir dir;
        QSet<QString> blackList;
        DiscoveryMoves moves;
        CorvelPropagator propagator(Account::create(), dir.path(), QStringLiteral("/"), nullptr, blackList, moves);
        // as the engine does: right after construction, before the event loop runs
        propagator._uploadBandwidthLimit = 3000;
        propagator._downloadBandwidthLimit = 8000;
        auto &manager = propagator._bandwidthManager;
        QCOMPARE(manager.currentUploadLimit(), qint64(0));
        QTRY_COMPARE_WITH_TIMEOUT(manager.currentUploadLimit(), qint64(3000), 30000);
        QCOMPARE(manager.currentDownloadLimit(), qint64(8000));

        FakeTransfer upload;
        FakeTransfer download;
        manager.registerUploadDevice(&upload);
        manager.registerDownloadJob(&download);
        QTRY_VERIFY_WITH_TIMEOUT(!upload.quotas.isEmpty() && !download.quotas.isEmpty(), 30000);
        QCOMPARE(upload.quotas.first(), qint64(3000));
        QCOMPARE(download.quotas.first(), qint64(8000));
    }
};

QTEST_GUILESS_MAIN(TestBandwidth)
#include "testbandwidth.moc"
