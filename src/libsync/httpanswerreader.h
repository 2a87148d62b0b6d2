#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>
#include <utility>

namespace Quarn {

// Reads an HTTP/1.1 answer from the bytes of a connection as they come: the status line, the header lines,
// interim answers ("100 Continue"), and a body sized by Content-Length, sent in chunks, or running to the end of
// the connection. The bytes come from the server, so every line and count is bounded and checked; what does not
// read as an answer fails the whole answer.
class VORLANSYNC_EXPORT HttpAnswerReader
{
public:
    enum class State {
        // more bytes are needed
        NeedMore,
        // the head of the final answer is read (once per answer): status, reason and headers can be applied;
        // feed again, also with no bytes, to go on with the body
        HeadDone,
        // the answer is complete; bytes after it stay in leftover()
        Done,
        // not an answer this reader accepts
        Failed,
    };

    // an answer's head larger than this is refused, as is a line of this length or longer
    static constexpr qint64 maxHeadSize = 256 * 1024;
    // an answer head never needs more than this many header lines
    static constexpr qsizetype maxHeaderLines = 1000;

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Appends bytes and reads as far as they go.
    State feed(const QByteArray &bytes);
    // The connection ended: completes an answer whose body runs to the end of the connection; any other answer
    // not yet complete fails.
    State endOfInput();

    [[nodiscard]] State state() const { return _state; }
    // whether the body being read ends only with the connection
    [[nodiscard]] bool bodyRunsToEnd() const;

    // set as soon as a status line is read, interim answers included
    [[nodiscard]] int status() const { return _status; }
    [[nodiscard]] const QByteArray &reason() const { return _reason; }
    // of the final answer once its head is done; names and values trimmed, in the order sent
    [[nodiscard]] const Headers &headers() const { return _headers; }
    // -1 when the answer does not give it
    [[nodiscard]] qint64 contentLength() const { return _contentLength; }
    [[nodiscard]] bool chunked() const { return _chunked; }
    // the server ends the connection after this answer (HTTP/1.0, "Connection: close")
    [[nodiscard]] bool connectionClose() const { return _connectionClose; }
    [[nodiscard]] const QByteArray &body() const { return _body; }
    QByteArray takeBody() { return std::exchange(_body, {}); }
    // input not read (yet): after Done, the bytes the server sent beyond the answer
    [[nodiscard]] const QByteArray &leftover() const { return _input; }

private:
    enum class Stage {
        StatusLine,
        Headers,
        Body,
        Done,
    };

    // one step; false when more input is needed
    bool step();
    // Where the line of input that starts at from ends (the index of its line break), -1 while it has not all
    // come, or lineTooLong.
    static constexpr qsizetype lineTooLong = -2;
    [[nodiscard]] qsizetype lineEnd(qsizetype from = 0) const;
    // The next line of input without its line break, taken from the input; none while it has not all come, or
    // when it is too long (the reader has failed then).
    std::optional<QByteArray> takeLine();
    bool failed();

    Stage _stage = Stage::StatusLine;
    State _state = State::NeedMore;
    QByteArray _input;
    int _status = 0;
    QByteArray _reason;
    Headers _headers;
    qint64 _contentLength = -1;
    // body bytes read of an answer sized by Content-Length
    qint64 _bodyRead = 0;
    bool _chunked = false;
    qint64 _chunkLeft = -1;
    bool _connectionClose = false;
    QByteArray _body;
};

} // namespace Quarn
