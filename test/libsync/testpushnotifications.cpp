// The push client against the test server's websocket: authentication, listening, notifications, rejected
// credentials, keep-alive, and which endpoints may receive the account's credentials.

#include "servicestestutils.h"

#include "account.h"
#include "pushnotifications.h"

#include <QSignalSpy>
#include <QTest>

using namespace Quarn;
using namespace ServicesTest;

namespace {
// Upper bound for one wait, not a fixed delay: the spies and the QTRY macros return as soon as
// their condition holds, so a generous value costs time only when a test fails.
constexpr int waitMs = 10000;

// Capabilities built by hand, so that a test can name an endpoint of its own choosing. The other
// tests pass on what serverCapabilities() reports for the running server.
QVariantMap pushCapabilities(const QString &webSocketUrl)
{
    return QVariantMap { { QStringLiteral("notify_push"),
        QVariantMap { { QStringLiteral("type"),
                          QStringList { QStringLiteral("files"), QStringLiteral("activities"),
                              QStringLiteral("notifications") } },
            { QStringLiteral("endpoints"), QVariantMap { { QStringLiteral("websocket"), webSocketUrl } } } } } };
}
} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with _data
// exists. All of them share the one server, so its event log has to start empty for each run: the
// tests count connects, pings and closes exactly.
class TestPushNotifications : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;

    // Returns an account whose push client has authenticated, or null after a timeout. QVERIFY
    // expands to a bare return and can't be used in a function with a result, so callers have to
    // check the pointer themselves before they use it. The spy has to exist before
    // setCapabilities(), which sets the client up.
    AccountPtr readyAccount()
    {
        auto account = DavJobTest::makeAccount(_server.url());
        QSignalSpy readySpy(account.data(), &Account::pushNotificationsReady);
        account->setCapabilities(serverCapabilities(_server));
        if (!readySpy.wait(waitMs)) {
            return {};
        }
        return account;
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip all test functions, so none of them has to check that the
    // server runs.
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Runs before each test function and again before each data row. A failed check here skips
    // that run.
    void init()
    {
        QVERIFY(_server.reset());
        QVERIFY(_server.setConfig({ { QStringLiteral("push"), QJsonObject { { QStringLiteral("enabled"), true } } } }));
    }

    void cleanup()
    {
        // The test's accounts are gone, but the server may still be reading the close of their sockets. It books
        // every event of a connection before it lets go of it: wait for that, so that no late event of this test
        // lands in the next test's log after the reset has cleared it.
        QTRY_VERIFY_WITH_TIMEOUT(pushControl(_server)[QStringLiteral("connections")].toArray().isEmpty(), waitMs);
    }

    void authenticatesListensAndAnnouncesEverything()
    {
        auto account = DavJobTest::makeAccount(_server.url());
        QStringList order;
        QSignalSpy readySpy(account.data(), &Account::pushNotificationsReady);
        account->setCapabilities(serverCapabilities(_server));
        // The client exists as soon as setCapabilities() returns, but it can't be ready before the
        // event loop runs. That leaves room to connect to its signals without losing the first
        // ones.
        const auto push = account->pushNotifications();
        QVERIFY(push);
        QVERIFY(!push->isReady());
        connect(push, &PushNotifications::ready, this, [&] { order << QStringLiteral("ready"); });
        connect(push, &PushNotifications::filesChanged, this, [&] { order << QStringLiteral("files"); });
        connect(
            push, &PushNotifications::notificationsChanged, this, [&] { order << QStringLiteral("notifications"); });
        connect(push, &PushNotifications::activitiesChanged, this, [&] { order << QStringLiteral("activities"); });

        QVERIFY(readySpy.wait(waitMs));
        QCOMPARE(readySpy.first().first().value<AccountPtr>(), account);
        QVERIFY(push->isReady());
        // Compared without another wait: the three change signals have to be raised by the time
        // the wait for the account's ready signal returns. Changes missed while no connection was
        // open are thus announced once, right after ready.
        QCOMPARE(order,
            QStringList({ QStringLiteral("ready"), QStringLiteral("files"), QStringLiteral("notifications"),
                QStringLiteral("activities") }));

        // The client may be ready before the server has logged the listen request, hence the wait.
        // Credentials are logged as events of their own, so the listen request is the only text
        // expected. The user and authenticated events belong to the earlier login and are read
        // without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(pushEvents(_server, QStringLiteral("text")).size(), 1, waitMs);
        QCOMPARE(pushEvents(_server, QStringLiteral("text")).first()[QStringLiteral("value")].toString(),
            QStringLiteral("listen notify_file_id"));
        QCOMPARE(pushEvents(_server, QStringLiteral("user")).first()[QStringLiteral("value")].toString(),
            QStringLiteral("alice"));
        QCOMPARE(pushEvents(_server, QStringLiteral("authenticated")).size(), 1);
    }

    // The signal column holds the label that the test's lambdas record, not the name of a Qt
    // signal. An empty label means that the message must raise nothing.
    void eachNotificationRaisesItsSignal_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("signal");
        QTest::newRow("file") << QStringLiteral("notify_file") << QStringLiteral("files");
        QTest::newRow("activity") << QStringLiteral("notify_activity") << QStringLiteral("activities");
        QTest::newRow("notification") << QStringLiteral("notify_notification") << QStringLiteral("notifications");
        QTest::newRow("file ids") << QStringLiteral("notify_file_id [7]") << QStringLiteral("fileIds");
        // The text begins with notify_file, yet it must not count as that message either: only the
        // whole word matches, and the file id form needs a blank and a list after it.
        QTest::newRow("no blank after the prefix") << QStringLiteral("notify_file_id") << QString();
        QTest::newRow("other case") << QStringLiteral("Notify_File") << QString();
        QTest::newRow("unknown") << QStringLiteral("hello") << QString();
    }

    void eachNotificationRaisesItsSignal()
    {
        QFETCH(QString, message);
        QFETCH(QString, signal);
        const auto account = readyAccount();
        QVERIFY(account);
        const auto push = account->pushNotifications();

        // Starts empty although a new connection announces everything: those signals were raised
        // before readyAccount() returned, so only the messages sent below are recorded.
        QStringList raised;
        // A failed QCOMPARE in here leaves only the lambda. The label is then not recorded, and
        // the comparison at the end fails too.
        connect(push, &PushNotifications::filesChanged, this, [&](Account *a) {
            QCOMPARE(a, account.data());
            raised << QStringLiteral("files");
        });
        connect(push, &PushNotifications::activitiesChanged, this, [&] { raised << QStringLiteral("activities"); });
        connect(
            push, &PushNotifications::notificationsChanged, this, [&] { raised << QStringLiteral("notifications"); });
        connect(push, &PushNotifications::fileIdsChanged, this, [&] { raised << QStringLiteral("fileIds"); });

        QCOMPARE(pushControl(_server, { { QStringLiteral("send"), message } })[QStringLiteral("sent")].toInt(), 1);
        // A marker after the message: once it arrived, the message was handled.
        QCOMPARE(pushControl(
                     _server, { { QStringLiteral("send"), QStringLiteral("notify_activity") } })[QStringLiteral("sent")]
                     .toInt(),
            1);
        QTRY_VERIFY_WITH_TIMEOUT(raised.contains(QStringLiteral("activities")), waitMs);
        // For this row the message and the marker raise the same signal, so the first hit doesn't
        // prove that both arrived. The test waits for two entries.
        if (signal == QLatin1String("activities")) {
            QTRY_COMPARE_WITH_TIMEOUT(raised, QStringList({ signal, signal }), waitMs);
        } else if (signal.isEmpty()) {
            QCOMPARE(raised, QStringList { QStringLiteral("activities") });
        } else {
            // For "notify_file_id [7]" the list has to be fileIds, activities: filesChanged must
            // not be raised as well.
            QCOMPARE(raised, QStringList({ signal, QStringLiteral("activities") }));
        }
    }

    void fileIdsAreParsed_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QList<qint64>>("expected");
        // Of the six elements 12 and 13.0 are kept, the latter as 13. The string, the object, null
        // and true are skipped without spoiling the rest of the list.
        QTest::newRow("numbers only, in order")
            << QStringLiteral("[12,\"x\",13.0,{\"a\":1},null,true]") << QList<qint64> { 12, 13 };
        // 8589934592 is 2 to the power of 33 and would become 0 if it were cut to 32 bits.
        QTest::newRow("beyond 32 bits") << QStringLiteral("[8589934592]") << QList<qint64> { 8589934592LL };
        // An empty expectation stands for no signal at all, not for a signal with an empty list.
        QTest::newRow("empty array") << QStringLiteral("[]") << QList<qint64> {};
        QTest::newRow("object instead of array") << QStringLiteral("{\"a\":1}") << QList<qint64> {};
        QTest::newRow("no JSON") << QStringLiteral("[1,") << QList<qint64> {};
    }

    void fileIdsAreParsed()
    {
        QFETCH(QString, list);
        QFETCH(QList<qint64>, expected);
        const auto account = readyAccount();
        QVERIFY(account);
        const auto push = account->pushNotifications();
        QSignalSpy fileIdsSpy(push, &PushNotifications::fileIdsChanged);
        QSignalSpy filesSpy(push, &PushNotifications::filesChanged);

        pushControl(_server, { { QStringLiteral("send"), QStringLiteral("notify_file_id ") + list } });
        // Serves as the marker: messages arrive in the order they were sent, so once filesChanged
        // is raised, the id list has been dealt with and a missing fileIdsChanged is final.
        pushControl(_server, { { QStringLiteral("send"), QStringLiteral("notify_file") } });
        QTRY_COMPARE_WITH_TIMEOUT(filesSpy.size(), 1, waitMs);
        if (expected.isEmpty()) {
            QCOMPARE(fileIdsSpy.size(), 0);
        } else {
            QCOMPARE(fileIdsSpy.size(), 1);
            QCOMPARE(fileIdsSpy.first().at(1).value<QList<qint64>>(), expected);
        }
    }

    void threeRejectionsEndInAuthenticationFailed()
    {
        auto account = DavJobTest::makeAccount(_server.url(), QStringLiteral("alice"), QStringLiteral("wrong"));
        QSignalSpy disabledSpy(account.data(), &Account::pushNotificationsDisabled);
        account->setCapabilities(serverCapabilities(_server));
        const auto push = account->pushNotifications();
        QVERIFY(push);
        // Shortens the pause between the client's own tries. It can be set only now, as
        // setCapabilities() creates the client, and it still comes before the event loop handles
        // the first rejection.
        push->setReconnectTimerInterval(10);
        QSignalSpy failedSpy(push, &PushNotifications::authenticationFailed);

        QVERIFY(failedSpy.wait(waitMs));
        // Exactly three connects, each rejected. The account's own retry interval is left alone
        // here, because a new round starting early would raise these counts.
        QCOMPARE(pushEvents(_server, QStringLiteral("rejected")).size(), 3);
        QCOMPARE(pushEvents(_server, QStringLiteral("connect")).size(), 3);
        QCOMPARE(disabledSpy.size(), 1);
        QVERIFY(!push->isReady());
        // The client closes each of its sockets normally.
        QTRY_COMPARE_WITH_TIMEOUT(pushEvents(_server, QStringLiteral("close")).size(), 3, waitMs);
        for (const auto &close : pushEvents(_server, QStringLiteral("close"))) {
            // 1000 is the WebSocket status code for a normal closure.
            QCOMPARE(close.toObject()[QStringLiteral("value")].toInt(), 1000);
        }
        // Checked after the wait for the closes, so that a second failure signal raised in the
        // meantime would be noticed.
        QCOMPARE(failedSpy.size(), 1);
    }

    void accountRetriesAfterFailureUntilItWorks()
    {
        auto account = DavJobTest::makeAccount(_server.url(), QStringLiteral("alice"), QStringLiteral("other"));
        // Two intervals are at work: this one spaces the account's new rounds after a failure,
        // while the client's reconnect interval below spaces the tries within a round.
        account->setPushNotificationsReconnectInterval(50);
        account->setCapabilities(serverCapabilities(_server));
        const auto push = account->pushNotifications();
        push->setReconnectTimerInterval(10);
        QSignalSpy failedSpy(push, &PushNotifications::authenticationFailed);
        QVERIFY(failedSpy.wait(waitMs));

        // The account sets the same client up again on its own, until the server takes the password.
        QTRY_VERIFY_WITH_TIMEOUT(pushEvents(_server, QStringLiteral("connect")).size() > 3, waitMs);
        QSignalSpy readySpy(account.data(), &Account::pushNotificationsReady);
        QVERIFY(_server.setConfig(
            { { QStringLiteral("users"), QJsonObject { { QStringLiteral("alice"), QStringLiteral("other") } } } }));
        // setConfig spins the event loop while it waits for the server: the client may be ready already.
        QTRY_VERIFY_WITH_TIMEOUT(!readySpy.isEmpty(), waitMs);
        // The retry has to reuse the client object, so pointers and connections that others hold
        // to it stay valid.
        QCOMPARE(account->pushNotifications(), push);
        QVERIFY(push->isReady());
    }

    void missingPongLeadsToANewConnection()
    {
        const auto account = readyAccount();
        QVERIFY(account);
        const auto push = account->pushNotifications();
        // Watches the client after its first ready signal, so the next one can only come from a
        // new connection.
        QSignalSpy readySpy(push, &PushNotifications::ready);
        // Has to be in force before the ping interval is shortened, otherwise the first pings
        // could still be answered.
        QVERIFY(pushControl(_server, { { QStringLiteral("silent_pings"), true } })[QStringLiteral("ok")].toBool());
        push->setPingInterval(100);
        QTRY_VERIFY_WITH_TIMEOUT(pushEvents(_server, QStringLiteral("ping")).size() >= 1, 60000);
        QVERIFY(readySpy.wait(60000));
        // At least two, not exactly two: pings stay unanswered on the new connection as well and
        // may already have cost it.
        QVERIFY(pushEvents(_server, QStringLiteral("connect")).size() >= 2);
    }

    void answeredPingsKeepTheConnection()
    {
        const auto account = readyAccount();
        QVERIFY(account);
        const auto push = account->pushNotifications();
        // Long enough for a pong to come back from a busy machine: a late pong would count as a lost connection.
        push->setPingInterval(500);
        QTRY_VERIFY_WITH_TIMEOUT(pushEvents(_server, QStringLiteral("ping")).size() >= 3, 60000);
        // A client that took an answered ping for a lost one would have connected again by the
        // third ping.
        QCOMPARE(pushEvents(_server, QStringLiteral("connect")).size(), 1);
        QVERIFY(push->isReady());
    }

    // The refused endpoints use the port of the running server, so a connection opened by mistake
    // would show up in its log.
    void refusedEndpointsGetNoCredentials_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("webSocketUrl");
        const auto port = QString::number(_server.url().port());
        QTest::newRow("ws for an https account") << QStringLiteral("https://127.0.0.1:%1/").arg(port)
                                                 << QStringLiteral("ws://127.0.0.1:%1/push/ws").arg(port);
        // Both names usually lead to the same machine, but the rule compares host names and not
        // the addresses behind them.
        QTest::newRow("another host") << QStringLiteral("http://127.0.0.1:%1/").arg(port)
                                      << QStringLiteral("ws://localhost:%1/push/ws").arg(port);
        QTest::newRow("another scheme") << QStringLiteral("http://127.0.0.1:%1/").arg(port)
                                        << QStringLiteral("http://127.0.0.1:%1/push/ws").arg(port);
    }

    void refusedEndpointsGetNoCredentials()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, webSocketUrl);
        auto account = DavJobTest::makeAccount(QUrl(accountUrl));
        QSignalSpy disabledSpy(account.data(), &Account::pushNotificationsDisabled);
        account->setCapabilities(pushCapabilities(webSocketUrl));
        // Read without a wait: the refusal has to be signalled from within setCapabilities(),
        // before any socket is opened.
        QCOMPARE(disabledSpy.size(), 1);
        QCOMPARE(disabledSpy.first().first().value<AccountPtr>(), account);
        QVERIFY(!account->pushNotifications());

        // The same endpoint named by the server the account talks to is taken.
        account->setUrl(_server.url());
        QSignalSpy readySpy(account.data(), &Account::pushNotificationsReady);
        account->setCapabilities(serverCapabilities(_server));
        QVERIFY(readySpy.wait(waitMs));
        // The one connect belongs to the accepted endpoint, which shows that the refused one was
        // never contacted.
        QCOMPARE(pushEvents(_server, QStringLiteral("connect")).size(), 1);
    }

    void endpointRules_data()
    {
        QTest::addColumn<QUrl>("accountUrl");
        QTest::addColumn<QUrl>("webSocketUrl");
        QTest::addColumn<bool>("allowed");
        const QUrl https(QStringLiteral("https://cloud.example.org/"));
        const QUrl http(QStringLiteral("http://cloud.example.org/"));
        QTest::newRow("wss, same host") << https << QUrl(QStringLiteral("wss://cloud.example.org/push/ws")) << true;
        // QUrl turns scheme and host into lower case when it parses them, so neither spelling may
        // make a difference.
        QTest::newRow("WSS in capitals") << https << QUrl(QStringLiteral("WSS://cloud.example.org/push/ws")) << true;
        QTest::newRow("host in other case") << https << QUrl(QStringLiteral("wss://Cloud.Example.org/ws")) << true;
        // An unencrypted socket is accepted only where the account's own URL is unencrypted too.
        QTest::newRow("ws for http") << http << QUrl(QStringLiteral("ws://cloud.example.org/push/ws")) << true;
        QTest::newRow("ws for https") << https << QUrl(QStringLiteral("ws://cloud.example.org/push/ws")) << false;
        QTest::newRow("wss, other host") << https << QUrl(QStringLiteral("wss://attacker.example.net/ws")) << false;
        // The host has to match as a whole; sharing the account's domain is not enough.
        QTest::newRow("wss, sub-domain") << https << QUrl(QStringLiteral("wss://push.cloud.example.org/ws")) << false;
        QTest::newRow("no URL") << https << QUrl() << false;
    }

    void endpointRules()
    {
        QFETCH(QUrl, accountUrl);
        QFETCH(QUrl, webSocketUrl);
        QFETCH(bool, allowed);
        QCOMPARE(PushNotifications::isEndpointAllowed(accountUrl, webSocketUrl), allowed);
    }

    void withoutPushCapabilityNothingChanges()
    {
        auto account = DavJobTest::makeAccount(_server.url());
        QSignalSpy disabledSpy(account.data(), &Account::pushNotificationsDisabled);
        account->setCapabilities({});
        QVERIFY(!account->pushNotifications());

        QSignalSpy readySpy(account.data(), &Account::pushNotificationsReady);
        account->setCapabilities(serverCapabilities(_server));
        QVERIFY(readySpy.wait(waitMs));
        const auto push = account->pushNotifications();
        // Capabilities without a push entry don't tear down a client that is already running.
        account->setCapabilities({});
        QCOMPARE(account->pushNotifications(), push);
        QVERIFY(push->isReady());
        // Covers both halves of the test: neither the missing entry at the start nor its later
        // loss counts as push being disabled.
        QCOMPARE(disabledSpy.size(), 0);
    }

    void accountGoesAwayWithAnOpenSocket()
    {
        auto account = readyAccount();
        QVERIFY(account);
        // QPointer turns null when its object is destroyed, so it shows whether the client went
        // away together with the account, without touching freed memory.
        QPointer<PushNotifications> push = account->pushNotifications();
        account.reset();
        QVERIFY(!push);
        QTRY_VERIFY_WITH_TIMEOUT(pushControl(_server)[QStringLiteral("connections")].toArray().isEmpty(), waitMs);
    }
};

// Sockets and timers need an event loop but no GUI, so a QCoreApplication is enough. The moc file
// is included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPushNotifications)
#include "testpushnotifications.moc"
