#pragma once

#include "account.h"
#include "simpleapijob.h"
#include "vorlansynclib.h"

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

namespace Quarn {

class JsonApiJob;

// The schedule request of the assistant: a form body, answered like an OCS JSON request.
class VORLANSYNC_EXPORT AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // Fields in this order, every key and value percent-encoded, so that '+', '&' and '=' in a prompt survive.
    void setFormFields(const QList<QPair<QString, QString>> &fields);

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

// The client of the server's assistant for one account: task types, scheduling a chat task, reading the tasks of
// a type and deleting a task. Answers are passed on as they come.
class VORLANSYNC_EXPORT OcsAssistantConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsAssistantConnector(const AccountPtr &account, QObject *parent = nullptr);

    void fetchTaskTypes();
    void fetchTasks(const QString &taskType);
    void scheduleTask(const QString &input, const QString &taskType, const QList<QString> &history,
        const QString &appId, const QString &customId);
    void deleteTask(qint64 taskId);

    [[nodiscard]] static QString systemPrompt();

Q_SIGNALS:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    void requestError(const QString &context, int statusCode);

private:
    void emitIfError(const QString &context, int statusCode);

    AccountPtr _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteTaskJob;
};

} // namespace Quarn
