// The memory discovery takes for a server listing as hostile as its bounds admit, beside a real listing of the
// same entry count. A small server in this process streams a generated listing as fast as it is read: a real one
// (the fields of common files), and the worst one (every field at its bound, the longest names an entry holds,
// every entry locked and with a direct download), which the bound on the folder's temporary file ends; then three
// folders of the worst kind listed at once. Prints the peak resident memory of each run. Usage: benchlistingbounds
// [entries] (default 999999: with the folder's own, the most entries of one listing).

#include "account.h"
#include "benchtree.h"
#include "discovery.h"
#include "discoveryphase.h"
#include "excludedfiles.h"
#include "lscoljob.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "systemutility.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace Quarn;
using namespace BenchTree;

namespace {

// Real gives field values of ordinary length, Worst fills the text fields up to the parser's
// bounds.
enum class Kind {
    Real,
    Worst,
};

QByteArray text(qsizetype size, char c)
{
    return QByteArray(size, c);
}

// The properties of one file of the listing; n makes each entry's values its own.
QByteArray fileProperties(Kind kind, qint64 n)
{
    const QByteArray number = QByteArray::number(n);
    if (kind == Kind::Real) {
        return "<d:resourcetype/><d:getcontentlength>" + number
            + "</d:getcontentlength><d:getlastmodified>Tue, 05 Mar 2024 10:20:30 GMT</d:getlastmodified>"
              "<d:getetag>&quot;65e6f2fe5a1b"
            + number + "&quot;</d:getetag><kq:id>" + number.rightJustified(8, '0') + "ocinstance</kq:id><kq:fileid>"
            + number
            + "</kq:fileid><kq:permissions>RGDNVW</kq:permissions><kq:checksums><kq:checksum>"
              "SHA1:86f7e437faa5a7fce15d1ddcb9eaeaea377667b8 MD5:0cc175b9c0f1b6a831c399e269772661"
              "</kq:checksum></kq:checksums><bm:lock>0</bm:lock>";
    }
    using Bounds = LsColJob::FieldBounds;
    // Pads the entry's number to exactly the given size, so a value is both unique and at its
    // bound: size 8 with number 42 and 'e' gives "42eeeeee". The size must be at least the
    // number's digit count, otherwise nothing is padded and the value exceeds the bound.
    const auto fill = [&number](qsizetype size, char c) { return number + text(size - number.size(), c); };
    return "<d:resourcetype/><d:getcontentlength>" + number
        + "</d:getcontentlength><d:getlastmodified>Tue, 05 Mar 2024 10:20:30 GMT</d:getlastmodified><d:getetag>"
        + fill(Bounds::etag, 'e') + "</d:getetag><kq:id>" + fill(Bounds::fileId, 'i') + "</kq:id><kq:fileid>" + number
        + "</kq:fileid><kq:permissions>RGDNVW</kq:permissions><kq:checksums><kq:checksum>SHA1:"
        + fill(Bounds::checksumHeader - 5, 'a') + "</kq:checksum></kq:checksums><kq:downloadURL>"
        + fill(Bounds::directDownloadUrl, 'u') + "</kq:downloadURL><kq:dDC>" + fill(Bounds::directDownloadCookies, 'c')
        + "</kq:dDC><bm:lock>1</bm:lock><bm:lock-owner-displayname>" + fill(Bounds::lockOwnerDisplayName, 'o')
        + "</bm:lock-owner-displayname><bm:lock-owner>" + fill(Bounds::lockOwnerId, 'w')
        + "</bm:lock-owner><bm:lock-owner-editor>" + fill(Bounds::lockOwnerEditor, 'd')
        + "</bm:lock-owner-editor><bm:lock-time>1700000000</bm:lock-time><bm:lock-timeout>3600</bm:lock-timeout>"
          "<bm:lock-token>"
        + fill(Bounds::lockToken, 't') + "</bm:lock-token><bm:metadata-files-live-photo>"
        + fill(Bounds::livePhotoFile, 'l') + "</bm:metadata-files-live-photo>";
}

QByteArray response(const QByteArray &href, const QByteArray &properties)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + properties
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
}

// Used both for a listing's own folder and for the child folders of the run with several listings,
// which therefore share one etag and id.
const QByteArray folderProperties = "<d:resourcetype><d:collection/></d:resourcetype>"
                                    "<d:getetag>&quot;f1&quot;</d:getetag><kq:id>00000001ocinstance</kq:id>"
                                    "<kq:fileid>1</kq:fileid><kq:permissions>RGDNVCK</kq:permissions>";

// One listing, made piece by piece as the connection takes it.
class ListingStream
{
public:
    ListingStream(const QByteArray &folderHref, const std::function<QByteArray(qint64)> &child, qint64 count)
        : _folderHref(folderHref)
        , _child(child)
        , _count(count)
    {
    }

    // The next piece of about 256 KB; empty at the end.
    QByteArray next()
    {
        // The state is held in _at and _ended: -1 means that the XML head and the folder's own
        // entry are still to come, then _at is the index of the next child. A count of 0 would
        // give head and closing tag in one piece, and an empty piece on the next call.
        QByteArray piece;
        if (_at < 0) {
            piece = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\""
                    " xmlns:bm=\"http://bm.brelmont.org/ns\">\n"
                + response(_folderHref, folderProperties);
            _at = 0;
        }
        // The size is tested before an entry is added, so a piece can exceed 256 KB by up to one
        // entry, which is never split.
        while (_at < _count && piece.size() < 256 * 1024) {
            piece += _child(_at++);
        }
        // The closing tag goes out once. Until then each call adds at least an entry or this tag,
        // so an empty piece can only mean the end, which writeMore depends on.
        if (_at == _count && !_ended) {
            piece += "</d:multistatus>\n";
            _ended = true;
        }
        return piece;
    }

private:
    QByteArray _folderHref;
    std::function<QByteArray(qint64)> _child;
    qint64 _count;
    qint64 _at = -1;
    bool _ended = false;
};

// Answers each PROPFIND with the listing that listingFor makes for the request's path, chunked, no faster than the
// connection takes it.
class ListingServer : public QObject
{
public:
    using Listing = std::function<std::unique_ptr<ListingStream>(const QByteArray &path)>;

    explicit ListingServer(const Listing &listingFor)
        : _listingFor(listingFor)
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop until none is
            // left.
            while (auto *socket = _server.nextPendingConnection()) {
                serve(socket);
            }
        });
    }

    bool listen() { return _server.listen(QHostAddress::LocalHost); }
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }

private:
    struct Connection
    {
        QByteArray request;
        std::unique_ptr<ListingStream> stream;
    };

    void serve(QTcpSocket *socket)
    {
        // Shared by the two handlers below, which hold it by value; it lives as long as they stay
        // connected to the socket.
        auto connection = std::make_shared<Connection>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            // A request may arrive in several parts, so the bytes are collected until the head and
            // the announced body are complete. While a listing is still being sent, further bytes
            // just stay in the buffer.
            connection->request += socket->readAll();
            const auto headEnd = connection->request.indexOf("\r\n\r\n");
            if (headEnd < 0 || connection->stream) {
                return;
            }
            const auto head = connection->request.left(headEnd);
            qint64 bodySize = 0;
            for (const auto &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    // 15 is the length of "content-length:", and trimming removes the space and
                    // the "\r" that splitting at "\n" leaves: "Content-Length: 217\r" gives 217.
                    // Without such a line the body counts as empty.
                    bodySize = line.mid(15).trimmed().toLongLong();
                }
            }
            if (connection->request.size() < headEnd + 4 + bodySize) {
                return;
            }
            // The second word of the request line, as in "PROPFIND /path HTTP/1.1".
            const QByteArray path = head.split(' ').value(1);
            // Removes head, blank line and body, so that the next request on a connection kept
            // open starts at the front of the buffer.
            connection->request.remove(0, headEnd + 4 + bodySize);
            connection->stream = _listingFor(QUrl::fromPercentEncoding(path).toUtf8());
            // Chunked, because the total length is not known before the listing has been
            // generated.
            socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n");
            writeMore(socket, connection);
        });
        // Each time the socket has passed bytes on, the queue is topped up again; this carries the
        // listing on after the first call.
        connect(
            socket, &QTcpSocket::bytesWritten, socket, [this, socket, connection] { writeMore(socket, connection); });
    }

    static void writeMore(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
    {
        // The server shares the process whose memory is measured, so its own queue must stay
        // small. It refills below 512 KB and stops above, overshooting by at most one piece.
        while (connection->stream && socket->bytesToWrite() < 512 * 1024) {
            const QByteArray piece = connection->stream->next();
            // A chunk of length zero ends a chunked body, so the empty last piece becomes the
            // terminator. Dropping the stream makes later bytesWritten signals do nothing and lets
            // readyRead accept another request.
            if (piece.isEmpty()) {
                socket->write("0\r\n\r\n");
                connection->stream.reset();
                return;
            }
            // Chunk lengths are written in hexadecimal: a piece of 262144 bytes is announced as
            // "40000".
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        }
    }

    QTcpServer _server;
    Listing _listingFor;
};

// What one discovery came to. With a fatal error, finished stays false and fatalError holds the
// message; firstError keeps the first item that failed by itself while discovery went on.
struct RunResult
{
    bool finished = false;
    QString fatalError;
    qint64 items = 0;
    QString firstError;
    double seconds = 0;
    double peakMiB = 0;
};

RunResult discover(const AccountPtr &account, const QString &localRoot, const SyncOptions &options)
{
    RunResult result;
    // Freed heap of an earlier run goes back to the system before the peak is reset; in the other
    // order it would still count towards the new run's peak.
    malloc_trim(0);
    resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    // A new, empty journal for each run, so nothing recorded by the run before can shorten this
    // one.
    QTemporaryDir journalDir;
    SyncJournalDb journal(journalDir.filePath(QStringLiteral("journal.db")));
    ExcludedFiles excludes(localRoot);
    {
        // The settings hold plain pointers to the journal and the exclude list, so the phase is
        // deleted inside this block, while both still exist.
        auto *phase = new DiscoveryPhase;
        DiscoverySettings settings;
        settings.account = account;
        settings.journal = &journal;
        settings.localRoot = localRoot;
        settings.remoteRoot = QStringLiteral("/Sync/");
        settings.options = options;
        settings.excludedFiles = &excludes;
        phase->setSettings(std::move(settings));
        QEventLoop loop;
        QObject::connect(phase, &DiscoveryPhase::itemDiscovered, &loop, [&](const SyncFileItemPtr &item) {
            ++result.items;
            if (result.firstError.isEmpty() && item->_status == SyncFileItem::NormalError) {
                result.firstError = item->_path + QStringLiteral(": ") + item->_errorString;
            }
        });
        QObject::connect(phase, &DiscoveryPhase::finished, &loop, [&] {
            result.finished = true;
            loop.quit();
        });
        QObject::connect(phase, &DiscoveryPhase::fatalError, &loop, [&](const QString &message) {
            result.fatalError = message;
            loop.quit();
        });
        auto *rootJob = new ProcessDirectoryJob(phase, PinState::AlwaysLocal, 0, phase);
        phase->startJob(rootJob);
        // Discovery may already have ended inside startJob. The quit() would then have come before
        // exec() and had no effect, and the loop would wait for good.
        if (!result.finished && result.fatalError.isEmpty()) {
            loop.exec();
        }
        // The handlers write to result and loop, so they are cut off before deletion, in case
        // destroying the phase emits a signal.
        QObject::disconnect(phase, nullptr, &loop, nullptr);
        delete phase;
    }
    // Tasks still in the global pool are part of the run's cost; time and peak are read once they
    // are done.
    QThreadPool::globalInstance()->waitForDone();
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.peakMiB = peakRssMiB();
    return result;
}

void report(const char *label, const RunResult &run)
{
    // A fatal error takes precedence over a failed item, and only a run with neither is reported
    // as listed whole. Messages are cut to 160 characters, to keep a long name from flooding the
    // line.
    const QString outcome = !run.fatalError.isEmpty() ? QStringLiteral("stopped: ") + run.fatalError.left(160)
        : !run.firstError.isEmpty()                   ? QStringLiteral("row: ") + run.firstError.left(160)
                                                      : QStringLiteral("listed whole");
    std::printf("%s: peak RSS %.1f MiB, %.1f s, %lld items (%s)\n", label, run.peakMiB, run.seconds,
        static_cast<long long>(run.items), qPrintable(outcome));
}

} // namespace

int main(int argc, char *argv[])
{
    Utility::returnLargeBlocksWhenFreed();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    // the folder's own entry counts among those of its listing
    const qint64 count = argc > 1 ? std::atoll(argv[1]) : LsColXMLParser::defaultMaxListingEntries - 1;
    // atoll gives 0 for text that is not a number, so that ends here as well.
    if (count <= 0) {
        std::fprintf(stderr, "usage: benchlistingbounds [entries]\n");
        return 2;
    }

    // the worst name an entry holds beside the other fields at their bounds, within the largest entry read
    const qsizetype worstNameSize = LsColXMLParser::maxEntrySize - fileProperties(Kind::Worst, count).size() - 1024;
    // The server's callback holds kind and worstFolders by reference and reads them at each
    // request; changing them between runs is what switches the listing served.
    Kind kind = Kind::Real;
    int worstFolders = 0;
    const QByteArray dav = "/remote.php/dav/files/alice/Sync/";
    ListingServer server([&](const QByteArray &path) {
        // Brings the path to one form, with a slash at the end, so that it compares equal to dav
        // and names can be appended.
        const QByteArray folder = path.endsWith('/') ? path : path + '/';
        // With worstFolders at 3 the top folder lists just w0/, w1/ and w2/. Discovery then asks
        // for each of these, and those requests fall through to the worst listing below.
        if (folder == dav && worstFolders > 0) {
            return std::make_unique<ListingStream>(
                folder,
                [folder](qint64 n) { return response(folder + "w" + QByteArray::number(n) + "/", folderProperties); },
                worstFolders);
        }
        const Kind listed = folder == dav ? kind : Kind::Worst;
        return std::make_unique<ListingStream>(
            folder,
            [folder, listed, worstNameSize](qint64 n) {
                // Entry 42 is IMG_0000042.jpg in the real listing. In the worst one the index
                // leads, to keep names distinct, and the 12 bytes taken off make room for its
                // digits: a six-digit index gives a name 6 bytes short of worstNameSize.
                const QByteArray name = listed == Kind::Real
                    ? "IMG_" + QByteArray::number(n).rightJustified(7, '0') + ".jpg"
                    : QByteArray::number(n) + text(worstNameSize - 12, 'n');
                return response(folder + name, fileProperties(listed, n));
            },
            count);
    });
    // Must come before the account is set up, since the port in its URL is known only once the
    // server listens.
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }

    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    account->setCredentials(new BenchCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setDavUser(QStringLiteral("alice"));
    // The local folder stays empty, so every listed entry is new to discovery.
    QTemporaryDir local;
    const QString localRoot = local.path() + QLatin1Char('/');
    SyncOptions options;
    options.fillFromEnvironmentVariables();

    std::printf("listings of %lld entries; the worst entry takes %lld bytes of its listing, its name %lld\n",
        static_cast<long long>(count), static_cast<long long>(fileProperties(Kind::Worst, 0).size() + worstNameSize),
        static_cast<long long>(worstNameSize));
    const auto real = discover(account, localRoot, options);
    report("a real listing (common files), the peer", real);
    kind = Kind::Worst;
    const auto worst = discover(account, localRoot, options);
    report("the worst listing the bounds admit (every field at its bound, locked, direct downloads)", worst);
    worstFolders = 3;
    const auto three = discover(account, localRoot, options);
    report("three folders of the worst listing at once", three);
    // The peaks are in MiB and the goal in MB, hence the factor: 286 MiB is 299.9 MB and meets it,
    // 287 MiB is 300.9 MB and does not. The larger of the two hostile runs decides, and the exit
    // code is 0 either way.
    std::printf("worst beside real: %.2f times the peak memory; three at once %.2f times (goal: under 300 MB: %s)\n",
        worst.peakMiB / real.peakMiB, three.peakMiB / real.peakMiB,
        std::max(worst.peakMiB, three.peakMiB) * 1.048576 < 300 ? "met" : "not met");
    return 0;
}
