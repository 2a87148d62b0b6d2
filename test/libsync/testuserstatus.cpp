// The user-status value types and the OCS connector against the test server: the requests it sends, what it
// reads back and the signals it gives.

#include "servicestestutils.h"

#include "account.h"
#include "ocsuserstatusconnector.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace Quarn;
using namespace ServicesTest;

namespace {
// Upper limit for each wait on the server. A wait ends as soon as its signal or condition is
// there, so a high value costs time only when a test fails.
constexpr int waitMs = 10000;
// Tests compare the full request path with this one and its endings: "/status" for the state,
// "/message/custom" and "/message/predefined" for setting a message, "/message" for deleting it.
const auto statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");

// Builds the nested map that Account::setCapabilities takes. Emoji and busy support default to
// true, so a test names only what it wants switched off.
QVariantMap userStatusCapabilities(bool enabled, bool emoji = true, bool busy = true)
{
    return { { QStringLiteral("user_status"),
        QVariantMap { { QStringLiteral("enabled"), enabled }, { QStringLiteral("supports_emoji"), emoji },
            { QStringLiteral("supports_busy"), busy } } } };
}

// Returns a filled Optional, so the result goes straight into a UserStatus constructor or
// setClearAt. Only the value that belongs to the type needs giving: rule(ClearAtType::Period,
// 3600) leaves the end name empty and the timestamp 0. "No rule" is written as {} and not made
// here.
Optional<ClearAt> rule(ClearAtType type, qint64 period = 0, const QString &endOf = {}, quint64 timestamp = 0)
{
    ClearAt clearAt;
    clearAt._type = type;
    clearAt._period = period;
    clearAt._endof = endOf;
    clearAt._timestamp = timestamp;
    return clearAt;
}
} // namespace

// Each test takes its own account from makeAccount and talks to the one server that all tests
// share. The server keeps a log of requests, and the tests count and compare its entries, so what
// is logged before a test's own calls matters.
class TestUserStatus : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;

    // An account whose connector has fetched the status once.
    AccountPtr makeAccount(bool enabled = true, bool emoji = true)
    {
        // Returns a null pointer when the first fetch brings no signal in time, which is why
        // callers check the account before using it. With user status disabled there is no signal
        // to wait for, so the account is returned at once.
        auto account = DavJobTest::makeAccount(_server.url());
        // The spy has to exist before the capabilities are set, because setting them is what
        // starts the fetch.
        QSignalSpy changed(account.data(), &Account::userStatusChanged);
        account->setCapabilities(userStatusCapabilities(enabled, emoji));
        if (enabled && !changed.wait(waitMs)) {
            return {};
        }
        // Drops the requests of the first fetch, so that a test which expects one request counts
        // just its own.
        _server.clearRequests();
        return account;
    }

private Q_SLOTS:
    // Runs once before all tests; if the server does not start, no test function is run.
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Qt Test calls this before every test function and also before every row of a data-driven
    // one, so rows do not build on each other.
    void init() { QVERIFY(_server.reset()); }

    // Pins the values a default-made status and rule have. Other tests lean on them, for instance
    // by taking Online as the state a new account starts with.
    void defaults()
    {
        const UserStatus status;
        QCOMPARE(status.state(), UserStatus::OnlineStatus::Online);
        QVERIFY(status.id().isEmpty() && status.message().isEmpty() && status.icon().isEmpty());
        QVERIFY(!status.messagePredefined());
        QVERIFY(!status.clearAt());
        QVERIFY(status.stateIcon().toString().contains(QStringLiteral("user-status-online")));

        // A default rule is a period of 0 seconds, which is a real rule and differs from having
        // none.
        const ClearAt clearAt;
        QCOMPARE(clearAt._type, ClearAtType::Period);
        QCOMPARE(clearAt._period, 0);
        QVERIFY(clearAt._endof.isEmpty());

        auto withRule = status;
        withRule.setClearAt(rule(ClearAtType::EndOf, 0, QStringLiteral("day")));
        QCOMPARE(withRule.clearAt()->_endof, QStringLiteral("day"));
        // Empty braces must remove the rule. Storing a default-made ClearAt instead would leave a
        // period of 0 behind, and the check below would fail.
        withRule.setClearAt({});
        QVERIFY(!withRule.clearAt());
    }

    // Offline and Invisible share one image, so the image name cannot be turned back into a state.
    // The test looks for the name inside the URL, which leaves folder and file ending free to
    // change.
    void stateIcons_data()
    {
        QTest::addColumn<UserStatus::OnlineStatus>("state");
        QTest::addColumn<QString>("image");
        QTest::newRow("online") << UserStatus::OnlineStatus::Online << QStringLiteral("user-status-online");
        QTest::newRow("dnd") << UserStatus::OnlineStatus::DoNotDisturb << QStringLiteral("user-status-dnd");
        QTest::newRow("away") << UserStatus::OnlineStatus::Away << QStringLiteral("user-status-away");
        QTest::newRow("busy") << UserStatus::OnlineStatus::Busy << QStringLiteral("user-status-busy");
        QTest::newRow("offline") << UserStatus::OnlineStatus::Offline << QStringLiteral("user-status-invisible");
        QTest::newRow("invisible") << UserStatus::OnlineStatus::Invisible << QStringLiteral("user-status-invisible");
    }

    void stateIcons()
    {
        QFETCH(UserStatus::OnlineStatus, state);
        QFETCH(QString, image);
        UserStatus status;
        status.setState(state);
        QVERIFY2(status.stateIcon().toString().contains(image), qPrintable(status.stateIcon().toString()));
    }

    // Reads and writes the status by property name through the meta-object, without the C++
    // getters and setters. A renamed property makes indexOfProperty return -1; the read then gives
    // an empty string and the write returns false, so both checks notice it.
    void gadgetProperties()
    {
        UserStatus status(
            QStringLiteral("id1"), QStringLiteral("msg"), QStringLiteral("x"), UserStatus::OnlineStatus::Away, false);
        const auto &meta = UserStatus::staticMetaObject;
        const auto stateProperty = meta.property(meta.indexOfProperty("state"));
        QCOMPARE(
            meta.property(meta.indexOfProperty("message")).readOnGadget(&status).toString(), QStringLiteral("msg"));
        QVERIFY(stateProperty.writeOnGadget(&status, QVariant::fromValue(UserStatus::OnlineStatus::Busy)));
        QCOMPARE(status.state(), UserStatus::OnlineStatus::Busy);
    }

    // The dates are built without a time zone and so mean local time. The expected values are
    // built the same way, which keeps the rows valid on a machine in any zone.
    void clearAtTimestamps_data()
    {
        QTest::addColumn<Optional<ClearAt>>("clearAt");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expected");
        // 1 March 2026 is a Sunday and 2 March a Monday, the two sides of the week's boundary.
        const QDateTime sunday(QDate(2026, 3, 1), QTime(10, 0));
        const QDateTime monday(QDate(2026, 3, 2), QTime(10, 0));
        QTest::newRow("period") << rule(ClearAtType::Period, 3600) << sunday
                                << QDateTime(QDate(2026, 3, 1), QTime(11, 0));
        // The end of a day is 00:00 of the next day, not the last second of the current one.
        QTest::newRow("end of day") << rule(ClearAtType::EndOf, 0, QStringLiteral("day")) << sunday
                                    << QDateTime(QDate(2026, 3, 2), QTime(0, 0));
        // A week ends when Monday begins: from Sunday, 1 March, that is the very next midnight.
        QTest::newRow("end of week on a Sunday") << rule(ClearAtType::EndOf, 0, QStringLiteral("week")) << sunday
                                                 << QDateTime(QDate(2026, 3, 2), QTime(0, 0));
        // On a Monday the end is a full week away, 9 March, and not the midnight that has just
        // passed.
        QTest::newRow("end of week on a Monday") << rule(ClearAtType::EndOf, 0, QStringLiteral("week")) << monday
                                                 << QDateTime(QDate(2026, 3, 9), QTime(0, 0));
        // The names are case-sensitive. "Day" is not known, and the result is then the given time
        // itself, unchanged.
        QTest::newRow("unknown end") << rule(ClearAtType::EndOf, 0, QStringLiteral("Day")) << sunday << sunday;
        // 4102444800 is above 2147483647, the largest signed 32-bit number, so a conversion
        // through a 32-bit int anywhere on the way would show here. A timestamp rule is returned
        // as it is, whatever the current time.
        QTest::newRow("after 2038") << rule(ClearAtType::Timestamp, 0, {}, 4102444800ULL) << sunday
                                    << QDateTime::fromSecsSinceEpoch(4102444800LL);
    }

    void clearAtTimestamps()
    {
        QFETCH(Optional<ClearAt>, clearAt);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expected);
        // The current time is handed in, so the result does not depend on the clock of the
        // machine.
        QCOMPARE(OcsUserStatusConnector::clearAtToTimestamp(clearAt, now), quint64(expected.toSecsSinceEpoch()));
    }

    // A second account on the same server changes the status behind the first one's back. The
    // first connector still holds what it fetched in makeAccount, so its next fetch has a
    // difference to report.
    void fetchReadsTheServersStatus()
    {
        auto account = makeAccount();
        QVERIFY(account);
        // arrange on the server: another state and a message with blanks around it
        const auto other = DavJobTest::makeAccount(_server.url());
        other->setCapabilities(userStatusCapabilities(true));
        auto setter = other->userStatusConnector();
        QSignalSpy setSpy(setter.get(), &UserStatusConnector::userStatusSet);
        QVERIFY(setter->setUserStatus(UserStatus({}, QStringLiteral("  at home "), QStringLiteral("H"),
            UserStatus::OnlineStatus::DoNotDisturb, false, rule(ClearAtType::Timestamp, 0, {}, 4102444800ULL))));
        // Do Not Disturb differs from the Online state the setter starts with, so the state and
        // the message go out as two requests, and each answer gives one signal. Waiting for both
        // makes sure the server holds the whole status before it is fetched.
        QTRY_COMPARE_WITH_TIMEOUT(setSpy.size(), 2, waitMs);

        const auto connector = account->userStatusConnector();
        // Both signals write into one list, because two separate spies would show how often each
        // came but not which came first.
        QStringList order;
        connect(connector.get(), &UserStatusConnector::userStatusFetched, this,
            [&] { order << QStringLiteral("fetched"); });
        connect(connector.get(), &UserStatusConnector::serverUserStatusChanged, this,
            [&] { order << QStringLiteral("changed"); });
        QSignalSpy accountChanged(account.data(), &Account::serverUserStatusChanged);
        connector->fetchUserStatus();
        QTRY_COMPARE_WITH_TIMEOUT(order, QStringList({ QStringLiteral("fetched"), QStringLiteral("changed") }), waitMs);
        QCOMPARE(accountChanged.size(), 1);

        const auto status = connector->userStatus();
        QCOMPARE(status.state(), UserStatus::OnlineStatus::DoNotDisturb);
        // The message was set as "  at home " and is read back without the blanks around it.
        QCOMPARE(status.message(), QStringLiteral("at home"));
        QCOMPARE(status.icon(), QStringLiteral("H"));
        QVERIFY(status.clearAt());
        QCOMPARE(status.clearAt()->_type, ClearAtType::Timestamp);
        QCOMPARE(status.clearAt()->_timestamp, 4102444800ULL);

        // an unchanged state gives no second change signal
        connector->fetchUserStatus();
        // The fetched signal comes before the changed one, so the third entry tells that the
        // second answer has been read. The account's count, still 1, then shows that no change was
        // reported.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, waitMs);
        QCOMPARE(accountChanged.size(), 1);
    }

    // The number of paths is also the number of userStatusSet signals the test waits for, since
    // each request that is answered gives one.
    void setSendsExactlyTheRequests_data()
    {
        QTest::addColumn<UserStatus>("status");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QJsonObject>("messageBody");
        // The state equals the one already fetched, so no state request is sent. The message goes
        // out with its blanks, and both the empty icon and the absent rule become JSON null, not
        // an empty string or 0.
        QTest::newRow("same state, custom message")
            << UserStatus({}, QStringLiteral(" hi "), {}, UserStatus::OnlineStatus::Online, false)
            << QStringList { statusPath + QStringLiteral("/message/custom") }
            << QJsonObject { { QStringLiteral("statusIcon"), QJsonValue::Null },
                   { QStringLiteral("message"), QStringLiteral(" hi ") },
                   { QStringLiteral("clearAt"), QJsonValue::Null } };
        // The state changes from Online to Away, so a state request joins the message request. The
        // timestamp has to arrive in the body as the full number.
        QTest::newRow("new state, custom message after 2038")
            << UserStatus({}, QStringLiteral("away"), QStringLiteral("A"), UserStatus::OnlineStatus::Away, false,
                   rule(ClearAtType::Timestamp, 0, {}, 4102444800ULL))
            << QStringList { statusPath + QStringLiteral("/status"), statusPath + QStringLiteral("/message/custom") }
            << QJsonObject { { QStringLiteral("statusIcon"), QStringLiteral("A") },
                   { QStringLiteral("message"), QStringLiteral("away") }, { QStringLiteral("clearAt"), 4102444800LL } };
        // Only the id and the rule are sent, not the text. The text given here is compared with
        // what the connector holds after the fetch, so it must agree with the server's text for
        // that id.
        QTest::newRow("predefined message") << UserStatus(
            QStringLiteral("meeting"), QStringLiteral("In a meeting"), {}, UserStatus::OnlineStatus::Online, true)
                                            << QStringList { statusPath + QStringLiteral("/message/predefined") }
                                            << QJsonObject { { QStringLiteral("messageId"), QStringLiteral("meeting") },
                                                   { QStringLiteral("clearAt"), QJsonValue::Null } };
    }

    void setSendsExactlyTheRequests()
    {
        QFETCH(UserStatus, status);
        QFETCH(QStringList, paths);
        QFETCH(QJsonObject, messageBody);
        auto account = makeAccount();
        QVERIFY(account);
        const auto connector = account->userStatusConnector();
        // Both spies are made after makeAccount has returned, so the first fetch is not counted
        // and the one fetched signal awaited below belongs to the message just set.
        QSignalSpy setSpy(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);

        QVERIFY(connector->setUserStatus(status));
        QTRY_COMPARE_WITH_TIMEOUT(setSpy.size(), paths.size(), waitMs);
        // the message answer leads to a fresh fetch
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, waitMs);

        const auto puts = requestsOf(_server, QStringLiteral("PUT"), statusPath);
        QStringList sentPaths;
        for (const auto &put : puts) {
            sentPaths << put[QStringLiteral("path")].toString();
            QCOMPARE(put[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
            QCOMPARE(DavJobTest::header(put, QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        }
        // The state and message requests may reach the server in either order, so both lists are
        // sorted before they are compared.
        sentPaths.sort();
        auto expectedPaths = paths;
        expectedPaths.sort();
        QCOMPARE(sentPaths, expectedPaths);
        for (const auto &put : puts) {
            // The expected body is fixed to "away" because just one row changes the state. A new
            // row with another state needs its own expected value here.
            if (put[QStringLiteral("path")].toString().endsWith(QLatin1String("/status"))) {
                QCOMPARE(bodyObject(put), QJsonObject({ { QStringLiteral("statusType"), QStringLiteral("away") } }));
            } else {
                QCOMPARE(bodyObject(put), messageBody);
            }
        }
        QCOMPARE(connector->userStatus().state(), status.state());
        // The row with " hi " is sent with the blanks but must come back as "hi", hence the
        // trimming of the expected text.
        QCOMPARE(connector->userStatus().message(), status.message().trimmed());
    }

    void setWhileRunningIsRefused()
    {
        auto account = makeAccount();
        QVERIFY(account);
        const auto connector = account->userStatusConnector();
        QSignalSpy setSpy(connector.get(), &UserStatusConnector::userStatusSet);
        const UserStatus status({}, QStringLiteral("one"), {}, UserStatus::OnlineStatus::Online, false);
        QVERIFY(connector->setUserStatus(status));
        // No event loop runs between the two calls, so the first answer cannot have been handled
        // yet and the connector is still busy. The refusal shows in the return value, and the
        // single request below proves that nothing was queued for later.
        QVERIFY(!connector->setUserStatus(status));
        QVERIFY(setSpy.wait(waitMs));
        QCOMPARE(requestsOf(_server, QStringLiteral("PUT"), statusPath).size(), 1);
    }

    // Missing emoji support stops the message but not the state. The call therefore reports an
    // error and still returns true, because a request is under way. Busy is used since it differs
    // from the fetched Online; with an equal state there would be nothing to send.
    void withoutEmojiSupportOnlyTheStateIsSent()
    {
        auto account = makeAccount(true, false);
        QVERIFY(account);
        const auto connector = account->userStatusConnector();
        QSignalSpy errorSpy(connector.get(), &UserStatusConnector::error);
        QSignalSpy setSpy(connector.get(), &UserStatusConnector::userStatusSet);
        QVERIFY(
            connector->setUserStatus(UserStatus({}, QStringLiteral("x"), {}, UserStatus::OnlineStatus::Busy, false)));
        // The error is counted without waiting, so it has to be given during the call itself.
        QCOMPARE(errorSpy.size(), 1);
        QCOMPARE(errorSpy.first().first().value<UserStatusConnector::Error>(),
            UserStatusConnector::Error::EmojisNotSupported);
        QVERIFY(setSpy.wait(waitMs));
        const auto puts = requestsOf(_server, QStringLiteral("PUT"), statusPath);
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first()[QStringLiteral("path")].toString(), statusPath + QStringLiteral("/status"));
        QCOMPARE(connector->userStatus().state(), UserStatus::OnlineStatus::Busy);
    }

    void disabledServerGetsNoRequests()
    {
        auto account = makeAccount(false);
        QVERIFY(account);
        const auto connector = account->userStatusConnector();
        QSignalSpy errorSpy(connector.get(), &UserStatusConnector::error);
        connector->fetchUserStatus();
        connector->fetchPredefinedStatuses();
        QVERIFY(!connector->setUserStatus(UserStatus()));
        // One error for each of the three calls, all given before the call returns; the event loop
        // has not run since the spy was made.
        QCOMPARE(errorSpy.size(), 3);
        for (const auto &error : errorSpy) {
            QCOMPARE(
                error.first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
        }
        QVERIFY(requestsOf(_server, QStringLiteral("GET"), QStringLiteral("user_status")).isEmpty());
    }

    void clearKeepsTheState()
    {
        auto account = makeAccount();
        QVERIFY(account);
        const auto connector = account->userStatusConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        QVERIFY(connector->setUserStatus(UserStatus({}, QStringLiteral("m"), QStringLiteral("E"),
            UserStatus::OnlineStatus::Away, false, rule(ClearAtType::Period, 600))));
        // Waits for the fetch that follows the message, not just for the answer to the request. An
        // earlier clearMessage could overlap with that fetch, and its signals would mix with those
        // counted below.
        QVERIFY(fetched.wait(waitMs));
        QVERIFY(connector->userStatus().clearAt());

        QSignalSpy cleared(connector.get(), &UserStatusConnector::messageCleared);
        // Made only now, so that the signals from setting the status do not count towards the one
        // expected from clearing.
        QSignalSpy accountChanged(account.data(), &Account::userStatusChanged);
        connector->clearMessage();
        QVERIFY(cleared.wait(waitMs));
        QCOMPARE(accountChanged.size(), 1);
        const auto status = connector->userStatus();
        QCOMPARE(status.state(), UserStatus::OnlineStatus::Away);
        QVERIFY(status.message().isEmpty() && status.icon().isEmpty() && !status.clearAt());
        // Deleting uses "/message" without the "/custom" ending that setting a message has.
        const auto deletes = requestsOf(_server, QStringLiteral("DELETE"), statusPath + QStringLiteral("/message"));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first()[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
    }

    void predefinedStatuses()
    {
        auto account = makeAccount();
        QVERIFY(account);
        const auto connector = account->userStatusConnector();
        QSignalSpy spy(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        connector->fetchPredefinedStatuses();
        // The second call comes while the first is still waiting for its answer and must not start
        // another request, so the log below holds one.
        connector->fetchPredefinedStatuses();
        QVERIFY(spy.wait(waitMs));
        QCOMPARE(requestsOf(_server, QStringLiteral("GET"), QStringLiteral("predefined_statuses")).size(), 1);
        const auto statuses = spy.first().first().value<QList<UserStatus>>();
        QVERIFY(statuses.size() >= 3);
        QCOMPARE(statuses.first().id(), QStringLiteral("meeting"));
        QVERIFY(statuses.first().messagePredefined());
        QCOMPARE(statuses.first().clearAt()->_type, ClearAtType::Period);
        QCOMPARE(statuses.first().clearAt()->_period, 3600);
        QCOMPARE(statuses.at(2).clearAt()->_type, ClearAtType::EndOf);
        QCOMPARE(statuses.at(2).clearAt()->_endof, QStringLiteral("day"));
        QVERIFY(!statuses.at(3).clearAt());
    }

    // The canned list has four entries and gives three statuses: the number 5 is not an object and
    // is dropped. The empty object gets the placeholder texts and no rule, an "end-of" without a
    // name ends with the day, and the unknown type "later" becomes a period of 0.
    void predefinedStatusDefaults()
    {
        // The rule matches only the path of the predefined list, so it can be added before
        // makeAccount without touching the account's first status fetch.
        QVERIFY(_server.addFault(DavJobTest::statusRule(QStringLiteral("GET"), QStringLiteral("predefined_statuses"),
            200,
            R"({"ocs":{"meta":{"statuscode":200},"data":[{}, 5, {"clearAt":{"type":"end-of"}}, {"clearAt":{"type":"later"}}]}})",
            { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } })));
        auto account = makeAccount();
        QVERIFY(account);
        QSignalSpy spy(account->userStatusConnector().get(), &UserStatusConnector::predefinedStatusesFetched);
        account->userStatusConnector()->fetchPredefinedStatuses();
        QVERIFY(spy.wait(waitMs));
        const auto statuses = spy.first().first().value<QList<UserStatus>>();
        QCOMPARE(statuses.size(), 3);
        QCOMPARE(statuses[0].id(), QStringLiteral("no-id"));
        QCOMPARE(statuses[0].message(), QStringLiteral("No message"));
        QCOMPARE(statuses[0].icon(), QStringLiteral("no-icon"));
        QVERIFY(!statuses[0].clearAt());
        QCOMPARE(statuses[1].clearAt()->_type, ClearAtType::EndOf);
        QCOMPARE(statuses[1].clearAt()->_endof, QStringLiteral("day"));
        QCOMPARE(statuses[2].clearAt()->_type, ClearAtType::Period);
        QCOMPARE(statuses[2].clearAt()->_period, 0);
    }

    // Names from the server are read without regard to case, and an unknown name falls back to
    // Online.
    void fetchedStateNames_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<UserStatus::OnlineStatus>("state");
        QTest::newRow("capitals") << QStringLiteral("DND") << UserStatus::OnlineStatus::DoNotDisturb;
        QTest::newRow("invisible") << QStringLiteral("invisible") << UserStatus::OnlineStatus::Invisible;
        QTest::newRow("unknown") << QStringLiteral("asleep") << UserStatus::OnlineStatus::Online;
    }

    void fetchedStateNames()
    {
        QFETCH(QString, wire);
        QFETCH(UserStatus::OnlineStatus, state);
        auto account = makeAccount();
        QVERIFY(account);
        // Added after makeAccount, so that its first fetch still gets the server's real answer.
        // The "$" ties the rule to paths that end in user_status, and %1 is replaced by the state
        // name of the row.
        QVERIFY(_server.addFault(DavJobTest::statusRule(QStringLiteral("GET"), QStringLiteral("user_status$"), 200,
            QStringLiteral(R"({"ocs":{"meta":{"statuscode":200},"data":{"status":"%1","clearAt":null}}})")
                .arg(wire)
                .toUtf8(),
            { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } })));
        const auto connector = account->userStatusConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        connector->fetchUserStatus();
        QVERIFY(fetched.wait(waitMs));
        QCOMPARE(connector->userStatus().state(), state);
        // A clearAt of null means no rule; it must not turn into a timestamp of 0.
        QVERIFY(!connector->userStatus().clearAt());
    }

    // A failed fetch gives an error and leaves the connector with the Online state from its first
    // fetch.
    void failedFetchKeepsTheStatus()
    {
        auto account = makeAccount();
        QVERIFY(account);
        QVERIFY(
            _server.addFault(DavJobTest::statusRule(QStringLiteral("GET"), QStringLiteral("user_status$"), 500, "no")));
        const auto connector = account->userStatusConnector();
        QSignalSpy errorSpy(connector.get(), &UserStatusConnector::error);
        connector->fetchUserStatus();
        QVERIFY(errorSpy.wait(waitMs));
        QCOMPARE(errorSpy.first().first().value<UserStatusConnector::Error>(),
            UserStatusConnector::Error::CouldNotFetchUserStatus);
        QCOMPARE(connector->userStatus().state(), UserStatus::OnlineStatus::Online);
    }

    void newCapabilitiesMakeANewConnector()
    {
        auto account = makeAccount();
        QVERIFY(account);
        // Holding this pointer keeps the old connector alive after the account has let go of it.
        // That also makes the comparison below sound, since a new object cannot get the address of
        // one that still exists.
        const auto old = account->userStatusConnector();
        account->setCapabilities(userStatusCapabilities(true));
        QVERIFY(account->userStatusConnector() != old);
        // The new connector fetches by itself. This is checked before the old one is asked to
        // fetch, as that request would be logged under the same path.
        QTRY_COMPARE_WITH_TIMEOUT(requestsOf(_server, QStringLiteral("GET"), statusPath).size(), 1, waitMs);
        // the old one still works for whoever holds it
        QSignalSpy fetched(old.get(), &UserStatusConnector::userStatusFetched);
        old->fetchUserStatus();
        QVERIFY(fetched.wait(waitMs));
    }
};

// Runs the tests with a QCoreApplication, which gives the event loop that signals and network
// answers need without any display.
QTEST_GUILESS_MAIN(TestUserStatus)
#include "testuserstatus.moc"
