// The profile card of a user: version gate, the request, the card read from the reply and its icons, fetched
// with the account's credentials only from the account's own server.

#include "servicestestutils.h"

#include "account.h"
#include "ocsprofileconnector.h"

#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;
using namespace ServicesTest;

namespace {
// Upper limit of a single wait in milliseconds. The waits end as soon as their condition holds, so
// a larger value slows down failing runs alone.
constexpr int waitMs = 10000;
// Begins with the svg element and has no XML declaration, which matters: svgPixmaps expects the
// same image to be refused once a declaration precedes it. Its size of 4 by 4 differs from the 16
// by 16 of the finished pixmap, so scaling is visible.
const QByteArray svg
    = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
} // namespace

// The server lives as long as the test object and is reset before each run, while accounts and
// connectors are local to a test, so no card carries over. A test configures a card on the server,
// calls fetchHovercard, waits for the card or icon signal, and then reads hovercard() and the
// request log. The connector is declared after its account and is thus destroyed before it.
class TestProfileConnector : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server { twoUsers() };

    // Static because it is called while _server is being initialised, before the test object is
    // complete. Each entry has the form name:password, and the account made below acts as alice.
    static BrelmontTestServer::Options twoUsers()
    {
        BrelmontTestServer::Options options;
        options.users = { QStringLiteral("alice:secret"), QStringLiteral("bob:pw") };
        return options;
    }

    // The default version is one that supports profile cards. The namespace has to be written out
    // in the call, as this method hides the function of the same name.
    AccountPtr makeAccount(const QString &version = QStringLiteral("34.0.4"))
    {
        auto account = DavJobTest::makeAccount(_server.url());
        account->setServerVersion(version);
        return account;
    }

    QString iconUrl(const QString &host, const QString &name) const
    {
        return QStringLiteral("http://%1:%2/core/img/actions/%3.svg").arg(host).arg(_server.url().port()).arg(name);
    }

    // Takes the actions as raw JSON, so a test can also send malformed entries. A failed QVERIFY
    // leaves this helper alone, not the calling test.
    void configureCard(const QString &user, const QJsonArray &actions)
    {
        QVERIFY(_server.setConfig({ { QStringLiteral("hovercards"),
            QJsonObject { { user, QJsonObject { { QStringLiteral("actions"), actions } } } } } }));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    void init()
    {
        QVERIFY(_server.reset());
        // This cache is shared by the whole process. Clearing it keeps a pixmap from an earlier
        // test from standing in for one that should be loaded now.
        QPixmapCache::clear();
    }

    void oldOrUnknownServersGetNoRequest_data()
    {
        // An empty version is what an account has before its server is known. It must be treated
        // as too old and not as new enough.
        QTest::addColumn<QString>("version");
        QTest::newRow("22.2.10") << QStringLiteral("22.2.10");
        QTest::newRow("unknown") << QString();
    }

    void oldOrUnknownServersGetNoRequest()
    {
        QFETCH(QString, version);
        auto account = makeAccount(version);
        OcsProfileConnector connector(account);
        QSignalSpy errorSpy(&connector, &OcsProfileConnector::error);
        connector.fetchHovercard(QStringLiteral("bob"));
        // Checked directly after the call, with no event loop in between, so the refusal has to be
        // reported before fetchHovercard returns.
        QCOMPARE(errorSpy.size(), 1);
        QVERIFY(DavJobTest::requestsTo(_server, QStringLiteral("hovercard")).isEmpty());
    }

    void cardWithIconsOfTheOwnServer()
    {
        auto account = makeAccount();
        OcsProfileConnector connector(account);
        // One list for both signals keeps their order. Three entries are expected: the card and
        // the indexes of its two icons. The icons may finish in either order, so nothing but the
        // first place is compared.
        QStringList order;
        connect(&connector, &OcsProfileConnector::hovercardFetched, this, [&] { order << QStringLiteral("card"); });
        connect(&connector, &OcsProfileConnector::iconLoaded, this,
            [&](std::size_t index) { order << QString::number(index); });
        connector.fetchHovercard(QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, waitMs);
        QCOMPARE(order.first(), QStringLiteral("card"));

        const auto gets = requestsOf(_server, QStringLiteral("GET"), QStringLiteral("/ocs/v2.php/hovercard/v1/bob"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first()[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
        QCOMPARE(DavJobTest::header(gets.first(), QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));

        const auto &card = connector.hovercard();
        QCOMPARE(card._actions.size(), std::size_t(2));
        QCOMPARE(card._actions[0]._title, QStringLiteral("View profile"));
        QCOMPARE(card._actions[0]._link, _server.url(QStringLiteral("u/bob")));
        QCOMPARE(card._actions[0]._icon.size(), QSize(16, 16));
        // icons of the account's own server are fetched as the account
        for (const auto &icon : requestsOf(_server, QStringLiteral("GET"), QStringLiteral("/core/img/actions/"))) {
            // The user the server recognised from the credentials, which must be the account's own
            // and not the bob whose card is shown.
            QCOMPARE(icon[QStringLiteral("user")].toString(), QStringLiteral("alice"));
        }
    }

    void iconsOfOtherHostsGoWithoutCredentials()
    {
        // The icon address names localhost while the account uses the server's own URL. To the
        // connector this is another host, though the request ends up in the same log.
        configureCard(QStringLiteral("carol"),
            { QJsonObject { { QStringLiteral("title"), QStringLiteral("Elsewhere") },
                { QStringLiteral("icon"), iconUrl(QStringLiteral("localhost"), QStringLiteral("elsewhere")) },
                { QStringLiteral("hyperlink"), QStringLiteral("https://example.org/") } } });
        auto account = makeAccount();
        OcsProfileConnector connector(account);
        QSignalSpy iconSpy(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("carol"));
        // The icon is still fetched and shown. What is held back is the login, not the request.
        QVERIFY(iconSpy.wait(waitMs));
        const auto icons = requestsOf(_server, QStringLiteral("GET"), QStringLiteral("elsewhere.svg"));
        QCOMPARE(icons.size(), 1);
        // A null value means that the header is absent altogether, not merely empty.
        QVERIFY(DavJobTest::header(icons.first(), QStringLiteral("Authorization")).isNull());
    }

    void cardDefaultsAndSkippedEntries()
    {
        // Three entries become two actions: the empty object gets the default texts, the number 5
        // is no object and is skipped, and the third entry moves up to index 1.
        configureCard(QStringLiteral("dave"),
            { QJsonObject {}, 5,
                QJsonObject { { QStringLiteral("title"), QStringLiteral("XML") },
                    { QStringLiteral("icon"), iconUrl(QStringLiteral("127.0.0.1"), QStringLiteral("xml-decl")) } } });
        auto account = makeAccount();
        OcsProfileConnector connector(account);
        QSignalSpy cardSpy(&connector, &OcsProfileConnector::hovercardFetched);
        QSignalSpy iconSpy(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("dave"));
        QVERIFY(cardSpy.wait(waitMs));
        const auto &card = connector.hovercard();
        QCOMPARE(card._actions.size(), std::size_t(2));
        QCOMPARE(card._actions[0]._title, QStringLiteral("No title"));
        QCOMPARE(card._actions[0]._link, QUrl(QStringLiteral("no-link")));
        QCOMPARE(card._actions[0]._iconUrl, QUrl(QStringLiteral("no-icon")));
        // the icon starting with an XML declaration arrives but is not shown
        QTRY_COMPARE_WITH_TIMEOUT(
            requestsOf(_server, QStringLiteral("GET"), QStringLiteral("xml-decl.svg")).size(), 1, waitMs);
        // Reading first() is possible because the wait before it made sure that the request is in
        // the log. The status 200 shows that the icon was delivered, so a missing icon is due to
        // its content.
        QTRY_VERIFY_WITH_TIMEOUT(requestsOf(_server, QStringLiteral("GET"), QStringLiteral("xml-decl.svg"))
                                     .first()[QStringLiteral("status")]
                                     .toInt()
                == 200,
            waitMs);
        QCOMPARE(iconSpy.size(), 0);
        QVERIFY(connector.hovercard()._actions[1]._icon.isNull());
    }

    void emptyCard()
    {
        // No actions is still a valid card: hovercardFetched must come, or a receiver would go on
        // waiting.
        configureCard(QStringLiteral("erin"), {});
        auto account = makeAccount();
        OcsProfileConnector connector(account);
        QSignalSpy cardSpy(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("erin"));
        QVERIFY(cardSpy.wait(waitMs));
        QVERIFY(connector.hovercard()._actions.empty());
    }

    void failedFetchKeepsTheCard()
    {
        auto account = makeAccount();
        OcsProfileConnector connector(account);
        QSignalSpy cardSpy(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(cardSpy.wait(waitMs));
        // Uses the same connector again, so that there is an earlier card the failed request could
        // wrongly clear.
        connector.fetchHovercard(QStringLiteral("nobody"));
        QTRY_VERIFY_WITH_TIMEOUT(
            !requestsOf(_server, QStringLiteral("GET"), QStringLiteral("hovercard/v1/nobody")).isEmpty(), waitMs);
        // A separate wait, as the status may be filled in after the request was logged. The first
        // wait guarantees that first() has an element.
        QTRY_COMPARE_WITH_TIMEOUT(requestsOf(_server, QStringLiteral("GET"), QStringLiteral("hovercard/v1/nobody"))
                                      .first()[QStringLiteral("status")]
                                      .toInt(),
            404, waitMs);
        // The count stays at 1 and both actions are still there: a 404 neither announces a new
        // card nor empties the old one.
        QCOMPARE(cardSpy.size(), 1);
        QCOMPARE(connector.hovercard()._actions.size(), std::size_t(2));
    }

    void userIdsArePercentEncoded()
    {
        // Each special character would do its own damage if sent as it is: the question mark would
        // begin the query, the hash would cut off the rest, and the percent sign could swallow the
        // characters after it.
        const auto user = QStringLiteral("a b?c#d%e");
        configureCard(user, {});
        auto account = makeAccount();
        OcsProfileConnector connector(account);
        QSignalSpy cardSpy(&connector, &OcsProfileConnector::hovercardFetched);
        connector.fetchHovercard(user);
        QVERIFY(cardSpy.wait(waitMs));
        const auto gets = requestsOf(_server, QStringLiteral("GET"), QStringLiteral("hovercard"));
        QCOMPARE(gets.size(), 1);
        // The decoded path shows that the id arrived whole. The query check below adds that no
        // part of it slipped behind the question mark.
        QCOMPARE(gets.first()[QStringLiteral("decoded_path")].toString(),
            QStringLiteral("/ocs/v2.php/hovercard/v1/") + user);
        QCOMPARE(gets.first()[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
    }

    void idsThatNameAnotherPathAreRefused_data()
    {
        // Unlike the ids above, these are refused and not encoded: with slashes, as a parent step
        // or empty, they could address something other than a user's card.
        QTest::addColumn<QString>("user");
        QTest::newRow("slash") << QStringLiteral("../../apps/x");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("empty") << QString();
    }

    void idsThatNameAnotherPathAreRefused()
    {
        QFETCH(QString, user);
        auto account = makeAccount();
        OcsProfileConnector connector(account);
        QSignalSpy errorSpy(&connector, &OcsProfileConnector::error);
        connector.fetchHovercard(user);
        // As with old servers, the error has to be there when the call returns, and the log must
        // stay free of OCS requests.
        QCOMPARE(errorSpy.size(), 1);
        QVERIFY(DavJobTest::requestsTo(_server, QStringLiteral("/ocs/")).isEmpty());
    }

    void svgPixmaps_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("loads");
        QTest::newRow("svg") << svg << true;
        // Differs from the first row in the declaration alone, so that is what makes it fail. The
        // icon test with "xml-decl" meets the same rule over the network.
        QTest::newRow("xml declaration first") << QByteArray("<?xml version=\"1.0\"?>\n") + svg << false;
        // The length is given explicitly, so exactly these eight bytes are used and no terminating
        // zero is needed.
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n", 8) << false;
        QTest::newRow("broken svg") << QByteArray("<svg><rect") << false;
    }

    void svgPixmaps()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, loads);
        const auto pixmap = OcsProfileConnector::svgDataToPixmap(data);
        QCOMPARE(!pixmap.isNull(), loads);
        if (loads) {
            // The 4 by 4 source is drawn at 16 by 16, the size the icons of a fetched card have as
            // well.
            QCOMPARE(pixmap.size(), QSize(16, 16));
        }
    }
};

// As the test class is defined in this source file, its moc output is included here, after the
// definition.
QTEST_MAIN(TestProfileConnector)
#include "testprofileconnector.moc"
