// The account's network access against the test server: the user id after credentials, certificate
// decisions on a real TLS handshake, and what installing a server version and capabilities changes.

#include "account.h"
#include "configfile.h"
#include "networkjobs.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"
#include "messagelogtestutils.h"
#include "quietaccount.h"
#include "syncfixture.h"

#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

// Credentials whose secrets arrive when the test says so.
class FetchableCredentials : public TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    // Reports the secrets as fetched at once, inside the call and without a keychain, so a test
    // decides when the account starts to look for its user id.
    void fetchFromKeychain(const QString & = {}) override { Q_EMIT fetched(); }
};

} // namespace

// Each test makes its own account and watches it from outside, through its signals, the server's
// request log and the stored settings. The plain server serves the user id, manager and sync
// tests, the TLS server the certificate tests, and the tests of versions, capabilities and the
// default TLS configuration need neither.
class TestAccountNetwork : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    // Started once and not reset by init(). The certificate tests count the questions put to the
    // handler and the save signals, not requests.
    std::unique_ptr<BrelmontTestServer> _tlsServer;
    QTemporaryDir _confDir;

    // Sends a GET through the account and waits for the reply's end; the network error of the reply.
    static QNetworkReply::NetworkError get(const AccountPtr &account, const QUrl &url)
    {
        // The spy can be attached after sending because the job reports its end from the event
        // loop, which runs only in the wait below.
        const auto job = account->sendRequest("GET", url);
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        // No test here expects TimeoutError, so a request that hangs shows up as a failed
        // comparison.
        if (!finished.wait(20000)) {
            return QNetworkReply::TimeoutError;
        }
        return finished.first().first().value<QNetworkReply *>()->error();
    }

    // Sets a login name but no user id. The account therefore still has to ask the server for the
    // id once the credentials report that they are fetched.
    AccountPtr freshAccount(const QUrl &url)
    {
        auto account = Account::create();
        account->setUrl(url);
        account->setCredentials(new FetchableCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before any account is made, so that the settings written by the tests land in the
        // temporary folder.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        BrelmontTestServer::Options options;
        options.https = true;
        _tlsServer = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_tlsServer->start(), qPrintable(_tlsServer->errorString()));
    }

    // Runs before each data row, so that fault rules and logged requests of one row do not reach
    // the next; the tests that expect exactly one request rely on this.
    void init() { QVERIFY(_server->reset()); }

    void userIdIsFetchedOnceCredentialsArrive()
    {
        const auto account = freshAccount(_server->url());
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);

        account->credentials()->fetchFromKeychain();
        // QSignalSpy::wait() sees only signals emitted from now on. It succeeds because the
        // account holds its signal back until the server has answered.
        QVERIFY(fetched.wait(20000));
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.first().first().value<AbstractCredentials *>(), account->credentials());
        // The stored id, not the fallback to the login name.
        QCOMPARE(account->property("davUser").toString(), QStringLiteral("alice"));
        // The newly learned id is worth storing, so the account asks once to be saved.
        QCOMPARE(saved.size(), 1);

        const auto requests = requestsTo(*_server, QStringLiteral("/ocs/v1.php/cloud/user"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(header(requests.first(), QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));

        // Known now: the next fetch asks nobody.
        account->credentials()->fetchFromKeychain();
        // No wait this time: with the id known, the signal comes within the call itself.
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(requestsTo(*_server, QStringLiteral("/ocs/v1.php/cloud/user")).size(), 1);
    }

    // Three ways to get no id: an HTTP error, HTTP 200 with a failure code inside the OCS body,
    // and a successful OCS answer whose data lacks the id. The last two show that the HTTP status
    // alone does not decide.
    void failedUserIdFetchLeavesTheIdUnset_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray("oops");
        QTest::newRow("ocs failure code") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":997},"data":[]}})");
        QTest::newRow("success without id")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":100},"data":{"display-name":"A"}}})");
    }

    void failedUserIdFetchLeavesTheIdUnset()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QVERIFY(_server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral("cloud/user"), httpStatus, body,
            QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } })));

        const auto account = freshAccount(_server->url());
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        // Has to be announced before the fetch. It also demands the warning, as a message that
        // never appears fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not fetch user id")));
        account->credentials()->fetchFromKeychain();
        // The login goes on, but without an id the server did not give.
        QVERIFY(fetched.wait(20000));
        QCOMPARE(fetched.size(), 1);
        // The login name "alice" must not stand in for the missing id.
        QVERIFY(account->property("davUser").toString().isEmpty());
        // Nothing was learned, so there is nothing to save, unlike after a successful fetch.
        QCOMPARE(saved.size(), 0);
    }

    // The account sends through a new network manager once its credentials change or its connection is made anew;
    // a request still under way on the old one gets its answer all the same. Its job ends, and with it its hold on
    // the account: an account removed meanwhile goes, where an unfinished job would keep it for the whole time-out.
    void requestUnderWayEndsWhenTheManagerIsReplaced_data()
    {
        QTest::addColumn<bool>("newCredentials");
        QTest::newRow("new credentials") << true;
        QTest::newRow("new connection") << false;
    }

    void requestUnderWayEndsWhenTheManagerIsReplaced()
    {
        QFETCH(bool, newCredentials);
        // Holds back one answer for 1.5 seconds, which leaves time to replace the manager while
        // the request is still open.
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("status\\.php") }, { QStringLiteral("count"), 1 },
            { QStringLiteral("action"), QStringLiteral("delay") }, { QStringLiteral("delay_ms"), 1500 } }));
        auto account = freshAccount(_server->url());
        // QPointer owns nothing and turns null when its object is deleted, so the test can watch
        // the old manager and the cookie jar without keeping them alive.
        const QPointer<QNetworkAccessManager> oldManager = account->networkAccessManager();
        const QPointer<QNetworkCookieJar> jar = oldManager->cookieJar();
        const auto job = account->sendRequest("GET", _server->url(QStringLiteral("status.php")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        // Waits until the request has reached the server. Without this the manager could be
        // replaced before anything was sent, and the test would not cover a request under way.
        QVERIFY(QTest::qWaitFor([&] { return !requestsTo(*_server, QStringLiteral("status.php")).isEmpty(); }, 20000));

        if (newCredentials) {
            account->setCredentials(new FetchableCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        } else {
            account->resetNetworkAccessManager();
        }
        // The account has to hand out the new manager at once, while the old one is still busy
        // with its request.
        QVERIFY(account->networkAccessManager() != oldManager.data());
        // The cookies stay the account's.
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar.data());
        // The weak pointer is taken before the test lets go of its own reference. From then on
        // only others, such as the unfinished job, can keep the account alive, and the pointer
        // shows when the last of them is gone.
        const QWeakPointer<Account> held = account;
        account.reset();

        // The answer arrives although both the manager that sent it and the test's hold on the
        // account have been given up.
        QVERIFY(finished.wait(20000));
        const auto *reply = finished.first().first().value<QNetworkReply *>();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // Polls instead of checking once, since the account may be released only some time after
        // the finished signal.
        QTRY_VERIFY_WITH_TIMEOUT(held.isNull(), 20000);
        // The old manager goes too, once it has nothing under way; the account's cookies did not go with it.
        QTRY_VERIFY_WITH_TIMEOUT(oldManager.isNull(), 20000);
    }

    void invalidCredentialsAskForTheAppPasswordFirst()
    {
        const auto account = freshAccount(_server->url());
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        // The signal for invalid credentials is counted without running the event loop, so it has
        // to be emitted within this call. The app password may come at once or later.
        account->handleInvalidCredentials();
        QCOMPARE(invalid.size(), 1);
        // The keychain answers later (empty without a keyring entry), but it is always answered.
        QVERIFY(retrieved.size() == 1 || retrieved.wait(20000));
    }

    void refusedCertificateIsNotAskedAgain()
    {
        const auto account = freshAccount(_tlsServer->url());
        int asked = 0;
        // The handler counts its calls in "asked" and answers each with the given decision, here a
        // refusal.
        account->setSslErrorHandler(new AskingSslErrorHandler(&asked, false));
        const auto statusUrl = _tlsServer->url(QStringLiteral("status.php"));

        QCOMPARE(get(account, statusUrl), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(asked, 1);

        // A fresh connection meets the same certificate: it fails without a question.
        account->resetNetworkAccessManager();
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Certs not trusted by user decision")));
        QCOMPARE(get(account, statusUrl), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(asked, 1);
        // A refusal is remembered apart from the approvals and must not leave the certificate in
        // their list.
        QVERIFY(account->approvedCerts().isEmpty());

        // Once the refusals are forgotten the user is asked again.
        account->resetRejectedCertificates();
        // Forgetting the refusals is not enough for the test: a new manager makes sure that the
        // next request opens a new connection and meets the certificate again.
        account->resetNetworkAccessManager();
        QCOMPARE(get(account, statusUrl), QNetworkReply::SslHandshakeFailedError);
        // One question from the first attempt and one from the third; the second attempt added
        // none.
        QCOMPARE(asked, 2);
    }

    void approvedCertificateIsRememberedAndSavedOnce()
    {
        const auto account = freshAccount(_tlsServer->url());
        int asked = 0;
        account->setSslErrorHandler(new AskingSslErrorHandler(&asked, true));
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        const auto statusUrl = _tlsServer->url(QStringLiteral("status.php"));

        QCOMPARE(get(account, statusUrl), QNetworkReply::NoError);
        QCOMPARE(asked, 1);
        // The approval is part of the account's stored data, so giving it asks for one save.
        QCOMPARE(saved.size(), 1);
        const auto serverCert = QSslCertificate::fromData(_tlsServer->certificatePem(), QSsl::Pem);
        // Makes sure that the PEM text gave a certificate; otherwise the next comparison could
        // succeed with two empty lists.
        QCOMPARE(serverCert.size(), 1);
        QCOMPARE(account->approvedCerts(), serverCert);

        // Forces a second handshake with the same certificate. It has to pass on the remembered
        // approval: no new question, no second save and no duplicate in the list.
        account->resetNetworkAccessManager();
        QCOMPARE(get(account, statusUrl), QNetworkReply::NoError);
        QCOMPARE(asked, 1);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->approvedCerts().size(), 1);
    }

    // With nobody to decide, a certificate error counts as a refusal: the request fails and a
    // warning names the cause.
    void withoutHandlerCertificateErrorsFail()
    {
        const auto account = freshAccount(_tlsServer->url());
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("called without valid SSL error handler for account")));
        QCOMPARE(get(account, _tlsServer->url(QStringLiteral("status.php"))), QNetworkReply::SslHandshakeFailedError);
    }

    void defaultSslConfigurationKeepsResumption()
    {
        const auto account = Account::create();
        const auto config = account->getOrCreateSslConfig();
        // These options switch features off, so "not set" means that session tickets, sharing and
        // persistence stay available for resuming a session.
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionSharing));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionPersistence));
        QVERIFY(!config.ocspStaplingEnabled());
        // The default is built for the caller and not stored: the account's own configuration
        // stays null after the call.
        QVERIFY(account->sslConfiguration().isNull());

        // A stored configuration wins over the default.
        auto stored = QSslConfiguration::defaultConfiguration();
        // A protocol other than Qt's default serves as a mark that shows which configuration comes
        // back.
        stored.setProtocol(QSsl::TlsV1_3OrLater);
        account->setSslConfiguration(stored);
        QCOMPARE(account->getOrCreateSslConfig().protocol(), QSsl::TlsV1_3OrLater);
    }

    // The number holds one byte each for major, minor and patch: 28.0.3 becomes 0x1C, 0x00, 0x03,
    // thus 0x1C0003. A missing, empty, unparsable or negative part counts as 0 and keeps its
    // place, so "25..3" has patch 3, not minor 3.
    void versionPacking_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expected");
        QTest::newRow("plain") << QStringLiteral("28.0.3") << 0x1C0003;
        QTest::newRow("fourth part ignored") << QStringLiteral("29.0.4.1") << 0x1D0004;
        QTest::newRow("major only") << QStringLiteral("25") << 0x190000;
        QTest::newRow("empty middle") << QStringLiteral("25..3") << 0x190003;
        QTest::newRow("unparsable") << QStringLiteral("beta") << 0;
        QTest::newRow("empty") << QString() << 0;
        // A part beyond one byte must not turn into a higher neighbour.
        QTest::newRow("minor 256 clamped") << QStringLiteral("20.256.0") << 0x14FF00;
        // 300 is 0x12C. Added without a limit it would give 0x1B022C, which reads as 27.2.44;
        // limited to 0xFF the minor version stays 1.
        QTest::newRow("patch 300 clamped") << QStringLiteral("27.1.300") << 0x1B01FF;
        QTest::newRow("negative part") << QStringLiteral("27.-1.2") << 0x1B0002;
    }

    void versionPacking()
    {
        QFETCH(QString, version);
        QFETCH(int, expected);
        const auto account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), expected);
        // 0x1BFFFF against 0x1C0000: the highest 27 still sorts below the first 28, which is what
        // makes the packed numbers comparable.
        QVERIFY(Account::makeServerVersion(27, 255, 255) < Account::makeServerVersion(28, 0, 0));
        // An unlimited minor of 256 would carry into the major byte and make both sides equal.
        QVERIFY(Account::makeServerVersion(27, 256, 0) < Account::makeServerVersion(28, 0, 0));
        // 40000 shifted by 16 bits is 2621440000, beyond the 2147483647 a signed 32-bit int can
        // hold; the major part needs a limit too, or the result could turn negative.
        QVERIFY(Account::makeServerVersion(40000, 0, 0) > 0);
    }

    void capabilitiesSetThemingAndChannelPolicy()
    {
        // Sets a known starting channel, because the settings outlive a single account and the
        // checks below compare against what is stored.
        ConfigFile().setDesktopEnterpriseChannel(QStringLiteral("stable"));
        const auto account = Account::create();
        const auto support = [](bool subscription, const QString &channel) {
            return QVariantMap { { QStringLiteral("hasValidSubscription"), subscription },
                { QStringLiteral("desktopEnterpriseChannel"), channel } };
        };

        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        account->setCapabilities({ { QStringLiteral("theming"),
                                       QVariantMap { { QStringLiteral("color"), QStringLiteral("#ffffff") },
                                           { QStringLiteral("color-text"), QStringLiteral("#000000") } } },
            { QStringLiteral("support"), support(true, QStringLiteral("enterprise")) } });
        QCOMPARE(changed.size(), 1);
        QCOMPARE(account->serverColor(), QColor(Qt::white));
        QCOMPARE(account->headerTextColor(), QColor(Qt::black));
        // A light server colour gets a darker accent: white comes back with its brightness divided
        // by 1.89.
        QCOMPARE(account->accentColor(), QColor(Qt::white).darker(189));
        QVERIFY(account->serverHasValidSubscription());
        // The subscription is kept twice, in the account and in the settings; the next step shows
        // that the two can differ.
        QVERIFY(ConfigFile().serverHasValidSubscription());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Enterprise);
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));

        // Without theming the colours stay; the server can never lower the channel or the subscription setting.
        account->setCapabilities({ { QStringLiteral("support"), support(false, QStringLiteral("beta")) } });
        // The signal comes with each call, even when the new capabilities carry no theming.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(account->serverColor(), QColor(Qt::white));
        QCOMPARE(account->headerTextColor(), QColor(Qt::black));
        // The account follows the latest answer, no subscription and the beta channel, while the
        // settings keep the earlier subscription and "enterprise".
        QVERIFY(!account->serverHasValidSubscription());
        QVERIFY(ConfigFile().serverHasValidSubscription());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Beta);
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));

        // A dark colour is its own accent.
        account->setCapabilities(
            { { QStringLiteral("theming"), QVariantMap { { QStringLiteral("color"), QStringLiteral("#102030") } } } });
        QCOMPARE(account->accentColor(), QColor(QStringLiteral("#102030")));
    }

    void syncRunLogsWhetherTheServerSpeaksHttp2_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::newRow("HTTP/2") << true;
        QTest::newRow("HTTP/1.1") << false;
    }

    void syncRunLogsWhetherTheServerSpeaksHttp2()
    {
        QFETCH(bool, http2);
        SyncFixture fixture(*_server);
        const auto error = fixture.setUp();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const auto account = fixture.account();
        QVERIFY(!account->isHttp2Supported());
        // The version doubles as a search mark: the log line is found below by this text.
        account->setServerVersion(QStringLiteral("31.0.2"));
        // The row sets the flag by hand, so the logged text depends on the account's state and not
        // on what the test server can speak.
        account->setHttp2Supported(http2);
        QCOMPARE(account->isHttp2Supported(), http2);

        const auto engine = fixture.makeEngine();
        // Created after the fixture and the engine are ready, right before the run whose messages
        // are of interest.
        MessageLog log;
        const auto run = fixture.runEngine(*engine);
        QVERIFY(run.finished);
        const auto lines = log.messages().filter(QStringLiteral("Server \"31.0.2\""));
        // One line per run, no more; the check also guards the call to first() below against an
        // empty list.
        QCOMPARE(lines.size(), 1);
        // Compared with the flag and not just required, so the HTTP/1.1 row fails if the text
        // appears there.
        QCOMPARE(lines.first().contains(QStringLiteral("Using HTTP/2")), http2);
    }
};

// Runs the tests with a QCoreApplication, without a GUI; its event loop delivers the network
// answers. The .moc include after it is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestAccountNetwork)
#include "testaccountnetwork.moc"
