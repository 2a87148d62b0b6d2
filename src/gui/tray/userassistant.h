#pragma once

#include "accountstate.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace Quarn {

class OcsAssistantConnector;

// The assistant chat of one account's user: the question sent to the server's assistant, the task scheduled for
// it, the polling for its answer and the conversation so far. The tray's user object shows what this holds.
class UserAssistant : public QObject
{
    Q_OBJECT

public:
    explicit UserAssistant(AccountStatePtr accountState, QObject *parent = nullptr);
    ~UserAssistant() override;

    // The poll interval of the answer; tests shorten it. Read when an assistant is made.
    static void setPollInterval(std::chrono::milliseconds interval);

    // Readers of the server's replies, functions of the reply alone.
    // The chat task type the server offers, else plain text to text; empty when it offers neither.
    [[nodiscard]] static QString taskTypeId(const QJsonDocument &json);
    // The id of a task the server scheduled: -1 unless the reply holds a positive whole number.
    [[nodiscard]] static qint64 scheduledTaskId(const QJsonDocument &json);
    // The answer of the task taskId in a task list, once the task has ended; none while it runs or when the list
    // does not hold it.
    [[nodiscard]] static std::optional<QString> answer(const QJsonDocument &json, qint64 taskId);
    // One entry of messages: "role", the "text" as written and the "html" the window shows (Markdown made safe: no
    // markup of the server's own, no pictures fetched).
    [[nodiscard]] static QVariantMap message(const QString &role, const QString &text);

    [[nodiscard]] bool isEnabled() const;
    [[nodiscard]] QString question() const { return _question; }
    [[nodiscard]] QString response() const { return _response; }
    [[nodiscard]] QString error() const { return _error; }
    [[nodiscard]] QVariantList messages() const { return _messages; }
    [[nodiscard]] bool requestInProgress() const { return _requestInProgress; }

    void submitQuestion(const QString &question);
    // Ends the conversation: the open question is withdrawn and everything shown is cleared.
    void clear();

Q_SIGNALS:
    void questionChanged();
    void responseChanged();
    void errorChanged();
    void messagesChanged();
    void requestInProgressChanged();

private Q_SLOTS:
    void slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTasksFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskDeleted(int statusCode);
    void slotAssistantRequestError(const QString &context, int statusCode);
    void slotAssistantPoll();

private:
    [[nodiscard]] QStringList history() const;
    void scheduleQuestion();

    AccountStatePtr _account;
    QPointer<OcsAssistantConnector> _connector;
    QTimer _pollTimer;
    int _pollAttempts = 0;
    int _maxPollAttempts = 60;
    qint64 _taskId = -1;
    QString _taskTypeId;
    QString _question;
    QString _response;
    QString _error;
    QVariantList _messages;
    bool _requestInProgress = false;
    // A schedule request of the open question is out.
    bool _awaitingSchedule = false;
};

} // namespace Quarn
