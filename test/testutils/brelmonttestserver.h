#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <memory>

// Runs the Brelmont test server (test/server) on a free loopback port for the life of the object.
// start() waits until the server says it listens; the destructor stops it and removes its data.
class BrelmontTestServer
{
public:
    struct Options
    {
        QStringList users = { QStringLiteral("alice:secret") };
        bool https = false;
        QString configFile; // optional JSON configuration
        // With https: a PEM file of CAs; every client must then present a certificate issued by one of them.
        QString clientCaFile;
        // The certificate and key this helper's own requests (control, request()) present to such a server.
        QSslCertificate clientCertificate = QSslCertificate();
        QSslKey clientKey;
    };

    BrelmontTestServer();
    explicit BrelmontTestServer(const Options &options);
    ~BrelmontTestServer();

    BrelmontTestServer(const BrelmontTestServer &) = delete;
    BrelmontTestServer &operator=(const BrelmontTestServer &) = delete;

    // Starts the server and waits up to timeoutMs for it to listen. Returns false (with errorString())
    // when it exits or does not come up in time.
    bool start(int timeoutMs = 20000);
    void stop();

    bool isRunning() const;
    QString errorString() const { return _error; }

    // "http://127.0.0.1:<port>/" (or https)
    QUrl url() const { return _url; }
    QUrl url(const QString &path) const;
    // The WebDAV root of a user's files: ".../remote.php/dav/files/<user>/"
    QUrl davUrl(const QString &user = QStringLiteral("alice")) const;
    QString dataDir() const { return _data.path(); }

    // Control endpoint (each call waits like request() below)
    bool reset();
    bool addFault(const QJsonObject &rule);
    bool clearFaults();
    QJsonArray requests();
    bool clearRequests();
    bool setConfig(const QJsonObject &config);
    QByteArray certificatePem();
    // The "capabilities" object the server announces, as the connection check hands it to the account; empty when
    // the server does not answer.
    QVariantMap capabilities();

    // A blocking request with Basic credentials, for arranging server state in tests. It waits in a local
    // event loop, so signals of the code under test may fire meanwhile: check a spy's count, not only wait().
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
    };
    Reply request(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QString &user = QStringLiteral("alice"),
        const QString &password = QStringLiteral("secret"));

private:
    Reply control(const QByteArray &verb, const QString &path, const QByteArray &body = {});

    Options _options;
    QTemporaryDir _data;
    std::unique_ptr<QProcess> _process;
    QUrl _url;
    QString _error;
    QNetworkAccessManager _nam;
};
