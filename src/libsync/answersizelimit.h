#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace Quarn {

// The largest picture (avatar, preview, icon) answer read, in bytes.
inline constexpr qint64 maxPictureAnswerSize = 4 * 1024 * 1024;

// Bounds the body of one answer: an answer whose announced length or whose body as it arrives is larger than the
// limit is refused at once. The limit counts what the reply holds unread and what a reader took through
// takeAvailable(); a reader that moves the body out of the reply by other means keeps only the unread part
// bounded. Refusing logs a warning, marks the limit exceeded and aborts the reply, which finishes at once with
// QNetworkReply::OperationCanceledError (its finished handlers find exceeded() set), and then emits refused();
// what came of the body is dropped. Lives as a child of its reply.
class VORLANSYNC_EXPORT AnswerSizeLimit : public QObject
{
    Q_OBJECT
public:
    // A limit below 0 bounds nothing. With limitReadAhead the reply's read buffer is bounded as well (see
    // limitReadBuffer); a reply whose reading was set up already keeps its own.
    AnswerSizeLimit(QNetworkReply *reply, qint64 maxSize, bool limitReadAhead = true);

    [[nodiscard]] qint64 maxSize() const { return _maxSize; }
    // Whether the answer was refused for its size.
    [[nodiscard]] bool exceeded() const { return _exceeded; }
    // The size that made it refused: announced or received.
    [[nodiscard]] qint64 refusedSize() const { return _refusedSize; }

    // Checks the announced length and what the reply holds at once, for a limit made after the answer's head came.
    void checkNow();
    // Moves what the reply holds now out of it, counted against the limit; empty once the limit is exceeded
    // (the reply was then aborted).
    QByteArray takeAvailable();
    // How much of an answer bounded by maxSize the network layer reads ahead at the most (see limitReadBuffer).
    [[nodiscard]] static qint64 readBufferFor(qint64 maxSize);
    // The user-facing text of a refused answer.
    [[nodiscard]] static QString errorText(qint64 maxSize);
    // Whether the network layer gave up decoding the reply's compressed answer. It names no reason then: the
    // decoded answer grew too large for the request, or the data was not valid.
    [[nodiscard]] static bool decodingFailed(const QNetworkReply &reply);
    // The user-facing text of such a reply.
    [[nodiscard]] static QString decodingFailedText();
    // The reply's error text, with the reason of a decoding failure named.
    [[nodiscard]] static QString replyErrorString(const QNetworkReply &reply);

Q_SIGNALS:
    // After the reply was aborted for its size; a handler may end the reply.
    void refused();

private:
    bool check();
    bool checkAnnounced();
    void limitReadBuffer();
    void refuse(const char *how, qint64 size);

    QPointer<QNetworkReply> _reply;
    qint64 _maxSize;
    qint64 _taken = 0;
    qint64 _refusedSize = 0;
    bool _exceeded = false;
};

} // namespace Quarn
