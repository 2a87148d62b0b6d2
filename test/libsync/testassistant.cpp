// The assistant connector against the test server: task types, scheduling with its form fields, listing and
// deleting tasks, error signals, and what reaches the info log.

#include "servicestestutils.h"

#include "account.h"
#include "ocsassistantconnector.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace ServicesTest;

namespace {
// Upper bound for a single wait, in milliseconds. The waits end as soon as the signal arrives or
// the values match, so a passing run does not spend this time.
constexpr int waitMs = 10000;
const auto chatType = QStringLiteral("core:text2text:chat");
const auto schedulePath = QStringLiteral("/ocs/v2.php/taskprocessing/schedule");

// The form fields of a logged request body, in their order, decoded.
QList<QPair<QString, QString>> formFields(const QJsonObject &entry)
{
    // A list of pairs and not a map, so that the order of the fields and a repeated key stay
    // visible to the tests.
    QList<QPair<QString, QString>> fields;
    const auto body = entry[QStringLiteral("body")].toString();
    // The body is split while still encoded. Decoding first would turn the %26 of a value into a
    // real & and cut that value in two. An empty body gives one pair of empty strings, not an
    // empty list.
    for (const auto &pair : body.split(QLatin1Char('&'))) {
        const auto key = pair.section(QLatin1Char('='), 0, 0);
        // Everything after the first = belongs to the value, so a=b=c gives the key a and the
        // value b=c.
        const auto value = pair.section(QLatin1Char('='), 1);
        // Percent decoding leaves a plus sign as it is. A client that wrote spaces as + would
        // therefore fail the comparisons with the original text.
        fields.append({ QUrl::fromPercentEncoding(key.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8()) });
    }
    return fields;
}

QStringList keys(const QList<QPair<QString, QString>> &fields)
{
    QStringList result;
    for (const auto &field : fields) {
        result << field.first;
    }
    return result;
}

// Filled by recordInfo() and emptied by init(), so a test sees the messages since its own start.
// It lives outside the class because a Qt message handler is a plain function without an object.
QStringList infoMessages;
QtMessageHandler previousHandler = nullptr;

void recordInfo(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug messages are not recorded, so the check at the end of taskFlow() does not cover them.
    if (type == QtInfoMsg || type == QtWarningMsg) {
        infoMessages << message;
    }
    // Passed on whatever its type, so that the test's normal log output is kept.
    previousHandler(type, context, message);
}
} // namespace

// One server serves all the tests, and init() resets it before each test function and each data
// row. The tests that expect exactly one logged request or one listed task depend on that. Each
// test makes its own account and connector, so no pending request carries over from one to the
// next.
class TestAssistant : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        // The handler that was active is kept for two uses: recordInfo() forwards to it, and
        // cleanupTestCase() puts it back.
        previousHandler = qInstallMessageHandler(recordInfo);
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void init()
    {
        QVERIFY(_server.reset());
        infoMessages.clear();
    }

    void taskFlow()
    {
        auto account = DavJobTest::makeAccount(_server.url());
        OcsAssistantConnector connector(account);

        // A spy records only what is emitted after it was made, so it has to exist before the
        // request starts.
        QSignalSpy typesSpy(&connector, &OcsAssistantConnector::taskTypesFetched);
        connector.fetchTaskTypes();
        QVERIFY(typesSpy.wait(waitMs));
        QCOMPARE(typesSpy.first().at(1).toInt(), 200);
        // Walks down the answer through ocs, data and types. A missing level yields an empty
        // object, so a wrong answer shows up as a failed check below and not as a crash.
        const auto types = typesSpy.first()
                               .first()
                               .toJsonDocument()
                               .object()[QStringLiteral("ocs")]
                               .toObject()[QStringLiteral("data")]
                               .toObject()[QStringLiteral("types")]
                               .toObject();
        QVERIFY(types.contains(chatType));

        // Holds the characters that have a meaning in a form body. Sent unencoded, the & would
        // start a further field and the list of keys below would no longer match. The words
        // "secret plan" are what the log is searched for at the end.
        const auto secret = QStringLiteral("my secret plan: 1+1=2 & more");
        QSignalSpy scheduledSpy(&connector, &OcsAssistantConnector::taskScheduled);
        connector.scheduleTask(secret, chatType, {}, QStringLiteral("assistant"), {});
        QVERIFY(scheduledSpy.wait(waitMs));
        QCOMPARE(scheduledSpy.first().at(1).toInt(), 200);
        const auto task = scheduledSpy.first()
                              .first()
                              .toJsonDocument()
                              .object()[QStringLiteral("ocs")]
                              .toObject()[QStringLiteral("data")]
                              .toObject()[QStringLiteral("task")]
                              .toObject();
        QCOMPARE(task[QStringLiteral("input")].toObject()[QStringLiteral("input")].toString(), secret);

        const auto posts = requestsOf(_server, QStringLiteral("POST"), schedulePath);
        QCOMPARE(posts.size(), 1);
        // The whole query is compared, which also shows that the prompt travels in the body and
        // not in the URL.
        QCOMPARE(posts.first()[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
        QCOMPARE(DavJobTest::header(posts.first(), QStringLiteral("Content-Type")),
            QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(DavJobTest::header(posts.first(), QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        const auto fields = formFields(posts.first());
        // Compares names and order at once. The history passed in was empty, yet one history entry
        // is sent, and customId is sent although it has no value.
        QCOMPARE(keys(fields),
            QStringList({ QStringLiteral("input[input]"), QStringLiteral("input[system_prompt]"),
                QStringLiteral("input[history][0]"), QStringLiteral("type"), QStringLiteral("appId"),
                QStringLiteral("customId") }));
        QCOMPARE(fields[0].second, secret);
        QCOMPARE(fields[1].second, OcsAssistantConnector::systemPrompt());
        // With no history given, the prompt itself becomes the first entry, in the role human. The
        // comparison is on text, so the order of the keys and the missing spaces count too.
        QCOMPARE(fields[2].second, QStringLiteral(R"({"content":"my secret plan: 1+1=2 & more","role":"human"})"));
        QCOMPARE(fields[3].second, chatType);
        QCOMPARE(fields[4].second, QStringLiteral("assistant"));
        QCOMPARE(fields[5].second, QString());

        QSignalSpy tasksSpy(&connector, &OcsAssistantConnector::tasksFetched);
        connector.fetchTasks(chatType);
        QVERIFY(tasksSpy.wait(waitMs));
        const auto listed = tasksSpy.first()
                                .first()
                                .toJsonDocument()
                                .object()[QStringLiteral("ocs")]
                                .toObject()[QStringLiteral("data")]
                                .toObject()[QStringLiteral("tasks")]
                                .toArray();
        QCOMPARE(listed.size(), 1);
        // The test server answers a prompt with the same text behind "Echo: ", so this ties the
        // listed task to the one scheduled above.
        QCOMPARE(listed.first().toObject()[QStringLiteral("output")].toObject()[QStringLiteral("output")].toString(),
            QStringLiteral("Echo: ") + secret);
        const auto gets
            = requestsOf(_server, QStringLiteral("GET"), QStringLiteral("/ocs/v2.php/apps/assistant/api/v1/tasks"));
        QCOMPARE(gets.size(), 1);
        const QUrlQuery query(gets.first()[QStringLiteral("query")].toString());
        // Fully decoded, so it does not matter whether the colons of the type were sent encoded.
        QCOMPARE(query.queryItemValue(QStringLiteral("taskType"), QUrl::FullyDecoded), chatType);
        QCOMPARE(query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(query.queryItems().size(), 2);

        QSignalSpy deletedSpy(&connector, &OcsAssistantConnector::taskDeleted);
        QSignalSpy errorSpy(&connector, &OcsAssistantConnector::requestError);
        connector.deleteTask(task[QStringLiteral("id")].toInteger());
        QVERIFY(deletedSpy.wait(waitMs));
        QCOMPARE(deletedSpy.first().first().toInt(), 200);
        // Says something only because the result has already arrived: errors are signalled before
        // it, as errorsComeBeforeTheResult() checks.
        QCOMPARE(errorSpy.size(), 0);
        const auto deletes
            = requestsOf(_server, QStringLiteral("DELETE"), QStringLiteral("/ocs/v2.php/taskprocessing/task/"));
        QCOMPARE(deletes.first()[QStringLiteral("path")].toString(),
            QStringLiteral("/ocs/v2.php/taskprocessing/task/%1").arg(task[QStringLiteral("id")].toInteger()));

        // prompts and answers stay out of the info log
        for (const auto &message : std::as_const(infoMessages)) {
            // By now the prompt has been sent, returned by the schedule call and listed again with
            // its answer, so each of these steps had its chance to log it.
            QVERIFY2(!message.contains(QStringLiteral("secret plan")), qPrintable(message));
        }
    }

    void historyIsSentAsGiven()
    {
        auto account = DavJobTest::makeAccount(_server.url());
        OcsAssistantConnector connector(account);
        QSignalSpy scheduledSpy(&connector, &OcsAssistantConnector::taskScheduled);
        // The first two entries have role before content, the reverse of the entry the connector
        // builds itself, and the third is no JSON at all. Parsing and rewriting the entries would
        // change them.
        const QStringList history { QStringLiteral(R"({"role":"human","content":"a"})"),
            QStringLiteral(R"({"role":"assistant","content":"b"})"), QStringLiteral("third turn") };
        connector.scheduleTask(
            QStringLiteral("next"), chatType, history, QStringLiteral("assistant"), QStringLiteral("c1"));
        QVERIFY(scheduledSpy.wait(waitMs));
        const auto fields = formFields(requestsOf(_server, QStringLiteral("POST"), schedulePath).first());
        // Fields 0 and 1 are the prompt and the system prompt, so the three history entries are at
        // 2, 3 and 4.
        QCOMPARE(keys(fields).mid(2, 3),
            QStringList({ QStringLiteral("input[history][0]"), QStringLiteral("input[history][1]"),
                QStringLiteral("input[history][2]") }));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(fields[2 + i].second, history[i]);
        }
        QCOMPARE(fields.last().second, QStringLiteral("c1"));
    }

    void secondRequestOfAKindIsDropped()
    {
        auto account = DavJobTest::makeAccount(_server.url());
        OcsAssistantConnector connector(account);
        QSignalSpy tasksSpy(&connector, &OcsAssistantConnector::tasksFetched);
        connector.fetchTasks(chatType);
        // Sent before the event loop runs again, so the first request is still pending. The type
        // differs on purpose: what counts is the kind of request, not its arguments.
        connector.fetchTasks(QStringLiteral("core:text2text"));
        QVERIFY(tasksSpy.wait(waitMs));
        QCOMPARE(requestsOf(_server, QStringLiteral("GET"), QStringLiteral("assistant/api/v1/tasks")).size(), 1);
        QCOMPARE(tasksSpy.size(), 1);
    }

    void errorsComeBeforeTheResult_data()
    {
        QTest::addColumn<qint64>("taskId");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown task") << qint64(42) << QStringLiteral("/ocs/v2.php/taskprocessing/task/42");
        // The connector does not sort out a negative id; it goes into the path as it is and the
        // server refuses it.
        QTest::newRow("negative id") << qint64(-1) << QStringLiteral("/ocs/v2.php/taskprocessing/task/-1");
    }

    void errorsComeBeforeTheResult()
    {
        QFETCH(qint64, taskId);
        QFETCH(QString, path);
        auto account = DavJobTest::makeAccount(_server.url());
        OcsAssistantConnector connector(account);
        // Both signals write into one list, because two separate spies could not tell which came
        // first.
        QStringList order;
        connect(&connector, &OcsAssistantConnector::requestError, this,
            [&](const QString &context, int code) { order << QStringLiteral("%1 %2").arg(context).arg(code); });
        connect(&connector, &OcsAssistantConnector::taskDeleted, this,
            [&](int code) { order << QStringLiteral("deleted %1").arg(code); });
        connector.deleteTask(taskId);
        // Compares the whole list, so a reversed order or an additional signal in between never
        // matches and the wait runs out.
        QTRY_COMPARE_WITH_TIMEOUT(
            order, QStringList({ QStringLiteral("deleteTask 404"), QStringLiteral("deleted 404") }), waitMs);
        QCOMPARE(requestsOf(_server, QStringLiteral("DELETE"), QStringLiteral("taskprocessing"))
                     .first()[QStringLiteral("path")]
                     .toString(),
            path);
    }

    void unreadableScheduleAnswer()
    {
        // A successful status with a body that is not JSON, as a proxy or a maintenance page might
        // send.
        QVERIFY(_server.addFault(DavJobTest::statusRule(QStringLiteral("POST"), QStringLiteral("schedule"), 200,
            "<html>busy</html>", { { QStringLiteral("Content-Type"), QStringLiteral("text/html") } })));
        auto account = DavJobTest::makeAccount(_server.url());
        OcsAssistantConnector connector(account);
        QSignalSpy scheduledSpy(&connector, &OcsAssistantConnector::taskScheduled);
        QSignalSpy errorSpy(&connector, &OcsAssistantConnector::requestError);
        connector.scheduleTask(QStringLiteral("x"), chatType, {}, QStringLiteral("assistant"), {});
        QVERIFY(scheduledSpy.wait(waitMs));
        QVERIFY(scheduledSpy.first().first().toJsonDocument().isNull());
        QCOMPARE(scheduledSpy.first().at(1).toInt(), 200);
        // An unreadable body is not reported as an error. The status is 200 as well, so the null
        // document is the only sign a receiver gets.
        QCOMPARE(errorSpy.size(), 0);
    }

    void networkErrorGivesAnEmptyDocument()
    {
        QVERIFY(_server.addFault({ { QStringLiteral("path"), QStringLiteral("tasktypes") },
            { QStringLiteral("action"), QStringLiteral("drop") }, { QStringLiteral("count"), -1 } }));
        auto account = DavJobTest::makeAccount(_server.url());
        OcsAssistantConnector connector(account);
        QSignalSpy typesSpy(&connector, &OcsAssistantConnector::taskTypesFetched);
        QSignalSpy errorSpy(&connector, &OcsAssistantConnector::requestError);
        connector.fetchTaskTypes();
        QVERIFY(typesSpy.wait(waitMs));
        // The result signal comes even when the request failed, so a receiver waiting for it is
        // not left hanging. isEmpty() holds for a null document too.
        QVERIFY(typesSpy.first().first().toJsonDocument().isEmpty());
        QCOMPARE(errorSpy.size(), 1);
        // The context names the request that failed, in the same way as deleteTask in the deletion
        // test.
        QCOMPARE(errorSpy.first().first().toString(), QStringLiteral("taskTypes"));
    }
};

// No GUI is needed, but the core application object is, since the waits and the network replies
// run on its event loop.
QTEST_GUILESS_MAIN(TestAssistant)
#include "testassistant.moc"
