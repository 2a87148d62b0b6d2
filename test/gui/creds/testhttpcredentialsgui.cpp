// The GUI's password credentials: after the server rejected the password, a Basic server gets the password
// dialog (answered here through the prompt seam), a browser-login server none.

#include "creds/httpcredentialsgui.h"

#include "account.h"
#include "brelmonttestserver.h"
#include "configfile.h"
#include "davjobtestutils.h"
#include "keychaintestutils.h"
#include "userprompt.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

class TestHttpCredentialsGui : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    // the settings file of the test, never the user's own
    QTemporaryDir _configDir;
    QList<UserPrompt::PasswordQuestion> _questions;
    std::optional<QString> _answer;
    // Kept to the end: keychain jobs of a test may still be under way when it ends.
    QList<AccountPtr> _accounts;

    void dropAccounts()
    {
        // Once their requests and keychain jobs are through: what they leave to be deleted later goes now.
        QTest::qWait(0);
        _accounts.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AccountPtr makeAccount(HttpCredentialsGui *credentials, const QString &id)
    {
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setProperty("id", id);
        account->setServerVersion(QStringLiteral("34.0.4"));
        account->setCredentials(credentials);
        // As the registry restores it.
        account->setCredentialSetting(QStringLiteral("user"), credentials->user());
        _accounts << account;
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The password credentials hand their keychain jobs the settings file: it must exist.
        QVERIFY(_configDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir.filePath(QStringLiteral("config"))));
        ConfigFile().setUseUploadLimit(0);
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        UserPrompt::setPasswordAnswerer([this](const UserPrompt::PasswordQuestion &question) {
            _questions << question;
            return _answer;
        });
    }

    void cleanupTestCase()
    {
        UserPrompt::setPasswordAnswerer({});
        dropAccounts();
    }

    void init()
    {
        QVERIFY(_server->reset());
        _questions.clear();
    }

    void appPasswordLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        QTest::newRow("13 and later, trailing slash")
            << QStringLiteral("https://h/cloud/") << QStringLiteral("34.0.4")
            << QStringLiteral("https://h/cloud/index.php/settings/user/security");
        QTest::newRow("12") << QStringLiteral("https://h") << QStringLiteral("12.0.5")
                            << QStringLiteral("https://h/index.php/settings/personal#security");
        QTest::newRow("11") << QStringLiteral("https://h/") << QStringLiteral("11.0.0")
                            << QStringLiteral("https://h/index.php/settings/user/security#security");
        QTest::newRow("10: none") << QStringLiteral("https://h/") << QStringLiteral("10.0.0") << QString();
        QTest::newRow("markup in the address is escaped")
            << QStringLiteral("https://h/a\"b&c/") << QStringLiteral("34.0.0")
            << QStringLiteral("https://h/a%22b&amp;c/index.php/settings/user/security");
    }

    void appPasswordLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, link);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        const auto text = HttpCredentialsGui::appPasswordLinkText(account.data());
        if (link.isEmpty()) {
            QVERIFY(text.isEmpty());
        } else {
            QVERIFY2(text.startsWith(QStringLiteral("<a href=\"%1\">").arg(link)), qPrintable(text));
        }
    }

    // A rejected password on a Basic server: the dialog with the account's values (escaped), the app-password
    // link and the keychain error, pre-filled with the rejected password; the answer is kept and stored.
    void rejectedPasswordIsAskedAgain_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }

    void rejectedPasswordIsAskedAgain()
    {
        QFETCH(bool, accept);
        _answer = accept ? std::optional<QString>(QStringLiteral("new-pw")) : std::nullopt;
        auto credentials = new HttpCredentialsGui(QStringLiteral("al<i>ce"), QStringLiteral("old-pw"), {}, {});
        auto account = makeAccount(credentials, accept ? QStringLiteral("g1") : QStringLiteral("g2"));
        const auto passwordKey
            = AbstractCredentials::keychainKey(account->url().toString(), credentials->user(), account->keychainId());
        credentials->invalidateToken();
        QVERIFY(!credentials->ready());

        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QVERIFY(asked.wait(20000));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(_questions.size(), 1);
        const auto &question = _questions.first();
        QCOMPARE(question.prefilled, QStringLiteral("old-pw"));
        QVERIFY2(question.label.contains(QStringLiteral("Username: al&lt;i&gt;ce")), qPrintable(question.label));
        QVERIFY(!question.label.contains(QStringLiteral("<i>")));
        QVERIFY(question.label.contains(_server->url(QStringLiteral("index.php/settings/user/security")).toString()));
        QCOMPARE(credentials->ready(), accept);
        if (accept) {
            QCOMPARE(credentials->password(), QStringLiteral("new-pw"));
            QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(passwordKey).data, QByteArray("new-pw"), 10000);
            credentials->forgetAllSecrets();
            QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(passwordKey).error, QKeychain::EntryNotFound, 10000);
        } else {
            QVERIFY(credentials->password().isEmpty());
        }
    }

    // A server that logs in in the browser gets no password dialog; the account state decides what follows.
    void browserLoginServerGetsNoDialog()
    {
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("root_login_page"), true } }));
        auto credentials = new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("old-pw"), {}, {});
        auto account = makeAccount(credentials, QStringLiteral("g3"));
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QVERIFY(asked.wait(20000));
        QVERIFY(_questions.isEmpty());
        QCOMPARE(credentials->password(), QStringLiteral("old-pw"));
    }
};

QTEST_MAIN(TestHttpCredentialsGui)
#include "testhttpcredentialsgui.moc"
