#include "answersizelimit.h"

#include "utility.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAnswerSizeLimit, "brelmont.sync.networkjob.answersize", QtInfoMsg)

namespace {
// more than one piece of an answer the network layer hands over at a time (the transfer library's are 512 KiB)
constexpr qint64 readAheadMargin = 1024 * 1024;

bool isRedirect(QNetworkReply *reply)
{
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400;
}
} // namespace

AnswerSizeLimit::AnswerSizeLimit(QNetworkReply *reply, qint64 maxSize, bool limitReadAhead)
    : QObject(reply)
    , _reply(reply)
    , _maxSize(maxSize)
{
    if (_maxSize < 0) {
        return;
    }
    if (limitReadAhead) {
        limitReadBuffer();
    }
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, limitReadAhead] {
        if (!_reply || _exceeded) {
            return;
        }
        if (limitReadAhead) {
            // once more: the network layer may have taken the request on before the first time
            limitReadBuffer();
        }
        checkAnnounced();
    });
    connect(reply, &QIODevice::readyRead, this, &AnswerSizeLimit::check);
}

void AnswerSizeLimit::limitReadBuffer()
{
    // The network layer reads no further ahead than this: the rest of a larger answer waits with the connection,
    // which the refusal closes, instead of piling up on its way to a reply that will drop it. The layer stops once
    // it holds the buffer's worth, which is a piece over the limit: an answer over the limit always gets over it in
    // view, and is refused there, not after twice the limit came in.
    const auto wanted = readBufferFor(_maxSize);
    const auto buffer = _reply->readBufferSize();
    if (buffer == 0 || buffer > wanted) {
        _reply->setReadBufferSize(wanted);
    }
}

qint64 AnswerSizeLimit::readBufferFor(qint64 maxSize)
{
    return maxSize + readAheadMargin;
}

bool AnswerSizeLimit::checkAnnounced()
{
    // A redirect's own body is not the answer; its announced length says nothing about the target's.
    if (isRedirect(_reply)) {
        return true;
    }
    bool known = false;
    const auto length = _reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > _maxSize) {
        refuse("announced", length);
        return false;
    }
    return true;
}

void AnswerSizeLimit::checkNow()
{
    if (_maxSize < 0 || !_reply || _exceeded || _reply->isFinished()) {
        return;
    }
    if (checkAnnounced()) {
        check();
    }
}

bool AnswerSizeLimit::check()
{
    if (_exceeded) {
        return false;
    }
    if (_maxSize < 0 || !_reply) {
        return true;
    }
    const auto received = _taken + _reply->bytesAvailable();
    if (received > _maxSize) {
        refuse("received", received);
        return false;
    }
    return true;
}

QByteArray AnswerSizeLimit::takeAvailable()
{
    if (!_reply || !check()) {
        return {};
    }
    const auto bytes = _reply->read(_reply->bytesAvailable());
    _taken += bytes.size();
    return bytes;
}

void AnswerSizeLimit::refuse(const char *how, qint64 size)
{
    _exceeded = true;
    _refusedSize = size;
    qCWarning(lcAnswerSizeLimit) << "Refusing the answer of" << _reply->url().toDisplayString(QUrl::RemoveUserInfo)
                                 << how << size << "bytes, more than" << _maxSize;
    // Emits finished at once, whose handlers find the limit exceeded; what arrived is dropped with the reply. A
    // handler that ends the reply at once would pull it away under its own abort: they hear of it afterwards.
    _reply->abort();
    Q_EMIT refused();
}

QString AnswerSizeLimit::errorText(qint64 maxSize)
{
    return tr("The server's answer is too large: it is more than %1, the most this request reads. The answer was "
              "not read.")
        .arg(Utility::octetsToString(maxSize));
}

bool AnswerSizeLimit::decodingFailed(const QNetworkReply &reply)
{
    if (reply.error() == QNetworkReply::NoError) {
        return false;
    }
    // The network layer's own text, with the reason it leaves empty.
    static const auto unnamed = QCoreApplication::translate("QHttp", "Decompression failed: %1").arg(QString());
    return reply.errorString().trimmed() == unnamed.trimmed();
}

QString AnswerSizeLimit::decodingFailedText()
{
    return tr("The server's compressed answer could not be read: decoded, it is larger than this request reads, or "
              "it is not valid compressed data.");
}

QString AnswerSizeLimit::replyErrorString(const QNetworkReply &reply)
{
    return decodingFailed(reply) ? decodingFailedText() : reply.errorString();
}

} // namespace Quarn
