// The account wizard's controller against the test server: the ways from a typed address to the sync options
// (one table), what the server step refuses, account creation with its folder and journal lists, and a set-up
// that is given up leaving no secret behind.

#include "accountstatetestutils.h"
#include "wizard/accountwizardcontroller.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "corvelpropagator.h"
#include "creds/webflowcredentials.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakenewfolders.h"
#include "fakesyncfolders.h"
#include "folder.h"
#include "folderman.h"
#include "keychaintestutils.h"
#include "logintestutils.h"
#include "syncjournaldb.h"
#include "urischemehandler.h"
#include "utility.h"
#include "vfs.h"
#include "vfs_p.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quarn;
using namespace LoginTest;
using namespace Qt::StringLiterals;
using Step = AccountWizardController::Step;

namespace {

// Answers the choose-what-to-sync dialog the way a test says, when the test says so.
struct SelectiveSyncAnswer
{
    QObject dialog;
    std::function<void(const AccountWizardController::SelectiveSyncChoice &)> done;
    QStringList shownBlockList;
    int opened = 0;

    SelectiveSyncAnswer()
    {
        AccountWizardController::setSelectiveSyncOpener(
            [this](const AccountPtr &, const FolderCommands *, const QString &, const QStringList &blockList, auto answer)
                -> QObject * {
                ++opened;
                shownBlockList = blockList;
                done = std::move(answer);
                return &dialog;
            });
    }
    ~SelectiveSyncAnswer() { AccountWizardController::setSelectiveSyncOpener({}); }
};

QJsonObject fault(const QString &method, const QString &path, int status, const QJsonObject &headers = {})
{
    return { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
        { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), status },
        { QStringLiteral("headers"), headers }, { QStringLiteral("count"), 1 } };
}

QStringList methodsTo(BrelmontTestServer &server, const QString &path)
{
    QStringList methods;
    for (const auto &entry : DavJobTest::requestsTo(server, path)) {
        methods << entry.value(QStringLiteral("method")).toString();
    }
    return methods;
}

} // namespace

class TestAccountWizardController : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<BrelmontTestServer> _server;
    // The folder manager behind a recorder, which the test can make refuse a folder.
    std::unique_ptr<FakeSyncFolders> _folders;
    std::unique_ptr<FakeFolderCommands> _commands;
    std::unique_ptr<FakeNewFolders> _newFolders;

    // Submits the address and waits until the server step has an outcome.
    static void submit(AccountWizardController &wizard, const QString &address)
    {
        wizard.setServerUrl(address);
        wizard.submitServerUrl();
        QTRY_VERIFY_WITH_TIMEOUT(!wizard.busy(), 30000);
    }

    // Logs in the way the step asks for and waits for the sync options.
    static void logIn(AccountWizardController &wizard, BrelmontTestServer &server)
    {
        if (wizard.currentStep() == AccountWizardController::BrowserAuthStep) {
            QTRY_VERIFY(wizard.authPolling());
            QVERIFY(grantLogin(server));
            wizard.pollNow();
        } else if (!wizard.publicShareSetup()) {
            wizard.setBasicAuthUser(QStringLiteral("alice"));
            wizard.setBasicAuthPassword(QStringLiteral("secret"));
            wizard.submitBasicAuth();
        }
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentStep(), AccountWizardController::SyncOptionsStep, 30000);
    }

    QString home() const { return _dir.filePath(QStringLiteral("home")); }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("config"))));
        QVERIFY(QDir().mkpath(home()));
        // The wizard proposes its folder below the home folder.
        qputenv("HOME", home().toLocal8Bit());
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toLocal8Bit());
        ConfigFile::setConfDir(_dir.filePath(QStringLiteral("config")));
        AccountManager::instance()->setLegacyAccountsPrompt(
            [](const QList<QPair<QString, QString>> &) { return std::optional<QStringList>(); });
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        QVERIFY(FolderMan::createInstance());
    }

    void init()
    {
        QVERIFY(_server->reset());
        _folders = std::make_unique<FakeSyncFolders>();
        _commands = std::make_unique<FakeFolderCommands>(_folders.get());
        _commands->forwardTo = FolderMan::instance();
        _newFolders = std::make_unique<FakeNewFolders>();
        _newFolders->forwardTo = FolderMan::instance();
        QDir(home()).removeRecursively();
        QVERIFY(QDir().mkpath(home()));
    }

    void cleanup()
    {
        _newFolders.reset();
        _commands.reset();
        _folders.reset();
        FolderMan::instance()->unloadAndDeleteAllFolders();
        QList<QPointer<Account>> removed;
        for (const auto &state : AccountManager::instance()->accounts()) {
            removed << state->account().data();
            AccountManager::instance()->deleteAccount(state.data());
        }
        // Removing an account revokes its app password and deletes its secrets from the keychain; those requests
        // hold the account until they are answered, and the keychain every suite shares answers slowly under load.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(removed.cbegin(), removed.cend(), [](const auto &account) { return !account; }), 60000);
    }

    void pathsToTheSyncOptions_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("authStep");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<bool>("userRequests");

        const auto root = _server->url().toString();
        QTest::newRow("password login") << QJsonObject() << QJsonArray() << root << int(Step::BasicAuthStep)
                                        << QStringLiteral("Alice") << true;
        QTest::newRow("browser login") << QJsonObject { { QStringLiteral("root_login_page"), true } } << QJsonArray()
                                       << root << int(Step::BrowserAuthStep) << QStringLiteral("Alice") << true;
        // Copied from the browser with white space around and the page's "index.php".
        QTest::newRow("address of the web page")
            << QJsonObject() << QJsonArray() << QStringLiteral("  ") + root + QStringLiteral("index.php ")
            << int(Step::BasicAuthStep) << QStringLiteral("Alice") << true;
        // A public link: no questions about the user; this server has no public WebDAV root, which counts as
        // reachable.
        QTest::newRow("public share link")
            << QJsonObject() << QJsonArray { fault(QStringLiteral("PROPFIND"), QStringLiteral("^/public.php"), 404) }
            << root + QStringLiteral("index.php/s/Ab12Cd") << int(Step::BasicAuthStep)
            << QStringLiteral("Public Share Link") << false;
        // The address moved for good to the server's root; the temporary redirect after that is not followed.
        QTest::newRow("301 then 302") << QJsonObject()
                                      << QJsonArray { fault(QStringLiteral("GET"), QStringLiteral("^/old$"), 301,
                                                          { { QStringLiteral("Location"), root } }),
                                             fault(QStringLiteral("GET"), QStringLiteral("^/$"), 302,
                                                 { { QStringLiteral("Location"),
                                                     root + QStringLiteral("elsewhere") } }) }
                                      << root + QStringLiteral("old") << int(Step::BasicAuthStep)
                                      << QStringLiteral("Alice") << true;
    }

    void pathsToTheSyncOptions()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QJsonArray, faults);
        QFETCH(QString, address);
        QFETCH(int, authStep);
        QFETCH(QString, displayName);
        QFETCH(bool, userRequests);
        QVERIFY(_server->setConfig(config));
        for (const auto &rule : faults) {
            QVERIFY(_server->addFault(rule.toObject()));
        }

        BrowserCatcher browser;
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy steps(&wizard, &AccountWizardController::currentStepChanged);
        submit(wizard, address);
        QVERIFY2(wizard.errorText().isEmpty(), qPrintable(wizard.errorText()));
        QVERIFY(AbstractCredentials::isSameOrigin(wizard.account()->url(), _server->url()));
        QCOMPARE(wizard.account()->url().path(QUrl::FullyDecoded).remove(QLatin1Char('/')), QString());
        if (wizard.account()->isPublicShareLink()) {
            // A share without password connects at once.
            QVERIFY(wizard.publicShareSetup());
            QCOMPARE(wizard.basicAuthUser(), QStringLiteral("Ab12Cd"));
        } else {
            QCOMPARE(int(wizard.currentStep()), authStep);
        }
        if (authStep == Step::BrowserAuthStep) {
            QTRY_COMPARE(browser.opened.size(), 1);
            QCOMPARE(wizard.loginUrl(), browser.opened.first());
        }

        QVERIFY(_server->clearRequests());
        logIn(wizard, *_server);
        if (!displayName.isEmpty()) {
            QCOMPARE(wizard.userDisplayName(), displayName);
        }
        QVERIFY(wizard.needsSyncOptions());
        QVERIFY(!wizard.busy());
        QCOMPARE(wizard.authStatusText(), QStringLiteral("Account connected."));
        QCOMPARE(wizard.localSyncFolder(), home() + QStringLiteral("/Vorlan"));
        QVERIFY2(wizard.canFinish(), qPrintable(wizard.localSyncFolderError()));
        QCOMPARE(!DavJobTest::requestsTo(*_server, QStringLiteral("cloud/user")).isEmpty(), userRequests);
        QCOMPARE(!DavJobTest::requestsTo(*_server, QStringLiteral("avatar")).isEmpty(), userRequests);
        if (userRequests) {
            QTRY_VERIFY(wizard.avatarUrl().startsWith(QStringLiteral("data:image/png;base64,")));
        }
        // Nothing was written to the keychain or the registry on the way.
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        const auto key = AbstractCredentials::keychainKey(
            wizard.account()->url().toString(), wizard.account()->credentials()->user(), wizard.account()->keychainId());
        QCOMPARE(KeychainTest::read(key).error, QKeychain::EntryNotFound);
    }

    // What the server step refuses or reports, and where the account's URL stays.
    void serverStepFailures_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QJsonArray>("faults");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("urlAfter");

        const auto root = _server->url().toString();
        auto otherHost = _server->url();
        otherHost.setHost(QStringLiteral("localhost"));
        QTest::newRow("permanent redirect to another host")
            << QJsonObject()
            << QJsonArray { fault(QStringLiteral("GET"), QStringLiteral("^/old$"), 301,
                   { { QStringLiteral("Location"), otherHost.toString() } }) }
            << root + QStringLiteral("old") << QStringLiteral("Failed to connect to Vorlan at %1old:").arg(root)
            << root + QStringLiteral("old");
        QTest::newRow("status document moved to another host")
            << QJsonObject { { QStringLiteral("status_redirects"),
                   QJsonObject { { QStringLiteral("/status.php"),
                       QJsonObject { { QStringLiteral("status"), 301 },
                           { QStringLiteral("location"), otherHost.toString() + QStringLiteral("status.php") } } } } } }
            << QJsonArray() << root << QStringLiteral("Failed to connect to Vorlan at %1:").arg(root) << root;
        // Refused before any request.
        for (const auto &typed : { QStringLiteral("https://"), QStringLiteral("https://cloud example.org"),
                 QStringLiteral("ftp://cloud.example"), QStringLiteral("https://cloud.example/a/../remote.php") }) {
            QTest::newRow(qPrintable(typed)) << QJsonObject() << QJsonArray() << typed
                                             << QStringLiteral("Server address does not seem to be valid") << QString();
        }
    }

    void serverStepFailures()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QJsonArray, faults);
        QFETCH(QString, address);
        QFETCH(QString, error);
        QFETCH(QString, urlAfter);
        QVERIFY(_server->setConfig(config));
        for (const auto &rule : faults) {
            QVERIFY(_server->addFault(rule.toObject()));
        }
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        submit(wizard, address);
        QVERIFY2(wizard.errorText().contains(error), qPrintable(wizard.errorText()));
        QCOMPARE(wizard.currentStep(), AccountWizardController::ServerStep);
        if (urlAfter.isEmpty()) {
            // Refused before any request.
            QVERIFY(!wizard.account());
            QVERIFY(_server->requests().isEmpty());
        } else {
            QCOMPARE(wizard.account()->url().toString(), urlAfter);
        }
    }

    // The server answers the authenticated check with a move of its WebDAV root: followed on the same server, where
    // the account then lives; to another host the login is not sent, and the wizard says where it was sent.
    void webDavRootMovedAtTheLogin_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("movedPath");
        const auto dav = QStringLiteral("/remote.php/dav/files/alice/");
        QTest::newRow("same server, another path") << _server->url().toString() + QStringLiteral("cloud") + dav
                                                   << QStringLiteral("/cloud");
        QTest::newRow("another host, doubled slash")
            << QStringLiteral("http://localhost:%1/").arg(_server->url().port()) + dav << QString();
    }

    void webDavRootMovedAtTheLogin()
    {
        QFETCH(QString, location);
        QFETCH(QString, movedPath);
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        submit(wizard, _server->url().toString());
        QCOMPARE(wizard.currentStep(), AccountWizardController::BasicAuthStep);
        const auto movedDav = movedPath + QStringLiteral("/remote.php/dav/files/alice/");
        QVERIFY(_server->addFault(fault(QStringLiteral("PROPFIND"), QStringLiteral("^/remote.php/dav/files/alice/$"),
            301, { { QStringLiteral("Location"), location } })));
        // This server has one root: the moved one answers as the real one would.
        auto moved = fault(QStringLiteral("PROPFIND"), QLatin1Char('^') + movedDav + QLatin1Char('$'), 207,
            { { QStringLiteral("Content-Type"), QStringLiteral("application/xml; charset=utf-8") } });
        moved.insert(QStringLiteral("body"),
            QStringLiteral("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>%1</d:href>"
                           "<d:propstat><d:prop><d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</d:getlastmodified>"
                           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>")
                .arg(movedDav));
        QVERIFY(_server->addFault(moved));
        QVERIFY(_server->clearRequests());
        wizard.setBasicAuthUser(QStringLiteral("alice"));
        wizard.setBasicAuthPassword(QStringLiteral("secret"));
        wizard.submitBasicAuth();
        if (movedPath.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!wizard.errorText().isEmpty(), 30000);
            QVERIFY2(wizard.errorText().contains(QStringLiteral("was redirected to")), qPrintable(wizard.errorText()));
            QCOMPARE(methodsTo(*_server, QStringLiteral("/remote.php/dav/files/")),
                QStringList { QStringLiteral("PROPFIND") });
            QCOMPARE(wizard.account()->url(), _server->url());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentStep(), AccountWizardController::SyncOptionsStep, 30000);
        QCOMPARE(wizard.account()->url().toString(), _server->url().toString() + movedPath.mid(1));
        // The check went to the moved root (and the wizard's later look at the folder sizes too).
        QVERIFY(!methodsTo(*_server, movedDav).isEmpty());
        QCOMPARE(methodsTo(*_server, movedDav).constFirst(), QStringLiteral("PROPFIND"));
    }

    // A secure connection that fails is never retried over plain http by the wizard by itself: it says that no
    // secure connection could be made and how to reach a server that speaks only http, and offers the http://
    // address and a client certificate. The test server speaks plain http, as such a server does; the address is
    // typed without a scheme, so the wizard puts https:// in front. The user's choice of the http:// address puts
    // it in the field and goes on with the login, the login step saying once that the login and the files travel
    // unencrypted.
    void failedTlsOffersTheHttpAddressAndACertificate()
    {
        const auto typed = _server->url().authority();
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy offered(&wizard, &AccountWizardController::secureConnectionFailed);
        QSignalSpy certificateAsked(&wizard, &AccountWizardController::clientCertificateDialogRequested);
        submit(wizard, typed);
        QCOMPARE(wizard.errorText(),
            QStringLiteral("No secure connection could be made to https://%1. If the server only speaks unencrypted "
                           "http, enter its address beginning with \"http://\".")
                .arg(typed));
        QTRY_COMPARE(offered.size(), 1);
        QCOMPARE(offered.first().at(0).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(offered.first().at(1).toBool(), true);
        QVERIFY(wizard.connectionNotice().isEmpty());
        wizard.useClientCertificateForSecureConnection();
        QCOMPARE(certificateAsked.size(), 1);

        // Offered again; this time the http:// address: in the field, and the login goes on with it.
        submit(wizard, typed);
        QTRY_COMPARE(offered.size(), 2);
        wizard.retrySecureConnectionWithoutTls();
        QVERIFY(wizard.serverUrl().startsWith(u"http://%1"_s.arg(typed)));
        QVERIFY(wizard.errorText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(wizard.currentStep() != AccountWizardController::ServerStep, 30000);
        QCOMPARE(wizard.account()->url().scheme(), QStringLiteral("http"));
        QCOMPARE(wizard.connectionNotice(),
            u"The connection to 127.0.0.1 is not encrypted: your login and your files travel over the network as "
            "they are, and anyone on the way can read them."_s);
        QCOMPARE(offered.size(), 2);
    }

    // A server that cannot be reached at all is no matter of certificates: the page says so, and no dialog of the
    // failed secure connection is offered.
    void unreachableServerOffersNoCertificate()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const auto port = probe.serverPort();
        probe.close();
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy offered(&wizard, &AccountWizardController::secureConnectionFailed);
        submit(wizard, u"https://127.0.0.1:%1"_s.arg(port));
        QVERIFY2(wizard.errorText().contains(u"cannot be reached"_s), qPrintable(wizard.errorText()));
        QCoreApplication::processEvents();
        QCOMPARE(offered.size(), 0);
    }

    // Given up after the browser login: the minted app password is revoked and nothing reached the keychain.
    void cancelledSetUpRevokesTheAppPassword_data()
    {
        QTest::addColumn<bool>("backToTheServerStep");
        QTest::newRow("cancel") << false;
        QTest::newRow("back, then another address") << true;
    }

    void cancelledSetUpRevokesTheAppPassword()
    {
        QFETCH(bool, backToTheServerStep);
        QVERIFY(_server->setConfig({ { QStringLiteral("root_login_page"), true } }));
        BrowserCatcher browser;
        auto wizard = std::make_unique<AccountWizardController>(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy finished(wizard.get(), &AccountWizardController::finished);
        submit(*wizard, _server->url().toString());
        logIn(*wizard, *_server);
        const auto appPassword = wizard->account()->credentials()->password();
        QVERIFY(passwordWorks(*_server, QStringLiteral("alice"), appPassword));
        const auto key = AbstractCredentials::keychainKey(
            wizard->account()->url().toString(), QStringLiteral("alice"), wizard->account()->keychainId());

        QPointer<Account> givenUp = wizard->account().data();
        if (backToTheServerStep) {
            wizard->goBack();
            QCOMPARE(wizard->currentStep(), AccountWizardController::ServerStep);
            submit(*wizard, _server->url().toString());
            QTRY_VERIFY(wizard->authPolling());
        } else {
            wizard->cancel();
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().first().toInt(), 0);
            wizard.reset();
        }
        QTRY_VERIFY(methodsTo(*_server, QStringLiteral("core/apppassword")).contains(QStringLiteral("DELETE")));
        QTRY_VERIFY(!passwordWorks(*_server, QStringLiteral("alice"), appPassword));
        QCOMPARE(KeychainTest::read(key).error, QKeychain::EntryNotFound);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        // Once revoked, nothing holds the account any more.
        wizard.reset();
        QTRY_VERIFY(!givenUp);
    }

    // Done: the remote folder checked (and made when missing), the account registered with its secret in the
    // keychain, its folder made with the block list in the journal.
    void finishCreatesTheAccountAndItsFolder()
    {
        QVERIFY(_server->setConfig({ { QStringLiteral("root_login_page"), true } }));
        BrowserCatcher browser;
        SelectiveSyncAnswer selective;
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy finished(&wizard, &AccountWizardController::finished);
        submit(wizard, _server->url().toString());
        logIn(wizard, *_server);
        const auto account = wizard.account();
        const auto appPassword = account->credentials()->password();

        wizard.openSelectiveSync();
        QCOMPARE(selective.opened, 1);
        selective.done({ true, { QStringLiteral("Photos/") }, 10 });
        QCOMPARE(wizard.syncMode(), AccountWizardController::SelectiveSync);

        // This server says its root is missing: the wizard makes it, and shows the answer's code.
        QVERIFY(
            _server->addFault(fault(QStringLiteral("HEAD"), QStringLiteral("^/remote.php/dav/files/alice/?$"), 404)));
        wizard.finish();
        QTRY_VERIFY(!wizard.busy());
        QCOMPARE(wizard.errorText(), QStringLiteral("The folder creation resulted in HTTP error code 405"));
        QVERIFY(methodsTo(*_server, QStringLiteral("remote.php/dav/files/alice")).contains(QStringLiteral("MKCOL")));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(finished.isEmpty());

        // The folder manager refuses the folder: the account goes again, and no secret reached the keychain.
        _newFolders->refuseFolders = true;
        wizard.finish();
        QTRY_VERIFY(!wizard.busy());
        QCOMPARE(wizard.errorText(), QStringLiteral("Could not create the sync folder."));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(finished.isEmpty());
        const auto key
            = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->keychainId());
        QCOMPARE(KeychainTest::read(key).error, QKeychain::EntryNotFound);

        _newFolders->refuseFolders = false;
        wizard.finish();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(wizard.currentStep(), AccountWizardController::CompletedStep);
        QVERIFY(wizard.account() != account);
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first()->account(), account);
        QVERIFY(QFileInfo(home() + QStringLiteral("/Vorlan")).isDir());

        QCOMPARE(_newFolders->addedFolders.size(), 1);
        QVERIFY(_newFolders->addedFolders.first());
        auto &folder = *_newFolders->addedFolders.first();
        QCOMPARE(FolderMan::instance()->map().value(folder.alias()), &folder);
        QCOMPARE(folder.definition().localPath, home() + QStringLiteral("/Vorlan/"));
        QCOMPARE(folder.definition().targetPath, QStringLiteral("/"));
        QCOMPARE(folder.definition().virtualFilesMode, Vfs::Off);
        bool ok = false;
        QCOMPARE(folder.journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { QStringLiteral("Photos/") });
        QCOMPARE(folder.journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList { QStringLiteral("/") });
        QCOMPARE(_commands->syncEnabled.mid(_commands->syncEnabled.size() - 2), (QList<bool> { false, true }));

        // The registered account's app password is kept and now in the keychain.
        const auto keptKey
            = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->keychainId());
        QTRY_COMPARE(KeychainTest::read(keptKey).data, appPassword.toUtf8());
        QVERIFY(passwordWorks(*_server, QStringLiteral("alice"), appPassword));
        QVERIFY(!methodsTo(*_server, QStringLiteral("core/apppassword")).contains(QStringLiteral("DELETE")));
    }

    void skipFolderConfigurationRegistersTheAccountAlone()
    {
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy finished(&wizard, &AccountWizardController::finished);
        submit(wizard, _server->url().toString());
        logIn(wizard, *_server);
        const auto account = wizard.account();
        wizard.skipFolderConfiguration();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(AccountManager::instance()->accounts().first()->account(), account);
        QVERIFY(_newFolders->addedFolders.isEmpty());
        QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/Vorlan")));
        // The password, the user's own, is kept for the account in the keychain.
        const auto key
            = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->keychainId());
        QTRY_COMPARE(KeychainTest::read(key).data, QByteArrayLiteral("secret"));
    }

    // The space a mode needs against what the disk has, the selective-sync dialog's answers, and a folder the
    // user picked that holds files.
    void syncOptions()
    {
        SelectiveSyncAnswer selective;
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        submit(wizard, _server->url().toString());
        logIn(wizard, *_server);
        // The server's folder size, as the page shows it.
        QTRY_VERIFY2(wizard.syncEverythingDescription().endsWith(QStringLiteral(" of storage")),
            qPrintable(wizard.syncEverythingDescription()));
        QVERIFY(wizard.canFinish());
        QVERIFY(!wizard.localSyncFolderFreeSpace().isEmpty());

        // Rejected: the mode and list before it come back, also from "everything".
        wizard.openSelectiveSync();
        wizard.openSelectiveSync();
        QCOMPARE(selective.opened, 1);
        QCOMPARE(wizard.syncMode(), AccountWizardController::SelectiveSync);
        selective.done({ false, { QStringLiteral("A/") }, 5 });
        QCOMPARE(wizard.syncMode(), AccountWizardController::SyncEverything);
        QVERIFY(wizard.selectiveSyncBlockList().isEmpty());

        // Accepted with a selection, then with nothing left out: that is everything.
        wizard.openSelectiveSync();
        selective.done({ true, { QStringLiteral("A/") }, 5 });
        QCOMPARE(wizard.syncMode(), AccountWizardController::SelectiveSync);
        wizard.openSelectiveSync();
        QCOMPARE(selective.shownBlockList, QStringList { QStringLiteral("A/") });
        selective.done({ true, {}, 0 });
        QCOMPARE(wizard.syncMode(), AccountWizardController::SyncEverything);
        QVERIFY(wizard.selectiveSyncBlockList().isEmpty());

        // A selection larger than the free space does not fit. (Other programs share this disk, so its free
        // space moves between two reads: the need is set clearly above it, and half of it clearly fits.)
        const auto available = QStorageInfo(home()).bytesAvailable();
        wizard.openSelectiveSync();
        selective.done({ true, { QStringLiteral("A/") }, available + (qint64(1) << 30) });
        QCOMPARE(wizard.localSyncFolderError(), QStringLiteral("There isn't enough free space in the local folder!"));
        QVERIFY(!wizard.canFinish());
        wizard.openSelectiveSync();
        selective.done({ true, { QStringLiteral("A/") }, available / 2 });
        QVERIFY(wizard.localSyncFolderError().isEmpty());

        // Proposed by the wizard, a folder with files is fine; picked by the user it must be empty, hidden files
        // aside.
        const auto chosen = home() + QStringLiteral("/Chosen");
        QVERIFY(QDir().mkpath(chosen));
        QFile hidden(chosen + QStringLiteral("/.hidden"));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        wizard.chooseLocalSyncFolderPath(chosen);
        QVERIFY(wizard.localSyncFolderError().isEmpty());
        QFile visible(chosen + QStringLiteral("/file.txt"));
        QVERIFY(visible.open(QIODevice::WriteOnly));
        visible.close();
        wizard.chooseLocalSyncFolderPath(chosen);
        QCOMPARE(wizard.localSyncFolderError(), QStringLiteral("Please choose an empty local sync folder."));
        QVERIFY(!wizard.canFinish());
        wizard.finish();
        QVERIFY(!wizard.busy());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    // A disk with less free space than a sync run starts with is refused before "Done", in the words the refused
    // run would use; the limit itself and an unknown figure are accepted.
    void freeSpaceBelowTheRunsLimit_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<bool>("refused");
        const auto limit = criticalFreeSpaceLimit();
        QTest::newRow("62 MB") << qint64(62) * 1024 * 1024 << true;
        QTest::newRow("one byte short") << limit - 1 << true;
        QTest::newRow("the limit") << limit << false;
        QTest::newRow("unknown") << qint64(-1) << false;
    }
    void freeSpaceBelowTheRunsLimit()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(bool, refused);
        QVERIFY2(criticalFreeSpaceLimit() > qint64(62) * 1024 * 1024, "the run's default limit is in force");
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        submit(wizard, _server->url().toString());
        logIn(wizard, *_server);
        wizard.setSyncMode(AccountWizardController::SyncEverything);
        QVERIFY(wizard.canFinish());
        QSignalSpy errorChanged(&wizard, &AccountWizardController::localSyncFolderErrorChanged);
        QStringList measured;
        wizard.setFreeSpaceMeasure([&measured, freeBytes](const QString &path) {
            measured << path;
            return freeBytes;
        });
        QVERIFY(!measured.isEmpty());
        QVERIFY2(QFileInfo::exists(measured.last()), qPrintable(measured.last()));
        if (refused) {
            const auto expected = u"Only %1 are available, need at least %2 to start"_s.arg(
                Utility::octetsToString(freeBytes), Utility::octetsToString(criticalFreeSpaceLimit()));
            QCOMPARE(wizard.localSyncFolderError(), expected);
            QCOMPARE(errorChanged.size(), 1);
            QVERIFY(!wizard.canFinish());
            wizard.finish();
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
            QVERIFY(_newFolders->addedFolders.isEmpty());
        } else {
            QVERIFY2(wizard.localSyncFolderError().isEmpty(), qPrintable(wizard.localSyncFolderError()));
            QVERIFY(wizard.canFinish());
        }
    }

    // The conventions every step keeps: notifications only on change, invokables that do not apply do nothing.
    void stepConventions()
    {
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy url(&wizard, &AccountWizardController::serverUrlChanged);
        QSignalSpy proxy(&wizard, &AccountWizardController::proxySettingsChanged);
        wizard.setServerUrl(_server->url().toString());
        QCOMPARE(url.size(), 1);
        QCOMPARE(proxy.size(), 1); // the localhost warning depends on the address
        wizard.setServerUrl(_server->url().toString());
        QCOMPARE(url.size(), 1);

        wizard.setServerUrl(QStringLiteral("https://"));
        wizard.submitServerUrl();
        QVERIFY(!wizard.errorText().isEmpty());
        wizard.openBrowserLogin(); // no login flow yet
        QVERIFY(!wizard.errorText().isEmpty());
        wizard.goBack();
        QVERIFY(wizard.errorText().isEmpty());
        QCOMPARE(wizard.currentStep(), AccountWizardController::ServerStep);

        // Busy: another submit is ignored, cancel ends at once and changes nothing else.
        QSignalSpy finished(&wizard, &AccountWizardController::finished);
        QSignalSpy steps(&wizard, &AccountWizardController::currentStepChanged);
        wizard.setServerUrl(_server->url().toString());
        wizard.submitServerUrl();
        QVERIFY(wizard.busy());
        wizard.submitServerUrl();
        wizard.submitBasicAuth();
        wizard.cancel();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QVERIFY(wizard.busy());
        QCOMPARE(steps.size(), 0);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!wizard.busy(), 30000);
    }

    // Where the Cloud Files mode can be used, a new account starts with it; it needs no room for the files, and the
    // folder is set up for it.
    void virtualFiles()
    {
        const auto libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({ QStringLiteral(VFS_PLUGIN_DIR) });
        const auto restore = qScopeGuard([libraryPaths] { QCoreApplication::setLibraryPaths(libraryPaths); });
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);

        SelectiveSyncAnswer selective;
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QVERIFY(wizard.canUseVirtualFiles());
        QCOMPARE(wizard.syncMode(), AccountWizardController::VirtualFiles);
        submit(wizard, _server->url().toString());
        logIn(wizard, *_server);
        QVERIFY2(wizard.canFinish(), qPrintable(wizard.localSyncFolderError()));

        // A selection larger than the disk does not fit; as virtual files it does.
        const auto available = QStorageInfo(home()).bytesAvailable();
        wizard.openSelectiveSync();
        selective.done({ true, { QStringLiteral("A/") }, available * 2 });
        QCOMPARE(wizard.syncMode(), AccountWizardController::SelectiveSync);
        QVERIFY(!wizard.canFinish());
        QSignalSpy canFinish(&wizard, &AccountWizardController::canFinishChanged);
        wizard.setSyncMode(AccountWizardController::VirtualFiles);
        QCOMPARE(canFinish.size(), 1);
        QVERIFY2(wizard.canFinish(), qPrintable(wizard.localSyncFolderError()));

        _newFolders->refuseFolders = true;
        wizard.finish();
        QTRY_VERIFY(!wizard.busy());
        QCOMPARE(_newFolders->definitions.size(), 1);
        QCOMPARE(_newFolders->definitions.first().virtualFilesMode, Vfs::WindowsCfApi);
    }

    // Where the FUSE device cannot be opened the machine cannot mount: virtual files are not offered, the wizard
    // starts with "everything" and a choice of virtual files is refused, so "Done" stays open to the user.
    void noVirtualFilesWithoutTheFuseDevice()
    {
        const auto libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({ QStringLiteral(VFS_PLUGIN_DIR) });
        QTemporaryDir noDevice;
        vfsSetFuseDevicePath(QFile::encodeName(noDevice.filePath(QStringLiteral("fuse"))));
        const auto restore = qScopeGuard([libraryPaths] {
            QCoreApplication::setLibraryPaths(libraryPaths);
            vfsSetFuseDevicePath("/dev/fuse");
        });
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);

        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QVERIFY(!wizard.canUseVirtualFiles());
        QCOMPARE(wizard.syncMode(), AccountWizardController::SyncEverything);
        wizard.setSyncMode(AccountWizardController::VirtualFiles);
        QCOMPARE(wizard.syncMode(), AccountWizardController::SyncEverything);
        submit(wizard, _server->url().toString());
        logIn(wizard, *_server);
        QVERIFY2(wizard.canFinish(), qPrintable(wizard.localSyncFolderError()));
    }

    // Only "everything" writes the two confirmation settings at Done.
    void confirmationSettingsWrittenOnlyForEverything_data()
    {
        QTest::addColumn<bool>("selective");
        QTest::newRow("everything") << false;
        QTest::newRow("selection") << true;
    }

    void confirmationSettingsWrittenOnlyForEverything()
    {
        QFETCH(bool, selective);
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        SelectiveSyncAnswer answer;
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy finished(&wizard, &AccountWizardController::finished);
        submit(wizard, _server->url().toString());
        logIn(wizard, *_server);
        if (selective) {
            wizard.openSelectiveSync();
            answer.done({ true, { QStringLiteral("A/") }, 1 });
        }
        wizard.setAskBeforeLargeFolders(false);
        wizard.setLargeFolderThresholdMb(-5);
        QCOMPARE(wizard.largeFolderThresholdMb(), 0);
        wizard.finish();
        QTRY_COMPARE(finished.size(), 1);
        const auto limit = ConfigFile().newBigFolderSizeLimit();
        QCOMPARE(limit.first, selective);
        QCOMPARE(limit.second, selective ? 500 : 0);
    }

    void normalizeServerUrl_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("submitted");
        const auto dav = QStringLiteral("remote.php/dav/files/alice/");
        QTest::newRow("bare host") << QStringLiteral("  cloud.example  ") << QString()
                                   << QStringLiteral("https://cloud.example");
        QTest::newRow("index.php") << QStringLiteral("http://cloud.example/index.php") << QString()
                                   << QStringLiteral("http://cloud.example/");
        QTest::newRow("dav path") << QStringLiteral("https://c.example/remote.php/dav/files/alice/") << dav
                                  << QStringLiteral("https://c.example/");
        QTest::newRow("dav path without slash") << QStringLiteral("https://c.example/remote.php/dav/files/alice") << dav
                                                << QStringLiteral("https://c.example/");
        QTest::newRow("case kept") << QStringLiteral("https://c.example/Index.PHP") << QString()
                                   << QStringLiteral("https://c.example/Index.PHP");
    }

    void normalizeServerUrl()
    {
        QFETCH(QString, typed);
        QFETCH(QString, suffix);
        QFETCH(QString, submitted);
        QCOMPARE(AccountWizardController::normalizeServerUrl(typed, suffix), submitted);
    }

    // The proxy dialog's values as the controller keeps them.
    void proxySettings()
    {
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QSignalSpy changed(&wizard, &AccountWizardController::proxySettingsChanged);
        wizard.setManualProxyType(1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(wizard.proxyMode(), 0);
        wizard.setProxyMode(2);
        QCOMPARE(wizard.manualProxyType(), 0);
        wizard.setManualProxyType(1);
        wizard.setProxyMode(1);
        wizard.setProxyMode(2);
        QCOMPARE(wizard.manualProxyType(), 0);
        QVERIFY(!wizard.proxySettingsValid());
        wizard.setProxyPort(0);
        QCOMPARE(wizard.proxyPort(), 1);
        wizard.setProxyPort(70000);
        QCOMPARE(wizard.proxyPort(), 65535);
        wizard.setProxyHost(QStringLiteral("proxy.example"));
        QVERIFY(wizard.proxySettingsValid());
        wizard.setProxyAuthenticationRequired(true);
        QVERIFY(!wizard.proxySettingsValid());
        changed.clear();
        wizard.setProxyHost(QStringLiteral("proxy.example"));
        QCOMPARE(changed.size(), 0);

        // Incomplete settings keep the server step from starting.
        wizard.setServerUrl(_server->url().toString());
        wizard.submitServerUrl();
        QCOMPARE(wizard.errorText(), QStringLiteral("Proxy settings are incomplete."));
        QVERIFY(!wizard.busy());

        for (const auto &address : { QStringLiteral("localhost:8080"), QStringLiteral("http://127.0.0.5/"),
                 QStringLiteral("https://[::1]:443") }) {
            wizard.setServerUrl(address);
            QVERIFY2(wizard.showProxyLocalhostWarning(), qPrintable(address));
        }
        wizard.setProxyMode(1);
        QVERIFY(!wizard.showProxyLocalhostWarning());
    }

    // A link to a preset server matches it however it is written, compared as the link handler compares it; a
    // link to another server is refused.
    void loginLinkPicksThePresetServer_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("index");
        QTest::newRow("as preset") << QStringLiteral("https://one.example/cloud") << 0;
        QTest::newRow("case, default port, query, fragment")
            << QStringLiteral("HTTPS://TWO.example:443/?q=1#f") << 1;
        QTest::newRow("user info, trailing slash") << QStringLiteral("https://me:pw@one.example/cloud/") << 0;
        QTest::newRow("dot segments") << QStringLiteral("https://one.example/x/../cloud/.") << 0;
        // One pass of the path normalisation takes away only one of several leading slashes.
        QTest::newRow("leading slashes") << QStringLiteral("https://one.example///cloud") << 0;
        QTest::newRow("leading slashes, root") << QStringLiteral("https://two.example///") << 1;
        QTest::newRow("other server") << QStringLiteral("https://three.example") << -1;
        QTest::newRow("other path") << QStringLiteral("https://one.example/cloudy") << -1;
        QTest::newRow("plain http") << QStringLiteral("http://two.example") << -1;
    }

    void loginLinkPicksThePresetServer()
    {
        QFETCH(QString, link);
        QFETCH(int, index);
        auto theme = Theme::instance();
        const QJsonArray presets { QJsonObject { { QStringLiteral("name"), QStringLiteral("One") },
                                       { QStringLiteral("url"), QStringLiteral("https://one.example/cloud") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("Two") },
                { QStringLiteral("url"), QStringLiteral("https://two.example") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("Nameless") } } };
        theme->setOverrideServerUrl(QString::fromUtf8(QJsonDocument(presets).toJson()));
        theme->setForceOverrideServerUrl(true);
        const auto reset = qScopeGuard([theme] {
            theme->setOverrideServerUrl({});
            theme->setForceOverrideServerUrl(false);
        });
        AccountWizardController wizard(_folders.get(), _commands.get(), _newFolders.get());
        QCOMPARE(wizard.overrideServerNames(), (QStringList { QStringLiteral("One"), QStringLiteral("Two") }));
        QCOMPARE(wizard.overrideServerIndex(), 0);
        const QStringList urls { QStringLiteral("https://one.example/cloud"), QStringLiteral("https://two.example") };
        // Start on the other preset, so that a match shows as a change.
        wizard.setOverrideServerIndex(index == 0 ? 1 : 0);
        const auto before = wizard.overrideServerIndex();
        QCOMPARE(wizard.selectServerFromLoginFlowUrl(QUrl(link)), index >= 0);
        QCOMPARE(wizard.overrideServerIndex(), index >= 0 ? index : before);
        QCOMPARE(wizard.serverUrl(), urls.at(index >= 0 ? index : before));
        // The link handler's restriction admits exactly the same links.
        QCOMPARE(UriSchemeHandler::isServerAllowed(QUrl(link)), index >= 0);
    }
};

QTEST_MAIN(TestAccountWizardController)
#include "testaccountwizardcontroller.moc"
