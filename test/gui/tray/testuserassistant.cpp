// The assistant chat of a User against the test server's task API and its request log: types fetched once,
// schedule, poll (shortened), answer and delete; another client's task left alone; clearing, the poll limit and
// bad replies.
#include "accountstate.h"
#include "configfile.h"
#include "user.h"

#include "accountstatetestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "davjobtestutils.h"
#include "servicestestutils.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"

#include <QApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;

namespace {
// Upper bound only: the QTRY macros return as soon as their condition holds, so the full ten
// seconds are spent only when a test fails.
constexpr int waitMs = 10000;

// Flattens each message to "role:text", for example "user:Hello there", so that a single list
// comparison checks order, speaker and wording together.
QStringList texts(const User &user)
{
    QStringList result;
    for (const auto &message : user.assistantMessages()) {
        const auto map = message.toMap();
        result << map.value(u"role"_s).toString() + u':' + map.value(u"text"_s).toString();
    }
    return result;
}

// The history entries of a logged schedule request, in order.
QStringList historyOf(const QJsonObject &request)
{
    QStringList result;
    // The body is form-encoded. Without full decoding, the brackets in the key and the quotes in
    // the JSON values could stay percent-encoded, and neither the prefix test below nor the
    // comparison with historyEntry() would match.
    const auto pairs = QUrlQuery(request.value(u"body"_s).toString()).queryItems(QUrl::FullyDecoded);
    for (const auto &pair : pairs) {
        // Only the start of the key is compared, so whatever follows the prefix, such as an index,
        // is accepted.
        if (pair.first.startsWith(u"input[history]"_s)) {
            result << pair.second;
        }
    }
    return result;
}

// Builds the exact text expected for one history entry. Entries are compared as strings, so
// spacing and key order count: compact output has no spaces and QJsonObject writes its keys
// sorted, giving {"content":"Hello there","role":"human"}.
QString historyEntry(const QString &role, const QString &content)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { u"content"_s, content }, { u"role"_s, role } }).toJson(QJsonDocument::Compact));
}
} // namespace

// One server and one set of fakes serve all the tests, while each test makes its own account state
// and User. Tests observe a User from both sides: its properties and signals, and the requests
// that reached the server. The counts in the tests are absolute, so they depend on init() starting
// each test with an empty request log.
class TestUserAssistant : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    // Takes the address of _syncFolders, so it has to stay declared after it: members are
    // constructed in declaration order and destroyed in reverse.
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;

    // Returns a connected account on the test server. With assistant false the capabilities stay
    // an empty map, which is what the "not enabled" row of refusals() relies on. They are set
    // before the state becomes Connected, so nothing sees a connected account without them.
    QExplicitlySharedDataPointer<ManualAccountState> makeState(bool assistant = true)
    {
        auto account = makeAccount(_server->url());
        QVariantMap caps;
        if (assistant) {
            caps.insert(u"assistant"_s, QVariantMap { { u"enabled"_s, true }, { u"version"_s, u"2.1.0"_s } });
        }
        account->setCapabilities(caps);
        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(account));
        state->set(AccountState::Connected);
        return state;
    }

    QList<QJsonObject> logged(const QString &method, const QString &path)
    {
        return ServicesTest::requestsOf(*_server, method, path);
    }

    // Schedules a chat task for alice directly over HTTP, as another client of hers would.
    qint64 scheduleElsewhere(const QString &input)
    {
        QUrlQuery form;
        form.addQueryItem(u"type"_s, u"core:text2text:chat"_s);
        form.addQueryItem(u"input[input]"_s, input);
        form.addQueryItem(u"appId"_s, u"assistant"_s);
        auto url = _server->url(u"/ocs/v2.php/taskprocessing/schedule"_s);
        url.setQuery(u"format=json"_s);
        const auto reply = _server->request("POST", url, form.toString(QUrl::FullyEncoded).toUtf8(),
            { { "Content-Type", "application/x-www-form-urlencoded" }, { "OCS-APIREQUEST", "true" } });
        return static_cast<qint64>(
            QJsonDocument::fromJson(reply.body).object()[u"ocs"_s][u"data"_s][u"task"_s][u"id"_s].toDouble(-1));
    }

    // Replaces the task list with a fixed reply for the next count reads. An empty array keeps a
    // User polling, since its own task never shows up as finished; the default of 1000 is far
    // above the 60 polls that pollLimit() allows.
    void answerTasksWith(const QJsonArray &tasks, int count = 1000)
    {
        const auto body = QJsonDocument(
            QJsonObject { { u"ocs"_s,
                QJsonObject { { u"meta"_s, QJsonObject { { u"status"_s, u"ok"_s }, { u"statuscode"_s, 200 } } },
                    { u"data"_s, QJsonObject { { u"tasks"_s, tasks } } } } } })
                              .toJson(QJsonDocument::Compact);
        QVERIFY(_server->addFault(statusRule(u"GET"_s, u"apps/assistant/api/v1/tasks"_s, 200, body,
            { { u"Content-Type"_s, u"application/json"_s } }, count)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        // A static setting, so it holds for the Users of all tests. At 20 ms, even 60 attempts
        // take little more than a second.
        User::setAssistantPollInterval(std::chrono::milliseconds(20));
    }

    void init() { QVERIFY(_server->reset()); }

    // Two questions: the types are read once, each answer is deleted, and the history carries the conversation.
    void conversation()
    {
        auto state = makeState();
        User user(state, &_syncFolders, &_folderCommands, &_tray);
        // Created before the first question so that the count at the end of the test covers every
        // change.
        QSignalSpy inProgress(&user, &User::assistantRequestInProgressChanged);
        user.submitAssistantQuestion(u"  Hello there  "_s);
        // The surrounding blanks are gone from the stored question, and the history and the echoed
        // answer below carry the trimmed text too.
        QCOMPARE(user.assistantQuestion(), u"Hello there"_s);
        QVERIFY(user.assistantRequestInProgress());
        // Checked before the event loop runs again, so the progress text must be set within the
        // submit call itself. The space before the ellipsis is a no-break space.
        QCOMPARE(user.assistantResponse(), u"Sending your request\u00a0\u2026"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!user.assistantRequestInProgress(), waitMs);
        QCOMPARE(texts(user), (QStringList { u"user:Hello there"_s, u"assistant:Echo: Hello there"_s }));
        // The response property holds progress text only; the answer itself is in the message
        // list, so this is empty again once the request is over.
        QVERIFY(user.assistantResponse().isEmpty());
        QVERIFY(user.assistantError().isEmpty());

        const auto scheduled = logged(u"POST"_s, u"taskprocessing/schedule"_s);
        QCOMPARE(scheduled.size(), 1);
        // The first question waited for the types, so it is its own history.
        QCOMPARE(historyOf(scheduled.first()), QStringList { historyEntry(u"human"_s, u"Hello there"_s) });
        // The deletion may reach the server after the answer is already shown, hence a wait
        // instead of a direct comparison.
        QTRY_COMPARE_WITH_TIMEOUT(logged(u"DELETE"_s, u"taskprocessing/task/"_s).size(), 1, waitMs);

        user.submitAssistantQuestion(u"And then?"_s);
        QTRY_VERIFY_WITH_TIMEOUT(texts(user).size() == 4, waitMs);
        QCOMPARE(texts(user).last(), u"assistant:Echo: And then?"_s);
        QCOMPARE(logged(u"GET"_s, u"taskprocessing/tasktypes"_s).size(), 1);
        const auto second = logged(u"POST"_s, u"taskprocessing/schedule"_s).last();
        // With the types already known, the history holds only the earlier exchange; the new
        // question is not part of it, unlike in the first request.
        QCOMPARE(historyOf(second),
            (QStringList {
                historyEntry(u"human"_s, u"Hello there"_s), historyEntry(u"assistant"_s, u"Echo: Hello there"_s) }));
        QTRY_COMPARE_WITH_TIMEOUT(logged(u"DELETE"_s, u"taskprocessing/task/"_s).size(), 2, waitMs);
        // Two changes per question, on and off again, for two questions.
        QCOMPARE(inProgress.size(), 4);
    }

    // A finished task of another client, listed before ours, is neither taken nor deleted.
    void anotherClientsTaskIsLeftAlone()
    {
        auto state = makeState();
        User user(state, &_syncFolders, &_folderCommands, &_tray);
        // Scheduled before our own question, so a User that simply took the first finished task
        // would show the wrong answer.
        const auto foreign = scheduleElsewhere(u"not yours"_s);
        QVERIFY(foreign > 0);
        // It finishes as soon as somebody lists the tasks.
        auto list = _server->url(u"/ocs/v2.php/apps/assistant/api/v1/tasks"_s);
        list.setQuery(u"format=json&taskType=core:text2text:chat"_s);
        QCOMPARE(_server->request("GET", list, {}, { { "OCS-APIREQUEST", "true" } }).status, 200);
        user.submitAssistantQuestion(u"mine"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!user.assistantRequestInProgress(), waitMs);
        QCOMPARE(texts(user).last(), u"assistant:Echo: mine"_s);
        QTRY_COMPARE_WITH_TIMEOUT(logged(u"DELETE"_s, u"taskprocessing/task/"_s).size(), 1, waitMs);
        // Exactly one deletion was logged, so looking at the first entry is enough to show that
        // the foreign task was not the one removed.
        QVERIFY(!logged(u"DELETE"_s, u"taskprocessing/task/"_s)
                     .first()
                     .value(u"path"_s)
                     .toString()
                     .contains(u"task/"_s + QString::number(foreign)));
    }

    // Clearing while polling stops it, withdraws the task once and ignores what comes later.
    void clearingWhilePolling()
    {
        auto state = makeState();
        User user(state, &_syncFolders, &_folderCommands, &_tray);
        answerTasksWith({});
        user.submitAssistantQuestion(u"slow"_s);
        // Two reads of the list show that polling repeats, and that the task has been scheduled
        // and there is something to withdraw.
        QTRY_VERIFY_WITH_TIMEOUT(logged(u"GET"_s, u"apps/assistant/api/v1/tasks"_s).size() >= 2, waitMs);
        const auto scheduled = logged(u"POST"_s, u"taskprocessing/schedule"_s);
        QCOMPARE(scheduled.size(), 1);

        // Starts after the question was added, so the single signal expected below is the one from
        // clearing.
        QSignalSpy messages(&user, &User::assistantMessagesChanged);
        user.clearAssistantResponse();
        QVERIFY(!user.assistantRequestInProgress());
        QVERIFY(user.assistantMessages().isEmpty());
        QVERIFY(user.assistantQuestion().isEmpty());
        QCOMPARE(messages.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(logged(u"DELETE"_s, u"taskprocessing/task/"_s).size(), 1, waitMs);
        // Polling has stopped: a finished answer now would show nothing.
        QVERIFY(_server->clearFaults());
        // The count is taken after the faults are gone and compared after another round trip to
        // the server; it must not have grown.
        const auto polls = logged(u"GET"_s, u"apps/assistant/api/v1/tasks"_s).size();
        QVERIFY(_server->request("GET", _server->url(u"/status.php"_s)).status == 200);
        QCOMPARE(logged(u"GET"_s, u"apps/assistant/api/v1/tasks"_s).size(), polls);
        QCOMPARE(messages.size(), 1);

        // The next question goes out at once, without reading the types again.
        user.submitAssistantQuestion(u"again"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!user.assistantRequestInProgress(), waitMs);
        // Only the new exchange is listed, because clearing emptied the conversation.
        QCOMPARE(texts(user), (QStringList { u"user:again"_s, u"assistant:Echo: again"_s }));
        QCOMPARE(logged(u"GET"_s, u"taskprocessing/tasktypes"_s).size(), 1);
    }

    // The list stays empty until the attempts run out. Giving up is reported through the response
    // text and ends the request, so that a new question is possible. The wait is longer than
    // waitMs because all attempts have to pass first.
    void pollLimit()
    {
        auto state = makeState();
        User user(state, &_syncFolders, &_folderCommands, &_tray);
        answerTasksWith({});
        user.submitAssistantQuestion(u"anyone?"_s);
        QTRY_COMPARE_WITH_TIMEOUT(user.assistantResponse(), u"No response yet. Please try again later."_s, 30000);
        QVERIFY(!user.assistantRequestInProgress());
        // A poll whose predecessor is still out is not sent again, so at most one request per attempt.
        const auto polls = logged(u"GET"_s, u"apps/assistant/api/v1/tasks"_s).size();
        QVERIFY2(polls > 0 && polls <= 60, qPrintable(QString::number(polls)));
    }

    // Each row breaks one step of the request and names the error it must lead to. An empty path
    // means that no fault is installed, so status and body are then unused.
    void refusals_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("not enabled") << false << QString() << 0 << QByteArray()
                                     << u"Assistant is not available for this account."_s;
        // The reply is well formed and successful, but the only type it offers is not a text chat.
        QTest::newRow("no usable type")
            << true << u"taskprocessing/tasktypes"_s << 200
            << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{"types":{"core:audio2text":{}}}}})")
            << u"No supported assistant task types were returned."_s;
        QTest::newRow("schedule refused")
            << true << u"taskprocessing/schedule"_s << 500 << QByteArray("{}") << u"Assistant request failed (500)."_s;
        // The HTTP status is 200 and still counts as a failure, since without an id there is no
        // task to poll; the message shows that status.
        QTest::newRow("scheduled without id") << true << u"taskprocessing/schedule"_s << 200
                                              << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{"task":{}}}})")
                                              << u"Assistant request failed (200)."_s;
        // An id no whole number of tasks can have is no id; read as a number it was undefined behaviour.
        QTest::newRow("scheduled with a huge id")
            << true << u"taskprocessing/schedule"_s << 200
            << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{"task":{"id":1e300}}}})")
            << u"Assistant request failed (200)."_s;
        // Cut down to a whole number, 7.5 would become 7 and could name a different task.
        QTest::newRow("scheduled with a fractional id")
            << true << u"taskprocessing/schedule"_s << 200
            << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":{"task":{"id":7.5}}}})")
            << u"Assistant request failed (200)."_s;
    }

    void refusals()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        if (!path.isEmpty()) {
            // The rule matches any method, so the same code can fail the GET of the types and the
            // POST of the schedule request. It is in place before the User exists and can send
            // anything.
            QVERIFY(_server->addFault(
                statusRule(u"*"_s, path, status, body, { { u"Content-Type"_s, u"application/json"_s } })));
        }
        auto state = makeState(enabled);
        User user(state, &_syncFolders, &_folderCommands, &_tray);
        // Blank input is dropped without a message, and it must not occupy the assistant either,
        // or the real question below would be turned away as a second one.
        user.submitAssistantQuestion(u"   "_s);
        QVERIFY(user.assistantMessages().isEmpty());
        user.submitAssistantQuestion(u"question"_s);
        QTRY_COMPARE_WITH_TIMEOUT(user.assistantError(), error, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!user.assistantRequestInProgress(), waitMs);
        // Nothing was polled, and a question while refused does not get stuck.
        QVERIFY(logged(u"GET"_s, u"apps/assistant/api/v1/tasks"_s).isEmpty());
    }

    // Both questions are submitted without returning to the event loop, so the first is certain to
    // be pending. The second only sets the error: it neither replaces the current question nor
    // enters the message list.
    void secondQuestionWhileBusy()
    {
        auto state = makeState();
        User user(state, &_syncFolders, &_folderCommands, &_tray);
        answerTasksWith({});
        user.submitAssistantQuestion(u"first"_s);
        user.submitAssistantQuestion(u"second"_s);
        QCOMPARE(user.assistantError(), u"Assistant is already processing a request."_s);
        QCOMPARE(user.assistantQuestion(), u"first"_s);
        QCOMPARE(texts(user), QStringList { u"user:first"_s });
        // Ends the pending request before the User goes out of scope.
        user.clearAssistantResponse();
    }
};

int main(int argc, char *argv[])
{
    // Constructed before the test object so that it exists while the fakes and Users live, and is
    // destroyed after them. There is no exec() call because the QTRY macros process events while
    // they wait.
    QApplication app(argc, argv);
    TestUserAssistant test;
    return QTest::qExec(&test, argc, argv);
}

#include "testuserassistant.moc"
