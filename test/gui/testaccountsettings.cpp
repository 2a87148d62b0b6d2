// The account page as its user sees it: the connection sentence for every account state and quota, server text
// shown as text, links that open only in the browser, the account actions, and the encryption panel driven
// through a real identity against the test server's encryption API.

#include "abstractcredentials.h"
#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "connectionvalidator.h"
#include "folderman.h"
#include "settingsdialog.h"
#include "theme.h"
#include "userprompt.h"

#include "accountstatetestutils.h"
#include "brelmonttestserver.h"
#include "e2etestutils.h"
#include "faketrayhost.h"
#include "keychaintestutils.h"
#include "quietaccount.h"
#include "settingstestutils.h"
#include "openedurls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 60000;

const auto anotherDeviceText = u"End-to-end encryption has been initialized on this account with another device.\n"
                               u"Enter the unique mnemonic to have the encrypted folders synchronize on this device "
                               u"as well."_s;

// An account state the test drives, including the connection check's verdict with its error texts.
class DrivenAccountState : public ManualAccountState
{
public:
    using ManualAccountState::ManualAccountState;
    void checkFailed(ConnectionValidator::Status status, const QStringList &errors)
    {
        slotConnectionValidatorResult(status, errors);
    }
};

// The text a label shows, as a person reads it.
QString shownText(const QLabel *label)
{
    if (label->textFormat() == Qt::PlainText) {
        return label->text();
    }
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().replace(QChar::LineSeparator, u'\n');
}

QStringList buttonTexts(QWidget *panel)
{
    QStringList texts;
    // In the order the layout holds them, which is the order on screen.
    auto *layout = panel->findChild<QHBoxLayout *>(u"encryptionMessageButtonsLayout"_s);
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto *button = qobject_cast<QPushButton *>(layout->itemAt(i)->widget()); button && !button->isHidden()) {
            texts << button->text();
        }
    }
    return texts;
}

QPushButton *panelButton(QWidget *page, const QString &text)
{
    for (auto *button : page->findChildren<QPushButton *>()) {
        if (button->text() == text && button->parent()->objectName() == u"encryptionMessage"_s) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

class TestAccountSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // The tray of the pages that do not look at it.
    FakeTrayHost _tray;
    std::unique_ptr<BrelmontTestServer> _server;
    QList<UserPrompt::Question> _asked;
    QMessageBox::StandardButton _answer = QMessageBox::Ok;
    int _accountNumber = 0;

    // An account of alice on the given server, in the state given; not in the registry.
    QExplicitlySharedDataPointer<DrivenAccountState> makeState(
        const QUrl &url, AccountState::State state, bool withCredentials = true)
    {
        auto account = AccountManager::createAccount();
        account->setUrl(url);
        if (withCredentials) {
            account->setCredentials(new QuietCredentials(u"alice"_s, u"secret"_s));
            account->setDavUser(u"alice"_s);
        }
        // Each account keeps its own keychain entries.
        account->setProperty("id", u"page-%1"_s.arg(++_accountNumber));
        QExplicitlySharedDataPointer<DrivenAccountState> accountState(new DrivenAccountState(account));
        accountState->set(state);
        return accountState;
    }

    static QLabel *connectLabel(AccountSettings &page) { return SettingsTest::child<QLabel>(page, "connectLabel"); }

    // Another device of alice makes her identity: the server then holds the certificate and the wrapped key.
    // The mnemonic; empty when the set-up failed.
    QString identityOfAnotherDevice()
    {
        auto other = makeState(_server->url(), AccountState::Connected);
        other->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        other->account()->setE2eEncryptionKeysGenerationAllowed(true);
        other->account()->setAskUserForMnemonic(true);
        QSignalSpy made(other->account()->e2e(), &ClientSideEncryption::initializationFinished);
        other->account()->e2e()->initialize(nullptr);
        if (!made.wait(waitMs) || !made.constFirst().at(0).toBool()) {
            return {};
        }
        return other->account()->e2e()->getMnemonic();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(SettingsTest::useTemporaryHome(_home));
        // The page reads the program's folders: the folder manager exists before it, as in the program.
        QVERIFY(FolderMan::createInstance());
        BrelmontTestServer::Options options;
        options.users = { u"alice:secret"_s, u"bob:pw"_s };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
            _asked << question;
            return _answer;
        });
    }

    void init()
    {
        QVERIFY(_server->reset());
        _asked.clear();
        _answer = QMessageBox::Ok;
    }

    void cleanupTestCase() { UserPrompt::setAnswerer({}); }

    void connectionSentence_data()
    {
        QTest::addColumn<AccountState::State>("state");
        QTest::addColumn<QList<qint64>>("quota");
        QTest::addColumn<QString>("expected");

        const QList<qint64> none;
        const auto gib = qint64(1) << 30;
        const auto mib = qint64(1) << 20;
        QTest::newRow("signed out") << AccountState::SignedOut << none
                                    << u"Signed out from https://cloud.example.org as alice."_s;
        QTest::newRow("disconnected") << AccountState::Disconnected << none << u"No Vorlan connection configured."_s;
        QTest::newRow("connected") << AccountState::Connected << none
                                   << u"Connected to https://cloud.example.org as alice."_s;
        QTest::newRow("service unavailable") << AccountState::ServiceUnavailable << none
                                             << u"Server https://cloud.example.org is temporarily unavailable."_s;
        QTest::newRow("redirect") << AccountState::RedirectDetected << none
                                  << u"Server https://cloud.example.org is currently being redirected, or your "
                                     "connection is behind a captive portal."_s;
        QTest::newRow("maintenance") << AccountState::MaintenanceMode << none
                                     << u"Server https://cloud.example.org is currently in maintenance mode."_s;
        QTest::newRow("network error") << AccountState::NetworkError << none
                                       << u"Unable to connect to https://cloud.example.org."_s;
        QTest::newRow("configuration error") << AccountState::ConfigurationError << none
                                             << u"Server configuration error: Vorlan at https://cloud.example.org."_s;
        QTest::newRow("asking credentials")
            << AccountState::AskingCredentials << none << u"Connecting to https://cloud.example.org as alice …"_s;
        QTest::newRow("terms of service") << AccountState::NeedToSignTermsOfService << none
                                          << u"You need to accept the terms of service at https://cloud.example.org."_s;

        // The quota shows only in the connected sentence.
        QTest::newRow("quota total 0") << AccountState::Connected << QList<qint64> { 0, 5 * mib }
                                       << u"Connected to https://cloud.example.org as alice."_s;
        QTest::newRow("quota total -1") << AccountState::Connected << QList<qint64> { -1, 5 * mib }
                                        << u"Connected to https://cloud.example.org as alice."_s;
        QTest::newRow("quota unlimited") << AccountState::Connected << QList<qint64> { -3, 5 * mib }
                                         << u"Connected to https://cloud.example.org as alice (5 MB in use)."_s;
        QTest::newRow("quota unknown") << AccountState::Connected << QList<qint64> { -2, 5 * mib }
                                       << u"Connected to https://cloud.example.org as alice (5 MB in use)."_s;
        QTest::newRow("quota 10 GiB") << AccountState::Connected << QList<qint64> { 10 * gib, 2 * gib }
                                      << u"Connected to https://cloud.example.org as alice (2 GB of 10 GB in use)."_s;
        QTest::newRow("quota used above total")
            << AccountState::Connected << QList<qint64> { 10 * gib, 12 * gib }
            << u"Connected to https://cloud.example.org as alice (12 GB of 10 GB in "
               "use)."_s;
        QTest::newRow("quota used negative") << AccountState::Connected << QList<qint64> { -3, -5 }
                                             << u"Connected to https://cloud.example.org as alice (0 B in use)."_s;
        QTest::newRow("quota while signed out") << AccountState::SignedOut << QList<qint64> { 10 * gib, 2 * gib }
                                                << u"Signed out from https://cloud.example.org as alice."_s;
    }

    void connectionSentence()
    {
        QFETCH(AccountState::State, state);
        QFETCH(QList<qint64>, quota);
        QFETCH(QString, expected);

        auto accountState = makeState(QUrl(u"https://cloud.example.org"_s), state);
        AccountSettings page(accountState.data(), FolderMan::instance(), &_tray);
        if (!quota.isEmpty()) {
            page.slotUpdateQuota(quota.at(0), quota.at(1));
        }
        auto *label = connectLabel(page);
        QCOMPARE(shownText(label), expected);
        QVERIFY(!label->styleSheet().contains(u"background-color"_s));
    }

    // Signing out and in again goes through the page's button, whose text follows the state.
    void signInOut()
    {
        auto accountState = makeState(QUrl(u"https://cloud.example.org"_s), AccountState::Connected);
        AccountSettings page(accountState.data(), FolderMan::instance(), &_tray);
        auto *toggle = SettingsTest::child<QPushButton>(page, "_toggleSignInOutButton");
        QCOMPARE(toggle->text(), u"Log out"_s);
        toggle->click();
        QCOMPARE(accountState->state(), AccountState::SignedOut);
        QCOMPARE(toggle->text(), u"Log in"_s);
        QVERIFY(shownText(connectLabel(page)).startsWith(u"Signed out from"_s));
    }

    // The sentence names the server without the password, and the user by the server's display name.
    void serverAndUserNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withCredentials");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("login name") << u"https://cloud.example.org"_s << true << QString()
                                    << u"Signed out from https://cloud.example.org as alice."_s;
        QTest::newRow("display name") << u"https://cloud.example.org"_s << true << u"Alice <Admin> & Co"_s
                                      << u"Signed out from https://cloud.example.org as Alice <Admin> & Co."_s;
        QTest::newRow("no credentials") << u"https://cloud.example.org"_s << false << QString()
                                        << u"Signed out from https://cloud.example.org."_s;
        QTest::newRow("password in the url") << u"https://alice:topsecret@cloud.example.org/"_s << true << QString()
                                             << u"Signed out from https://alice@cloud.example.org/ as alice."_s;
    }

    void serverAndUserNames()
    {
        QFETCH(QString, url);
        QFETCH(bool, withCredentials);
        QFETCH(QString, displayName);
        QFETCH(QString, expected);

        // Signed out: an account without credentials never connects.
        auto accountState = makeState(QUrl(url), AccountState::SignedOut, withCredentials);
        accountState->account()->setProperty("davDisplayName", displayName);
        AccountSettings page(accountState.data(), FolderMan::instance(), &_tray);
        auto *label = connectLabel(page);
        QCOMPARE(shownText(label), expected);
        QVERIFY(!label->text().contains(u"topsecret"_s));
    }

    // Error texts and server versions are the network's or the server's words: shown as text in the error style,
    // and a link hidden in them opens nothing.
    void serverTextShownAsText_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unsupported version")
            << u"19.0.0"_s << QStringList()
            << u"Connected to %1 as alice.\nThe server version 19.0.0 is unsupported! Proceed at your own risk."_s;
        QTest::newRow("version with markup")
            << u"19.0.0 <a href=\"file:///etc/passwd\">update</a>"_s << QStringList()
            << u"Connected to %1 as alice.\nThe server version 19.0.0 <a href=\"file:///etc/passwd\">update</a> is "
               "unsupported! Proceed at your own risk."_s;
        QTest::newRow("errors with markup")
            << QString() << QStringList { u"<b>Host</b> & friends"_s, u"<a href=\"javascript:alert(1)\">x</a>"_s }
            << u"Unable to connect to %1.\n<b>Host</b> & friends\n<a href=\"javascript:alert(1)\">x</a>"_s;
    }

    void serverTextShownAsText()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QStringList, errors);
        QFETCH(QString, expected);

        auto accountState = makeState(_server->url(), AccountState::Connected);
        if (!serverVersion.isEmpty()) {
            accountState->account()->setServerVersion(serverVersion);
        }
        AccountSettings page(accountState.data(), FolderMan::instance(), &_tray);
        if (!errors.isEmpty()) {
            accountState->checkFailed(ConnectionValidator::Timeout, errors);
            QCOMPARE(accountState->state(), AccountState::NetworkError);
        }
        auto *label = connectLabel(page);
        QCOMPARE(shownText(label), expected.arg(_server->url().toString()));
        QVERIFY(label->styleSheet().contains(u"background-color:#bb4d4d"_s));

        // Whatever the label holds, a link opens only in the browser and only with a web address.
        // the links the desktop was asked to open, whatever their scheme
        OpenedUrls links({ u"http"_s, u"https"_s, u"file"_s, u"javascript"_s, u"ftp"_s });
        for (const auto &link : { u"file:///etc/passwd"_s, u"javascript:alert(1)"_s, _server->url().toString() }) {
            Q_EMIT label->linkActivated(link);
        }
        QCOMPARE(links.urls, QList<QUrl> { _server->url() });
    }

    // The server down: the page names the server that cannot be reached, and why, as the account's own
    // connection check found it; never this program's name.
    void serverDownIsNamedWithTheReason()
    {
        auto url = _server->url();
        {
            // A port that nobody listens on any more.
            QTcpServer listener;
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            url.setPort(listener.serverPort());
        }
        auto accountState = makeState(url, AccountState::Disconnected);
        AccountSettings page(accountState.data(), FolderMan::instance(), &_tray);
        // The account's own check: the credentials from the keychain first, then the server.
        accountState->AccountState::checkConnectivity();
        QTRY_VERIFY(accountState->account()->credentials()->wasFetched());
        accountState->AccountState::checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(accountState->state(), AccountState::NetworkError, waitMs);

        const auto hostAndPort = u"127.0.0.1:%1"_s.arg(url.port());
        auto *label = connectLabel(page);
        QCOMPARE(shownText(label),
            u"Unable to connect to %1.\nThe server at %2 cannot be reached: the connection was refused."_s.arg(
                url.toString(), hostAndPort));
        QVERIFY(!shownText(label).contains(Theme::instance()->appNameGUI()));
        QVERIFY(label->styleSheet().contains(u"background-color:#bb4d4d"_s));
    }

    void publicShareAccount()
    {
        auto accountState = makeState(QUrl(u"https://cloud.example.org/s/AbCdEf"_s), AccountState::Connected);
        QVERIFY(accountState->account()->isPublicShareLink());
        AccountSettings page(accountState.data(), FolderMan::instance(), &_tray);
        page.show();
        auto *toggle = SettingsTest::child<QPushButton>(page, "_toggleSignInOutButton");
        QVERIFY(!toggle->isVisible());
        QCOMPARE(SettingsTest::child<QPushButton>(page, "_removeAccountButton")->text(), u"Leave share"_s);
        QCOMPARE(SettingsTest::child<QLabel>(page, "accountActionsDescription")->text(),
            u"Remove this public share connection from the client."_s);
        // The hidden button does nothing even when clicked.
        toggle->click();
        QCOMPARE(accountState->state(), AccountState::Connected);
    }

    // The shortcuts show while connected, the two optional ones only with the server's capability; each asks the
    // tray for the window of the account's user.
    void shortcuts()
    {
        FakeTrayHost host;
        host.defaultUserIndex = 3;

        auto accountState = makeState(QUrl(u"https://cloud.example.org"_s), AccountState::Connected);
        QWidget window;
        auto *page = SettingsDialog::createAccountPage(accountState.data(), FolderMan::instance(), &host, &window);
        window.show();
        const QStringList names { u"activitiesShortcutButton"_s, u"searchShortcutButton"_s,
            u"userStatusShortcutButton"_s, u"assistantShortcutButton"_s };
        const auto visible = [&] {
            QStringList shown;
            for (const auto &name : names) {
                if (page->findChild<QPushButton *>(name)->isVisible()) {
                    shown << name;
                }
            }
            return shown;
        };
        QCOMPARE(visible(), names.mid(0, 2));

        accountState->account()->setCapabilities({ { u"user_status"_s, QVariantMap { { u"enabled"_s, true } } } });
        QCOMPARE(visible(), names.mid(0, 3));

        for (const auto &name : names) {
            page->findChild<QPushButton *>(name)->click();
        }
        QCOMPARE(host.calls, (QStringList { u"activities 3"_s, u"search 3"_s, u"status 3"_s, u"assistant 3"_s }));

        accountState->set(AccountState::NetworkError);
        QVERIFY(visible().isEmpty());
    }

    // The panel through a real identity: offered while nothing is set up, ready with its buttons after the set-up
    // made a new identity (whose mnemonic is shown once), offered again after forgetting; a second device answers
    // the mnemonic and gets the ready panel without a new one.
    void encryptionPanel()
    {
        QVERIFY(E2eTest::enableServerE2ee(*_server));
        auto first = makeState(_server->url(), AccountState::Connected);
        first->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto *e2e = first->account()->e2e();
        QSignalSpy initialized(e2e, &ClientSideEncryption::initializationFinished);

        AccountSettings page(first.data(), FolderMan::instance(), &_tray);
        page.show();
        auto *message = SettingsTest::child<QLabel>(page, "encryptionMessageLabel");
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        QVERIFY(!e2e->isInitialized());
        QCOMPARE(buttonTexts(&page), QStringList { u"Set up encryption"_s });
        QCOMPARE(
            shownText(message), u"This account supports end-to-end encryption, but it needs to be set up first."_s);
        QVERIFY(SettingsTest::child<QFrame>(page, "encryptionPanel")->isVisible());

        panelButton(&page, u"Set up encryption"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), waitMs);
        QTRY_COMPARE(buttonTexts(&page), (QStringList { u"Forget encryption setup"_s, u"Display mnemonic"_s }));
        QVERIFY(shownText(message).startsWith(u"Encryption is set-up."_s));

        // The new mnemonic is shown once, in full.
        QDialog *mnemonicDialog = nullptr;
        QTRY_VERIFY((mnemonicDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())));
        const auto mnemonic = e2e->getMnemonic();
        QCOMPARE(mnemonic.split(u' ').size(), 12);
        auto *words = mnemonicDialog->findChild<QTextEdit *>(u"mnemonicTextEdit"_s);
        QCOMPARE(words->toPlainText(), mnemonic);
        // All twelve words in view, without scrolling; and the dialog holds what it shows, no empty space below.
        QTRY_VERIFY(words->isVisible());
        QCOMPARE(words->verticalScrollBar()->maximum(), 0);
        QVERIFY(words->document()->size().height() <= words->viewport()->height());
        const auto used = mnemonicDialog->findChild<QLabel *>(u"label"_s)->height() + words->height()
            + mnemonicDialog->findChild<QDialogButtonBox *>(u"buttonBox"_s)->height();
        QVERIFY2(mnemonicDialog->height() - used < 80,
            qPrintable(u"%1 px of %2 empty"_s.arg(mnemonicDialog->height() - used).arg(mnemonicDialog->height())));
        mnemonicDialog->accept();

        // Forgetting asks first; Cancel keeps everything.
        _answer = QMessageBox::Cancel;
        panelButton(&page, u"Forget encryption setup"_s)->click();
        QCOMPARE(_asked.size(), 1);
        QCOMPARE(_asked.constLast().title, u"Forget the end-to-end encryption on this device"_s);
        QVERIFY(e2e->isInitialized());
        _answer = QMessageBox::Ok;
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        panelButton(&page, u"Forget encryption setup"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(forgotten.count(), 1, waitMs);
        QVERIFY(!e2e->isInitialized());
        QCOMPARE(buttonTexts(&page), QStringList { u"Set up encryption"_s });

        // Another device of the same user: the server holds the key.
        auto second = makeState(_server->url(), AccountState::Connected);
        second->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto log = std::make_shared<E2eTest::ScriptedPrompt::Log>();
        second->account()->e2e()->setPrompt(std::make_unique<E2eTest::ScriptedPrompt>(
            std::deque<std::optional<QString>> { std::nullopt, mnemonic }, std::deque<std::optional<QString>> {}, log));
        QSignalSpy secondInitialized(second->account()->e2e(), &ClientSideEncryption::initializationFinished);
        AccountSettings secondPage(second.data(), FolderMan::instance(), &_tray);
        secondPage.show();
        QTRY_COMPARE_WITH_TIMEOUT(secondInitialized.count(), 1, waitMs);
        QCOMPARE(log->passphraseQuestions, 0);
        // The silent set-up asks nothing, says that another device set up the encryption and leaves the set-up
        // offered for the mnemonic.
        QVERIFY(!second->account()->e2e()->isInitialized());
        QCOMPARE(shownText(SettingsTest::child<QLabel>(secondPage, "encryptionMessageLabel")), anotherDeviceText);

        // A cancelled answer changes nothing; the mnemonic then makes the panel ready, with no new mnemonic to show.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QCOMPARE(buttonTexts(&secondPage), QStringList { u"Set up encryption"_s });
            panelButton(&secondPage, u"Set up encryption"_s)->click();
            QTRY_COMPARE_WITH_TIMEOUT(secondInitialized.count(), 1 + attempt, waitMs);
            QTRY_COMPARE(log->passphraseQuestions, attempt);
        }
        QVERIFY(second->account()->e2e()->isInitialized());
        QTRY_COMPARE(buttonTexts(&secondPage), (QStringList { u"Forget encryption setup"_s, u"Display mnemonic"_s }));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // What the page says when it opens on a device without keys: whether the user's identity exists on the server
    // (set up by another device, so only the mnemonic is missing here) or nowhere yet.
    void encryptionMessageOnANewDevice_data()
    {
        QTest::addColumn<bool>("identityOnServer");
        QTest::addColumn<QString>("text");
        QTest::newRow("set up by another device") << true << anotherDeviceText;
        QTest::newRow("set up nowhere")
            << false << u"This account supports end-to-end encryption, but it needs to be set up first."_s;
    }

    void encryptionMessageOnANewDevice()
    {
        QFETCH(bool, identityOnServer);
        QFETCH(QString, text);
        QVERIFY(E2eTest::enableServerE2ee(*_server));
        if (identityOnServer) {
            QVERIFY(!identityOfAnotherDevice().isEmpty());
        }
        const auto state = E2eTest::serverState(*_server);
        QCOMPARE(state[u"public_keys"_s].toObject().contains(u"alice"_s), identityOnServer);
        QCOMPARE(state[u"private_keys"_s].toObject().contains(u"alice"_s), identityOnServer);

        auto device = makeState(_server->url(), AccountState::Connected);
        device->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto log = std::make_shared<E2eTest::ScriptedPrompt::Log>();
        device->account()->e2e()->setPrompt(std::make_unique<E2eTest::ScriptedPrompt>(
            std::deque<std::optional<QString>> {}, std::deque<std::optional<QString>> {}, log));
        QSignalSpy initialized(device->account()->e2e(), &ClientSideEncryption::initializationFinished);
        AccountSettings page(device.data(), FolderMan::instance(), &_tray);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        QCOMPARE(shownText(SettingsTest::child<QLabel>(page, "encryptionMessageLabel")), text);
        QCOMPARE(buttonTexts(&page), QStringList { u"Set up encryption"_s });
        QVERIFY(!device->account()->e2e()->isInitialized());
        QCOMPARE(log->passphraseQuestions, 0);
        // Opening the page made nothing on the server.
        QCOMPARE(E2eTest::serverState(*_server)[u"public_keys"_s].toObject().contains(u"alice"_s), identityOnServer);
    }

    // Once this device has the identity, a later silent start of it (as every connection check makes) leaves the
    // page saying that encryption is set up, with its buttons.
    void encryptionMessageAfterALaterStart()
    {
        QVERIFY(E2eTest::enableServerE2ee(*_server));
        const auto mnemonic = identityOfAnotherDevice();
        QVERIFY(!mnemonic.isEmpty());
        auto device = makeState(_server->url(), AccountState::Connected);
        device->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto log = std::make_shared<E2eTest::ScriptedPrompt::Log>();
        device->account()->e2e()->setPrompt(std::make_unique<E2eTest::ScriptedPrompt>(
            std::deque<std::optional<QString>> { mnemonic }, std::deque<std::optional<QString>> {}, log));
        auto *e2e = device->account()->e2e();
        QSignalSpy initialized(e2e, &ClientSideEncryption::initializationFinished);
        AccountSettings page(device.data(), FolderMan::instance(), &_tray);
        page.show();
        auto *message = SettingsTest::child<QLabel>(page, "encryptionMessageLabel");
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        QCOMPARE(shownText(message), anotherDeviceText);

        panelButton(&page, u"Set up encryption"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 2, waitMs);
        QVERIFY(e2e->isInitialized());
        const QStringList readyButtons { u"Forget encryption setup"_s, u"Display mnemonic"_s };
        QTRY_COMPARE(buttonTexts(&page), readyButtons);
        QVERIFY(shownText(message).startsWith(u"Encryption is set-up."_s));

        // The keychain has the identity, as it has at the next connection check.
        for (const auto *suffix : { "_e2e-certificate", "_e2e-private", "_e2e-mnemonic" }) {
            const auto key = AbstractCredentials::keychainKey(
                _server->url().toString(), u"alice"_s + QLatin1String(suffix), device->account()->keychainId());
            QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(key).error, QKeychain::NoError, waitMs);
        }
        e2e->initialize(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 3, waitMs);
        QVERIFY(e2e->isInitialized());
        QVERIFY(shownText(message).startsWith(u"Encryption is set-up."_s));
        QCOMPARE(buttonTexts(&page), readyButtons);
        QCOMPARE(log->passphraseQuestions, 1);
    }

    // Searching a hardware token shows the tray's dialog while it lasts.
    void tokenDiscoveryDialog()
    {
        FakeTrayHost host;
        auto accountState = makeState(QUrl(u"https://cloud.example.org"_s), AccountState::SignedOut);
        AccountSettings page(accountState.data(), FolderMan::instance(), &host);
        Q_EMIT accountState->account()->e2e()->startingDiscoveryEncryptionUsbToken();
        Q_EMIT accountState->account()->e2e()->finishedDiscoveryEncryptionUsbToken();
        QCOMPARE(host.tokenDialog, (QStringList { u"open"_s, u"close"_s }));
    }
};

QTEST_MAIN(TestAccountSettings)
#include "testaccountsettings.moc"
