#pragma once

#include "accountstate.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QJsonDocument;

namespace Quarn {

class JsonApiJob;

// What a call state checker measures time with: its poll and its ringing limit each run on one. The default
// runs on QTimer; tests install timers of a clock they advance by hand.
class CallStateTimer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Starting a running timer starts it anew.
    virtual void start(std::chrono::milliseconds interval, bool singleShot) = 0;
    virtual void stop() = 0;
Q_SIGNALS:
    void timeout();
};

// Decides when the ringing of an incoming chat call ends. While checking, it asks the chat server every 5 s who
// is in the call and emits stopNotifying when nobody is left (the call was abandoned), when the account's own
// user joined (the call was answered elsewhere), or 60 s after checking last started. At most one request is
// out at a time. The call dialog makes one per call and binds token and accountState.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(Quarn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    using Timer = CallStateTimer;
    using TimerFactory = std::function<std::unique_ptr<Timer>()>;

    static constexpr std::chrono::milliseconds statusCheckInterval { 5000 };
    static constexpr std::chrono::milliseconds notificationTimeout { 60000 };

    explicit CallStateChecker(QObject *parent = nullptr);
    ~CallStateChecker() override;

    // The timers of checkers made from now on; an empty factory goes back to QTimer.
    static void setTimerFactory(TimerFactory factory);

    [[nodiscard]] QString token() const { return _token; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] bool checking() const { return _checking; }

    // The path of the participants request below the account URL, the token encoded as one path segment.
    [[nodiscard]] static QString participantsPath(const QString &token, bool serverVersion22OrGreater);

    // What a participants reply says of the call. Only a list can say that nobody is left: a reply without one
    // says nothing. Servers from version 22 on name each participant by "actorId", older ones by "userId".
    enum class CallState { Unknown, Abandoned, Joined, Ongoing };
    [[nodiscard]] static CallState callStateFromReply(
        const QJsonDocument &json, const QString &ownUserId, bool serverVersion22OrGreater);

Q_SIGNALS:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

public Q_SLOTS:
    // Each of the two restarts checking, also with the value it had.
    void setToken(const QString &token);
    void setAccountState(Quarn::AccountState *accountState);
    void setChecking(bool checking);

private Q_SLOTS:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void startCallStateCheck();
    [[nodiscard]] bool isAccountServerVersion22OrGreater() const;

    QPointer<AccountState> _accountState;
    QString _token;
    std::unique_ptr<Timer> _statusCheckTimer;
    std::unique_ptr<Timer> _notificationTimer;
    QPointer<JsonApiJob> _stateCheckJob;
    bool _checking = false;
};

} // namespace Quarn
