#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace Quarn {

// The head of an HTTP answer as the transfer library hands it over, one line at a time (status lines of interim
// and final answers, header lines, the empty line that ends a head, and the trailer lines of a chunked body). The
// library reads the framing itself; this is the stricter look at what it lets through before anything of it is
// used: the whole head is bounded in size and lines, every value is free of control characters, a body length is
// plain decimal digits and agrees with itself, a transfer coding is "chunked" and never comes with a length, and
// an answer that would switch protocols is refused. What fails here fails the whole answer.
class VORLANSYNC_EXPORT HttpAnswerHead
{
public:
    enum class Result {
        // go on with the next line
        More,
        // the head of the final answer is complete (once per answer)
        HeadDone,
        // the trailers of a chunked body are complete
        TrailersDone,
        // not an answer this client accepts; failure() says why
        Failed,
    };

    // the heads of one answer (interim answers and trailers included) larger than this are refused
    static constexpr qint64 maxHeadSize = 256 * 1024;
    // nor do they need more than this many lines
    static constexpr qsizetype maxLines = 1000;

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // One line, with its line break (LF or CRLF) as it came.
    Result addLine(QByteArrayView line);

    [[nodiscard]] bool headDone() const { return _stage != Stage::StatusLine && _stage != Stage::Headers; }
    [[nodiscard]] bool failed() const { return _stage == Stage::Failed; }
    [[nodiscard]] const QByteArray &failure() const { return _failure; }

    // of the final answer once its head is done
    [[nodiscard]] int status() const { return _status; }
    [[nodiscard]] const QByteArray &reason() const { return _reason; }
    // 10 for HTTP/1.0, 11 for HTTP/1.1, 20 for HTTP/2
    [[nodiscard]] int version() const { return _version; }
    // names and values trimmed, in the order sent
    [[nodiscard]] const Headers &headers() const { return _headers; }
    // -1 when the answer does not give one
    [[nodiscard]] qint64 contentLength() const { return _contentLength; }
    [[nodiscard]] bool chunked() const { return _chunked; }

    // Whether a header value may be passed on: no control characters but tabs (a CR or NUL in an ETag or file id
    // would end up in the journal and in the next request's headers).
    static bool isCleanValue(QByteArrayView value);

private:
    enum class Stage {
        StatusLine,
        Headers,
        Trailers,
        Done,
        Failed,
    };

    Result fail(const char *why);
    Result statusLine(QByteArrayView line);
    Result headerLine(QByteArrayView line, bool trailer);
    Result endOfHead();

    Stage _stage = Stage::StatusLine;
    qint64 _size = 0;
    qsizetype _lines = 0;
    int _status = 0;
    int _version = 0;
    QByteArray _reason;
    Headers _headers;
    qint64 _contentLength = -1;
    bool _chunked = false;
    bool _transferCoding = false;
    QByteArray _failure;
};

} // namespace Quarn
