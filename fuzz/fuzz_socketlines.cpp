// The line reader of the socket API: what a local client writes, cut into lines with a maximum length. The
// first byte picks the limit, the second how the bytes arrive (as the socket API reads them, no more than the
// reader has room for, or in pieces of any size); every line given must be a line of the input, in order, within
// the limit, the buffer never holds more than one line and its end, and the stream is spoilt exactly when a line
// of the input is longer than the limit.

#include "fuzzsupport.h"

#include "socketlinereader.h"

#include <algorithm>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // Small limits find the edges; 0 refuses every non-empty line.
    const qsizetype limit = data[0] < 250 ? data[0] % 40 : qsizetype(data[0] - 249) * 1024;
    const bool asTheSocketReads = (data[1] & 0x80) == 0;
    const qsizetype piece = (data[1] & 0x7f) + 1;
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    // What a correct reader gives: the complete lines up to the first line (or unfinished rest) over the limit.
    QList<QByteArray> expected;
    bool expectSpoilt = false;
    qsizetype from = 0;
    for (;;) {
        const auto end = input.indexOf('\n', from);
        const auto length = (end < 0 ? input.size() : end) - from;
        if (length > limit) {
            expectSpoilt = true;
            break;
        }
        if (end < 0) {
            break;
        }
        expected.append(input.mid(from, length));
        from = end + 1;
    }

    SocketLineReader reader(limit);
    QList<QByteArray> given;
    const auto takeAll = [&] {
        while (auto line = reader.takeLine()) {
            if (line->size() > limit || line->contains('\n')) {
                FuzzSupport::violated("a line over the limit or with its end was given", *line);
            }
            given.append(*line);
        }
    };
    qsizetype fed = 0;
    while (fed < input.size() && !reader.isOverlong()) {
        qsizetype count = piece;
        if (asTheSocketReads) {
            const auto room = reader.room();
            if (room < 1) {
                FuzzSupport::violated("no room while the stream is not spoilt");
            }
            count = std::min(count, room);
        }
        count = std::min(count, input.size() - fed);
        reader.append(QByteArrayView(input).sliced(fed, count));
        fed += count;
        if (asTheSocketReads && reader.bufferedSize() > limit + 1) {
            FuzzSupport::violated("the reader holds more than one line and its end");
        }
        takeAll();
    }
    takeAll();
    if (reader.isOverlong() != expectSpoilt) {
        FuzzSupport::violated(expectSpoilt ? "a line over the limit was not refused" : "a stream within the limit was refused");
    }
    if (given != expected) {
        FuzzSupport::violated("the lines given are not the lines of the input");
    }
    if (reader.isOverlong() && (reader.append("x\n") || reader.takeLine() || reader.room() != 0)) {
        FuzzSupport::violated("a spoilt stream went on");
    }
    return 0;
}
