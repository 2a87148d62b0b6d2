/*
 * Feeds a device's bytes to the socket as a PUT body and collects the answer in the base class's
 * reader. Sending begins when headSent rewinds the device and calls pump, which fills the socket
 * up to a limit and returns; the device's readyRead and the socket's written signals call it
 * again. Answer bytes go through socketReadyRead into the reader, whose state leads to
 * finishWithAnswer or fail. The read counters and the finished flag keep these entry points
 * consistent, whichever comes first.
 */
#include "directuploadreply.h"

#include "httplogger.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDirectUpload, "brelmont.sync.networkjob.directupload", QtInfoMsg)

namespace {

// what is read from the body at once, and how much may wait in the socket's buffer
constexpr qint64 blockSize = 1024 * 1024;
// Tested before a block is read, so waiting bytes can pass it by almost one block: just under 4
// MiB pending still admits another 1 MiB.
constexpr qint64 highWater = 4 * blockSize;

} // namespace

bool DirectUploadReply::canSend(const AccountPtr &account, const QUrl &url, QString *why)
{
    return canSendDirect(account, url, "CORVEL_DIRECT_UPLOAD_OFF", why);
}

DirectUploadReply::DirectUploadReply(
    const AccountPtr &account, const QNetworkRequest &request, QIODevice *body, QObject *parent)
    : DirectHttpReply(account, parent)
    , _body(body)
{
    QNetworkRequest req(request);
    const QByteArray requestId = addAccountHeaders(account, req);
    _bodyStart = body->pos();
    // Fixed here because it becomes the Content-Length: a device of 1000 bytes at position 200
    // sends 800, and bytes added to it later are not sent.
    _bodySize = std::max<qint64>(body->size() - _bodyStart, 0);
    req.setHeader(QNetworkRequest::ContentLengthHeader, _bodySize);

    // User info is cut from the URL so that credentials in it stay out of the log.
    qCInfo(lcDirectUpload) << "PUT" << req.url().toString(QUrl::RemoveUserInfo) << "has X-Request-ID" << requestId
                           << "sent directly," << _bodySize << "bytes";
    connect(body, &QIODevice::readyRead, this, &DirectUploadReply::pump);
    startRequest(req, QNetworkAccessManager::PutOperation, QByteArrayLiteral("PUT"));
    HttpLogger::logRequest(this, QNetworkAccessManager::PutOperation, body);
}

void DirectUploadReply::headSent()
{
    // After a resend the device stands where the broken connection left it, so the position and
    // all counters start over for the new one.
    _body->seek(_bodyStart);
    _bodyRead = 0;
    _bodyWritten = 0;
    _headLeftToWrite = headSize();
    pump();
}

void DirectUploadReply::pump()
{
    // An interim status such as 100 does not stop the body.
    if (!_socket || !_headSent || !_body || isFinished() || _reader.status() >= 200) {
        // an answer (an early refusal) ends the sending
        return;
    }
    QByteArray block;
    while (_bodyRead < _bodySize && pendingBytes() < highWater) {
        const qint64 want = std::min(blockSize, _bodySize - _bodyRead);
        block.resize(want);
        const qint64 got = _body->read(block.data(), want);
        if (got < 0) {
            const QString why = _body->errorString();
            fail(QNetworkReply::UnknownNetworkError, why.isEmpty() ? tr("Could not read the data to upload") : why);
            return;
        }
        if (got == 0) {
            // held back by the bandwidth limit, or not there yet: the device's readyRead resumes
            return;
        }
        _socket->write(block.constData(), got);
        _bodyRead += got;
    }
}

void DirectUploadReply::socketEncryptedBytesWritten()
{
    // the encrypted bytes leaving make room for more of the body
    pump();
}

void DirectUploadReply::socketBytesWritten(qint64 bytes)
{
    // The socket counts head and body together, head first: with 300 head bytes left, a report of
    // 1000 adds 700 to the upload progress.
    const qint64 head = std::min(bytes, _headLeftToWrite);
    _headLeftToWrite -= head;
    if (bytes > head) {
        _bodyWritten += bytes - head;
        Q_EMIT uploadProgress(_bodyWritten, _bodySize);
    }
    pump();
}

bool DirectUploadReply::remoteClosed()
{
    if (!_reader.bodyRunsToEnd()) {
        return false;
    }
    // an answer that ends with its connection
    socketReadyRead();
    _reader.endOfInput();
    finishWithAnswer();
    return true;
}

void DirectUploadReply::socketReadyRead()
{
    if (!_socket || isFinished()) {
        return;
    }
    const QByteArray bytes = _socket->readAll();
    if (!bytes.isEmpty()) {
        _answerStarted = true;
    }
    HttpAnswerReader::State state = _reader.feed(bytes);
    for (;;) {
        switch (state) {
        case HttpAnswerReader::State::NeedMore:
            return;
        case HttpAnswerReader::State::HeadDone:
            applyHead();
            // Slots run by metaDataChanged may have aborted the reply.
            if (isFinished()) {
                return;
            }
            // One read can hold head and body: empty input moves the reader on through what it
            // already has.
            state = _reader.feed({});
            continue;
        case HttpAnswerReader::State::Done:
            finishWithAnswer();
            return;
        case HttpAnswerReader::State::Failed:
            fail(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server"));
            return;
        }
    }
}

void DirectUploadReply::finishWithAnswer()
{
    // remoteClosed gets here a second time when its last read already completed the answer;
    // finished must go out once.
    if (isFinished()) {
        return;
    }
    const bool allSent = _bodyRead == _bodySize && _socket && pendingBytes() == 0;
    if (allSent && _bodyWritten < _bodySize) {
        // the answer came before the socket reported its last bytes written
        _bodyWritten = _bodySize;
        _headLeftToWrite = 0;
        Q_EMIT uploadProgress(_bodyWritten, _bodySize);
    }
    // a connection on which the body was not sent completely, or with more input, carries nothing else
    releaseSocket(!_reader.connectionClose() && allSent && _reader.leftover().isEmpty());
    const QNetworkReply::NetworkError error = setStatusError();
    // Set before the signals, so that a slot reading to the end gets -1 rather than 0.
    setFinished(true);
    const qint64 size = _reader.body().size();
    Q_EMIT downloadProgress(size, size);
    if (size > 0) {
        Q_EMIT readyRead();
    }
    if (error != QNetworkReply::NoError) {
        Q_EMIT errorOccurred(error);
    }
    Q_EMIT finished();
}

qint64 DirectUploadReply::bytesAvailable() const
{
    // The body stays whole in the reader and only the offset moves: 200 read of 500 leaves 300.
    return QNetworkReply::bytesAvailable() + (_reader.body().size() - _answerRead);
}

qint64 DirectUploadReply::readData(char *data, qint64 maxlen)
{
    const qint64 left = _reader.body().size() - _answerRead;
    if (left <= 0) {
        // 0 means nothing yet, -1 the end of the answer.
        return isFinished() ? -1 : 0;
    }
    if (maxlen <= 0) {
        return 0;
    }
    const qint64 count = std::min(maxlen, left);
    memcpy(data, _reader.body().constData() + _answerRead, static_cast<size_t>(count));
    _answerRead += count;
    return count;
}

} // namespace Quarn
