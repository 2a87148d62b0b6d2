// The bandwidth manager: registration, the once-a-second quotas and limit changes, for uploads and downloads alike;
// the account's settings as its limits, and one account's limit shared by all its transfers. With transfers of the
// test's own that record what the manager tells them.

#include "account.h"
#include "bandwidthmanager.h"
#include "corvelpropagator.h"
#include "discoverymoves.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

using namespace Quarn;

namespace {

// Moves no bytes: it writes down each thing the manager tells it, in order of arrival, so that a
// test can compare whole lists and notice a call too many as well as a missing one. Being a
// QObject itself, it can hand itself out as the transfer's object.
class FakeTransfer : public QObject, public ThrottledTransfer
{
public:
    // The unregister operations take a QObject, not a ThrottledTransfer. Returning this makes the
    // object known to the manager the same one that the tests remove or destroy.
    QObject *transferObject() override { return this; }
    void setBandwidthLimited(bool limited) override
    {
        // Limit and choke changes go into one list, so that their order relative to each other can
        // be checked too.
        calls << (limited ? QStringLiteral("limited") : QStringLiteral("unlimited"));
    }
    void setChoked(bool choked) override { calls << (choked ? QStringLiteral("choked") : QStringLiteral("unchoked")); }
    void giveBandwidthQuota(qint64 bytes) override { quotas << bytes; }

    QStringList calls;
    // One entry for each grant, not a sum: two grants of 300 and one of 600 must look different.
    // Kept apart from the calls, so that a grant does not disturb a comparison of those.
    QList<qint64> quotas;
};

// The operations of one direction.
struct Direction
{
    // Pointers to member functions let one test body run for either direction, chosen by a data
    // row. Uploads and downloads need the same signatures for this.
    void (BandwidthManager::*setLimit)(qint64);
    void (BandwidthManager::*registerTransfer)(ThrottledTransfer *);
    void (BandwidthManager::*unregisterTransfer)(QObject *);
    qsizetype (BandwidthManager::*count)() const;
};

// The values are matched to the fields of Direction by position, so their order has to follow the
// declaration above.
const Direction uploads { &BandwidthManager::setUploadLimit, &BandwidthManager::registerUploadDevice,
    &BandwidthManager::unregisterUploadDevice, &BandwidthManager::uploadDeviceCount };
const Direction downloads { &BandwidthManager::setDownloadLimit, &BandwidthManager::registerDownloadJob,
    &BandwidthManager::unregisterDownloadJob, &BandwidthManager::downloadJobCount };

// A manager without an account, for tests that drive the quotas by hand. These tests don't return
// to the event loop, so no timer can slip in a grant between the direct calls to
// absoluteLimitTimerExpired(). They declare their transfers after the scene, which means the
// transfers are destroyed first, while the manager still exists.
struct Scene
{
    explicit Scene(const Direction &direction)
        : direction(direction)
    {
    }

    BandwidthManager &manager() { return _manager; }
    // The parentheses around the member access are required here and below: a call binds more
    // tightly than the .* operator.
    void setLimit(qint64 limit) { (manager().*(direction.setLimit))(limit); }
    void add(FakeTransfer *transfer) { (manager().*(direction.registerTransfer))(transfer); }
    void remove(QObject *transfer) { (manager().*(direction.unregisterTransfer))(transfer); }
    qsizetype count() { return (manager().*(direction.count))(); }

    Direction direction;
    BandwidthManager _manager;
};

// A propagation run of a folder of the account, as the engine makes one.
struct FolderRun
{
    explicit FolderRun(const AccountPtr &account)
        : propagator(account, dir.path(), QStringLiteral("/"), nullptr, bulkUploadBlackList, moves)
    {
    }

    // The order of the members matters. The propagator is constructed from the directory's path,
    // the set and the moves, so they stand before it: they are ready when it is built and are
    // destroyed after it.
    QTemporaryDir dir;
    QSet<QString> bulkUploadBlackList;
    DiscoveryMoves moves;
    CorvelPropagator propagator;
};

// Builds the expected call lists of the data rows from plain literals. Decoding as Latin-1 is
// enough for the ASCII words used here.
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
    // Three limits for each direction. Zero and negative values must give the same calls, and the
    // transfer ends up unchoked whatever the limit is.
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
        // The limit is set before the transfer is added, so the recorded calls come from the
        // registration alone and not from a limit change.
        scene.setLimit(limit);
        FakeTransfer transfer;
        scene.add(&transfer);
        // Comparing the whole list checks that there are exactly two calls, first the limit state
        // and then the choke state.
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
        // The bytes that one transfer gets at each expiry. The value -1 marks the rows in which no
        // grant at all is expected, which is not the same as a grant of zero.
        QTest::addColumn<qint64>("share");
        for (const bool upload : { true, false }) {
            const char *kind = upload ? "upload" : "download";
            // 1000 / 3 is 333 for each transfer. That hands out 999 bytes, and the last byte goes
            // to nobody.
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
        // The manager is given plain pointers, so a transfer must keep its address while the
        // vector grows. A QObject can't be copied or moved either, hence the unique_ptr.
        std::vector<std::unique_ptr<FakeTransfer>> list;
        for (int i = 0; i < transfers; ++i) {
            list.push_back(std::make_unique<FakeTransfer>());
            scene.add(list.back().get());
        }
        // the other direction is not limited: its transfers get nothing
        FakeTransfer other;
        // Registered for the opposite direction, whose limit this test does not set. A grant that
        // mixed up the two directions would show in its quotas.
        if (upload) {
            scene.manager().registerDownloadJob(&other);
        } else {
            scene.manager().registerUploadDevice(&other);
        }
        // Called twice by hand instead of waiting two seconds. The second grant must be the same
        // as the first: nothing is carried over, although the transfers used none of it.
        scene.manager().absoluteLimitTimerExpired();
        scene.manager().absoluteLimitTimerExpired();
        for (const auto &transfer : list) {
            QCOMPARE(transfer->quotas, share < 0 ? QList<qint64>() : (QList<qint64> { share, share }));
        }
        QVERIFY(other.quotas.isEmpty());
    }

    // Shares are counted by entry, not by transfer. With 900 bytes and three entries each entry
    // gets 300, so the transfer listed twice receives two grants, 600 bytes in all, from a single
    // expiry.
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
        // Registration has already recorded its own calls. They are dropped here, so that the
        // lists below show what the limit changes alone cause.
        first.calls.clear();
        second.calls.clear();

        // an unchanged limit is not applied again
        scene.setLimit(50000);
        QVERIFY(first.calls.isEmpty());

        scene.setLimit(0);
        QCOMPARE(first.calls, strings({ "unlimited", "unchoked" }));
        QCOMPARE(second.calls, strings({ "unlimited", "unchoked" }));
        // Even when the expiry is called directly, a limit of zero grants nothing.
        scene.manager().absoluteLimitTimerExpired();
        QVERIFY(first.quotas.isEmpty());

        scene.setLimit(2000);
        // The list was not cleared after the previous change, so it now holds the calls of both
        // changes in sequence.
        QCOMPARE(first.calls, strings({ "unlimited", "unchoked", "limited", "unchoked" }));
        scene.manager().absoluteLimitTimerExpired();
        // 2000 / 2 is 1000. There is just this one entry because the expiry under the zero limit
        // added none.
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
        // Destroyed without being unregistered first. The manager has to drop the entry on its
        // own, or the next expiry would call into a deleted object.
        gone.reset();
        QCOMPARE(scene.count(), qsizetype(1));
        scene.manager().absoluteLimitTimerExpired();
        // The remaining transfer gets the full 1000 bytes instead of 500, so the destroyed one no
        // longer counts in the division either.
        QCOMPARE(stays.quotas, QList<qint64> { 1000 });

        // a pointer that is not registered changes nothing
        QObject stranger;
        scene.remove(&stranger);
        scene.remove(nullptr);
        QCOMPARE(scene.count(), qsizetype(1));
    }

    // The account's settings are the limits, in KBytes of 1000 bytes; only "Limit to" limits. The quotas are handed
    // out once a second while a direction is limited, and not at all without a limit.
    void theAccountsSettingsAreItsLimits_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<Account::AccountNetworkTransferLimitSetting>("setting");
        QTest::addColumn<unsigned int>("kbytes");
        QTest::addColumn<qint64>("limit");
        using S = Account::AccountNetworkTransferLimitSetting;
        for (const bool upload : { true, false }) {
            const char *kind = upload ? "upload" : "download";
            // 3 KBytes times 1000 is 3000 bytes.
            QTest::addRow("%s, limit to 3 KBytes/s", kind) << upload << S::ManualLimit << 3u << qint64(3000);
            // This row and the two after it keep the number at 3, so the expected limit of 0 can
            // come from the setting alone.
            QTest::addRow("%s, no limit", kind) << upload << S::NoLimit << 3u << qint64(0);
            QTest::addRow("%s, the old automatic limit", kind) << upload << S::AutoLimit << 3u << qint64(0);
            QTest::addRow("%s, the old global limit", kind) << upload << S::LegacyGlobalLimit << 3u << qint64(0);
            // 4,000,000 KBytes are 4,000,000,000 bytes, more than the 2,147,483,647 that a signed
            // 32-bit number can hold.
            QTest::addRow("%s, past 32 bits of bytes", kind)
                << upload << S::ManualLimit << 4'000'000u << qint64(4'000'000'000);
        }
    }

    void theAccountsSettingsAreItsLimits()
    {
        QFETCH(bool, upload);
        QFETCH(Account::AccountNetworkTransferLimitSetting, setting);
        QFETCH(unsigned int, kbytes);
        QFETCH(qint64, limit);
        const auto account = Account::create();
        auto *manager = account->bandwidthManager();
        QVERIFY(!manager->isGranting());
        FakeTransfer transfer;
        FakeTransfer other;
        if (upload) {
            manager->registerUploadDevice(&transfer);
            manager->registerDownloadJob(&other);
            // The setting and the number are changed by two separate calls on an account whose
            // transfers are already registered, so the manager must follow changes made while
            // transfers exist. The calls of the registration come first in the list, which is why
            // the checks below look at its last two entries.
            account->setUploadLimitSetting(setting);
            account->setUploadLimit(kbytes);
        } else {
            manager->registerDownloadJob(&transfer);
            manager->registerUploadDevice(&other);
            account->setDownloadLimitSetting(setting);
            account->setDownloadLimit(kbytes);
        }
        QCOMPARE(upload ? manager->currentUploadLimit() : manager->currentDownloadLimit(), limit);
        // The opposite direction keeps its limit of 0, so one direction's settings must not reach
        // the other.
        QCOMPARE(upload ? manager->currentDownloadLimit() : manager->currentUploadLimit(), qint64(0));
        QCOMPARE(transfer.calls.last(), QStringLiteral("unchoked"));
        QCOMPARE(transfer.calls.at(transfer.calls.size() - 2),
            limit > 0 ? QStringLiteral("limited") : QStringLiteral("unlimited"));
        QCOMPARE(manager->isGranting(), limit > 0);
        if (limit > 0) {
            // This grant comes from the manager's own timer. The timer needs a running event loop,
            // which the QTRY macro provides while it waits.
            QTRY_VERIFY_WITH_TIMEOUT(!transfer.quotas.isEmpty(), 30000);
            // The only transfer of the limited direction gets the whole limit as its share.
            QCOMPARE(transfer.quotas.first(), limit);
            QVERIFY(other.quotas.isEmpty());
            // lifted again: nothing ticks any more
            if (upload) {
                // Only the setting changes; the number of KBytes stays. The checks below follow
                // without a wait, so the change has to take effect within this call.
                account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::NoLimit);
            } else {
                account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::NoLimit);
            }
            QVERIFY(!manager->isGranting());
            QCOMPARE(transfer.calls.at(transfer.calls.size() - 2), QStringLiteral("unlimited"));
        }
    }

    // One account's limit holds for all its transfers together, whoever runs them: the runs of two of its folders
    // (each run has a propagator of its own), or a run and a read through a folder's mount (which registers its
    // download with the account's manager). Each transfer gets an equal share once a second, so that between them
    // they move one limit's worth a second. Another account's transfer keeps to its own account's limit.
    void transfersOfOneAccountShareItsLimit_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("secondIsAMountRead");
        QTest::addColumn<bool>("sameAccount");
        QTest::addColumn<qint64>("share");
        for (const bool upload : { true, false }) {
            const char *kind = upload ? "uploads" : "downloads";
            // The limit is 200 KBytes, or 200,000 bytes, a second. Two transfers on one account
            // get 100,000 each, while with two accounts each transfer gets its own account's full
            // 200,000.
            QTest::addRow("%s of two folders' runs", kind) << upload << false << true << qint64(100'000);
            QTest::addRow("%s of two accounts' runs", kind) << upload << false << false << qint64(200'000);
        }
        QTest::addRow("a run's download and a read through the mount") << false << true << true << qint64(100'000);
    }

    void transfersOfOneAccountShareItsLimit()
    {
        QFETCH(bool, upload);
        QFETCH(bool, secondIsAMountRead);
        QFETCH(bool, sameAccount);
        QFETCH(qint64, share);
        const auto limitTo200 = [upload](const AccountPtr &account) {
            if (upload) {
                account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
                account->setUploadLimit(200);
            } else {
                account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
                account->setDownloadLimit(200);
            }
        };
        const auto account = Account::create();
        limitTo200(account);
        const auto otherAccount = sameAccount ? account : Account::create();
        // With a shared account this sets the same values a second time, which must not change the
        // result.
        limitTo200(otherAccount);

        FolderRun first(account);
        std::unique_ptr<FolderRun> second;
        // For a mount read no second run is made and the account's own manager is used directly.
        // The expected half share then holds only if the first run's propagator uses that same
        // manager.
        BandwidthManager *secondManager = otherAccount->bandwidthManager();
        if (!secondIsAMountRead) {
            second = std::make_unique<FolderRun>(otherAccount);
            secondManager = second->propagator._bandwidthManager;
        }
        FakeTransfer one;
        FakeTransfer two;
        // Both transfers are registered before the event loop runs, so the first tick already sees
        // the two of them. If a tick came in between, the first transfer would be granted the full
        // 200,000 bytes once and the comparison below would fail.
        for (const auto &[manager, transfer] :
            { std::pair { first.propagator._bandwidthManager, &one }, std::pair { secondManager, &two } }) {
            QVERIFY(manager);
            if (upload) {
                manager->registerUploadDevice(transfer);
            } else {
                manager->registerDownloadJob(transfer);
            }
        }
        // two seconds' quotas, handed out by the running timers
        QTRY_VERIFY_WITH_TIMEOUT(one.quotas.size() >= 2 && two.quotas.size() >= 2, 30000);
        // Only the first two grants are compared, as one transfer may have received more while the
        // test was still waiting for the other.
        QCOMPARE(one.quotas.mid(0, 2), (QList<qint64> { share, share }));
        QCOMPARE(two.quotas.mid(0, 2), (QList<qint64> { share, share }));
    }
};

// Runs the test with a QCoreApplication: the timers need its event loop, but no display is needed.
QTEST_GUILESS_MAIN(TestBandwidth)
#include "testbandwidth.moc"
