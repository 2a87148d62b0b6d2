// The checks of an answer head as the transfer library hands it over, one line at a time: every head a server
// may send within the rules comes through with its status, headers and framing; every loose or hostile one is
// refused, and a refusal is final.

#include "httpanswerhead.h"

#include <QTest>

using namespace Quarn;

namespace {

// The head cut after every LF, as the library passes it on.
QByteArrayList lines(const QByteArray &head)
{
    QByteArrayList result;
    qsizetype at = 0;
    while (at < head.size()) {
        // When no further LF follows, the rest of the input becomes the last piece, so "X-A: b"
        // without a line break still reaches addLine() as it stands. An empty head gives no
        // pieces.
        const qsizetype end = head.indexOf('\n', at);
        const qsizetype next = end < 0 ? head.size() : end + 1;
        result << head.mid(at, next - at);
        at = next;
    }
    return result;
}

// The head has count + 2 lines: the status line, the numbered headers and the blank line. A count
// of maxLines - 2 therefore fills the limit exactly, and a count of maxLines goes two lines beyond
// it.
QByteArray manyHeaders(int count)
{
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i) {
        head += "X-H" + QByteArray::number(i) + ": v\r\n";
    }
    return head + "\r\n";
}

} // namespace

// Each table function fills the rows for the slot of the same name. Every row gets a reader of its
// own, because an HttpAnswerHead carries its state from line to line and keeps a refusal.
class TestHttpAnswerHead : public QObject
{
    Q_OBJECT

private slots:
    void heads_data()
    {
        QTest::addColumn<QByteArray>("head");
        // the status of the final answer, or 0 when the head is refused
        QTest::addColumn<int>("status");
        // -1 stands for a head that names no length, which keeps it apart from a Content-Length of
        // 0.
        QTest::addColumn<qint64>("contentLength");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QByteArrayList>("headerNames");

        const auto ok = [](const char *tag, const QByteArray &head, int status, qint64 length, bool chunked,
                            const QByteArrayList &names) {
            QTest::newRow(tag) << head << status << length << chunked << names;
        };
        // Status 0 is the mark for a refusal. The remaining columns are mere fillers, since
        // heads() returns before it compares them.
        const auto bad = [](const char *tag, const QByteArray &head) {
            QTest::newRow(tag) << head << 0 << qint64(-1) << false << QByteArrayList();
        };

        ok("sized", "HTTP/1.1 200 OK\r\nETag: \"a\"\r\nContent-Length: 5\r\n\r\n", 200, 5, false,
            { "ETag", "Content-Length" });
        ok("chunked, any case", "HTTP/1.1 201 Created\r\ntransfer-encoding: Chunked\r\n\r\n", 201, -1, true,
            { "transfer-encoding" });
        ok("LF only, tabs and spaces around a value", "HTTP/1.1 204 No Content\nX-A:\t a b \t\n\n", 204, -1, false,
            { "X-A" });
        // A repeated length is accepted when both values agree, and both headers stay in the list
        // in the spelling they were sent with.
        ok("the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\ncontent-length: 7\r\n\r\n", 200, 7,
            false, { "Content-Length", "content-length" });
        // The expected names are empty although the 103 answer carries a Link header: headers of
        // interim answers must not leak into the final head.
        ok("interim answers before the final one",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200, -1,
            false, {});
        ok("HTTP/1.0 without a reason", "HTTP/1.0 404\r\n\r\n", 404, -1, false, {});
        ok("HTTP/2 as the library writes it", "HTTP/2 200 \r\ncontent-length: 3\r\n\r\n", 200, 3, false,
            { "content-length" });
        // The names are left out here. heads() forgives that from ten headers on, so this row
        // needs maxLines to be at least 12.
        ok("as many lines as allowed", manyHeaders(HttpAnswerHead::maxLines - 2), 200, -1, false, {});
        ok("a value with text beyond ASCII", "HTTP/1.1 200 OK\r\nX-Name: gr\xc3\xbc\xc3\x9f\r\n\r\n", 200, -1, false,
            { "X-Name" });

        bad("too many lines", manyHeaders(HttpAnswerHead::maxLines));
        // Four lines of 65545 bytes, the 17 bytes of the status line and the final CRLF make
        // 262199 bytes, just above 256 KiB. With only six lines, it is the size that has to
        // trigger the refusal.
        bad("a head too large", "HTTP/1.1 200 OK\r\n" + ("X-Pad: " + QByteArray(64 * 1024, 'p') + "\r\n").repeated(4)
                + "\r\n");
        bad("a line without its line break", "HTTP/1.1 200 OK\r\nX-A: b");
        bad("version HTTP/1.", "HTTP/1. 200 OK\r\n\r\n");
        bad("version HTTP/1.2", "HTTP/1.2 200 OK\r\n\r\n");
        bad("no version", "200 OK\r\n\r\n");
        bad("a status of two digits", "HTTP/1.1 20 OK\r\n\r\n");
        bad("a status of four digits", "HTTP/1.1 2000 OK\r\n\r\n");
        bad("a status out of range", "HTTP/1.1 099 Low\r\n\r\n");
        bad("no space after the status", "HTTP/1.1 200OK\r\n\r\n");
        bad("101 Switching Protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
        bad("CR inside a value", "HTTP/1.1 200 OK\r\nETag: \"a\rb\"\r\n\r\n");
        // The NUL is appended as a single character, because a QByteArray made from a plain
        // literal ends at the first NUL and would lose the rest of the head.
        bad("NUL inside a value", QByteArray("HTTP/1.1 200 OK\r\nKQ-FileID: 1") + '\0' + "2\r\n\r\n");
        // The space after \x1b also ends the hex escape; a "b" directly behind it would be read as
        // a further digit.
        bad("another control character", "HTTP/1.1 200 OK\r\nX-A: a\x1b b\r\n\r\n");
        bad("CR inside the reason", "HTTP/1.1 200 O\rK\r\n\r\n");
        bad("a folded line", "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\n\r\n");
        bad("no colon", "HTTP/1.1 200 OK\r\nX-A\r\n\r\n");
        bad("a space in a name", "HTTP/1.1 200 OK\r\nX A: b\r\n\r\n");
        bad("a space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n");
        bad("two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n");
        // Equal lengths pass as two headers but not as a list within one.
        bad("a list of lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n");
        bad("length +5", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n");
        bad("length 0x5", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\n");
        bad("length -1", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n");
        bad("an empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n");
        // The number still fits into a qint64, whose largest value is 9223372036854775807. The
        // refusal must therefore come from a tighter limit, not from a failed conversion.
        bad("a length too long to be true", "HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n");
        bad("Transfer-Encoding gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n");
        bad("Transfer-Encoding gzip, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n");
        bad("Transfer-Encoding twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n");
        bad("Transfer-Encoding with Content-Length",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n");
        // The same header passes under HTTP/1.1 above, so the version alone decides this row.
        bad("Transfer-Encoding in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        bad("a blank line first", "\r\nHTTP/1.1 200 OK\r\n\r\n");
    }

    void heads()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        QFETCH(qint64, contentLength);
        QFETCH(bool, chunked);
        QFETCH(QByteArrayList, headerNames);

        HttpAnswerHead reader;
        // Counted instead of flagged: an interim answer that also reported HeadDone would make
        // this 2 and fail the comparison below.
        int done = 0;
        bool refused = false;
        // The lines after a refusal are fed as well. The flag keeps the first failure, whatever
        // the later calls return.
        for (const auto &line : lines(head)) {
            const auto result = reader.addLine(line);
            done += result == HttpAnswerHead::Result::HeadDone;
            refused = refused || result == HttpAnswerHead::Result::Failed;
        }
        if (status == 0) {
            QVERIFY(refused);
            QVERIFY(reader.failed());
            QVERIFY(!reader.failure().isEmpty());
            // and stays so
            QCOMPARE(reader.addLine("HTTP/1.1 200 OK\r\n"), HttpAnswerHead::Result::Failed);
            return;
        }
        QVERIFY2(!refused, reader.failure().constData());
        QCOMPARE(done, 1);
        QCOMPARE(reader.status(), status);
        QCOMPARE(reader.contentLength(), contentLength);
        QCOMPARE(reader.chunked(), chunked);
        QByteArrayList names;
        for (const auto &header : reader.headers()) {
            names << header.first;
            QVERIFY(HttpAnswerHead::isCleanValue(header.second));
        }
        // The comparison is skipped only when no names are expected and ten or more came. A row
        // that expects none still fails if a few headers turn up.
        if (!headerNames.isEmpty() || names.size() < 10) {
            QCOMPARE(names, headerNames);
        }
    }

    // Lines after the head of a chunked body are its trailers: checked, then the answer is over.
    void trailers_data()
    {
        QTest::addColumn<QByteArrayList>("trailers");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("none") << QByteArrayList { "\r\n" } << true;
        QTest::newRow("a trailer") << QByteArrayList { "X-Checksum: abc\r\n", "\r\n" } << true;
        QTest::newRow("a garbage line") << QByteArrayList { "garbage\r\n", "\r\n" } << false;
        QTest::newRow("a length") << QByteArrayList { "Content-Length: 5\r\n", "\r\n" } << false;
        QTest::newRow("a control character") << QByteArrayList { "X-A: a\rb\r\n", "\r\n" } << false;
        // Here the blank line itself is accepted and ends the answer; what has to fail is the
        // well-formed header behind it.
        QTest::newRow("a line after the end") << QByteArrayList { "\r\n", "X-A: b\r\n" } << false;
    }

    void trailers()
    {
        QFETCH(QByteArrayList, trailers);
        QFETCH(bool, accepted);
        HttpAnswerHead reader;
        // The reader is brought to the end of a chunked head first, because the same header lines
        // mean something else before HeadDone.
        QCOMPARE(reader.addLine("HTTP/1.1 200 OK\r\n"), HttpAnswerHead::Result::More);
        QCOMPARE(reader.addLine("Transfer-Encoding: chunked\r\n"), HttpAnswerHead::Result::More);
        QCOMPARE(reader.addLine("\r\n"), HttpAnswerHead::Result::HeadDone);
        bool refused = false;
        for (const auto &line : trailers) {
            // The short circuit stops feeding after the first refusal, so a garbage line is judged
            // without the blank line that follows it.
            refused = refused || reader.addLine(line) == HttpAnswerHead::Result::Failed;
        }
        QCOMPARE(!refused, accepted);
        // the answer's own head is what it was
        QCOMPARE(reader.status(), 200);
        // The trailers must not alter the framing either, and this holds for refused ones too,
        // since the check runs for every row.
        QVERIFY(reader.chunked());
    }
};

// The guiless main gives the tests a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHttpAnswerHead)
#include "testhttpanswerhead.moc"
