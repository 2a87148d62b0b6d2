/*
 * Runs one account's chat with the server's assistant as a chain of asynchronous requests. A
 * question first needs a task type, which is looked up once and then kept; next a task is
 * scheduled for it, and a timer asks for the task list until that task has ended. The replies come
 * back into slots that compare them with shared state, namely whether a request is open, whether a
 * schedule reply is awaited and which task id is current, so that late replies fall through. The
 * answer joins the conversation and the finished task is deleted on the server.
 */
#include "userassistant.h"

#include "guiloggingcategories.h"
#include "guiutility.h"
#include "ocsassistantconnector.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace Quarn {

// The texts of this file are translated in the context "Quarn::User": they are the tray's user object's.

namespace {
// One value shared by all assistants, held in a function so that it exists from its first use. The
// constructor copies it into the timer, so a later change does not reach assistants already made.
std::chrono::milliseconds &pollInterval()
{
    static std::chrono::milliseconds interval { 2000 };
    return interval;
}

// The "data" object of an OCS reply.
QJsonObject ocsData(const QJsonDocument &json)
{
    // A missing or mistyped level turns into an empty object, so the readers below see a malformed
    // reply as one without entries and need no checks of their own.
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

// A task id the server sent: a JSON number that is a positive whole number within the range a double holds
// exactly; -1 for anything else, which no task of this client has.
qint64 taskIdOf(const QJsonValue &value)
{
    constexpr double largestExact = 9007199254740992.0; // 2^53
    const double number = value.toDouble(-1);
    // The range test is negated as a whole so that NaN, which fails every comparison, is rejected
    // too. The number 7 gives 7, while 7.5, 0 and the string "7" give -1.
    if (!value.isDouble() || !(number >= 1 && number <= largestExact) || std::trunc(number) != number) {
        return -1;
    }
    return static_cast<qint64>(number);
}

// Only the two final states end a task. A task with no status, or with one not known here, counts
// as running, so the polling goes on until its attempts are used up.
bool assistantTaskStillRunning(const QJsonObject &task)
{
    if (!task.contains(QLatin1String("status"))) {
        return true;
    }
    const auto status = task.value(QLatin1String("status")).toString();
    qCDebug(lcActivity) << "Assistant task status:" << status;
    return status != QLatin1String("STATUS_FAILED") && status != QLatin1String("STATUS_SUCCESSFUL");
}

// Takes the first key that holds a string, even an empty one, so the order of the keys is their
// precedence.
QString firstString(const QJsonObject &object, std::initializer_list<QLatin1String> keys)
{
    for (const auto &key : keys) {
        if (object.value(key).isString()) {
            return object.value(key).toString();
        }
    }
    return {};
}

// Accepts the answer in several shapes, the first match winning: "output" as a string, a string
// "output" nested inside it, a "text" or "answer" inside that nested object, and last a "text" or
// "answer" directly in the outer object. An output in no such shape gives an empty string.
QString assistantTaskOutputText(const QJsonObject &task)
{
    const auto output = task.value(QLatin1String("output"));
    if (output.isString()) {
        return output.toString();
    }
    if (!output.isObject()) {
        return {};
    }
    const auto outer = output.toObject();
    const auto inner = outer.value(QLatin1String("output"));
    if (inner.isString()) {
        return inner.toString();
    }
    if (inner.isObject()) {
        const auto text = firstString(inner.toObject(), { QLatin1String("text"), QLatin1String("answer") });
        // An empty text that is really there must count as the answer, while an absent one lets
        // the search go on in the outer object; firstString returns an empty string for both,
        // hence the extra checks. With {"output":{"text":""},"text":"b"} the result is empty, not
        // "b".
        if (!text.isEmpty() || inner.toObject().value(QLatin1String("text")).isString()
            || inner.toObject().value(QLatin1String("answer")).isString()) {
            return text;
        }
    }
    return firstString(outer, { QLatin1String("text"), QLatin1String("answer") });
}

} // namespace

UserAssistant::UserAssistant(AccountStatePtr accountState, QObject *parent)
    : QObject(parent)
    , _account(std::move(accountState))
{
    // The timer is only prepared here; it starts once the server has confirmed a task.
    _pollTimer.setInterval(pollInterval());
    _pollTimer.setSingleShot(false);
    connect(&_pollTimer, &QTimer::timeout, this, &UserAssistant::slotAssistantPoll);
}

UserAssistant::~UserAssistant() = default;

void UserAssistant::setPollInterval(std::chrono::milliseconds interval)
{
    pollInterval() = interval;
}

bool UserAssistant::isEnabled() const
{
    const auto acc = _account ? _account->account() : AccountPtr();
    return acc && acc->capabilities().bmAssistantEnabled();
}

QString UserAssistant::taskTypeId(const QJsonDocument &json)
{
    const auto types = ocsData(json).value(QLatin1String("types")).toObject();
    QString result;
    for (auto it = types.begin(); it != types.end(); ++it) {
        if (it.key().isEmpty()) {
            continue;
        }
        if (it.key() == QLatin1String("core:text2text:chat")) {
            result = it.key();
            break;
        }
        // The plain type is noted without leaving the loop, because the chat type may still follow
        // and replaces it.
        if (it.key() == QLatin1String("core:text2text")) {
            result = it.key();
        }
    }
    qCDebug(lcActivity) << "Assistant task type:" << result;
    return result;
}

qint64 UserAssistant::scheduledTaskId(const QJsonDocument &json)
{
    return taskIdOf(ocsData(json).value(QLatin1String("task")).toObject().value(QLatin1String("id")));
}

// The two kinds of empty result differ: nullopt means keep polling, whereas an empty string is the
// answer of a task that ended without readable output and closes the question. The id passed in
// must be positive, since an unreadable id in the list reads as -1 and would match -1.
std::optional<QString> UserAssistant::answer(const QJsonDocument &json, qint64 taskId)
{
    const auto tasks = ocsData(json).value(QLatin1String("tasks")).toArray();
    for (const auto &value : tasks) {
        const auto task = value.toObject();
        if (taskIdOf(task.value(QLatin1String("id"))) != taskId) {
            continue;
        }
        if (assistantTaskStillRunning(task)) {
            return std::nullopt;
        }
        return assistantTaskOutputText(task);
    }
    return std::nullopt;
}

QStringList UserAssistant::history() const
{
    QStringList result;
    for (const auto &entry : _messages) {
        const auto item = entry.toMap();
        const auto text = item.value(QStringLiteral("text")).toString();
        if (text.isEmpty()) {
            continue;
        }
        // The conversation stores the role "user", but the server is sent "human"; any role other
        // than "assistant" is mapped so.
        const auto role = item.value(QStringLiteral("role")).toString() == QLatin1String("assistant")
            ? QStringLiteral("assistant")
            : QStringLiteral("human");
        // Each turn becomes a JSON text of its own within the list, for example
        // {"content":"Hi","role":"human"}.
        result << QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("content"), text }, { QStringLiteral("role"), role } })
                .toJson(QJsonDocument::Compact));
    }
    return result;
}

void UserAssistant::scheduleQuestion()
{
    // Set before the request goes out, because the reply slot withdraws any task that arrives
    // while this is false.
    _awaitingSchedule = true;
    _connector->scheduleTask(_question, _taskTypeId, history(), QStringLiteral("assistant"), QString());
}

// A blank question is ignored silently. A refused one, with the assistant disabled or a request
// still open, only sets the error and leaves the conversation as it was.
void UserAssistant::submitQuestion(const QString &question)
{
    const auto trimmed = question.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!isEnabled()) {
        _error = QCoreApplication::translate("Quarn::User", "Assistant is not available for this account.");
        Q_EMIT errorChanged();
        return;
    }
    if (_requestInProgress) {
        _error = QCoreApplication::translate("Quarn::User", "Assistant is already processing a request.");
        Q_EMIT errorChanged();
        return;
    }
    // Made with the first question and reused afterwards, so each signal is connected once and no
    // reply is handled twice.
    if (!_connector) {
        _connector = new OcsAssistantConnector(_account ? _account->account() : AccountPtr(), this);
        connect(
            _connector, &OcsAssistantConnector::taskTypesFetched, this, &UserAssistant::slotAssistantTaskTypesFetched);
        connect(_connector, &OcsAssistantConnector::tasksFetched, this, &UserAssistant::slotAssistantTasksFetched);
        connect(_connector, &OcsAssistantConnector::taskScheduled, this, &UserAssistant::slotAssistantTaskScheduled);
        connect(_connector, &OcsAssistantConnector::taskDeleted, this, &UserAssistant::slotAssistantTaskDeleted);
        connect(_connector, &OcsAssistantConnector::requestError, this, &UserAssistant::slotAssistantRequestError);
    }
    const auto earlier = history();
    _question = trimmed;
    Q_EMIT questionChanged();
    _error.clear();
    Q_EMIT errorChanged();
    // The response doubles as a status line while the question is open. The no-break space and the
    // ellipsis are added outside the translated text.
    _response = QCoreApplication::translate("Quarn::User", "Sending your request") + QChar(0x00A0) + QChar(0x2026);
    Q_EMIT responseChanged();
    _messages.append(message(QStringLiteral("user"), trimmed));
    Q_EMIT messagesChanged();
    _requestInProgress = true;
    Q_EMIT requestInProgressChanged();
    _pollAttempts = 0;
    _taskId = -1;
    // The type is empty before the first successful lookup, and stays so if the server offered
    // none, in which case the next question looks again.
    if (_taskTypeId.isEmpty()) {
        _connector->fetchTaskTypes();
    } else {
        _awaitingSchedule = true;
        _connector->scheduleTask(trimmed, _taskTypeId, earlier, QStringLiteral("assistant"), QString());
    }
}

void UserAssistant::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    _taskTypeId = taskTypeId(json);
    if (!_requestInProgress) {
        // Cleared meanwhile: the types are kept, the question is not sent.
        return;
    }
    if (_taskTypeId.isEmpty()) {
        _error = QCoreApplication::translate("Quarn::User", "No supported assistant task types were returned.");
        Q_EMIT errorChanged();
        _requestInProgress = false;
        Q_EMIT requestInProgressChanged();
        return;
    }
    scheduleQuestion();
}

void UserAssistant::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    // Read before the state is checked, since a task that is no longer wanted needs its id to be
    // deleted.
    const auto taskId = scheduledTaskId(json);
    if (!_awaitingSchedule || !_requestInProgress) {
        // The conversation was cleared or gave up while the task was scheduled: withdraw the task again.
        _awaitingSchedule = false;
        if (taskId > 0 && _connector) {
            _connector->deleteTask(taskId);
        }
        return;
    }
    _awaitingSchedule = false;
    if (taskId < 1) {
        // Without an id no task can be told apart from another client's.
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    _taskId = taskId;
    _response = QCoreApplication::translate("Quarn::User", "Waiting for the assistant response") + QChar(0x2026);
    Q_EMIT responseChanged();
    _pollAttempts = 0;
    if (!_pollTimer.isActive()) {
        _pollTimer.start();
    }
}

// Each tick sends one list request and counts it, whether or not the earlier ones were answered.
// With 60 attempts at 2000 ms the last request leaves after about 120 seconds, and the next tick,
// at about 122, gives up. The task id is kept then, so clear() can still delete the task.
void UserAssistant::slotAssistantPoll()
{
    if (!_connector || _taskTypeId.isEmpty()) {
        _pollTimer.stop();
        return;
    }
    if (_pollAttempts < _maxPollAttempts) {
        ++_pollAttempts;
        _connector->fetchTasks(_taskTypeId);
        return;
    }
    _pollTimer.stop();
    _requestInProgress = false;
    Q_EMIT requestInProgressChanged();
    _response = QCoreApplication::translate("Quarn::User", "No response yet. Please try again later.");
    Q_EMIT responseChanged();
}

void UserAssistant::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // Only the task this client scheduled, and only while its question is still open: a late answer after a
    // clear or a time-out, or another client's task of the same type, changes nothing.
    if (!_requestInProgress || _taskId < 1) {
        return;
    }
    const auto found = answer(json, _taskId);
    if (!found) {
        if (!_pollTimer.isActive()) {
            _pollAttempts = 0;
            _pollTimer.start();
        }
        return;
    }
    _pollTimer.stop();
    // The answer passes through the response and is emptied from it once the conversation holds
    // it, which also removes the waiting text.
    _response = *found;
    Q_EMIT responseChanged();
    _messages.append(message(QStringLiteral("assistant"), *found));
    Q_EMIT messagesChanged();
    _response.clear();
    Q_EMIT responseChanged();
    // From here on, a further list reply still under way is dropped by the check above, so the
    // same answer is not appended twice.
    _requestInProgress = false;
    Q_EMIT requestInProgressChanged();
    const auto finishedTask = _taskId;
    _taskId = -1;
    _connector->deleteTask(finishedTask);
}

void UserAssistant::slotAssistantTaskDeleted(int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
    }
}

// Common end of failed requests, called by the connector's signal and by the slots on a status
// outside 200 to 299. The messages stay, so the question remains visible. The context goes only to
// the log; the user sees the number, as in "Assistant request failed (500)."
void UserAssistant::slotAssistantRequestError(const QString &context, int statusCode)
{
    _pollTimer.stop();
    _awaitingSchedule = false;
    if (_requestInProgress) {
        _requestInProgress = false;
        Q_EMIT requestInProgressChanged();
    }
    const auto error = QCoreApplication::translate("Quarn::User", "Assistant request failed (%1).").arg(statusCode);
    if (error != _error) {
        _error = error;
        Q_EMIT errorChanged();
    }
    qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
}

void UserAssistant::clear()
{
    const auto somethingToClear
        = !_response.isEmpty() || !_error.isEmpty() || !_question.isEmpty() || !_messages.isEmpty();
    _pollTimer.stop();
    // Kept aside because the member is reset at once, while the deletion is sent last. If the
    // schedule reply is still due there is no id yet; that reply then finds nothing awaited and
    // deletes the task itself.
    const auto taskId = _taskId;
    _taskId = -1;
    _awaitingSchedule = false;
    if (_requestInProgress) {
        _requestInProgress = false;
        Q_EMIT requestInProgressChanged();
    }
    if (somethingToClear) {
        _question.clear();
        _response.clear();
        _error.clear();
        _messages.clear();
        // Signalled only after all four values are empty, so a listener that reads another of them
        // does not see the old conversation.
        Q_EMIT questionChanged();
        Q_EMIT responseChanged();
        Q_EMIT errorChanged();
        Q_EMIT messagesChanged();
    }
    if (_connector && taskId > 0) {
        _connector->deleteTask(taskId);
    }
}

// Both forms are stored because history() sends the text as written back to the server, while the
// html is meant for display only.
QVariantMap UserAssistant::message(const QString &role, const QString &text)
{
    return { { QStringLiteral("role"), role }, { QStringLiteral("text"), text },
        { QStringLiteral("html"), Utility::markdownAsSafeRichText(text) } };
}

} // namespace Quarn
