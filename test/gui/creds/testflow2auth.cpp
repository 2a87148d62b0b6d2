// The browser login flow against the test server: the link the browser gets, the countdown and the polls, the
// app password after the user's grant, and the answers that must not log anybody in.

#include "creds/flow2auth.h"

#include "account.h"
#include "davjobtestutils.h"
#include "logintestutils.h"
#include "quietaccount.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace LoginTest;

namespace {
// Both paths are regular expressions, with the dot escaped and the end anchored. Without the $,
// startPath would also match login/v2/poll, and a fault meant for the token request could be spent
// on a poll.
const QString pollPath = QStringLiteral("/index\\.php/login/v2/poll$");
const QString startPath = QStringLiteral("/index\\.php/login/v2$");

// Takes the first argument of each recorded statusChanged, in order of arrival. The second
// argument, the seconds left, is read straight from the spy where a test needs it.
QList<Flow2Auth::PollStatus> statuses(const QSignalSpy &spy)
{
    QList<Flow2Auth::PollStatus> result;
    for (const auto &arguments : spy) {
        result << arguments.at(0).value<Flow2Auth::PollStatus>();
    }
    return result;
}

// One login of a fresh account on the server, with the browser that catches its link.
struct LoginRun
{
    // Builds everything but sends nothing, so a test can still add certificates or faults before
    // it calls flow.start().
    explicit LoginRun(const QUrl &url)
        : account(makeLoginAccount(url))
        , accountUrl(account->url())
        , flow(account.data(), nullptr)
        , status(&flow, &Flow2Auth::statusChanged)
        , result(&flow, &Flow2Auth::result)
    {
    }

    // The order of these members matters. They are initialised from top to bottom, so the account
    // exists before the flow that uses it, and the flow before the spies that watch it.
    // Destruction runs the other way, which keeps the browser catcher around for longer than the
    // flow.
    BrowserCatcher browser;
    AccountPtr account;
    // A copy from before the login, so that tests can show that a refused answer left the
    // account's URL alone.
    QUrl accountUrl;
    Flow2Auth flow;
    QSignalSpy status;
    QSignalSpy result;
};

// Keeps the messages of Error results only. LoggedIn and NotSupported are skipped, so tests that
// must rule those out also look at the spy itself.
QStringList errorTexts(const QSignalSpy &results)
{
    QStringList texts;
    for (const auto &arguments : results) {
        if (arguments.at(0).value<Flow2Auth::Result>() == Flow2Auth::Error) {
            texts << arguments.at(1).toString();
        }
    }
    return texts;
}
} // namespace

// The tests share one plain http server, and each run makes its own account and flow. Only the
// https test starts a server of its own.
class TestFlow2Auth : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;

private Q_SLOTS:
    void initTestCase()
    {
        BrelmontTestServer::Options options;
        options.users = QStringList { QStringLiteral("alice:secret"), QStringLiteral("bob:pw") };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    // Tests count requests from the start of the log, for instance exactly one to login/v2, so
    // nothing of an earlier test or data row may remain on the server.
    void init() { QVERIFY(_server->reset()); }

    void grantedLoginHandsOverAWorkingAppPassword()
    {
        BrowserCatcher browser;
        // The server names its root URL; the account had a path of its own and a trailing slash.
        auto account = makeLoginAccount(_server->url());
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy result(&flow, &Flow2Auth::result);

        flow.start();
        QTRY_COMPARE(browser.opened.size(), 1);
        const auto link = browser.opened.first();
        QVERIFY(link.toString().startsWith(_server->url(QStringLiteral("index.php/login/v2/flow/")).toString()));
        QCOMPARE(flow.loginUrl(), link);
        // The countdown: 3 right after the token, then 2 and 1 on the ticks, then the poll, answered 404.
        QTRY_VERIFY_WITH_TIMEOUT(statuses(status).count(Flow2Auth::PollNow) == 1, 10000);
        // Waits for the answer to that first poll: since nobody has granted the login, the
        // countdown starts over. The recorded statuses are then FetchToken, countdown 3, 2, 1,
        // PollNow, and countdown 3 again.
        QTRY_COMPARE(status.last().at(1).toInt(), 3);
        // Only the first five entries are compared, because the restarted countdown has already
        // added a sixth and may add more.
        QCOMPARE(statuses(status).mid(0, 5),
            (QList<Flow2Auth::PollStatus> { Flow2Auth::FetchToken, Flow2Auth::PollCountdown, Flow2Auth::PollCountdown,
                Flow2Auth::PollCountdown, Flow2Auth::PollNow }));
        QCOMPARE(status.at(2).at(1).toInt(), 2);
        QCOMPARE(status.at(3).at(1).toInt(), 1);
        // A login that is still waiting for its grant is neither an error nor a success, so no
        // result has been emitted.
        QVERIFY(result.isEmpty());

        // The grant has to be on the server before the poll. slotPollNow then asks at once instead
        // of waiting for the countdown to run out.
        QVERIFY(grantLogin(*_server, QStringLiteral("bob")));
        flow.slotPollNow();
        QTRY_COMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        // The arguments of result are the outcome, the error text, the login name and the app
        // password. The account was made without a user name, so bob can only come from the
        // server's answer.
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("bob"));
        QVERIFY(passwordWorks(*_server, QStringLiteral("bob"), result.first().at(3).toString()));
        QVERIFY(flow.loginUrl().isEmpty());
        // The login replaced the account's URL with the server's root. chopped(1) takes the final
        // slash off the expected value, as the account holds the URL without it.
        QCOMPARE(account->url().toString(), _server->url().toString().chopped(1));
        // The flow is over: ticks and poll-now send nothing more.
        const auto polls = DavJobTest::requestsTo(*_server, QStringLiteral("login/v2/poll")).size();
        // The polls made so far are already in the count, so an equal count afterwards means that
        // this call added none.
        flow.slotPollNow();
        QTest::qWait(0);
        QCOMPARE(DavJobTest::requestsTo(*_server, QStringLiteral("login/v2/poll")).size(), polls);
    }

    void secondStartWhileBusyAndPollNowBeforeToken()
    {
        BrowserCatcher browser;
        auto account = makeLoginAccount(_server->url());
        Flow2Auth flow(account.data(), nullptr);
        flow.slotPollNow(); // no token yet: nothing
        flow.openBrowserLogin();
        // The token request of the first call is still under way here, so this second call must
        // start neither another request nor another browser.
        flow.openBrowserLogin();
        QTRY_COMPARE(browser.opened.size(), 1);
        // The text login/v2 is also part of the poll path, so a count of one shows both that there
        // was a single token request and that the early slotPollNow sent nothing.
        QCOMPARE(DavJobTest::requestsTo(*_server, QStringLiteral("login/v2")).size(), 1);
    }

    void loginLinkCarriesAKnownUser_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("knownUser");
        QTest::addColumn<QString>("expectedUser");
        // The space makes sure that the name is encoded into the link and comes back unchanged
        // when decoded.
        QTest::newRow("known user") << QStringLiteral("34.0.4") << QStringLiteral("al ice") << QStringLiteral("al ice");
        QTest::newRow("no user") << QStringLiteral("34.0.4") << QString() << QString();
        QTest::newRow("server without prefill") << QStringLiteral("23.0.0") << QStringLiteral("alice") << QString();
    }

    void loginLinkCarriesAKnownUser()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, knownUser);
        QFETCH(QString, expectedUser);
        BrowserCatcher browser;
        auto account = makeLoginAccount(_server->url(), knownUser);
        // Has to be set before the flow builds its link, because the version decides whether the
        // name is added: alice is left out for 23.0.0, while a name given with 34.0.4 is carried.
        account->setServerVersion(serverVersion);
        Flow2Auth flow(account.data(), nullptr);
        flow.copyLoginLink();
        QTRY_VERIFY(!flow.loginUrl().isEmpty());
        // Copying fills loginUrl and the clipboard but must not open the browser as well.
        QVERIFY(browser.opened.isEmpty());
        const auto copied = QGuiApplication::clipboard()->text();
        QCOMPARE(QUrl(copied), flow.loginUrl());
        // A link without a user item yields an empty string, which equals the empty expected name
        // of the last two rows.
        QCOMPARE(QUrlQuery(flow.loginUrl()).queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded), expectedUser);
        // The server's page sees what the browser would send.
        const auto page = _server->request("GET", flow.loginUrl(), {}, {}, QString(), QString());
        QCOMPARE(page.status, 200);
    }

    // Token answers that start no login: the flow stops quietly or with an error, and never polls.
    void badTokenReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // error tells whether an Error result is expected, opened whether the browser gets a link,
        // and polls whether the flow goes on to its countdown. opened is false in every row.
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("polls");
        const auto self = [](const char *rest) { return QByteArray(rest); };
        QTest::newRow("404") << 404 << QByteArray("{}") << false << false << false;
        QTest::newRow("maintenance") << 503 << QByteArray() << true << false << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << true << false << false;
        QTest::newRow("json error") << 500 << QByteArray("{\"error\":\"broken\"}") << true << false << false;
        QTest::newRow("no login") << 200 << self("{\"poll\":{\"token\":\"t\",\"endpoint\":\"SELF\"}}") << false << false
                                  << false;
        QTest::newRow("no token") << 200 << self("{\"poll\":{\"endpoint\":\"SELF\"},\"login\":\"SELF\"}") << false
                                  << false << false;
        // The port is the server's real one, so the host name is what makes this endpoint foreign.
        QTest::newRow("poll endpoint on another host")
            << 200 << self("{\"poll\":{\"token\":\"t\",\"endpoint\":\"http://localhost:PORT/p\"},\"login\":\"SELF\"}")
            << true << false << false;
        // A link that is no web page is never opened; the link can still be copied while the flow polls.
        QTest::newRow("login link not http")
            << 200 << self("{\"poll\":{\"token\":\"t\",\"endpoint\":\"SELF\"},\"login\":\"file:///etc/passwd\"}")
            << false << false << true;
    }

    void badTokenReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, error);
        QFETCH(bool, opened);
        QFETCH(bool, polls);
        // The server's address is known only at run time, so the rows write SELF and PORT and the
        // test fills them in here.
        body.replace("SELF", _server->url(QStringLiteral("index.php/login/v2/poll")).toEncoded());
        body.replace("PORT", QByteArray::number(_server->url().port()));
        // The rule must be in place before start(), which sends the token request straight away.
        QVERIFY(_server->addFault(DavJobTest::statusRule(QStringLiteral("POST"), startPath, status, body)));

        LoginRun run(_server->url());
        run.flow.start();
        QTRY_COMPARE(DavJobTest::requestsTo(*_server, QStringLiteral("login/v2")).size(), 1);
        if (polls) {
            QTRY_COMPARE(run.result.size(), 1);
            // NotSupported reports that the link could not be opened. It does not end the flow,
            // which still has to reach PollNow.
            QCOMPARE(run.result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
            QTRY_VERIFY_WITH_TIMEOUT(statuses(run.status).contains(Flow2Auth::PollNow), 10000);
        } else {
            // The answer has been dealt with once the flow takes a new start (a copied link, which the server,
            // its fault used up, answers properly); no countdown ran in between.
            QTRY_VERIFY((run.flow.copyLoginLink(), statuses(run.status).size() >= 2));
            QCOMPARE(statuses(run.status).mid(0, 2),
                (QList<Flow2Auth::PollStatus> { Flow2Auth::FetchToken, Flow2Auth::FetchToken }));
            // Nothing of this row is left in flight for the next one.
            QTRY_VERIFY(statuses(run.status).contains(Flow2Auth::CopyLinkToClipboard));
            // Comparing both the error texts and the whole spy means that a quiet row has no
            // result of any kind, and a failing row has its one error and nothing else.
            QCOMPARE(errorTexts(run.result).size(), error ? 1 : 0);
            QCOMPARE(run.result.size(), error ? 1 : 0);
        }
        QCOMPARE(run.browser.opened.isEmpty(), !opened);
        QCOMPARE(run.account->url(), run.accountUrl);
    }

    // Poll answers that log nobody in: an error (or nothing) and the countdown starts again at 3.
    void badPollReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // A part of the expected message. An empty value means that the answer must cause no
        // result at all, only a new countdown.
        QTest::addColumn<QString>("error");
        // Name and password are always filled in, so the server address is the only reason to
        // refuse these answers.
        const auto full = [](const char *server) {
            return QByteArray("{\"server\":\"") + server + "\",\"loginName\":\"alice\",\"appPassword\":\"pw\"}";
        };
        const auto anotherServer = QStringLiteral("another server");
        QTest::newRow("server on another host") << 200 << full("http://localhost:PORT") << anotherServer;
        QTest::newRow("server elsewhere") << 200 << full("https://evil.example") << anotherServer;
        QTest::newRow("server not a web address") << 200 << full("file:///tmp") << anotherServer;
        QTest::newRow("no app password") << 200 << QByteArray("{\"server\":\"SELF\",\"loginName\":\"alice\"}")
                                         << QString();
        QTest::newRow("json array") << 200 << QByteArray("[1]") << QString();
        QTest::newRow("empty object") << 200 << QByteArray("{}") << QString();
        QTest::newRow("not json") << 200 << QByteArray("pending") << QStringLiteral("couldn't parse");
        QTest::newRow("maintenance") << 503 << QByteArray() << QStringLiteral("maintenance");
    }

    void badPollReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Here SELF becomes the server's root, not the poll endpoint as in the token test.
        body.replace("SELF", _server->url().toEncoded());
        body.replace("PORT", QByteArray::number(_server->url().port()));

        LoginRun run(_server->url());
        run.flow.start();
        // Once the link has been opened the flow has its token; before that, slotPollNow would do
        // nothing.
        QTRY_COMPARE(run.browser.opened.size(), 1);
        // Granted before the bad answer is set up, so that the answer alone keeps the user out and
        // the later poll can succeed.
        QVERIFY(grantLogin(*_server));
        QVERIFY(_server->addFault(DavJobTest::statusRule(QStringLiteral("POST"), pollPath, status, body)));
        // Drops the token and countdown entries, so that the next two statuses belong to this poll
        // alone.
        run.status.clear();
        run.flow.slotPollNow();
        QTRY_COMPARE(run.status.size(), 2);
        QCOMPARE(statuses(run.status), (QList<Flow2Auth::PollStatus> { Flow2Auth::PollNow, Flow2Auth::PollCountdown }));
        QCOMPARE(run.status.last().at(1).toInt(), 3);
        const auto errors = errorTexts(run.result);
        if (error.isEmpty()) {
            QVERIFY(run.result.isEmpty());
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
        }
        QCOMPARE(run.account->url(), run.accountUrl);

        // Polling goes on: the real answer still logs in.
        run.flow.slotPollNow();
        // Looks at the last result, because rows with an error text already have that error in the
        // spy.
        QTRY_VERIFY(!run.result.isEmpty() && run.result.last().at(0).value<Flow2Auth::Result>() == Flow2Auth::LoggedIn);
    }

    // A login that started on https takes no http answer: neither a poll endpoint nor a server.
    void httpsLoginRefusesPlainHttpAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("token reply with an http poll endpoint")
            << startPath << QByteArray("{\"poll\":{\"token\":\"t\",\"endpoint\":\"HTTP/p\"},\"login\":\"HTTPS/l\"}");
        QTest::newRow("poll reply with an http server")
            << pollPath << QByteArray("{\"server\":\"HTTP\",\"loginName\":\"alice\",\"appPassword\":\"pw\"}");
        // A missing server field must be refused with the same message as an http one, not taken
        // as the account's own address.
        QTest::newRow("poll reply without a server")
            << pollPath << QByteArray("{\"loginName\":\"alice\",\"appPassword\":\"pw\"}");
    }

    void httpsLoginRefusesPlainHttpAnswers()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        BrelmontTestServer::Options options;
        options.https = true;
        BrelmontTestServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Host and port stay those of the https server, so the scheme is the only difference the
        // flow can object to.
        auto plain = server.url();
        plain.setScheme(QStringLiteral("http"));
        // HTTPS has to be replaced first. HTTP is its beginning, so the other order would put the
        // plain address into "HTTPS/l" and leave a stray S behind. The inserted addresses are
        // lower case and are not matched again.
        body.replace("HTTPS", server.url().toEncoded()).replace("HTTP", plain.toEncoded());

        LoginRun run(server.url());
        run.account->setSslErrorHandler(new ApprovedCertificatesOnly);
        // The server's certificate is approved before the start, so that the requests get through
        // and the error seen is the one about the scheme.
        run.account->addApprovedCerts(QSslCertificate::fromData(server.certificatePem()));
        // A bad token answer must be waiting before the flow starts. A bad poll answer is set up
        // further down, after the token, the opened link and the grant.
        if (path == startPath) {
            QVERIFY(server.addFault(DavJobTest::statusRule(QStringLiteral("POST"), path, 200, body)));
        }
        run.flow.start();
        if (path == pollPath) {
            QTRY_COMPARE_WITH_TIMEOUT(run.browser.opened.size(), 1, 10000);
            QCOMPARE(run.browser.opened.first().scheme(), QStringLiteral("https"));
            QVERIFY(grantLogin(server));
            QVERIFY(server.addFault(DavJobTest::statusRule(QStringLiteral("POST"), path, 200, body)));
            run.flow.slotPollNow();
        }
        QTRY_COMPARE_WITH_TIMEOUT(errorTexts(run.result).size(), 1, 10000);
        QVERIFY2(errorTexts(run.result).first().contains(QStringLiteral("does not start with HTTPS")),
            qPrintable(errorTexts(run.result).first()));
        QCOMPARE(run.account->url(), run.accountUrl);
        if (path == pollPath) {
            // The real answer, over https, still logs in.
            run.flow.slotPollNow();
            // The spy already holds the error checked above, so last() has an entry to read while
            // the poll is still under way.
            QTRY_VERIFY_WITH_TIMEOUT(run.result.last().at(0).value<Flow2Auth::Result>() == Flow2Auth::LoggedIn, 10000);
            QCOMPARE(run.account->url().scheme(), QStringLiteral("https"));
        }
    }
};

// With Qt Gui or Widgets linked, this macro creates a GUI application object, which the clipboard
// check relies on.
QTEST_MAIN(TestFlow2Auth)
#include "testflow2auth.moc"
