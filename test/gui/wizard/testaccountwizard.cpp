// The account wizard window as the launcher opens it in a QML engine set up as the tray's: its pages follow the
// controller's steps against the test server, closing it cancels, and the launcher answers each wizard once.

#include "accountstatetestutils.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/corvelsetupwizard.h"

#include "accountmanager.h"
#include "configfile.h"
#include "folderman.h"
#include "logintestutils.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "quickitems.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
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
// Counts what the launcher reports, as the application's slot does.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
    CorvelSetupWizard::Done done()
    {
        return [this](int result) { results << result; };
    }
};

// The item of that name that the user sees (hidden ones do not count).
QQuickItem *visibleItem(QQuickWindow *window, const char *name)
{
    auto found = item(window, name);
    return found && found->isVisible() ? found : nullptr;
}

QString textOf(QQuickWindow *window, const char *name)
{
    auto found = visibleItem(window, name);
    return found ? found->property("text").toString() : QString();
}

void click(QQuickItem *button)
{
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QMetaObject::invokeMethod(button, "clicked");
}
} // namespace

class TestAccountWizard : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<FakeTrayHost> _host;
    // The tray's accounts model over the folder manager, as the GUI root makes the program's.
    std::unique_ptr<InstalledUserModel> _users;

    static CorvelSetupWizard *open(Receiver &receiver, bool replace = false)
    {
        CorvelSetupWizard::runWizard(
            FolderMan::instance(), TrayHost::instance(), &receiver, receiver.done(), nullptr, replace);
        return CorvelSetupWizard::current();
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("config"))));
        qputenv("HOME", _dir.path().toLocal8Bit());
        ConfigFile::setConfDir(_dir.filePath(QStringLiteral("config")));
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _host = std::make_unique<FakeTrayHost>();
        // The wizard places its folder through the program's folder manager.
        QVERIFY(FolderMan::createInstance());
        _users = std::make_unique<InstalledUserModel>(FolderMan::instance(), FolderMan::instance(), _host.get());
    }

    void init()
    {
        QVERIFY(_server->reset());
        _host->reset();
    }

    void cleanup()
    {
        if (auto wizard = CorvelSetupWizard::current()) {
            wizard->finishWizard(0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto &state : AccountManager::instance()->accounts()) {
            AccountManager::instance()->deleteAccount(state.data());
        }
    }

    void cleanupTestCase() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // From the address to the password page and back, the footer and the window's height following each step.
    void pagesFollowTheSteps()
    {
        Receiver receiver;
        QPointer<CorvelSetupWizard> wizard = open(receiver);
        QVERIFY(wizard);
        QPointer<QQuickWindow> window = wizard->window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->width(), 600);
        QCOMPARE(window->height(), 420);
        QCOMPARE(window->title(), QString());
        QCOMPARE(textOf(window, "serverPageTitle"), QStringLiteral("Log in to Vorlan"));
        QVERIFY(visibleItem(window, "wizardSignUp"));
        QVERIFY(visibleItem(window, "wizardProxy"));
        QVERIFY(!visibleItem(window, "wizardPrimary"));
        QVERIFY(!visibleItem(window, "wizardBack"));

        // Typed into the field, submitted with the page's button: the password page.
        auto field = visibleItem(window, "serverUrlField");
        QVERIFY(field);
        field->setProperty("text", _server->url().toString());
        QMetaObject::invokeMethod(field, "textEdited");
        auto controller = wizard->controller();
        QCOMPARE(controller->serverUrl(), _server->url().toString());
        click(visibleItem(window, "serverLogIn"));
        QTRY_COMPARE(controller->currentStep(), AccountWizardController::BasicAuthStep);
        QTRY_COMPARE(textOf(window, "basicAuthTitle"), QStringLiteral("Enter credentials"));
        auto connect = visibleItem(window, "wizardPrimary");
        QVERIFY(connect);
        QCOMPARE(connect->property("text").toString(), QStringLiteral("Connect"));
        QVERIFY(!connect->isEnabled()); // no user name yet
        QCOMPARE(textOf(window, "wizardBack"), QStringLiteral("Back"));

        // A wrong password keeps the page and shows the server's verdict.
        controller->setBasicAuthUser(QStringLiteral("alice"));
        controller->setBasicAuthPassword(QStringLiteral("wrong"));
        QVERIFY(connect->isEnabled());
        click(connect);
        QTRY_VERIFY(!controller->busy());
        QVERIFY(!textOf(window, "wizardErrorText").isEmpty());
        QCOMPARE(controller->currentStep(), AccountWizardController::BasicAuthStep);

        controller->setBasicAuthPassword(QStringLiteral("secret"));
        click(visibleItem(window, "wizardPrimary"));
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::SyncOptionsStep, 30000);
        QTRY_COMPARE(window->height(), 520);
        QCOMPARE(textOf(window, "syncOptionsUser"), QStringLiteral("Alice"));
        QCOMPARE(textOf(window, "syncOptionsServer"), QStringLiteral("127.0.0.1"));
        QCOMPARE(textOf(window, "wizardBack"), QStringLiteral("Cancel"));
        QCOMPARE(textOf(window, "wizardPrimary"), QStringLiteral("Done"));
        QVERIFY(visibleItem(window, "wizardSetUpLater"));
        QCOMPARE(textOf(window, "localFolderPath"), _dir.path() + QStringLiteral("/Vorlan"));

        // Closing the window with the title bar's button cancels: no account, the receiver hears 0 once.
        window->close();
        QTRY_VERIFY(!wizard);
        QTRY_VERIFY(!window);
        QCOMPARE(receiver.results, QList<int> { 0 });
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QCOMPARE(_host->openStates, QList<bool> { false });
    }

    // The browser login page: the link opened, its buttons, and the account done with "Set up later".
    void browserLoginThroughTheWindow()
    {
        QVERIFY(_server->setConfig({ { QStringLiteral("root_login_page"), true } }));
        BrowserCatcher browser;
        Receiver receiver;
        QPointer<CorvelSetupWizard> wizard = open(receiver);
        auto controller = wizard->controller();
        QPointer<QQuickWindow> window = wizard->window();
        controller->setServerUrl(_server->url().toString());
        controller->submitServerUrl();
        QTRY_COMPARE(controller->currentStep(), AccountWizardController::BrowserAuthStep);
        QTRY_COMPARE(browser.opened.size(), 1);
        QTRY_VERIFY(controller->authPolling());
        QCOMPARE(textOf(window, "browserAuthTitle"), QStringLiteral("Switch to your browser"));
        QVERIFY(visibleItem(window, "browserAuthCopyLink")->isEnabled());
        QVERIFY(!visibleItem(window, "wizardPrimary"));

        QVERIFY(grantLogin(*_server));
        controller->pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::SyncOptionsStep, 30000);
        click(visibleItem(window, "wizardSetUpLater"));
        QTRY_VERIFY(!wizard);
        QCOMPARE(receiver.results, QList<int> { 1 });
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
    }

    // The dialogs the controller asks for open in the window; the proxy dialog starts from the controller's values
    // each time, and the certificate dialog stays open on a file that is no certificate.
    void dialogsOpenOnRequest()
    {
        Receiver receiver;
        QPointer<CorvelSetupWizard> wizard = open(receiver);
        auto controller = wizard->controller();
        QPointer<QQuickWindow> window = wizard->window();

        controller->openProxySettings();
        auto proxyDialog = window->findChild<QObject *>(QStringLiteral("proxySettingsDialog"));
        QVERIFY(proxyDialog);
        QTRY_VERIFY(proxyDialog->property("visible").toBool());
        proxyDialog->setProperty("workingMode", 2);
        QVERIFY(!proxyDialog->property("workingCopyValid").toBool());
        proxyDialog->setProperty("workingHost", QStringLiteral("proxy.example"));
        QVERIFY(proxyDialog->property("workingCopyValid").toBool());
        QMetaObject::invokeMethod(proxyDialog, "close");
        QTRY_VERIFY(!proxyDialog->property("visible").toBool());
        QCOMPARE(controller->proxyMode(), 0); // cancelled: nothing written
        controller->openProxySettings();
        QTRY_VERIFY(proxyDialog->property("visible").toBool());
        QCOMPARE(proxyDialog->property("workingMode").toInt(), 0);
        QCOMPARE(proxyDialog->property("workingHost").toString(), QString());
        proxyDialog->setProperty("workingMode", 2);
        proxyDialog->setProperty("workingHost", QStringLiteral("proxy.example"));
        QMetaObject::invokeMethod(proxyDialog, "save");
        QCOMPARE(controller->proxyMode(), 2);
        QCOMPARE(controller->proxyHost(), QStringLiteral("proxy.example"));
        QMetaObject::invokeMethod(proxyDialog, "close");

        // The certificate dialog: a file that is no PKCS#12 bundle keeps it open with the error.
        auto address = _server->url();
        address.setScheme(QStringLiteral("https"));
        controller->setProxyMode(0);
        controller->setServerUrl(address.toString());
        controller->submitServerUrl();
        auto secureDialog = window->findChild<QObject *>(QStringLiteral("secureConnectionDialog"));
        QVERIFY(secureDialog);
        QTRY_VERIFY_WITH_TIMEOUT(secureDialog->property("visible").toBool(), 30000);
        QCOMPARE(secureDialog->property("host").toString(), QStringLiteral("127.0.0.1"));
        // No secure connection came about: the http:// address is offered beside the certificate.
        QCOMPARE(secureDialog->property("retryHttpOnly").toBool(), true);
        controller->useClientCertificateForSecureConnection();
        auto certificateDialog = window->findChild<QObject *>(QStringLiteral("clientCertificateDialog"));
        QTRY_VERIFY(certificateDialog->property("visible").toBool());
        QFile notACertificate(_dir.filePath(QStringLiteral("not.p12")));
        QVERIFY(notACertificate.open(QIODevice::WriteOnly));
        notACertificate.write("plain text");
        notACertificate.close();
        controller->setClientCertificatePath(notACertificate.fileName()); // as picked in the file dialog
        controller->setClientCertificatePassword(QStringLiteral("pw"));
        click(visibleItem(window, "certificateConnect"));
        QCOMPARE(
            controller->clientCertificateError(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QVERIFY(certificateDialog->property("visible").toBool());
        QCOMPARE(
            textOf(window, "certificateError"), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        click(visibleItem(window, "certificateCancel"));
        QTRY_VERIFY(!certificateDialog->property("visible").toBool());
        QVERIFY(controller->clientCertificatePath().isEmpty());
    }

    // One wizard at a time: a second request brings it forward, a replacing one ends it with 0 first; a wizard
    // answers once even when its window closes after the controller finished.
    void theLauncherRunsOneWizard()
    {
        Receiver first;
        Receiver second;
        QPointer<CorvelSetupWizard> wizard = open(first);
        QVERIFY(wizard);
        QCOMPARE(open(second), wizard.data());
        QVERIFY(CorvelSetupWizard::bringWizardToFrontIfVisible());
        QVERIFY(first.results.isEmpty() && second.results.isEmpty());

        QPointer<CorvelSetupWizard> replacement = open(second, true);
        QVERIFY(replacement && replacement != wizard);
        QCOMPARE(first.results, QList<int> { 0 });
        QTRY_VERIFY(!wizard);

        // The controller's end closes the window, which asks to finish again: one answer.
        QPointer<QQuickWindow> window = replacement->window();
        Q_EMIT replacement->controller()->finished(1);
        QTRY_VERIFY(!replacement);
        QTRY_VERIFY(!window);
        QCOMPARE(second.results, QList<int> { 1 });

        // Without the tray's engine there is no window, and the answer is 0 at once.
        _host->withEngine = false;
        Receiver third;
        QVERIFY(!open(third));
        QCOMPARE(third.results, QList<int> { 0 });
    }

    void loginLinkWizard()
    {
        Receiver receiver;
        // With an account there is nothing to set up.
        auto existing = AccountManager::createAccount();
        existing->setUrl(_server->url());
        existing->setCredentials(new DummyCredentials);
        AccountManager::instance()->addAccount(existing);
        CorvelSetupWizard::runWizardForLoginFlow(
            FolderMan::instance(), TrayHost::instance(), &receiver, receiver.done(), _server->url(), nullptr);
        QVERIFY(!CorvelSetupWizard::current());
        QVERIFY(receiver.results.isEmpty());
        AccountManager::instance()->deleteAccount(AccountManager::instance()->accounts().first().data());

        // An ordinary wizard is replaced; the link's server is checked at once.
        Receiver ordinary;
        QPointer<CorvelSetupWizard> wizard = open(ordinary);
        CorvelSetupWizard::runWizardForLoginFlow(
            FolderMan::instance(), TrayHost::instance(), &receiver, receiver.done(), _server->url(), nullptr);
        QCOMPARE(ordinary.results, QList<int> { 0 });
        auto loginWizard = CorvelSetupWizard::current();
        QVERIFY(loginWizard && loginWizard != wizard);
        QCOMPARE(loginWizard->controller()->serverUrl(), _server->url().toString());
        QTRY_COMPARE(loginWizard->controller()->currentStep(), AccountWizardController::BasicAuthStep);
    }
};

QTEST_MAIN(TestAccountWizard)
#include "testaccountwizard.moc"
