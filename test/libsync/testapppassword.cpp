// The account's app password: its keychain entry in a real keyring, and its revocation on the server.

#include "account.h"
#include "configfile.h"
#include "networkjobs.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"
#include "keychaintestutils.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

class TestAppPassword : public QObject
{
    Q_OBJECT

    AccountPtr _account;

    static AccountPtr makeKeyringAccount(const QString &id)
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com/sub")));
        account->setProperty("id", id);
        account->setCredentials(new TestCredentials(QStringLiteral("jane@example.com"), QStringLiteral("pw")));
        // A user id unlike the login name: every operation must still meet the same entry.
        account->setDavUser(QStringLiteral("jane-id"));
        return account;
    }

    // The name an older version gave the entry, the same in every configuration folder.
    static QString sharedKey(const QString &id)
    {
        return QCoreApplication::applicationName()
            + QStringLiteral("_jane@example.com_app-password:https://cloud.example.com/sub/:") + id;
    }

    static void write(const AccountPtr &account, const QString &password)
    {
        QSignalSpy written(account.data(), &Account::appPasswordWriteFinished);
        account->writeAppPassword(password);
        QVERIFY(written.wait(20000));
    }

    static QString expectedKey(const QString &id)
    {
        return QCoreApplication::applicationName()
            + QStringLiteral("_jane@example.com_app-password:https://cloud.example.com/sub/:") + id + QLatin1Char(':')
            + ConfigFile::keychainTag();
    }

    // The keychain runs its jobs in order: once a read has answered, earlier writes and deletes are done.
    static QString retrieve(const AccountPtr &account)
    {
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        if (!retrieved.wait(20000)) {
            return QStringLiteral("<no answer>");
        }
        return retrieved.first().first().toString();
    }

    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }

    void init()
    {
        _account = makeKeyringAccount(QStringLiteral("7"));
        KeychainTest::remove(expectedKey(QStringLiteral("7")));
    }

    void cleanup()
    {
        KeychainTest::remove(expectedKey(QStringLiteral("7")));
        KeychainTest::remove(sharedKey(QStringLiteral("7")));
        _account.reset();
    }

    void writeReadDelete()
    {
        // Outside Latin-1 on purpose: what is read back must be what was written.
        const auto password = QStringLiteral("Äpp-pässwörd-\u20ac-\u6f22");
        _account->writeAppPasswordOnce(password);
        QCOMPARE(retrieve(_account), password);
        const auto entry = KeychainTest::read(expectedKey(QStringLiteral("7")));
        QCOMPARE(entry.error, QKeychain::NoError);
        QCOMPARE(entry.data, password.toUtf8());

        _account->deleteAppPassword();
        QCOMPARE(retrieve(_account), QString());
        QCOMPARE(KeychainTest::read(expectedKey(QStringLiteral("7"))).error, QKeychain::EntryNotFound);
    }

    void writtenOnlyOnceUntilDeleted()
    {
        _account->writeAppPasswordOnce(QStringLiteral("first"));
        QCOMPARE(retrieve(_account), QStringLiteral("first"));
        _account->writeAppPasswordOnce(QStringLiteral("second"));
        QCOMPARE(retrieve(_account), QStringLiteral("first"));

        // The finished delete opens the way for the next write.
        _account->deleteAppPassword();
        QCOMPARE(retrieve(_account), QString());
        _account->writeAppPasswordOnce(QStringLiteral("third"));
        QCOMPARE(retrieve(_account), QStringLiteral("third"));
    }

    // An entry an older version wrote, under the name every configuration folder with the account shared, is
    // read once: its password becomes this configuration's own, and the shared entry stays for the others. After
    // that read it never counts again, nor for an account that this version made.
    void sharedEntryIsReadOnce()
    {
        const auto shared = sharedKey(QStringLiteral("7"));
        QCOMPARE(KeychainTest::write(shared, "of-an-older-version"), QKeychain::NoError);
        QCOMPARE(retrieve(_account), QStringLiteral("of-an-older-version"));
        QTRY_COMPARE_WITH_TIMEOUT(
            KeychainTest::read(expectedKey(QStringLiteral("7"))).data, QByteArray("of-an-older-version"), 20000);
        QCOMPARE(KeychainTest::read(shared).data, QByteArray("of-an-older-version"));
        QVERIFY(!_account->mayReadOldKeychainEntries(KeychainSecret::AppPassword));

        _account->deleteAppPassword();
        QCOMPARE(retrieve(_account), QString());
        const auto made = makeKeyringAccount(QStringLiteral("7"));
        made->setKeychainSecretsMoved(Account::allKeychainSecrets());
        QCOMPARE(retrieve(made), QString());
        QCOMPARE(KeychainTest::read(shared).data, QByteArray("of-an-older-version"));
    }

    // Two configuration folders with the same account, the same id in each: each keeps its own app password,
    // and the deletion of one leaves the other's.
    void eachConfigurationKeepsItsOwn()
    {
        QTemporaryDir other;
        QVERIFY(other.isValid());
        write(_account, QStringLiteral("of-the-first"));
        const auto firstKey = expectedKey(QStringLiteral("7"));
        ConfigFile::setConfDir(other.path());
        const auto restore = qScopeGuard([this, firstKey] {
            KeychainTest::remove(expectedKey(QStringLiteral("7")));
            ConfigFile::setConfDir(_configDir.path());
            KeychainTest::remove(firstKey);
        });
        QVERIFY(expectedKey(QStringLiteral("7")) != firstKey);
        const auto second = makeKeyringAccount(QStringLiteral("7"));
        write(second, QStringLiteral("of-the-second"));
        QCOMPARE(retrieve(second), QStringLiteral("of-the-second"));
        second->deleteAppPassword();
        QCOMPARE(retrieve(second), QString());

        ConfigFile::setConfDir(_configDir.path());
        QCOMPARE(retrieve(_account), QStringLiteral("of-the-first"));
        QCOMPARE(KeychainTest::read(firstKey).data, QByteArray("of-the-first"));
    }

    void nothingWrittenWithoutPasswordOrId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty password") << QStringLiteral("7") << QString();
        QTest::newRow("no account id") << QString() << QStringLiteral("secret");
    }

    void nothingWrittenWithoutPasswordOrId()
    {
        QFETCH(QString, id);
        QFETCH(QString, password);
        const auto account = makeKeyringAccount(id);
        account->writeAppPasswordOnce(password);
        QCOMPARE(retrieve(account), QString());
        // Nothing was written, so nothing blocks a proper write afterwards.
        if (!id.isEmpty()) {
            account->writeAppPasswordOnce(QStringLiteral("later"));
            QCOMPARE(retrieve(account), QStringLiteral("later"));
        }
    }

    void withoutUserTheKeychainIsNotAsked()
    {
        const auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
        account->setCredentials(new TestCredentials(QString(), QString()));
        QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        account->deleteAppPassword();
        // Reading answers at once with nothing, and writing stores nothing.
        account->setProperty("id", QStringLiteral("7"));
        QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        account->retrieveAppPassword();
        QCOMPARE(retrieved.size(), 1);
        QCOMPARE(retrieved.first().first().toString(), QString());
    }

    void revokedOnTheServer()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.setConfig({ { QStringLiteral("app_passwords"),
            QJsonObject { { QStringLiteral("alice"), QJsonArray { QStringLiteral("tok-1") } } } } }));
        const auto account = makeAccount(server.url(), QStringLiteral("alice"), QStringLiteral("tok-1"));
        account->deleteAppToken();
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(server, QStringLiteral("core/apppassword")).size(), 1, 20000);
        const auto revoke = requestsTo(server, QStringLiteral("core/apppassword")).first();
        QCOMPARE(revoke.value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
        QCOMPARE(header(revoke, QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        QTRY_COMPARE_WITH_TIMEOUT(
            requestsTo(server, QStringLiteral("core/apppassword")).first().value(QStringLiteral("status")).toInt(), 200,
            20000);

        // The revoked app password no longer opens anything.
        const auto job = account->sendRequest("GET", server.url(QStringLiteral("ocs/v2.php/cloud/user")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first()
                     .first()
                     .value<QNetworkReply *>()
                     ->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     .toInt(),
            401);
    }
};

QTEST_GUILESS_MAIN(TestAppPassword)
#include "testapppassword.moc"
