#include "socketlinereader.h"

#include <algorithm>

namespace Quarn {

SocketLineReader::SocketLineReader(qsizetype maxLineLength)
    : _maxLineLength(std::max<qsizetype>(maxLineLength, 0))
{
}

bool SocketLineReader::append(QByteArrayView bytes)
{
    if (_spoilt) {
        return false;
    }
    if (_start > 0 && _start * 2 >= _buffer.size()) {
        // What has been taken goes, so that the buffer holds little more than one line.
        _buffer.remove(0, _start);
        _complete -= _start;
        _start = 0;
    }
    // Positions count over the buffer followed by the new bytes.
    const qsizetype held = _buffer.size();
    qsizetype lineStart = _complete;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const qsizetype position = held + i;
        if (bytes[i] == '\n') {
            lineStart = position + 1;
        } else if (position + 1 - lineStart > _maxLineLength) {
            // Only the complete lines before this one are kept.
            if (lineStart <= held) {
                _buffer.truncate(lineStart);
            } else {
                _buffer.append(bytes.first(lineStart - held));
            }
            _complete = lineStart;
            _spoilt = true;
            return false;
        }
    }
    _buffer.append(bytes);
    _complete = lineStart;
    return true;
}

std::optional<QByteArray> SocketLineReader::takeLine()
{
    if (_start >= _complete) {
        return std::nullopt;
    }
    const auto end = _buffer.indexOf('\n', _start);
    QByteArray line = _buffer.mid(_start, end - _start);
    _start = end + 1;
    if (_start == _buffer.size()) {
        _buffer.clear();
        _start = 0;
        _complete = 0;
    }
    return line;
}

qsizetype SocketLineReader::room() const
{
    if (_spoilt) {
        return 0;
    }
    // The unfinished line may grow to the limit and then take its "\n".
    return _maxLineLength + 1 - (_buffer.size() - _complete);
}

} // namespace Quarn
