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

// A PUT whose body comes from a device, sent on a connection of its own on the caller's thread in large blocks.
// The access manager hands a device body to its network thread in small pieces, one round trip between threads
// each, which holds a large upload far below what the connection carries. This reply stands in for the access
// manager's: the same request headers (client headers, request id, Basic authorization, cookies), the answer's
// status, headers, body and error codes as the access manager sets them, the same signals. Over HTTPS it uses the
// TLS configuration the access manager would (the account's, with the credentials' client certificate) and hands
// certificate errors to the manager's sslErrors, so the account decides about them as for any of its replies. It
// is used for the account's own server without a proxy only (see canSend); anything else goes the usual way.
class VORLANSYNC_EXPORT DirectUploadReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Whether a PUT of the account to url can be sent this way; why names the reason when it cannot.
    static bool canSend(const AccountPtr &account, const QUrl &url, QString *why = nullptr);

    // Sends the PUT at once. request: the caller's URL and headers; body: open and readable, its bytes from the
    // current position to its size are sent, read as the device releases them (bandwidth limits hold).
    DirectUploadReply(
        const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent = nullptr);
    ~DirectUploadReply() override;

    void abort() override;
    // trusts the certificate errors of this reply's connection (from within the handling of sslErrors)
    void ignoreSslErrors() override;
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override;
    // the connection's configuration (with the peer's chain) once there is one, else the one it is made with
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;
    void setSslConfigurationImplementation(const QSslConfiguration &configuration) override;

private:
    void connectSocket(bool allowPooled);
    void sendHead();
    void pump();
    void slotReadyRead();
    void slotBytesWritten(qint64 bytes);
    void slotSocketError(QAbstractSocket::SocketError error);
    void slotSslErrors(const QList<QSslError> &errors);
    [[nodiscard]] bool isTls() const;
    // bytes written to the connection that have not left yet, encrypted or not
    [[nodiscard]] qint64 pendingBytes() const;
    // The pool's key of this reply's connections: a connection serves only requests of the same scheme, server
    // and client certificate.
    [[nodiscard]] QString poolKey() const;
    void applyHead();
    void finishWithAnswer();
    void fail(QNetworkReply::NetworkError error, const QString &message);
    // The connection goes back to the pool when it can carry another request; otherwise it is closed.
    void releaseSocket(bool reusable);

    QPointer<QNetworkAccessManager> _manager;
    QPointer<QTcpSocket> _socket;
    QPointer<QIODevice> _body;
    QByteArray _head;
    qint64 _bodyStart = 0;
    qint64 _bodySize = 0;
    qint64 _bodyRead = 0;
    qint64 _headLeftToWrite = 0;
    qint64 _bodyWritten = 0;
    bool _reusedConnection = false;
    // the head is written on the current connection: body bytes may follow (never before, whatever wakes pump)
    bool _headSent = false;
    // a header holds a line break: the request is not sent
    bool _invalidHead = false;
    // sendings again after a connection closed before any answer, as the access manager allows them
    int _resendsLeft = 2;
    bool _answerStarted = false;

    // the TLS configuration of the connections of an https request
    QSslConfiguration _sslConfiguration;
    // the configuration of the last connection, kept for sslConfiguration() after it is gone
    QSslConfiguration _connectionSslConfiguration;
    // what the account trusts of this reply's certificate errors; a connection made again trusts the same
    QList<QSslError> _ignoredSslErrors;
    bool _ignoreAllSslErrors = false;

    HttpAnswerReader _reader;
    qint64 _answerRead = 0;
};

} // namespace Quarn
