/*
 * Keeps one websocket to the push server and turns its text messages into signals for the account.
 * setup() closes and reopens the socket; once connected, the user name and password are sent, and
 * the answer "authenticated" makes the client ready and starts the ping cycle. Rejected
 * credentials are retried by timer a limited number of times, a missing pong runs setup() again,
 * and socket or SSL errors close the connection and are reported to the outside. The same socket
 * object serves all reconnects, so signal connections are made and removed with care not to double
 * them.
 */
#include "pushnotifications.h"

#include "abstractcredentials.h"
#include "account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPushNotifications, "brelmont.sync.pushnotifications", QtInfoMsg)

namespace {
// Milliseconds, used both for the wait before a ping and for the wait for its pong. With 30 s
// each, a dead line is noticed about 60 s after the last pong.
constexpr int defaultPingTimeoutInterval = 30 * 1000;
// The trailing space belongs to the prefix, so that cutting it off leaves pure JSON:
// "notify_file_id [1,2]" gives "[1,2]".
const auto notifyFileIdPrefix = QStringLiteral("notify_file_id ");
// The socket's error signal (named errorOccurred from Qt 6.5 on).
const auto webSocketError = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
} // namespace

// Only wires things up; nothing is opened before setup(). Both timers are single shot, as each
// ping is scheduled by the authentication or pong before it.
PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    connectErrorSignals();
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(defaultPingTimeoutInterval);

    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(defaultPingTimeoutInterval);
}

PushNotifications::~PushNotifications()
{
    // The account may be half destroyed already (the push client is its child): close without asking it anything
    // and without hearing back from the socket.
    _webSocket->disconnect(this);
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

// An https account accepts only wss, an http account both ws and wss. The check for an empty host
// is needed because two URLs without a host would otherwise compare as equal.
bool PushNotifications::isEndpointAllowed(const QUrl &accountUrl, const QUrl &webSocketUrl)
{
    const auto scheme = webSocketUrl.scheme().toLower();
    const auto schemeAllowed = scheme == QLatin1String("wss")
        || (scheme == QLatin1String("ws")
            && accountUrl.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0);
    // The password goes along: never to a host other than the account's own.
    return schemeAllowed && !webSocketUrl.host().isEmpty()
        && webSocketUrl.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0;
}

// Clearing the count gives the new connection its full number of authentication attempts; the
// retry timer therefore goes to reconnectToWebSocket() and not here.
void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    _failedAuthenticationAttemptsCount = 0;
    reconnectToWebSocket();
}

void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

// Called by the constructor and again before each open, because closeWebSocket() removes these two
// connections. UniqueConnection keeps a repeated call from making a handler run twice per error.
void PushNotifications::connectErrorSignals()
{
    connect(_webSocket, webSocketError, this, &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
}

void PushNotifications::openWebSocket()
{
    // Read anew for each attempt, so a reconnect follows capabilities that have changed since the
    // last one.
    const auto capabilities = _account->capabilities();
    const auto webSocketUrl = capabilities.pushNotificationsWebSocketUrl();
    if (!isEndpointAllowed(_account->url(), webSocketUrl)) {
        qCWarning(lcPushNotifications) << "Refuse to open websocket on" << webSocketUrl << "for account"
                                       << _account->url();
        // No timer is left running at this point, so a further attempt needs another setup().
        Q_EMIT connectionLost();
        return;
    }

    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account"
                                << _account->displayName() << _account->url();
    connectErrorSignals();
    _webSocket->open(webSocketUrl);
}

// Brings the client back to its idle state. The count of failed authentications is left alone on
// purpose: a retry passes through here too, and a reset would let it retry without end.
void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << _account->url();

    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;

    // A retry still waiting must not reopen what is being closed. The timer exists only after a
    // first rejected login and is kept for reuse.
    if (_reconnectTimer) {
        _reconnectTimer->stop();
    }

    // Closing is no failure: the socket must not report it as one.
    disconnect(_webSocket, webSocketError, this, &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);

    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << _account->url();

    // This runs on every reconnect of the same socket. Without UniqueConnection each one would add
    // a connection, and after two reconnects a message would be handled three times.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
        Qt::UniqueConnection);

    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const auto credentials = _account->credentials();
    if (!credentials) {
        return;
    }
    // The login is two separate text messages, user name first. The verdict comes back as a text
    // message and is handled in onWebSocketTextMessageReceived().
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

// Does no more than log. If an authenticated session drops, the ping timer is still running, and
// the missing pong leads to setup(); after closeWebSocket() the timers are stopped and nothing
// follows.
void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;

    // The one message with a payload is matched by prefix, the others by their whole text, so
    // "notify_file" cannot catch "notify_file_id [1]". Unknown messages are ignored.
    if (message.startsWith(notifyFileIdPrefix)) {
        handleNotifyFileId(message);
    } else if (message == QLatin1String("notify_file")) {
        handleNotifyFile();
    } else if (message == QLatin1String("notify_activity")) {
        handleNotifyActivity();
    } else if (message == QLatin1String("notify_notification")) {
        handleNotifyNotification();
    } else if (message == QLatin1String("authenticated")) {
        handleAuthenticated();
    } else if (message == QLatin1String("err: Invalid credentials")) {
        handleInvalidCredentials();
    }
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Said when the socket is asked to do something while busy; nothing went wrong on the line.
    if (error == QAbstractSocket::UnfinishedSocketOperationError) {
        return;
    }

    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName() << _account->url()
                                   << error;
    // Closing comes before the signal, so receivers already see isReady() as false and may call
    // setup() from their slot without having it undone here.
    closeWebSocket();
    Q_EMIT connectionLost();
}

// The errors are not ignored on the socket, so the connection is given up. It is reported as a
// failed authentication, not as a lost connection, and no retry is started.
void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << _account->url() << errors;
    closeWebSocket();
    Q_EMIT authenticationFailed();
}

// Counts a rejected login and schedules the next attempt. Failures one and two start the timer and
// return true; the third returns false, so one setup() leads to at most three logins unless one
// succeeds in between.
bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount >= 3) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        _reconnectTimer->setSingleShot(true);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    // Set on every retry, so that a value from setReconnectTimerInterval() also reaches a timer
    // created earlier.
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->start();
    return true;
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    _reconnectTimerInterval = interval;
}

void PushNotifications::setPingInterval(int timeoutInterval)
{
    _pingTimer.setInterval(timeoutInterval);
    _pingTimedOutTimer.setInterval(timeoutInterval);
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttemptsCount = 0;

    qCDebug(lcPushNotifications) << "Requesting opt-in to 'notify_file_id' notifications";
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));

    // Set before ready() is emitted, so that slots asking isReady() get true.
    _isReady = true;
    startPingTimer();
    Q_EMIT ready();

    // Whatever changed while nobody listened is announced now.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    // While a retry is pending the outside hears nothing; authenticationFailed() is emitted only
    // once the attempts are used up.
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        Q_EMIT authenticationFailed();
    }
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

// Passes on the numbers of a JSON array and skips other elements: [12,"a",34] gives 12 and 34.
// Broken JSON is logged and dropped, and a document that is no array yields an empty list, which
// emits nothing.
void PushNotifications::handleNotifyFileId(const QString &message)
{
    qCDebug(lcPushNotifications) << "File-ID push notification arrived";

    const auto fileIdsJson = message.mid(notifyFileIdPrefix.size());
    QJsonParseError parseError {};
    const auto document = QJsonDocument::fromJson(fileIdsJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications).nospace()
            << "could not parse received list of file IDs error=" << parseError.error
            << " errorString=" << parseError.errorString() << " fileIdsJson=" << fileIdsJson;
        return;
    }

    QList<qint64> fileIds;
    const auto fileIdsArray = document.array();
    for (const auto &fileId : fileIdsArray) {
        if (fileId.isDouble()) {
            // toInteger() keeps large 64-bit IDs exact, where a detour over double would round
            // above 2^53.
            fileIds.push_back(fileId.toInteger());
        }
    }

    if (fileIds.isEmpty()) {
        qCDebug(lcPushNotifications) << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }
    qCDebug(lcPushNotifications) << "Emitting signal of changed file IDs.";
    Q_EMIT fileIdsChanged(_account, fileIds);
}

// Closes one round of the ping cycle: startPingTimer() cancels the pending timeout and schedules
// the next ping.
void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    // A pong normally stops this timer before it fires; the flag covers a timeout that is
    // delivered all the same.
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    setup();
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    // Cleared before the ping goes out, so that only a pong arriving from now on counts as the
    // answer.
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    startPingTimedOutTimer();
}

// Stopping the timeout first matters: left running, it could fire between two pings. Starting a
// running ping timer restarts its wait.
void PushNotifications::startPingTimer()
{
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::startPingTimedOutTimer()
{
    _pingTimedOutTimer.start();
}

void PushNotifications::emitFilesChanged()
{
    Q_EMIT filesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    Q_EMIT notificationsChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    Q_EMIT activitiesChanged(_account);
}

} // namespace Quarn
