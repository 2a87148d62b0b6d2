// Uploads through the propagator against the test server, side by side with rclone and with a plain loop of
// keep-alive PUTs of the same parallelism, in the same run: many small files in many folders, then one large
// file. Prints the times and the ratios.
// Usage: benchupload [small file count (10000)] [large file MiB (1024)] [folders (100)]
// A small file count of 0 runs the large file part only. BENCH_SERVER=<script> runs another test server;
// BENCH_REPEAT=<n> reports the best of n rounds of the large file. BENCH_HTTPS=1 runs it all over TLS (the test
// server's self-signed certificate, trusted by each side for this run).

#include "account.h"
#include "apachedav.h"
#include "benchtree.h"
#include "checksumconsts.h"
#include "checksums.h"
#include "corvelpropagator.h"
#include "creds/httpcredentials.h"
#include "curlreply.h"
#include "discoverymoves.h"
#include "filesystem.h"
#include "propagateupload.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslError>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>

#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Quarn;

namespace {

// The one login of the whole run: the server is started with it, and the Basic headers, rclone's
// environment and curl's -u use the same pair. The name is also a segment of the DAV path, so
// changing it moves the folder that davUrl builds.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret");
// small files in flight at once: what the propagator runs for files it expects to finish quickly
constexpr int smallParallelism = 6;

// Read from the environment once and then kept, so the server, the accounts and main agree on the
// scheme for the whole run. The value is parsed as a number: BENCH_HTTPS=1 turns TLS on, while a
// word such as "yes" parses to 0 and leaves it off.
bool overTls()
{
    static const bool https = qEnvironmentVariableIntValue("BENCH_HTTPS") != 0;
    return https;
}

// The benchmark's own requests trust the local test server's self-signed certificate.
void trustTestServer(QNetworkAccessManager &nam)
{
    // The errors have to be ignored while the signal is still being handled, because the handshake
    // is given up once the handlers return. The lambda therefore runs directly, with the manager
    // as its context.
    QObject::connect(&nam, &QNetworkAccessManager::sslErrors, &nam,
        [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
}

using BenchTree::ApprovedCertificatesOnly;
using BenchTree::BenchCredentials;

// Owns the server process and the temporary folder it works in. The destructor's body stops the
// process before the members go, so the folder is not removed while the server still writes to it.
struct Server
{
    QProcess process;
    // Empty until start() has returned true; it comes from the line the server prints, not from a
    // port chosen here.
    QUrl url;
    // its self-signed certificate, over TLS
    QSslCertificate certificate;
    // Holds config.json and the server's data folder, and is deleted with this object.
    QTemporaryDir data;

    // Writes the configuration, launches the script and blocks until it has announced its address.
    // False covers a config file that cannot be opened, a process that does not start within 10 s,
    // and no address within about 30 s.
    bool start(const QString &script)
    {
        const QString config = data.filePath(QStringLiteral("config.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        // a tree of thousands of files: no scan of the disk before every request
        file.write(R"({"autoscan": false, "capabilities": {"dav": {"chunking": "1.0"}}})");
        // Closing flushes the text to disk; the process started below would otherwise be able to
        // read an empty or partial file.
        file.close();
        process.setProgram(QStringLiteral(VORLAN_PYTHON));
        // With port 0 the system picks a free port, so the real address is known only from the
        // server's output. That is why the loop below has to parse it.
        process.setArguments({ script, QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
            data.filePath(QStringLiteral("data")), QStringLiteral("--users"), user + QLatin1Char(':') + password,
            QStringLiteral("--config"), config, QStringLiteral("--log-level"), QStringLiteral("WARNING") });
        if (overTls()) {
            process.setArguments(process.arguments() << QStringLiteral("--https"));
        }
        // Only stderr is passed through to the terminal. Stdout stays on the pipe, since the
        // LISTENING line is read from it.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(10000)) {
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            if (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("LISTENING ")) {
                    url = QUrl(QString::fromUtf8(line.mid(10)));
                    return true;
                }
            } else {
                process.waitForReadyRead(1000);
            }
        }
        return false;
    }

    ~Server()
    {
        // Asks the process to end and gives it up to 10 s. If it is still there after that,
        // QProcess's own destructor kills it.
        process.terminate();
        process.waitForFinished(10000);
    }
};

// One blocking request; the status.
int request(QNetworkAccessManager &nam, const QByteArray &verb, const QUrl &url, bool authenticated = true)
{
    QNetworkRequest req(url);
    if (authenticated) {
        // Sent with the first request, so there is no 401 round trip before the real one.
        req.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    }
    auto *reply = nam.sendCustomRequest(req, verb);
    // The nested loop makes the asynchronous call blocking. Connecting after the request was sent
    // misses nothing, as finished is delivered from the event loop, which runs only from exec()
    // on.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP answer, for example on a refused connection, the attribute is an invalid
    // variant and toInt() gives 0. Callers compare with 200 or 201, so this counts as a failure
    // too.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// Replaces the whole path of base and keeps scheme, host and port. "d3/f103.bin" becomes
// /remote.php/dav/files/alice/Bench/d3/f103.bin, and an empty path gives the Bench folder itself,
// which prepareServer creates first.
QUrl davUrl(const QUrl &base, const QString &path)
{
    QUrl url = base;
    url.setPath(QStringLiteral("/remote.php/dav/files/") + user + QStringLiteral("/Bench/") + path);
    return url;
}

// An empty server with the folders of the tree.
bool prepareServer(Server &server, QNetworkAccessManager &nam, int folders)
{
    QUrl reset = server.url;
    reset.setPath(QStringLiteral("/__control/reset"));
    // The control request goes out without the login. The MKCOL after it must answer 201: WebDAV
    // answers 405 for a folder that exists already, so leftovers of an earlier side make the
    // preparation fail instead of skewing the next time.
    if (request(nam, "POST", reset, false) != 200) {
        return false;
    }
    if (request(nam, "MKCOL", davUrl(server.url, QString())) != 201) {
        return false;
    }
    // The names have to match those of makeTree, because the uploads send files only and a PUT
    // into a folder that does not exist fails. With folders at 0, as for the large file, only
    // Bench is made.
    for (int d = 0; d < folders; ++d) {
        if (request(nam, "MKCOL", davUrl(server.url, QStringLiteral("d%1").arg(d))) != 201) {
            return false;
        }
    }
    return true;
}

// Paths relative to the root given to makeTree, without a leading slash, so the same string serves
// as local path and as remote path. `large` stays empty when no large file was asked for, and main
// decides by that whether to run the large part.
struct Tree
{
    QStringList small;
    QString large;
};

// Deals the small files out to the folders in turn: with 100 folders, file 205 becomes
// d5/f205.bin. folders must be at least 1 when count is above 0, because of the modulo; main
// clamps it. root comes without a trailing slash here, unlike in the upload functions.
Tree makeTree(const QString &root, int count, int folders, qint64 largeBytes)
{
    Tree tree;
    QByteArray block(4096, Qt::Uninitialized);
    for (int d = 0; d < folders; ++d) {
        QDir().mkpath(root + QStringLiteral("/d%1").arg(d));
    }
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("d%1/f%2.bin").arg(i % folders).arg(i);
        for (int b = 0; b < block.size(); ++b) {
            // The content depends only on the file number and the position: byte 2 of file 1 is 31
            // + 14 = 45. Two files whose numbers differ by 256 have the same bytes, as the sum is
            // cut to 8 bits.
            block[b] = static_cast<char>((i * 31 + b * 7) & 0xff);
        }
        QFile file(root + QLatin1Char('/') + path);
        file.open(QIODevice::WriteOnly);
        file.write(block);
        file.close();
        // Set after close(), because writing the file would move the time on again. It is the same
        // value that the PUT loops and curl send in X-KQ-Mtime.
        FileSystem::setModTime(file.fileName(), 1700000000);
        tree.small << path;
    }
    if (largeBytes > 0) {
        tree.large = QStringLiteral("large.bin");
        QFile file(root + QLatin1Char('/') + tree.large);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(8 * 1024 * 1024, Qt::Uninitialized);
        // Writes in pieces of 8 MiB and cuts the last one to what is left: 20 MiB go out as 8, 8
        // and 4. n counts the pieces and feeds the pattern below.
        for (qint64 written = 0, n = 0; written < largeBytes; written += chunk.size(), ++n) {
            // Touches one byte in every 4096, which is enough to make the pieces differ without
            // filling 8 MiB each time. b is a multiple of 4096 and so does not change the low byte
            // of the sum: piece 3 gets the value 3 at each of these places.
            for (qsizetype b = 0; b < chunk.size(); b += 4096) {
                chunk[b] = static_cast<char>(n + b);
            }
            file.write(chunk.constData(), std::min<qint64>(chunk.size(), largeBytes - written));
        }
        file.close();
        FileSystem::setModTime(file.fileName(), 1700000000);
    }
    return tree;
}

// ---- the propagator ----------------------------------------------------------------------------------------

// The capabilities of the test server as the bench sets it up: chunk folders, and SHA1 among the checksums it takes.
QVariantMap testServerCapabilities()
{
    // Handed to the account directly instead of being asked from the server, so the chunking entry
    // has to agree with the one Server::start writes into config.json. The job factory in
    // propagatorUpload reads it to choose between chunks and one PUT.
    return { { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } },
        { QStringLiteral("checksums"),
            QVariantMap { { QStringLiteral("supportedTypes"), QStringList { QStringLiteral("SHA1") } } } } };
}

// base: the server's URL; capabilities: what it lists; chunkSize: the size above which a file is sent in chunks
std::optional<double> propagatorUpload(const QUrl &base, const QSslCertificate &certificate,
    const QVariantMap &capabilities, const QString &root, const QStringList &paths, qint64 chunkSize = 0)
{
    // Each call builds its own account, so no connection or state of an earlier measurement is
    // carried over through it.
    auto account = Account::create();
    account->setUrl(base);
    account->setCredentials(new BenchCredentials(user, password));
    // The certificate is null for plain HTTP, both for the test server and for Apache; the account
    // then keeps its own settings.
    if (!certificate.isNull()) {
        account->setApprovedCerts({ certificate });
        account->setSslErrorHandler(new ApprovedCertificatesOnly);
    }
    account->setDavUser(user);
    account->setCapabilities(capabilities);
    // A new, empty journal for each call: no upload can be influenced by the records of an earlier
    // one. The folder is declared before the journal, so the journal is destroyed first and its
    // file is no longer in use when the folder is removed.
    QTemporaryDir journalDir;
    SyncJournalDb journal(journalDir.filePath(QStringLiteral("journal.db")));
    QSet<QString> bulkBlackList;
    DiscoveryMoves moves;
    CorvelPropagator propagator(account, root, QStringLiteral("/Bench/"), &journal, bulkBlackList, moves);
    SyncOptions options;
    // 0 means that the default of SyncOptions applies. The Apache part passes the file's size plus
    // one to stay below the limit.
    if (chunkSize > 0) {
        options._chunkSize = chunkSize;
    }
    propagator.setSyncOptions(options);
    // Picks the kind of upload per item. The chunked job needs both a size strictly above
    // _chunkSize and a server that lists chunking; a file of exactly _chunkSize, or an empty
    // capability map, leads to the single PUT job. The list built below holds file uploads only,
    // so the first branch is not taken for its items.
    propagator.setJobFactory([](CorvelPropagator *p, const SyncFileItemPtr &item) -> PropagateItemJob * {
        if (item->_direction != SyncFileItem::Up || item->isDirectory()) {
            return nullptr;
        }
        if (item->_size > p->syncOptions()._chunkSize && p->account()->capabilities().chunkingNg()) {
            return new PropagateUploadFileNG(p, item);
        }
        return new PropagateUploadFileV1(p, item);
    });
    // The items are put together by hand as new files to upload, so no discovery of the local or
    // remote tree is part of the measurement. Size and time are read from disk, and root must end
    // in a slash, as the path is simply appended.
    SyncFileItemVector items;
    for (const auto &path : paths) {
        auto item = SyncFileItemPtr::create();
        item->_path = path;
        item->_type = ROdidEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        item->_size = FileSystem::getSize(root + path);
        item->_modtime = FileSystem::getModTime(root + path);
        items << item;
    }
    std::sort(items.begin(), items.end());
    int failed = 0;
    // Counts each item that did not succeed but prints the details of the first one only, so that
    // a server that refuses everything does not produce thousands of lines.
    QObject::connect(
        &propagator, &CorvelPropagator::itemCompleted, &propagator, [&failed](const SyncFileItemPtr &item) {
            if (item->_status != SyncFileItem::Success) {
                if (failed++ == 0) {
                    std::fprintf(stderr, "propagator: [%s] %d %d %d: %s\n", qPrintable(item->_path), int(item->_status),
                        int(item->_instruction), int(item->_httpResultCode), qPrintable(item->_errorString));
                }
            }
        });
    QEventLoop loop;
    QObject::connect(&propagator, &CorvelPropagator::finished, &loop, &QEventLoop::quit);
    // The clock starts after the account, the journal and the sorted items are ready and stops as
    // soon as finished has ended the loop. Setup and teardown are left out.
    QElapsedTimer timer;
    timer.start();
    propagator.start(std::move(items));
    loop.exec();
    const double seconds = timer.elapsed() / 1000.0;
    // One failed upload voids the time, since less work was done than on the other sides. The row
    // then shows n/a, and for the test server's runs main also returns 1.
    if (failed > 0) {
        std::fprintf(stderr, "propagator: %d uploads failed\n", failed);
        return std::nullopt;
    }
    return seconds;
}

// ---- a plain loop of keep-alive PUTs -----------------------------------------------------------------------

// Puts every file with at most `parallel` requests under way; `put` starts one request for a path and its file.
std::optional<double> putLoop(const char *name, const QString &root, const QStringList &paths, int parallel,
    const std::function<QNetworkReply *(const QString &path, QIODevice *file)> &put)
{
    std::deque<QString> queue(paths.cbegin(), paths.cend());
    int running = 0;
    int failed = 0;
    QEventLoop loop;
    // Fills the free slots and is called again from each finished handler, which is why it is a
    // named std::function that captures itself by reference. With 10 files and parallel at 6, the
    // first call starts 6 requests and each of the next 4 completions starts one more.
    std::function<void()> next = [&] {
        while (running < parallel && !queue.empty()) {
            const QString path = queue.front();
            queue.pop_front();
            auto *file = new QFile(root + path);
            file->open(QIODevice::ReadOnly);
            QNetworkReply *reply = put(path, file);
            // The reply becomes the owner, so the file stays open as long as the body may be read
            // and is deleted together with the reply.
            file->setParent(reply);
            ++running;
            // reply is captured by value because the variable ends with this iteration; the
            // counters, the queue and next live in putLoop's frame, which exec() keeps alive. With
            // loop as the context the connection ends with it.
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                failed += reply->error() != QNetworkReply::NoError;
                reply->deleteLater();
                --running;
                // An empty queue alone is not the end: up to parallel - 1 other requests may still
                // be under way. Calling next() with an empty queue does nothing.
                if (queue.empty() && running == 0) {
                    loop.quit();
                } else {
                    next();
                }
            });
        }
    };
    QElapsedTimer timer;
    timer.start();
    next();
    // With an empty list no request was started, no handler would ever call quit(), and exec()
    // would not return.
    if (running > 0) {
        loop.exec();
    }
    const double seconds = timer.elapsed() / 1000.0;
    if (failed > 0) {
        std::fprintf(stderr, "%s: %d uploads failed\n", name, failed);
        return std::nullopt;
    }
    return seconds;
}

// base: the server's URL (or that of the discarding endpoint)
std::optional<double> rawUpload(const QUrl &base, const QString &root, const QStringList &paths, int parallel)
{
    // A manager per call starts without open connections, so connecting is part of the measured
    // time, and its connections are closed when the function returns.
    QNetworkAccessManager nam;
    trustTestServer(nam);
    // Qt runs at most six HTTP/1.1 requests to one host at a time, so a value of parallel above
    // six would only queue inside the manager.
    return putLoop("raw PUT loop", root, paths, parallel, [&](const QString &path, QIODevice *file) {
        QNetworkRequest req(davUrl(base, path));
        req.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        req.setRawHeader("Content-Type", "application/octet-stream");
        req.setRawHeader("X-KQ-Mtime", "1700000000");
        return nam.put(req, file);
    });
}

// The same loop through the transfer library that carries the large bodies (CurlReply, the account's transfer
// thread and its kept connections): whether small requests would gain from it too.
std::optional<double> libraryUpload(const Server &server, const QString &root, const QStringList &paths, int parallel)
{
    // The account takes the place of the manager of rawUpload; the loop around the requests is the
    // same putLoop, so the two rows differ in the transport alone.
    auto account = Account::create();
    account->setUrl(server.url);
    account->setCredentials(new BenchCredentials(user, password));
    account->setDavUser(user);
    if (overTls()) {
        account->setApprovedCerts({ server.certificate });
        account->setSslErrorHandler(new ApprovedCertificatesOnly);
    }
    // No Authorization header is set here, unlike in rawUpload: the login is with the account that
    // goes along with each request.
    return putLoop("transfer library PUT loop", root, paths, parallel, [&](const QString &path, QIODevice *file) {
        QNetworkRequest req(davUrl(server.url, path));
        req.setRawHeader("Content-Type", "application/octet-stream");
        req.setRawHeader("X-KQ-Mtime", "1700000000");
        return static_cast<QNetworkReply *>(CurlReply::put(account, req, file));
    });
}

// ---- the PUT job alone --------------------------------------------------------------------------------------

// One PUT job per file, one after the other, with the account's headers and an upload device as body: what the
// propagator's sending of a chunk costs without the rest of the upload.
std::optional<double> jobUpload(const QUrl &base, const QString &root, const QStringList &paths)
{
    // No certificate is set up, so this works with a plain HTTP address only; main calls it for
    // the discarding endpoint.
    auto account = Account::create();
    account->setUrl(base);
    account->setCredentials(new BenchCredentials(user, password));
    account->setDavUser(user);
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (const auto &path : paths) {
        // Offset 0 and the full size make the whole file one body, where the propagator would give
        // each chunk a range of its own.
        auto *device = new UploadDevice(root + path, 0, FileSystem::getSize(root + path), nullptr);
        device->open(QIODevice::ReadOnly);
        auto *job = new PUTFileJob(account, davUrl(base, path), device,
            { { "Content-Type", "application/octet-stream" }, { "X-KQ-Mtime", "1700000000" } }, 0);
        QEventLoop loop;
        // The result is read inside the handler, while the job and its reply still exist. The loop
        // is created anew for each file, so the next job starts only after this one has finished.
        QObject::connect(job, &PUTFileJob::finishedSignal, &loop, [&failed, &loop, job] {
            failed += job->reply()->error() != QNetworkReply::NoError;
            loop.quit();
        });
        job->start();
        loop.exec();
    }
    // Taken before the cleanup below, which is not part of sending.
    const double seconds = timer.elapsed() / 1000.0;
    // the jobs, the account and its kept connection go now: the endpoint serves one connection at a time
    account.reset();
    // No event loop is running at this point, so the deferred deletions are delivered by hand.
    // Deleting one object can post the deletion of another, hence several passes. A connection
    // left open would keep the endpoint in serve(), and the next client would wait for an answer.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (failed > 0) {
        std::fprintf(stderr, "PUT job loop: %d uploads failed\n", failed);
        return std::nullopt;
    }
    return seconds;
}

// ---- an endpoint that discards what it is sent ---------------------------------------------------------------

// Reads requests on one connection at a time, throws their bodies away and answers 201 at once: the PUT loop
// against it shows how fast the client's network stack alone sends, with no server work behind it.
class DiscardingEndpoint
{
public:
    // Opens the socket, learns its port and starts the thread that answers. False means that one
    // of the four socket calls failed; the thread is not started then, and the destructor closes
    // what was opened.
    bool start()
    {
        // Close-on-exec keeps the listener out of the rclone and curl processes that are started
        // while it is open.
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so bind() gets port 0 and the kernel picks a free one. getsockname()
        // writes the chosen port back into the same struct, from where the URL takes it.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(_listener, 8) != 0
            || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return false;
        }
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port)));
        // The thread captures this, so the object has to stay where it is until the destructor has
        // joined. A connection is served to its end before the next accept(); the loop ends when
        // accept() fails, which the destructor brings about.
        _thread = std::thread([this] {
            for (int connection; (connection = ::accept(_listener, nullptr, nullptr)) >= 0;) {
                serve(connection);
                ::close(connection);
            }
        });
        return true;
    }

    ~DiscardingEndpoint()
    {
        // The order matters: shutdown() wakes the thread blocked in accept(), join() waits for it,
        // and only then is the descriptor closed, so its number cannot be reused while the thread
        // still holds it. If a client is still connected, join() waits until that client is gone.
        // For an endpoint that was never started nothing here runs.
        if (_listener >= 0) {
            ::shutdown(_listener, SHUT_RDWR);
        }
        if (_thread.joinable()) {
            _thread.join();
        }
        if (_listener >= 0) {
            ::close(_listener);
        }
    }

    // Valid only after start() has returned true.
    QUrl url;

private:
    // Keeps its place in the stream between calls of recv(), so a header split over two reads
    // works as well as several requests in one. bodyLeft is the state: -1 means a header is being
    // read, any other value is the number of body bytes still to come.
    static void serve(int connection)
    {
        std::vector<char> buffer(1 << 20);
        QByteArray head;
        qint64 bodyLeft = -1;
        for (;;) {
            const ssize_t received = ::recv(connection, buffer.data(), buffer.size(), 0);
            // 0 means the client has closed the connection, a negative value an error; both end
            // the service of this connection.
            if (received <= 0) {
                return;
            }
            qint64 offset = 0;
            while (offset < received) {
                if (bodyLeft < 0) {
                    // in the header: up to the empty line
                    const qint64 take = std::min<qint64>(received - offset, 1);
                    // One byte per step, so that the header ends exactly at its empty line and the
                    // body bytes behind it in the buffer are left for the other branch.
                    head.append(buffer.data() + offset, take);
                    offset += take;
                    if (!head.endsWith("\r\n\r\n")) {
                        continue;
                    }
                    // A request without a Content-Length line keeps 0 and is answered at once, as
                    // for a body of no bytes.
                    bodyLeft = 0;
                    for (const QByteArray &line : head.split('\n')) {
                        // Header names ignore case, so the line is compared in lower case. The
                        // name with its colon is 15 characters: "Content-Length: 4096" leaves "
                        // 4096" after mid(15), and trimming also removes the carriage return that
                        // splitting at the line feed left behind.
                        if (line.toLower().startsWith("content-length:")) {
                            bodyLeft = line.mid(15).trimmed().toLongLong();
                        }
                    }
                    head.clear();
                } else {
                    const qint64 take = std::min<qint64>(received - offset, bodyLeft);
                    // The body is dropped by moving on in the buffer; nothing is copied or looked
                    // at.
                    offset += take;
                    bodyLeft -= take;
                }
                // Stands behind both branches, so a request with an empty body is answered right
                // after its header, without waiting for more bytes. An unfinished header never
                // gets here because of the continue above.
                if (bodyLeft == 0) {
                    const char answer[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
                    // sizeof counts the closing zero byte, which must not be sent, or it would run
                    // into the next answer. MSG_NOSIGNAL turns a vanished client into an error
                    // return; without it SIGPIPE would end the whole benchmark.
                    if (::send(connection, answer, sizeof(answer) - 1, MSG_NOSIGNAL) < 0) {
                        return;
                    }
                    bodyLeft = -1;
                }
            }
        }
    }

    // -1 stands for "no socket" and tells the destructor that there is nothing to shut down or
    // close.
    int _listener = -1;
    std::thread _thread;
};

// ---- rclone ------------------------------------------------------------------------------------------------

// filesUrl: the user's WebDAV folder
std::optional<double> rcloneUpload(const QUrl &filesUrl, const QString &source, int parallel)
{
    // A missing rclone is no failure of the benchmark: the empty result is printed as n/a.
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        return std::nullopt;
    }
    QProcess obscure;
    // rclone expects a password in its configuration in its own obscured form and cannot use the
    // plain text. This runs before the timer starts.
    obscure.start(rclone, { QStringLiteral("obscure"), password });
    obscure.waitForFinished(30000);
    const QString obscured = QString::fromUtf8(obscure.readAllStandardOutput()).trimmed();

    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    // Variables named RCLONE_CONFIG_BENCH_* define a remote called "bench" without a config file;
    // the destination "bench:Bench" below refers to it. Pointing RCLONE_CONFIG at /dev/null keeps
    // the remotes and settings of the user who runs the benchmark out of it.
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("webdav"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_URL"), filesUrl.toString());
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_VENDOR"), QStringLiteral("other"));
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_USER"), user);
    env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_PASS"), obscured);
    env.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // no listing of the destination and no check of existing files: only the uploads are measured
    QStringList args { QStringLiteral("copy"), source, QStringLiteral("bench:Bench"), QStringLiteral("--transfers"),
        QString::number(parallel), QStringLiteral("--checkers"), QString::number(parallel),
        QStringLiteral("--no-traverse"), QStringLiteral("--no-check-dest"), QStringLiteral("--retries"),
        QStringLiteral("1"), QStringLiteral("--low-level-retries"), QStringLiteral("1"), QStringLiteral("--stats"),
        QStringLiteral("0") };
    if (filesUrl.scheme() == QLatin1String("https")) {
        args << QStringLiteral("--no-check-certificate");
    }
    QElapsedTimer timer;
    timer.start();
    process.start(rclone, args);
    // Waits up to an hour. The time includes the start of the rclone process, which the sides that
    // run inside the benchmark do not have.
    if (!process.waitForFinished(3600 * 1000) || process.exitCode() != 0) {
        std::fprintf(stderr, "rclone failed: %s\n", process.readAllStandardOutput().constData());
        return std::nullopt;
    }
    return timer.elapsed() / 1000.0;
}

// ---- curl ----------------------------------------------------------------------------------------------------

// url: where the file goes
std::optional<double> curlUpload(const QUrl &url, const QString &file)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        return std::nullopt;
    }
    // -f makes curl exit with an error on an HTTP status of 400 or more; without it a refused
    // upload would count as a fast one. The empty "Expect:" removes that header, so curl does not
    // wait for a 100 answer before it sends the body.
    QStringList args { QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
        QStringLiteral("-u"), user + QLatin1Char(':') + password, QStringLiteral("-H"), QStringLiteral("Expect:"),
        QStringLiteral("-H"), QStringLiteral("X-KQ-Mtime: 1700000000"), QStringLiteral("-T"), file, url.toString() };
    if (url.scheme() == QLatin1String("https")) {
        args << QStringLiteral("--insecure");
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(curl, args);
    // As for rclone, the limit is an hour and the start of the process is part of the time.
    if (!process.waitForFinished(3600 * 1000) || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed\n");
        return std::nullopt;
    }
    return timer.elapsed() / 1000.0;
}

// Prints one line of a table. 10000 files with 40.96 MB in 8 s give 5.1 MB/s and 1250 files/s. An
// empty time, from a side that failed or was not run, becomes n/a, so the table keeps its shape.
void row(const char *what, std::optional<double> seconds, double megabytes, int files)
{
    if (!seconds) {
        std::printf("  %-26s %10s\n", what, "n/a");
        return;
    }
    std::printf("  %-26s %8.2f s %10.1f MB/s %10.0f files/s\n", what, *seconds, megabytes / *seconds, files / *seconds);
}

// Divides the first time by the second: 6 s against 8 s print 0.75, so the first side was faster.
// If either time is missing, or the second is 0, it prints n/a.
void ratio(const char *what, std::optional<double> a, std::optional<double> b)
{
    if (a && b && *b > 0) {
        std::printf("  %-52s %6.2f\n", what, *a / *b);
    } else {
        std::printf("  %-52s %6s\n", what, "n/a");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to exist before the first request: the event loops and the network classes depend on it.
    QCoreApplication app(argc, argv);
    // Logging costs time and clutters the table, so it is off unless BENCH_LOG is set to anything
    // at all.
    if (!qEnvironmentVariableIsSet("BENCH_LOG")) {
        QLoggingCategory::setFilterRules(
            QStringLiteral("brelmont.*.info=false\nbrelmont.*.debug=false\n*.warning=false"));
    }
    // Text that is not a number converts to 0, which skips the small files just as an explicit 0
    // does; the same holds for the large file's size.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const qint64 largeMiB = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024;
    // At least one folder, because makeTree takes the file number modulo this value.
    const int folders = std::max(1, argc > 3 ? QByteArray(argv[3]).toInt() : 100);
    // The files were written moments ago; with a minimum age in force they could be held back as
    // too recent.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    // BENCH_SERVER names another server script, to set two versions of the server side by side
    const QString script = qEnvironmentVariableIsSet("BENCH_SERVER") ? qEnvironmentVariable("BENCH_SERVER")
                                                                     : QStringLiteral(VORLAN_TEST_SERVER);
    Server server;
    if (!server.start(script)) {
        std::fprintf(stderr, "cannot start the test server (%s)\n", qPrintable(script));
        return 1;
    }
    QTemporaryDir local;
    QTemporaryDir smallOnly;
    std::printf("preparing %d files of 4 KiB in %d folders and one file of %lld MiB\n", count, folders, largeMiB);
    const Tree tree = makeTree(local.path(), count, folders, largeMiB * 1024 * 1024);
    // The upload functions append the relative paths directly to this, so the slash belongs here;
    // makeTree was given the path without it.
    const QString root = local.path() + QLatin1Char('/');
    QNetworkAccessManager nam;
    trustTestServer(nam);
    // Fetches the certificate from the server itself, through the manager that accepts it unseen.
    // This must come before any upload through an account, since those accept only the certificate
    // stored here.
    if (overTls()) {
        QUrl cert = server.url;
        cert.setPath(QStringLiteral("/__control/cert"));
        auto *reply = nam.get(QNetworkRequest(cert));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        server.certificate = QSslCertificate(reply->readAll());
        reply->deleteLater();
        // An answer that is not a PEM certificate, such as an error page, gives a null
        // certificate, and the accounts would then be set up without one.
        if (server.certificate.isNull()) {
            std::fprintf(stderr, "cannot read the test server's certificate\n");
            return 1;
        }
        std::printf("over TLS (BENCH_HTTPS)\n");
    }

    QUrl filesUrl = server.url;
    // Ends at the user's folder, without Bench: rclone adds that itself through its destination
    // "bench:Bench" and so reaches the same folder as davUrl.
    filesUrl.setPath(QStringLiteral("/remote.php/dav/files/") + user);

    // rclone copies folders: the small files as a tree of their own (hard links, no second copy of the data)
    for (int d = 0; d < folders; ++d) {
        QDir().mkpath(smallOnly.path() + QStringLiteral("/d%1").arg(d));
    }
    // A tree without the large file, which rclone would otherwise copy along. Both temporary
    // folders are created in the same place, so the links stay on one file system, as hard links
    // must.
    for (const auto &path : tree.small) {
        ::link(QFile::encodeName(root + path).constData(),
            QFile::encodeName(smallOnly.path() + QLatin1Char('/') + path).constData());
    }

    // In units of a million bytes, not MiB: 10000 files of 4096 bytes are 40.96.
    const double smallMB = count * 4096 / 1e6;
    const bool runSmall = count > 0;
    std::optional<double> smallPropagator;
    std::optional<double> smallRaw;
    std::optional<double> smallLibrary;
    std::optional<double> smallRclone;
    if (runSmall) {
        std::printf("\n%d small files (%.1f MB), %d in parallel:\n", count, smallMB, smallParallelism);
        // The server is emptied before each side, so none of them finds files of the one before.
        // If that fails, the side is skipped and its time stays empty, which shows as n/a.
        if (prepareServer(server, nam, folders)) {
            smallPropagator
                = propagatorUpload(server.url, server.certificate, testServerCapabilities(), root, tree.small);
        }
        if (prepareServer(server, nam, folders)) {
            smallRaw = rawUpload(server.url, root, tree.small, smallParallelism);
        }
        if (prepareServer(server, nam, folders)) {
            smallLibrary = libraryUpload(server, root, tree.small, smallParallelism);
        }
        if (prepareServer(server, nam, folders)) {
            smallRclone = rcloneUpload(filesUrl, smallOnly.path(), smallParallelism);
        }
        row("propagator", smallPropagator, smallMB, count);
        row("keep-alive PUT loop", smallRaw, smallMB, count);
        row("PUT loop, transfer library", smallLibrary, smallMB, count);
        row("rclone", smallRclone, smallMB, count);
    }

    std::optional<double> largePropagator;
    std::optional<double> largeRaw;
    std::optional<double> largeRclone;
    std::optional<double> largeCurl;
    std::optional<double> largeDiscarded;
    std::optional<double> largeJobDiscarded;
    const double largeMB = largeMiB * 1024 * 1024 / 1e6;
    if (!tree.large.isEmpty()) {
        // BENCH_REPEAT=n: the best of n rounds, the sides taking turns, for a machine that others share
        const int rounds = std::max(1, qEnvironmentVariableIntValue("BENCH_REPEAT"));
        std::printf("\none file of %.1f MB, one transfer%s:\n", largeMB, rounds > 1 ? ", best of several rounds" : "");
        // Keeps the smaller time and passes over failed rounds: 12.1, a failure and 11.8 leave
        // 11.8. Only when each round failed does the result stay empty.
        const auto best = [](std::optional<double> &sofar, std::optional<double> seconds) {
            if (seconds && (!sofar || *seconds < *sofar)) {
                sofar = seconds;
            }
        };
        // the socket that throws the bytes away speaks plain HTTP only
        DiscardingEndpoint endpoint;
        // Over TLS the && stops before start() is called; the endpoint then has neither socket nor
        // thread, and its two rows show n/a.
        const bool endpointStarted = !overTls() && endpoint.start();
        for (int round = 0; round < rounds; ++round) {
            // No folders below Bench are needed, as the large file lies directly in it.
            if (prepareServer(server, nam, 0)) {
                best(largePropagator,
                    propagatorUpload(server.url, server.certificate, testServerCapabilities(), root, { tree.large }));
            }
            if (prepareServer(server, nam, 0)) {
                best(largeRaw, rawUpload(server.url, root, { tree.large }, 1));
            }
            if (prepareServer(server, nam, 0)) {
                // rclone copies a folder, so the large file gets one of its own. Removing this
                // folder at the end of the block deletes the link only; the file in root stays.
                QTemporaryDir largeOnly;
                ::link(QFile::encodeName(root + tree.large).constData(),
                    QFile::encodeName(largeOnly.path() + QLatin1Char('/') + tree.large).constData());
                best(largeRclone, rcloneUpload(filesUrl, largeOnly.path(), 1));
            }
            if (prepareServer(server, nam, 0)) {
                best(largeCurl, curlUpload(davUrl(server.url, tree.large), root + tree.large));
            }
            if (endpointStarted) {
                // One after the other, as the endpoint serves a single connection: rawUpload
                // closes its connection by returning, and jobUpload clears its own away before it
                // returns.
                best(largeDiscarded, rawUpload(endpoint.url, root, { tree.large }, 1));
                best(largeJobDiscarded, jobUpload(endpoint.url, root, { tree.large }));
            }
        }
        row("propagator (chunk folder)", largePropagator, largeMB, 1);
        row("keep-alive PUT loop", largeRaw, largeMB, 1);
        row("rclone", largeRclone, largeMB, 1);
        row("curl", largeCurl, largeMB, 1);
        row("PUT loop, nothing stored", largeDiscarded, largeMB, 1);
        row("PUT job, nothing stored", largeJobDiscarded, largeMB, 1);
    }

    // The same file to a WebDAV server that nobody here wrote, beside rclone and curl in the same rounds, with the
    // server's own time for each PUT: what the clients spend before and after the body is the difference.
    std::optional<double> apachePropagator;
    // The server's own time for the PUT of the round that gave apachePropagator, not the smallest
    // one seen.
    std::optional<double> apachePropagatorPut;
    std::optional<double> apacheRclone;
    std::optional<double> apacheRclonePut;
    std::optional<double> apacheCurl;
    // the SHA1 that one PUT carries in its header, so it is digested before the body goes
    std::optional<double> largeSha1;
    if (!tree.large.isEmpty() && !overTls()) {
        BenchTree::ApacheDav apache(user);
        QString error;
        if (!BenchTree::ApacheDav::available()) {
            std::printf("\nApache mod_dav is not installed (apt-get install apache2): the large file goes to the test "
                        "server only\n");
        } else if (!apache.start(&error)) {
            std::printf("\nApache mod_dav left out: %s\n", qPrintable(error));
        } else {
            const int rounds = std::max(1, qEnvironmentVariableIntValue("BENCH_REPEAT"));
            std::printf("\none file of %.1f MB to Apache mod_dav on 127.0.0.1, one PUT each%s:\n", largeMB,
                rounds > 1 ? ", best of several rounds" : "");
            QUrl apacheFiles = apache.davUrl();
            // Drops the trailing slash for rclone's URL. The curl call below uses davUrl() with
            // the slash, because resolved() would otherwise replace the last segment instead of
            // adding to it.
            apacheFiles.setPath(apacheFiles.path().chopped(1));
            // Unlike the lambda for the test server, this takes over the server's time together
            // with the total. Both then come from the same round, and their difference is what the
            // client spent around the body in that round.
            const auto best = [](std::optional<double> &sofar, std::optional<double> &serverSofar,
                                  std::optional<double> seconds, std::optional<double> serverSeconds) {
                if (seconds && (!sofar || *seconds < *sofar)) {
                    sofar = seconds;
                    serverSofar = serverSeconds;
                }
            };
            // Fills the second parameter of best where there is no server time to keep, for curl
            // and for the digest.
            std::optional<double> unused;
            for (int round = 0; round < rounds; ++round) {
                if (apache.resetFolder(QStringLiteral("Bench"))) {
                    // a server that lists no capabilities, and a chunk size above the file's: one PUT
                    const auto seconds = propagatorUpload(
                        apache.url(), QSslCertificate(), {}, root, { tree.large }, largeMiB * 1024 * 1024 + 1);
                    // Asked for right after the upload, before another side sends a PUT that would
                    // take its place. The verb is given because a client may send other requests
                    // after it, as rclone does with its PROPFIND.
                    best(apachePropagator, apachePropagatorPut, seconds, apache.lastRequestSeconds("PUT"));
                }
                if (apache.resetFolder(QStringLiteral("Bench"))) {
                    QTemporaryDir largeOnly;
                    ::link(QFile::encodeName(root + tree.large).constData(),
                        QFile::encodeName(largeOnly.path() + QLatin1Char('/') + tree.large).constData());
                    const auto seconds = rcloneUpload(apacheFiles, largeOnly.path(), 1);
                    best(apacheRclone, apacheRclonePut, seconds, apache.lastRequestSeconds("PUT"));
                }
                {
                    QElapsedTimer timer;
                    timer.start();
                    // The uploads of this round have just read the file, so mostly the hashing is
                    // timed, not the disk. An empty result means the digest failed, and the round
                    // is not counted.
                    if (!ComputeChecksum::computeNow(root + tree.large, checksumSHA1C).isEmpty()) {
                        best(largeSha1, unused, timer.nsecsElapsed() / 1e9, {});
                    }
                }
                if (apache.resetFolder(QStringLiteral("Bench"))) {
                    best(apacheCurl, unused,
                        curlUpload(
                            apache.davUrl().resolved(QUrl(QStringLiteral("Bench/") + tree.large)), root + tree.large),
                        {});
                }
            }
            row("propagator (one PUT)", apachePropagator, largeMB, 1);
            row("  Apache's time for its PUT", apachePropagatorPut, largeMB, 1);
            row("rclone", apacheRclone, largeMB, 1);
            row("  Apache's time for its PUT", apacheRclonePut, largeMB, 1);
            row("curl", apacheCurl, largeMB, 1);
            row("SHA1 of the file alone", largeSha1, largeMB, 1);
        }
    }

    // This text restates what is set elsewhere, such as the arguments in rcloneUpload and
    // curlUpload and the headers in rawUpload; a change there has to be made here as well.
    std::printf(
        "\nwhat each side does, against the same server, which hashes every PUT body (SHA1, MD5, ADLER32) as it\n"
        "arrives and stores it:\n"
        "  propagator: a file above 100 MiB goes to a chunk folder (MKCOL, a chunk of 100 MiB, then chunks sized\n"
        "    to the measured pace, a MOVE that the server checks against the SHA1, which is read beside the\n"
        "    chunks); a smaller one: its SHA1 first, then one PUT with it in \"KQ-Checksum\". Bodies from 1 MiB on\n"
        "    go through the transfer library (libcurl) on the account's transfer thread\n"
        "  keep-alive PUT loop: one PUT per file through the same network stack (Qt), with \"X-KQ-Mtime\", no\n"
        "    checksum\n"
        "  PUT loop, transfer library: the same loop through the transfer library, whatever the size\n"
        "  curl: one PUT of the file (-T), no \"Expect: 100-continue\"\n"
        "  rclone: one PUT per file with Content-Length, no checksum and no time, no \"Expect: 100-continue\",\n"
        "    and a PROPFIND of the file after it\n"
        "  PUT loop, nothing stored: the PUT loop into a local socket that throws the bytes away: what Qt's\n"
        "    network stack alone takes to send them (it passes a request body to its network thread in small\n"
        "    pieces); neither Qt side can be faster than this\n"
        "  PUT job, nothing stored: the propagator's PUT job alone with the file as one body into that socket: it\n"
        "    sends a large body through the transfer library, not through Qt's network thread\n"
        "  SHA1 of the file alone: the digest of the large file, read from the system's cache, that the one PUT\n"
        "    to a server without chunk folders carries in its header: it is done before the body can go\n");
    std::printf("\nratios (time of the propagator / time of the other; below 1 is faster):\n");
    if (runSmall) {
        ratio("small files: propagator / PUT loop", smallPropagator, smallRaw);
        ratio("small files: propagator / rclone", smallPropagator, smallRclone);
        ratio("small files: transfer library loop / PUT loop", smallLibrary, smallRaw);
    }
    if (!tree.large.isEmpty()) {
        ratio("large file: propagator / PUT loop", largePropagator, largeRaw);
        ratio("large file: propagator / rclone", largePropagator, largeRclone);
        ratio("large file: propagator / curl", largePropagator, largeCurl);
        ratio("large file: propagator / PUT loop, nothing stored", largePropagator, largeDiscarded);
    }
    // Left out altogether when Apache was not run or the propagator's upload to it failed.
    if (apachePropagator) {
        ratio("large file to Apache: propagator / rclone", apachePropagator, apacheRclone);
        ratio("large file to Apache: propagator / curl", apachePropagator, apacheCurl);
        // the least one PUT with its checksum in the header can take: the digest, then the transfer
        std::optional<double> digestThenRclone;
        // Both parts are needed for the sum: a digest of 2 s and an rclone time of 9 s give 11 s
        // to compare with. Without rclone the ratio shows n/a.
        if (largeSha1 && apacheRclone) {
            digestThenRclone = *largeSha1 + *apacheRclone;
        }
        ratio("large file to Apache: propagator / SHA1 + rclone", apachePropagator, digestThenRclone);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty()) {
        std::printf("(rclone is not installed: its column is n/a)\n");
    }
    // The exit code depends on the propagator's uploads to the test server alone: a part that was
    // run must have given a time. Failures of rclone, curl, the plain loops or Apache do not
    // change it, and a run with both parts turned off returns 0.
    return (!runSmall || smallPropagator) && (tree.large.isEmpty() || largePropagator) ? 0 : 1;
}
