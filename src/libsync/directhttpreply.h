#pragma once

#include "httpanswerreader.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QTcpSocket>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// A request sent on a connection of its own on the caller's thread, standing in for the access manager's reply:
// the same request headers (client headers, request id, Basic authorization, cookies), the answer's status,
// headers and error codes as the access manager sets them, the same signals. Over HTTPS it uses the TLS
// configuration the access manager would (the account's, with the credentials' client certificate) and hands
// certificate errors to the manager's sslErrors, so the account decides about them as for any of its replies.
// Idle connections are kept per access manager and serve the next request to the same server. Subclasses send
// the body (if any) and read the answer's body.
class VORLANSYNC_EXPORT DirectHttpReply : public QNetworkReply
{
    Q_OBJECT
public:
    ~DirectHttpReply() override;

    void abort() override;
    // trusts the certificate errors of this reply's connection (from within the handling of sslErrors)
    void ignoreSslErrors() override;
    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    // Whether a request of the account to url can be sent this way, unless the environment variable switchedOff
    // is set to a number other than 0; why names the reason when it cannot.
    static bool canSendDirect(const AccountPtr &account, const QUrl &url, const char *switchedOff, QString *why);

    explicit DirectHttpReply(const AccountPtr &account, QObject *parent);

    // The request with what the account's access manager puts on every request; returns its request id.
    QByteArray addAccountHeaders(const AccountPtr &account, QNetworkRequest &request);
    // Takes the request as this reply's and builds the head that goes with it; then sends it from the event loop,
    // as the access manager starts its requests (the caller connects first).
    void startRequest(
        const QNetworkRequest &request, QNetworkAccessManager::Operation operation, const QByteArray &verb);

    // hooks of the connection's life
    // the head went out on the current connection (a new one after a resend): the body may follow
    virtual void headSent() { }
    virtual void socketReadyRead() = 0;
    virtual void socketBytesWritten(qint64 bytes) { Q_UNUSED(bytes) }
    virtual void socketEncryptedBytesWritten() { }
    // the server closed the connection; true when the subclass took care of it (an answer that ends with it)
    virtual bool remoteClosed() { return false; }
    // a new or kept connection of this reply, before anything is read from it
    virtual void prepareSocket(QTcpSocket *socket) { socket->setReadBufferSize(0); }

    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override;
    // the connection's configuration (with the peer's chain) once there is one, else the one it is made with
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;
    void setSslConfigurationImplementation(const QSslConfiguration &configuration) override;

    [[nodiscard]] bool isTls() const;
    [[nodiscard]] qint64 headSize() const { return _head.size(); }
    // bytes written to the connection that have not left yet, encrypted or not
    [[nodiscard]] qint64 pendingBytes() const;
    // sets status, reason, headers, redirect target and cookies of the answer's head; emits metaDataChanged
    void applyHead();
    // the error the answer's status maps to, set on the reply (NoError for a success)
    QNetworkReply::NetworkError setStatusError();
    void fail(QNetworkReply::NetworkError error, const QString &message);
    // The connection goes back to the pool when it can carry another request; otherwise it is closed.
    void releaseSocket(bool reusable);

    QPointer<QNetworkAccessManager> _manager;
    QPointer<QTcpSocket> _socket;
    // the head is written on the current connection: body bytes may follow (never before, whatever wakes them)
    bool _headSent = false;
    // bytes of the answer came on the current connection
    bool _answerStarted = false;
    HttpAnswerReader _reader;

private:
    void connectSocket(bool allowPooled);
    void sendHead();
    void slotSocketError(QAbstractSocket::SocketError error);
    void slotSslErrors(const QList<QSslError> &errors);
    // The pool's key of this reply's connections: a connection serves only requests of the same scheme, server
    // and client certificate.
    [[nodiscard]] QString poolKey() const;

    QByteArray _head;
    bool _reusedConnection = false;
    // a header holds a line break: the request is not sent
    bool _invalidHead = false;
    // sendings again after a connection closed before any answer, as the access manager allows them
    int _resendsLeft = 2;

    // the TLS configuration of the connections of an https request
    QSslConfiguration _sslConfiguration;
    // the configuration of the last connection, kept for sslConfiguration() after it is gone
    QSslConfiguration _connectionSslConfiguration;
    // what the account trusts of this reply's certificate errors; a connection made again trusts the same
    QList<QSslError> _ignoredSslErrors;
    bool _ignoreAllSslErrors = false;
};

} // namespace Quarn
