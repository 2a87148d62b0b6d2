#pragma once

#include "vorlansynclib.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace Quarn {

class Account;

// The client of the server's push service: one websocket per account that turns the server's text messages into
// signals, keeps itself alive with pings and retries after failures.
class VORLANSYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    // Starts or restarts the connection.
    void setup();
    void setReconnectTimerInterval(uint32_t interval);
    [[nodiscard]] bool isReady() const { return _isReady; }
    // Sets the delay before a ping and the time allowed for its pong.
    void setPingInterval(int timeoutInterval);

    // Whether the account's credentials may go to this endpoint: the account's own host, over wss, or over ws
    // when the account itself talks plain http.
    [[nodiscard]] static bool isEndpointAllowed(const QUrl &accountUrl, const QUrl &webSocketUrl);

Q_SIGNALS:
    void ready();
    void filesChanged(Quarn::Account *account);
    void fileIdsChanged(Quarn::Account *account, const QList<qint64> &fileIds);
    void activitiesChanged(Quarn::Account *account);
    void notificationsChanged(Quarn::Account *account);
    void authenticationFailed();
    void connectionLost();

private Q_SLOTS:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void reconnectToWebSocket();
    void closeWebSocket();
    void authenticateOnWebSocket();
    bool tryReconnectToWebSocket();
    void handleAuthenticated();
    void handleNotifyFile();
    void handleInvalidCredentials();
    void handleNotifyNotification();
    void handleNotifyActivity();
    void handleNotifyFileId(const QString &message);
    void pingWebSocketServer();
    void startPingTimer();
    void startPingTimedOutTimer();
    void emitFilesChanged();
    void emitNotificationsChanged();
    void emitActivitiesChanged();
    void connectErrorSignals();

    Account *_account = nullptr;
    QWebSocket *_webSocket;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20 * 1000;
    bool _isReady = false;

    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
};

} // namespace Quarn
