// Credentials: keychain entry names, request authorization, reply judgement, and the HTTP credentials'
// keychain entries with the move from the old key layout. Runs inside a private Secret Service.

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "account.h"
#include "configfile.h"
#include "httpcredentials.h"

#include "keychaintestutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quarn;

namespace {

// A reply that never touches the network and carries just an error code, the input stillValid() is
// judged on. Subclassing is needed because QNetworkReply keeps setError() protected and leaves
// abort() and readData() abstract.
class FakeReply : public QNetworkReply
{
public:
    explicit FakeReply(NetworkError error)
    {
        setError(error, QString());
        // Opened so that a read reaches readData(), which reports that there is no data, instead
        // of being refused on a closed device.
        open(QIODevice::ReadOnly);
    }
    void abort() override { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// Exposes what the derived kinds of the GUI read.
class TestHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Answers at once and leaves user and password as they were, so no test can block on a prompt.
    void askFromUser() override { Q_EMIT asked(); }
    QString previousPassword() const { return _previousPassword; }
    QString fetchErrorString() const { return _fetchErrorString; }
};

// The requests built on this address are expected to fail; the tests look at their headers or wait
// for them to end, so no server has to run. The authorization rows vary host and port against it.
const QString serverUrl = QStringLiteral("http://127.0.0.1:1/");

// Builds an account around heap-allocated credentials, which the callers do not delete themselves.
// The settings go in before the credentials, so a stored user name is already there when the
// credentials are attached.
AccountPtr accountWith(AbstractCredentials *credentials, const QVariantMap &settings = {})
{
    auto account = Account::create();
    account->setUrl(QUrl(serverUrl));
    // Must stay the same id as in key() below, or the keychain reads would look for a different
    // entry than the one the credentials wrote.
    account->setProperty("id", QStringLiteral("4"));
    account->setSettingsMap(settings);
    account->setCredentials(credentials);
    return account;
}

QString key(const QString &userPart, bool withId = true)
{
    return AbstractCredentials::keychainKey(serverUrl, userPart, withId ? QStringLiteral("4") : QString());
}

} // namespace

// The tests share one keychain, so those that fetch use different user names (jane, olduser,
// nobody) to keep out of each other's entries. The temporary folder is a member so that it
// outlives every test.
class TestCredentials : public QObject
{
    Q_OBJECT
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        // Has to come before the first ConfigFile is made, so that settings are read and written
        // in the temporary folder and not in the user's own.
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
        // Data functions run after initTestCase(), so the name set there is already in place.
        const auto app = QCoreApplication::applicationName();
        QTest::newRow("full") << QStringLiteral("https://h/") << QStringLiteral("jane") << QStringLiteral("2")
                              << QStringLiteral("A") << QStringLiteral("A_jane:https://h/:2");
        QTest::newRow("slash added") << QStringLiteral("https://h/sub") << QStringLiteral("jane") << QString()
                                     << QStringLiteral("A") << QStringLiteral("A_jane:https://h/sub/");
        // An empty program name falls back to the application's name. The user part may carry a
        // suffix such as "_clientKeyPEM" and goes into the key unchanged.
        QTest::newRow("program name as prefix")
            << QStringLiteral("https://h/") << QStringLiteral("jane_clientKeyPEM") << QStringLiteral("2") << QString()
            << app + QStringLiteral("_jane_clientKeyPEM:https://h/:2");
        // Without a URL or a user the key is empty as a whole, even though the id is given, rather
        // than a partial name that several accounts could share.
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

    void dummyCredentialsFetchAtOnce()
    {
        DummyCredentials dummy;
        QSignalSpy fetched(&dummy, &AbstractCredentials::fetched);
        dummy.fetchFromKeychain();
        // Counted without running the event loop, so the signal has to come from inside
        // fetchFromKeychain().
        QCOMPARE(fetched.size(), 1);
        QVERIFY(dummy.wasFetched());
        QVERIFY(dummy.ready());
        QCOMPARE(dummy.authType(), QStringLiteral("dummy"));
    }

    // An empty expected value means that the header is absent, since rawHeader() returns an empty
    // array for a header that was not set.
    void requestAuthorization_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("requestUrl");
        QTest::addColumn<bool>("dontAdd");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("own server") << QStringLiteral("jane") << QStringLiteral("pw") << serverUrl + QStringLiteral("x")
                                    << false << "Basic " + QByteArray("jane:pw").toBase64();
        QTest::newRow("utf-8") << QStringLiteral("jöhn") << QStringLiteral("pä$") << serverUrl << false
                               << "Basic " + QStringLiteral("jöhn:pä$").toUtf8().toBase64();
        QTest::newRow("told not to") << QStringLiteral("jane") << QStringLiteral("pw") << serverUrl << true
                                     << QByteArray();
        // This row and the next change one part of the address each, host and then port: either
        // difference is enough to withhold the password.
        QTest::newRow("another host") << QStringLiteral("jane") << QStringLiteral("pw")
                                      << QStringLiteral("http://127.0.0.2:1/x") << false << QByteArray();
        QTest::newRow("another port") << QStringLiteral("jane") << QStringLiteral("pw")
                                      << QStringLiteral("http://127.0.0.1:2/x") << false << QByteArray();
        QTest::newRow("no password") << QStringLiteral("jane") << QString() << serverUrl << false << QByteArray();
        // User info in the request's URL counts just when the credentials have no password: here
        // "u:p" is sent as "dTpw". The next row has both, and the credentials win.
        QTest::newRow("from the URL when no password")
            << QStringLiteral("jane") << QString() << QStringLiteral("http://u:p@127.0.0.1:1/") << false
            << "Basic " + QByteArray("u:p").toBase64();
        QTest::newRow("URL ignored when the credentials have one")
            << QStringLiteral("jane") << QStringLiteral("pw") << QStringLiteral("http://u:p@127.0.0.1:1/") << false
            << "Basic " + QByteArray("jane:pw").toBase64();
    }

    void requestAuthorization()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, requestUrl);
        QFETCH(bool, dontAdd);
        QFETCH(QByteArray, authorization);
        auto credentials = new TestHttpCredentials(user, password);
        auto account = accountWith(credentials);
        QNetworkRequest request;
        // Set for one row only, so that the other rows also cover a request that lacks the
        // attribute.
        if (dontAdd) {
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        // The header is read straight away, as it is fixed once the request is sent. The reply is
        // declared after the account and therefore destroyed before it.
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", QUrl(requestUrl), request));
        QCOMPARE(reply->request().rawHeader("Authorization"), authorization);
    }

    void credentialsGoneMeansNoAuthorization()
    {
        auto credentials = std::make_unique<TestHttpCredentials>(QStringLiteral("jane"), QStringLiteral("pw"));
        std::unique_ptr<QNetworkAccessManager> manager(credentials->createQNAM());
        // The access manager outlives the credentials that made it, so on the next request it has
        // to notice that they are gone and send no header.
        credentials.reset();
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(QUrl(serverUrl))));
        QVERIFY(reply->request().rawHeader("Authorization").isEmpty());
    }

    void stillValid_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no error") << int(QNetworkReply::NoError) << false << true;
        QTest::newRow("authentication required") << int(QNetworkReply::AuthenticationRequiredError) << false << false;
        QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << false << true;
        // The mark turns a cancelled request into a refused login. The last row shows that the
        // mark alone does not: with another error the credentials stay valid.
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
        reply.setProperty("corvel-authentication-failed", marked);
        QCOMPARE(credentials.stillValid(&reply), valid);
    }

    // Follows a password through its life: one account stores it, a second one built from the
    // first one's settings reads it back as after a restart, then it is invalidated and forgotten.
    void persistThenFetch()
    {
        const auto password = QStringLiteral("S3cret-Passw0rd!");
        ConfigFile().setUseUploadLimit(0); // the settings file exists, so it is read below
        auto writer = new TestHttpCredentials(QStringLiteral("jane"), password);
        auto account = accountWith(writer);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        writer->persist();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("jane"));
        // The user name is in the settings as soon as persist() returns, but the keychain write
        // finishes later, so the entry is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(key(QStringLiteral("jane"))).data, password.toUtf8(), 10000);

        auto reader = new TestHttpCredentials;
        auto second = accountWith(reader, account->settingsMap());
        QCOMPARE(reader->user(), QStringLiteral("jane"));
        QSignalSpy fetched(reader, &AbstractCredentials::fetched);
        // With credentials in hand the account asks the server for the user id; that request (to a closed
        // port here) must end before the account goes, or it keeps the account alive past the test.
        QSignalSpy accountFetched(second.data(), &Account::credentialsFetched);
        reader->fetchFromKeychain();
        // wait() needs an emission that comes after it is called, so this also relies on the
        // keychain answering later and not within fetchFromKeychain().
        QVERIFY(fetched.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(accountFetched.size(), 1, 10000);
        QVERIFY(reader->ready());
        QCOMPARE(reader->password(), password);
        QCOMPARE(fetched.size(), 1);

        // The settings file holds nothing secret.
        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(password.toUtf8()));

        // The password is cleared at once but kept as the previous one until
        // forgetSensitiveData(); the keychain entry is deleted in the background, hence the
        // polling.
        reader->invalidateToken();
        QVERIFY(!reader->ready());
        QVERIFY(reader->password().isEmpty());
        QCOMPARE(reader->previousPassword(), password);
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(key(QStringLiteral("jane"))).error, QKeychain::EntryNotFound, 10000);
        reader->forgetSensitiveData();
        QVERIFY(reader->previousPassword().isEmpty());
    }

    void oldLayoutEntriesAreMigrated()
    {
        QCOMPARE(KeychainTest::write(key(QStringLiteral("olduser"), false), "legacy-pw"), QKeychain::NoError);
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials, { { QStringLiteral("http_user"), QStringLiteral("olduser") } });
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("legacy-pw"));
        // The move goes on after fetched() was emitted, so both ends are polled: the entry with
        // the id appears and the one without it disappears.
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(key(QStringLiteral("olduser"))).data, QByteArray("legacy-pw"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(key(QStringLiteral("olduser"), false)).error, QKeychain::EntryNotFound, 10000);
        // Trying both layouts must still end in a single fetched().
        QCOMPARE(fetched.size(), 1);
    }

    void fetchWithNothingStored()
    {
        auto credentials = new TestHttpCredentials;
        auto account = accountWith(credentials, { { QStringLiteral("http_user"), QStringLiteral("nobody") } });
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        QVERIFY(!credentials->ready());
        // A missing entry is a normal outcome: fetched() is emitted and the credentials are not
        // ready, but no error text is set.
        QVERIFY(credentials->fetchErrorString().isEmpty());
        QCOMPARE(fetched.size(), 1);
    }

    void credentialsWithoutAccountDoNotCrash()
    {
        TestHttpCredentials credentials;
        QSignalSpy fetched(&credentials, &AbstractCredentials::fetched);
        credentials.fetchFromKeychain();
        // With no account there is no keychain job to wait for, so fetched() has to arrive before
        // fetchFromKeychain() returns; a wait() here would miss it.
        QCOMPARE(fetched.size(), 1);
        QVERIFY(!credentials.ready());
        credentials.persist();
        credentials.invalidateToken();
        credentials.forgetSensitiveData();
        QVERIFY(credentials.password().isEmpty());
    }
};

// Runs with a QCoreApplication, whose event loop is all the keychain and network calls need, so no
// display is required.
QTEST_GUILESS_MAIN(TestCredentials)
#include "testcredentials.moc"
