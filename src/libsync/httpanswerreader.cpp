/*
 * Turns the raw bytes of a connection into one parsed answer. feed() appends to _input and runs
 * step() until more bytes are needed or there is something to report; step() consumes _input from
 * the front, filling the status, the headers and _body. _stage is the position within the answer,
 * while _state is what the caller was last told, so the two can differ. After HeadDone the caller
 * feeds again for the body, and endOfInput() settles an answer that gives no length.
 */
#include "httpanswerreader.h"

#include <algorithm>

namespace Quarn {

namespace {

// Compares whole list items: "gzip, Chunked" contains the token "chunked", "xchunked" does not.
bool headerValueHasToken(const QByteArray &value, const char *token)
{
    const auto parts = value.split(',');
    return std::any_of(parts.cbegin(), parts.cend(),
        [token](const QByteArray &part) { return part.trimmed().compare(token, Qt::CaseInsensitive) == 0; });
}

} // namespace

HttpAnswerReader::State HttpAnswerReader::feed(const QByteArray &bytes)
{
    // Failure is final: later bytes are not even stored.
    if (_state == State::Failed) {
        return _state;
    }
    _input += bytes;
    // Reached for bytes beyond the answer, which stay in _input for leftover(), and for an answer
    // without a body, whose stage is already Done while HeadDone was being reported.
    if (_stage == Stage::Done) {
        _state = State::Done;
        return _state;
    }
    // Clears a HeadDone from the previous call; left in place, it would end the loop after one
    // step and be reported again.
    _state = State::NeedMore;
    while (step()) {
        if (_state != State::NeedMore) {
            return _state;
        }
    }
    return _state;
}

HttpAnswerReader::State HttpAnswerReader::endOfInput()
{
    // The empty feed turns a HeadDone still pending on a finished answer into Done, and leaves
    // Failed as it is.
    if (_state == State::Failed || _stage == Stage::Done) {
        return feed({});
    }
    // Bytes that came along with the head may still be in _input, as feed() stops at HeadDone. The
    // empty feed moves them to _body before the answer is closed.
    if (bodyRunsToEnd()) {
        // the answer ends with its connection
        feed({});
        _connectionClose = true;
        _stage = Stage::Done;
        _state = State::Done;
        return _state;
    }
    // cut short
    failed();
    return _state;
}

bool HttpAnswerReader::bodyRunsToEnd() const
{
    // The stage matters: before the body, a _contentLength of -1 only means that the headers have
    // not been evaluated.
    return _state != State::Failed && _stage == Stage::Body && !_chunked && _contentLength < 0;
}

qsizetype HttpAnswerReader::lineEnd(qsizetype from) const
{
    // The two limits agree. With 262144 bytes and no line break, the last byte may be the CR of a
    // line of 262143, which is still allowed; one byte more and the line can only be too long.
    const qsizetype end = _input.indexOf("\r\n", from);
    // a line is bounded however it arrives, in one read or byte by byte: the head's lines, a chunk's size line
    // and the line after the last chunk alike
    if ((end < 0 && _input.size() - from > maxHeadSize) || (end >= 0 && end - from >= maxHeadSize)) {
        return lineTooLong;
    }
    return end;
}

std::optional<QByteArray> HttpAnswerReader::takeLine()
{
    const qsizetype end = lineEnd();
    if (end == lineTooLong) {
        failed();
        return std::nullopt;
    }
    if (end < 0) {
        return std::nullopt;
    }
    // The line has to be copied out before remove() shifts the input; the 2 is its CR LF.
    QByteArray line = _input.left(end);
    _input.remove(0, end + 2);
    return line;
}

// Returns true so that step() can return it directly: feed() then sees the Failed state and stops,
// where false would read as a wait for more input.
bool HttpAnswerReader::failed()
{
    _state = State::Failed;
    return true;
}

bool HttpAnswerReader::step()
{
    switch (_stage) {
    case Stage::StatusLine: {
        const auto taken = takeLine();
        if (!taken) {
            // more input is needed, or the line was too long
            return _state == State::Failed;
        }
        const QByteArray &line = *taken;
        const auto parts = line.split(' ');
        bool ok = false;
        // ok stays false when the line does not start with "HTTP/1." or has no second part, so the
        // next test refuses it.
        _status = parts.size() >= 2 && line.startsWith("HTTP/1.") ? parts.at(1).toInt(&ok) : 0;
        if (!ok || _status < 100 || _status > 999) {
            return failed();
        }
        // Cut from the line, not from parts, to keep spaces in the reason: for "HTTP/1.1 404 Not
        // Found" it starts at 8 + 3 + 2 = 13.
        _reason = parts.size() > 2 ? line.mid(parts.at(0).size() + parts.at(1).size() + 2) : QByteArray();
        // Only the default for the version; a Connection header can change it either way once the
        // head is complete.
        _connectionClose = line.startsWith("HTTP/1.0");
        _headers.clear();
        _stage = Stage::Headers;
        return true;
    }
    case Stage::Headers: {
        const auto taken = takeLine();
        if (!taken) {
            // more input is needed, or the line was too long
            return _state == State::Failed;
        }
        const QByteArray &line = *taken;
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                return failed();
            }
            // a server that keeps sending header lines is refused
            if (_headers.size() >= maxHeaderLines) {
                return failed();
            }
            _headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
            return true;
        }
        if (_status < 200) {
            // an interim answer ("100 Continue"): the real one follows
            _stage = Stage::StatusLine;
            return true;
        }
        _contentLength = -1;
        _chunked = false;
        for (const auto &header : std::as_const(_headers)) {
            if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                _contentLength = header.second.toLongLong(&ok);
                if (!ok || _contentLength < 0) {
                    return failed();
                }
            } else if (header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                _chunked = headerValueHasToken(header.second, "chunked");
            } else if (header.first.compare("Connection", Qt::CaseInsensitive) == 0) {
                if (headerValueHasToken(header.second, "close")) {
                    _connectionClose = true;
                } else if (headerValueHasToken(header.second, "keep-alive")) {
                    _connectionClose = false;
                }
            }
        }
        // These answers have no body whatever their headers say. A 304 may carry the length of the
        // file it stands for, and waiting for those bytes would never end.
        if (_status == 204 || _status == 304) {
            _contentLength = 0;
            _chunked = false;
        }
        // Chunked wins over a length, even one of 0. HeadDone is reported also when the stage is
        // already Done, so the caller sees the head before the end.
        _stage = (!_chunked && _contentLength == 0) ? Stage::Done : Stage::Body;
        _state = State::HeadDone;
        return true;
    }
    case Stage::Body: {
        if (_chunked) {
            // -1 means a size line comes next; 0 or more means the data of a chunk, or the line
            // break after it, is still due.
            if (_chunkLeft < 0) {
                const qsizetype end = lineEnd();
                if (end == lineTooLong) {
                    return failed();
                }
                if (end < 0) {
                    return false;
                }
                bool ok = false;
                const QByteArray sizeLine = _input.left(end);
                // The size is hexadecimal and anything after a semicolon is ignored: "1A;x=1"
                // gives 26.
                const qint64 size = sizeLine.split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    return failed();
                }
                if (size == 0) {
                    // the last chunk; trailers are not used
                    const qsizetype trailerEnd = lineEnd(end + 2);
                    if (trailerEnd == lineTooLong) {
                        return failed();
                    }
                    if (trailerEnd < 0) {
                        // the size line is read again with the rest
                        return false;
                    }
                    _input.remove(0, trailerEnd + 2);
                    _stage = Stage::Done;
                    _state = State::Done;
                    return true;
                }
                _input.remove(0, end + 2);
                _chunkLeft = size;
            }
            // A chunk may come in pieces: with 26 bytes due and 10 in the input, 10 go to the body
            // and 16 remain.
            const qint64 take = std::min<qint64>(_chunkLeft, _input.size());
            _body += _input.left(take);
            _input.remove(0, take);
            _chunkLeft -= take;
            if (_chunkLeft > 0) {
                return false;
            }
            // Leaving 0 here, not -1, makes the next call take no data and wait for the line break
            // again instead of reading it as a size line.
            if (_input.size() < 2) {
                _chunkLeft = 0;
                return false;
            }
            // the line break after the chunk's data
            _input.remove(0, 2);
            _chunkLeft = -1;
            return true;
        }
        if (_contentLength < 0) {
            // up to the end of the connection
            _body += _input;
            _input.clear();
            return false;
        }
        // counted apart from the body kept here, which the caller may take as it grows
        const qint64 take = std::min<qint64>(_contentLength - _bodyRead, _input.size());
        _body += _input.left(take);
        // Only the answer's own bytes go: with 40 still due and 50 in the input, 10 stay for
        // leftover().
        _input.remove(0, take);
        _bodyRead += take;
        if (_bodyRead < _contentLength) {
            return false;
        }
        _stage = Stage::Done;
        _state = State::Done;
        return true;
    }
    case Stage::Done:
        _state = State::Done;
        return true;
    }
    return false;
}

} // namespace Quarn
