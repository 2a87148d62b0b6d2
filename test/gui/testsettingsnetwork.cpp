// The network page of an account: what each edit stores on the account and in the settings, that opening
// stores nothing, the proxy password in the keychain only, and a manual proxy that carries the account's
// requests.
#include "accountmanager.h"
#include "accountstate.h"
#include "accountstatetestutils.h"
#include "configfile.h"
#include "networksettings.h"
#include "settingsswitch.h"

#include "keychaintestutils.h"
#include "settingstestutils.h"
#include "testproxy.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

using SettingsTest::addAccount;
using SettingsTest::child;

class TestSettingsNetwork : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The program's folders, whose commands the pages reach; tests that look at the commands make their own.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };

    static QByteArray configText()
    {
        QFile file(ConfigFile().configFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Types text into a line edit and leaves it, as the user does.
    static void typeAndLeave(QLineEdit *edit, const QString &text)
    {
        edit->setText(text);
        Q_EMIT edit->editingFinished();
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(SettingsTest::useTemporaryHome(_dir));
    }

    void cleanup()
    {
        AccountManager::instance()->shutdown();
        QFile::remove(ConfigFile().configFile());
    }

    void openingStoresNothing()
    {
        auto *state = addAccount(QStringLiteral("http://cloud.invalid"));
        auto account = state->account();
        account->setProxySettings(QNetworkProxy::Socks5Proxy, QStringLiteral("proxy.invalid"), 0, true,
            QStringLiteral("pu"), QStringLiteral("pp"));
        account->setDownloadLimitSetting(LimitSetting::ManualLimit);
        account->setDownloadLimit(250);
        account->setUploadLimitSetting(LimitSetting::NoLimit);
        account->setUploadLimit(42);
        AccountManager::instance()->saveAccount(account);
        const QByteArray before = configText();

        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        NetworkSettings page(account, &folderCommands);
        page.show();
        QCOMPARE(configText(), before);
        QVERIFY(folderCommands.limitedAccounts.isEmpty());
        QCOMPARE(page.sizeHint().width(), 720);

        QVERIFY(child<QRadioButton>(page, "manualProxyRadioButton")->isChecked());
        QCOMPARE(child<QComboBox>(page, "typeComboBox")->currentData().toInt(), int(QNetworkProxy::Socks5Proxy));
        QCOMPARE(child<QSpinBox>(page, "portSpinBox")->value(), 8080);
        QVERIFY(child<SettingsSwitch>(page, "authRequiredcheckBox")->isChecked());
        QCOMPARE(child<QLineEdit>(page, "passwordLineEdit")->echoMode(), QLineEdit::Password);
        QVERIFY(child<QRadioButton>(page, "downloadLimitRadioButton")->isChecked());
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->value(), 250);
        QVERIFY(child<QSpinBox>(page, "downloadSpinBox")->isVisible());
        // No limit keeps the value, hidden.
        QVERIFY(child<QRadioButton>(page, "noUploadLimitRadioButton")->isChecked());
        QCOMPARE(child<QSpinBox>(page, "uploadSpinBox")->value(), 42);
        QVERIFY(!child<QSpinBox>(page, "uploadSpinBox")->isVisible());
    }

    void manualProxyEdits()
    {
        auto *state = addAccount(QStringLiteral("http://cloud.invalid"));
        auto account = state->account();
        NetworkSettings page(account, &_folderCommands);
        page.show();
        auto *manual = child<QRadioButton>(page, "manualProxyRadioButton");
        auto *host = child<QLineEdit>(page, "hostLineEdit");
        QVERIFY(!child<QWidget>(page, "manualSettings")->isVisible());

        // Manual with no host yet is stored as no proxy, and the field is marked.
        manual->click();
        QVERIFY(child<QWidget>(page, "manualSettings")->isVisible());
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        QVERIFY(host->styleSheet().contains(QStringLiteral("red")));

        typeAndLeave(host, QStringLiteral("proxy.invalid"));
        QVERIFY(host->styleSheet().isEmpty());
        QCOMPARE(account->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(account->proxyHostName(), QStringLiteral("proxy.invalid"));
        QCOMPARE(account->proxyPort(), 8080);
        child<QComboBox>(page, "typeComboBox")->setCurrentIndex(1);
        QCOMPARE(account->proxyType(), QNetworkProxy::Socks5Proxy);
        auto *port = child<QSpinBox>(page, "portSpinBox");
        port->setValue(3128);
        Q_EMIT port->editingFinished();
        QCOMPARE(account->proxyPort(), 3128);
        // The port takes only its range.
        port->setValue(70000);
        QCOMPARE(port->value(), 65535);
        port->setValue(0);
        QCOMPARE(port->value(), 1);

        // A host with blanks names no server: nothing changes until it is corrected.
        typeAndLeave(host, QStringLiteral("proxy invalid"));
        QVERIFY(host->styleSheet().contains(QStringLiteral("red")));
        QCOMPARE(account->proxyHostName(), QStringLiteral("proxy.invalid"));
        typeAndLeave(host, QStringLiteral("other.invalid"));
        QCOMPARE(account->proxyHostName(), QStringLiteral("other.invalid"));

        // Authentication off: the fields are disabled and their texts kept.
        auto *auth = child<SettingsSwitch>(page, "authRequiredcheckBox");
        auth->click();
        QVERIFY(account->proxyNeedsAuth());
        QVERIFY(child<QWidget>(page, "authWidgets")->isEnabled());
        typeAndLeave(child<QLineEdit>(page, "userLineEdit"), QStringLiteral("pu"));
        auth->click();
        QVERIFY(!account->proxyNeedsAuth());
        QVERIFY(!child<QWidget>(page, "authWidgets")->isEnabled());
        QCOMPARE(account->proxyUser(), QStringLiteral("pu"));

        child<QRadioButton>(page, "systemProxyRadioButton")->click();
        QCOMPARE(account->proxyType(), QNetworkProxy::DefaultProxy);
        child<QRadioButton>(page, "noProxyRadioButton")->click();
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
    }

    void manualWithoutHostBecomesNoProxyWhenShownAgain()
    {
        auto *state = addAccount(QStringLiteral("http://cloud.invalid"));
        auto account = state->account();
        account->setProxySettings(QNetworkProxy::HttpProxy, QString(), 8080, false, QString(), QString());
        NetworkSettings page(account, &_folderCommands);
        QVERIFY(child<QRadioButton>(page, "manualProxyRadioButton")->isChecked());
        page.show();
        QVERIFY(child<QRadioButton>(page, "noProxyRadioButton")->isChecked());
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
    }

    void localhostNote()
    {
        auto *edited = addAccount(QStringLiteral("http://cloud.invalid"));
        NetworkSettings page(edited->account(), &_folderCommands);
        page.show();
        auto *note = child<QLabel>(page, "labelLocalhost");
        child<QRadioButton>(page, "manualProxyRadioButton")->click();
        QVERIFY(!note->isVisible());
        // Any account on this machine, not only the edited one.
        addAccount(QStringLiteral("http://127.0.0.1:8080"));
        page.checkAccountLocalhost();
        QVERIFY(note->isVisible());
        child<QRadioButton>(page, "noProxyRadioButton")->click();
        QVERIFY(!note->isVisible());
    }

    void bandwidth()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        auto *state = addAccount(QStringLiteral("http://cloud.invalid"));
        auto account = state->account();
        NetworkSettings page(account, &folderCommands);
        page.show();
        auto *download = child<QSpinBox>(page, "downloadSpinBox");
        auto *upload = child<QSpinBox>(page, "uploadSpinBox");
        // 0 KBytes/s would be no limit at all: neither box goes below 1.
        QCOMPARE(download->minimum(), 1);
        QCOMPARE(upload->minimum(), 1);
        QCOMPARE(download->maximum(), 999999);
        QCOMPARE(upload->maximum(), 999999);

        // A new account's "Limit to" offers a limit, and choosing it stores that limit.
        child<QRadioButton>(page, "downloadLimitRadioButton")->click();
        QVERIFY(download->isVisible());
        QCOMPARE(download->value(), 80);
        QCOMPARE(account->downloadLimitSetting(), LimitSetting::ManualLimit);
        QCOMPARE(account->downloadLimit(), 80u);
        download->setValue(0);
        QCOMPARE(download->value(), 1);
        QCOMPARE(account->downloadLimit(), 1u);
        download->setValue(125);
        QCOMPARE(account->downloadLimit(), 125u);
        QCOMPARE(account->uploadLimitSetting(), LimitSetting::NoLimit);
        child<QRadioButton>(page, "uploadLimitRadioButton")->click();
        upload->setValue(7);
        QCOMPARE(account->uploadLimitSetting(), LimitSetting::ManualLimit);
        QCOMPARE(account->uploadLimit(), 7u);
        child<QRadioButton>(page, "noDownloadLimitRadioButton")->click();
        QVERIFY(!download->isVisible());
        QCOMPARE(account->downloadLimitSetting(), LimitSetting::NoLimit);

        QVERIFY(!folderCommands.limitedAccounts.isEmpty());
        QVERIFY(std::all_of(folderCommands.limitedAccounts.cbegin(), folderCommands.limitedAccounts.cend(),
            [&account](const AccountPtr &a) { return a == account; }));

        // Stored with the account: a restore reads the same limits back.
        const QByteArray stored = configText();
        QVERIFY(stored.contains("networkUploadLimit=7"));
        QVERIFY(stored.contains("networkUploadLimitSetting=1"));
    }

    // What the page shows of each stored limit: "Limit to" only for a limit that limits, and in the box a limit
    // that is one, never 0.
    void storedLimitsShown_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<uint>("limit");
        QTest::addColumn<bool>("limited");
        QTest::addColumn<int>("download");
        QTest::addColumn<int>("upload");
        QTest::newRow("never set") << int(LimitSetting::NoLimit) << 0u << false << 80 << 10;
        QTest::newRow("limit to 0, as an older page stored it")
            << int(LimitSetting::ManualLimit) << 0u << false << 80 << 10;
        QTest::newRow("limit to 250") << int(LimitSetting::ManualLimit) << 250u << true << 250 << 250;
        QTest::newRow("no limit, a value kept") << int(LimitSetting::NoLimit) << 42u << false << 42 << 42;
        QTest::newRow("above the box") << int(LimitSetting::ManualLimit) << 5000000u << true << 999999 << 999999;
    }

    void storedLimitsShown()
    {
        QFETCH(int, setting);
        QFETCH(uint, limit);
        QFETCH(bool, limited);
        QFETCH(int, download);
        QFETCH(int, upload);
        auto account = addAccount(QStringLiteral("http://cloud.invalid"))->account();
        account->setDownloadLimitSetting(LimitSetting(setting));
        account->setDownloadLimit(limit);
        account->setUploadLimitSetting(LimitSetting(setting));
        account->setUploadLimit(limit);
        AccountManager::instance()->saveAccount(account);
        const QByteArray before = configText();

        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        NetworkSettings page(account, &folderCommands);
        page.show();
        QCOMPARE(child<QRadioButton>(page, "downloadLimitRadioButton")->isChecked(), limited);
        QCOMPARE(child<QRadioButton>(page, "noDownloadLimitRadioButton")->isChecked(), !limited);
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->value(), download);
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->isVisible(), limited);
        QCOMPARE(child<QRadioButton>(page, "uploadLimitRadioButton")->isChecked(), limited);
        QCOMPARE(child<QRadioButton>(page, "noUploadLimitRadioButton")->isChecked(), !limited);
        QCOMPARE(child<QSpinBox>(page, "uploadSpinBox")->value(), upload);
        QCOMPARE(child<QSpinBox>(page, "uploadSpinBox")->isVisible(), limited);
        // Showing it stores nothing.
        QCOMPARE(configText(), before);
        QVERIFY(folderCommands.limitedAccounts.isEmpty());
    }

    void proxyPasswordGoesToTheKeychain()
    {
        auto *state = addAccount(QStringLiteral("http://cloud.invalid"));
        auto account = state->account();
        const QString key
            = account->userIdAtHostWithPort() + QStringLiteral("_proxy_password:") + ConfigFile::keychainTag();
        NetworkSettings page(account, &_folderCommands);
        page.show();
        child<QRadioButton>(page, "manualProxyRadioButton")->click();
        typeAndLeave(child<QLineEdit>(page, "hostLineEdit"), QStringLiteral("proxy.invalid"));
        child<SettingsSwitch>(page, "authRequiredcheckBox")->click();
        typeAndLeave(child<QLineEdit>(page, "userLineEdit"), QStringLiteral("proxy-user"));
        typeAndLeave(child<QLineEdit>(page, "passwordLineEdit"), QStringLiteral("pr0xy-pa55"));

        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(key).data, QByteArray("pr0xy-pa55"), 10000);
        const QByteArray stored = configText();
        QVERIFY(stored.contains("proxy-user"));
        QVERIFY(!stored.contains("pr0xy-pa55"));
        KeychainTest::remove(key);
    }

    // Qt never sends loopback requests through a proxy, so the account has a name only the proxy could
    // resolve; the proxy here only records what it is asked.
    void manualProxyCarriesTheAccountsRequests()
    {
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        auto *state = addAccount(QStringLiteral("http://cloud.vorlan-test.invalid/"));
        NetworkSettings page(state->account(), &_folderCommands);
        page.show();
        child<QRadioButton>(page, "manualProxyRadioButton")->click();
        auto *port = child<QSpinBox>(page, "portSpinBox");
        port->setValue(proxy.serverPort());
        Q_EMIT port->editingFinished();
        typeAndLeave(child<QLineEdit>(page, "hostLineEdit"), QStringLiteral("127.0.0.1"));

        // The new proxy makes the account check its server again: through the proxy.
        QTRY_VERIFY_WITH_TIMEOUT(proxy.hasPendingConnections(), 20000);
        auto *connection = proxy.nextPendingConnection();
        QVERIFY(connection);
        QTRY_VERIFY_WITH_TIMEOUT(connection->canReadLine(), 10000);
        const QByteArray requestLine = connection->readLine();
        QVERIFY2(requestLine.contains(" http://cloud.vorlan-test.invalid/"), requestLine.constData());
        connection->abort();
    }

    // The account's own choice on the page is what its requests use: "No proxy" goes direct even where the system
    // names a proxy, "Use system proxy" takes the system's, a manual proxy its own. The system's proxy is the
    // tests' proxy, named in the environment as a desktop session does; the account's server has a name only a
    // proxy could resolve, so a request that goes direct fails at once and leaves the account offline.
    void accountProxyChoiceCarriesItsRequests_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("no proxy") << QStringLiteral("noProxyRadioButton") << false;
        QTest::newRow("system proxy") << QStringLiteral("systemProxyRadioButton") << true;
        QTest::newRow("manual proxy") << QStringLiteral("manualProxyRadioButton") << true;
    }

    void accountProxyChoiceCarriesItsRequests()
    {
        QFETCH(QString, button);
        QFETCH(bool, throughProxy);
        TestProxy proxy;
        QVERIFY(proxy.start());
        const auto saved = QProcessEnvironment::systemEnvironment();
        const auto restore = qScopeGuard([saved] {
            for (const auto *name : { "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY" }) {
                const auto key = QString::fromLatin1(name);
                if (saved.contains(key)) {
                    qputenv(name, saved.value(key).toLocal8Bit());
                } else {
                    qunsetenv(name);
                }
            }
        });
        qputenv("http_proxy", QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(proxy.port()));
        qputenv("HTTP_PROXY", QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(proxy.port()));
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");

        auto *state = addAccount(QStringLiteral("http://cloud.vorlan-test.invalid/"));
        NetworkSettings page(state->account(), &_folderCommands);
        page.show();
        child<QRadioButton>(page, qPrintable(button))->click();
        if (button == QLatin1String("manualProxyRadioButton")) {
            auto *port = child<QSpinBox>(page, "portSpinBox");
            port->setValue(proxy.port());
            Q_EMIT port->editingFinished();
            typeAndLeave(child<QLineEdit>(page, "hostLineEdit"), QStringLiteral("127.0.0.1"));
        }
        const auto reachedProxy = [&proxy] {
            const auto requests = proxy.requests();
            return std::any_of(requests.cbegin(), requests.cend(), [](const QJsonObject &request) {
                return request.value(QStringLiteral("target")).toString().contains(u"cloud.vorlan-test.invalid");
            });
        };
        if (throughProxy) {
            QTRY_VERIFY_WITH_TIMEOUT(reachedProxy(), 30000);
            return;
        }
        // The checks of the first start and of the choice both end without the server, and without the proxy.
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::NetworkError, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!state->connectionErrors().isEmpty(), 10000);
        QVERIFY2(!reachedProxy(), qPrintable(QString::number(proxy.requests().size())));
        QVERIFY(proxy.requests().isEmpty());
    }
};

QTEST_MAIN(TestSettingsNetwork)
#include "testsettingsnetwork.moc"
