#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace Quarn {

// Cuts the byte stream of one socket connection into lines that end with "\n". It holds at most one
// unfinished line: a line longer than the limit (without its end) spoils the stream, the lines before it are
// still given, and then nothing more is taken or given, as the connection is to be dropped.
class SocketLineReader
{
public:
    explicit SocketLineReader(qsizetype maxLineLength);

    // Takes bytes in; false when the stream is spoilt (the bytes are then dropped).
    bool append(QByteArrayView bytes);
    // The next complete line without its "\n"; none when no line is complete.
    [[nodiscard]] std::optional<QByteArray> takeLine();

    // Whether a line went over the limit and every line before it has been taken.
    [[nodiscard]] bool isOverlong() const { return _spoilt && _complete == _start; }
    // How many bytes append should be given at most now: what the unfinished line may still grow by, and its
    // end. Never 0 unless the stream is spoilt.
    [[nodiscard]] qsizetype room() const;
    [[nodiscard]] qsizetype bufferedSize() const { return _buffer.size() - _start; }
    [[nodiscard]] qsizetype maxLineLength() const { return _maxLineLength; }

private:
    QByteArray _buffer;
    qsizetype _maxLineLength;
    qsizetype _start = 0; // where the next line starts
    qsizetype _complete = 0; // end of the complete lines held (after the last "\n" seen)
    bool _spoilt = false;
};

} // namespace Quarn
