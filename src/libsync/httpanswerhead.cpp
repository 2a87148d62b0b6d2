/*
 * Checks an HTTP answer one line at a time, as a state machine driven by _stage. addLine() counts
 * each line against the limits, strips its line break and hands the rest to the handler for the
 * current stage. An empty line after the headers leads on to the trailers or, after an interim
 * answer, back to a new status line; an empty line among the trailers ends the answer. Refusals go
 * through fail(), and from then on every further line is refused too.
 */
#include "httpanswerhead.h"

namespace Quarn {

namespace {

// a length of more digits than this does not fit, and no file is that large
constexpr qsizetype maxLengthDigits = 18;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) {
        return true;
    }
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// Strips spaces and tabs only. The result is a view into the caller's line, so whatever is kept
// beyond the call has to be copied with toByteArray().
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) {
        text.chop(1);
    }
    return text;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool HttpAnswerHead::isCleanValue(QByteArrayView value)
{
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up (UTF-8 text) would be negative and count as
        // below 0x20; the cast lets them pass.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

// headDone() is true in the Failed stage as well, so failed() is what tells a refusal apart.
HttpAnswerHead::Result HttpAnswerHead::fail(const char *why)
{
    _stage = Stage::Failed;
    _failure = why;
    return Result::Failed;
}

HttpAnswerHead::Result HttpAnswerHead::addLine(QByteArrayView line)
{
    if (_stage == Stage::Failed) {
        return Result::Failed;
    }
    if (_stage == Stage::Done) {
        return fail("lines after the end of the answer");
    }
    // Neither count is reset by a new status line, so a long run of interim answers still reaches
    // the limits.
    _size += line.size();
    ++_lines;
    if (_size > maxHeadSize) {
        return fail("answer head too large");
    }
    if (_lines > maxLines) {
        return fail("too many header lines");
    }
    if (!line.endsWith('\n')) {
        return fail("header line without line break");
    }
    // Exactly one LF and at most one CR are removed. A line ending in CR CR LF keeps a CR, which
    // the next check refuses.
    line.chop(1);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    // a CR or NUL left inside the line, or any other control character
    if (!isCleanValue(line)) {
        return fail("control character in the answer head");
    }
    switch (_stage) {
    case Stage::StatusLine:
        return statusLine(line);
    case Stage::Headers:
        return line.isEmpty() ? endOfHead() : headerLine(line, false);
    case Stage::Trailers:
        if (line.isEmpty()) {
            _stage = Stage::Done;
            return Result::TrailersDone;
        }
        return headerLine(line, true);
    // Both stages have returned above; they are listed to complete the switch.
    case Stage::Done:
    case Stage::Failed:
        break;
    }
    return fail("unexpected line");
}

HttpAnswerHead::Result HttpAnswerHead::statusLine(QByteArrayView line)
{
    QByteArrayView rest;
    if (line.startsWith("HTTP/1.1 ")) {
        _version = 11;
        rest = line.sliced(9);
    } else if (line.startsWith("HTTP/1.0 ")) {
        _version = 10;
        rest = line.sliced(9);
    } else if (line.startsWith("HTTP/2 ")) {
        _version = 20;
        rest = line.sliced(7);
    } else {
        return fail("not an HTTP/1.0, HTTP/1.1 or HTTP/2 status line");
    }
    // For "HTTP/1.1 200 OK" rest is "200 OK": three digits, then a space or the end. "2000" is
    // refused, as its fourth character is a digit.
    if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2])
        || (rest.size() > 3 && rest[3] != ' ')) {
        return fail("malformed status code");
    }
    _status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    if (_status < 100 || _status > 599) {
        return fail("status code out of range");
    }
    _reason = rest.size() > 4 ? trimmed(rest.sliced(4)).toByteArray() : QByteArray();
    // Each status line starts afresh, so what is set at HeadDone belongs to the final answer
    // alone.
    _headers.clear();
    _contentLength = -1;
    _chunked = false;
    _transferCoding = false;
    _stage = Stage::Headers;
    return Result::More;
}

HttpAnswerHead::Result HttpAnswerHead::headerLine(QByteArrayView line, bool trailer)
{
    // front() needs a non-empty line; addLine() deals with empty ones before calling this.
    if (line.front() == ' ' || line.front() == '\t') {
        // a folded line, obsolete and a way to hide a header from one reader and not another
        return fail("folded header line");
    }
    const qsizetype colon = line.indexOf(':');
    // Covers both a missing colon (-1) and an empty name (0).
    if (colon <= 0) {
        return fail(trailer ? "malformed trailer line" : "malformed header line");
    }
    const QByteArrayView name = line.first(colon);
    for (const char c : name) {
        // A space is no token character, so "Name : value" is refused as well.
        if (!isTokenChar(c)) {
            return fail("malformed header name");
        }
    }
    const QByteArrayView value = trimmed(line.sliced(colon + 1));
    if (trailer) {
        // trailers are checked, not used: framing and lengths come before the body
        if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding")) {
            return fail("framing header in the trailers");
        }
        return Result::More;
    }
    // Header lines of an interim answer are checked for form but neither stored nor used, so a
    // length given there cannot clash with the final one.
    if (_status >= 200) {
        if (equalsIgnoringCase(name, "Content-Length")) {
            if (value.isEmpty() || value.size() > maxLengthDigits) {
                return fail("malformed Content-Length");
            }
            qint64 length = 0;
            for (const char c : value) {
                if (!isDigit(c)) {
                    return fail("malformed Content-Length");
                }
                // With at most 18 digits the sum stays below the qint64 limit of about 9.2e18.
                // "120" goes 1, 12, 120.
                length = length * 10 + (c - '0');
            }
            // Numbers are compared, not text: "5" and "05" agree, "5" and "6" do not.
            if (_contentLength >= 0 && _contentLength != length) {
                return fail("disagreeing Content-Length values");
            }
            _contentLength = length;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            // The whole value has to match, so "gzip, chunked" is refused, and so is a second
            // Transfer-Encoding line.
            if (_transferCoding || !equalsIgnoringCase(value, "chunked")) {
                // a coding this client would not undo (gzip, or chunked twice) changes what the length means
                return fail("unsupported Transfer-Encoding");
            }
            _transferCoding = true;
            _chunked = true;
        }
        _headers.append({ name.toByteArray(), value.toByteArray() });
    }
    return Result::More;
}

HttpAnswerHead::Result HttpAnswerHead::endOfHead()
{
    // Has to come before the test for interim answers, which would otherwise take 101 as one of
    // them.
    if (_status == 101) {
        return fail("switching protocols without being asked to");
    }
    if (_status < 200) {
        // an interim answer ("100 Continue"): the final one follows
        _stage = Stage::StatusLine;
        return Result::More;
    }
    // Tested only now because the two headers may come in either order.
    if (_transferCoding && _contentLength >= 0) {
        return fail("Transfer-Encoding together with Content-Length");
    }
    if (_transferCoding && _version != 11) {
        return fail("Transfer-Encoding outside HTTP/1.1");
    }
    // what follows is the body; lines after it are trailers (chunked or HTTP/2)
    _stage = Stage::Trailers;
    return Result::HeadDone;
}

} // namespace Quarn
