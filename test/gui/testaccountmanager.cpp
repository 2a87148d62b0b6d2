// The account registry: ids and look-ups, and the "Accounts" group of the settings file written and read over
// small INI fixtures, with the restore's version gate and the import from a legacy configuration. Secrets go
// to the real test keyring (the test runs inside test/with-keyring.sh), never into the settings file.
#include "accountmanager.h"
#include "accountstatetestutils.h"
#include "clientproxy.h"
#include "configfile.h"
#include "creds/credentialsfactory.h"
#include "httpcredentials.h"
#include "remotewipe.h"
#include "theme.h"
#include "updatechannel.h"

#include "keychaintestutils.h"
#include "testcertificates.h"
#include "quietaccount.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// The signals of the registry in the order they came, with the number of accounts each listener saw.
struct SignalLog
{
    QStringList entries;
    void attach(AccountManager *manager, QObject *context)
    {
        const auto add = [this, manager](const char *name) {
            return [this, manager, name](AccountState *state) {
                entries << QStringLiteral("%1 %2 (%3 listed)")
                               .arg(QLatin1String(name), state->account()->id())
                               .arg(manager->accounts().size());
            };
        };
        QObject::connect(manager, &AccountManager::accountAdded, context, add("added"));
        QObject::connect(manager, &AccountManager::accountRemoved, context, add("removed"));
        QObject::connect(manager, &AccountManager::accountSyncConnectionRemoved, context, add("connectionRemoved"));
        QObject::connect(manager, &AccountManager::removeAccountFolders, context, add("foldersRemoved"));
        QObject::connect(manager, &AccountManager::accountListInitialized, context,
            [this] { entries << QStringLiteral("initialized"); });
    }
};
} // namespace

class TestAccountManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _stamp = 0;

    AccountManager *manager() { return AccountManager::instance(); }

    QString configFile() const { return ConfigFile().configFile(); }

    // Replaces the settings file; each version gets a modification time of its own so that a cached copy is
    // never taken for it.
    void writeConfig(const QByteArray &ini)
    {
        QFile file(configFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
        file.close();
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(++_stamp * 10), QFileDevice::FileModificationTime));
    }

    QByteArray configText() const
    {
        QFile file(configFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QSettings settings() const { return QSettings(configFile(), QSettings::IniFormat); }

    AccountPtr makeAccount(const QString &host, const QString &user)
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(host));
        account->setCredentials(new PasswordCredentials(user, QStringLiteral("pw-of-") + user));
        account->setDavUser(user);
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("config"))));
        ConfigFile::setConfDir(_dir.filePath(QStringLiteral("config")));
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toLocal8Bit());
        CredentialsFactory::registerMaker(QStringLiteral("http"), [] { return new PasswordCredentials; });
        // The legacy import in these tests runs without a dialog unless a test answers it.
        manager()->setLegacyAccountsPrompt(
            [](const QList<QPair<QString, QString>> &) { return std::optional<QStringList>(); });
    }

    void cleanup()
    {
        manager()->shutdown();
        QFile::remove(configFile());
    }

    // ---- registry ---------------------------------------------------------------------------------------------

    void idsAreHandedOutAndReused()
    {
        writeConfig("[Accounts]\nversion=13\n2\\version=14\n2\\url=http://late.example\n");
        manager()->restore(false);
        auto *a = manager()->addAccount(makeAccount(QStringLiteral("http://a.example"), QStringLiteral("a")));
        auto *b = manager()->addAccount(makeAccount(QStringLiteral("http://b.example"), QStringLiteral("b")));
        QCOMPARE(a->account()->id(), QStringLiteral("0"));
        QCOMPARE(b->account()->id(), QStringLiteral("1"));
        // 2 belongs to an account a newer program wrote.
        QCOMPARE(manager()->nextFreeAccountId(), QStringLiteral("3"));
        auto five = makeAccount(QStringLiteral("http://c.example"), QStringLiteral("c"));
        five->setProperty("id", QStringLiteral("5"));
        QCOMPARE(manager()->addAccount(five)->account()->id(), QStringLiteral("5"));
        auto taken = makeAccount(QStringLiteral("http://d.example"), QStringLiteral("d"));
        taken->setProperty("id", QStringLiteral("5"));
        QCOMPARE(manager()->addAccount(taken)->account()->id(), QStringLiteral("3"));
        manager()->removeAccountState(a);
        QCOMPARE(manager()->nextFreeAccountId(), QStringLiteral("0"));
    }

    // Every state the registry makes, added or restored, gets its remote wipe from the maker it was handed, made
    // for that account and that state.
    void statesAreMadeWithTheHandedRemoteWipe()
    {
        struct Made
        {
            AccountPtr account;
            AccountState *state;
            RemoteWipe *wipe;
        };
        QList<Made> made;
        manager()->setRemoteWipeMaker([&made](const AccountPtr &account, AccountState *state) {
            auto *wipe = programRemoteWipeMaker()(account, state);
            made.append({ account, state, wipe });
            return wipe;
        });
        const auto restoreMaker = qScopeGuard([] { handAccountManagerTheRemoteWipe(); });
        writeConfig("[Accounts]\nversion=13\n0\\version=13\n0\\url=http://stored.example\n"
                    "0\\authType=http\n0\\http_user=stored\n0\\dav_user=stored\n");
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        auto *added = manager()->addAccount(makeAccount(QStringLiteral("http://a.example"), QStringLiteral("a")));
        const auto states = manager()->accounts();
        QCOMPARE(states.size(), 2);
        QCOMPARE(made.size(), 2);
        QCOMPARE(states.at(1).data(), added);
        for (int i = 0; i < states.size(); ++i) {
            QCOMPARE(made.at(i).state, states.at(i).data());
            QCOMPARE(made.at(i).account, states.at(i)->account());
            QVERIFY(made.at(i).wipe);
            QCOMPARE(states.at(i)->remoteWipe(), made.at(i).wipe);
        }
        QCOMPARE(states.at(0)->account()->url(), QUrl(QStringLiteral("http://stored.example")));
    }

    void userIdLookUp_data()
    {
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << QStringLiteral("https://cloud.example.com") << QStringLiteral("alice@cloud.example.com") << true;
        QTest::newRow("no port asked, any port matches") << QStringLiteral("https://cloud.example.com:8443")
                                                         << QStringLiteral("alice@cloud.example.com") << true;
        QTest::newRow("port 8443") << QStringLiteral("https://cloud.example.com:8443")
                                   << QStringLiteral("alice@cloud.example.com:8443") << true;
        QTest::newRow("port 443 is never appended") << QStringLiteral("https://cloud.example.com:443")
                                                    << QStringLiteral("alice@cloud.example.com:443") << false;
        QTest::newRow("IDNA host") << QStringLiteral("https://bücher.example") << QStringLiteral("alice@xn--bcher-kva.example")
                                   << true;
        QTest::newRow("user part is case-sensitive") << QStringLiteral("https://cloud.example.com")
                                                     << QStringLiteral("Alice@cloud.example.com") << false;
        QTest::newRow("no at sign") << QStringLiteral("https://cloud.example.com") << QStringLiteral("alice") << false;
    }

    void userIdLookUp()
    {
        QFETCH(QString, accountUrl);
        QFETCH(QString, requested);
        QFETCH(bool, found);
        auto *state = manager()->addAccount(makeAccount(accountUrl, QStringLiteral("alice")));
        QCOMPARE(manager()->accountFromUserId(requested).data() == state, found);
    }

    void signalsComeAfterTheListChanged()
    {
        SignalLog log;
        QObject context;
        log.attach(manager(), &context);
        auto *a = manager()->addAccount(makeAccount(QStringLiteral("http://a.example"), QStringLiteral("a")));
        manager()->addAccount(makeAccount(QStringLiteral("http://b.example"), QStringLiteral("b")));
        manager()->saveAccount(a->account());
        QVERIFY(settings().childGroups().contains(QStringLiteral("Accounts")));
        manager()->deleteAccount(a);
        manager()->removeAccountState(a); // not registered any more: nothing happens
        manager()->shutdown();
        QCOMPARE(log.entries,
            QStringList({ QStringLiteral("added 0 (1 listed)"), QStringLiteral("initialized"),
                QStringLiteral("added 1 (2 listed)"), QStringLiteral("connectionRemoved 0 (1 listed)"),
                QStringLiteral("removed 0 (1 listed)"), QStringLiteral("removed 1 (0 listed)"),
                QStringLiteral("foldersRemoved 1 (0 listed)") }));
        auto file = settings();
        file.beginGroup(QStringLiteral("Accounts"));
        QCOMPARE(file.childGroups(), QStringList());
    }

    void subscriptionSettingsFollowTheAccounts()
    {
        auto withSubscription = makeAccount(QStringLiteral("http://a.example"), QStringLiteral("a"));
        withSubscription->setServerHasValidSubscription(true);
        withSubscription->setEnterpriseUpdateChannel(UpdateChannel::fromString(QStringLiteral("stable")));
        auto without = makeAccount(QStringLiteral("http://b.example"), QStringLiteral("b"));
        without->setEnterpriseUpdateChannel(UpdateChannel::fromString(QStringLiteral("enterprise")));
        auto *a = manager()->addAccount(withSubscription);
        manager()->addAccount(without);
        QVERIFY(ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("stable"));
        manager()->deleteAccount(a);
        QVERIFY(!ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("invalid"));
    }

    // ---- the settings group ----------------------------------------------------------------------------------

    void accountRoundTripKeepsSecretsInTheKeyring()
    {
        QTemporaryDir certDir;
        QCOMPARE(TestCertificates::makeCa(certDir.path(), QStringLiteral("Fixture CA")), QString());
        const auto cert = QSslCertificate::fromData(TestCertificates::fileContents(certDir.filePath(QStringLiteral("ca.pem"))));
        QCOMPARE(cert.size(), 1);

        auto account = makeAccount(QStringLiteral("https://cloud.example.com:8443/sub"), QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice A."));
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, true,
            QStringLiteral("carol"), QStringLiteral("proxy-secret"));
        account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        account->setUploadLimit(300);
        account->setApprovedCerts(cert);
        account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), QByteArray("BUNDLE-WITH-PRIVATE-KEY"));
        manager()->addAccount(account);
        manager()->save();

        const auto text = configText();
        QVERIFY(!text.contains("proxy-secret"));
        QVERIFY(!text.contains("pw-of-alice"));
        QVERIFY2(!text.contains("clientCertPkcs12"), text.constData());
        QVERIFY(!text.contains("BUNDLE-WITH-PRIVATE-KEY"));
        auto file = settings();
        file.beginGroup(QStringLiteral("Accounts"));
        QCOMPARE(file.value(QStringLiteral("version")).toInt(), 13);
        file.beginGroup(QStringLiteral("0"));
        QCOMPARE(file.value(QStringLiteral("authType")).toString(), QStringLiteral("http"));
        QCOMPARE(file.value(QStringLiteral("http_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(file.value(QStringLiteral("networkProxyUser")).toString(), QStringLiteral("carol"));
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(account->userIdAtHostWithPort() + QStringLiteral("_proxy_password:")
                                                       + ConfigFile::keychainTag())
                                      .data,
            QByteArray("proxy-secret"), 20000);

        manager()->shutdown();
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager()->accounts().size(), 1);
        const auto restored = manager()->accounts().first()->account();
        QCOMPARE(restored->id(), QStringLiteral("0"));
        QCOMPARE(restored->url(), QUrl(QStringLiteral("https://cloud.example.com:8443/sub")));
        QCOMPARE(restored->davUser(), QStringLiteral("alice"));
        QCOMPARE(restored->davDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(restored->credentials()->authType(), QStringLiteral("http"));
        QCOMPARE(restored->approvedCerts(), cert);
        QCOMPARE(restored->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(restored->proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(restored->proxyPort(), 3128);
        QCOMPARE(restored->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(restored->uploadLimit(), 300U);
        QVERIFY(!restored->credentialSetting(QStringLiteral("clientCertPkcs12")).isValid());
        QTRY_COMPARE_WITH_TIMEOUT(restored->proxyPassword(), QStringLiteral("proxy-secret"), 20000);
    }

    void readerTurnsStoredKeysIntoAnAccount_data()
    {
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("uploadSetting");
        // Password accounts stay password accounts: as browser-login accounts they could never take a password again.
        QTest::newRow("http stays http") << QByteArray("authType=http\nhttp_user=alice\n") << QStringLiteral("http")
                                         << QStringLiteral("alice") << 0;
        QTest::newRow("dummy with http_user") << QByteArray("authType=dummy\nhttp_user=bob\n") << QStringLiteral("http")
                                              << QStringLiteral("bob") << 0;
        QTest::newRow("unknown type gives placeholder credentials")
            << QByteArray("authType=HTTP\nHTTP_user=x\n") << QStringLiteral("dummy") << QString() << 0;
        QTest::newRow("deprecated auto limit") << QByteArray("authType=http\nhttp_user=a\nnetworkUploadLimitSetting=-1\n")
                                               << QStringLiteral("http") << QStringLiteral("a") << 0;
        QTest::newRow("a bundle in the file is not taken")
            << QByteArray("authType=http\nhttp_user=a\nhttp_clientCertPkcs12=@ByteArray(secret)\n") << QStringLiteral("http")
            << QStringLiteral("a") << 0;
        QTest::newRow("browser login") << QByteArray("authType=webflow\nwebflow_user=carol\n")
                                       << QStringLiteral("webflow") << QStringLiteral("carol") << 0;
        QTest::newRow("user of an older program") << QByteArray("authType=http\nuser=dave\n") << QStringLiteral("http")
                                                  << QStringLiteral("dave") << 0;
    }

    void readerTurnsStoredKeysIntoAnAccount()
    {
        QFETCH(QByteArray, account);
        QFETCH(QString, authType);
        QFETCH(QString, user);
        QFETCH(int, uploadSetting);
        QByteArray ini = "[Accounts]\nversion=13\n";
        for (const auto &line : account.split('\n')) {
            if (!line.isEmpty()) {
                ini += "0\\" + line + '\n';
            }
        }
        ini += "0\\url=https://cloud.example.com\n0\\dav_user=" + user.toUtf8() + '\n';
        writeConfig(ini);
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        const auto restored = manager()->accounts().first()->account();
        QCOMPARE(restored->credentials()->authType(), authType);
        QCOMPARE(static_cast<int>(restored->uploadLimitSetting()), uploadSetting);
        // The credentials know their user at once: they look for its secrets in the keychain under that name.
        QCOMPARE(restored->credentials()->user(), user);
        if (authType != QLatin1String("webflow")) {
            QVERIFY(!restored->credentialSetting(QStringLiteral("webflow_user")).isValid());
        }
        QVERIFY(!restored->credentialSetting(QStringLiteral("clientCertPkcs12")).isValid());
        manager()->save(false);
        auto file = settings();
        file.beginGroup(QStringLiteral("Accounts/0"));
        QCOMPARE(file.value(QStringLiteral("authType")).toString(), authType);
        if (authType != QLatin1String("webflow")) {
            QVERIFY(!file.contains(QStringLiteral("webflow_user")));
        }
        QVERIFY(!file.contains(authType + QLatin1Char('_') + authType + QStringLiteral("_user")));
        QVERIFY(!file.contains(QStringLiteral("http_clientCertPkcs12")));
        QCOMPARE(file.value(QStringLiteral("networkUploadLimitSetting")).toInt(), uploadSetting);
    }

    void versionGate_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<AccountManager::AccountsRestoreResult>("result");
        QTest::addColumn<QStringList>("loadedIds");
        QTest::addColumn<QString>("reservedId");
        QTest::newRow("whole group too new")
            << QByteArray("[Accounts]\nversion=14\n0\\url=http://a.example\n")
            << AccountManager::AccountsRestoreSuccessWithSkipped << QStringList() << QString();
        // The registry keeps such an id for good, so its own accounts never take it over.
        QTest::newRow("one account too new, its id kept free")
            << QByteArray("[Accounts]\nversion=13\n9\\version=14\n9\\url=http://a.example\n1\\url=http://b.example\n")
            << AccountManager::AccountsRestoreSuccessWithSkipped << QStringList { QStringLiteral("1") } << QStringLiteral("9");
        QTest::newRow("an account without version counts as 1")
            << QByteArray("[Accounts]\nversion=13\n4\\url=http://a.example\n") << AccountManager::AccountsRestoreSuccess
            << QStringList { QStringLiteral("4") } << QString();
        QTest::newRow("an account without url is skipped")
            << QByteArray("[Accounts]\nversion=13\n0\\dav_user=x\n1\\url=http://b.example\n")
            << AccountManager::AccountsRestoreSuccess << QStringList { QStringLiteral("1") } << QString();
        QTest::newRow("empty group") << QByteArray("[Accounts]\nversion=13\n") << AccountManager::AccountsNotFound
                                     << QStringList() << QString();
        QTest::newRow("unknown keys are carried, not feared")
            << QByteArray("[Accounts]\nversion=13\n0\\url=http://a.example\n0\\futureKey=1\n[Future]\nx=y\n")
            << AccountManager::AccountsRestoreSuccess << QStringList { QStringLiteral("0") } << QString();
    }

    void versionGate()
    {
        QFETCH(QByteArray, ini);
        QFETCH(AccountManager::AccountsRestoreResult, result);
        QFETCH(QStringList, loadedIds);
        QFETCH(QString, reservedId);
        writeConfig(ini + "[BWLimit]\nuseUploadLimit=1\n[Proxy]\ntype=3\nhost=p.example\n");
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);
        QCOMPARE(manager()->restore(false), result);
        QCOMPARE(initialized.size(), 1);
        QStringList ids;
        for (const auto &state : manager()->accounts()) {
            ids << state->account()->id();
        }
        QCOMPARE(ids, loadedIds);
        if (!reservedId.isEmpty()) {
            QVERIFY(!manager()->isAccountIdFree(reservedId));
            auto *added = manager()->addAccount(makeAccount(QStringLiteral("http://new.example"), QStringLiteral("n")));
            QVERIFY(added->account()->id() != reservedId);
        }
        // What a newer program wrote stays as it was.
        if (result == AccountManager::AccountsRestoreSuccessWithSkipped) {
            QVERIFY(configText().contains("version=14"));
        }
        if (!loadedIds.isEmpty()) {
            const auto keys = settings().allKeys().join(QLatin1Char(' '));
            QVERIFY2(!keys.contains(QStringLiteral("BWLimit/")), qPrintable(keys));
            QVERIFY(!keys.contains(QStringLiteral("Proxy/")));
        }
    }

    void versionCheckNamesWhatToDropOrIgnore()
    {
        writeConfig("[Accounts]\nversion=13\n0\\version=14\n0\\url=http://a.example\n1\\url=http://b.example\n");
        QStringList toDelete;
        QStringList toIgnore;
        AccountManager::backwardMigrationSettingsKeys(&toDelete, &toIgnore);
        QCOMPARE(toDelete, QStringList());
        QCOMPARE(toIgnore, QStringList { QStringLiteral("Accounts/0") });
        writeConfig("[Accounts]\nversion=14\n");
        toIgnore.clear();
        AccountManager::backwardMigrationSettingsKeys(&toDelete, &toIgnore);
        QCOMPARE(toDelete, QStringList { QStringLiteral("Accounts") });
    }

    // ---- the legacy import -----------------------------------------------------------------------------------

    void legacyImport_data()
    {
        QTest::addColumn<QByteArray>("legacy");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<AccountManager::AccountsRestoreResult>("result");
        QTest::addColumn<QStringList>("urls");
        const QByteArray twoAccounts = "clientVersion=3.9.0\nmoveToTrash=true\n[BWLimit]\nuseUploadLimit=1\nuploadLimit=77\n"
                                       "[Accounts]\n3\\url=http://three.example\n3\\http_user=c\n3\\authType=http\n"
                                       "7\\url=http://seven.example\n7\\http_user=s\n7\\authType=http\n";
        QTest::newRow("all, as ids 0 and 1") << twoAccounts << false << QStringList()
                                             << AccountManager::AccountsRestoreSuccessFromLegacyVersion
                                             << QStringList { QStringLiteral("http://three.example"), QStringLiteral("http://seven.example") };
        QTest::newRow("the user picks one") << twoAccounts << true << QStringList { QStringLiteral("7") }
                                            << AccountManager::AccountsRestoreSuccessFromLegacyVersion
                                            << QStringList { QStringLiteral("http://seven.example") };
        QTest::newRow("the user picks none") << twoAccounts << true << QStringList()
                                             << AccountManager::AccountsNotFound << QStringList();
        QTest::newRow("no key outside groups") << QByteArray("[Accounts]\n3\\url=http://three.example\n") << false
                                               << QStringList() << AccountManager::AccountsNotFound << QStringList();
        QTest::newRow("a file that cannot be parsed") << QByteArray("clientVersion=1\n[Accounts\n\x01\xff=\n") << false
                                                      << QStringList() << AccountManager::AccountsNotFound << QStringList();
    }

    void legacyImport()
    {
        QFETCH(QByteArray, legacy);
        QFETCH(bool, answer);
        QFETCH(QStringList, chosen);
        QFETCH(AccountManager::AccountsRestoreResult, result);
        QFETCH(QStringList, urls);
        writeConfig({});
        const auto legacyPath = QFileInfo(configFile()).absolutePath() + QStringLiteral("/corvel.cfg");
        {
            QFile file(legacyPath);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(legacy);
        }
        int asked = 0;
        if (answer) {
            manager()->setLegacyAccountsPrompt([&](const QList<QPair<QString, QString>> &accounts) {
                ++asked;
                if (accounts.size() != 2 || accounts.at(0).first != QStringLiteral("3")
                    || accounts.at(1).second != QStringLiteral("http://seven.example")) {
                    return std::optional<QStringList>(QStringList { QStringLiteral("wrong choices offered") });
                }
                return std::optional<QStringList>(chosen);
            });
        }
        const auto restoreResult = manager()->restore(true);
        manager()->setLegacyAccountsPrompt(
            [](const QList<QPair<QString, QString>> &) { return std::optional<QStringList>(); });
        QFile::remove(legacyPath);

        QCOMPARE(restoreResult, result);
        QCOMPARE(asked, answer ? 1 : 0);
        QStringList got;
        QStringList ids;
        for (const auto &state : manager()->accounts()) {
            got << state->account()->url().toString();
            ids << state->account()->id();
        }
        QCOMPARE(got, urls);
        QStringList expectedIds;
        for (int i = 0; i < urls.size(); ++i) {
            expectedIds << QString::number(i);
        }
        QCOMPARE(ids, expectedIds);
        if (!urls.isEmpty()) {
            const auto first = manager()->accounts().first()->account();
            QCOMPARE(first->credentials()->authType(), QStringLiteral("http"));
            // The older client's global limits live on in the accounts; where it set none, none.
            QCOMPARE(first->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
            QCOMPARE(first->uploadLimit(), 77U);
            QCOMPARE(first->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
            QVERIFY(ConfigFile().moveToTrash());
            // The global limits were copied, then handed to the accounts: the file keeps none.
            QVERIFY(!settings().allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("BWLimit/")));
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestAccountManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "testaccountmanager.moc"
