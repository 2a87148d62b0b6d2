#pragma once

#include "directhttpreply.h"

#include <QPointer>

namespace Quarn {

// A PUT whose body comes from a device, sent on a connection of its own on the caller's thread in large blocks.
// The access manager hands a device body to its network thread in small pieces, one round trip between threads
// each, which holds a large upload far below what the connection carries. This reply stands in for the access
// manager's: the same request headers (client headers, request id, Basic authorization, cookies), the answer's
// status, headers, body and error codes as the access manager sets them, the same signals. Over HTTPS it uses the
// TLS configuration the access manager would (the account's, with the credentials' client certificate) and hands
// certificate errors to the manager's sslErrors, so the account decides about them as for any of its replies. It
// is used for the account's own server without a proxy only (see canSend); anything else goes the usual way.
class VORLANSYNC_EXPORT DirectUploadReply : public DirectHttpReply
{
    Q_OBJECT
public:
    // Whether a PUT of the account to url can be sent this way; why names the reason when it cannot.
    static bool canSend(const AccountPtr &account, const QUrl &url, QString *why = nullptr);

    // Sends the PUT at once. request: the caller's URL and headers; body: open and readable, its bytes from the
    // current position to its size are sent, read as the device releases them (bandwidth limits hold).
    DirectUploadReply(
        const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent = nullptr);

    [[nodiscard]] qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    void headSent() override;
    void socketReadyRead() override;
    void socketBytesWritten(qint64 bytes) override;
    void socketEncryptedBytesWritten() override;
    bool remoteClosed() override;

private:
    void pump();
    void finishWithAnswer();

    QPointer<QIODevice> _body;
    qint64 _bodyStart = 0;
    qint64 _bodySize = 0;
    qint64 _bodyRead = 0;
    qint64 _headLeftToWrite = 0;
    qint64 _bodyWritten = 0;
    qint64 _answerRead = 0;
};

} // namespace Quarn
