// Web-flow credentials on the test session's keyring and against the test server: what goes into which
// keychain entry and comes back out, old entries moved, everything gone on removal, and the app password sent
// only to the account's own server.

#include "creds/webflowcredentials.h"

#include "account.h"
#include "curlreply.h"
#include "davjobtestutils.h"
#include "keychainchunk.h"
#include "keychaintestutils.h"
#include "lscoljob.h"
#include "logintestutils.h"
#include "reloginprompt.h"
#include "testcertificates.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
const QString user = QStringLiteral("alice");

struct CertificateSet
{
    QSslCertificate certificate;
    QSslKey key;
    QList<QSslCertificate> caCertificates;
};

QString entryKey(
    const AccountPtr &account, const QString &entry, KeychainLayout layout = KeychainLayout::Configuration)
{
    return AbstractCredentials::keychainKey(account->url().toString(), entry, account->keychainId(layout));
}

bool hasEntry(const AccountPtr &account, const QString &entry, KeychainLayout layout = KeychainLayout::Configuration)
{
    return KeychainTest::read(entryKey(account, entry, layout)).error == QKeychain::NoError;
}

// Waits until no keychain job of the credentials is under way, so none outlives the account of its test.
void settle(QObject *credentials)
{
    QTRY_VERIFY(credentials->findChildren<QKeychain::Job *>().isEmpty()
        && credentials->findChildren<KeychainChunk::Job *>().isEmpty());
}

// The questions the account's re-login prompt was asked; a test answers them.
class RecordingReLoginPrompt : public ReLoginPrompt
{
public:
    struct Question
    {
        QString text;
        QPointer<QObject> asker;
        Answer answer;
    };
    QList<Question> questions;

    void ask(Account &, const QString &text, QObject *asker, Answer answer) override
    {
        questions.append({ text, asker, std::move(answer) });
    }
};

QStringList allEntries(int caSlots)
{
    QStringList entries { user, user + QStringLiteral("_clientCertificatePEM"),
        user + QStringLiteral("_clientKeyPEM") };
    for (int slot = 0; slot < caSlots; ++slot) {
        entries << user + QStringLiteral("_clientCaCertificatePEM") + QString::number(slot);
    }
    return entries;
}
} // namespace

class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    QTemporaryDir _certDir;
    CertificateSet _certs;
    int _accountNumber = 0;
    // Kept to the end: keychain jobs of a test may still be under way when it ends.
    QList<AccountPtr> _accounts;

    void dropAccounts()
    {
        // Once their requests and keychain jobs are through: what they leave to be deleted later goes now.
        QTest::qWait(0);
        _accounts.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AccountPtr makeAccount(const QUrl &url)
    {
        auto account = Account::create();
        account->setUrl(url);
        // An id of its own for every test, so no test meets another's entries.
        account->setProperty("id", QStringLiteral("wf%1").arg(++_accountNumber));
        // Known already: a fetch then asks the server nothing.
        account->setDavUser(user);
        _accounts << account;
        return account;
    }

    static void persist(const AccountPtr &account, WebFlowCredentials *credentials)
    {
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        account->setCredentials(credentials);
        credentials->persist();
        QVERIFY(persisted.wait(20000));
    }

    // Fresh credentials for the account, read back from the keychain.
    static WebFlowCredentials *fetch(const AccountPtr &account)
    {
        auto credentials = new WebFlowCredentials;
        account->setCredentials(credentials);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        if (!fetched.wait(20000)) {
            qWarning() << "credentials were not fetched";
        }
        return credentials;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        const auto dir = _certDir.path();
        QCOMPARE(TestCertificates::makeCa(dir, QStringLiteral("Client CA")), QString());
        QCOMPARE(TestCertificates::makeClientCertificate(dir, QStringLiteral("client")), QString());
        _certs.certificate = QSslCertificate(TestCertificates::fileContents(dir + QStringLiteral("/client.pem")));
        _certs.key = QSslKey(TestCertificates::fileContents(dir + QStringLiteral("/client-key.pem")), QSsl::Ec);
        QVERIFY(!_certs.certificate.isNull() && !_certs.key.isNull());
        for (int i = 0; i < 12; ++i) {
            const auto caDir = dir + QStringLiteral("/ca%1").arg(i);
            QVERIFY(QDir().mkpath(caDir));
            QCOMPARE(TestCertificates::makeCa(caDir, QStringLiteral("Extra CA %1").arg(i)), QString());
            _certs.caCertificates << QSslCertificate(TestCertificates::fileContents(caDir + QStringLiteral("/ca.pem")));
        }
    }

    void init() { QVERIFY(_server->reset()); }

    void cleanupTestCase() { dropAccounts(); }

    // A login the server no longer takes is asked for through the account's prompt, and its answer decides: a new
    // login is taken and kept, a cancelled question (or an account nobody can be asked for) leaves the credentials
    // not ready. The answer never comes within the call that asked.
    void reLoginGoesThroughTheAccountsPrompt_data()
    {
        QTest::addColumn<bool>("withPrompt");
        QTest::addColumn<bool>("newLogin");
        QTest::newRow("new login") << true << true;
        QTest::newRow("cancelled") << true << false;
        QTest::newRow("nobody to ask") << false << false;
    }

    void reLoginGoesThroughTheAccountsPrompt()
    {
        QFETCH(bool, withPrompt);
        QFETCH(bool, newLogin);
        auto account = makeAccount(_server->url());
        auto owned = std::make_unique<RecordingReLoginPrompt>();
        auto *prompt = owned.get();
        if (withPrompt) {
            account->setReLoginPrompt(std::move(owned));
        }
        auto *credentials = new WebFlowCredentials(user, QStringLiteral("revoked-app-pw"));
        account->setCredentials(credentials);
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);

        credentials->askFromUser();
        QCOMPARE(asked.size(), 0);
        if (!withPrompt) {
            QTRY_COMPARE(asked.size(), 1);
            QVERIFY(!credentials->ready());
            return;
        }
        QCOMPARE(prompt->questions.size(), 1);
        const auto question = prompt->questions.first();
        QCOMPARE(question.asker.data(), static_cast<QObject *>(credentials));
        QVERIFY2(
            question.text.endsWith(QLatin1Char('\n') + account->url().toDisplayString()), qPrintable(question.text));
        if (newLogin) {
            question.answer(ReLoginPrompt::Login { user, QStringLiteral("new-app-pw") });
            QCOMPARE(asked.size(), 1);
            QVERIFY(credentials->ready());
            QCOMPARE(credentials->password(), QStringLiteral("new-app-pw"));
            QVERIFY(persisted.wait(20000));
        } else {
            question.answer(std::nullopt);
            QCOMPARE(asked.size(), 1);
            QVERIFY(!credentials->ready());
            QCOMPARE(persisted.size(), 0);
        }
        settle(credentials);
    }

    void caCertificatesRoundTrip_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("kept");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("twelve cut to ten") << 12 << 10;
    }

    void caCertificatesRoundTrip()
    {
        QFETCH(int, count);
        QFETCH(int, kept);
        auto account = makeAccount(_server->url());
        persist(account,
            new WebFlowCredentials(
                user, QStringLiteral("app-pw"), _certs.certificate, _certs.key, _certs.caCertificates.mid(0, count)));
        for (int slot = 0; slot <= kept; ++slot) {
            QCOMPARE(hasEntry(account, user + QStringLiteral("_clientCaCertificatePEM") + QString::number(slot)),
                slot < kept);
        }
        QCOMPARE(KeychainTest::read(entryKey(account, user)).data, QByteArray("app-pw"));
        // The secrets are in the keychain only, never in the account's settings.
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), user);

        auto restored = fetch(account);
        QVERIFY(restored->ready());
        QCOMPARE(restored->user(), user);
        QCOMPARE(restored->password(), QStringLiteral("app-pw"));
        QCOMPARE(restored->clientSslCertificate(), _certs.certificate);
        QCOMPARE(restored->clientSslKey().toPem(), _certs.key.toPem());
        QCOMPARE(restored->caCertificates(), _certs.caCertificates.mid(0, kept));

        restored->forgetAllSecrets();
        for (const auto &entry : allEntries(kept)) {
            QTRY_VERIFY2(!hasEntry(account, entry), qPrintable(entry));
        }
        settle(restored);
    }

    void caSlotWithoutCertificateEndsTheList()
    {
        auto account = makeAccount(_server->url());
        persist(account,
            new WebFlowCredentials(
                user, QStringLiteral("app-pw"), _certs.certificate, _certs.key, _certs.caCertificates.mid(0, 3)));
        QCOMPARE(KeychainTest::write(entryKey(account, user + QStringLiteral("_clientCaCertificatePEM1")),
                     "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n"),
            QKeychain::NoError);
        auto restored = fetch(account);
        QVERIFY(restored->ready());
        QCOMPARE(restored->caCertificates(), _certs.caCertificates.mid(0, 1));
        restored->forgetAllSecrets();
        for (const auto &entry : allEntries(3)) {
            QTRY_VERIFY2(!hasEntry(account, entry), qPrintable(entry));
        }
        settle(restored);
    }

    // Entries an older version wrote move to the configuration's own: those without the account id go, those
    // every configuration folder with the account shared stay, as another configuration may still read its own
    // secrets there. Either is read once: with the configuration's own entry gone, the old one no longer counts.
    void oldStyleEntriesMoveToTheAccountsKeys_data()
    {
        QTest::addColumn<KeychainLayout>("layout");
        QTest::addColumn<bool>("kept");
        QTest::newRow("without the account id") << KeychainLayout::NoAccountId << false;
        QTest::newRow("shared by every configuration") << KeychainLayout::AccountId << true;
    }

    void oldStyleEntriesMoveToTheAccountsKeys()
    {
        QFETCH(KeychainLayout, layout);
        QFETCH(bool, kept);
        auto account = makeAccount(_server->url());
        account->setCredentials(new WebFlowCredentials);
        account->setCredentialSetting(QStringLiteral("user"), user);
        const auto certificateEntry = user + QStringLiteral("_clientCertificatePEM");
        QCOMPARE(KeychainTest::write(entryKey(account, user, layout), "old-pw"), QKeychain::NoError);
        QCOMPARE(KeychainTest::write(entryKey(account, certificateEntry, layout), _certs.certificate.toPem()),
            QKeychain::NoError);
        auto restored = fetch(account);
        QVERIFY(restored->ready());
        QCOMPARE(restored->password(), QStringLiteral("old-pw"));
        QCOMPARE(restored->clientSslCertificate(), _certs.certificate);
        QTRY_COMPARE(KeychainTest::read(entryKey(account, user)).data, QByteArray("old-pw"));
        QTRY_VERIFY(hasEntry(account, certificateEntry));
        QTRY_COMPARE(hasEntry(account, user, layout), kept);
        QTRY_COMPARE(hasEntry(account, certificateEntry, layout), kept);
        QVERIFY(!account->mayReadOldKeychainEntries(KeychainSecret::Credentials));
        restored->forgetAllSecrets();
        QTRY_VERIFY(!hasEntry(account, user));
        QTRY_VERIFY(!hasEntry(account, certificateEntry));
        settle(restored);

        auto again = fetch(account);
        QVERIFY(!again->ready());
        QVERIFY(again->password().isEmpty());
        settle(again);
        KeychainTest::remove(entryKey(account, user, layout));
        KeychainTest::remove(entryKey(account, certificateEntry, layout));
    }

    // Credentials that were not read from the keychain yet store nothing there: the account's password stays. The
    // program stores the settings of every account when one is added or when it quits, whether or not the keychain
    // has answered for the others.
    void unreadCredentialsKeepTheStoredPassword()
    {
        auto account = makeAccount(_server->url());
        persist(account, new WebFlowCredentials(user, QStringLiteral("stored-pw")));
        auto *unread = new WebFlowCredentials;
        account->setCredentials(unread);
        QVERIFY(!unread->ready());
        unread->persist();
        // the keychain runs its jobs in order: a write of the persist would come first
        QCOMPARE(KeychainTest::read(entryKey(account, user)).data, QByteArray("stored-pw"));
        auto restored = fetch(account);
        QVERIFY(restored->ready());
        QCOMPARE(restored->password(), QStringLiteral("stored-pw"));
        settle(restored);
    }

    void signOutKeepsTheCertificateRemovalDropsEverything()
    {
        auto account = makeAccount(_server->url());
        auto credentials = new WebFlowCredentials(
            user, QStringLiteral("app-pw"), _certs.certificate, _certs.key, _certs.caCertificates.mid(0, 2));
        persist(account, credentials);
        credentials->forgetSensitiveData();
        QVERIFY(!credentials->ready());
        QTRY_VERIFY(!hasEntry(account, user));
        QVERIFY(hasEntry(account, user + QStringLiteral("_clientCertificatePEM")));
        QVERIFY(hasEntry(account, user + QStringLiteral("_clientCaCertificatePEM1")));

        credentials->forgetAllSecrets();
        for (const auto &entry : allEntries(2)) {
            QTRY_VERIFY2(!hasEntry(account, entry), qPrintable(entry));
        }
        settle(credentials);
    }

    // The app password goes only to the account's own origin; a challenge from anywhere else is not answered.
    void credentialsGoOnlyToTheAccountsServer()
    {
        BrelmontTestServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        auto account = makeAccount(_server->url());
        account->setCredentials(new WebFlowCredentials(user, QStringLiteral("secret")));

        const auto get = [&account](const QUrl &url, bool withoutCredentials = false) {
            QNetworkRequest request;
            if (withoutCredentials) {
                request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
            }
            auto reply = account->sendRawRequest("GET", url, request);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            if (!reply->isFinished()) {
                finished.wait(20000);
            }
            reply->deleteLater();
            return reply->error();
        };
        const auto davPath = QStringLiteral("remote.php/dav/files/alice/");
        QCOMPARE(get(_server->url(davPath)), QNetworkReply::NoError);
        QCOMPARE(get(other.url(davPath)), QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(get(_server->url(davPath), true), QNetworkReply::AuthenticationRequiredError);

        // (A challenge may still be answered with a made-up user and no password: never with the secret.)
        const auto secret = QByteArray("Basic " + QByteArray("alice:secret").toBase64());
        const auto own = DavJobTest::requestsTo(*_server, QStringLiteral("/remote.php/dav/files"));
        QVERIFY(own.size() >= 2);
        QCOMPARE(DavJobTest::header(own.first(), QStringLiteral("Authorization")), secret);
        for (const auto &entry : own.mid(1)) {
            QVERIFY(DavJobTest::header(entry, QStringLiteral("Authorization")) != secret);
        }
        const auto elsewhere = DavJobTest::requestsTo(other, QStringLiteral("/remote.php/dav/files"));
        QVERIFY(!elsewhere.isEmpty());
        for (const auto &entry : elsewhere) {
            QVERIFY(DavJobTest::header(entry, QStringLiteral("Authorization")) != secret);
        }
    }

    // A browser login's folder listing goes through the transfer library, which holds no more of a large answer
    // than the parser is ready for, with the app password as the access manager would send it; the access
    // manager announces the answer, so that a login the server took is known good, and a refused one is not.
    void listingGoesAroundTheAccessManager_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the app password") << u"secret"_s << true;
        QTest::newRow("a password the server refuses") << u"wrong"_s << false;
    }

    void listingGoesAroundTheAccessManager()
    {
        QFETCH(QString, password);
        QFETCH(bool, taken);
        const auto put = _server->request("PUT", _server->davUrl().resolved(QUrl(u"listed.txt"_s)), "abc").status;
        QVERIFY(put == 201 || put == 204);
        QVERIFY(_server->clearRequests());
        auto account = makeAccount(_server->url());
        auto credentials = new WebFlowCredentials(user, password);
        account->setCredentials(credentials);
        const QUrl url = _server->url(QStringLiteral("remote.php/dav/files/alice/"));
        QString why;
        QVERIFY2(CurlReply::canSend(account, url, QNetworkAccessManager::CustomOperation, &why), qPrintable(why));

        auto *job = new LsColJob(account, url);
        job->setProperties({ "resourcetype", "getetag" });
        QStringList listed;
        connect(job, &LsColJob::directoryListingIterated, this,
            [&listed](const QString &name, const QMap<QString, QString> &) { listed << name; });
        QSignalSpy announced(account->networkAccessManager(), &QNetworkAccessManager::finished);
        QSignalSpy succeeded(job, &LsColJob::finishedWithoutError);
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        bool direct = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        connect(job, &LsColJob::finishedWithError, this, [&](QNetworkReply *reply) {
            direct = qobject_cast<CurlReply *>(reply);
            error = reply->error();
            QVERIFY(!credentials->stillValid(reply));
        });
        connect(job, &LsColJob::finishedWithoutError, this, [&] { direct = qobject_cast<CurlReply *>(job->reply()); });
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(succeeded.size() + failed.size() == 1, 20000);

        QVERIFY(direct);
        QCOMPARE(succeeded.size() == 1, taken);
        QVERIFY(announced.size() >= 1);
        const auto requests = DavJobTest::requestsTo(*_server, QStringLiteral("/remote.php/dav/files"));
        QVERIFY(!requests.isEmpty());
        QCOMPARE(DavJobTest::header(requests.first(), QStringLiteral("Authorization")),
            QByteArray("Basic " + (user.toUtf8() + ':' + password.toUtf8()).toBase64()));
        if (taken) {
            QVERIFY2(listed.join(u' ').contains(u"listed.txt"_s), qPrintable(listed.join(u' ')));
        } else {
            QCOMPARE(error, QNetworkReply::AuthenticationRequiredError);
        }
    }

    // A rejected app password is answered once, then the reply fails instead of asking again and again.
    void rejectedPasswordEndsInAnAuthenticationError()
    {
        auto account = makeAccount(_server->url());
        auto credentials = new WebFlowCredentials(user, QStringLiteral("wrong"));
        account->setCredentials(credentials);
        auto reply = account->sendRawRequest("GET", _server->url(QStringLiteral("remote.php/dav/files/alice/")));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        QVERIFY(!credentials->stillValid(reply));
        QVERIFY(DavJobTest::requestsTo(*_server, QStringLiteral("/remote.php/dav/files")).size() <= 2);
        reply->deleteLater();
    }
};

QTEST_MAIN(TestWebFlowCredentials)
#include "testwebflowcredentials.moc"
