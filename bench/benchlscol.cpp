// Parsing a folder listing: a multistatus reply of many entries with the default properties, read by the
// listing's parser and mapped to RemoteInfo records, beside Qt's own XML reader over the same reply. Usage: benchlscol
// [entry count] (default 20000).

#include "lscoljob.h"
#include "xmlpullreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace Quarn;

namespace {

// Builds one response element for number i. Every fiftieth number is a folder: 0 and 50 give
// "dir0/" and "dir50/" with quota properties, while 51 gives "file51.txt" with a content length of
// 51. Each element also carries a second propstat with status 404, so the parsers have to read
// past properties that the server did not find.
QByteArray entry(int i)
{
    const auto n = QByteArray::number(i);
    const bool folder = i % 50 == 0;
    QByteArray xml = "<d:response><d:href>/remote.php/dav/files/alice/Big/"
        + (folder ? "dir" + n + "/" : "file" + n + ".txt") + "</d:href><d:propstat><d:prop>"
        + (folder ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>"
                               "<d:quota-used-bytes>123456</d:quota-used-bytes>"
                               "<d:quota-available-bytes>-3</d:quota-available-bytes>")
                  : QByteArray("<d:resourcetype/><d:getcontentlength>") + n + "</d:getcontentlength>")
        + "<d:getlastmodified>Tue, 05 Mar 2024 10:20:30 GMT</d:getlastmodified>"
          "<d:getetag>&quot;65e6f2fe5a1b"
        + n + "&quot;</d:getetag><kq:size>" + n + "</kq:size><kq:id>" + n.rightJustified(8, '0')
        + "ocinstance</kq:id><kq:fileid>" + n
        + "</kq:fileid><kq:permissions>RGDNVW</kq:permissions>"
          "<kq:checksums><kq:checksum>SHA1:86f7e437faa5a7fce15d1ddcb9eaeaea377667b8 "
          "MD5:0cc175b9c0f1b6a831c399e269772661"
          "</kq:checksum></kq:checksums><bm:is-encrypted>0</bm:is-encrypted><bm:share-attributes>[]</"
          "bm:share-attributes>"
          "<bm:lock>0</bm:lock><bm:is-mount-root>false</bm:is-mount-root>"
          "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
          "<d:propstat><d:prop><kq:share-types/><bm:metadata-files-live-photo/></d:prop>"
          "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
    return xml;
}

// Prints without decimals, so values should be large enough in their unit for the rounding not to
// matter.
void report(const char *name, double value, const char *unit)
{
    std::printf("%s: %.0f %s\n", name, value, unit);
}

// A line "<key>: <kB> kB" of /proc/self/status, in bytes.
qint64 statusBytes(const char *key)
{
    // The key has to include the colon. "VmRSS:   2048 kB" leaves "2048 kB" after the key, and
    // 2048 * 1024 gives 2097152 bytes. A file that can't be opened or a key that isn't found gives
    // -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Reads the whole file at once because files under /proc report a size of 0, so a loop that
    // relies on the size or on atEnd() could stop before the first line.
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

void resetPeakRss()
{
    // Writing 5 here makes the Linux kernel set VmHWM back to the current resident size. Without
    // it a round would report the peak of earlier work. If the file can't be opened, the old peak
    // silently stays.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("brelmont.*.info=false\nbrelmont.*.debug=false"));
    // An argument that is not a number becomes 0, which leaves a reply with the folder's own entry
    // alone.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;

    // Gives free heap pages back first, so that the base taken on the next line isn't raised by
    // memory that the reply would then reuse unseen.
    malloc_trim(0);
    const qint64 rssBeforeReply = statusBytes("VmRSS:");
    // The listing starts with the folder itself. -1 % 50 is -1, not 0, so entry(-1) takes the file
    // branch, and removing "file-1.txt" leaves the href ending in "/Big/".
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\""
                     " xmlns:bm=\"http://bm.brelmont.org/ns\">\n"
        + entry(-1).replace("file-1.txt", "");
    for (int i = 0; i < count; ++i) {
        xml += entry(i);
    }
    xml += "</d:multistatus>\n";
    // Drops the spare capacity left by the appends, so that the reply's share of the memory is
    // close to xml.size(), the divisor of the ratio printed at the end.
    xml.squeeze();

    // Qt's own reader alone, the peer: every token read, nothing kept. Best of a few rounds: other work on the
    // machine only ever slows a round down.
    constexpr int rounds = 5;
    qint64 tokenNsecs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer tokenTimer;
        tokenTimer.start();
        // The buffer reads from xml in place. Its set-up and that of the reader count towards the
        // time.
        QBuffer input(&xml);
        input.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&input);
        while (!reader.atEnd()) {
            reader.readNext();
        }
        tokenNsecs = std::min(tokenNsecs, tokenTimer.nsecsElapsed());
    }
    // The listing's own reader alone, the floor under the parse built on it.
    qint64 pullNsecs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer pullTimer;
        pullTimer.start();
        XmlPullReader reader(xml);
        while (!reader.atEnd()) {
            reader.readNext();
        }
        pullNsecs = std::min(pullNsecs, pullTimer.nsecsElapsed());
    }

    // The parse alone, no receiver: what the parser spends beside the mapping that its users do per entry.
    qint64 parseNsecs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        malloc_trim(0);
        LsColXMLParser parser;
        QHash<QString, ExtraFolderInfo> extra;
        QElapsedTimer timer;
        timer.start();
        // The path is the common start of all hrefs, without the trailing slash. The result and
        // extra are read right after the call, so the parse has to be complete when it returns.
        const bool ok = parser.parse(xml, &extra, QStringLiteral("/remote.php/dav/files/alice/Big"));
        parseNsecs = std::min(parseNsecs, timer.nsecsElapsed());
        // One record is expected per entry plus one for the folder itself: 20000 entries need
        // 20001. This check comes after the time is taken, so it costs the measure nothing.
        if (!ok || extra.size() != count + 1) {
            std::fprintf(stderr, "parse failed\n");
            return 1;
        }
    }

    qint64 mapped = 0;
    qint64 nsecs = std::numeric_limits<qint64>::max();
    qint64 peak = 0;
    for (int round = 0; round < rounds; ++round) {
        malloc_trim(0);
        // Follows the trim, so that the new peak starts from a heap without the free pages of the
        // round before.
        resetPeakRss();
        // Starts again in each round, so the exit status at the end depends on the last round
        // alone.
        mapped = 0;
        LsColXMLParser parser;
        // Without a context object the lambda runs directly inside parse(), which puts the mapping
        // within the timed span.
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated,
            [&mapped](const QString &, const QMap<QString, QString> &properties) {
                RemoteInfo info;
                LsColJob::propertyMapToRemoteInfo(properties, RemotePermissions::ByMountRootProperty, info);
                mapped += info.size > 0 ? 1 : 0;
            });
        QHash<QString, ExtraFolderInfo> extra;
        QElapsedTimer timer;
        timer.start();
        const bool ok = parser.parse(xml, &extra, QStringLiteral("/remote.php/dav/files/alice/Big"));
        nsecs = std::min(nsecs, timer.nsecsElapsed());
        if (!ok || extra.size() != count + 1) {
            std::fprintf(stderr, "parse failed\n");
            return 1;
        }
        // Keeps the highest peak of the rounds, whereas the time kept is the lowest.
        peak = std::max(peak, statusBytes("VmHWM:"));
    }

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    report("listing entries", count, "entries");
    report("reply size", xml.size() / 1024.0, "KiB");
    // 20000 entries in 40 ms are 20000 * 1e9 / 40000000 = 500000 entries/s. The guard replaces a
    // time of 0 with 1 ns to avoid a division by zero.
    report("parse and map", count * 1e9 / double(nsecs > 0 ? nsecs : 1), "entries/s");
    report("parse alone (no receiver)", count * 1e9 / double(parseNsecs > 0 ? parseNsecs : 1), "entries/s");
    report("XmlPullReader tokens only (same reply, nothing kept)", count * 1e9 / double(pullNsecs > 0 ? pullNsecs : 1),
        "entries/s");
    report("QXmlStreamReader tokens only (same reply, nothing kept)",
        count * 1e9 / double(tokenNsecs > 0 ? tokenNsecs : 1), "entries/s");
    // The process before the reply existed is the base; what the reply and its parse add on top of it.
    const double added = double(peak - rssBeforeReply);
    // The added memory includes the reply itself: 30 MiB on top of the base for a reply of 20 MiB
    // prints 1.50x. ru_maxrss is in KiB on Linux, hence the single division by 1024.
    std::printf("peak memory of reply and parse: %.1f MiB = %.2fx the reply (process peak %.0f MiB)\n",
        added / (1024.0 * 1024.0), added / double(xml.size()), usage.ru_maxrss / 1024.0);
    // Fails if no mapped record got a size above 0, which would mean that the mapping was not
    // really exercised.
    return mapped > 0 ? 0 : 1;
}
