// Server probes against the test server: status.php where it is, in a sub-folder, moved or silent; the
// cost-free URL; and the choice of the authentication type.

#include "checkserverjob.h"
#include "determineauthtypejob.h"

#include "davjobtestutils.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

// What one probe reported. The three signals share one counter, so a signalCount of 1 shows that
// exactly one of them came, and came once.
struct ProbeOutcome
{
    int signalCount = 0;
    bool found = false;
    bool timedOut = false;
    // Its meaning depends on the signal: the server's base URL when an instance was found, but the
    // requested status.php URL after a timeout. It stays empty when nothing was found.
    QUrl url;
    QJsonObject info;
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// The first argument lists the paths at which the server has a status.php; with an empty list it
// has none and answers 404. The redirects are keyed by the path they answer.
QJsonObject statusConfig(const QStringList &paths, const QJsonObject &redirects = {})
{
    return QJsonObject { { QStringLiteral("status_paths"), QJsonArray::fromStringList(paths) },
        { QStringLiteral("status_redirects"), redirects } };
}

// The location is written as a full URL, so a redirect can lead to the other server.
QJsonObject redirect(int status, const QUrl &location)
{
    return QJsonObject { { QStringLiteral("status"), status }, { QStringLiteral("location"), location.toString() } };
}

} // namespace

// Runs three kinds of jobs against local servers. The status.php tests go through probe(), which
// turns the job's signals into a ProbeOutcome; the others watch their job directly. Many tests
// also count the logged requests, because the number of attempts is part of the expected
// behaviour.
class TestCheckServerJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    // The place redirects lead to. Its request log tells whether a job followed one.
    std::unique_ptr<BrelmontTestServer> _other;

    // Starts a job and returns once it has deleted itself. The lambdas write into a local
    // variable, so the function has to wait for the job's end and not just for its first signal;
    // that way a second signal would be counted too.
    ProbeOutcome probe(const AccountPtr &account, qint64 timeoutMs = 0)
    {
        ProbeOutcome outcome;
        auto job = new CheckServerJob(account);
        QPointer<CheckServerJob> guard(job);
        connect(job, &CheckServerJob::instanceFound, this, [&](const QUrl &url, const QJsonObject &info) {
            ++outcome.signalCount;
            outcome.found = true;
            outcome.url = url;
            outcome.info = info;
        });
        connect(job, &CheckServerJob::instanceNotFound, this, [&](QNetworkReply *reply) {
            ++outcome.signalCount;
            // The values are copied out here because the reply need not outlive the signal.
            outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            outcome.error = reply->error();
        });
        connect(job, &CheckServerJob::timeout, this, [&](const QUrl &url) {
            ++outcome.signalCount;
            outcome.timedOut = true;
            outcome.url = url;
        });
        // With 0 the job keeps its own timeout.
        if (timeoutMs > 0) {
            job->setTimeout(timeoutMs);
        }
        job->start();
        // The QTRY macro contains a return without a value, which does not compile in a function
        // that returns a ProbeOutcome. The lambda returns void and takes it.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000); }();
        return outcome;
    }

    // Matches status.php in any folder, so it counts all attempts of a probe together.
    int statusRequests(BrelmontTestServer &server) { return requestsTo(server, QStringLiteral("status.php")).size(); }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _other = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_other->start(), qPrintable(_other->errorString()));
    }

    void init()
    {
        // Both servers are reset, or a redirect or fault set by one test would still answer in the
        // next.
        QVERIFY(_server->reset());
        QVERIFY(_other->reset());
    }

    // ---- status.php -----------------------------------------------------------------------------------------

    void foundAtTheAccountUrl()
    {
        const auto outcome = probe(makeAccount(_server->url()));
        QCOMPARE(outcome.signalCount, 1);
        QVERIFY(outcome.found);
        QCOMPARE(outcome.url, _server->url());
        QVERIFY(CheckServerJob::installed(outcome.info));
        // version() keeps all four parts, while versionString() is the shorter form with three.
        QCOMPARE(CheckServerJob::version(outcome.info), QStringLiteral("34.0.4.1"));
        QCOMPARE(CheckServerJob::versionString(outcome.info), QStringLiteral("34.0.4"));
        // A hit at the first place ends the search; the sub-folder is not asked.
        QCOMPARE(statusRequests(*_server), 1);
    }

    void foundInTheSubFolderIsReportedThere()
    {
        // Only the sub-folder has a status.php, so the first request gets a 404 and the job makes
        // its second attempt there.
        QVERIFY(_server->setConfig(statusConfig({ QStringLiteral("/brelmont/status.php") })));
        const auto outcome = probe(makeAccount(_server->url()));
        QCOMPARE(outcome.signalCount, 1);
        QVERIFY(outcome.found);
        // the server answers below the sub-folder: its WebDAV and OCS paths are there too
        QCOMPARE(outcome.url, _server->url(QStringLiteral("brelmont")));
        const auto requests = requestsTo(*_server, QStringLiteral("status.php"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).value(QStringLiteral("path")).toString(), QStringLiteral("/status.php"));
        QCOMPARE(requests.at(1).value(QStringLiteral("path")).toString(), QStringLiteral("/brelmont/status.php"));
    }

    void accountUrlWithAPath()
    {
        // The sub-folder is added to the account's own path and not to the root of the host:
        // /cloud leads to /cloud/brelmont.
        QVERIFY(_server->setConfig(statusConfig({ QStringLiteral("/cloud/brelmont/status.php") })));
        const auto outcome = probe(makeAccount(_server->url(QStringLiteral("cloud"))));
        QVERIFY(outcome.found);
        QCOMPARE(outcome.url, _server->url(QStringLiteral("cloud/brelmont")));
    }

    void notFoundTwiceStops()
    {
        QVERIFY(_server->setConfig(statusConfig({})));
        const auto outcome = probe(makeAccount(_server->url()));
        QCOMPARE(outcome.signalCount, 1);
        QVERIFY(!outcome.found);
        QCOMPARE(outcome.httpStatus, 404);
        QCOMPARE(outcome.error, QNetworkReply::ContentNotFoundError);
        // One request for each of the two places, then the job gives up and reports the 404.
        QCOMPARE(statusRequests(*_server), 2);
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("installed");

        // An instance counts as found when the answer is JSON with an "installed" key, whatever
        // its value. installed() is stricter and accepts only the boolean true, so the text "yes"
        // in the next row is found but not installed.
        QTest::newRow("installed false") << 200 << QByteArray("{\"installed\":false,\"version\":\"9.0\"}") << true
                                         << false;
        QTest::newRow("installed text") << 200 << QByteArray("{\"installed\":\"yes\"}") << true << false;
        QTest::newRow("no installed key") << 200 << QByteArray("{\"version\":\"34.0\"}") << false << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>hello</html>") << false << false;
        QTest::newRow("empty body") << 200 << QByteArray() << false << false;
        // The body alone would pass; the status 500 rules it out.
        QTest::newRow("server error") << 500 << QByteArray("{\"installed\":true}") << false << false;
        // This is valid JSON that says installed, 25 + 5000 + 2 = 5027 bytes long, so its length
        // is the sole reason for the refusal.
        QTest::newRow("too long to judge")
            << 200 << "{\"installed\":true,\"pad\":\"" + QByteArray(5000, 'x') + "\"}" << false << false;
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, found);
        QFETCH(bool, installed);

        QVERIFY(_server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral("^/status\\.php$"), status, body,
            QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } })));
        const auto outcome = probe(makeAccount(_server->url()));
        QCOMPARE(outcome.signalCount, 1);
        QCOMPARE(outcome.found, found);
        QCOMPARE(CheckServerJob::installed(outcome.info), installed);
        // Unlike a 404, a wrong answer is final: the sub-folder is not tried after it.
        QCOMPARE(statusRequests(*_server), 1);
    }

    void permanentRedirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("moves");

        // A permanent redirect (301, 308) changes the reported URL. A temporary one (302, 307) is
        // followed as well, but the account's URL stays.
        QTest::newRow("301") << 301 << true;
        QTest::newRow("308") << 308 << true;
        QTest::newRow("302") << 302 << false;
        QTest::newRow("307") << 307 << false;
    }

    void permanentRedirects()
    {
        QFETCH(int, status);
        QFETCH(bool, moves);

        // The reported URL is the redirect's target without status.php: sub/status.php gives sub.
        const auto target = _other->url(QStringLiteral("sub/status.php"));
        QVERIFY(_server->setConfig(statusConfig({}, { { QStringLiteral("/status.php"), redirect(status, target) } })));
        QVERIFY(_other->setConfig(statusConfig({ QStringLiteral("/sub/status.php") })));
        const auto outcome = probe(makeAccount(_server->url()));
        QVERIFY(outcome.found);
        QCOMPARE(outcome.url, moves ? _other->url(QStringLiteral("sub")) : _server->url());
    }

    void temporaryRedirectStopsLaterMoves()
    {
        // 302 to another server, which answers 301 to a third place: the server did not move for good
        QVERIFY(_server->setConfig(statusConfig({ QStringLiteral("/final/status.php") },
            { { QStringLiteral("/status.php"), redirect(302, _other->url(QStringLiteral("status.php"))) } })));
        QVERIFY(_other->setConfig(statusConfig({},
            { { QStringLiteral("/status.php"), redirect(301, _server->url(QStringLiteral("final/status.php"))) } })));
        // The path is /status.php, then 302 to the other server, then 301 to /final/status.php.
        // The instance is found there, but the 301 comes after a temporary hop and no longer
        // counts, so the first URL is reported and not /final.
        const auto outcome = probe(makeAccount(_server->url()));
        QVERIFY(outcome.found);
        QCOMPARE(outcome.url, _server->url());
        QCOMPARE(statusRequests(*_other), 1);
    }

    void chainOfPermanentRedirectsMovesHopByHop()
    {
        QVERIFY(_server->setConfig(statusConfig({ QStringLiteral("/b/status.php") },
            { { QStringLiteral("/status.php"), redirect(301, _other->url(QStringLiteral("a/status.php"))) } })));
        QVERIFY(_other->setConfig(statusConfig(
            {}, { { QStringLiteral("/a/status.php"), redirect(308, _server->url(QStringLiteral("b/status.php"))) } })));
        // Both hops are permanent: 301 to /a on the other server, then 308 back to /b on the
        // first. The URL follows each of them and ends at /b.
        const auto outcome = probe(makeAccount(_server->url()));
        QVERIFY(outcome.found);
        QCOMPARE(outcome.url, _server->url(QStringLiteral("b")));
    }

    void silentServerTimesOut()
    {
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("status\\.php") },
            { QStringLiteral("action"), QStringLiteral("silent") } }));
        // The 300 ms stay far below the 20 seconds probe() waits, so it is the job's own timeout
        // that ends it.
        const auto outcome = probe(makeAccount(_server->url()), 300);
        QCOMPARE(outcome.signalCount, 1);
        QVERIFY(outcome.timedOut);
        QCOMPARE(outcome.url, _server->url(QStringLiteral("status.php")));
        QVERIFY(_server->clearFaults());
    }

    // ---- cost-free URL --------------------------------------------------------------------------------------

    void costFreeUrl_data()
    {
        QTest::addColumn<int>("faultStatus"); // 0: the server answers itself
        QTest::addColumn<int>("expected");

        // The job hands on the status it received as it is; telling a portal's 302 from the
        // expected 204 is left to its caller.
        QTest::newRow("no content") << 0 << 204;
        QTest::newRow("captive portal") << 302 << 302;
        QTest::newRow("permanent") << 308 << 308;
        QTest::newRow("ok with content") << 200 << 200;
    }

    void costFreeUrl()
    {
        QFETCH(int, faultStatus);
        QFETCH(int, expected);

        if (faultStatus) {
            // The Location header points to the other server in every faulted row, so a followed
            // redirect would leave a request in that server's log. The last check of this test
            // expects none.
            QVERIFY(_server->addFault(
                statusRule(QStringLiteral("GET"), QStringLiteral("^/index\\.php/204$"), faultStatus, "portal",
                    QJsonObject { { QStringLiteral("Location"), _other->url(QStringLiteral("login")).toString() } })));
        }
        auto job = new CheckRedirectCostFreeUrlJob(makeAccount(_server->url()));
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first().first().toInt(), expected);
        QCOMPARE(requestsTo(*_server, QStringLiteral("/index.php/204")).size(), 1);
        QCOMPARE(requestsTo(*_other).size(), 0);
    }

    void costFreeUrlWithoutServer()
    {
        // Listening and closing again yields a port on which nothing answers, so the connection
        // fails.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const auto port = closed.serverPort();
        closed.close();
        auto job = new CheckRedirectCostFreeUrlJob(makeAccount(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Without a connection there is no HTTP status, and the job reports 0.
        QCOMPARE(finished.first().first().toInt(), 0);
    }

    // ---- authentication type --------------------------------------------------------------------------------

    void authType_data()
    {
        QTest::addColumn<int>("getStatus"); // 0: the server's own answer, a 401 with a Basic challenge
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expected");

        // The column holds an int, so the enum values are converted once here.
        const int basic = DetermineAuthTypeJob::Basic;
        const int flow = DetermineAuthTypeJob::LoginFlowV2;
        QTest::newRow("basic challenge, new server") << 0 << QString() << false << QStringLiteral("34.0.4") << basic;
        // A Bearer challenge gives Basic although the server is newer than 16, so here the
        // challenge outweighs the version.
        QTest::newRow("bearer challenge")
            << 401 << QStringLiteral("Bearer realm=\"x\"") << false << QStringLiteral("30.0.0") << basic;
        QTest::newRow("lower-case challenge")
            << 401 << QStringLiteral("basic realm=\"x\"") << false << QStringLiteral("16.0.0") << flow;
        // Without such a challenge the version decides, and the limit lies at 16: 16.0.0 gives the
        // login flow, 15.9.9 and an unknown version give Basic.
        QTest::newRow("200, server 16") << 200 << QString() << false << QStringLiteral("16.0.0") << flow;
        QTest::newRow("200, server 15") << 200 << QString() << false << QStringLiteral("15.9.9") << basic;
        QTest::newRow("200, version unknown") << 200 << QString() << false << QString() << basic;
        QTest::newRow("500, server 20") << 500 << QString() << false << QStringLiteral("20.0.0") << flow;
        // Version 20 would lead to the login flow, but a public link gets Basic regardless.
        QTest::newRow("public link, server 20") << 200 << QString() << true << QStringLiteral("20.0.0") << basic;
    }

    void authType()
    {
        QFETCH(int, getStatus);
        QFETCH(QString, challenge);
        QFETCH(bool, publicLink);
        QFETCH(QString, version);
        QFETCH(int, expected);

        if (getStatus) {
            QJsonObject headers;
            if (!challenge.isEmpty()) {
                headers.insert(QStringLiteral("WWW-Authenticate"), challenge);
            }
            // The fault covers just the GET of the root; the PROPFIND still gets the server's own
            // answer.
            QVERIFY(_server->addFault(
                statusRule(QStringLiteral("GET"), QStringLiteral("^/$"), getStatus, "page", headers)));
        }
        auto account
            = publicLink ? makeAccount(_server->url(QStringLiteral("s/SHARETOKEN"))) : makeAccount(_server->url());
        // Makes sure the account took the URL for a share link, as the last row would otherwise
        // test an ordinary account.
        QCOMPARE(account->isPublicShareLink(), publicLink);
        // The version is set by hand, as no status.php is requested in this test.
        account->setServerVersion(version);

        auto job = new DetermineAuthTypeJob(account);
        QPointer<DetermineAuthTypeJob> guard(job);
        // A list shows a repeated verdict as well as a wrong one; it must hold exactly one entry
        // when the job is gone.
        QList<int> verdicts;
        connect(job, &DetermineAuthTypeJob::authType, this,
            [&verdicts](DetermineAuthTypeJob::AuthType type) { verdicts << type; });
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
        QCOMPARE(verdicts, QList<int>({ expected }));

        // both probes went out, and neither carried credentials
        const auto requests = requestsTo(*_server);
        QCOMPARE(requests.size(), 2);
        QStringList methods;
        for (const auto &request : requests) {
            methods << request.value(QStringLiteral("method")).toString();
            QCOMPARE(header(request, QStringLiteral("Authorization")), QByteArray());
        }
        // The order in which the two probes arrive is not part of the test, so the methods are
        // sorted before they are compared.
        methods.sort();
        QCOMPARE(methods, QStringList({ QStringLiteral("GET"), QStringLiteral("PROPFIND") }));
    }
};

QTEST_GUILESS_MAIN(TestCheckServerJob)
#include "testcheckserverjob.moc"
