#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

class QSslSocket;

// A small HTTPS server on 127.0.0.1 that speaks HTTP/2 (nghttp2) when the client asks for it by ALPN and it offers
// it, and plain HTTP/1.1 with kept connections otherwise. It stores PUT bodies by path and answers GETs with them;
// a PUT to a path under "/refuse/" is answered 507 as soon as its head is in, before any of its body is read. It
// notes every request: with which protocol, on which connection, and how much of its body came.
class Http2TestServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Served
    {
        QByteArray method;
        QByteArray path;
        // "h2" or "http/1.1"
        QByteArray protocol;
        // the connection's number, from 1 in the order they were accepted
        int connection = 0;
        int status = 0;
        // body bytes received (so far, for an answer that came early)
        qint64 bodyReceived = 0;
    };

    // offerHttp2: "h2" is among the protocols offered by ALPN (else only "http/1.1")
    explicit Http2TestServer(bool offerHttp2, QObject *parent = nullptr);
    ~Http2TestServer() override;

    // A self-signed certificate for 127.0.0.1, made in dir with the openssl command, and listening; empty on
    // success, else what failed.
    QString start(const QString &dir);

    [[nodiscard]] QUrl url() const;
    [[nodiscard]] QSslCertificate certificate() const { return _certificate; }
    [[nodiscard]] const QList<Served> &served() const { return _served; }
    // TLS connections accepted so far
    [[nodiscard]] int connections() const { return _connectionCount; }
    // body bytes received so far for the request of this path that is being answered or was answered last
    [[nodiscard]] qint64 bodyReceived(const QByteArray &path) const;

    QHash<QByteArray, QByteArray> files;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend struct Http2Callbacks;
    struct Connection;
    struct Stream;

    void readFrom(Connection *connection);
    void readHttp1(Connection *connection);
    void readHttp2(Connection *connection);
    void flushHttp2(Connection *connection);
    // the request's head is in: an answer now, or after the body
    bool answersEarly(const QByteArray &method, const QByteArray &path) const;
    // the answer to a whole request; served: its entry
    QByteArray answer(const QByteArray &method, const QByteArray &path, const QByteArray &body, int *status);
    void drop(Connection *connection);
    // HTTP/2: a request's head is complete; its body is complete
    void headIn(Connection *connection, int32_t id);
    void bodyIn(Connection *connection, int32_t id);
    void respond(Connection *connection, int32_t id, bool early);

    bool _offerHttp2 = true;
    QSslCertificate _certificate;
    QSslKey _key;
    int _connectionCount = 0;
    QList<Served> _served;
    QList<Connection *> _connections;
};
