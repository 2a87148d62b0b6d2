// The account's app password: its keychain entry in a real keyring, and its revocation on the server.

#include "account.h"
#include "networkjobs.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"
#include "keychaintestutils.h"

#include <QNetworkReply>
#include <QSignalSpy>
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

    static QString expectedKey(const QString &id)
    {
        return QCoreApplication::applicationName()
            + QStringLiteral("_jane@example.com_app-password:https://cloud.example.com/sub/:") + id;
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

private Q_SLOTS:
    void init()
    {
        _account = makeKeyringAccount(QStringLiteral("7"));
        KeychainTest::remove(expectedKey(QStringLiteral("7")));
    }

    void cleanup()
    {
        KeychainTest::remove(expectedKey(QStringLiteral("7")));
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
