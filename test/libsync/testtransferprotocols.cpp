// The transfer library's replies (CurlReply) against a server that speaks HTTP/2 when asked by ALPN: HTTP/2 only
// where the server offers it and the process allows it ("CORVEL_HTTP2_ENABLED", read once: the suite runs this
// program with it on and with it off), kept connections of the account, many uploads on one connection, and an
// early refusal that stops the upload on either protocol.

#include "accessmanager.h"
#include "account.h"
#include "quietaccount.h"
#include "creds/abstractcredentials.h"
#include "creds/httpcredentials.h"
#include "curlreply.h"
#include "http2testserver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quarn;

namespace {


QByteArray content(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(seed + (i * 7 + i / 4099) % 61);
    }
    return data;
}

// What a finished reply came to.
struct Outcome
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    bool http2 = false;
    QByteArray body;
};

} // namespace

class TestTransferProtocols : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    std::unique_ptr<Http2TestServer> startServer(bool offerHttp2)
    {
        auto server = std::make_unique<Http2TestServer>(offerHttp2);
        const QString error = server->start(_dir.path());
        if (!error.isEmpty()) {
            qWarning() << error;
            return nullptr;
        }
        return server;
    }

    static AccountPtr accountOf(const Http2TestServer &server)
    {
        auto account = Account::create();
        account->setUrl(server.url());
        account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setDavUser(QStringLiteral("alice"));
        account->setSslErrorHandler(new ApprovedCertificatesOnly);
        account->setApprovedCerts({ server.certificate() });
        return account;
    }

    static QNetworkRequest requestFor(const Http2TestServer &server, const QString &path)
    {
        return QNetworkRequest(server.url().resolved(QUrl(path)));
    }

    // Sends count bodies at once, to /<prefix><i>.bin, and waits for them: each lands whole, over HTTP/2 exactly
    // when expected. Adds the connections of every request the server served to connections.
    void putAtOnce(const AccountPtr &account, Http2TestServer &server, const QString &prefix, int count,
        bool expectHttp2, QSet<int> *connections)
    {
        QList<CurlReply *> replies;
        QList<QByteArray> bodies;
        for (int i = 0; i < count; ++i) {
            bodies << content(1024 * 1024 + i, char('b' + i));
            auto *body = new QBuffer;
            body->setData(bodies.last());
            body->open(QIODevice::ReadOnly);
            auto *reply
                = CurlReply::put(account, requestFor(server, QStringLiteral("/%1%2.bin").arg(prefix).arg(i)), body);
            body->setParent(reply);
            replies << reply;
        }
        const auto outcomes = finish(replies);
        for (int i = 0; i < count; ++i) {
            QVERIFY(outcomes[i].finished);
            QCOMPARE(outcomes[i].error, QNetworkReply::NoError);
            QCOMPARE(outcomes[i].http2, expectHttp2);
            QVERIFY(server.files.value(QStringLiteral("/%1%2.bin").arg(prefix).arg(i).toUtf8()) == bodies[i]);
        }
        for (const auto &request : server.served()) {
            connections->insert(request.connection);
        }
    }

    // Waits for the replies (deleted with this call); their outcomes in the same order.
    static QList<Outcome> finish(const QList<CurlReply *> &replies)
    {
        QList<Outcome> outcomes(replies.size());
        for (qsizetype i = 0; i < replies.size(); ++i) {
            auto *reply = replies[i];
            QObject::connect(reply, &QNetworkReply::readyRead, reply,
                [reply, &outcomes, i] { outcomes[i].body += reply->readAll(); });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &outcomes, i] {
                outcomes[i].body += reply->readAll();
                outcomes[i].finished = true;
                outcomes[i].error = reply->error();
                outcomes[i].status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                outcomes[i].http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
            });
        }
        const bool ended = QTest::qWaitFor(
            [&outcomes] {
                return std::all_of(
                    outcomes.cbegin(), outcomes.cend(), [](const Outcome &outcome) { return outcome.finished; });
            },
            120000);
        if (!ended) {
            qWarning() << "not every reply finished";
        }
        qDeleteAll(replies);
        return outcomes;
    }

    static Outcome put(const AccountPtr &account, const QNetworkRequest &request, const QByteArray &data)
    {
        auto *body = new QBuffer;
        body->setData(data);
        body->open(QIODevice::ReadOnly);
        auto *reply = CurlReply::put(account, request, body);
        body->setParent(reply);
        return finish({ reply }).value(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        qInfo() << "HTTP/2 allowed:" << AccessManager::http2Allowed();
    }

    // HTTP/2 is used exactly when the server offers it and the process allows it; either way the bodies go and
    // come byte for byte, the reply tells which protocol carried them, and the account's requests one after the
    // other share one kept connection.
    void protocolAndKeptConnection_data()
    {
        QTest::addColumn<bool>("offerHttp2");
        QTest::newRow("server offers h2 and http/1.1") << true;
        QTest::newRow("server offers http/1.1 only") << false;
    }

    void protocolAndKeptConnection()
    {
        QFETCH(bool, offerHttp2);
        const bool expectHttp2 = offerHttp2 && AccessManager::http2Allowed();
        const QByteArray expectedProtocol = expectHttp2 ? "h2" : "http/1.1";
        auto server = startServer(offerHttp2);
        QVERIFY(server);
        const auto account = accountOf(*server);

        const QByteArray data = content(3 * 1024 * 1024 + 17, 'a');
        const auto stored = put(account, requestFor(*server, QStringLiteral("/a.bin")), data);
        QVERIFY(stored.finished);
        QCOMPARE(stored.error, QNetworkReply::NoError);
        QCOMPARE(stored.status, 201);
        QCOMPARE(stored.http2, expectHttp2);
        QVERIFY(server->files.value("/a.bin") == data);
        // (the first request asked the account about the certificate, on connections of their own)
        const int connectionsBefore = server->connections();

        for (int i = 0; i < 3; ++i) {
            const auto outcome = finish({ CurlReply::get(account, requestFor(*server, QStringLiteral("/a.bin"))) });
            QVERIFY(outcome.value(0).finished);
            QCOMPARE(outcome.value(0).error, QNetworkReply::NoError);
            QCOMPARE(outcome.value(0).http2, expectHttp2);
            QVERIFY(outcome.value(0).body == data);
        }

        const auto served = server->served();
        QCOMPARE(served.size(), 4);
        QSet<int> connections;
        for (const auto &request : served) {
            QCOMPARE(request.protocol, expectedProtocol);
            connections.insert(request.connection);
        }
        // one connection for all four: the later requests neither open another one nor ask about the certificate
        QCOMPARE(connections.size(), 1);
        QCOMPARE(server->connections(), connectionsBefore);
    }

    // Uploads sent at the same time go as streams of the one connection over HTTP/2; over HTTP/1.1 they take
    // connections of their own. Every body lands whole.
    void parallelUploads_data()
    {
        QTest::addColumn<bool>("offerHttp2");
        QTest::newRow("server offers h2 and http/1.1") << true;
        QTest::newRow("server offers http/1.1 only") << false;
    }

    void parallelUploads()
    {
        QFETCH(bool, offerHttp2);
        const bool expectHttp2 = offerHttp2 && AccessManager::http2Allowed();
        auto server = startServer(offerHttp2);
        QVERIFY(server);
        const auto account = accountOf(*server);
        // the account approves the certificate, and a connection stands
        QCOMPARE(put(account, requestFor(*server, QStringLiteral("/first.bin")), content(1024 * 1024, 'f')).status,
            201);

        QSet<int> connections;
        putAtOnce(account, *server, QStringLiteral("p"), 8, expectHttp2, &connections);
        if (QTest::currentTestFailed()) {
            return;
        }
        if (expectHttp2) {
            QCOMPARE(connections.size(), 1);
        } else {
            QVERIFY(connections.size() > 1);
        }
    }

    // More uploads at once than the client has under way with one server: no more connections than that carry
    // them (the others wait for one), and every body lands whole.
    void connectionsToOneServerAreBounded()
    {
        auto server = startServer(false);
        QVERIFY(server);
        const auto account = accountOf(*server);
        QCOMPARE(put(account, requestFor(*server, QStringLiteral("/first.bin")), content(1024, 'f')).status, 201);

        QSet<int> connections;
        putAtOnce(account, *server, QStringLiteral("b"), AccessManager::maxParallelRequests + 10, false, &connections);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(connections.size() <= AccessManager::maxParallelRequests, qPrintable(QString::number(connections.size())));
        QVERIFY(connections.size() > 1);
    }

    // Uploads that start together before the account has any connection (the first sync after a start): over
    // HTTP/2 they wait for the first connection and go as its streams instead of each making one of its own.
    void parallelUploadsWithoutAConnection()
    {
        if (!AccessManager::http2Allowed()) {
            QSKIP("HTTP/2 is switched off in this run");
        }
        auto server = startServer(true);
        QVERIFY(server);
        // (each reply asks the account about the certificate first, on a connection of its own that carries no
        // request)
        const auto account = accountOf(*server);

        constexpr int count = 6;
        QSet<int> connections;
        putAtOnce(account, *server, QStringLiteral("w"), count, true, &connections);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(server->served().size(), count);
        QCOMPARE(connections.size(), 1);
    }

    // A refusal that comes before the server reads the body stops the sending on either protocol: the reply ends
    // at once with an error, and the server got a small part of the body at most.
    void earlyRefusalStopsTheUpload_data()
    {
        QTest::addColumn<bool>("offerHttp2");
        QTest::newRow("server offers h2 and http/1.1") << true;
        QTest::newRow("server offers http/1.1 only") << false;
    }

    void earlyRefusalStopsTheUpload()
    {
        QFETCH(bool, offerHttp2);
        const bool expectHttp2 = offerHttp2 && AccessManager::http2Allowed();
        auto server = startServer(offerHttp2);
        QVERIFY(server);
        const auto account = accountOf(*server);
        QCOMPARE(put(account, requestFor(*server, QStringLiteral("/first.bin")), content(1024 * 1024, 'f')).status,
            201);

        constexpr qsizetype size = 256 * 1024 * 1024;
        QElapsedTimer timer;
        timer.start();
        const auto refused
            = put(account, requestFor(*server, QStringLiteral("/refuse/big.bin")), QByteArray(size, 'r'));
        QVERIFY(refused.finished);
        QVERIFY(refused.error != QNetworkReply::NoError);
        if (expectHttp2) {
            // The library loses an answer that ends its stream before the body went (the stream's reset is taken
            // for an error): the reply says so in the way that lets the job send it again, as over HTTP/2 through
            // the access manager.
            QCOMPARE(refused.error, QNetworkReply::ContentReSendError);
            QVERIFY(refused.http2);
        }
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        const qint64 received = server->bodyReceived("/refuse/big.bin");
        QVERIFY2(received >= 0 && received < size / 4, qPrintable(QString::number(received)));
        QVERIFY(!server->files.contains("/refuse/big.bin"));
    }
};

QTEST_GUILESS_MAIN(TestTransferProtocols)
#include "testtransferprotocols.moc"
