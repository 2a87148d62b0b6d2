// Logging in again in the browser: the re-authentication window in a QML engine set up as the tray's, fed by a
// second login flow on the test server, replaces the account's app password; cancelling and a missing tray; a
// remote wipe ordered after such a login.

#include "accountstatetestutils.h"
#include "creds/webflowcredentials.h"
#include "wizard/browserreauthcontroller.h"
#include "wizard/browserreauthprompt.h"
#include "wizard/browserreauthwindow.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "davjobtestutils.h"
#include "fakeapplicationhost.h"
#include "faketrayhost.h"
#include "folder.h"
#include "folderman.h"
#include "installedusermodel.h"
#include "keychaintestutils.h"
#include "logintestutils.h"
#include "quickitems.h"
#include "remotewipe.h"
#include "windowplacementcheck.h"

#include <QApplication>
#include <QJsonArray>
#include <QPointer>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace LoginTest;

namespace {
// The token requests the server saw (not the polls).
int tokenRequests(BrelmontTestServer &server)
{
    int count = 0;
    for (const auto &entry : DavJobTest::requestsTo(server, QStringLiteral("login/v2"))) {
        count += entry.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("login/v2")) ? 1 : 0;
    }
    return count;
}

} // namespace

class TestBrowserReAuth : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<FakeTrayHost> _host;
    // The tray's accounts model over the folder manager, as the GUI root makes the program's.
    std::unique_ptr<InstalledUserModel> _users;
    QList<AccountPtr> _accounts;
    QTemporaryDir _dir;

    AccountPtr makeAccount()
    {
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setProperty("id", QStringLiteral("ra%1").arg(_accounts.size() + 1));
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new DummyCredentials);
        // The account's re-login questions go to the browser window over the tray, as the GUI root gives them.
        BrowserReAuthPrompt::install(*account, _host.get());
        _accounts << account;
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QVERIFY(_dir.isValid());
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("config"))));
        // The folder manager exists before the tray's models that the window reaches, as in the program.
        QVERIFY(FolderMan::createInstance());
        _host = std::make_unique<FakeTrayHost>();
        _users = std::make_unique<InstalledUserModel>(FolderMan::instance(), FolderMan::instance(), _host.get());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        _host->reset();
    }

    void cleanupTestCase()
    {
        QTest::qWait(0);
        _accounts.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The server no longer takes the app password: the window logs in again and the credentials keep the new one.
    void reLoginReplacesTheAppPassword()
    {
        BrowserCatcher browser;
        auto account = makeAccount();
        auto credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked-app-pw"));
        account->setCredentials(credentials);
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);

        credentials->askFromUser();
        credentials->askFromUser(); // shown again, not a second window
        const auto windows = credentials->findChildren<BrowserReAuthWindow *>();
        QCOMPARE(windows.size(), 1);
        QPointer<BrowserReAuthWindow> window = windows.first();
        QPointer<QQuickWindow> quickWindow = window->window();
        QVERIFY(quickWindow && quickWindow->isVisible());
        QCOMPARE(quickWindow->width(), 600);
        const auto description = item(quickWindow, "browserAuthDescription");
        QVERIFY(description);
        // The user did not log out: the window says the server turned the login down, and names the server on a
        // line of its own, which is never broken.
        const auto text = description->property("text").toString();
        QVERIFY2(!text.contains(QStringLiteral("logged out")), qPrintable(text));
        QVERIFY2(text.startsWith(QStringLiteral("The server no longer accepts the login of your account ")),
            qPrintable(text));
        QVERIFY2(text.endsWith(QLatin1Char('\n') + _server->url().toDisplayString()), qPrintable(text));
        QCOMPARE(text.count(QLatin1Char('\n')), 1);

        // The link goes to the browser; until it is there the copy button stays off.
        const auto copyLink = item(quickWindow, "browserAuthCopyLink");
        QVERIFY(copyLink);
        QTRY_COMPARE(browser.opened.size(), 1);
        QTRY_VERIFY(window->controller()->authPolling());
        QVERIFY(copyLink->property("enabled").toBool());
        QCOMPARE(window->controller()->loginUrl(), browser.opened.first());

        QVERIFY(grantLogin(*_server));
        window->controller()->pollNow();
        QVERIFY(asked.wait(20000));
        QVERIFY(credentials->ready());
        const auto newPassword = credentials->password();
        QVERIFY(newPassword != QStringLiteral("revoked-app-pw"));
        QVERIFY(passwordWorks(*_server, QStringLiteral("alice"), newPassword));
        QVERIFY(persisted.wait(20000));
        const auto key
            = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->keychainId());
        QCOMPARE(KeychainTest::read(key).data, newPassword.toUtf8());
        // Answered once, then the window goes.
        QTRY_VERIFY(!window);
        QVERIFY(!quickWindow);
        QCOMPARE(asked.size(), 1);
        credentials->forgetAllSecrets();
        QTRY_COMPARE(KeychainTest::read(key).error, QKeychain::EntryNotFound);
    }

    // The server revoked the app password of a registered account with a folder: the account does not sign out
    // silently; it says so in the tray, opens the login window with the browser, and once the user has logged in
    // again it is connected and its folder syncs. A user who closes the window instead is signed out, and is not
    // asked again and again with the refused password.
    void revokedAppPasswordAsksForTheLoginAgain_data()
    {
        QTest::addColumn<bool>("logInAgain");
        QTest::newRow("logged in again") << true;
        QTest::newRow("window closed") << false;
    }

    void revokedAppPasswordAsksForTheLoginAgain()
    {
        QFETCH(bool, logInAgain);
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("app_passwords"),
            QJsonObject { { QStringLiteral("alice"), QJsonArray { QStringLiteral("app-token-1") } } } } }));
        FakeApplicationHost tray;
        BrowserCatcher browser;
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        auto account = AccountManager::createAccount();
        account->setUrl(_server->url());
        account->setDavUser(QStringLiteral("alice"));
        BrowserReAuthPrompt::install(*account, _host.get());
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-token-1"));
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QPointer<AccountState> state = AccountManager::instance()->addAccount(account);
        // As the program wires every account state.
        connect(state, &AccountState::stateChanged, folderMan, &FolderMan::slotAccountStateChanged);
        const auto cleanup = qScopeGuard([&] {
            folderMan->setSyncEnabled(false);
            folderMan->unloadAndDeleteAllFolders();
            if (state) {
                AccountManager::instance()->deleteAccount(state);
            }
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
        });
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);

        const auto local = _dir.filePath(QStringLiteral("sync"));
        QVERIFY(QDir().mkpath(local));
        FolderDefinition definition;
        definition.alias = QStringLiteral("0");
        definition.localPath = FolderDefinition::prepareLocalPath(local);
        definition.targetPath = QStringLiteral("/");
        auto *folder = folderMan->addFolder(state, definition);
        QVERIFY(folder);

        // Revoked on the server (as from its security settings), then noticed at the next check.
        const auto revoke = _server->request("DELETE", _server->url(QStringLiteral("ocs/v2.php/core/apppassword")), {},
            { { "OCS-APIREQUEST", "true" } }, QStringLiteral("alice"), QStringLiteral("app-token-1"));
        QCOMPARE(revoke.status, 200);
        QCOMPARE(_server->request("PUT", _server->davUrl().resolved(QUrl(QStringLiteral("after.txt"))), "after")
                     .status,
            201);
        state->forceReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::AskingCredentials, 30000);
        QVERIFY(!state->isSignedOut());
        // Asked once the server has said that no wipe is pending for the refused password.
        QTRY_COMPARE_WITH_TIMEOUT(tray.messages.size(), 1, 30000);
        QVERIFY2(tray.messages.first().contains(QStringLiteral("no longer accepts the login")),
            qPrintable(tray.messages.first()));
        QVERIFY(!DavJobTest::requestsTo(*_server, QStringLiteral("/index.php/core/wipe/check")).isEmpty());
        const auto windows = credentials->findChildren<BrowserReAuthWindow *>();
        QCOMPARE(windows.size(), 1);
        QPointer<BrowserReAuthWindow> window = windows.first();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        QTRY_VERIFY(window->controller()->authPolling());

        if (!logInAgain) {
            window->window()->close();
            QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);
            QTRY_VERIFY(!window);
            // Signed out, nothing asks again with the refused password.
            QVERIFY(credentials->findChildren<BrowserReAuthWindow *>().isEmpty());
            QVERIFY(!credentials->ready());
            QCOMPARE(browser.opened.size(), 1);
            return;
        }
        folderMan->setSyncEnabled(true);
        QVERIFY(grantLogin(*_server));
        window->controller()->pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QVERIFY(credentials->password() != QStringLiteral("app-token-1"));
        // The folder goes on at once, not at the next poll of the server.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(local + QStringLiteral("/after.txt")), 20000);
        QCOMPARE(tray.messages.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), 30000);
    }

    // The user logged in again while the program ran, and then the server ordered this device wiped: the check
    // sends the password in use, the folder's files go with the account and the server hears that it is done;
    // no login window, browser or "Log in again" comes up for the refused password.
    void wipeOrderedAfterReLoginIsCarriedOut()
    {
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("app_passwords"),
            QJsonObject { { QStringLiteral("alice"), QJsonArray { QStringLiteral("app-token-1") } } } } }));
        FakeApplicationHost tray;
        BrowserCatcher browser;
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        auto account = AccountManager::createAccount();
        account->setUrl(_server->url());
        account->setDavUser(QStringLiteral("alice"));
        BrowserReAuthPrompt::install(*account, _host.get());
        QPointer<WebFlowCredentials> credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-token-1"));
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QPointer<AccountState> state = AccountManager::instance()->addAccount(account);
        connect(state, &AccountState::stateChanged, folderMan, &FolderMan::slotAccountStateChanged);
        // The wipe reaches the folders as the program wires it.
        connect(state->remoteWipe(), &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, state->remoteWipe(), &RemoteWipe::slotWipeDone);
        const auto cleanup = qScopeGuard([&] {
            folderMan->setSyncEnabled(false);
            folderMan->unloadAndDeleteAllFolders();
            if (state) {
                AccountManager::instance()->deleteAccount(state);
            }
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
        });
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QCOMPARE(_server->request("PUT", _server->davUrl().resolved(QUrl(QStringLiteral("mine.txt"))), "mine").status,
            201);
        const auto local = _dir.filePath(QStringLiteral("wiped"));
        QVERIFY(QDir().mkpath(local));
        FolderDefinition definition;
        definition.alias = QStringLiteral("w");
        definition.localPath = FolderDefinition::prepareLocalPath(local);
        definition.targetPath = QStringLiteral("/");
        QVERIFY(folderMan->addFolder(state, definition));
        folderMan->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(local + QStringLiteral("/mine.txt")), 30000);

        // Logged out by the server, and in again through the browser.
        const auto revoke = _server->request("DELETE", _server->url(QStringLiteral("ocs/v2.php/core/apppassword")), {},
            { { "OCS-APIREQUEST", "true" } }, QStringLiteral("alice"), QStringLiteral("app-token-1"));
        QCOMPARE(revoke.status, 200);
        state->forceReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::AskingCredentials, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(credentials->findChildren<BrowserReAuthWindow *>().size(), 1, 30000);
        QPointer<BrowserReAuthWindow> window = credentials->findChildren<BrowserReAuthWindow *>().first();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        QTRY_VERIFY(window->controller()->authPolling());
        QVERIFY(grantLogin(*_server));
        window->controller()->pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QTRY_VERIFY(!window);
        const auto inUse = credentials->password();
        QVERIFY(inUse != QStringLiteral("app-token-1"));
        const auto messages = tray.messages;

        // The administrator has this device wiped; the next request is refused.
        const auto mark = _server->request("POST", _server->url(QStringLiteral("__control/wipe")),
            QJsonDocument(QJsonObject { { QStringLiteral("user"), QStringLiteral("alice") },
                              { QStringLiteral("token"), inUse } })
                .toJson(),
            { qMakePair(QByteArray("Content-Type"), QByteArray("application/json")) }, {}, {});
        QCOMPARE(mark.status, 200);
        QVERIFY(_server->clearRequests());
        state->forceReconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!state, 30000);
        QVERIFY(!QFileInfo::exists(local));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        const auto wipeState = [this] {
            const auto marks = QJsonDocument::fromJson(
                _server->request("GET", _server->url(QStringLiteral("__control/wipe")), {}, {}, {}, {}).body)
                                   .array();
            return marks.isEmpty() ? QString() : marks.first().toObject().value(QStringLiteral("state")).toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(wipeState(), QStringLiteral("wiped"), 30000);
        const auto checks = DavJobTest::requestsTo(*_server, QStringLiteral("/index.php/core/wipe/check"));
        QVERIFY(!checks.isEmpty());
        for (const auto &check : checks) {
            QCOMPARE(check.value(QStringLiteral("body")).toString(), QStringLiteral("token=") + inUse);
        }
        // Nobody was asked to log in for the refused password.
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(tray.messages, messages);
        QVERIFY(!credentials || credentials->findChildren<BrowserReAuthWindow *>().isEmpty());
    }

    void cancelAnswersOnceAndEndsTheAttempt()
    {
        BrowserCatcher browser;
        auto account = makeAccount();
        BrowserReAuthController controller(account.data());
        QSignalSpy cancelled(&controller, &BrowserReAuthController::cancelled);
        QSignalSpy ready(&controller, &BrowserReAuthController::credentialsReady);
        controller.start();
        QTRY_VERIFY(controller.authPolling());
        controller.cancel();
        controller.cancel();
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(controller.finished());
        QVERIFY(!controller.authPolling() && !controller.busy());
        // A grant after the cancel logs nobody in, and nothing starts again.
        QVERIFY(grantLogin(*_server));
        controller.pollNow();
        controller.openBrowserLogin();
        controller.start();
        QTest::qWait(0);
        QVERIFY(ready.isEmpty());
        QCOMPARE(tokenRequests(*_server), 1);
    }

    // Asked while the user works in a window at the screen's right edge, the window opens over it, wholly on the
    // screen; asked with no window of the program in front, in the middle of the screen.
    void opensWhereTheUserLooks_data()
    {
        QTest::addColumn<bool>("fromWindow");
        QTest::newRow("from a window") << true;
        QTest::newRow("from no window") << false;
    }
    void opensWhereTheUserLooks()
    {
        QFETCH(bool, fromWindow);
        BrowserCatcher browser;
        std::unique_ptr<QWindow> opener;
        if (fromWindow) {
            opener = activeWindowAtRightEdge();
            QVERIFY(opener);
        }
        auto account = makeAccount();
        auto credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked-app-pw"));
        account->setCredentials(credentials);
        credentials->askFromUser();
        const auto windows = credentials->findChildren<BrowserReAuthWindow *>();
        QCOMPARE(windows.size(), 1);
        QPointer<QQuickWindow> window = windows.first()->window();
        QVERIFY(window && window->isVisible());
        QTRY_VERIFY2(placementFault(window, opener.get()).isEmpty(), qPrintable(placementFault(window, opener.get())));
        window->close();
        QTRY_VERIFY(credentials->findChildren<BrowserReAuthWindow *>().isEmpty());
    }

    void closingTheWindowCancels()
    {
        BrowserCatcher browser;
        auto account = makeAccount();
        QPointer<BrowserReAuthWindow> window = new BrowserReAuthWindow(account.data(), _host.get());
        QSignalSpy cancelled(window.data(), &BrowserReAuthWindow::cancelled);
        window->show();
        QTRY_COMPARE(browser.opened.size(), 1);
        window->window()->close();
        QTRY_COMPARE(cancelled.size(), 1);
        QTRY_VERIFY(!window);
    }

    // Without the tray there is no window: the caller still gets its answer, after show has returned.
    void withoutTrayTheAnswerIsCancelled()
    {
        TrayHost::setInstance(nullptr);
        auto account = makeAccount();
        QPointer<BrowserReAuthWindow> window = new BrowserReAuthWindow(account.data(), nullptr);
        QSignalSpy cancelled(window.data(), &BrowserReAuthWindow::cancelled);
        window->show();
        QCOMPARE(cancelled.size(), 0);
        QTRY_COMPARE(cancelled.size(), 1);
        QTRY_VERIFY(!window);
        QCOMPARE(tokenRequests(*_server), 0);
    }
};

QTEST_MAIN(TestBrowserReAuth)
#include "testbrowserreauth.moc"
