// Links of the client's scheme: what the parser makes of them, the server restriction of the settings and the
// branding, and what handling a link starts: edit locally, the login wizard only after the user confirmed the
// server's address, a tray message for a refused link.
#include "accountmanager.h"
#include "accountstatetestutils.h"
#include "configfile.h"
#include "theme.h"
#include "urischemehandler.h"
#include "userprompt.h"

#include "fakeapplicationhost.h"
#include "promptanswers.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using Action = UriSchemeHandler::Action;

// The parse tests call parseUri() and look at the returned action, server and error. The handling
// tests call handleUri() and then read what the two fakes recorded: _host holds the edited links,
// opened wizards and tray messages, _prompts the questions asked. Restriction, theme and accounts
// live outside the test object, so init() puts them back before each test and data row.
class TestUriSchemeHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    FakeApplicationHost _host;
    // Answers a question with the preset answer and records it in asked, so the answer has to be
    // set before handleUri() is called.
    PromptAnswers _prompts;

    // Writes all three inputs of the restriction on each call, so nothing from an earlier row
    // stays behind. The defaults stand for no branding: setRestriction(QString()) lifts the whole
    // restriction.
    static void setRestriction(const QString &configured, const QString &branded = QString(), bool forced = false)
    {
        ConfigFile().setOverrideServerUrl(configured);
        Theme::instance()->setOverrideServerUrl(branded);
        Theme::instance()->setForceOverrideServerUrl(forced);
    }

private Q_SLOTS:
    // Qt Test runs this once, ahead of the first init(), which already writes a setting; the
    // configuration folder has to be redirected by then.
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_dir.isValid());
        QVERIFY(ConfigFile::setConfDir(_dir.path()));
    }

    void init()
    {
        _host.reset();
        _prompts.asked.clear();
        _prompts.answer = QMessageBox::Yes;
        setRestriction(QString());
        // The account that testLoginRefusedWithAnAccount() adds would otherwise still be there in
        // the next test, where its presence gets login links refused.
        AccountManager::instance()->shutdown();
    }

    // An empty error column means that the link is accepted, an empty server column that the
    // result carries no server.
    void testParse_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");

        QTest::newRow("open, anything after it") << "bm://open/whatever?x=1" << Action::Open << ""
                                                 << "";
        // QUrl lowercases the host part while parsing, so OPEN arrives as open. The path keeps its
        // case, which is why SERVER: is refused further down.
        QTest::newRow("open, action in capitals") << "bm://OPEN/file" << Action::Open << ""
                                                  << "";
        // Everything after "server:" is the server's address, here with its sub-path /sub.
        QTest::newRow("login over https")
            << "bm://login/server:https://cloud.example/sub" << Action::Login << "https://cloud.example/sub"
            << "";
        QTest::newRow("login with a port")
            << "bm://login/server:http://cloud.example:8080" << Action::Login << "http://cloud.example:8080"
            << "";
        QTest::newRow("another scheme") << "http://login/server:https://cloud.example" << Action::Invalid << ""
                                        << "The supplied URL does not use the supported scheme.";
        QTest::newRow("another action") << "bm://share/x" << Action::Invalid << ""
                                        << "The supplied URL action is not supported.";
        // The address follows directly, without the "server:" prefix, so the error is about the
        // path and not about the server.
        QTest::newRow("login without server path") << "bm://login/https://cloud.example" << Action::Invalid << ""
                                                   << "The login URL must use the bm://login/server:{server} path.";
        QTest::newRow("server path in capitals") << "bm://login/SERVER:https://cloud.example" << Action::Invalid << ""
                                                 << "The login URL must use the bm://login/server:{server} path.";
        QTest::newRow("ftp server") << "bm://login/server:ftp://cloud.example" << Action::Invalid << ""
                                    << "The login URL contains an invalid server URL.";
        // Three slashes leave the host empty: /path is the path of an https address without a
        // server.
        QTest::newRow("server without host") << "bm://login/server:https:///path" << Action::Invalid << ""
                                             << "The login URL contains an invalid server URL.";
        // Without a scheme, QUrl takes cloud.example/path as a relative path, so there is no host
        // in it.
        QTest::newRow("relative server") << "bm://login/server:cloud.example/path" << Action::Invalid << ""
                                         << "The login URL contains an invalid server URL.";
        // The prefix is there, so this counts as an invalid server and not as a wrong path.
        QTest::newRow("empty server") << "bm://login/server:" << Action::Invalid << ""
                                      << "The login URL contains an invalid server URL.";
    }

    void testParse()
    {
        QFETCH(QString, link);
        QFETCH(Action, action);
        QFETCH(QString, server);
        QFETCH(QString, error);

        const auto parsed = UriSchemeHandler::parseUri(QUrl(link, QUrl::TolerantMode));
        QCOMPARE(parsed.action, action);
        // A refused link must come back with an empty server too, so that a caller cannot pick up
        // an address that failed the checks.
        QCOMPARE(parsed.serverUrl, server.isEmpty() ? QUrl() : QUrl(server));
        QCOMPARE(parsed.errorMessage, error);
    }

    // A default-constructed QUrl has no scheme either; the message shows that validity is checked
    // before the scheme.
    void testParseInvalidUrl()
    {
        const auto parsed = UriSchemeHandler::parseUri(QUrl());
        QCOMPARE(parsed.action, Action::Invalid);
        QCOMPARE(parsed.errorMessage, QStringLiteral("The supplied URL is invalid."));
    }

    // The configured value comes in three forms: empty, a single address, or a JSON list of
    // objects with a url.
    void testServerRestriction_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("branded");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("allowed");

        // Only the first entry names a web server. The ftp entry and the one without url stand
        // beside it to show that they don't spoil the list.
        const QString list = QStringLiteral(
            "[{\"url\": \"https://Cloud.Example/nc/\"}, {\"url\": \"ftp://skipped.example\"}, {\"x\": 1}]");
        QTest::newRow("no restriction") << ""
                                        << "" << false << "https://any.example" << true;
        QTest::newRow("list: host case, slash") << list << "" << false << "https://cloud.example/nc" << true;
        // 443 is the default port of https, so naming it changes nothing, and the user info is
        // left out of the comparison.
        QTest::newRow("list: user info, default port")
            << list << "" << false << "https://me:pw@cloud.example:443/nc/" << true;
        // /x/../nc resolves to /nc before the paths are compared.
        QTest::newRow("list: dot segments") << list << "" << false << "https://cloud.example/x/../nc" << true;
        // the path's leading slashes count as one however many there are
        QTest::newRow("list: leading slashes") << list << "" << false << "https://cloud.example///nc" << true;
        QTest::newRow("list: other path") << list << "" << false << "https://cloud.example/other" << false;
        QTest::newRow("list: other port") << list << "" << false << "https://cloud.example:8443/nc" << false;
        QTest::newRow("list: plain http") << list << "" << false << "http://cloud.example/nc" << false;
        // The same rules hold for a single address: port 80 is the default of http, and the host's
        // case doesn't count.
        QTest::newRow("single address") << "http://one.example:80/"
                                        << "" << false << "http://ONE.example" << true;
        // The forced branding would allow b.example, but the configured address replaces it, so
        // the link is refused.
        QTest::newRow("settings win over branding") << "https://a.example"
                                                    << "https://b.example" << true << "https://b.example" << false;
        QTest::newRow("branding not forced") << ""
                                             << "https://b.example" << false << "https://c.example" << true;
        QTest::newRow("branding forced") << ""
                                         << "https://b.example" << true << "https://c.example" << false;
        QTest::newRow("branding forced, its server") << ""
                                                     << "https://b.example" << true << "https://b.example/" << true;
    }

    void testServerRestriction()
    {
        QFETCH(QString, configured);
        QFETCH(QString, branded);
        QFETCH(bool, forced);
        QFETCH(QString, server);
        QFETCH(bool, allowed);

        // parseUri() takes only the link and looks up the restriction itself, so the restriction
        // has to be in place before the call.
        setRestriction(configured, branded, forced);
        const auto parsed
            = UriSchemeHandler::parseUri(QUrl(QStringLiteral("bm://login/server:") + server, QUrl::TolerantMode));
        QCOMPARE(parsed.action, allowed ? Action::Login : Action::Invalid);
        if (!allowed) {
            QCOMPARE(parsed.errorMessage,
                QStringLiteral("The login URL is not allowed by the configured server restriction."));
        }
    }

    // The link is handed on whole, with its token, and without a question to the user.
    void testOpenGoesToEditLocally()
    {
        const QUrl link(QStringLiteral("bm://open/alice@cloud.example/Documents/a.txt?token=t"));
        QVERIFY(UriSchemeHandler::handleUri(link));
        QCOMPARE(_host.editedLocally, QList<QUrl>({ link }));
        QVERIFY(_host.loginWizards.isEmpty());
        QVERIFY(_prompts.asked.isEmpty());
    }

    // A link from any web page: the user sees the address before the client contacts that server.
    void testLoginAsksFirst_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("started");
        QTest::newRow("confirmed") << QMessageBox::Yes << true;
        QTest::newRow("cancelled") << QMessageBox::Cancel << false;
        // NoButton stands for a prompt closed without a choice; it must count as a refusal like
        // Cancel.
        QTest::newRow("closed") << QMessageBox::NoButton << false;
    }

    void testLoginAsksFirst()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, started);

        _prompts.answer = answer;
        // %3Cb%3E is an encoded <b>. Shown decoded in a rich-text prompt, it would turn into
        // markup and the user would not see the real address.
        const QUrl link(QStringLiteral("bm://login/server:https://cloud.example/%3Cb%3Ebold"));
        QCOMPARE(UriSchemeHandler::handleUri(link), started);
        QCOMPARE(_prompts.asked.size(), 1);
        const QString text = _prompts.asked.constFirst().text;
        QVERIFY2(text.contains(QLatin1String("https://cloud.example/%3Cb%3Ebold")), qPrintable(text));
        // No '<' at all may appear, so the text holds neither the decoded address nor markup of
        // its own.
        QVERIFY2(!text.contains(QLatin1Char('<')), qPrintable(text));
        QCOMPARE(_host.loginWizards,
            started ? QList<QUrl>({ QUrl(QStringLiteral("https://cloud.example/%3Cb%3Ebold")) }) : QList<QUrl>());
        // Declining is the user's own decision: handleUri() returns false, but no message about a
        // refused link follows.
        QVERIFY(_host.messages.isEmpty());
    }

    // The link names the very server of the existing account and is still refused, before any
    // prompt.
    void testLoginRefusedWithAnAccount()
    {
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        AccountManager::instance()->addAccount(account);

        QVERIFY(!UriSchemeHandler::handleUri(QUrl(QStringLiteral("bm://login/server:https://cloud.example"))));
        QVERIFY(_prompts.asked.isEmpty());
        QVERIFY(_host.loginWizards.isEmpty());
        QCOMPARE(_host.messages,
            QStringList(
                { QStringLiteral("Could not handle link: Adding another account is not allowed in this client.") }));
        // Holds one flag per message, so a false would mean a refusal shown as something other
        // than a warning.
        QVERIFY(!_host.warnings.contains(false));
    }

    void testRefusedLinkShownInTheTray_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("with a tray") << true;
        QTest::newRow("without a tray") << false;
    }

    // The link is refused with or without a tray; the tray only decides whether a message is
    // shown.
    void testRefusedLinkShownInTheTray()
    {
        QFETCH(bool, tray);
        _host.tray = tray;
        QVERIFY(!UriSchemeHandler::handleUri(QUrl(QStringLiteral("bm://login/server:ftp://cloud.example"))));
        QVERIFY(_prompts.asked.isEmpty());
        QVERIFY(_host.loginWizards.isEmpty());
        QCOMPARE(_host.messages,
            tray ? QStringList(
                { QStringLiteral("Could not handle link: The login URL contains an invalid server URL.") })
                 : QStringList());
        QVERIFY(!_host.warnings.contains(false));
    }
};

QTEST_MAIN(TestUriSchemeHandler)
#include "testurischemehandler.moc"
