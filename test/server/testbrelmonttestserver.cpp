// The C++ side of the test server: starting it, arranging state through it, and its control endpoint.

#include "brelmonttestserver.h"

#include <QDomDocument>
#include <QJsonObject>
#include <QTest>

// Each slot builds its own server object, so none relies on files, faults or log entries left by
// another slot.
class TestBrelmontTestServer : public QObject
{
    Q_OBJECT

private slots:
    void startsOnAFreePortAndServesStatus()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.url().port() > 0);
        QCOMPARE(server.url().host(), QStringLiteral("127.0.0.1"));

        // The two empty strings stand in the places of user name and password, which most other
        // calls leave to the defaults of request().
        const auto status
            = server.request("GET", server.url(QStringLiteral("status.php")), {}, {}, QString(), QString());
        QCOMPARE(status.status, 200);
        QVERIFY(status.body.contains("\"installed\""));

        // Two servers side by side do not collide.
        BrelmontTestServer second;
        QVERIFY2(second.start(), qPrintable(second.errorString()));
        // Both servers are still running here, so the ports are compared while both are in use.
        QVERIFY(second.url().port() != server.url().port());
    }

    void storesFilesAndLogsRequests()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        // resolved() replaces whatever follows the last slash of the base, so the file lands
        // inside the folder only while davUrl() ends in a slash: /a/b/ gives /a/b/hello.txt, but
        // /a/b would give /a/hello.txt.
        const QUrl file = server.davUrl().resolved(QUrl(QStringLiteral("hello.txt")));
        const auto put = server.request("PUT", file, "hello world", { { "X-KQ-MTime", "1000000000" } });
        QCOMPARE(put.status, 201);
        QVERIFY(!put.header("KQ-ETag").isEmpty());
        QCOMPARE(put.header("X-KQ-MTime"), QByteArray("accepted"));

        const auto listing = server.request("PROPFIND", server.davUrl(), {}, { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        QVERIFY(listing.header("Content-Type").startsWith("application/xml; charset=utf-8"));
        QDomDocument doc;
        // The second argument turns on namespace processing; without it the lookup by the DAV:
        // namespace below would find nothing.
        QVERIFY(doc.setContent(listing.body, true));
        // Depth 1 reports the folder itself and its direct children, so two responses mean the
        // folder and hello.txt, with no other file in a new server.
        QCOMPARE(doc.elementsByTagNameNS(QStringLiteral("DAV:"), QStringLiteral("response")).count(), 2);

        const auto get = server.request("GET", file);
        QCOMPARE(get.status, 200);
        QCOMPARE(get.body, QByteArray("hello world"));

        const QJsonArray log = server.requests();
        // The PUT, the PROPFIND and the GET make three entries. The lower bound tolerates extra
        // ones at the end, but the first must be the PUT, so nothing sent during start() may stay
        // in the log.
        QVERIFY(log.size() >= 3);
        const QJsonObject first = log.at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("method")).toString(), QStringLiteral("PUT"));
        QVERIFY(first.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("/hello.txt")));

        QVERIFY(server.clearRequests());
        QVERIFY(server.requests().isEmpty());
    }

    void injectsFaults_data()
    {
        QTest::addColumn<QJsonObject>("rule");
        QTest::addColumn<int>("expectedStatus");
        QTest::newRow("status") << QJsonObject { { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral(".*/a.txt$") },
            { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), 503 } }
                                << 503;
        // A dropped connection brings no HTTP status at all, and request() is expected to report
        // that as 0.
        QTest::newRow("drop") << QJsonObject { { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral(".*/a.txt$") },
            { QStringLiteral("action"), QStringLiteral("drop") } }
                              << 0;
    }

    void injectsFaults()
    {
        QFETCH(QJsonObject, rule);
        QFETCH(int, expectedStatus);

        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QUrl file = server.davUrl().resolved(QUrl(QStringLiteral("a.txt")));
        QCOMPARE(server.request("PUT", file, "x").status, 201);

        // Forever: the network stack may quietly retry a dropped request once.
        rule.insert(QStringLiteral("count"), -1);
        QVERIFY(server.addFault(rule));
        QCOMPARE(server.request("GET", file).status, expectedStatus);
        // A rule with count -1 is not used up by requests, so it has to be cleared. The 200 that
        // follows shows that the fault only hid the file and did not remove it.
        QVERIFY(server.clearFaults());
        QCOMPARE(server.request("GET", file).status, 200);

        // The same GET that just gave 200 must now give 404, which shows that reset() drops stored
        // files too.
        QVERIFY(server.reset());
        QCOMPARE(server.request("GET", file).status, 404);
    }

    void refusesWrongCredentials()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto reply = server.request(
            "PROPFIND", server.davUrl(), {}, { { "Depth", "0" } }, QStringLiteral("alice"), QStringLiteral("wrong"));
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.header("WWW-Authenticate").startsWith("Basic"));
    }

    void servesHttps()
    {
        // The options go in through the constructor, so they are settled before start().
        BrelmontTestServer::Options options;
        options.https = true;
        BrelmontTestServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.url().scheme(), QStringLiteral("https"));
        QVERIFY(server.certificatePem().startsWith("-----BEGIN CERTIFICATE-----"));
        // This request passes only if request() itself accepts the certificate the server
        // presents.
        QCOMPARE(server.request("GET", server.url(QStringLiteral("status.php"))).status, 200);
    }
};

QTEST_GUILESS_MAIN(TestBrelmontTestServer)
#include "testbrelmonttestserver.moc"
