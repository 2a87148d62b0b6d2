// OCS requests against the test server: the plain and the JSON job, the status code they read, the
// OCS delete job and avatars.

#include "avatarjob.h"
#include "deleteapijob.h"
#include "jsonapijob.h"
#include "simpleapijob.h"

#include "davjobtestutils.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

// Prefix of the paths the test server answers from its canned entries. The last segment is the key
// given to setCanned, so a job for cannedPath + "boom" reads the entry "boom". The name "echo" is
// used without such an entry: its answer carries the request's own query string in ocs.data.query.
const auto cannedPath = QStringLiteral("ocs/v2.php/apps/testing/canned/");

// What runJson saw of one job. The defaults mark what never arrived: a statusCode of -1 means no
// jsonReceived came, which differs from the 0 a job reports when the answer holds no code.
struct JsonOutcome
{
    int received = 0;
    QJsonDocument document;
    int statusCode = -1;
    QByteArrayList etags;
    QList<int> etagStatus;
    // Stays true when no etag signal comes at all, so it says something only together with a
    // non-empty etags list.
    bool etagBeforeJson = true;
};

// Builds one entry for setCanned. The body may be an object, or a string where the exact text
// matters, such as HTML, XML or JSON with a chosen key order.
QJsonObject canned(int status, const QJsonValue &body, const QString &etag = {}, bool pretty = false)
{
    QJsonObject entry { { QStringLiteral("status"), status }, { QStringLiteral("body"), body },
        { QStringLiteral("pretty"), pretty } };
    // Without an etag the key is left out rather than set to an empty string. jsonAnswers relies
    // on this, since it expects no etag signal for its entries.
    if (!etag.isEmpty()) {
        entry.insert(QStringLiteral("etag"), etag);
    }
    return entry;
}

// The code in the envelope is independent of the HTTP status, and the tests use the difference:
// canned(200, envelope(100)) has to be reported as 100, so a job that merely passed on the HTTP
// status would fail.
QJsonObject envelope(int statuscode)
{
    return QJsonObject { { QStringLiteral("ocs"),
        QJsonObject { { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), statuscode } } },
            { QStringLiteral("data"), QJsonObject { { QStringLiteral("x"), 1 } } } } } };
}

} // namespace

// One server and one account serve all tests here. A test first prepares the server (canned entry,
// fault rule or user), then builds a job, hands it to a run helper that starts it and waits in the
// event loop, and finally compares the outcome with the server's request log. The server is reset
// before each run of a test function, but the account is not: a server version set on it lasts
// into later tests, which is why avatarUrls makes an account of its own.
class TestOcsJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    AccountPtr _account;

    // The QVERIFY here returns from this helper alone. If the server refuses the entry, the test
    // is marked as failed but the caller still runs on.
    void setCanned(const QString &name, const QJsonObject &entry)
    {
        QVERIFY(_server->setConfig({ { QStringLiteral("ocs_canned"), QJsonObject { { name, entry } } } }));
    }

    // Takes a job that has not been started, because the connections must exist before the first
    // signal. The lambdas write into the local outcome while the wait below runs the event loop.
    JsonOutcome runJson(JsonApiJob *job)
    {
        JsonOutcome outcome;
        connect(job, &JsonApiJob::etagResponseHeaderReceived, this, [&](const QByteArray &etag, int status) {
            outcome.etags << etag;
            outcome.etagStatus << status;
            outcome.etagBeforeJson = outcome.received == 0;
        });
        connect(job, &JsonApiJob::jsonReceived, this, [&](const QJsonDocument &document, int statusCode) {
            ++outcome.received;
            outcome.document = document;
            outcome.statusCode = statusCode;
        });
        job->start();
        // On failure the QTRY macro executes a bare return, which does not compile in a function
        // with a result. The lambda gives it a void function to leave. A timeout is thus recorded
        // as a test failure, and the outcome is still returned with received at 0.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(outcome.received, 1, 20000); }();
        // Lets events that are already pending run, so that a second jsonReceived queued right
        // behind the first raises received to 2 and the count check in jsonAnswers notices it.
        QCoreApplication::processEvents();
        return outcome;
    }

    // Returns the first argument of resultReceived, or -1 after a timeout. The two cannot be
    // confused with a failed connection, which is reported as 0.
    int runSimple(SimpleApiJob *job)
    {
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        job->start();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000); }();
        return result.isEmpty() ? -1 : result.first().first().toInt();
    }

    // Calls last() on the list, so it needs at least one logged request. Call it after a job has
    // been answered, and before another request is sent, since it reads the log afresh each time.
    QJsonObject lastRequest() { return requestsTo(*_server).last(); }

    // Plain copies of what the job said at the moment of its signal, so they can be compared after
    // the job has gone.
    struct BoundedOutcome
    {
        int received = 0;
        bool document = false;
        bool tooLarge = false;
        QString error;
    };

    // Counterpart of runJson for answers that may be refused. The job is questioned inside the
    // slot, where it certainly still exists, instead of after the wait. The limit is 30 seconds
    // rather than 20.
    BoundedOutcome runBounded(JsonApiJob *job)
    {
        BoundedOutcome outcome;
        connect(job, &JsonApiJob::jsonReceived, this, [&outcome, job](const QJsonDocument &document, int) {
            ++outcome.received;
            outcome.document = !document.isNull();
            outcome.tooLarge = job->answerTooLarge();
            outcome.error = job->errorString();
        });
        job->start();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(outcome.received, 1, 30000); }();
        return outcome;
    }

private Q_SLOTS:
    // Runs once before all tests. The server has to be up first, as the account is built from its
    // URL. A failure here makes Qt Test skip the remaining tests.
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = makeAccount(_server->url());
    }

    // Runs before each test function and again before each data row, so that fault rules and
    // logged requests of one row do not reach the next. Checks for an empty log, as in
    // avatarOfADotSegmentIsNotFetched, depend on it.
    void init() { QVERIFY(_server->reset()); }

    // ---- SimpleApiJob ---------------------------------------------------------------------------------------

    void stringToVerb_data()
    {
        // The comparison is by exact case, and text that matches none of the known verbs yields
        // Get, the empty string included. Verbs travel as int because a test column needs a type
        // known to the meta-object system.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("verb");

        QTest::newRow("POST") << QStringLiteral("POST") << int(SimpleApiJob::Verb::Post);
        QTest::newRow("PUT") << QStringLiteral("PUT") << int(SimpleApiJob::Verb::Put);
        QTest::newRow("DELETE") << QStringLiteral("DELETE") << int(SimpleApiJob::Verb::Delete);
        // Differs from the POST row in case alone and already falls back to Get.
        QTest::newRow("Post") << QStringLiteral("Post") << int(SimpleApiJob::Verb::Get);
        QTest::newRow("get") << QStringLiteral("get") << int(SimpleApiJob::Verb::Get);
        QTest::newRow("empty") << QString() << int(SimpleApiJob::Verb::Get);
    }

    void stringToVerb()
    {
        QFETCH(QString, text);
        QFETCH(int, verb);
        // Never started: the job exists just to have an object to call the conversion on, and no
        // request is sent.
        SimpleApiJob job(_account, QStringLiteral("x"));
        QCOMPARE(int(job.stringToVerb(text)), verb);
    }

    void requestsAsSent_data()
    {
        // An empty expectedContentType means that the request must carry no such header. When form
        // is true the body column is not used.
        QTest::addColumn<int>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("form");
        QTest::addColumn<QString>("expectedMethod");
        QTest::addColumn<QString>("expectedBody");
        QTest::addColumn<QString>("expectedContentType");

        // the network layer names a form body on every POST
        QTest::newRow("post without body")
            << int(SimpleApiJob::Verb::Post) << QByteArray() << false << QStringLiteral("POST") << QString()
            << QStringLiteral("application/x-www-form-urlencoded");
        // A body set on a GET is sent along and not dropped, and no content type is made up for
        // it.
        QTest::newRow("get with body") << int(SimpleApiJob::Verb::Get) << QByteArray("raw") << false
                                       << QStringLiteral("GET") << QStringLiteral("raw") << QString();
        // The value "x y" must arrive as x%20y. A plus sign for the space, the other common form
        // encoding, would fail the comparison.
        QTest::newRow("put form") << int(SimpleApiJob::Verb::Put) << QByteArray() << true << QStringLiteral("PUT")
                                  << QStringLiteral("a=1&b=x%20y")
                                  << QStringLiteral("application/x-www-form-urlencoded");
        QTest::newRow("delete") << int(SimpleApiJob::Verb::Delete) << QByteArray() << false << QStringLiteral("DELETE")
                                << QString() << QString();
    }

    void requestsAsSent()
    {
        QFETCH(int, verb);
        QFETCH(QByteArray, body);
        QFETCH(bool, form);
        QFETCH(QString, expectedMethod);
        QFETCH(QString, expectedBody);
        QFETCH(QString, expectedContentType);

        auto job = new SimpleApiJob(_account, cannedPath + QStringLiteral("echo"));
        job->setVerb(static_cast<SimpleApiJob::Verb>(verb));
        if (form) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("a"), QStringLiteral("1"));
            query.addQueryItem(QStringLiteral("b"), QStringLiteral("x y"));
            job->setFormBody(query);
        } else if (!body.isEmpty()) {
            job->setBody(body);
        }
        // addQueryParams replaces what an earlier call set instead of adding to it. After both
        // calls the server must see kept=2 and nothing of the first query.
        QUrlQuery first;
        first.addQueryItem(QStringLiteral("dropped"), QStringLiteral("1"));
        job->addQueryParams(first);
        QUrlQuery second;
        second.addQueryItem(QStringLiteral("kept"), QStringLiteral("2"));
        job->addQueryParams(second);
        // The same holds for a raw header set twice: the later value wins, and the server must not
        // see "one, two".
        job->addRawHeader("X-Custom", "one");
        job->addRawHeader("X-Custom", "two");
        QCOMPARE(runSimple(job), 200);

        const auto request = lastRequest();
        QCOMPARE(request.value(QStringLiteral("method")).toString(), expectedMethod);
        QCOMPARE(request.value(QStringLiteral("query")).toString(), QStringLiteral("kept=2"));
        // The size is compared in every row. For rows without a body this is the check that
        // nothing was sent, as the text comparison below is skipped for them.
        QCOMPARE(request.value(QStringLiteral("body_size")).toInt(), expectedBody.toUtf8().size());
        if (!expectedBody.isEmpty()) {
            QCOMPARE(request.value(QStringLiteral("body")).toString(), expectedBody);
        }
        QCOMPARE(QString::fromUtf8(header(request, QStringLiteral("Content-Type"))), expectedContentType);
        QCOMPARE(header(request, QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        QCOMPARE(header(request, QStringLiteral("X-Custom")), QByteArray("two"));
    }

    void simpleJobReportsTheHttpStatus()
    {
        // The body is no OCS answer at all, which shows that the plain job takes its result from
        // the HTTP status and not from the text.
        setCanned(QStringLiteral("boom"),
            QJsonObject { { QStringLiteral("status"), 500 }, { QStringLiteral("body"), QStringLiteral("<html/>") } });
        QCOMPARE(runSimple(new SimpleApiJob(_account, cannedPath + QStringLiteral("boom"))), 500);

        // Listening and closing again yields a port number on which nothing listens any more. The
        // close must come before the job starts, or the connection would be accepted and the job
        // would wait for an answer.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const auto port = closed.serverPort();
        closed.close();
        const auto nowhere = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        // With no HTTP answer there is no status to report, and the result is 0. An error status
        // such as the 500 above comes from a server that did answer.
        QCOMPARE(runSimple(new SimpleApiJob(nowhere, QStringLiteral("ocs/v2.php/x"))), 0);
    }

    void extractOcsStatusCode_data()
    {
        // The expected -7 is the fallback value the test passes in. It stands for "no code found"
        // and cannot be mistaken for a code that was read.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");

        QTest::newRow("compact") << QStringLiteral("{\"ocs\":{\"meta\":{\"statuscode\":100}}}") << 100;
        QTest::newRow("pretty") << QStringLiteral("{\"ocs\": {\"meta\": {\"statuscode\": 200}}}") << 200;
        // Both objects hold a statuscode, and data comes first. The one in meta counts, so the
        // result is 997 and not 5.
        QTest::newRow("data before meta")
            << QStringLiteral("{\"ocs\":{\"data\":{\"statuscode\":5},\"meta\":{\"statuscode\":997}}}") << 997;
        QTest::newRow("xml") << QStringLiteral(
            "<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>100</statuscode></meta></ocs>")
                             << 100;
        // Here the XML declaration also names an encoding, and the fallback is returned. The
        // missing line break is not the cause: the overflowing row below has none either and its
        // code element is found.
        QTest::newRow("xml with encoding") << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ocs><meta>"
                                                             "<statuscode>100</statuscode></meta></ocs>")
                                           << -7;
        // 99999999999 is beyond the int range (at most 2147483647). The element is found but its
        // number cannot be converted, so the result is 0 and not the fallback.
        QTest::newRow("xml overflowing") << QStringLiteral(
            "<?xml version=\"1.0\"?><statuscode>99999999999</statuscode>")
                                         << 0;
        // Two closing braces are missing, so a JSON parser would reject the text. The code is
        // still expected, which means it has to be found without a valid document.
        QTest::newRow("compact in a broken document")
            << QStringLiteral("{\"ocs\":{\"meta\":{\"statuscode\":102}") << 102;
        QTest::newRow("nothing") << QStringLiteral("{\"ocs\":{}}") << -7;
        QTest::newRow("empty") << QString() << -7;
    }

    void extractOcsStatusCode()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        // The qualifier is needed: inside the class the plain name finds this test method, which
        // hides the function under test.
        QCOMPARE(Quarn::extractOcsStatusCode(text, -7), expected);
    }

    // ---- JsonApiJob -----------------------------------------------------------------------------------------

    void jsonAnswers_data()
    {
        // hasDocument tells whether jsonReceived carries a parsed document. The statusCode is
        // filled in independently: it may be set without a document and 0 with one. An empty
        // warning means that none is expected.
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<bool>("hasDocument");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("warning");

        QTest::newRow("compact") << canned(200, envelope(200)) << true << 200 << QString();
        QTest::newRow("pretty") << canned(200, envelope(100), {}, true) << true << 100 << QString();
        // Written as text so that the key order is fixed here. The first statuscode in the answer
        // is 1, while the job has to report the 404 from meta.
        const auto dataFirst = QStringLiteral("{\"ocs\":{\"data\":{\"statuscode\":1},\"meta\":{\"statuscode\":404}}}");
        QTest::newRow("data names a code first") << canned(200, dataFirst) << true << 404 << QString();
        // Valid JSON without an envelope is handed on as a document, with the code 0. The HTTP
        // status 200 is not put in its place.
        QTest::newRow("no code") << canned(200, QJsonObject { { QStringLiteral("a"), 1 } }) << true << 0 << QString();
        // On an HTTP error the document is withheld even though the body would parse. The caller
        // gets the status alone.
        QTest::newRow("http error with envelope") << canned(404, envelope(404)) << false << 404 << QString();
        QTest::newRow("server error") << canned(500, QStringLiteral("<html>boom</html>")) << false << 500 << QString();
        // The two results part ways here: the body is no JSON, so the document is null and a
        // warning is logged, yet the code 100 is read from the XML text.
        QTest::newRow("xml form") << canned(
            200, QStringLiteral("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>100</statuscode></meta></ocs>"))
                                  << false << 100 << QStringLiteral("invalid JSON!");
        QTest::newRow("html page") << canned(200, QStringLiteral("<html>login</html>")) << false << 0
                                   << QStringLiteral("invalid JSON!");
    }

    void jsonAnswers()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(bool, hasDocument);
        QFETCH(int, statusCode);
        QFETCH(QString, warning);

        setCanned(QStringLiteral("answer"), entry);
        if (!warning.isEmpty()) {
            // Works in both directions: the warning is kept out of the output, and the test fails
            // if it never appears. It has to be registered before the job runs.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^") + warning));
        }
        const auto outcome = runJson(new JsonApiJob(_account, cannedPath + QStringLiteral("answer")));
        QCOMPARE(outcome.received, 1);
        QCOMPARE(!outcome.document.isNull(), hasDocument);
        QCOMPARE(outcome.statusCode, statusCode);
        QVERIFY(outcome.etags.isEmpty());
    }

    void etagAndNotModified()
    {
        // The double quotes belong to the ETag value. They must survive in the signal and in the
        // later If-None-Match header, or the server would not recognise its own tag.
        setCanned(QStringLiteral("etag"), canned(200, envelope(200), QStringLiteral("\"v1\"")));
        const auto first = runJson(new JsonApiJob(_account, cannedPath + QStringLiteral("etag")));
        QCOMPARE(first.etags, QByteArrayList({ "\"v1\"" }));
        QCOMPARE(first.etagStatus, QList<int>({ 200 }));
        // The etag signal has to come before the JSON one, so that a receiver already knows the
        // tag when it handles the document.
        QVERIFY(first.etagBeforeJson);
        QCOMPARE(first.statusCode, 200);

        // Set after the first request and in force until this test ends. A 304 answer has no body,
        // and trying to parse that emptiness as JSON would log the warning and fail the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("invalid JSON")));
        auto job = new JsonApiJob(_account, cannedPath + QStringLiteral("etag"));
        job->addRawHeader("If-None-Match", first.etags.first());
        const auto second = runJson(job);
        QCOMPARE(second.etags, QByteArrayList({ "\"v1\"" }));
        // The tag is announced again with the 304, so receivers of the etag signal have to look at
        // the status and must not take the signal itself for a change.
        QCOMPARE(second.etagStatus, QList<int>({ 304 }));
        QVERIFY(second.etagBeforeJson);
        // For unchanged data the job still emits jsonReceived once, with a null document and 304
        // as the code. A caller can thus tell "not modified" from a failure.
        QVERIFY(second.document.isNull());
        QCOMPARE(second.statusCode, 304);
        QCOMPARE(header(lastRequest(), QStringLiteral("If-None-Match")), QByteArray("\"v1\""));
    }

    void formatJsonFollowsTheCallersQuery()
    {
        auto job = new JsonApiJob(_account, cannedPath + QStringLiteral("echo"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("a"), QStringLiteral("1"));
        job->addQueryParams(query);
        const auto outcome = runJson(job);
        // A later addQueryParams replaces an earlier query, so format=json has to be joined to the
        // caller's parameters without either one being lost. The order is part of the comparison.
        QCOMPARE(lastRequest().value(QStringLiteral("query")).toString(), QStringLiteral("a=1&format=json"));
        QCOMPARE(header(lastRequest(), QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        QCOMPARE(outcome.statusCode, 200);
        // The same query as the job read it back from the answer, which proves the echo answer was
        // parsed down to its nested data object.
        QCOMPARE(outcome.document.object()
                     .value(QStringLiteral("ocs"))
                     .toObject()
                     .value(QStringLiteral("data"))
                     .toObject()
                     .value(QStringLiteral("query")),
            QStringLiteral("a=1&format=json"));
    }

    void jsonBodies()
    {
        auto job = new JsonApiJob(_account, cannedPath + QStringLiteral("echo"));
        job->setVerb(SimpleApiJob::Verb::Post);
        // The overload for documents also sets the JSON content type. The text is Qt's indented
        // form, with four spaces and a final line break, and the comparison below is exact to the
        // byte.
        job->setBody(QJsonDocument(QJsonObject { { QStringLiteral("k"), QStringLiteral("v") } }));
        runJson(job);
        QCOMPARE(header(lastRequest(), QStringLiteral("Content-Type")), QByteArray("application/json"));
        QCOMPARE(lastRequest().value(QStringLiteral("body")).toString(), QStringLiteral("{\n    \"k\": \"v\"\n}\n"));

        auto empty = new JsonApiJob(_account, cannedPath + QStringLiteral("echo"));
        empty->setVerb(SimpleApiJob::Verb::Post);
        // A null document means no body. The request must then not claim to be JSON, though it may
        // still carry the content type the network layer gives to a POST.
        empty->setBody(QJsonDocument());
        runJson(empty);
        QVERIFY(header(lastRequest(), QStringLiteral("Content-Type")) != "application/json");
        QCOMPARE(lastRequest().value(QStringLiteral("body_size")).toInt(), 0);
    }

    // ---- answers too large to read ---------------------------------------------------------------------------

    // An answer is read up to the job's bound and no further: an announced length over it is refused before a byte
    // of the body, a body that grows over it as soon as it does, with or without a length.
    void answerSizeBound_data()
    {
        // head is the raw status line and headers, bodySize the number of body bytes sent, and
        // hold keeps the connection open afterwards. The bound set in the test is 1000, so 1000
        // bytes are accepted and 1001 are not.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<bool>("refused");

        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8";
        QTest::newRow("at the bound") << ok + "\r\nContent-Length: 1000" << 1000 << false << false;
        QTest::newRow("one byte over") << ok + "\r\nContent-Length: 1001" << 1001 << false << true;
        // No body byte follows and the connection stays open. The announced length is the one
        // thing that can end this job before the timeout, so the row fails if the header is not
        // checked by itself.
        QTest::newRow("announced far over, nothing sent") << ok + "\r\nContent-Length: 100000000" << 0 << true << true;
        // Without a length the body ends when the server closes the connection, so the job has to
        // count the bytes as they come in.
        QTest::newRow("at the bound, no length") << ok << 1000 << false << false;
        QTest::newRow("one byte over, no length") << ok << 1001 << false << true;
        // The bound applies whatever the status is: an oversized error page is refused just like a
        // regular answer.
        QTest::newRow("error answer over the bound")
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html") << 1001 << false << true;
    }

    void answerSizeBound()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, bodySize);
        QFETCH(bool, hold);
        QFETCH(bool, refused);

        // The JSON text takes 45 bytes and is padded with spaces, 955 of them for a body of 1000.
        // Whitespace after the value is allowed in JSON, so the answer at the bound still parses.
        // A bodySize between 1 and 44 would not work, as the padding length would be negative.
        QByteArray body
            = bodySize > 0 ? QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":100},\"data\":{}}}") : QByteArray();
        body.append(QByteArray(bodySize - body.size(), ' '));
        QVERIFY(_server->addFault(
            rawAnswerRule(QStringLiteral("GET"), QStringLiteral("canned/bounded"), head, body, 0, hold)));
        auto job = new JsonApiJob(_account, cannedPath + QStringLiteral("bounded"));
        // Has to be set before the job is started by runBounded. The small bound keeps the rows
        // quick and exact to the byte.
        job->setMaxAnswerSize(1000);
        const auto outcome = runBounded(job);
        QCOMPARE(outcome.tooLarge, refused);
        if (refused) {
            QVERIFY(!outcome.document);
            QVERIFY2(outcome.error.contains(QStringLiteral("too large")), qPrintable(outcome.error));
        } else {
            QVERIFY(outcome.document);
        }
        // refused once, not sent again (the network layer may send the same request once more over a new
        // connection when the server closes one under it: still one request of the job's)
        QSet<QByteArray> sent;
        // A repeat by the network layer carries the same X-Request-ID, so counting distinct ids
        // counts the requests the job itself made.
        for (const auto &request : requestsTo(*_server, QStringLiteral("canned/bounded"))) {
            sent.insert(header(request, QStringLiteral("X-Request-ID")));
        }
        QCOMPARE(sent.size(), 1);
        // Requests without the header would all fall together into one empty id and make the count
        // above look right.
        QVERIFY(!sent.contains(QByteArray()));
    }

    // A server that answers without end (four times the bound, then nothing, the connection held open): the job
    // stops at its bound, says why it failed, and the next request of the account is answered as usual.
    void endlessAnswerIsRefused()
    {
        // The shift turns the bound from bytes into MiB, and four times that is sent after the
        // opening text: a bound of 8 MiB would give 32. The JSON is never completed and the
        // connection is held, so the job cannot finish by reaching an end.
        QVERIFY(_server->addFault(rawAnswerRule(QStringLiteral("GET"), QStringLiteral("canned/endless"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8",
            "{\"ocs\":{\"data\":", 4 * int(JsonApiJob::defaultMaxAnswerSize >> 20), true)));
        // No bound is set on this job, so the default one is what gets tested.
        const auto outcome = runBounded(new JsonApiJob(_account, cannedPath + QStringLiteral("endless")));
        QVERIFY(outcome.tooLarge);
        QVERIFY(!outcome.document);
        QVERIFY2(outcome.error.contains(QStringLiteral("too large")), qPrintable(outcome.error));
        // the connection was closed (the server holds it open), and the answer was asked for once
        QList<qint64> taken;
        // The list is read anew on each try, as the assignment is part of the polled expression.
        // The wait lasts while the first entry is negative. An empty list counts as 0 and ends the
        // wait too, which the size check after it would then report.
        QTRY_VERIFY_WITH_TIMEOUT(
            (taken = rawBytesTaken(*_server, QStringLiteral("canned/endless"))).value(0) >= 0, 20000);
        QCOMPARE(taken.size(), 1);

        // Uses the path of the fault on purpose. The fault has been spent by the first request, so
        // this one gets the canned answer and shows that the refusal left the account usable.
        setCanned(QStringLiteral("endless"), canned(200, envelope(100)));
        const auto next = runBounded(new JsonApiJob(_account, cannedPath + QStringLiteral("endless")));
        QVERIFY(next.document);
        QVERIFY(!next.tooLarge);
    }

    // A compressed answer the network layer gives up decoding fails the job with its reason named: decoded, it is
    // larger than the job reads, or its data is no compressed data at all.
    void undecodableAnswerIsNamed_data()
    {
        // qCompress puts four bytes with the uncompressed length in front of the zlib data. mid(4)
        // cuts them off, as HTTP's deflate encoding expects the bare zlib stream. The second row
        // begins like such a stream and then goes on with plain text.
        QTest::addColumn<QByteArray>("body");
        // 64 MiB of zeros in some 64 KiB, far past the network layer's own limit of what it decodes
        QTest::newRow("decodes far past what is read") << qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4);
        QTest::newRow("not valid compressed data") << QByteArray("\x78\x9c this is not a deflate stream at all");
    }

    void undecodableAnswerIsNamed()
    {
        QFETCH(QByteArray, body);
        // The length announced is that of the packed data, which is what travels. In the first row
        // it is far below the decoded size, so the header gives no hint of what is to come.
        const auto head = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Encoding: "
                          "deflate\r\nContent-Length: "
            + QByteArray::number(body.size());
        QVERIFY(_server->addFault(rawAnswerRule(QStringLiteral("GET"), QStringLiteral("canned/packed"), head, body, 0)));
        const auto outcome = runBounded(new JsonApiJob(_account, cannedPath + QStringLiteral("packed")));
        QVERIFY(!outcome.document);
        // Both causes must be named in either row: one message covers the two, so the text does
        // not depend on which of them occurred.
        QVERIFY2(outcome.error.contains(QStringLiteral("larger than this request reads"))
                && outcome.error.contains(QStringLiteral("not valid compressed data")),
            qPrintable(outcome.error));
    }

    // ---- DeleteApiJob ---------------------------------------------------------------------------------------

    void deleteApiJob_data()
    {
        // A faultStatus of 0 means that no fault is set and the server really deletes.
        // finishedSignals is 0 for the refused row: result always reports the status, while
        // finishedSignal is expected on success alone.
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("finishedSignals");

        QTest::newRow("deleted") << 0 << 204 << 1;
        QTest::newRow("forbidden") << 403 << 403 << 0;
    }

    void deleteApiJob()
    {
        QFETCH(int, faultStatus);
        QFETCH(int, expected);
        QFETCH(int, finishedSignals);

        // Creates the file that is to be deleted. A 201 also confirms that it did not exist
        // before, so nothing is left over from the previous row.
        QCOMPARE(_server->request("PUT", _server->davUrl().resolved(QUrl(QStringLiteral("x"))), "x").status, 201);
        if (faultStatus) {
            // The pattern is anchored at its end and bound to DELETE, so the PUT above is not
            // affected by the fault.
            QVERIFY(_server->addFault(statusRule(QStringLiteral("DELETE"), QStringLiteral("/x$"), faultStatus, "no")));
        }
        auto job = new DeleteApiJob(_account, QStringLiteral("x"));
        QSignalSpy result(job, &DeleteApiJob::result);
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
        QCOMPARE(result.first().first().toInt(), expected);
        // Compared as soon as result has arrived, without another wait, so on success
        // finishedSignal must not come noticeably later than result.
        QCOMPARE(finished.size(), finishedSignals);

        const auto request = lastRequest();
        QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
        // The job is given the bare name "x" and has to place it below the account's DAV path by
        // itself.
        QCOMPARE(request.value(QStringLiteral("path")).toString(), _server->davUrl().path() + QStringLiteral("x"));
        QCOMPARE(header(request, QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
    }

    // ---- avatars --------------------------------------------------------------------------------------------

    void avatarUrls_data()
    {
        // Version 10.0.0 is the lowest here that uses the DAV address. An unknown version is
        // treated like an old server and gets the index.php address.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("path");

        QTest::newRow("old server") << QStringLiteral("9.1.0") << QStringLiteral("alice")
                                    << QStringLiteral("/index.php/avatar/alice/64");
        QTest::newRow("version unknown") << QString() << QStringLiteral("alice")
                                         << QStringLiteral("/index.php/avatar/alice/64");
        QTest::newRow("new server") << QStringLiteral("10.0.0") << QStringLiteral("alice")
                                    << QStringLiteral("/remote.php/dav/avatars/alice/64.png");
        // The whole id has to remain one path segment. In "a/b c?d#%" the slash would otherwise
        // start a new segment, the question mark a query and the hash a fragment, and the percent
        // sign could be read as the start of an escape.
        QTest::newRow("id with separators") << QStringLiteral("34.0.0") << QStringLiteral("a/b c?d#%")
                                            << QStringLiteral("/remote.php/dav/avatars/a%2Fb%20c%3Fd%23%25/64.png");
    }

    void avatarUrls()
    {
        QFETCH(QString, version);
        QFETCH(QString, userId);
        QFETCH(QString, path);

        // The server sits in a subfolder and its URL ends in a slash. The expected address is
        // built from the URL without that slash, so a doubled or a lost separator fails the
        // comparison.
        auto account = makeAccount(_server->url(QStringLiteral("cloud/")));
        account->setServerVersion(version);
        AvatarJob job(account, userId, 64);
        // Fully encoded text is needed because the default form of toString shows some escapes
        // decoded, such as %20 as a space, which would hide whether the id was encoded.
        QCOMPARE(
            job.avatarImageUrl().toString(QUrl::FullyEncoded), _server->url(QStringLiteral("cloud")).toString() + path);
    }

    void avatarOfADotSegmentIsNotFetched()
    {
        // Percent-encoding does not help with these: "." and ".." are resolved as path steps and
        // would lead to another address, and an empty id leaves no segment at all.
        for (const auto &userId : { QStringLiteral(".."), QStringLiteral("."), QString() }) {
            // Registered anew for each id, because one call covers one message.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no avatar for the user id")));
            auto job = new AvatarJob(_account, userId, 16);
            QVERIFY(!job->avatarImageUrl().isValid());
            // The job deletes itself when it is done, and the QPointer then becomes null. That
            // also has to happen when no request was ever made.
            QPointer<AvatarJob> guard(job);
            QList<QImage> images;
            connect(job, &AvatarJob::avatarPixmap, this, [&images](const QImage &img) { images << img; });
            job->start();
            QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
            // The caller still gets its answer: exactly one signal, with a null image, so nobody
            // waits for an avatar that will not come.
            QCOMPARE(images.size(), 1);
            QVERIFY(images.first().isNull());
        }
        QVERIFY(requestsTo(*_server).isEmpty());
    }

    void avatarDownloads_data()
    {
        // faultStatus 0 leaves the answer to the server. With another value the request is
        // answered with that status and faultBody in its place.
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QByteArray>("faultBody");
        QTest::addColumn<bool>("image");

        QTest::newRow("png") << QStringLiteral("alice") << 0 << QByteArray() << true;
        QTest::newRow("id with separators") << QStringLiteral("a/b c") << 0 << QByteArray() << true;
        QTest::newRow("unknown user") << QStringLiteral("carol") << 0 << QByteArray() << false;
        QTest::newRow("empty 200") << QStringLiteral("alice") << 200 << QByteArray() << false;
        QTest::newRow("no image") << QStringLiteral("alice") << 200 << QByteArray("not an image") << false;
    }

    void avatarDownloads()
    {
        QFETCH(QString, userId);
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(bool, image);

        // Registers the user with separators in the name, so that its avatar exists and the
        // encoded id has something to match. "carol" stays unknown.
        QVERIFY(_server->setConfig(
            { { QStringLiteral("users"), QJsonObject { { QStringLiteral("a/b c"), QStringLiteral("pw") } } } }));
        if (faultStatus) {
            // The faulty answers claim to be PNG images. The job therefore has to judge by
            // decoding the data: neither the status 200 nor the header makes it an image.
            QVERIFY(_server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral("avatars"), faultStatus,
                faultBody, QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("image/png") } })));
        }
        // Selects the DAV address of the avatar. The fault pattern "avatars" relies on this, as
        // the older address contains just "avatar/" and would not match. The account is the shared
        // one, so the version stays set after this test.
        _account->setServerVersion(QStringLiteral("34.0.4"));
        auto job = new AvatarJob(_account, userId, 32);
        QPointer<AvatarJob> guard(job);
        QList<QImage> images;
        connect(job, &AvatarJob::avatarPixmap, this, [&images](const QImage &img) { images << img; });
        job->start();
        // Waits for the end of the job and not for the first signal, so the count below would also
        // show a second image.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
        QCOMPARE(images.size(), 1);
        QCOMPARE(!images.first().isNull(), image);
        if (image) {
            QCOMPARE(images.first().size(), QSize(32, 32));
        }
    }

    void circularAvatar()
    {
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());

        // The result is a square with the width as its side, here 100 by 100. The picture covers
        // the upper 50 rows, and the rest stays transparent instead of being filled by stretching.
        QImage wide(100, 50, QImage::Format_RGB32);
        wide.fill(Qt::red);
        const auto round = AvatarJob::makeCircularAvatar(wide);
        QCOMPARE(round.size(), QSize(100, 100));
        // The source format has no alpha channel, so the result needs one to hold the transparent
        // parts.
        QCOMPARE(round.format(), QImage::Format_ARGB32);
        QCOMPARE(qAlpha(round.pixel(50, 25)), 255);
        QCOMPARE(QColor(round.pixel(50, 25)), QColor(Qt::red));
        // The four corners lie about 70 pixels from the centre, outside the radius of 50. The
        // point (50, 75) is inside the circle but below the picture's last row, so it is
        // transparent for a different reason.
        for (const auto &point : { QPoint(0, 0), QPoint(99, 0), QPoint(50, 75), QPoint(0, 99), QPoint(99, 99) }) {
            QCOMPARE(qAlpha(round.pixel(point)), 0);
        }

        // With a tall picture the width again gives the side: 40 by 40, and the rows beyond it are
        // cut off.
        QImage tall(40, 80, QImage::Format_RGB32);
        tall.fill(Qt::blue);
        const auto cropped = AvatarJob::makeCircularAvatar(tall);
        QCOMPARE(cropped.size(), QSize(40, 40));
        QCOMPARE(qAlpha(cropped.pixel(20, 20)), 255);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included after it.
QTEST_MAIN(TestOcsJobs)
#include "testocsjobs.moc"
