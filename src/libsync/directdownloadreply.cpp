#include "directdownloadreply.h"

#include "httplogger.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDirectDownload, "brelmont.sync.networkjob.directdownload", QtInfoMsg)

namespace {

// what is read from the connection at once when no read buffer size holds it back
constexpr qint64 blockSize = 1024 * 1024;

} // namespace

bool DirectDownloadReply::canSend(const AccountPtr &account, const QUrl &url, QString *why)
{
    return canSendDirect(account, url, "CORVEL_DIRECT_DOWNLOAD_OFF", why);
}

DirectDownloadReply::DirectDownloadReply(const AccountPtr &account, const QNetworkRequest &request, QObject *parent)
    : DirectHttpReply(account, parent)
{
    QNetworkRequest req(request);
    // the body is read as it is stored: nothing here would decode it
    req.setRawHeader("Accept-Encoding", QByteArray());
    const QByteArray requestId = addAccountHeaders(account, req);
    qCInfo(lcDirectDownload) << "GET" << req.url().toString(QUrl::RemoveUserInfo) << "has X-Request-ID" << requestId
                             << "sent directly";
    startRequest(req, QNetworkAccessManager::GetOperation, QByteArrayLiteral("GET"));
    HttpLogger::logRequest(this, QNetworkAccessManager::GetOperation, nullptr);
}

void DirectDownloadReply::prepareSocket(QTcpSocket *socket)
{
    // what is not read stays with the kernel, which holds back the server
    socket->setReadBufferSize(readBufferSize());
}

void DirectDownloadReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    if (_socket) {
        _socket->setReadBufferSize(size);
    }
    scheduleResume();
}

qint64 DirectDownloadReply::room() const
{
    const qint64 limit = readBufferSize();
    if (limit <= 0) {
        return blockSize;
    }
    return std::min(blockSize, limit - bytesAvailable());
}

void DirectDownloadReply::scheduleResume()
{
    if (_resumeQueued || !_socket || isFinished()) {
        return;
    }
    _resumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _resumeQueued = false;
            if (_socket && !isFinished() && (_socket->bytesAvailable() > 0 || _peerClosed)) {
                socketReadyRead();
            }
        },
        Qt::QueuedConnection);
}

void DirectDownloadReply::socketReadyRead()
{
    if (!_socket || isFinished()) {
        return;
    }
    const QPointer<DirectDownloadReply> guard(this);
    for (;;) {
        const qint64 want = room();
        if (want <= 0) {
            // reading on waits for the reader: readData resumes it
            break;
        }
        const QByteArray bytes = _socket->read(want);
        if (bytes.isEmpty()) {
            break;
        }
        _answerStarted = true;
        const qint64 before = _received;
        if (!consume(bytes)) {
            return;
        }
        if (_received > before) {
            Q_EMIT downloadProgress(_received, _total);
            if (!guard || isFinished() || !_socket) {
                return;
            }
            Q_EMIT readyRead();
            if (!guard || isFinished() || !_socket) {
                return;
            }
        }
    }
    if (_peerClosed && _socket->bytesAvailable() == 0 && !endOfInput()) {
        // cut short: what came stays readable
        fail(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
    }
}

bool DirectDownloadReply::consume(const QByteArray &bytes)
{
    HttpAnswerReader::State state = _reader.feed(bytes);
    if (state == HttpAnswerReader::State::HeadDone) {
        _total = _reader.chunked() ? -1 : _reader.contentLength();
        applyHead();
        if (isFinished()) {
            return false;
        }
        state = _reader.feed({});
    }
    return readerState(state);
}

bool DirectDownloadReply::readerState(HttpAnswerReader::State state)
{
    if (!_reader.body().isEmpty()) {
        appendBody(_reader.takeBody());
    }
    switch (state) {
    case HttpAnswerReader::State::NeedMore:
        return true;
    case HttpAnswerReader::State::Done:
        finishWithAnswer(!_reader.connectionClose() && _reader.leftover().isEmpty());
        return false;
    case HttpAnswerReader::State::HeadDone:
    case HttpAnswerReader::State::Failed:
        break;
    }
    fail(QNetworkReply::ProtocolFailure, tr("Invalid answer from the server"));
    return false;
}

void DirectDownloadReply::appendBody(const QByteArray &bytes)
{
    if (_bufferPos > 0) {
        _buffer.remove(0, _bufferPos);
        _bufferPos = 0;
    }
    if (_buffer.isEmpty()) {
        _buffer = bytes;
    } else {
        _buffer.append(bytes);
    }
    _received += bytes.size();
}

bool DirectDownloadReply::remoteClosed()
{
    _peerClosed = true;
    if (_socket->bytesAvailable() > 0) {
        // what the connection still holds is read first, as the reader makes room; the end is seen after it
        socketReadyRead();
        return true;
    }
    return endOfInput();
}

bool DirectDownloadReply::endOfInput()
{
    if (!_reader.bodyRunsToEnd()) {
        return false;
    }
    // an answer that ends with its connection
    readerState(_reader.endOfInput());
    return true;
}

void DirectDownloadReply::finishWithAnswer(bool reusable)
{
    if (isFinished()) {
        return;
    }
    releaseSocket(reusable);
    const QNetworkReply::NetworkError error = setStatusError();
    setFinished(true);
    const QPointer<DirectDownloadReply> guard(this);
    Q_EMIT downloadProgress(_received, _total < 0 ? _received : _total);
    if (guard && bytesAvailable() > 0) {
        Q_EMIT readyRead();
    }
    if (guard && error != QNetworkReply::NoError) {
        Q_EMIT errorOccurred(error);
    }
    if (guard) {
        Q_EMIT finished();
    }
}

void DirectDownloadReply::abort()
{
    if (isFinished()) {
        return;
    }
    _buffer.clear();
    _bufferPos = 0;
    QNetworkReply::close();
    DirectHttpReply::abort();
}

qint64 DirectDownloadReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (_buffer.size() - _bufferPos);
}

qint64 DirectDownloadReply::readData(char *data, qint64 maxlen)
{
    const qint64 left = _buffer.size() - _bufferPos;
    if (left <= 0) {
        return isFinished() ? -1 : 0;
    }
    if (maxlen <= 0) {
        return 0;
    }
    const qint64 count = std::min(maxlen, left);
    memcpy(data, _buffer.constData() + _bufferPos, static_cast<size_t>(count));
    _bufferPos += count;
    if (_bufferPos == _buffer.size()) {
        _buffer.clear();
        _bufferPos = 0;
    }
    scheduleResume();
    return count;
}

} // namespace Quarn
