/*
 * Runs the chat assistant's four requests against the server's OCS endpoints and passes the
 * answers on as signals. Each request kind has its own QPointer, which doubles as the mark that a
 * job is still running: while it is set, another call of that kind is dropped, and the four kinds
 * do not block each other. An answer is logged, checked by emitIfError() and then emitted, so a
 * failure gives requestError() first and the ordinary signal after it. Scheduling needs a form
 * body and goes through AssistantApiJob; the rest use JsonApiJob.
 */
#include "ocsassistantconnector.h"

#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

namespace Quarn {

Q_LOGGING_CATEGORY(lcOcsAssistantConnector, "brelmont.sync.ocsassistantconnector", QtInfoMsg)

namespace {

const QString taskProcessingBasePath = QStringLiteral("/ocs/v2.php/taskprocessing");
const QString assistantTasksPath = QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks");

// Goes along with every scheduled task as input[system_prompt]; systemPrompt() gives callers the
// same text.
const QString systemPromptText
    = QStringLiteral("This is a conversation in a specific language between the user and you, Brelmont Assistant. "
                     "You are a kind, polite and helpful AI that helps the user to the best of its abilities. "
                     "If you do not understand something, you will ask for clarification. "
                     "Detect the language that the user is using. "
                     "Make sure to use the same language in your response. Do not mention the language explicitly.");

// Asks the OCS endpoint for JSON, which AssistantApiJob::finished() parses.
QUrlQuery jsonFormat()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return query;
}

// Prompts and answers are the user's content: only their size reaches the info log.
void logAnswer(const char *kind, const QJsonDocument &json, int statusCode)
{
    // The size is that of the document written out compactly again, not of the bytes received. A
    // null document, as after a network error in AssistantApiJob, counts as 0 bytes.
    const auto text = json.toJson(QJsonDocument::Compact);
    qCInfo(lcOcsAssistantConnector).noquote()
        << kind << "answered with status" << statusCode << "and" << text.size() << "bytes";
    // The category starts at info level, so the content is written when debug output has been
    // turned on for it.
    qCDebug(lcOcsAssistantConnector).noquote() << kind << "answer:" << text;
}

} // namespace

AssistantApiJob::AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

// Builds the body by hand from encoded pieces: the field "input[input]" with the value "a&b"
// becomes input%5Binput%5D=a%26b. A space turns into %20. Calling it again replaces the body
// instead of adding to it.
void AssistantApiJob::setFormFields(const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        // A first field leaves at least its '=' in the body, even with an empty key and value, so
        // this test puts the separator before every field but the first.
        if (!body.isEmpty()) {
            body += '&';
        }
        body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    setBody(body);
    request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
}

// Ends every request with one jsonReceived(), whatever happened, so a receiver can rely on it to
// end its waiting.
bool AssistantApiJob::finished()
{
    qCInfo(lcOcsAssistantConnector) << "AssistantApiJob of" << reply()->request().url() << "FINISHED WITH STATUS"
                                    << replyStatusString();

    // Without an HTTP answer, such as when the host is not reached, the attribute is missing and
    // the code is 0, which emitIfError() counts as a failure.
    const auto replyCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Network error:" << path() << errorString() << replyCode;
        Q_EMIT jsonReceived({}, replyCode);
        return true;
    }

    const auto body = reply()->readAll();
    const auto statusCode = extractOcsStatusCode(QString::fromUtf8(body), replyCode);
    QJsonParseError error {};
    auto json = QJsonDocument::fromJson(body, &error);
    // A body that does not parse is passed on as a null document with the status code unchanged,
    // so the status alone does not tell a receiver that there is content.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Invalid JSON response:" << error.errorString();
        json = {};
    }
    Q_EMIT jsonReceived(json, statusCode);
    return true;
}

OcsAssistantConnector::OcsAssistantConnector(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

QString OcsAssistantConnector::systemPrompt()
{
    return systemPromptText;
}

void OcsAssistantConnector::fetchTaskTypes()
{
    // The QPointer turns null by itself once the job is destroyed, which opens the way for the
    // next fetch. A call dropped here emits nothing of its own; the answer of the running job
    // serves both callers.
    if (_taskTypesJob) {
        qCDebug(lcOcsAssistantConnector) << "Task types job already running.";
        return;
    }
    _taskTypesJob = new JsonApiJob(_account, taskProcessingBasePath + QStringLiteral("/tasktypes"), this);
    connect(_taskTypesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        logAnswer("taskTypes", json, statusCode);
        // On a failure both signals go out, requestError() before taskTypesFetched(), and the
        // other three handlers keep this order too.
        emitIfError(QStringLiteral("taskTypes"), statusCode);
        Q_EMIT taskTypesFetched(json, statusCode);
    });
    _taskTypesJob->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    // The running job blocks a fetch for a different task type as well, and tasksFetched() does
    // not name the type it was asked for.
    if (_tasksJob) {
        qCDebug(lcOcsAssistantConnector) << "Tasks job already running.";
        return;
    }
    _tasksJob = new JsonApiJob(_account, assistantTasksPath, this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("taskType"), taskType);
    _tasksJob->addQueryParams(query);
    connect(_tasksJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        logAnswer("tasks", json, statusCode);
        emitIfError(QStringLiteral("tasks"), statusCode);
        Q_EMIT tasksFetched(json, statusCode);
    });
    _tasksJob->start();
}

// Sends one chat turn as form fields. The history entries are passed through unchanged, so the
// caller supplies each in the form the server expects: a JSON object as text, as the branch for an
// empty history builds it.
void OcsAssistantConnector::scheduleTask(const QString &input, const QString &taskType, const QList<QString> &history,
    const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcOcsAssistantConnector) << "Schedule job already running.";
        return;
    }

    QList<QPair<QString, QString>> fields;
    fields.append({ QStringLiteral("input[input]"), input });
    fields.append({ QStringLiteral("input[system_prompt]"), systemPromptText });
    if (history.isEmpty()) {
        // A conversation that begins has no history yet, so the input itself becomes its first
        // turn: "Hi" gives {"content":"Hi","role":"human"} in input[history][0].
        const QJsonObject turn { { QStringLiteral("role"), QStringLiteral("human") },
            { QStringLiteral("content"), input } };
        fields.append({ QStringLiteral("input[history][0]"),
            QString::fromUtf8(QJsonDocument(turn).toJson(QJsonDocument::Compact)) });
    } else {
        // The index in the key keeps the turns in order: two entries become input[history][0] and
        // input[history][1].
        for (qsizetype i = 0; i < history.size(); ++i) {
            fields.append({ QStringLiteral("input[history][%1]").arg(i), history.at(i) });
        }
    }
    fields.append({ QStringLiteral("type"), taskType });
    fields.append({ QStringLiteral("appId"), appId });
    fields.append({ QStringLiteral("customId"), customId });

    _scheduleJob = new AssistantApiJob(_account, taskProcessingBasePath + QStringLiteral("/schedule"), this);
    _scheduleJob->setVerb(SimpleApiJob::Verb::Post);
    _scheduleJob->addQueryParams(jsonFormat());
    _scheduleJob->setFormFields(fields);
    connect(_scheduleJob, &AssistantApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        logAnswer("schedule", json, statusCode);
        emitIfError(QStringLiteral("schedule"), statusCode);
        Q_EMIT taskScheduled(json, statusCode);
    });
    _scheduleJob->start();
}

// Deletes one task by its number: 42 goes to /ocs/v2.php/taskprocessing/task/42. A second id is
// dropped while the first deletion runs, so a caller with several tasks waits for taskDeleted() in
// between.
void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    if (_deleteTaskJob) {
        qCDebug(lcOcsAssistantConnector) << "Delete task job already running.";
        return;
    }
    _deleteTaskJob
        = new JsonApiJob(_account, taskProcessingBasePath + QStringLiteral("/task/") + QString::number(taskId), this);
    _deleteTaskJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_deleteTaskJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        logAnswer("deleteTask", json, statusCode);
        emitIfError(QStringLiteral("deleteTask"), statusCode);
        // Emitted after a failed deletion too; the status code tells the difference.
        Q_EMIT taskDeleted(statusCode);
    });
    _deleteTaskJob->start();
}

void OcsAssistantConnector::emitIfError(const QString &context, int statusCode)
{
    // Both ends count as success. A 204 passes quietly, while 404 in a task fetch gives
    // requestError("tasks", 404), and 0 stands for a request that got no HTTP answer.
    if (statusCode >= 200 && statusCode <= 299) {
        return;
    }
    qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
    Q_EMIT requestError(context, statusCode);
}

} // namespace Quarn
