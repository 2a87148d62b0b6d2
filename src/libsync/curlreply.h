#pragma once

#include "curltransfer.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QSslError>

#include <memory>

class QSslSocket;

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// A large GET or PUT of the account's own server, sent by the transfer library (libcurl) on the account's transfer
// thread, standing in for the access manager's reply: the same request headers (client headers, request id, Basic
// authorization, cookies), the answer's status, headers and error codes as the access manager sets them, the same
// signals on the caller's thread. The body moves between the threads through bounded buffers: a download holds at
// most the read buffer size unread (the rest stays with the connection), an upload takes from its device only as
// the device releases bytes (bandwidth limits hold).
//
// Over HTTPS the library verifies the server with the account's certificate authorities. A certificate that fails
// goes to the account's handler through the access manager's sslErrors, with its chain and errors as the access
// manager's own replies report them, before a byte of the request is sent; a certificate the handler approves is
// then the only one the request's connection accepts. The proxy is the access manager's. HTTP/2 is offered where
// the access manager would offer it.
class VORLANSYNC_EXPORT CurlReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Whether a GET (download), PUT (upload), POST or folder listing (PROPFIND, as CustomOperation) of the account
    // to url can be sent this way; why names the reason when it cannot.
    static bool canSend(const AccountPtr &account, const QUrl &url, QNetworkAccessManager::Operation operation,
        QString *why = nullptr);

    // A GET, sent at once (from the event loop). request: the caller's URL and headers.
    static CurlReply *get(const AccountPtr &account, const QNetworkRequest &request, QObject *parent = nullptr);
    // A PUT of body (open and readable; its bytes from the current position to its size), sent at once.
    static CurlReply *put(
        const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent = nullptr);
    // A PROPFIND with body as its request, sent at once. No more of its answer is held ahead of the reader than
    // the read buffer's size: the rest waits with the library and the kernel, whatever the size of the listing.
    static CurlReply *propfind(
        const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent = nullptr);
    // A POST of body (open and readable, as for put), sent at once. A request whose cookie attributes say
    // Manual neither sends the account's cookies nor keeps the answer's.
    static CurlReply *post(
        const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent = nullptr);

    ~CurlReply() override;

    // as the access manager's: what was not read yet is gone
    void abort() override;
    void ignoreSslErrors() override;
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;
    // Reads up to maxlen bytes as read() does, as one of the blocks they came in where that block fits whole
    // (without copying it); empty when nothing waits.
    QByteArray readBlock(qint64 maxlen);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override;
    // the server's configuration (with its chain) once the account's handler was asked, else the one the
    // request is made with
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;
    void setSslConfigurationImplementation(const QSslConfiguration &configuration) override;

private:
    CurlReply(const AccountPtr &account, const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
        QIODevice *body, QObject *parent);

    // the transfer thread announces a change: everything is looked at
    Q_INVOKABLE void transferChanged();

    void start();
    void startTransfer();
    // hands the body over as the device releases it
    void sendBody();
    void applyHead(const CurlTransfer::Head &head);
    void transferDone();
    // the certificate check with the account's configuration and handler (see the class comment)
    void askAboutCertificate();
    void certificateErrors(const QList<QSslError> &errors);
    // approved: by the account's handler (kept for the next requests), not only by its certificate authorities
    void certificateTrusted(bool hostMismatch, bool approved);
    void certificateTrustedByConfiguration();
    void endCertificateCheck();
    [[nodiscard]] bool errorsApproved(const QList<QSslError> &errors) const;
    void fail(QNetworkReply::NetworkError error, const QString &message);
    // emits the access manager's finished for this reply, unless guard is gone
    void announceFinished(const QPointer<CurlReply> &guard);
    // the answer is complete; error: the one its status maps to
    void finishAnswer(QNetworkReply::NetworkError error);
    // the pause flags changed: the transfer thread follows
    void resumeTransfer();
    void dropTransfer();
    [[nodiscard]] qint64 unreadLimit() const;
    // announced body bytes not read yet, up to the limit; once the answer has ended, the announcement no longer
    // bounds them
    [[nodiscard]] qint64 unreadBytes() const;
    // With the transfer's mutex held: the reader made room, and a transfer paused for it goes on (true: resume it).
    bool leavePauseLocked();
    // count bytes were taken from the transfer
    void bytesTaken(qint64 count, bool resume);
    void announceUnread();
    [[nodiscard]] QString originKey() const;
    // approvals are kept per scheme, host and port
    [[nodiscard]] static QString originKeyOf(const QUrl &target);

    QPointer<QNetworkAccessManager> _manager;
    QPointer<CurlEngine> _engine;
    std::shared_ptr<CurlTransfer> _transfer;
    CurlRequest _curlRequest;
    QNetworkProxy _proxy;
    // a header holds a line break or NUL: nothing is sent
    bool _invalidHead = false;
    bool _useCookies = true;
    bool _keepCookies = true;

    // upload
    QPointer<QIODevice> _body;
    qint64 _bodyStart = 0;
    qint64 _bodySize = -1;
    qint64 _bodyQueued = 0;
    int _rewindsSeen = 0;
    qint64 _uploadedSeen = 0;

    // answer
    bool _requestSeen = false;
    bool _encryptedSeen = false;
    bool _headApplied = false;
    qint64 _contentLength = -1;
    // body bytes announced, and read
    qint64 _receivedSeen = 0;
    qint64 _consumed = 0;
    // the end of what the last readyRead announced: a reader's loop ends there
    qint64 _announcedEnd = 0;
    // a readyRead is on its way for bytes a read brought into view
    bool _exposedQueued = false;

    // TLS
    QSslConfiguration _sslConfiguration;
    // the server's configuration as the certificate check saw it
    QSslConfiguration _peerConfiguration;
    QList<QSslError> _ignoredSslErrors;
    bool _ignoreAllSslErrors = false;
    QPointer<QSslSocket> _certificateCheck;
    int _certificateChecks = 0;
};

} // namespace Quarn
