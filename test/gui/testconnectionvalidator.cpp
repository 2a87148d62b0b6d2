// Connection checks against the test server: the requests of a full check as the server logged them, what each
// injected fault makes of the outcome and its texts, the quick check, a status.php that moved, and that a check
// always ends with exactly one outcome.
#include "accountstate.h"
#include "configfile.h"
#include "connectionvalidator.h"
#include "userinfo.h"

#include "davjobtestutils.h"
#include "accountstatetestutils.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {
// Drives connection checks against a test server and compares the outcome, the account and the
// server's request log with what is expected. A test first prepares the server with faults or
// configuration, then wraps an account in a state and hands it to run(), which collects the
// validator's signal into an Outcome. The server object is shared by the whole class, and the
// time-outs are static, so init() puts both back before a test or data row starts. Faults and
// time-outs must therefore be set inside the test, before run() creates the validator.
struct Outcome
{
    int count = 0;
    ConnectionValidator::Status status = ConnectionValidator::Undefined;
    QStringList errors;
};

// Text that does not parse, or whose top level is not an object, silently gives an empty object. A
// typing mistake in a literal therefore shows up only later, for example as a row whose config is
// taken as "none".
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

class TestConnectionValidator : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Created once in initTestCase() and kept for all tests; init() resets it, so a test may
    // change its faults and configuration without starting a new server.
    std::unique_ptr<BrelmontTestServer> _server;

    // The state's own checks stay out of the way: the test runs its validators itself.
    AccountStatePtr makeState(const QUrl &url)
    {
        auto account = makeAccount(url);
        return AccountStatePtr(new ManualAccountState(account));
    }

    // Runs one check; waits for its outcome, then a little more to see that no second one follows.
    Outcome run(const AccountStatePtr &state, bool full = true)
    {
        Outcome outcome;
        // Nothing here deletes the validator. It is expected to delete itself after its outcome,
        // and the QPointer turns null when that happens.
        auto *validator = new ConnectionValidator(state, {});
        QPointer<ConnectionValidator> guard(validator);
        // Connected before the check starts, so that an outcome reported from within the start
        // call is counted too. A second outcome would overwrite status and errors with the later
        // values; only count shows that there were two.
        connect(validator, &ConnectionValidator::connectionResult, this,
            [&outcome](ConnectionValidator::Status status, const QStringList &errors) {
                ++outcome.count;
                outcome.status = status;
                outcome.errors = errors;
            });
        if (full) {
            validator->checkServerAndAuth();
        } else {
            validator->checkAuthentication();
        }
        // The QTRY macros leave the enclosing function with a plain return, which does not compile
        // in a function that returns an Outcome. Inside a lambda only the lambda is left: the
        // failure is recorded and run() goes on. After a time-out here, count is still 0 and
        // status still Undefined.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.count > 0, 60000); }();
        // The validator goes away after its outcome; nothing may follow.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000); }();
        // One more pass over the pending events before the result is handed back. Whatever still
        // reaches the lambda here raises count to 2, which the tests that compare count with 1
        // then notice.
        QCoreApplication::processEvents();
        return outcome;
    }

    QStringList loggedRequests()
    {
        // Gives one "METHOD path" text per logged request, such as "GET /status.php", in the order
        // of the log, so a test can compare order and number in one step.
        QStringList lines;
        for (const auto &value : _server->requests()) {
            const auto entry = value.toObject();
            lines << entry.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                    + entry.value(QStringLiteral("path")).toString();
        }
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // The configuration goes to a temporary directory before any account exists, so the tests
        // neither read nor change the user's own settings.
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        // The time-outs are static and outlive a validator. Without this line a row that sets 1500
        // ms would leave that limit to the tests after it. The whole check gets six times one
        // request: 6 * 57000 = 342000 ms.
        ConnectionValidator::setTimeouts(57000, 6 * 57000);
    }

    void fullCheckSendsItsRequestsInOrder()
    {
        auto state = makeState(_server->url());
        const auto outcome = run(state);
        QCOMPARE(outcome.status, ConnectionValidator::Connected);
        QVERIFY(outcome.errors.isEmpty());
        // The complete list is compared, so an extra, missing, repeated or reordered request fails
        // the test. A new step in the check needs its line here.
        QCOMPARE(loggedRequests(),
            QStringList({
                QStringLiteral("GET /index.php/204"),
                QStringLiteral("GET /status.php"),
                QStringLiteral("PROPFIND /remote.php/dav/files/alice/"),
                QStringLiteral("GET /ocs/v1.php/cloud/capabilities"),
                QStringLiteral("GET /ocs/v2.php/apps/terms_of_service/terms"),
                QStringLiteral("GET /ocs/v1.php/cloud/user"),
                QStringLiteral("GET /remote.php/dav/avatars/alice/128.png"),
            }));
        QCOMPARE(state->account()->serverVersion(), QStringLiteral("34.0.4.1"));
    }

    void quickCheckAuthenticatesOnly()
    {
        auto state = makeState(_server->url());
        const auto outcome = run(state, false);
        QCOMPARE(outcome.status, ConnectionValidator::Connected);
        // The exact list also proves what the quick check leaves out: neither the redirect probe
        // nor status.php is asked before the login is tried.
        QCOMPARE(loggedRequests(), QStringList { QStringLiteral("PROPFIND /remote.php/dav/files/alice/") });
    }

    void faultsGiveTheirOutcome_data()
    {
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<int>("requestTimeout");
        QTest::addColumn<int>("checkTimeout");
        QTest::addColumn<ConnectionValidator::Status>("status");
        // Searched for within the joined errors, not compared whole. An empty text means "not
        // checked" for outcomes such as StatusNotFound; for Connected, StatusRedirect,
        // MaintenanceMode and ServiceUnavailable the errors must be empty in any case.
        QTest::addColumn<QString>("text");

        // The Location is the same for each code, so the rows for 301, 307 and 308 differ in the
        // status code alone.
        const auto probe = [](int code) {
            return QJsonArray { statusRule(QStringLiteral("GET"), QStringLiteral("^/index.php/204"), code, {},
                QJsonObject { { QStringLiteral("Location"), QStringLiteral("/elsewhere") } }) };
        };
        const auto dav = [](int code, const QByteArray &body) {
            return QJsonArray { statusRule(QStringLiteral("PROPFIND"), QStringLiteral("^/remote.php/dav/files/"), code,
                body, QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("application/xml") } }) };
        };
        const QByteArray forbidden = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                     "<s:exception>%1</s:exception><s:message>Nope</s:message></d:error>";
        // Works on a copy, so the template keeps its %1 for the next row. The message "Nope" stays
        // in each body, which lets a row tell whether the server's own text reached the errors.
        const auto withException = [&forbidden](const char *exception) {
            return QByteArray(forbidden).replace("%1", exception);
        };
        // Qt Test calls this data function before init() runs for the first row, so these are the
        // values in force at that moment. Rows without a time-out of their own carry them along
        // and set them again unchanged.
        const auto ok = ConnectionValidator::requestTimeoutMsec();
        const auto whole = ConnectionValidator::checkTimeoutMsec();

        QTest::newRow("301 on the redirect probe") << probe(301) << QJsonObject() << ok << whole
                                                   << ConnectionValidator::StatusRedirect << QString();
        QTest::newRow("307 on the redirect probe") << probe(307) << QJsonObject() << ok << whole
                                                   << ConnectionValidator::StatusRedirect << QString();
        QTest::newRow("308 on the redirect probe goes on") << probe(308) << QJsonObject() << ok << whole
                                                           << ConnectionValidator::Connected << QString();
        QTest::newRow("maintenance") << QJsonArray() << json("{\"maintenance\": true}") << ok << whole
                                     << ConnectionValidator::MaintenanceMode << QString();
        QTest::newRow("401") << dav(401, withException("Sabre\\DAV\\Exception\\NotAuthenticated")) << QJsonObject()
                             << ok << whole << ConnectionValidator::CredentialsWrong
                             << QStringLiteral("The provided credentials are not correct");
        // The body carries the message "Nope" like the 403 rows below, yet the outcome must come
        // without any text.
        QTest::newRow("503 clears the texts") << dav(503, withException("Sabre\\DAV\\Exception\\ServiceUnavailable"))
                                              << QJsonObject() << ok << whole
                                              << ConnectionValidator::ServiceUnavailable << QString();
        // This row and the next send the same code and message; only the exception name differs.
        // The name alone therefore decides between NeedToSignTermsOfService and Timeout.
        QTest::newRow("403 with the terms exception")
            << dav(403, withException("KQA\\TermsOfService\\TermsNotSignedException")) << QJsonObject() << ok << whole
            << ConnectionValidator::NeedToSignTermsOfService << QStringLiteral("Nope");
        // Timeout is the expected status although the server did answer: the status does not prove
        // that time ran out, and the text is what tells the user more.
        QTest::newRow("403 with another exception") << dav(403, withException("Sabre\\DAV\\Exception\\Forbidden"))
                                                    << QJsonObject() << ok << whole << ConnectionValidator::Timeout
                                                    << QStringLiteral("Nope");
        // No fault is injected here: the server's own terms reply leads to the outcome, unlike the
        // row with the 403 exception.
        QTest::newRow("terms not signed on the server")
            << QJsonArray() << json("{\"terms_of_service\": {\"enabled\": true}}") << ok << whole
            << ConnectionValidator::NeedToSignTermsOfService << QString();
        // The request limit of 1500 ms is far below the limit of the whole check, so it is the
        // single request that gives up. The last row turns this round, with 600000 ms for a
        // request and 3000 ms for the check.
        QTest::newRow("status.php times out")
            << QJsonArray { json("{\"path\": \"^/status.php\", \"action\": \"silent\"}") } << QJsonObject() << 1500
            << whole << ConnectionValidator::Timeout << QStringLiteral("cannot be reached: the connection timed out.");
        QTest::newRow("status.php not JSON")
            << QJsonArray { statusRule(QStringLiteral("GET"), QStringLiteral("^/status.php"), 200, "hello") }
            << QJsonObject() << ok << whole << ConnectionValidator::StatusNotFound << QString();
        // Valid JSON with a version is not enough: without the "installed" key the reply does not
        // count as a status.php.
        QTest::newRow("status.php without installed")
            << QJsonArray { statusRule(QStringLiteral("GET"), QStringLiteral("^/status.php"), 200, "{\"version\":\"1\"}") }
            << QJsonObject() << ok << whole << ConnectionValidator::StatusNotFound << QString();
        // An array where an object belongs must not stop the check; it still ends as Connected.
        QTest::newRow("capabilities not an object")
            << QJsonArray { statusRule(QStringLiteral("GET"), QStringLiteral("cloud/capabilities"), 200,
                   "{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{\"capabilities\":[1,2]}}}") }
            << QJsonObject() << ok << whole << ConnectionValidator::Connected << QString();
        // A missing answer counts as "not signed", so a malformed reply leads to the terms and not
        // to Connected.
        QTest::newRow("terms reply without hasSigned")
            << QJsonArray { statusRule(QStringLiteral("GET"), QStringLiteral("terms_of_service/terms"), 200,
                   "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{}}}") }
            << QJsonObject() << ok << whole << ConnectionValidator::NeedToSignTermsOfService << QString();
        // The user record names somebody else: the check reports it instead of never ending.
        QTest::newRow("cloud/user names another user")
            << QJsonArray { statusRule(QStringLiteral("GET"), QStringLiteral("cloud/user"), 200,
                   "{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{\"id\":\"mallory\"}}}") }
            << QJsonObject() << ok << whole << ConnectionValidator::CredentialsWrong
            << QStringLiteral("The provided credentials are not correct");
        // A step that never answers within a long request time-out: the check's own limit ends it.
        QTest::newRow("the whole check has a time limit")
            << QJsonArray { json("{\"path\": \"cloud/capabilities\", \"action\": \"silent\"}") } << QJsonObject()
            << 600000 << 3000 << ConnectionValidator::Timeout << QStringLiteral("did not answer in time.");
    }

    void faultsGiveTheirOutcome()
    {
        QFETCH(QJsonArray, faults);
        QFETCH(QJsonObject, config);
        QFETCH(int, requestTimeout);
        QFETCH(int, checkTimeout);
        QFETCH(ConnectionValidator::Status, status);
        QFETCH(QString, text);
        for (const auto &fault : faults) {
            QVERIFY(_server->addFault(fault.toObject()));
        }
        // An empty config means the row keeps the configuration that init() left, so nothing is
        // sent to the server.
        if (!config.isEmpty()) {
            QVERIFY(_server->setConfig(config));
        }
        // Set before run() creates the validator, so the row's limits hold from its first request
        // on.
        ConnectionValidator::setTimeouts(requestTimeout, checkTimeout);
        auto state = makeState(_server->url());
        const auto outcome = run(state);
        QCOMPARE(outcome.count, 1);
        QCOMPARE(outcome.status, status);
        // These four outcomes must leave the errors empty, whatever the text column holds. The 503
        // row depends on this: "Nope" in its body would fail here if it got through.
        if (status == ConnectionValidator::ServiceUnavailable || status == ConnectionValidator::StatusRedirect
            || status == ConnectionValidator::MaintenanceMode || status == ConnectionValidator::Connected) {
            QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QLatin1Char('|'))));
        } else if (!text.isEmpty()) {
            QVERIFY2(outcome.errors.join(QLatin1Char('|')).contains(text), qPrintable(outcome.errors.join(QLatin1Char('|'))));
        }
        QVERIFY(_server->clearFaults());
    }

    // A server that cannot be reached is named, with the reason the network gives, never as an error of the
    // server (nor of this program).
    void unreachableServerIsNamed_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<ConnectionValidator::Status>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << QStringLiteral("http") << true << QJsonArray() << ConnectionValidator::StatusNotFound
                                 << QStringLiteral(": the connection was refused.");
        // The same server as in the other rows is addressed with https, and the secure connection
        // is what fails.
        QTest::newRow("no secure connection")
            << QStringLiteral("https") << false << QJsonArray() << ConnectionValidator::SslError
            << QStringLiteral(": no secure connection could be made.");
        QTest::newRow("connection closed")
            << QStringLiteral("http") << false
            << QJsonArray { json("{\"path\": \"^/status.php\", \"action\": \"drop\", \"count\": -1}") }
            << ConnectionValidator::StatusNotFound << QStringLiteral(": the connection was closed.");
        // The reason reads the same as in the row above, but the status differs: a connection lost
        // at status.php gives StatusNotFound, one lost at the later PROPFIND gives Timeout.
        QTest::newRow("WebDAV check cut off")
            << QStringLiteral("http") << false
            << QJsonArray { json("{\"method\": \"PROPFIND\", \"action\": \"drop\", \"count\": -1}") }
            << ConnectionValidator::Timeout << QStringLiteral(": the connection was closed.");
    }

    void unreachableServerIsNamed()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, closedPort);
        QFETCH(QJsonArray, faults);
        QFETCH(ConnectionValidator::Status, status);
        QFETCH(QString, reason);
        for (const auto &fault : faults) {
            QVERIFY(_server->addFault(fault.toObject()));
        }
        auto url = _server->url();
        url.setScheme(scheme);
        if (closedPort) {
            // Listening without a port number lets the system pick a free one. The listener is
            // destroyed at the end of this block, so the URL keeps a port on which nothing listens
            // any more and the connection is refused.
            QTcpServer listener;
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            url.setPort(listener.serverPort());
        }
        auto state = makeState(url);
        const auto outcome = run(state);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.errors,
            QStringList { QStringLiteral("The server at 127.0.0.1:%1 cannot be reached").arg(url.port()) + reason });
        QVERIFY(_server->clearFaults());
    }

    void statusMovedWithinTheServerIsAdopted()
    {
        // The server offers its status only at /moved/status.php and answers the usual path with a
        // 301 to it.
        QVERIFY(_server->setConfig(json("{\"status_paths\": [\"/moved/status.php\"], \"status_redirects\": "
                                        "{\"/status.php\": {\"status\": 301, \"location\": \"/moved/status.php\"}}}")));
        auto state = makeState(_server->url());
        QSignalSpy saved(state->account().data(), &Account::wantsAccountSaved);
        const auto outcome = run(state);
        QCOMPARE(state->account()->url(), _server->url(QStringLiteral("moved")));
        // The adopted URL must also be announced for saving, or it would be lost with the running
        // program. How often that happens is left open.
        QVERIFY(saved.size() >= 1);
        // The WebDAV request already went to the new place.
        QVERIFY(loggedRequests().contains(QStringLiteral("PROPFIND /moved/remote.php/dav/files/alice/")));
        Q_UNUSED(outcome);
    }

    // The user record as a connection check and the settings pages read it: the server's letter case of the user
    // id, the quota reported on change only, in whole bytes.
    void userInfoReportsQuotaOnChange()
    {
        // Short intervals let three fetches fall within the waits below. They are static, so they
        // are raised again before the test ends.
        UserInfo::setIntervals(300, 300, 20000);
        auto record = statusRule(QStringLiteral("GET"), QStringLiteral("cloud/user"), 200,
            "{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{\"id\":\"ALICE\",\"display-name\":\"Alice A.\","
            "\"quota\":{\"used\":1.9,\"quota\":1000}}}}");
        // The record answers the first two fetches, and the third gets the server's own. So the
        // quota signal comes at fetch 1 (1000 and 1), not at fetch 2, and again at fetch 3: two
        // signals for three cycles.
        record.insert(QStringLiteral("count"), 2);
        QVERIFY(_server->addFault(record));
        auto state = makeState(_server->url());
        // Declared after the state whose raw pointer it takes, so it is destroyed first.
        UserInfo info(state.data(), true, false);
        // Both spies exist before setActive(), so the very first report cannot be missed.
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        QSignalSpy cycles(&info, &UserInfo::fetchedLastInfo);
        info.setActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 1, 30000);
        QCOMPARE(state->account()->davUser(), QStringLiteral("ALICE"));
        QCOMPARE(state->account()->davDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(quota.size(), 1);
        QCOMPARE(quota.at(0).at(0).toLongLong(), 1000);
        // The record says 1.9 bytes used; the fraction is cut off, not rounded to 2.
        QCOMPARE(quota.at(0).at(1).toLongLong(), 1);
        // The same record again changes nothing; the server's own record, with another quota, does.
        QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 3, 30000);
        // Stopped before the counts are compared, so that no further fetch can change them in
        // between.
        info.setActive(false);
        UserInfo::setIntervals(30000, 5000, 20000);
        QCOMPARE(quota.size(), 2);
        QCOMPARE(state->account()->davUser(), QStringLiteral("alice"));
    }

    // A share link has no user to ask about, but its terms still count: the check must not report "connected"
    // from the encryption step and then the terms as a second outcome.
    void shareLinkWaitsForTheTerms()
    {
        const QByteArray listing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                   "<d:href>/public.php/webdav/</d:href><d:propstat><d:prop><d:getlastmodified>"
                                   "Mon, 01 Jan 2024 00:00:00 GMT</d:getlastmodified></d:prop>"
                                   "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        // The share's WebDAV root gets a ready-made listing, so the login step succeeds and the
        // check reaches the terms.
        QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("^/public.php/webdav"), 207, listing,
            QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("application/xml; charset=utf-8") } })));
        // The terms answer comes late: the share link's other steps are done by then.
        auto terms = statusRule(QStringLiteral("GET"), QStringLiteral("terms_of_service/terms"), 200,
            "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{\"hasSigned\":false}}}");
        // With the answer held back for 1500 ms, a validator that did not wait for the terms would
        // report Connected first, and the count or the status below would be wrong.
        terms.insert(QStringLiteral("delay_ms"), 1500);
        QVERIFY(_server->addFault(terms));
        auto account = Account::create();
        account->setUrl(_server->url(QStringLiteral("s/ShareToken")));
        // Guards the premise: if the s/ShareToken address were not taken for a share link, the
        // test would pass through the ordinary user steps and prove nothing.
        QVERIFY(account->isPublicShareLink());
        account->setCredentials(new TestCredentials(QStringLiteral("ShareToken"), QString()));
        AccountStatePtr state(new ManualAccountState(account));
        const auto outcome = run(state);
        QCOMPARE(outcome.count, 1);
        QCOMPARE(outcome.status, ConnectionValidator::NeedToSignTermsOfService);
    }

    // A redirect of status.php to another host must not move the account there (with its credentials).
    void statusMovedToAnotherHostIsRefused()
    {
        // Same port and same machine, but the name localhost in place of 127.0.0.1. The target can
        // really answer with a status, so a refusal comes from the differing host and not from a
        // dead address.
        auto other = _server->url();
        other.setHost(QStringLiteral("localhost"));
        other.setPath(QStringLiteral("/other/status.php"));
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("status_paths"),
                                                     QJsonArray { QStringLiteral("/other/status.php") } },
            { QStringLiteral("status_redirects"),
            QJsonObject { { QStringLiteral("/status.php"),
                QJsonObject { { QStringLiteral("status"), 301 }, { QStringLiteral("location"), other.toString() } } } } } }));
        auto state = makeState(_server->url());
        QSignalSpy saved(state->account().data(), &Account::wantsAccountSaved);
        const auto outcome = run(state);
        QCOMPARE(outcome.status, ConnectionValidator::StatusNotFound);
        QVERIFY(!outcome.errors.isEmpty());
        // The old URL must stay and nothing may be announced for saving, since a saved foreign
        // address would be used again at the next start.
        QCOMPARE(state->account()->url(), _server->url());
        QCOMPARE(saved.size(), 0);
        // The check has to end before the login step: no PROPFIND, which would carry the
        // credentials, may follow a refused redirect.
        QVERIFY(!loggedRequests().contains(QStringLiteral("PROPFIND /remote.php/dav/files/alice/")));
    }
};

int main(int argc, char **argv)
{
    // The application object comes first because the event loop, timers and network used by the
    // tests need it; being declared first, it also outlives the test object and its server.
    QApplication app(argc, argv);
    TestConnectionValidator test;
    return QTest::qExec(&test, argc, argv);
}

#include "testconnectionvalidator.moc"
