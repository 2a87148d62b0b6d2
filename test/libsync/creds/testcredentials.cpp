// Credentials: keychain entry names, request authorization, reply judgement, and the HTTP credentials'
// keychain entries with the move from the old key layout. Runs inside a private Secret Service.

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "account.h"
#include "configfile.h"
#include "httpcredentials.h"
#include "keychainchunk.h"
#include "networkjobs.h"
#include "utility.h"

#include "brelmonttestserver.h"
#include "keychaintestutils.h"
#include "testcertificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// A finished reply with a chosen error and no network behind it, so stillValid can be called
// directly. QNetworkReply leaves abort and readData to its subclasses, and setError is protected,
// which is why a class is needed at all.
class FakeReply : public QNetworkReply
{
public:
    explicit FakeReply(NetworkError error)
    {
        // setError only records the code; it emits no signal, so whoever holds this reply has to
        // be handed it, as stillValid does here.
        setError(error, QString());
        open(QIODevice::ReadOnly);
    }
    void abort() override { }

protected:
    // -1 means there is nothing to read and nothing will come, so code that looks for an error
    // body in the reply finds an empty one.
    qint64 readData(char *, qint64) override { return -1; }
};

// Exposes what the derived kinds of the GUI read.
class TestHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Emits asked() at once and leaves user and password as they are. No dialog opens, so a code
    // path that falls back to asking cannot block the run.
    void askFromUser() override { Q_EMIT asked(); }
    // The password that invalidateToken has just taken out of use. persistThenFetch follows it
    // through its two stages: still here after invalidateToken, gone after forgetSensitiveData.
    QString previousPassword() const { return _previousPassword; }
    QString fetchErrorString() const { return _fetchErrorString; }
    // What the programs' own kinds set when the user picks a certificate and key in PEM form.
    void setClientCertificate(const QSslCertificate &certificate, const QSslKey &key)
    {
        // Sets the two fields and nothing else: no keychain entry is written until persist is
        // called. Both tests that use it do so before the credentials are given to an account.
        _clientSslCertificate = certificate;
        _clientSslKey = key;
    }
};

// Tests with this address look at the request that was built or at the keychain, not at an answer,
// so no server has to listen there. The trailing slash matches the form keychainKey gives a URL,
// as its "slash added" row shows.
const QString serverUrl = QStringLiteral("http://127.0.0.1:1/");

// Callers create the credentials with new and hand them over; none deletes them afterwards. The
// settings go in before the credentials because a reader built without a user must know its user
// from the http_user setting as soon as this returns, which persistThenFetch checks.
AccountPtr accountWith(AbstractCredentials *credentials, const QVariantMap &settings = {})
{
    auto account = Account::create();
    account->setUrl(QUrl(serverUrl));
    // The id is part of the keychain entry names, so it has to stay equal to the "4" in key()
    // below. setProperty finds the property by name; a misspelt name would only create a dynamic
    // property and leave the account's id unchanged.
    account->setProperty("id", QStringLiteral("4"));
    account->setSettingsMap(settings);
    account->setCredentials(credentials);
    return account;
}

// The name of an entry of the account of accountWith, in the layout given.
QString key(const QString &userPart, KeychainLayout layout = KeychainLayout::Configuration)
{
    const auto id = layout == KeychainLayout::Configuration ? QStringLiteral("4:") + ConfigFile::keychainTag()
        : layout == KeychainLayout::AccountId               ? QStringLiteral("4")
                                                            : QString();
    return AbstractCredentials::keychainKey(serverUrl, userPart, id);
}

using TestCertificates::fileContents;
using TestCertificates::openssl;

// What the server saw of the account's last request: the certificate's common name and the authorization.
struct Seen
{
    // The field order matters: lastRequest fills this struct by position, and three of the four
    // fields are text, so swapping the first two would still compile.
    QString path;
    QString clientCert;
    QByteArray authorization;
    // Stays 0 when the log is empty, which no HTTP answer has, so a comparison with a real status
    // such as 207 fails instead of passing on nothing.
    int status = 0;
};

// Turns the newest entry of the server's request log into a Seen. An empty log gives a default
// Seen. A header or certificate that the entry lacks becomes an empty value, so "no Authorization
// sent" can be compared with an empty QByteArray.
Seen lastRequest(BrelmontTestServer &server)
{
    const auto log = server.requests();
    if (log.isEmpty()) {
        return {};
    }
    const auto entry = log.last().toObject();
    const auto headers = entry.value(QStringLiteral("headers")).toObject();
    return { entry.value(QStringLiteral("path")).toString(), entry.value(QStringLiteral("client_cert")).toString(),
        headers.value(QStringLiteral("Authorization")).toString().toUtf8(),
        entry.value(QStringLiteral("status")).toInt() };
}

// The account registry's writer as far as credential settings go: every valid entry of the account's map into
// the account's group of the settings file (it adds and overwrites, it never removes).
void saveLikeTheRegistry(const AccountPtr &account)
{
    // Connected to wantsAccountSaved in the bundle tests, it stands in for the part of the program
    // that writes accounts to disk. An entry with an invalid value is skipped, so its old value
    // stays in the file. That is why the check for a vanished http_clientCertPkcs12 can only pass
    // when the key was removed from the file by other means.
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(account->id());
    const auto map = account->settingsMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().isValid()) {
            settings->setValue(it.key(), it.value());
        }
    }
    settings->endGroup();
    // Written out now, since a test reads the raw bytes of the file soon after a save.
    settings->sync();
}

// The keys of the account's group in the settings file.
QStringList savedKeys(const QString &accountId)
{
    // Gives the names as stored, with their "http_" prefix, whereas credentialSetting takes them
    // without it: the setting "user" is the key "http_user" here.
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(accountId);
    return settings->childKeys();
}

// A value kept in chunks under the account's keychain entries, read whole; empty when there is none.
QByteArray readChunked(const AccountPtr &account, const QString &key)
{
    // Waits for the job and joins the chunks. A missing entry and a failed read both come back
    // empty; the callers compare with a bundle known not to be empty, so either one fails the
    // test.
    auto job = new KeychainChunk::ReadJob(account.data(), key, KeychainLayout::Configuration);
    return job->exec() ? job->binaryData() : QByteArray();
}

// A TLS server that asks every client for a certificate but takes connections without one, and records what
// each connection presented (a null certificate when none); it answers every request with 200.
class CertificateProbe : public QTcpServer
{
public:
    CertificateProbe(const QSslCertificate &certificate, const QSslKey &key)
        : _certificate(certificate)
        , _key(key)
    {
    }

    // One element for each finished handshake, a null certificate included. The size therefore
    // tells whether a client came at all, and the element whether it showed a certificate; a test
    // needs both, because an empty list alone would also mean that nobody connected.
    QList<QSslCertificate> presented;

protected:
    // Replaces the QTcpServer default, which would create a plain QTcpSocket and queue it as a
    // pending connection. The sockets made here are not queued: each handles itself through the
    // connections below and belongs to this server until it is disconnected.
    void incomingConnection(qintptr descriptor) override
    {
        auto socket = new QSslSocket(this);
        // A descriptor the socket cannot take over leaves nothing to serve. The socket is dropped
        // and nothing is added to presented.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(_certificate);
        socket->setPrivateKey(_key);
        // QueryPeer sends the certificate request but does not insist on an answer. With
        // VerifyPeer a client without a certificate would fail the handshake, and the very case
        // the test expects would never be recorded.
        socket->setPeerVerifyMode(QSslSocket::QueryPeer);
        // A client certificate issued by the test's own CA is unknown to this socket and would
        // raise errors. Ignoring them lets the handshake finish, so a certificate that should not
        // have been shown is recorded rather than hidden behind a failed connection.
        connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
        // Read at encrypted and not earlier, because the peer's certificate is only settled once
        // the handshake is over.
        connect(socket, &QSslSocket::encrypted, this, [this, socket] { presented << socket->peerCertificate(); });
        // A request may arrive in several pieces, so the bytes are gathered in a property of the
        // socket until the blank line that ends the headers. If "GET / HTTP/1.1" comes first and
        // the rest later, the first call only stores it and the second one answers.
        connect(socket, &QSslSocket::readyRead, socket, [socket] {
            auto received = socket->property("received").toByteArray() + socket->readAll();
            socket->setProperty("received", received);
            if (received.contains("\r\n\r\n")) {
                // The length of 2 counts the body "ok". Connection: close tells the client not to
                // reuse the connection, so a further request would show up as a further handshake.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                // disconnectFromHost sends what is still waiting to be written before it closes,
                // so the answer is not cut off.
                socket->disconnectFromHost();
            }
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Comes last: the certificate, key, verify mode and signal connections have to be in place
        // before the handshake begins.
        socket->startServerEncryption();
    }

private:
    QSslCertificate _certificate;
    QSslKey _key;
};

} // namespace

// Some state outlives a single test: the configuration folder, the keychain and, once started, the
// TLS server with its request log. Tests keep apart by using user names of their own or by
// removing the entries they wrote, and they clear the log where an older request could be mistaken
// for a new one. A new test that stores entries has to do the same.
class TestCredentials : public QObject
{
    Q_OBJECT
    QTemporaryDir _configDir;

    // ---- a server over TLS that demands a client certificate of its own CA ----
    QTemporaryDir _certDir;
    // Null until startTlsServer has gone through completely, so a null check is enough to learn
    // whether the server can be used. It is then shared by the later tests.
    std::unique_ptr<BrelmontTestServer> _tlsServer;
    // Taken from the running server; tlsAccount adds it to the trusted certificates of each
    // account.
    QSslCertificate _serverCertificate;

    QString certFile(const QString &name) const { return _certDir.filePath(name); }

    // The CA, two client certificates (an RSA and an EC key) and a PKCS#12 bundle of the RSA one, made with
    // the openssl command; then the server that takes only certificates of that CA.
    void startTlsServer()
    {
        // Later calls return at once, so each test may call this without knowing which one ran
        // first. A failed QVERIFY only leaves this function, not the calling test, which is why
        // every caller goes on with QVERIFY(_tlsServer). After a failure the member is still null
        // and the next call tries again from the start.
        if (_tlsServer) {
            return;
        }
        QVERIFY(_certDir.isValid());
        const auto dir = _certDir.path();
        // A failure inside a lambda returns from the lambda alone. The test is marked as failed
        // but the code after the call still runs, hence the currentTestFailed checks further down.
        const auto run = [&dir](const QStringList &arguments) {
            const auto error = openssl(dir, arguments);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        };
        // For the helpers that return an error text themselves; an empty text means success.
        const auto made = [](const QString &error) { QVERIFY2(error.isEmpty(), qPrintable(error)); };
        made(TestCertificates::makeCa(dir, QStringLiteral("Test CA")));
        for (const auto &[name, newKey] :
            { std::pair { QStringLiteral("rsa-client"), QStringList { QStringLiteral("rsa:2048") } },
                std::pair { QStringLiteral("ec-client"), TestCertificates::ecKey() } }) {
            // In the first round this catches a failed CA, in the second a failed RSA certificate.
            // Without it the openssl calls that need those files would add misleading errors of
            // their own.
            if (QTest::currentTestFailed()) {
                return;
            }
            made(TestCertificates::makeClientCertificate(dir, name, newKey));
        }
        // The same EC key in its traditional ("EC PRIVATE KEY") form.
        run({ QStringLiteral("ec"), QStringLiteral("-in"), QStringLiteral("ec-client-key.pem"), QStringLiteral("-out"),
            QStringLiteral("ec-client-key-sec1.pem") });
        // The passphrase "p12-Secret" is repeated in the tests, which pass it to the credentials
        // or write it to the keychain. Changing it here alone would leave them unable to open the
        // bundle.
        run({ QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"),
            QStringLiteral("rsa-client.pem"), QStringLiteral("-inkey"), QStringLiteral("rsa-client-key.pem"),
            QStringLiteral("-out"), QStringLiteral("rsa-client.p12"), QStringLiteral("-passout"),
            QStringLiteral("pass:p12-Secret") });
        // Covers the last certificate and the two conversions above; the server is not started on
        // an incomplete set of files.
        if (QTest::currentTestFailed()) {
            return;
        }

        BrelmontTestServer::Options options;
        options.https = true;
        // One user per key form, so that the keychain entries of one do not meet those of another.
        options.users = QStringList { QStringLiteral("alice:secret"), QStringLiteral("pem-rsa:secret"),
            QStringLiteral("pem-ec:secret"), QStringLiteral("pem-ec-sec1:secret"), QStringLiteral("moved:secret") };
        // This option makes a client certificate of the test CA a condition for connecting;
        // theServerRefusesRequestsWithoutACertificate confirms it before the other TLS tests build
        // on it.
        options.clientCaFile = certFile(QStringLiteral("ca.pem"));
        options.clientCertificate = QSslCertificate(fileContents(certFile(QStringLiteral("ec-client.pem"))));
        options.clientKey = QSslKey(fileContents(certFile(QStringLiteral("ec-client-key.pem"))), QSsl::Ec);
        // Unreadable PEM text gives a null object and no error, so a bad file has to be caught
        // here by hand.
        QVERIFY(!options.clientCertificate.isNull());
        QVERIFY(!options.clientKey.isNull());
        auto server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        _serverCertificate = QSslCertificate(server->certificatePem());
        QVERIFY(!_serverCertificate.isNull());
        // Moved into the member only after the start succeeded and the certificate was read. Any
        // early return above destroys the local server and leaves the member null.
        _tlsServer = std::move(server);
    }

    // An account of the TLS server that trusts its certificate; settings as the account's settings would hold.
    AccountPtr tlsAccount(AbstractCredentials *credentials, const QVariantMap &settings = {})
    {
        // The counterpart of accountWith for the running TLS server; startTlsServer must have
        // succeeded before. The id "9" is repeated in tlsKey and in the tests that write entries
        // or settings by hand, so they have to change together.
        auto account = Account::create();
        account->setUrl(_tlsServer->url());
        account->setProperty("id", QStringLiteral("9"));
        account->setSettingsMap(settings);
        auto ssl = QSslConfiguration::defaultConfiguration();
        // Added to the default configuration, not put in place of it. Without this certificate the
        // account would reject the server during the handshake and every request would fail.
        ssl.addCaCertificate(_serverCertificate);
        account->setSslConfiguration(ssl);
        // Must come before the user is read on the next statement: credentials created without
        // arguments learn their user from the settings of the account they are given to.
        account->setCredentials(credentials);
        // The user is known from the start (or from the settings): no user-id request after a fetch.
        account->setDavUser(credentials->user());
        return account;
    }

    // The name of an entry in the configuration's own layout. The part "alice_clientKeyPEM" gives
    // a name ending in "alice_clientKeyPEM:", the server's URL, ":9:" and the tag. It needs the
    // running server for the URL and the configuration folder that the account uses for the tag.
    QString tlsKey(const QString &userPart) const
    {
        return AbstractCredentials::keychainKey(
            _tlsServer->url().toString(), userPart, QStringLiteral("9:") + ConfigFile::keychainTag());
    }

    // One request of the account to its server: a PROPFIND of the user's files, or, without credentials,
    // the status; the reply's error.
    static QNetworkReply::NetworkError propfind(const AccountPtr &account, bool withoutCredentials = false)
    {
        // Sends the request and runs the event loop until the job is gone, so a caller can look at
        // the server's log right after it returns. The result is the reply's error: NoError for
        // success, TimeoutError when the job did not end within 20 seconds.
        QNetworkRequest request;
        // Asks for the folder itself and not its contents, which keeps the answer small.
        request.setRawHeader("Depth", "0");
        if (withoutCredentials) {
            // Leaves out the password but not the client certificate, which belongs to the
            // connection; clientCertificateBundleIsKeptInTheKeychain relies on that difference.
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        auto job = withoutCredentials
            ? account->sendRequest("GET", Utility::concatUrlPath(account->url(), QStringLiteral("status.php")), request)
            : account->sendRequest("PROPFIND", account->davUrl(), request);
        // A failing start value: if the job ended without finishedSignal, the caller would get
        // this error and not a false success.
        auto error = QNetworkReply::UnknownNetworkError;
        QObject::connect(
            job, &SimpleNetworkJob::finishedSignal, job, [&error](QNetworkReply *reply) { error = reply->error(); });
        // Waits for the end of the job object, which comes after finishedSignal, so the error has
        // been stored by the time the wait returns.
        QSignalSpy done(job, &QObject::destroyed);
        if (!done.wait(20000)) {
            return QNetworkReply::TimeoutError;
        }
        return error;
    }

private Q_SLOTS:
    // Qt Test runs this before all other slots. The temporary folder is set before the first
    // ConfigFile is created, so the settings are written there and not to the folder of the person
    // running the tests.
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
        // The settings object names the program, and so the prefix of keychain entries.
        ConfigFile();
    }

    void keychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("expected");
        // Read when the rows are made, after initTestCase has set the program's name; this is the
        // prefix expected where the row gives no name of its own.
        const auto app = QCoreApplication::applicationName();
        QTest::newRow("full") << QStringLiteral("https://h/") << QStringLiteral("jane") << QStringLiteral("2")
                              << QStringLiteral("A") << QStringLiteral("A_jane:https://h/:2");
        QTest::newRow("slash added") << QStringLiteral("https://h/sub") << QStringLiteral("jane") << QString()
                                     << QStringLiteral("A") << QStringLiteral("A_jane:https://h/sub/");
        QTest::newRow("program name as prefix")
            << QStringLiteral("https://h/") << QStringLiteral("jane_clientKeyPEM") << QStringLiteral("2") << QString()
            << app + QStringLiteral("_jane_clientKeyPEM:https://h/:2");
        QTest::newRow("empty url") << QString() << QStringLiteral("jane") << QStringLiteral("2") << QString()
                                   << QString();
        QTest::newRow("empty user") << QStringLiteral("https://h/") << QString() << QStringLiteral("2") << QString()
                                    << QString();
    }

    void keychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, id);
        QFETCH(QString, appName);
        QFETCH(QString, expected);
        QCOMPARE(AbstractCredentials::keychainKey(url, user, id, appName), expected);
    }

    // The signal comes from within fetchFromKeychain, with no event loop in between, so the spy
    // already holds it on the next line. Callers must have connected to fetched before they call.
    void dummyCredentialsFetchAtOnce()
    {
        DummyCredentials dummy;
        QSignalSpy fetched(&dummy, &AbstractCredentials::fetched);
        dummy.fetchFromKeychain();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(dummy.wasFetched());
        QVERIFY(dummy.ready());
        QCOMPARE(dummy.authType(), QStringLiteral("dummy"));
    }

    void sameOrigin_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("identical") << QStringLiteral("https://h/") << QStringLiteral("https://h/x?y") << true;
        QTest::newRow("https default port spelled out")
            << QStringLiteral("https://h/") << QStringLiteral("https://h:443/x") << true;
        QTest::newRow("http default port spelled out")
            << QStringLiteral("http://h:80/") << QStringLiteral("http://h/x") << true;
        QTest::newRow("host in other case")
            << QStringLiteral("https://Cloud.EXAMPLE.org/") << QStringLiteral("https://cloud.example.org/") << true;
        // Host and effective port are equal here, 443 on both sides; only the scheme differs. A
        // comparison of host and port alone would accept it and send in the clear what belongs to
        // an https account.
        QTest::newRow("http on the https port")
            << QStringLiteral("https://h/") << QStringLiteral("http://h:443/x") << false;
        QTest::newRow("https on the http port")
            << QStringLiteral("http://h/") << QStringLiteral("https://h:80/x") << false;
        QTest::newRow("same explicit port, other scheme")
            << QStringLiteral("https://h:8443/") << QStringLiteral("http://h:8443/") << false;
        QTest::newRow("other port") << QStringLiteral("https://h/") << QStringLiteral("https://h:8443/") << false;
        QTest::newRow("other host") << QStringLiteral("https://h/") << QStringLiteral("https://h2/") << false;
        QTest::newRow("sub-domain") << QStringLiteral("https://h.org/") << QStringLiteral("https://x.h.org/") << false;
        // Two URLs without a host do not count as the same origin, although all their compared
        // parts are equal.
        QTest::newRow("no host") << QStringLiteral("file:///a") << QStringLiteral("file:///b") << false;
        QTest::newRow("relative") << QStringLiteral("https://h/") << QStringLiteral("/x") << false;
    }

    void sameOrigin()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(AbstractCredentials::isSameOrigin(QUrl(a), QUrl(b)), same);
        // The relation has to hold in both directions, so each row also covers its mirror image.
        QCOMPARE(AbstractCredentials::isSameOrigin(QUrl(b), QUrl(a)), same);
    }

    // Whether an address may be loaded with an account's credentials (thumbnails, icons, images of the server).
    void mayLoadWithCredentials_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        const auto root = QStringLiteral("https://h/");
        const auto sub = QStringLiteral("https://h/cloud");
        QTest::newRow("root account, any path") << root << QStringLiteral("https://h/core/preview?fileId=1") << true;
        QTest::newRow("root account without slash") << QStringLiteral("https://h") << QStringLiteral("https://h/x") << true;
        QTest::newRow("under the account path") << sub << QStringLiteral("https://h/cloud/core/preview") << true;
        QTest::newRow("the account path itself") << sub << QStringLiteral("https://h/cloud") << true;
        QTest::newRow("account path with slash") << sub + QLatin1Char('/') << QStringLiteral("https://h/cloud/x") << true;
        QTest::newRow("prefix without a boundary") << sub << QStringLiteral("https://h/cloudy/x") << false;
        QTest::newRow("beside the account path") << sub << QStringLiteral("https://h/other/x") << false;
        // The dot segments are resolved before the paths are compared: "/cloud/../other" is
        // "/other", which lies outside, though its text starts with "/cloud/". The next row asks
        // the same for dots written as "%2e".
        QTest::newRow("dot segments leave the path") << sub << QStringLiteral("https://h/cloud/../other") << false;
        QTest::newRow("encoded dots") << sub << QStringLiteral("https://h/cloud/%2e%2e/other") << false;
        // An encoded slash belongs to the name of a segment. "/cloud%2Fx" is one segment beside
        // "/cloud", not an entry in it.
        QTest::newRow("encoded slash is no boundary") << sub << QStringLiteral("https://h/cloud%2Fx") << false;
        QTest::newRow("default port spelled out") << sub << QStringLiteral("https://h:443/cloud/x") << true;
        QTest::newRow("other port") << sub << QStringLiteral("https://h:8443/cloud/x") << false;
        QTest::newRow("other scheme") << sub << QStringLiteral("http://h/cloud/x") << false;
        QTest::newRow("other host") << sub << QStringLiteral("https://evil.example/cloud/x") << false;
        // Everything before the "@" is user info, so the host of this URL is evil.example and "h"
        // is merely a user name. A check on the text of the URL would be misled.
        QTest::newRow("user info with another host") << sub << QStringLiteral("https://h@evil.example/cloud/x") << false;
        QTest::newRow("relative") << sub << QStringLiteral("/cloud/x") << false;
        // An empty account URL allows nothing, not everything, even though an empty path is a
        // prefix of any path.
        QTest::newRow("no account") << QString() << QStringLiteral("https://h/x") << false;
    }

    void mayLoadWithCredentials()
    {
        QFETCH(QString, account);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(AbstractCredentials::mayLoadWithCredentials(QUrl(account), QUrl(url)), allowed);
    }

    // A different rule from isSameOrigin: the port may change and http may become https, but the
    // host must stay and https must not fall back to http.
    void safeServerMove_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("safe");
        QTest::newRow("same host, other path")
            << QStringLiteral("https://h/") << QStringLiteral("https://H/cloud") << true;
        QTest::newRow("same host, other port")
            << QStringLiteral("https://h/") << QStringLiteral("https://h:8443/") << true;
        QTest::newRow("upgrade to https") << QStringLiteral("http://h/") << QStringLiteral("https://h/") << true;
        // Staying on http loses nothing the account had before, so it is accepted, here together
        // with a change from port 81 to 80.
        QTest::newRow("plain http stays") << QStringLiteral("http://h:81/") << QStringLiteral("http://h/") << true;
        QTest::newRow("downgrade to http") << QStringLiteral("https://h/") << QStringLiteral("http://h/") << false;
        QTest::newRow("other host") << QStringLiteral("https://h/") << QStringLiteral("https://evil/") << false;
        // Hosts are compared by name, without resolving them, so two names for the same machine
        // count as different servers.
        QTest::newRow("loopback by name")
            << QStringLiteral("http://127.0.0.1/") << QStringLiteral("http://localhost/") << false;
        QTest::newRow("sub-domain") << QStringLiteral("https://h.org/") << QStringLiteral("https://x.h.org/") << false;
        QTest::newRow("other scheme") << QStringLiteral("https://h/") << QStringLiteral("ftp://h/") << false;
        QTest::newRow("relative") << QStringLiteral("https://h/") << QStringLiteral("/x") << false;
        QTest::newRow("empty") << QStringLiteral("https://h/") << QString() << false;
    }

    void safeServerMove()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, safe);
        QCOMPARE(AbstractCredentials::isSafeServerMove(QUrl(from), QUrl(to)), safe);
    }

    // Where an authenticated WebDAV check that was redirected moves the account: only to the same server, and only
    // when the target is the account's WebDAV path under another server root.
    void movedServerUrl_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("moved");
        const auto dav = QStringLiteral("/remote.php/dav/files/alice/");
        QTest::newRow("another path") << u"https://h/"_s << u"https://h/cloud"_s + dav << u"https://h/cloud"_s;
        QTest::newRow("to the root") << u"https://h/cloud"_s << u"https://h"_s + dav << u"https://h"_s;
        QTest::newRow("doubled slash") << u"https://h/"_s << u"https://h/"_s + dav << u"https://h/"_s;
        QTest::newRow("query dropped") << u"https://h/"_s << u"https://h/c"_s + dav + u"?x=1"_s << u"https://h/c"_s;
        QTest::newRow("encoded path") << u"https://h/"_s << u"https://h/my%20cloud"_s + dav
                                      << u"https://h/my%20cloud"_s;
        QTest::newRow("upgrade to https") << u"http://h/"_s << u"https://h/c"_s + dav << u"https://h/c"_s;
        QTest::newRow("downgrade to http") << u"https://h/"_s << u"http://h/c"_s + dav << QString();
        QTest::newRow("another host") << u"https://h/"_s << u"https://evil/c"_s + dav << QString();
        QTest::newRow("another host, doubled slash") << u"https://h/"_s << u"https://evil/"_s + dav << QString();
        // The user's name is part of the path that has to match, so a redirect into another user's
        // files does not move the account.
        QTest::newRow("another user's files") << u"https://h/"_s << u"https://h/c/remote.php/dav/files/bob/"_s
                                              << QString();
        // The target must end in the whole WebDAV path; with the final slash missing it no longer
        // does and is refused.
        QTest::newRow("no trailing slash") << u"https://h/"_s << u"https://h/c"_s + dav.chopped(1) << QString();
        QTest::newRow("not WebDAV") << u"https://h/"_s << u"https://h/login"_s << QString();
    }

    void movedServerUrl()
    {
        QFETCH(QString, account);
        QFETCH(QString, target);
        QFETCH(QString, moved);
        // QUrl of an empty string is an empty URL, so the rows without a move compare with the
        // value that stands for "no new address".
        QCOMPARE(AbstractCredentials::movedServerUrl(QUrl(account), QUrl(target),
                     QStringLiteral("/remote.php/dav/files/alice/")),
            QUrl(moved));
    }

    // The expected value is the complete header; an empty one means that the request must carry no
    // Authorization. The password goes out only to the account's own origin, and only if the
    // request does not carry the attribute that forbids it.
    void requestAuthorization_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("requestUrl");
        QTest::addColumn<bool>("dontAdd");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("own server") << serverUrl << QStringLiteral("jane") << QStringLiteral("pw")
                                    << serverUrl + QStringLiteral("x") << false
                                    << "Basic " + QByteArray("jane:pw").toBase64();
        QTest::newRow("utf-8") << serverUrl << QStringLiteral("jöhn") << QStringLiteral("pä$") << serverUrl << false
                               << "Basic " + QStringLiteral("jöhn:pä$").toUtf8().toBase64();
        QTest::newRow("told not to") << serverUrl << QStringLiteral("jane") << QStringLiteral("pw") << serverUrl << true
                                     << QByteArray();
        QTest::newRow("another host") << serverUrl << QStringLiteral("jane") << QStringLiteral("pw")
                                      << QStringLiteral("http://127.0.0.2:1/x") << false << QByteArray();
        QTest::newRow("another port") << serverUrl << QStringLiteral("jane") << QStringLiteral("pw")
                                      << QStringLiteral("http://127.0.0.1:2/x") << false << QByteArray();
        QTest::newRow("no password") << serverUrl << QStringLiteral("jane") << QString() << serverUrl << false
                                     << QByteArray();
        // User info in the request's URL serves as a fallback: "u:p" is used only because the
        // credentials have no password. The row after it shows that the account's own "jane:pw"
        // wins when both exist.
        QTest::newRow("from the URL when no password")
            << serverUrl << QStringLiteral("jane") << QString() << QStringLiteral("http://u:p@127.0.0.1:1/") << false
            << "Basic " + QByteArray("u:p").toBase64();
        QTest::newRow("URL ignored when the credentials have one")
            << serverUrl << QStringLiteral("jane") << QStringLiteral("pw") << QStringLiteral("http://u:p@127.0.0.1:1/")
            << false << "Basic " + QByteArray("jane:pw").toBase64();
        // The https account uses port 443 by default, so host and port match this http address.
        // The scheme alone keeps the password off an unencrypted connection.
        QTest::newRow("https account, http on its port")
            << QStringLiteral("https://127.0.0.1/") << QStringLiteral("jane") << QStringLiteral("pw")
            << QStringLiteral("http://127.0.0.1:443/icon.svg") << false << QByteArray();
        QTest::newRow("http account, https on its port")
            << QStringLiteral("http://127.0.0.1:1/") << QStringLiteral("jane") << QStringLiteral("pw")
            << QStringLiteral("https://127.0.0.1:1/x") << false << QByteArray();
        QTest::newRow("default port spelled out")
            << QStringLiteral("https://127.0.0.1/") << QStringLiteral("jane") << QStringLiteral("pw")
            << QStringLiteral("https://127.0.0.1:443/x") << false << "Basic " + QByteArray("jane:pw").toBase64();
    }

    // The header is put on while the request is being created, so it can be read from the reply at
    // once. No event loop runs and no server has to answer, which lets the rows name any address.
    void requestAuthorization()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, requestUrl);
        QFETCH(bool, dontAdd);
        QFETCH(QByteArray, authorization);
        auto credentials = new TestHttpCredentials(user, password);
        auto account = accountWith(credentials);
        // Replaces the address that accountWith has set, since some rows need an https account.
        account->setUrl(QUrl(accountUrl));
        QNetworkRequest request;
        if (dontAdd) {
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", QUrl(requestUrl), request));
        QCOMPARE(reply->request().rawHeader("Authorization"), authorization);
    }

    // A network manager may outlive the credentials that created it. Using it afterwards must
    // neither touch the destroyed object nor send a password. The reply is declared after the
    // manager and is therefore destroyed before it.
    void credentialsGoneMeansNoAuthorization()
    {
        auto credentials = std::make_unique<TestHttpCredentials>(QStringLiteral("jane"), QStringLiteral("pw"));
        std::unique_ptr<QNetworkAccessManager> manager(credentials->createQNAM());
        credentials.reset();
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(QUrl(serverUrl))));
        QVERIFY(reply->request().rawHeader("Authorization").isEmpty());
    }

    // A refused login can show up as an authentication error or as a cancelled request that
    // carries the mark. The mark counts only together with the cancellation: a missing file with
    // the mark says nothing against the password, and a cancellation without it may have any other
    // cause.
    void stillValid_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no error") << int(QNetworkReply::NoError) << false << true;
        QTest::newRow("authentication required") << int(QNetworkReply::AuthenticationRequiredError) << false << false;
        QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << false << true;
        QTest::newRow("cancelled after a challenge") << int(QNetworkReply::OperationCanceledError) << true << false;
        QTest::newRow("other error, marked") << int(QNetworkReply::ContentNotFoundError) << true << true;
    }

    void stillValid()
    {
        QFETCH(int, error);
        QFETCH(bool, marked);
        QFETCH(bool, valid);
        TestHttpCredentials credentials(QStringLiteral("jane"), QStringLiteral("pw"));
        FakeReply reply(static_cast<QNetworkReply::NetworkError>(error));
        // The mark is a dynamic property found by its name. If the name here and the one
        // stillValid reads drift apart, the "cancelled after a challenge" row fails.
        reply.setProperty("corvel-authentication-failed", marked);
        QCOMPARE(credentials.stillValid(&reply), valid);
    }

    // Follows one password through its life: persisted by one account, fetched by a second that
    // shares only the settings, then invalidated and forgotten. The fetch proves that the password
    // came from the keychain, because nothing else passes from the first account to the second.
    void persistThenFetch()
    {
        const auto password = QStringLiteral("S3cret-Passw0rd!");
        ConfigFile().setUseUploadLimit(0); // the settings file exists, so it is read below
        auto writer = new TestHttpCredentials(QStringLiteral("jane"), password);
        auto account = accountWith(writer);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        writer->persist();
        // The request to save the account is emitted within persist itself, so it can be checked
        // without waiting. The keychain write is asynchronous and needs the timed comparison two
        // lines on.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("jane"));
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(key(QStringLiteral("jane"))).data, password.toUtf8(), 10000);

        auto reader = new TestHttpCredentials;
        auto second = accountWith(reader, account->settingsMap());
        QCOMPARE(reader->user(), QStringLiteral("jane"));
        QSignalSpy fetched(reader, &AbstractCredentials::fetched);
        // With credentials in hand the account asks the server for the user id; that request (to a closed
        // port here) must end before the account goes, or it keeps the account alive past the test.
        QSignalSpy accountFetched(second.data(), &Account::credentialsFetched);
        reader->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(accountFetched.size(), 1, 10000);
        QVERIFY(reader->ready());
        QCOMPARE(reader->password(), password);
        // Checked only after the account's own request has ended, so that a second, late signal
        // would be counted too.
        QCOMPARE(fetched.size(), 1);

        // The settings file holds nothing secret.
        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(password.toUtf8()));

        // Clears the password in memory at once and keeps it as the previous one; the removal of
        // the keychain entry follows later, hence the wait for EntryNotFound.
        reader->invalidateToken();
        QVERIFY(!reader->ready());
        QVERIFY(reader->password().isEmpty());
        QCOMPARE(reader->previousPassword(), password);
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(key(QStringLiteral("jane"))).error, QKeychain::EntryNotFound, 10000);
        // Drops the previous password as well, so no copy is left in the credentials.
        reader->forgetSensitiveData();
        QVERIFY(reader->previousPassword().isEmpty());
    }

    // Entries of an older layout move to the configuration's own: those without the account id go, those that
    // every configuration folder with the account shared stay for the others. Either is read once.
    void oldLayoutEntriesAreMigrated_data()
    {
        // The kept column tells what happens to the old entry after the move. An entry without the
        // account id is removed; one with the bare id "4" stays, as another configuration folder
        // may not have read it yet.
        QTest::addColumn<KeychainLayout>("layout");
        QTest::addColumn<bool>("kept");
        QTest::newRow("without the account id") << KeychainLayout::NoAccountId << false;
        QTest::newRow("shared by every configuration") << KeychainLayout::AccountId << true;
    }

    void oldLayoutEntriesAreMigrated()
    {
        QFETCH(KeychainLayout, layout);
        QFETCH(bool, kept);
        // Only the old name is filled, so the password compared below can only have come through
        // the fallback from the configuration's own entry to the older one.
        QCOMPARE(KeychainTest::write(key(QStringLiteral("olduser"), layout), "legacy-pw"), QKeychain::NoError);
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials, { { QStringLiteral("http_user"), QStringLiteral("olduser") } });
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("legacy-pw"));
        // The credentials are ready as soon as the old entry is read, while the copy to the new
        // name and the removal of the old one go on afterwards. Both need the timed comparison.
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(key(QStringLiteral("olduser"))).data, QByteArray("legacy-pw"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(key(QStringLiteral("olduser"), layout)).error,
            kept ? QKeychain::NoError : QKeychain::EntryNotFound, 10000);
        QCOMPARE(fetched.size(), 1);

        // once read, only the configuration's own entry counts
        credentials->invalidateToken();
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(key(QStringLiteral("olduser"))).error, QKeychain::EntryNotFound, 10000);
        QSignalSpy again(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(again.wait(10000));
        QVERIFY(!credentials->ready());
        // Takes the shared entry away so that it cannot reach a later test. The result is not
        // checked, because in the first row the entry is already gone.
        KeychainTest::remove(key(QStringLiteral("olduser"), layout));
    }

    // The same account in two configuration folders: each reads its own password.
    void eachConfigurationReadsItsOwn()
    {
        // The two folders share account id, user and URL, so the entry names differ by the
        // configuration's tag alone. The folder is switched just long enough to compute the second
        // name, then set back.
        QTemporaryDir other;
        QVERIFY(other.isValid());
        const auto ownKey = key(QStringLiteral("jane"));
        QCOMPARE(KeychainTest::write(ownKey, "of-this-configuration"), QKeychain::NoError);
        ConfigFile::setConfDir(other.path());
        const auto otherKey = key(QStringLiteral("jane"));
        ConfigFile::setConfDir(_configDir.path());
        QVERIFY(otherKey != ownKey);
        QCOMPARE(KeychainTest::write(otherKey, "of-the-other"), QKeychain::NoError);
        // Starts from a new account each time, so no password is left over from an earlier call.
        // The text returned after a timeout matches neither stored password and shows in the
        // failure message what went wrong.
        const auto fetchedPassword = [] {
            auto credentials = new TestHttpCredentials;
            auto account = accountWith(credentials, { { QStringLiteral("http_user"), QStringLiteral("jane") } });
            QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
            credentials->fetchFromKeychain();
            return fetched.wait(10000) ? credentials->password() : QStringLiteral("<not fetched>");
        };
        QCOMPARE(fetchedPassword(), QStringLiteral("of-this-configuration"));
        ConfigFile::setConfDir(other.path());
        // A failed comparison returns from the test early; without the guard all later tests would
        // use a folder that no longer exists. The guard is declared after the temporary folder and
        // thus runs before that folder is deleted.
        const auto restore = qScopeGuard([this] { ConfigFile::setConfDir(_configDir.path()); });
        QCOMPARE(fetchedPassword(), QStringLiteral("of-the-other"));
        // Both names were computed beforehand, so they are right no matter which folder is set
        // now.
        KeychainTest::remove(ownKey);
        KeychainTest::remove(otherKey);
    }

    // An absent entry is a normal outcome and not a failure: fetched still comes, exactly once,
    // with ready() false and no error text. Code waiting for the signal can then go on to ask the
    // user.
    void fetchWithNothingStored()
    {
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials, { { QStringLiteral("http_user"), QStringLiteral("nobody") } });
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->fetchErrorString().isEmpty());
        QCOMPARE(fetched.size(), 1);
    }

    // ---- client certificates over TLS ---------------------------------------------------------------------

    void theServerRefusesRequestsWithoutACertificate()
    {
        startTlsServer();
        QVERIFY(_tlsServer);
        const auto account = tlsAccount(new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // The log is shared by all TLS tests, so it is emptied first; otherwise the check for no
        // requests would see those of an earlier test.
        QVERIFY(_tlsServer->clearRequests());
        QVERIFY(propfind(account) != QNetworkReply::NoError);
        // An error alone could also be an HTTP refusal. The empty log shows that the connection
        // was turned away before any request was taken, so the certificate is demanded by TLS
        // itself.
        QVERIFY(_tlsServer->requests().isEmpty());
    }

    // Takes a PKCS#12 bundle the whole way: used straight from the constructor, persisted, read
    // back by new credentials and persisted again. The server's log shows after each request which
    // certificate was really presented.
    void clientCertificateBundleIsKeptInTheKeychain()
    {
        startTlsServer();
        QVERIFY(_tlsServer);
        const auto bundle = fileContents(certFile(QStringLiteral("rsa-client.p12")));
        // More than one keychain entry holds.
        QVERIFY(bundle.size() > KeychainChunk::ChunkSize);
        // The constructor opens the bundle with the passphrase right away, so certificate and key
        // can be read, and used for a request, before anything touches the keychain.
        auto writer = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"), bundle, "p12-Secret");
        QCOMPARE(writer->clientSslCertificate().subjectInfo(QSslCertificate::CommonName),
            QStringList { QStringLiteral("rsa-client") });
        QVERIFY(!writer->clientSslKey().isNull());
        // Kept for comparison with what the second account reads back; the local name key hides
        // the function key() here, and the TLS tests use tlsKey instead.
        const auto certificate = writer->clientSslCertificate();
        const auto key = writer->clientSslKey();

        const auto account = tlsAccount(writer);
        connect(account.data(), &Account::wantsAccountSaved, this, &saveLikeTheRegistry);
        QCOMPARE(propfind(account), QNetworkReply::NoError);
        auto seen = lastRequest(*_tlsServer);
        QCOMPARE(seen.clientCert, QStringLiteral("rsa-client"));
        QCOMPARE(seen.authorization, "Basic " + QByteArrayLiteral("alice:secret").toBase64());
        // 207 Multi-Status is the normal success answer to a PROPFIND, so the server accepted both
        // the certificate and the password.
        QCOMPARE(seen.status, 207);

        // The bundle (in chunks), its password and the password go to the keychain, no PEM entries; the password
        // is written last.
        writer->persist();
        // Once the last entry has arrived, the others must exist as well, so they are read below
        // without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(tlsKey(QStringLiteral("alice"))).data, QByteArray("secret"), 10000);
        QCOMPARE(readChunked(account, QStringLiteral("alice_clientCertPkcs12")), bundle);
        // The first chunk is stored under the plain name without a number and holds exactly the
        // first ChunkSize bytes. The comparison of the joined chunks above would not notice a
        // different split.
        QCOMPARE(KeychainTest::read(tlsKey(QStringLiteral("alice_clientCertPkcs12"))).data,
            bundle.left(KeychainChunk::ChunkSize));
        QCOMPARE(KeychainTest::read(tlsKey(QStringLiteral("alice_clientCertPassword"))).data, QByteArray("p12-Secret"));
        QCOMPARE(
            KeychainTest::read(tlsKey(QStringLiteral("alice_clientCertificatePEM"))).error, QKeychain::EntryNotFound);
        QCOMPARE(KeychainTest::read(tlsKey(QStringLiteral("alice_clientKeyPEM"))).error, QKeychain::EntryNotFound);

        // The settings hold the user, nothing of the bundle: not the account's map, not the file.
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        QVERIFY(account->credentialSetting(QStringLiteral("clientCertPkcs12")).isNull());
        QVERIFY(savedKeys(account->id()).contains(QStringLiteral("http_user")));
        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("clientCertPkcs12"));

        // A second start reads the bundle from the keychain and opens it with the password kept there.
        auto reader = new TestHttpCredentials;
        // Gets the first account's settings and no secret, so both the bundle and its passphrase
        // have to come from the keychain.
        const auto second = tlsAccount(reader, account->settingsMap());
        QSignalSpy fetched(reader, &AbstractCredentials::fetched);
        reader->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(reader->ready());
        QCOMPARE(reader->clientSslCertificate(), certificate);
        QCOMPARE(reader->clientSslKey(), key);
        QCOMPARE(propfind(second), QNetworkReply::NoError);
        seen = lastRequest(*_tlsServer);
        QCOMPARE(seen.clientCert, QStringLiteral("rsa-client"));
        QCOMPARE(seen.status, 207);

        // A request told to go without credentials still shows the certificate, just no password.
        QCOMPARE(propfind(second, true), QNetworkReply::NoError);
        seen = lastRequest(*_tlsServer);
        QCOMPARE(seen.path, QStringLiteral("/status.php"));
        QCOMPARE(seen.clientCert, QStringLiteral("rsa-client"));
        QCOMPARE(seen.authorization, QByteArray());

        // Persisting those credentials again writes no PEM copy of what the bundle holds.
        reader->persist();
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(tlsKey(QStringLiteral("alice"))).data, QByteArray("secret"), 10000);
        // A separate PEM entry would be a second copy of the private key, outside the protection
        // of the bundle's passphrase.
        QCOMPARE(KeychainTest::read(tlsKey(QStringLiteral("alice_clientKeyPEM"))).error, QKeychain::EntryNotFound);
    }

    // A bundle that an older version kept, with its password, under the names every configuration folder with the
    // account shared moves to the configuration's own entries with the password; a later start finds the
    // certificate there alone.
    void bundleOfAllConfigurationsMovesToTheOwnEntries()
    {
        startTlsServer();
        QVERIFY(_tlsServer);
        const auto bundle = fileContents(certFile(QStringLiteral("rsa-client.p12")));
        QVERIFY(bundle.size() > KeychainChunk::ChunkSize);
        // The older names end in the bare account id "9", without the configuration's tag that
        // tlsKey adds.
        const auto shared = [this](const QString &part) {
            return AbstractCredentials::keychainKey(_tlsServer->url().toString(), part, QStringLiteral("9"));
        };
        // Collects every shared name, so that all of them can be checked and removed later; the
        // loop below adds one for each chunk.
        QStringList sharedEntries { shared(QStringLiteral("shared_clientCertPassword")),
            shared(QStringLiteral("shared")) };
        // Cuts the bundle the way the chunk reader expects it: the first part under the plain
        // name, then ".1", ".2" and so on. A bundle of two and a half chunks gives three entries,
        // the last one shorter, since mid stops at the end of the data.
        for (int i = 0; i * KeychainChunk::ChunkSize < bundle.size(); ++i) {
            const auto chunk
                = QStringLiteral("shared_clientCertPkcs12") + (i > 0 ? u"."_s + QString::number(i) : QString());
            sharedEntries.append(shared(chunk));
            QCOMPARE(KeychainTest::write(
                         sharedEntries.last(), bundle.mid(i * KeychainChunk::ChunkSize, KeychainChunk::ChunkSize)),
                QKeychain::NoError);
        }
        QCOMPARE(
            KeychainTest::write(shared(QStringLiteral("shared_clientCertPassword")), "p12-Secret"), QKeychain::NoError);
        QCOMPARE(KeychainTest::write(shared(QStringLiteral("shared")), "secret"), QKeychain::NoError);
        const QVariantMap settings { { QStringLiteral("http_user"), QStringLiteral("shared") } };

        // an account whose credentials have fetched from the keychain (and, moving entries, write on)
        const auto fetchedAccount = [this, &settings] {
            auto reader = new TestHttpCredentials;
            const auto account = tlsAccount(reader, settings);
            QSignalSpy fetched(reader, &AbstractCredentials::fetched);
            reader->fetchFromKeychain();
            return fetched.wait(10000) && reader->ready() ? account : AccountPtr();
        };
        const auto first = fetchedAccount();
        QVERIFY(first);
        // The cast holds because fetchedAccount gives its accounts no other kind of credentials.
        const auto certificate = static_cast<TestHttpCredentials *>(first->credentials())->clientSslCertificate();
        QVERIFY(!certificate.isNull());
        // Waits for the password alone and then reads passphrase and bundle without a wait, which
        // counts on the password being moved last, as persist also writes it last.
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(tlsKey(QStringLiteral("shared"))).data, QByteArray("secret"), 10000);
        QCOMPARE(
            KeychainTest::read(tlsKey(QStringLiteral("shared_clientCertPassword"))).data, QByteArray("p12-Secret"));
        QCOMPARE(readChunked(first, QStringLiteral("shared_clientCertPkcs12")), bundle);
        // the shared entries stay for the others; a later start does without them
        for (const auto &entry : std::as_const(sharedEntries)) {
            // Each shared entry is first shown to be still there and then removed. With all of
            // them gone, the second fetch has nothing to fall back to and must succeed on the
            // configuration's own entries.
            QCOMPARE(KeychainTest::read(entry).error, QKeychain::NoError);
            KeychainTest::remove(entry);
        }
        const auto second = fetchedAccount();
        QVERIFY(second);
        QCOMPARE(static_cast<TestHttpCredentials *>(second->credentials())->clientSslCertificate(), certificate);
    }

    void bundleInTheSettingsMovesToTheKeychain()
    {
        startTlsServer();
        QVERIFY(_tlsServer);
        const auto bundle = fileContents(certFile(QStringLiteral("rsa-client.p12")));
        QVERIFY(!bundle.isEmpty());

        // As an older version left the account: the bundle in the settings file, its password and the password
        // in the keychain.
        QCOMPARE(
            KeychainTest::write(tlsKey(QStringLiteral("moved_clientCertPassword")), "p12-Secret"), QKeychain::NoError);
        QCOMPARE(KeychainTest::write(tlsKey(QStringLiteral("moved")), "secret"), QKeychain::NoError);
        const QVariantMap settings { { QStringLiteral("http_user"), QStringLiteral("moved") },
            { QStringLiteral("http_clientCertPkcs12"), bundle } };
        {
            const auto file = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            file->beginGroup(QStringLiteral("9"));
            // Clears what earlier tests saved for account 9, such as alice's user name, so that
            // the group holds just the settings of this test.
            file->remove(QString());
            for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
                file->setValue(it.key(), it.value());
            }
            file->endGroup();
            file->sync();
        }
        // Makes sure the bundle really is in the file at the start; otherwise its absence at the
        // end would prove nothing.
        QVERIFY(savedKeys(QStringLiteral("9")).contains(QStringLiteral("http_clientCertPkcs12")));

        auto reader = new TestHttpCredentials;
        // The bundle is now in two places, the file and the account's map, and has to vanish from
        // both. Left in the map, it would be written to the file again by the next save.
        const auto account = tlsAccount(reader, settings);
        connect(account.data(), &Account::wantsAccountSaved, this, &saveLikeTheRegistry);
        QSignalSpy fetched(reader, &AbstractCredentials::fetched);
        reader->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QCOMPARE(fetched.size(), 1);
        QVERIFY(reader->ready());
        QCOMPARE(reader->clientSslCertificate().subjectInfo(QSslCertificate::CommonName),
            QStringList { QStringLiteral("rsa-client") });

        // Moved: in the keychain, gone from the account's map and from the file.
        QCOMPARE(readChunked(account, QStringLiteral("moved_clientCertPkcs12")), bundle);
        QVERIFY(account->credentialSetting(QStringLiteral("clientCertPkcs12")).isNull());
        // A null value could also mean an entry that is present but invalid; this line requires
        // the entry itself to be gone.
        QVERIFY(!account->settingsMap().contains(QStringLiteral("http_clientCertPkcs12")));
        const auto keys = savedKeys(account->id());
        QVERIFY(keys.contains(QStringLiteral("http_user")));
        QVERIFY2(!keys.contains(QStringLiteral("http_clientCertPkcs12")), qPrintable(keys.join(QLatin1Char(' '))));

        // The credentials work as before.
        QVERIFY(_tlsServer->clearRequests());
        QCOMPARE(propfind(account), QNetworkReply::NoError);
        QCOMPARE(lastRequest(*_tlsServer).clientCert, QStringLiteral("rsa-client"));

        // The next start finds the bundle in the keychain.
        auto again = new TestHttpCredentials;
        // Uses the map as the move has left it, without the bundle, so the certificate can only
        // come from the keychain.
        const auto next = tlsAccount(again, account->settingsMap());
        QSignalSpy fetchedAgain(again, &AbstractCredentials::fetched);
        again->fetchFromKeychain();
        QVERIFY(fetchedAgain.wait(10000));
        QCOMPARE(again->clientSslCertificate(), reader->clientSslCertificate());
        QCOMPARE(again->clientSslKey(), reader->clientSslKey());
        QCOMPARE(propfind(next), QNetworkReply::NoError);
        QCOMPARE(lastRequest(*_tlsServer).clientCert, QStringLiteral("rsa-client"));
    }

    // Whether the certificate is presented depends on the origin alone. The dontAdd column varies
    // to show that it has no influence: with it set, the own origin still gets the certificate and
    // another port still does not.
    void clientCertificateOnlyForTheOwnOrigin_data()
    {
        QTest::addColumn<QString>("requestUrl");
        QTest::addColumn<bool>("dontAdd");
        QTest::addColumn<bool>("storedConfigurationHasIt");
        QTest::addColumn<bool>("presented");
        const auto own = QStringLiteral("https://127.0.0.1:1/");
        QTest::newRow("own origin") << own + QStringLiteral("x") << false << false << true;
        QTest::newRow("own origin, without credentials") << own << true << false << true;
        QTest::newRow("own origin, another path")
            << QStringLiteral("https://127.0.0.1:1/remote.php/dav/files/jane/") << false << false << true;
        QTest::newRow("another host") << QStringLiteral("https://127.0.0.2:1/x") << false << false << false;
        QTest::newRow("another port") << QStringLiteral("https://127.0.0.1:2/x") << true << false << false;
        QTest::newRow("another scheme") << QStringLiteral("http://127.0.0.1:1/x") << false << false << false;
        // The account's stored TLS configuration may itself contain the certificate and key.
        // Merely not adding them is then not enough; they have to be taken out for another origin.
        QTest::newRow("another host, the stored configuration has it")
            << QStringLiteral("https://127.0.0.2:1/x") << true << true << false;
    }

    // Nothing is connected here: the configuration is read from the request the account built.
    // startTlsServer is called for the certificate files it creates, not for the server.
    void clientCertificateOnlyForTheOwnOrigin()
    {
        QFETCH(QString, requestUrl);
        QFETCH(bool, dontAdd);
        QFETCH(bool, storedConfigurationHasIt);
        QFETCH(bool, presented);
        startTlsServer();
        QVERIFY(_tlsServer);
        const QSslCertificate certificate(fileContents(certFile(QStringLiteral("rsa-client.pem"))));
        const QSslKey key(fileContents(certFile(QStringLiteral("rsa-client-key.pem"))), QSsl::Rsa);
        QVERIFY(!certificate.isNull());
        QVERIFY(!key.isNull());

        auto credentials = new TestHttpCredentials(QStringLiteral("jane"), QStringLiteral("pw"));
        credentials->setClientCertificate(certificate, key);
        auto account = accountWith(credentials);
        account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        if (storedConfigurationHasIt) {
            // What the server check stores: the configuration of a reply of the own server.
            auto stored = QSslConfiguration::defaultConfiguration();
            stored.setLocalCertificate(certificate);
            stored.setPrivateKey(key);
            account->setSslConfiguration(stored);
        }
        QNetworkRequest request;
        if (dontAdd) {
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", QUrl(requestUrl), request));
        const auto sent = reply->request().sslConfiguration();
        // A default QSslCertificate is null, so the negative rows require that no certificate at
        // all is set, not just a different one.
        QCOMPARE(sent.localCertificate(), presented ? certificate : QSslCertificate());
        QCOMPARE(sent.privateKey(), presented ? key : QSslKey());
    }

    void clientCertificateStaysOffOtherOrigins_data()
    {
        QTest::addColumn<bool>("redirect");
        QTest::newRow("redirect to another server") << true;
        QTest::newRow("download URL the server names") << false;
    }

    // Checks over real connections what the previous test reads from the request. The probe stands
    // for the foreign server and records what reaches it, by a redirect from the own server or by
    // a direct request.
    void clientCertificateStaysOffOtherOrigins()
    {
        QFETCH(bool, redirect);
        startTlsServer();
        QVERIFY(_tlsServer);
        const auto made = TestCertificates::makeClientCertificate(_certDir.path(), QStringLiteral("probe"));
        QVERIFY2(made.isEmpty(), qPrintable(made));
        CertificateProbe probe(QSslCertificate(fileContents(certFile(QStringLiteral("probe.pem")))),
            QSslKey(fileContents(certFile(QStringLiteral("probe-key.pem"))), QSsl::Ec));
        // Without a port argument the system picks a free one, so the address of the probe is only
        // known after this call.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QUrl elsewhere(QStringLiteral("https://127.0.0.1:%1/file.bin").arg(probe.serverPort()));

        const auto bundle = fileContents(certFile(QStringLiteral("rsa-client.p12")));
        const auto account = tlsAccount(
            new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"), bundle, "p12-Secret"));
        auto ssl = account->sslConfiguration();
        // The probe's certificate is not among those the account trusts. Without this the account
        // would break off the handshake itself, and the probe could not tell whether a certificate
        // would have been shown.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        account->setSslConfiguration(ssl);

        // The own server gets the certificate; as the server check does, keep the configuration of its reply.
        QSslConfiguration ownReply;
        auto own = account->sendRequest("GET", Utility::concatUrlPath(account->url(), QStringLiteral("status.php")));
        connect(own, &SimpleNetworkJob::finishedSignal, this,
            [&ownReply](QNetworkReply *reply) { ownReply = reply->sslConfiguration(); });
        QSignalSpy ownDone(own, &QObject::destroyed);
        QVERIFY(ownDone.wait(20000));
        QCOMPARE(lastRequest(*_tlsServer).clientCert, QStringLiteral("rsa-client"));
        // That configuration carries the certificate and its key.
        QCOMPARE(ownReply.localCertificate().subjectInfo(QSslCertificate::CommonName),
            QStringList { QStringLiteral("rsa-client") });
        // The reply's configuration replaces the account's. Now the stored configuration holds
        // certificate and key, which is the harder case: they must be removed for the probe.
        // Verification is switched off again because the whole configuration is exchanged.
        ownReply.setPeerVerifyMode(QSslSocket::VerifyNone);
        account->setSslConfiguration(ownReply);

        QNetworkRequest request;
        QUrl url = elsewhere;
        if (redirect) {
            // Makes the server answer a single GET of /moved with a 302 that points to the probe.
            // The count of 1 uses the fault up, so later tests do not meet it.
            QVERIFY(_tlsServer->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("GET") },
                { QStringLiteral("path"), QStringLiteral("^/moved$") }, { QStringLiteral("count"), 1 },
                { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), 302 },
                { QStringLiteral("headers"), QJsonObject { { QStringLiteral("Location"), elsewhere.toString() } } } }));
            url = Utility::concatUrlPath(account->url(), QStringLiteral("moved"));
        } else {
            // As the download job asks for a URL the listing named.
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        int status = 0;
        auto job = account->sendRequest("GET", url, request);
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&status](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        QSignalSpy done(job, &QObject::destroyed);
        QVERIFY(done.wait(20000));
        // The job must have reached the probe and got its 200. A request that failed on the way
        // would otherwise look like a certificate kept back.
        QCOMPARE(status, 200);
        if (redirect) {
            // The server's last request is the one that was redirected, and it did carry the
            // certificate. It was thus dropped between the two hops, not missing from the start.
            QCOMPARE(lastRequest(*_tlsServer).path, QStringLiteral("/moved"));
            QCOMPARE(lastRequest(*_tlsServer).clientCert, QStringLiteral("rsa-client"));
        }
        // What the other server saw: a connection without a client certificate.
        QCOMPARE(probe.presented.size(), 1);
        // Together with the count of one connection, this shows that the probe was reached and
        // that the certificate was held back.
        QVERIFY(probe.presented.first().isNull());
    }

    // The certificate and its key are kept as two PEM entries, and nothing stored beside them
    // names the kind of key. The rows cover RSA and the two text forms of an EC key; each has its
    // own user, so the entries of one row cannot serve another.
    void clientCertificateInPemForm_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("certificateFile");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<int>("algorithm");
        QTest::newRow("rsa key") << QStringLiteral("pem-rsa") << QStringLiteral("rsa-client.pem")
                                 << QStringLiteral("rsa-client-key.pem") << int(QSsl::Rsa);
        QTest::newRow("ec key after the rsa and dsa attempts")
            << QStringLiteral("pem-ec") << QStringLiteral("ec-client.pem") << QStringLiteral("ec-client-key.pem")
            << int(QSsl::Ec);
        QTest::newRow("ec key in its traditional form")
            << QStringLiteral("pem-ec-sec1") << QStringLiteral("ec-client.pem")
            << QStringLiteral("ec-client-key-sec1.pem") << int(QSsl::Ec);
    }

    // Reads entries made by openssl, uses them against the server, then writes the same pair
    // through persist and reads it a second time. The two halves are needed because the PEM text
    // from openssl may differ from the text Qt writes, and both have to load.
    void clientCertificateInPemForm()
    {
        QFETCH(QString, user);
        QFETCH(QString, certificateFile);
        QFETCH(QString, keyFile);
        QFETCH(int, algorithm);
        startTlsServer();
        QVERIFY(_tlsServer);
        const auto certificatePem = fileContents(certFile(certificateFile));
        const auto keyPem = fileContents(certFile(keyFile));
        const auto commonName = QSslCertificate(certificatePem).subjectInfo(QSslCertificate::CommonName);

        // The entries as the openssl command wrote them.
        QCOMPARE(KeychainTest::write(tlsKey(user + QStringLiteral("_clientCertificatePEM")), certificatePem),
            QKeychain::NoError);
        QCOMPARE(KeychainTest::write(tlsKey(user + QStringLiteral("_clientKeyPEM")), keyPem), QKeychain::NoError);
        QCOMPARE(KeychainTest::write(tlsKey(user), "secret"), QKeychain::NoError);
        const QVariantMap settings { { QStringLiteral("http_user"), user } };

        auto reader = new TestHttpCredentials;
        const auto account = tlsAccount(reader, settings);
        QSignalSpy fetched(reader, &AbstractCredentials::fetched);
        reader->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(reader->ready());
        QCOMPARE(reader->clientSslCertificate().subjectInfo(QSslCertificate::CommonName), commonName);
        QVERIFY(!reader->clientSslKey().isNull());
        // A key loaded under the wrong algorithm would be null or unusable, so the kind is checked
        // before the server is asked.
        QCOMPARE(int(reader->clientSslKey().algorithm()), algorithm);
        QCOMPARE(reader->clientSslKey().type(), QSsl::PrivateKey);
        QVERIFY(_tlsServer->clearRequests());
        QCOMPARE(propfind(account), QNetworkReply::NoError);
        // value(0) gives an empty string for an empty list where first() would fail an assertion,
        // so a certificate without a name ends in a readable test failure.
        QCOMPARE(lastRequest(*_tlsServer).clientCert, commonName.value(0));

        // Written again by persist (in Qt's PEM form) and read back by the next start.
        QVERIFY(KeychainTest::remove(tlsKey(user + QStringLiteral("_clientCertificatePEM"))) == QKeychain::NoError);
        QVERIFY(KeychainTest::remove(tlsKey(user + QStringLiteral("_clientKeyPEM"))) == QKeychain::NoError);
        auto writer = new TestHttpCredentials(user, QStringLiteral("secret"));
        writer->setClientCertificate(reader->clientSslCertificate(), reader->clientSslKey());
        const auto writing = tlsAccount(writer, settings);
        writer->persist();
        // Waits for the key and then reads the certificate without a wait, which counts on the
        // certificate being written before the key.
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(tlsKey(user + QStringLiteral("_clientKeyPEM"))).data,
            reader->clientSslKey().toPem(), 10000);
        QCOMPARE(KeychainTest::read(tlsKey(user + QStringLiteral("_clientCertificatePEM"))).data,
            reader->clientSslCertificate().toPem());
        // PEM credentials have no bundle and so no passphrase; a leftover entry would suggest one
        // to a later start.
        QCOMPARE(
            KeychainTest::read(tlsKey(user + QStringLiteral("_clientCertPassword"))).error, QKeychain::EntryNotFound);

        auto again = new TestHttpCredentials;
        const auto third = tlsAccount(again, settings);
        QSignalSpy fetchedAgain(again, &AbstractCredentials::fetched);
        again->fetchFromKeychain();
        QVERIFY(fetchedAgain.wait(10000));
        QCOMPARE(again->clientSslCertificate(), reader->clientSslCertificate());
        QCOMPARE(again->clientSslKey(), reader->clientSslKey());
        QCOMPARE(propfind(third), QNetworkReply::NoError);
        QCOMPARE(lastRequest(*_tlsServer).clientCert, commonName.value(0));
    }

    // Credentials can exist before they belong to an account, and without one there is neither a
    // URL nor an id for an entry name. The fetch then has to emit fetched within the call, so
    // nobody waits in vain, and the other calls must simply return. The object lives on the stack,
    // as no account takes it over.
    void credentialsWithoutAccountDoNotCrash()
    {
        TestHttpCredentials credentials;
        QSignalSpy fetched(&credentials, &AbstractCredentials::fetched);
        credentials.fetchFromKeychain();
        QCOMPARE(fetched.size(), 1);
        QVERIFY(!credentials.ready());
        credentials.persist();
        credentials.invalidateToken();
        credentials.forgetSensitiveData();
        QVERIFY(credentials.password().isEmpty());
    }
};

// Starts the tests with a QCoreApplication: the event loop that keychain and network need is
// there, but no display is required. The moc file is included after it because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCredentials)
#include "testcredentials.moc"
