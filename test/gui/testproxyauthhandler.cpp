// Proxy credentials through a loopback proxy that demands them (test/server/brelmont_proxy.py): the handler
// asks once, answers other accounts from memory, asks afresh when the same access manager is refused, stores
// what it got (user name in the settings file, password in the test keyring), and goes quiet after a cancel.
// The dialog is answered through the handler's hook, when it has been opened, never by waiting.
#include "accountmanager.h"
#include "configfile.h"
#include "proxyauthdialog.h"
#include "proxyauthhandler.h"

#include "davjobtestutils.h"
#include "keychaintestutils.h"
#include "testpaths.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// The loopback proxy, for the life of the object.
class LoopbackProxy
{
public:
    bool start(const QString &credentials)
    {
        _process.setProgram(TestPaths::python());
        _process.setArguments({ TestPaths::testProxy(), QStringLiteral("--port"),
            QStringLiteral("0"), QStringLiteral("--credentials"), credentials });
        _process.start();
        if (!_process.waitForStarted(20000)) {
            return false;
        }
        while (!_process.canReadLine()) {
            if (!_process.waitForReadyRead(20000)) {
                return false;
            }
        }
        const auto line = QString::fromUtf8(_process.readLine()).trimmed();
        if (!line.startsWith(QStringLiteral("LISTENING "))) {
            return false;
        }
        _url = QUrl(line.mid(10));
        return true;
    }

    ~LoopbackProxy()
    {
        _process.terminate();
        _process.waitForFinished(20000);
    }

    QNetworkProxy proxy() const { return QNetworkProxy(QNetworkProxy::HttpProxy, _url.host(), _url.port()); }
    QString key() const { return _url.host() + QLatin1Char(':') + QString::number(_url.port()); }

    // What the proxy saw: "<user or -> <authorized>" per request.
    QStringList seen()
    {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(_url.resolved(QUrl(QStringLiteral("/__proxy/log"))))));
        QEventLoop loop;
        QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        QStringList lines;
        for (const auto &value : QJsonDocument::fromJson(reply->readAll()).array()) {
            const auto entry = value.toObject();
            const auto user = entry.value(QStringLiteral("proxy_user")).toString();
            lines << (user.isEmpty() ? QStringLiteral("-") : user) + QLatin1Char(' ')
                    + (entry.value(QStringLiteral("authorized")).toBool() ? QStringLiteral("ok") : QStringLiteral("refused"));
        }
        return lines;
    }

private:
    QProcess _process;
    QUrl _url;
};

struct Answer
{
    QString user;
    QString password;
    bool accept = true;
};
} // namespace

class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    QList<Answer> _answers;
    QStringList _shownWith; // the fields as each question found them

    AccountPtr accountBehind(const LoopbackProxy &proxy)
    {
        auto account = AccountManager::createAccount();
        account->setUrl(_server->url());
        account->setCredentials(new DavJobTest::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // As the system's proxy set-up would give it: the account itself names no proxy.
        account->networkAccessManager()->setProxy(proxy.proxy());
        return account;
    }

    // The HTTP status of a status.php request of the account, 0 when the proxy refused it.
    int fetchStatus(const AccountPtr &account)
    {
        QScopedPointer<QNetworkReply> reply(account->sendRawRequest("GET", _server->url(QStringLiteral("status.php"))));
        QEventLoop loop;
        connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) {
            loop.exec();
        }
        return reply->error() == QNetworkReply::NoError
            ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
            : 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        ProxyAuthHandler::setDialogShownHook([this](ProxyAuthDialog *dialog) {
            auto *user = dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
            auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
            _shownWith << user->text() + QLatin1Char('/') + password->text();
            const auto answer = _answers.isEmpty() ? Answer { {}, {}, false } : _answers.takeFirst();
            QMetaObject::invokeMethod(
                dialog,
                [dialog, user, password, answer] {
                    user->setText(answer.user);
                    password->setText(answer.password);
                    answer.accept ? dialog->accept() : dialog->reject();
                },
                Qt::QueuedConnection);
        });
    }

    void askOnceRememberAndAskAgainWhenRefused()
    {
        LoopbackProxy proxy;
        QVERIFY(proxy.start(QStringLiteral("carol:proxypw")));
        auto first = accountBehind(proxy);
        // A mistyped password first: the proxy refuses it, the same manager asks again, the user is asked afresh.
        _answers = { { QStringLiteral("carol"), QStringLiteral("typo") }, { QStringLiteral("carol"), QStringLiteral("proxypw") } };
        _shownWith.clear();
        QCOMPARE(fetchStatus(first), 200);
        QCOMPARE(_shownWith, QStringList({ QStringLiteral("/"), QStringLiteral("/") }));
        QCOMPARE(proxy.seen(), QStringList({ QStringLiteral("- refused"), QStringLiteral("carol refused"), QStringLiteral("carol ok") }));

        // Stored: the user name in the settings file, the password in the keyring.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Proxy/Credentials/") + proxy.key() + QStringLiteral("/username")).toString(),
            QStringLiteral("carol"));
        QVERIFY(!settings.allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("password")));
        QCOMPARE(KeychainTest::read(proxy.key() + QStringLiteral("/password")).data, QByteArray("proxypw"));

        // Another account through the same proxy: answered from memory.
        auto second = accountBehind(proxy);
        QCOMPARE(fetchStatus(second), 200);
        QCOMPARE(_shownWith.size(), 2);
    }

    void cancelStopsAnsweringUntilAnotherProxyAsks()
    {
        LoopbackProxy first;
        QVERIFY(first.start(QStringLiteral("dave:pw1")));
        LoopbackProxy second;
        QVERIFY(second.start(QStringLiteral("erin:pw2")));
        _shownWith.clear();
        _answers = { { {}, {}, false } };
        QCOMPARE(fetchStatus(accountBehind(first)), 0);
        QCOMPARE(_shownWith.size(), 1);
        // Declined: another account through that proxy gets nothing, and nobody is asked.
        QCOMPARE(fetchStatus(accountBehind(first)), 0);
        QCOMPARE(_shownWith.size(), 1);

        // Another proxy starts afresh.
        _answers = { { QStringLiteral("erin"), QStringLiteral("pw2") } };
        QCOMPARE(fetchStatus(accountBehind(second)), 200);
        QCOMPARE(_shownWith.size(), 2);
    }

    void storedCredentialsAreUsedWithoutAsking()
    {
        LoopbackProxy proxy;
        QVERIFY(proxy.start(QStringLiteral("frank:stored")));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Proxy/Credentials/") + proxy.key() + QStringLiteral("/username"), QStringLiteral("frank"));
        settings.sync();
        QCOMPARE(KeychainTest::write(proxy.key() + QStringLiteral("/password"), "stored"), QKeychain::NoError);
        _shownWith.clear();
        QCOMPARE(fetchStatus(accountBehind(proxy)), 200);
        QCOMPARE(_shownWith.size(), 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestProxyAuthHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "testproxyauthhandler.moc"
