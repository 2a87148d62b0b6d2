// The answer to a direct upload, read from the connection's bytes (HttpAnswerReader). The first byte holds flags
// (bit 0: the connection ends after the input), the next three the sizes of the pieces the rest arrives in, used
// in turn. The same answer fed in one piece must read the same, and so must it when the body is taken as it grows
// (as a download passes it on).

#include "fuzzsupport.h"

#include "httpanswerreader.h"

using namespace Quarn;

namespace {

struct Reading
{
    HttpAnswerReader::State state = HttpAnswerReader::State::NeedMore;
    int heads = 0;
};

// taken: when given, the body is taken after every piece and appended there
Reading readInPieces(HttpAnswerReader &reader, const QByteArray &answer, const uint8_t *sizes, bool connectionEnds,
    QByteArray *taken = nullptr)
{
    Reading reading;
    qsizetype at = 0;
    for (int turn = 0; at < answer.size(); ++turn) {
        // a zero size feeds nothing, which must not change anything either
        const qsizetype size = sizes[turn % 3];
        const QByteArray piece = answer.mid(at, size);
        at += piece.size();
        reading.state = reader.feed(piece);
        while (reading.state == HttpAnswerReader::State::HeadDone) {
            ++reading.heads;
            reading.state = reader.feed({});
        }
        if (reader.body().size() > at) {
            FuzzSupport::violated("the body is longer than what was fed", answer);
        }
        if (taken) {
            *taken += reader.takeBody();
        }
    }
    if (connectionEnds) {
        reading.state = reader.endOfInput();
    }
    if (taken) {
        *taken += reader.takeBody();
    }
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    const bool connectionEnds = data[0] & 1;
    // all zero sizes would feed nothing: at least one byte per turn then
    uint8_t sizes[3] = { data[1], data[2], data[3] };
    if (sizes[0] == 0 && sizes[1] == 0 && sizes[2] == 0) {
        sizes[0] = 1;
    }
    const QByteArray answer(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));

    HttpAnswerReader pieces;
    const Reading reading = readInPieces(pieces, answer, sizes, connectionEnds);
    using State = HttpAnswerReader::State;
    if (reading.heads > 1) {
        FuzzSupport::violated("more than one final head", answer);
    }
    if (pieces.body().size() + pieces.leftover().size() > answer.size()) {
        FuzzSupport::violated("body and leftover hold more than what was fed", answer);
    }
    if (reading.state == State::Done) {
        if (reading.heads != 1) {
            FuzzSupport::violated("an answer done without its head", answer);
        }
        if (!pieces.chunked() && pieces.contentLength() >= 0 && pieces.body().size() != pieces.contentLength()) {
            FuzzSupport::violated("a sized body of another length", answer);
        }
        if (pieces.status() < 200 || pieces.status() > 999) {
            FuzzSupport::violated("a final answer with an interim or invalid status", answer);
        }
        const QByteArray leftover = pieces.leftover();
        if (pieces.feed("more") != State::Done || pieces.leftover() != leftover + "more") {
            FuzzSupport::violated("input after the answer was not kept apart", answer);
        }
    }
    if (reading.state == State::Failed && pieces.feed("HTTP/1.1 200 OK\r\n\r\n") != State::Failed) {
        FuzzSupport::violated("a failed answer read on", answer);
    }

    HttpAnswerReader once;
    Reading onceReading;
    onceReading.state = once.feed(answer);
    while (onceReading.state == State::HeadDone) {
        ++onceReading.heads;
        onceReading.state = once.feed({});
    }
    if (connectionEnds) {
        onceReading.state = once.endOfInput();
    }
    if (onceReading.state != reading.state || onceReading.heads != reading.heads) {
        FuzzSupport::violated("the answer reads otherwise in pieces than in one", answer);
    }
    if (reading.state != State::Failed
        && (once.status() != pieces.status() || once.body() != pieces.takeBody() || once.headers() != pieces.headers()
            || once.connectionClose() != pieces.connectionClose())) {
        FuzzSupport::violated("the answer's parts differ in pieces and in one", answer);
    }
    if (reading.state == State::NeedMore && once.leftover() != pieces.leftover()) {
        FuzzSupport::violated("the unread input differs in pieces and in one", answer);
    }

    HttpAnswerReader taking;
    QByteArray taken;
    const Reading takingReading = readInPieces(taking, answer, sizes, connectionEnds, &taken);
    if (takingReading.state != reading.state || takingReading.heads != reading.heads) {
        FuzzSupport::violated("the answer reads otherwise when its body is taken as it grows", answer);
    }
    if (reading.state != State::Failed && (taken != once.body() || taking.leftover() != once.leftover())) {
        FuzzSupport::violated("a body taken as it grows differs from the body read in one", answer);
    }
    return 0;
}
