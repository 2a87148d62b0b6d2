// The head of an answer as the transfer library hands it over line by line (HttpAnswerHead): the input is cut
// into lines after each LF, as the library cuts them. Whatever it accepts must hold what the checks promise: a
// final status, names and values free of control characters, one agreeing length and never a length beside a
// transfer coding, a bounded size; once refused it stays refused.

#include "fuzzsupport.h"

#include "httpanswerhead.h"

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    HttpAnswerHead head;
    qsizetype at = 0;
    qint64 fed = 0;
    int heads = 0;
    HttpAnswerHead::Result result = HttpAnswerHead::Result::More;
    while (at < input.size()) {
        const qsizetype end = input.indexOf('\n', at);
        const qsizetype next = end < 0 ? input.size() : end + 1;
        const QByteArrayView line(input.constData() + at, next - at);
        at = next;
        const bool wasFailed = head.failed();
        result = head.addLine(line);
        fed += line.size();
        if (wasFailed && result != HttpAnswerHead::Result::Failed) {
            FuzzSupport::violated("a refused head read on", input);
        }
        if (result == HttpAnswerHead::Result::Failed) {
            continue;
        }
        if (fed > HttpAnswerHead::maxHeadSize) {
            FuzzSupport::violated("a head larger than the bound was accepted", input);
        }
        if (result != HttpAnswerHead::Result::HeadDone) {
            continue;
        }
        ++heads;
        if (heads > 1) {
            FuzzSupport::violated("two final heads", input);
        }
        if (head.status() < 200 || head.status() > 599) {
            FuzzSupport::violated("a final head with an interim or invalid status", input);
        }
        if (head.version() != 10 && head.version() != 11 && head.version() != 20) {
            FuzzSupport::violated("an unknown version", input);
        }
        if (head.chunked() && head.contentLength() >= 0) {
            FuzzSupport::violated("a length beside a transfer coding", input);
        }
        if (!HttpAnswerHead::isCleanValue(head.reason())) {
            FuzzSupport::violated("a control character in the reason", input);
        }
        qint64 length = -1;
        for (const auto &header : head.headers()) {
            if (header.first.isEmpty() || !HttpAnswerHead::isCleanValue(header.first)
                || !HttpAnswerHead::isCleanValue(header.second) || header.first.contains(':')
                || header.first.contains(' ')) {
                FuzzSupport::violated("a header name or value that may not be passed on", input);
            }
            if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 value = header.second.toLongLong(&ok);
                if (!ok || value < 0 || (length >= 0 && value != length) || header.second.startsWith('+')) {
                    FuzzSupport::violated("a length that is not one plain number", input);
                }
                length = value;
            }
        }
        if (length != head.contentLength()) {
            FuzzSupport::violated("the length read differs from the header", input);
        }
    }
    return 0;
}
