// The reader of HTTP/1.1 answers under the direct upload: every answer must read the same whether it arrives in
// one piece, byte by byte or in odd pieces, and every bound must hold however the bytes are split.

#include "httpanswerreader.h"

#include <QTest>

using namespace Quarn;

using State = HttpAnswerReader::State;

// State is a column type of the test table, so it has to be known to QVariant. The macro
// specialises a Qt template and therefore stands outside any namespace, with the full name spelled
// out.
Q_DECLARE_METATYPE(Quarn::HttpAnswerReader::State)

namespace {

// The rows below show how the bound is meant: it counts one line without its line break, maxHead -
// 1 bytes pass and maxHead bytes fail. It does not cap the head as a whole, since the accepted
// long header comes with a status line and a second header.
constexpr qint64 maxHead = HttpAnswerReader::maxHeadSize;

// What feedAll saw: the state after the last call, and how often the reader stopped at HeadDone.
// Without any pieces and without an end of the connection the state stays NeedMore.
struct Outcome
{
    State state = State::NeedMore;
    int heads = 0;
};

// Feeds the pieces as a connection would hand them over, going on after each head as the reply does. With taken,
// the body is taken as it grows after every piece, as a download passes it on, and appended there.
Outcome feedAll(
    HttpAnswerReader &reader, const QList<QByteArray> &pieces, bool connectionEnds, QByteArray *taken = nullptr)
{
    Outcome outcome;
    for (const auto &piece : pieces) {
        outcome.state = reader.feed(piece);
        // The reader stops at the end of a head even when the same piece goes on with body bytes.
        // Feeding nothing makes it go on with what it already holds; without this loop an answer
        // arriving in one piece would stay at HeadDone.
        while (outcome.state == State::HeadDone) {
            ++outcome.heads;
            outcome.state = reader.feed({});
        }
        if (taken) {
            *taken += reader.takeBody();
        }
    }
    if (connectionEnds) {
        // The end of the connection decides what NeedMore left open: a body without a size becomes
        // Done, a sized or chunked one that is still short becomes Failed.
        outcome.state = reader.endOfInput();
        if (taken) {
            *taken += reader.takeBody();
        }
    }
    return outcome;
}

// Cuts the bytes into pieces of pieceSize, the last one shorter: 10 bytes by 7 give pieces of 7
// and 3. Empty input gives no pieces. The size must be above zero, or the loop would not move on.
QList<QByteArray> split(const QByteArray &bytes, qsizetype pieceSize)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
        pieces.append(bytes.mid(at, pieceSize));
    }
    return pieces;
}

// Joins name and value with one colon and space, so a row compares the parsed pair and not the
// original spacing: "Content-Length:<tab>0" is expected as "Content-Length: 0".
QByteArrayList headerLines(const HttpAnswerReader &reader)
{
    QByteArrayList lines;
    for (const auto &header : reader.headers()) {
        lines.append(header.first + ": " + header.second);
    }
    return lines;
}

// The count includes the Content-Length line, so the loop starts at 1: a count of 3 gives
// Content-Length, X-H1 and X-H2. The zero length lets the answer be complete right after its head.
QByteArray manyHeaders(int count)
{
    QByteArray head = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n";
    for (int i = 1; i < count; ++i) {
        head += "X-H" + QByteArray::number(i) + ": v\r\n";
    }
    return head + "\r\n";
}

// Builds one header line of exactly lineLength bytes, its line break not counted. The name with
// colon and space takes 8 of them and the value the rest, so lineLength must be at least 8.
QByteArray withLongHeader(qsizetype lineLength)
{
    const QByteArray name = "X-Long: ";
    return "HTTP/1.1 201 Created\r\n" + name + QByteArray(lineLength - name.size(), 'a')
        + "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace

// Qt Test runs a test function once for each row of the function with the same name and "_data".
// The rows hold raw answers and what to expect; the test functions choose how the bytes are split
// and use a new reader for each split, as a reader carries its state from call to call.
class TestHttpAnswerReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testAnswers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("connectionEnds");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArrayList>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("leftover");
        QTest::addColumn<bool>("connectionClose");

        // The values must be streamed in the order of the columns above, which differs from the
        // order of the parameters: connectionEnds comes last here so that most rows can leave it
        // out.
        const auto ok = [](const char *name, const QByteArray &input, int status, const QByteArrayList &headers,
                            const QByteArray &body, const QByteArray &leftover = {}, bool close = false,
                            bool connectionEnds = false) {
            QTest::newRow(name) << input << connectionEnds << State::Done << status << headers << body << leftover
                                << close;
        };
        // The values after the state are fillers that keep the row complete. testAnswers goes on
        // to the next piece size before it fetches them.
        const auto bad = [](const char *name, const QByteArray &input, bool connectionEnds = false) {
            QTest::newRow(name) << input << connectionEnds << State::Failed << -1 << QByteArrayList() << QByteArray()
                                << QByteArray() << false;
        };

        ok("content length", "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nETag: \"e1\"\r\n\r\nhello", 201,
            { "Content-Length: 5", "ETag: \"e1\"" }, "hello");
        ok("names and values trimmed, repeats kept in order",
            "HTTP/1.1 200 OK\r\nSet-Cookie:  a=1 \r\nset-cookie:b=2\r\nContent-Length:\t0\r\n\r\n", 200,
            { "Set-Cookie: a=1", "set-cookie: b=2", "Content-Length: 0" }, {});
        // The sizes 5 and 6 cover "hello" and " world" with its leading space. What follows the
        // semicolon is dropped, also when a space stands before it or the chunk is the last one.
        ok("chunked with extensions",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=\"v\"\r\nhello\r\n6 ; x\r\n world\r\n"
            "0;last\r\n\r\n",
            200, { "Transfer-Encoding: chunked" }, "hello world");
        // Chunk sizes are hexadecimal: A announces the ten digits that follow.
        ok("chunked among other codings, case apart",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", 200,
            { "Transfer-Encoding: gzip, Chunked" }, "0123456789");
        // If the length counted, the reader would wait for 99 bytes; the chunks end the answer
        // after two.
        ok("chunked wins over a length",
            "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200,
            { "Content-Length: 99", "Transfer-Encoding: chunked" }, "ab");
        // The chunk's four bytes are themselves two line breaks, followed by the one that closes
        // the chunk. This reads correctly only if the data is counted by its size and not searched
        // for a line end.
        ok("a chunk holding line breaks",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\r\n\r\n\r\n0\r\n\r\n", 200,
            { "Transfer-Encoding: chunked" }, "\r\n\r\n");
        // After the size line of the last chunk the reader takes one more line, whatever it holds,
        // and is done. Here that is the trailer, so the empty line behind it is left over.
        ok("trailer after the last chunk stays as leftover",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-T: v\r\n\r\n", 200,
            { "Transfer-Encoding: chunked" }, "x", "\r\n");
        // Nothing sizes this body, so it is complete only when the connection ends, its last line
        // break belongs to it, and the connection counts as closing without a header saying so.
        ok("body to the end of the connection", "HTTP/1.1 200 OK\r\n\r\nall of it\r\n", 200, {}, "all of it\r\n", {},
            true, true);
        // The header of the interim answer must not show up among those of the final one.
        ok("100 Continue then 201",
            "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 201,
            { "Content-Length: 2" }, "ok");
        ok("two interim answers",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204, {}, {});
        ok("204 without a body despite its length", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", 204,
            { "Content-Length: 10" }, {});
        // The status rules out a body before the coding is looked at, so the chunk bytes are not
        // read as chunks and stay as leftover.
        ok("304 without a body despite chunked",
            "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 304,
            { "Transfer-Encoding: chunked" }, {}, "0\r\n\r\n");
        ok("HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, { "Content-Length: 2" }, "ok", {},
            true);
        ok("HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", 200,
            { "Connection: Keep-Alive", "Content-Length: 0" }, {}, {}, false);
        ok("Connection: close", "HTTP/1.1 500 Oops\r\nConnection: x, close\r\nContent-Length: 0\r\n\r\n", 500,
            { "Connection: x, close", "Content-Length: 0" }, {}, {}, true);
        ok("leftover after a sized answer", "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200", 201,
            { "Content-Length: 2" }, "ok", "HTTP/1.1 200");
        QByteArrayList allowed = { "Content-Length: 0" };
        // Repeats the lines of manyHeaders in the same order, as the header lists are compared
        // position by position.
        for (int i = 1; i < HttpAnswerReader::maxHeaderLines; ++i) {
            allowed.append("X-H" + QByteArray::number(i) + ": v");
        }
        ok("as many header lines as allowed", manyHeaders(HttpAnswerReader::maxHeaderLines), 201, allowed, {});
        ok("header line just below the bound", withLongHeader(maxHead - 1), 201,
            { "X-Long: " + QByteArray(maxHead - 1 - 8, 'a'), "Content-Length: 0" }, {});

        bad("HTTP/2 status line", "HTTP/2 200 OK\r\n\r\n");
        bad("other protocol", "ICY 200 OK\r\n\r\n");
        bad("no status code", "HTTP/1.1\r\n\r\n");
        bad("status not a number", "HTTP/1.1 2x0 OK\r\n\r\n");
        bad("status below 100", "HTTP/1.1 099 Low\r\n\r\n");
        bad("status above 999", "HTTP/1.1 1000 High\r\n\r\n");
        bad("bad status line after an interim answer", "HTTP/1.1 100 Continue\r\n\r\ngarbage\r\n");
        bad("header without colon", "HTTP/1.1 200 OK\r\nContent-Length 0\r\n\r\n");
        bad("header without name", "HTTP/1.1 200 OK\r\n: 0\r\n\r\n");
        bad("too many header lines", manyHeaders(HttpAnswerReader::maxHeaderLines + 1));
        bad("header line at the bound", withLongHeader(maxHead));
        // "HTTP/1.1 200 " is 13 bytes long, so the line has exactly maxHead. It does end, unlike
        // in the next two rows, where the reader must give up without ever seeing a line break
        // instead of asking for more.
        bad("status line at the bound", "HTTP/1.1 200 " + QByteArray(maxHead - 13, 'r') + "\r\n\r\n");
        bad("endless status line", "HTTP/1.1 200 " + QByteArray(maxHead, 'r'));
        bad("endless header line", "HTTP/1.1 200 OK\r\nX: " + QByteArray(maxHead, 'v'));
        bad("negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n");
        // Twelve body bytes follow, so a parser that stopped at the first letter and took 12 would
        // find a complete answer.
        bad("garbage length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nxxxxxxxxxxxx");
        bad("empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n");
        // The number is beyond the range of 64 bits, so it must be refused and not wrapped or cut
        // to some other length.
        bad("overlong length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n");
        bad("bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        bad("endless chunk size line",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + QByteArray(maxHead, 'e'));
        bad("chunk size line at the bound",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + QByteArray(maxHead, 'e')
                + "\r\nhello\r\n0\r\n\r\n");
        bad("endless line after the last chunk",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + QByteArray(maxHead + 1, 't'));
        bad("negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n");
        bad("empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n");
        // In this and the next two rows the bytes are fine as far as they go; it is the end of the
        // connection that turns NeedMore into Failed.
        bad("sized body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true);
        bad("chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true);
        bad("head cut short", "HTTP/1.1 200 OK\r\nContent-Le", true);
    }

    void testAnswers()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, connectionEnds);
        QFETCH(State, state);

        // byte by byte splits every line break; long inputs go in odd pieces to keep the run short
        const QList<qsizetype> pieceSizes = input.size() < 64 * 1024 ? QList<qsizetype> { input.size(), 1, 7 }
                                                                     : QList<qsizetype> { input.size(), 4093, 100003 };
        // An input of 200000 bytes, for example, is read whole, then in 49 pieces of 4093, then in
        // 2 of 100003.
        for (const qsizetype pieceSize : pieceSizes) {
            const QByteArray how = "pieces of " + QByteArray::number(pieceSize);
            HttpAnswerReader reader;
            const Outcome outcome = feedAll(reader, split(input, pieceSize), connectionEnds);
            QVERIFY2(outcome.state == state, how);
            QCOMPARE(reader.state(), state);
            if (state == State::Failed) {
                // a failed reader stays failed
                QCOMPARE(reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), State::Failed);
                continue;
            }
            QFETCH(int, status);
            QFETCH(QByteArrayList, headers);
            QFETCH(QByteArray, body);
            QFETCH(QByteArray, leftover);
            QFETCH(bool, connectionClose);
            // An interim answer must not be reported as a head, so even the rows with several
            // heads count one.
            QVERIFY2(outcome.heads == 1, how);
            QCOMPARE(reader.status(), status);
            QCOMPARE(headerLines(reader), headers);
            QCOMPARE(reader.body(), body);
            QCOMPARE(reader.leftover(), leftover);
            QCOMPARE(reader.connectionClose(), connectionClose);
            // more input after the answer is kept apart, never taken for body
            QCOMPARE(reader.feed("X"), State::Done);
            QCOMPARE(reader.leftover(), leftover + "X");
            // Taking the body hands over all of it and leaves it empty; the X fed before must not
            // have slipped in.
            QCOMPARE(reader.takeBody(), body);
            QVERIFY(reader.body().isEmpty());

            // a body taken as it grows ends where the answer ends, with the same bytes and the same leftover
            HttpAnswerReader streaming;
            QByteArray taken;
            // The reader has to keep its own count of body bytes: with "hello" taken byte by byte,
            // the body it holds never grows beyond one byte, yet the answer must end after five.
            const Outcome streamed = feedAll(streaming, split(input, pieceSize), connectionEnds, &taken);
            QVERIFY2(streamed.state == state, how);
            QCOMPARE(taken, body);
            QCOMPARE(streaming.leftover(), leftover);
        }
    }

    // What the sender needs before an answer is complete: the status as soon as its line is in (an early refusal
    // stops the body), the reason, and a body running to the end only when nothing else sizes it.
    void testPartialAnswers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<int>("heads");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("runsToEnd");

        // The header line has only begun, so the status is known while no head has been reported.
        QTest::newRow("status line only") << QByteArray("HTTP/1.1 413 Payload Too Large\r\nConn") << 413
                                          << QByteArray("Payload Too Large") << 0 << QByteArray() << false;
        // The status of an interim answer can be read until the final one replaces it, so a 100
        // here does not mean that the answer is in.
        QTest::newRow("interim answer") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << 100 << QByteArray("Continue")
                                        << 0 << QByteArray() << false;
        QTest::newRow("no reason") << QByteArray("HTTP/1.1 201\r\nContent-Length: 3\r\n\r\nab") << 201 << QByteArray()
                                   << 1 << QByteArray("ab") << false;
        QTest::newRow("chunk under way") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc")
                                         << 200 << QByteArray("OK") << 1 << QByteArray("abc") << false;
        // The size line of 0 does not finish the answer: the line after it is still due, and until
        // then the state is NeedMore.
        QTest::newRow("last chunk without its line end")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n") << 200
            << QByteArray("OK") << 1 << QByteArray("ab") << false;
        QTest::newRow("to the end") << QByteArray("HTTP/1.1 200 Fine Thanks\r\n\r\nabc") << 200
                                    << QByteArray("Fine Thanks") << 1 << QByteArray("abc") << true;
    }

    void testPartialAnswers()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(int, heads);
        QFETCH(QByteArray, body);
        QFETCH(bool, runsToEnd);

        // Both values need the same type for the braces to form a list, hence the cast.
        for (const qsizetype pieceSize : { input.size(), qsizetype(1) }) {
            HttpAnswerReader reader;
            // The connection stays open here, since its end would settle the state as Done or
            // Failed and leave nothing partial to look at.
            const Outcome outcome = feedAll(reader, split(input, pieceSize), false);
            QCOMPARE(outcome.state, State::NeedMore);
            QCOMPARE(outcome.heads, heads);
            QCOMPARE(reader.status(), status);
            QCOMPARE(reader.reason(), reason);
            QCOMPARE(reader.body(), body);
            QCOMPARE(reader.bodyRunsToEnd(), runsToEnd);
        }
    }
};

// The reader works on bytes alone, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestHttpAnswerReader)
#include "testhttpanswerreader.moc"
