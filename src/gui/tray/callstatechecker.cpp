#include "callstatechecker.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCallStateChecker, "brelmont.gui.callstatechecker", QtInfoMsg)

namespace {

class QtTimer : public CallStateChecker::Timer
{
public:
    QtTimer() { connect(&_timer, &QTimer::timeout, this, &CallStateTimer::timeout); }
    void start(std::chrono::milliseconds interval, bool singleShot) override
    {
        _timer.setSingleShot(singleShot);
        _timer.start(interval);
    }
    void stop() override { _timer.stop(); }

private:
    QTimer _timer;
};

CallStateChecker::TimerFactory &timerFactory()
{
    static CallStateChecker::TimerFactory factory;
    return factory;
}

std::unique_ptr<CallStateChecker::Timer> makeTimer()
{
    if (const auto &factory = timerFactory()) {
        return factory();
    }
    return std::make_unique<QtTimer>();
}

// The participants request. The job's own path is decoded text, in which a "/" of the token would split it into
// two segments: the URL is built here from the encoded path instead.
class CallParticipantsJob : public JsonApiJob
{
public:
    CallParticipantsJob(const AccountPtr &account, const QString &encodedPath, QObject *parent)
        : JsonApiJob(account, QUrl::fromPercentEncoding(encodedPath.toUtf8()), parent)
        , _encodedPath(encodedPath)
    {
    }

    void start() override
    {
        additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        request().setRawHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
        auto url = account()->url();
        auto basePath = url.path(QUrl::FullyEncoded);
        if (!basePath.endsWith(QLatin1Char('/'))) {
            basePath += QLatin1Char('/');
        }
        url.setPath(basePath + _encodedPath, QUrl::StrictMode);
        url.setQuery(additionalParams());
        sendRequest(QByteArrayLiteral("GET"), url, request(), static_cast<QIODevice *>(nullptr));
        AbstractNetworkJob::start();
    }

private:
    QString _encodedPath;
};

// "." and ".." are steps in a path, never a segment of their own, encoded or not.
bool isDotSegment(const QString &token)
{
    return token == QLatin1String(".") || token == QLatin1String("..");
}

} // namespace

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
    , _statusCheckTimer(makeTimer())
    , _notificationTimer(makeTimer())
{
    connect(_notificationTimer.get(), &CallStateTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
    connect(_statusCheckTimer.get(), &CallStateTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
}

CallStateChecker::~CallStateChecker() = default;

void CallStateChecker::setTimerFactory(TimerFactory factory)
{
    timerFactory() = std::move(factory);
}

QString CallStateChecker::participantsPath(const QString &token, bool serverVersion22OrGreater)
{
    return QStringLiteral("ocs/v2.php/apps/murmel/") + (serverVersion22OrGreater ? QStringLiteral("api/v4/call/")
                                                                                 : QStringLiteral("api/v1/call/"))
        + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    Q_EMIT tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    Q_EMIT accountStateChanged();
    reset();
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        _notificationTimer->start(notificationTimeout, true);
        _statusCheckTimer->start(statusCheckInterval, false);
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _notificationTimer->stop();
        _statusCheckTimer->stop();
        // The request still out is left to finish; its answer is still read.
        _stateCheckJob.clear();
    }
    _checking = checking;
    Q_EMIT checkingChanged();
}

void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    Q_EMIT stopNotifying();
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // The last request has not been answered yet.
    if (_stateCheckJob) {
        return;
    }
    startCallStateCheck();
}

void CallStateChecker::startCallStateCheck()
{
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    if (isDotSegment(_token)) {
        qCWarning(lcCallStateChecker) << "Call token refused, can't check with it:" << _token;
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;

    auto *job = new CallParticipantsJob(account, participantsPath(_token, isAccountServerVersion22OrGreater()), this);
    _stateCheckJob = job;
    connect(job, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    job->setVerb(SimpleApiJob::Verb::Get);
    job->start();
}

bool CallStateChecker::isAccountServerVersion22OrGreater() const
{
    if (!_accountState || !_accountState->account()) {
        return false;
    }
    return _accountState->account()->serverVersionInt() >= 0x160000;
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: "
                                   << statusCode;
        return;
    }
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    if (!account) {
        return;
    }
    switch (callStateFromReply(json, account->davUser(), isAccountServerVersion22OrGreater())) {
    case CallState::Unknown:
        qCInfo(lcCallStateChecker) << "Call state data holds no participants list, checking on.";
        return;
    case CallState::Abandoned:
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        break;
    case CallState::Joined:
        qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
        break;
    case CallState::Ongoing:
        return;
    }
    Q_EMIT stopNotifying();
    setChecking(false);
}

CallStateChecker::CallState CallStateChecker::callStateFromReply(
    const QJsonDocument &json, const QString &ownUserId, bool serverVersion22OrGreater)
{
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if (!data.isArray()) {
        return CallState::Unknown;
    }
    const auto participants = data.toArray();
    if (participants.isEmpty()) {
        return CallState::Abandoned;
    }
    if (ownUserId.isEmpty()) {
        // A participant without the id field is nobody in particular, certainly not this user.
        return CallState::Ongoing;
    }
    const auto idKey = serverVersion22OrGreater ? QStringLiteral("actorId") : QStringLiteral("userId");
    for (const auto &participant : participants) {
        if (participant.toObject().value(idKey).toString() == ownUserId) {
            return CallState::Joined;
        }
    }
    return CallState::Ongoing;
}

} // namespace Quarn
