#pragma once

#include "directhttpreply.h"

namespace Quarn {

// A GET sent on a connection of its own on the caller's thread. The access manager hands a body that arrives over
// TLS to its caller in small pieces, one round trip between threads each, which holds a large download far below
// what the connection carries. This reply stands in for the access manager's: the same request headers (no
// Accept-Encoding: the body comes as stored), the same signals as the body arrives, status and connection errors
// as the access manager sets them, the bytes that arrived before an error still readable. A read buffer size
// holds back reading from the connection while that many body bytes wait unread. It is used for the account's own
// server without a proxy only (see canSend); anything else goes the usual way.
class VORLANSYNC_EXPORT DirectDownloadReply : public DirectHttpReply
{
    Q_OBJECT
public:
    // Whether a GET of the account from url can be sent this way; why names the reason when it cannot.
    static bool canSend(const AccountPtr &account, const QUrl &url, QString *why = nullptr);

    // Sends the GET at once (from the event loop). request: the caller's URL and headers.
    DirectDownloadReply(const AccountPtr &account, const QNetworkRequest &request, QObject *parent = nullptr);

    // as the access manager's: what was not read yet is gone
    void abort() override;
    [[nodiscard]] qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    void socketReadyRead() override;
    bool remoteClosed() override;
    void prepareSocket(QTcpSocket *socket) override;

private:
    // how many bytes may be read from the connection now
    [[nodiscard]] qint64 room() const;
    // reads the bytes of the answer; false once the reply is finished
    bool consume(const QByteArray &bytes);
    bool readerState(HttpAnswerReader::State state);
    void appendBody(const QByteArray &bytes);
    // the connection ended with everything it carried read: true when that completes the answer
    bool endOfInput();
    void finishWithAnswer(bool reusable);
    // reading goes on from the event loop once the reader made room
    void scheduleResume();

    QByteArray _buffer;
    qint64 _bufferPos = 0;
    qint64 _received = 0;
    qint64 _total = -1;
    bool _peerClosed = false;
    bool _resumeQueued = false;
};

} // namespace Quarn
