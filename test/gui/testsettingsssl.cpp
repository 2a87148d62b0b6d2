// The connection button: icon, tool tip and the menu rebuilt from the account at every opening, with a chain
// of certificates made by openssl.
#include "account.h"
#include "accountstate.h"
#include "sslbutton.h"

#include "settingstestutils.h"
#include "testcertificates.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

using namespace Quarn;

namespace {
// Flattens a menu to strings in action order. The "menu:" prefix tells a submenu from a plain
// line, and spaces that indent a title stay visible after it. Positions count every action, unlike
// the index of submenu().
QStringList entries(QMenu *menu)
{
    QStringList texts;
    const auto actions = menu->actions();
    for (auto *action : actions) {
        texts << (action->menu() ? QStringLiteral("menu:") + action->menu()->title() : action->text());
    }
    return texts;
}

// Reads the rich text a certificate submenu shows: the label inside its first action. An empty
// submenu gives a null action, which the casts pass through, so the result is an empty string. The
// submenu itself must not be null.
QString details(QMenu *submenu)
{
    auto *action = qobject_cast<QWidgetAction *>(submenu->actions().value(0));
    auto *label = action ? qobject_cast<QLabel *>(action->defaultWidget()) : nullptr;
    return label ? label->text() : QString();
}

// The index counts submenus only. In httpsChain() index 1 is the sixth entry of the menu, because
// four plain lines and one submenu come before it. Past the end, value() gives a null pointer.
QMenu *submenu(QMenu *menu, int index)
{
    QList<QMenu *> menus;
    for (auto *action : menu->actions()) {
        if (action->menu()) {
            menus << action->menu();
        }
    }
    return menus.value(index);
}
} // namespace

// The certificates are made once, in initTestCase(), and shared by the tests; each test that needs
// an account state or a button makes its own.
class TestSettingsSsl : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QSslCertificate _root;
    QSslCertificate _intermediate;
    QSslCertificate _server;

    // A missing or unreadable file gives an empty list and so a null certificate, not an error.
    // initTestCase() checks for that after loading.
    QSslCertificate load(const QString &name) const { return QSslCertificate::fromPath(_dir.filePath(name)).value(0); }

    // Gives a state that is already connected, without any network. The button gets only the raw
    // pointer, so the caller has to keep the returned state alive as long as the button should
    // show it.
    std::unique_ptr<ManualAccountState> connectedState(const QString &url)
    {
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setServerVersion(QStringLiteral("30.0.1"));
        auto state = std::make_unique<ManualAccountState>(account);
        state->set(AccountState::Connected);
        return state;
    }

    // Emitting aboutToShow by hand triggers the rebuild without popping up a window. The menu
    // stays the button's own, and its actions are valid only until the next opening.
    static QMenu *openMenu(SslButton &button)
    {
        Q_EMIT button.menu()->aboutToShow();
        return button.menu();
    }

private Q_SLOTS:
    // The steps build on each other's files in the temporary folder, so their order matters. Each
    // helper returns an error text, empty on success. If a check fails here, Qt Test runs none of
    // the tests.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        const QString dir = _dir.path();
        QCOMPARE(TestCertificates::makeCa(dir, QStringLiteral("Fixture Root")), QString());
        QCOMPARE(TestCertificates::makeClientCertificate(dir, QStringLiteral("Fixture Intermediate")), QString());
        // The server's certificate, issued by the intermediate, with several alternative names.
        QCOMPARE(TestCertificates::openssl(dir,
                     QStringList { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey") }
                         + TestCertificates::ecKey()
                         + QStringList { QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                             QStringLiteral("server-key.pem"), QStringLiteral("-out"), QStringLiteral("server.csr"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=cloud.example.com/O=Example <Org>/C=DE") }),
            QString());
        QVERIFY(QFile(_dir.filePath(QStringLiteral("ext.cnf"))).open(QIODevice::WriteOnly));
        {
            // The inner block closes the file, and so flushes it, before openssl reads it below.
            QFile ext(_dir.filePath(QStringLiteral("ext.cnf")));
            QVERIFY(ext.open(QIODevice::WriteOnly));
            ext.write("subjectAltName=DNS:cloud.example.com,DNS:files.example.com,IP:192.0.2.7\n");
        }
        // The alternative names are not part of the request, so they have to come in through the
        // extension file at signing. Two days of validity are enough, as the certificates are made
        // anew in each run.
        QCOMPARE(
            TestCertificates::openssl(dir,
                { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("Fixture Intermediate.pem"), QStringLiteral("-CAkey"),
                    QStringLiteral("Fixture Intermediate-key.pem"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), QStringLiteral("ext.cnf") }),
            QString());
        _root = load(QStringLiteral("ca.pem"));
        _intermediate = load(QStringLiteral("Fixture Intermediate.pem"));
        _server = load(QStringLiteral("server.pem"));
        QVERIFY(!_root.isNull() && !_intermediate.isNull() && !_server.isNull());
    }

    void plainHttp()
    {
        auto state = connectedState(QStringLiteral("http://cloud.invalid"));
        SslButton button;
        // On a dark palette the padlock is drawn light.
        QPalette dark;
        dark.setColor(QPalette::Base, Qt::black);
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::HighlightedText, Qt::white);
        button.setPalette(dark);
        button.updateAccountState(state.get());
        QVERIFY(!button.isHidden());
        const auto lock = button.icon().pixmap(32, 32).toImage();
        // Only fully opaque pixels are judged, since the smoothed edges are partly transparent.
        // The count makes sure that an empty icon does not pass: without strokes the loop would
        // check nothing.
        int strokes = 0;
        for (int y = 0; y < lock.height(); ++y) {
            for (int x = 0; x < lock.width(); ++x) {
                if (qAlpha(lock.pixel(x, y)) == 255) {
                    QVERIFY2(qGray(lock.pixel(x, y)) > 200, "a dark stroke on the dark palette");
                    ++strokes;
                }
            }
        }
        QVERIFY(strokes > 0);
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        QCOMPARE(entries(openMenu(button)),
            (QStringList { QStringLiteral("Server version: 30.0.1"), QStringLiteral("The connection is not secure") }));

        // The button is not told of this change. The new line appears because the menu reads the
        // account when it opens.
        state->account()->setHttp2Supported(true);
        QCOMPARE(entries(openMenu(button)),
            (QStringList { QStringLiteral("Server version: 30.0.1"), QStringLiteral("HTTP/2"),
                QStringLiteral("The connection is not secure") }));
        // The lines only inform, so none of them can be chosen.
        for (auto *action : button.menu()->actions()) {
            QVERIFY(!action->isEnabled());
        }
    }

    // The chain is put straight into the account, the server's certificate first, so no handshake
    // is needed. The six entries are the server version, the cipher, the session line, the heading
    // and two certificates.
    void httpsChain()
    {
        auto state = connectedState(QStringLiteral("https://cloud.invalid"));
        auto account = state->account();
        account->_peerCertificateChain = { _server, _intermediate };
        account->setApprovedCerts({ _server });
        SslButton button;
        button.updateAccountState(state.get());
        QVERIFY(button.toolTip().startsWith(QStringLiteral("This connection is encrypted using ")));

        auto *menu = openMenu(button);
        const QStringList texts = entries(menu);
        QCOMPARE(texts.size(), 6);
        // Nothing here sets a cipher, so only the separators between its parts are left.
        QCOMPARE(texts.at(1), QStringLiteral(", , , "));
        QCOMPARE(texts.at(2), QStringLiteral("No support for SSL session tickets/identifiers"));
        QCOMPARE(texts.at(3), QStringLiteral("Certificate information:"));
        // The chain's root first, the server's own certificate last and deepest.
        QCOMPARE(texts.at(4), QStringLiteral("menu:Fixture Intermediate"));
        // The two spaces are the indentation of the second level; the entry above has none.
        QCOMPARE(texts.at(5), QStringLiteral("menu:  cloud.example.com"));

        const QString server = details(submenu(menu, 1));
        // The label shows rich text, so the angle brackets of the organization must be escaped.
        // Unescaped, <Org> would be taken for a tag and vanish from the display.
        QVERIFY(server.contains(QStringLiteral("Example &lt;Org&gt;")));
        QVERIFY(!server.contains(QStringLiteral("<Org>")));
        // Captures the cell's whole content: pieces of text with only line breaks between them.
        // Any other tag ends the match.
        const auto names = QRegularExpression(
            QStringLiteral("Subject Alternative Names:</b></td><td[^>]*>([^<]*(<br/>[^<]*)*)</td>"))
                               .match(server);
        QVERIFY(names.hasMatch());
        QStringList alternatives = names.captured(1).split(QStringLiteral("<br/>"));
        // Sorted, so that the test does not depend on the order in which the names are listed.
        alternatives.sort();
        QCOMPARE(alternatives,
            (QStringList { QStringLiteral("192.0.2.7"), QStringLiteral("cloud.example.com"),
                QStringLiteral("files.example.com") }));
        QVERIFY(server.contains(QStringLiteral("This certificate was manually approved")));
        // The subject has a country but no state. A row without a value is left out, as
        // selfSigned() checks for detailsTableRow().
        QVERIFY(!server.contains(QStringLiteral("State/Province:")));
        QVERIFY(server.contains(QStringLiteral("<b>Country:</b>")));
        const QString sha256 = QString::fromLatin1(_server.digest(QCryptographicHash::Sha256).toHex());
        // The digest's 32 bytes are shown as hex pairs on two lines. Splitting the first line at
        // the spaces must give 16 parts, which also rules out a trailing space; both lines without
        // spaces must equal the 64 digits.
        QRegularExpression pairs(QStringLiteral(
            "SHA-256:</b></td><td style=\"vertical-align: bottom;\">([0-9a-f ]+)<br/>([0-9a-f ]+)</td>"));
        const auto match = pairs.match(server);
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1).split(QLatin1Char(' ')).size(), 16);
        QCOMPARE(QString(match.captured(1) + match.captured(2)).remove(QLatin1Char(' ')), sha256);
        // Only the server's certificate was approved, so the note must not spread to its issuer.
        QVERIFY(!details(submenu(menu, 0)).contains(QStringLiteral("manually approved")));

        // Rebuilt at every opening from the account's data; the old submenus do not pile up.
        account->_sessionTicket = "ticket";
        account->_peerCertificateChain = { _root };
        menu = openMenu(button);
        QCOMPARE(entries(menu).last(), QStringLiteral("menu:Fixture Root (self-signed)"));
        QVERIFY(!entries(menu).contains(QStringLiteral("No support for SSL session tickets/identifiers")));
        // The two submenus of the first opening must be gone already. No event loop runs in
        // between, so a deferred deletion would still leave them to be found here.
        QCOMPARE(menu->findChildren<QMenu *>().size(), 1);

        // An empty chain ends the menu after the cipher.
        account->_peerCertificateChain.clear();
        // The expected warning has to be announced before the opening that logs it. The two
        // entries left are the server version and the cipher.
        QTest::ignoreMessage(QtWarningMsg, "Empty certificate chain");
        QCOMPARE(entries(openMenu(button)).size(), 2);
    }

    void systemRootShowsOnce()
    {
        // The list depends on the machine, so the test takes whichever certificate comes first and
        // is skipped where there is none.
        const auto system = QSslConfiguration::systemCaCertificates();
        if (system.isEmpty()) {
            QSKIP("no system certificates here");
        }
        const auto &anchor = system.first();
        auto state = connectedState(QStringLiteral("https://cloud.invalid"));
        // The intermediate stands behind the system certificate to show the cut. Four plain lines,
        // the system certificate and the server make six entries; without the cut there would be
        // seven.
        state->account()->_peerCertificateChain = { _server, anchor, _intermediate };
        SslButton button;
        button.updateAccountState(state.get());
        const QStringList texts = entries(openMenu(button));
        // Cut after the system certificate, which shows with its bare name, unindented, and once.
        QCOMPARE(texts.size(), 6);
        QVERIFY(texts.at(4).startsWith(QStringLiteral("menu:")));
        QVERIFY(!texts.at(4).contains(QStringLiteral("(self-signed)")));
        QVERIFY(!texts.at(4).startsWith(QStringLiteral("menu: ")));
        QCOMPARE(texts.at(5), QStringLiteral("menu:  cloud.example.com"));
    }

    void disconnectedOrGone()
    {
        SslButton button;
        // A null state is allowed: it hides the button and leaves the menu empty.
        button.updateAccountState(nullptr);
        QVERIFY(button.isHidden());
        QVERIFY(entries(openMenu(button)).isEmpty());

        auto state = connectedState(QStringLiteral("http://cloud.invalid"));
        button.updateAccountState(state.get());
        QVERIFY(!button.isHidden());
        state->set(AccountState::Disconnected);
        button.updateAccountState(state.get());
        QVERIFY(button.isHidden());
        // The last connected state is still shown until it is gone.
        QCOMPARE(entries(openMenu(button)).size(), 2);
        // The button still refers to this state and is not told that it goes. The next opening
        // must notice that and build an empty menu.
        state.reset();
        QVERIFY(entries(openMenu(button)).isEmpty());
    }

    void selfSigned()
    {
        QVERIFY(SslButton::isSelfSignedCertificate(_root));
        QVERIFY(!SslButton::isSelfSignedCertificate(_server));
        // An empty value gives no row at all, not a row with an empty cell.
        QCOMPARE(SslButton::detailsTableRow(QStringLiteral("L:"), QString()), QString());
        QCOMPARE(SslButton::detailsTableRow(QStringLiteral("L:"), QStringLiteral("v")),
            QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>L:</b></td><td style=\"vertical-align: "
                           "bottom;\">v</td></tr>"));
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestSettingsSsl)
#include "testsettingsssl.moc"
