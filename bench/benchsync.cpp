// Whole sync runs of the console client (vorlancmd) against the test server, side by side with the physical limit
// of that server (a plain loop of keep-alive PUTs or GETs with the client's parallelism, in this program) and with
// rclone on the same data in the same run:
//   1. first upload of many small files in many folders,
//   3. one large file up and down,
//   4. first download of the tree of 1 into an empty folder.
// Prints the times and the ratios of the console client to each peer.
// Sizes by environment: BENCH_SYNC_FILES (10000 files of 4 KiB), BENCH_SYNC_FOLDERS (100), BENCH_SYNC_LARGE_MIB
// (1024; 0 leaves item 3 out), BENCH_SYNC_RCLONE=0 leaves rclone out, BENCH_SYNC_VORLANCMD runs another build of
// the console client. BENCH_LOG=1 keeps the server's warnings.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>

#include <sys/time.h>
#include <unistd.h>

namespace {

// The server is started with this one account, and the same name is part of the WebDAV path of
// each contender and of the folder on disk that serverFolder() reads.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret");
// what the client runs at once for small transfers
constexpr int parallelism = 6;
// folder on the server that every contender writes to and reads from
const QString remoteFolder = QStringLiteral("Bench");

// An unset variable and one that is not a number both give the fallback. A set 0 counts as a
// value, which is how BENCH_SYNC_LARGE_MIB=0 can switch item 3 off instead of falling back to
// 1024.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

QByteArray authorization()
{
    // Set by hand on the raw requests, so the credentials go out with the first attempt and no
    // round trip is spent on a 401 challenge.
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

// The test server as a child process with a data folder of its own. url is valid only after
// start() has returned true, so whatever builds addresses from it (davUrl, Rclone, vorlancmd) has
// to come later.
struct Server
{
    QProcess process;
    QUrl url;
    QTemporaryDir data;

    bool start()
    {
        const QString config = data.filePath(QStringLiteral("config.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        // thousands of files: no scan of the data folder before every request
        file.write(R"({"autoscan": false})");
        // Closing flushes the text to disk before the process that reads it is started.
        file.close();
        process.setProgram(QStringLiteral(VORLAN_PYTHON));
        // Port 0 lets the system pick a free port. The real one is learned from the line the
        // server prints once it listens.
        process.setArguments({ QStringLiteral(VORLAN_TEST_SERVER), QStringLiteral("--host"),
            QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
            data.filePath(QStringLiteral("data")), QStringLiteral("--users"), user + QLatin1Char(':') + password,
            QStringLiteral("--config"), config, QStringLiteral("--log-level"),
            qEnvironmentVariableIsSet("BENCH_LOG") ? QStringLiteral("WARNING") : QStringLiteral("ERROR") });
        // Only stderr is passed through to the terminal. Stdout stays readable here, because the
        // LISTENING line arrives on it.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(10000)) {
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        // Lines already buffered are read before the process state is looked at, and other output
        // is skipped. A server that dies ends the wait at once, one that stays silent ends it
        // after about 30 seconds.
        while (timer.elapsed() < 30000) {
            if (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("LISTENING ")) {
                    // "LISTENING " is 10 characters long, so mid(10) leaves just the address. The
                    // path is then cleared, since the url serves as the bare base that is also
                    // handed to the console client.
                    url = QUrl(QString::fromUtf8(line.mid(10)));
                    url.setPath(QString());
                    return true;
                }
            } else if (process.state() != QProcess::Running) {
                return false;
            } else {
                process.waitForReadyRead(1000);
            }
        }
        return false;
    }

    // An empty path gives the bench folder itself, without a trailing slash:
    // /remote.php/dav/files/alice/Bench. With "d5/f205.bin" the result ends in /Bench/d5/f205.bin.
    QUrl davUrl(const QString &path) const
    {
        QUrl result = url;
        result.setPath(QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/') + remoteFolder
            + (path.isEmpty() ? QString() : QLatin1Char('/') + path));
        return result;
    }

    ~Server()
    {
        // This body runs before the members are destroyed, so the server gets up to 10 seconds to
        // exit before its temporary data folder is removed.
        process.terminate();
        process.waitForFinished(10000);
    }
};

// One blocking request; its status.
int request(QNetworkAccessManager &nam, const QByteArray &verb, const QUrl &url, bool authenticated = true)
{
    QNetworkRequest req(url);
    if (authenticated) {
        req.setRawHeader("Authorization", authorization());
    }
    auto *reply = nam.sendCustomRequest(req, verb);
    // The nested event loop makes the call blocking. The finished signal is delivered through the
    // event loop, so it cannot be missed between the send and exec().
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without any HTTP answer the attribute is empty and the status becomes 0, which matches none
    // of the codes the callers compare with.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// An empty server with an empty bench folder.
bool resetServer(Server &server)
{
    QNetworkAccessManager nam;
    QUrl reset = server.url;
    reset.setPath(QStringLiteral("/__control/reset"));
    // The order matters: the reset comes first, then the folder is made anew. Requiring 201 for
    // MKCOL means that the folder was really created by this call.
    return request(nam, "POST", reset, false) == 200 && request(nam, "MKCOL", server.davUrl(QString())) == 201;
}

bool setModTime(const QString &path, qint64 seconds)
{
    // The first entry is the access time, the second the modification time. Both are set to whole
    // seconds.
    struct timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// Paths relative to the root, with forward slashes, so the same strings serve for local files and
// for URLs. Folders are one level deep, which lets them be created in any order.
struct Tree
{
    QStringList folders;
    QStringList files;
};

// count files of 4 KiB spread over the folders, each with its own content, all older than any upload delay
Tree makeSmallTree(const QString &root, int count, int folders)
{
    Tree tree;
    for (int d = 0; d < folders; ++d) {
        tree.folders << QStringLiteral("d%1").arg(d);
        QDir().mkpath(root + QLatin1Char('/') + tree.folders.last());
    }
    QByteArray block(4096, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        // Files are dealt out in turn: with 100 folders, file 205 goes to d5/f205.bin. The number
        // of folders must not be 0, which main() ensures.
        const QString path = QStringLiteral("d%1/f%2.bin").arg(i % folders).arg(i);
        for (int b = 0; b < block.size(); ++b) {
            block[b] = static_cast<char>((i * 31 + b * 7 + (b >> 8) * i) & 0xff);
        }
        QFile file(root + QLatin1Char('/') + path);
        if (!file.open(QIODevice::WriteOnly) || file.write(block) != block.size()) {
            // An empty tree reports the failure. The caller notices it by comparing the number of
            // files with the one it asked for, which is at least 1.
            return {};
        }
        file.close();
        // Done after close(), because a write flushed later would move the time forward again. The
        // value is the one that rawUpload() sends in its header.
        setModTime(file.fileName(), 1700000000);
        tree.files << path;
    }
    return tree;
}

bool makeLargeFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray chunk(8 * 1024 * 1024, Qt::Uninitialized);
    // The start value must not be 0, since the shifts and XORs below would then yield nothing but
    // zeros. It is fixed, so runs of the same size use the same bytes, and the state carries on
    // from chunk to chunk, so the chunks do not simply repeat.
    quint32 state = 0x12345678;
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        // cheap pseudo-random bytes: nothing on the way compresses them
        auto *words = reinterpret_cast<quint32 *>(chunk.data());
        for (qsizetype w = 0; w < chunk.size() / 4; ++w) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            words[w] = state;
        }
        // The last chunk is cut to what remains: 20 MiB are written as 8, 8 and 4 MiB. With bytes
        // at 0 the loop is not entered and an empty file results.
        const qint64 n = std::min<qint64>(chunk.size(), bytes - written);
        if (file.write(chunk.constData(), n) != n) {
            return false;
        }
    }
    file.close();
    return setModTime(path, 1700000000);
}

// The relative paths of the files below root, without the client's own files.
QStringList filesBelow(const QString &root)
{
    QStringList result;
    // Hidden entries are visited too; the test below then drops files by their own name only. A
    // file with an ordinary name inside a dot folder therefore still counts.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        if (!QFileInfo(path).fileName().startsWith(QLatin1Char('.'))) {
            result << path;
        }
    }
    // sameTree() compares this list with a sorted one element by element, so the order in which
    // the folders are walked must not show.
    result.sort();
    return result;
}

// Reads through the device in pieces, so the large file never has to fit in memory. An empty
// result means that the file could not be read.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return hash.result();
}

// Whether the tree below copy has the same files with the same content as the one below original.
bool sameTree(const QString &original, const QString &copy, const QStringList &files)
{
    // The tree lists its files by number, while sorting is by text and puts d10 before d2, so both
    // sides are sorted alike. Comparing whole lists finds surplus files as well as missing ones.
    // Folders as such are not compared, so an empty one goes unnoticed.
    QStringList sorted = files;
    sorted.sort();
    if (filesBelow(copy) != sorted) {
        std::fprintf(stderr, "  %s: %lld files, expected %lld\n", qPrintable(copy),
            static_cast<long long>(filesBelow(copy).size()), static_cast<long long>(sorted.size()));
        return false;
    }
    for (const auto &path : files) {
        if (fileHash(original + QLatin1Char('/') + path) != fileHash(copy + QLatin1Char('/') + path)) {
            std::fprintf(stderr, "  %s differs\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

// The files on the server, as the server's data folder holds them.
QString serverFolder(const Server &server)
{
    // The server was started with "data" inside its temporary folder as its data folder, hence
    // that first part. Reading the disk checks an upload without further requests to the server.
    return server.data.filePath(QStringLiteral("data/") + user + QStringLiteral("/files/") + remoteFolder);
}

// ---- the physical limit: keep-alive requests, parallelism as the client --------------------------------------

// Runs the requests made by makeRequest for each entry, parallel at a time; false when one fails.
bool requestLoop(const QStringList &entries, int parallel,
    const std::function<QNetworkReply *(QNetworkAccessManager &, const QString &)> &makeRequest,
    const std::function<bool(QNetworkReply *, const QString &)> &done = {})
{
    // One manager for the whole loop, so its connections are reused from request to request. A
    // second call of requestLoop() starts with new connections.
    QNetworkAccessManager nam;
    std::deque<QString> queue(entries.cbegin(), entries.cend());
    int running = 0;
    int failed = 0;
    QEventLoop loop;
    // Fills the free slots, and is called again by each finished request to replace itself. With 6
    // slots and 10 entries, 6 start at once and the other 4 follow one by one as answers arrive.
    // The lambdas hold references to locals of this function, so it must not return while a
    // request is running.
    std::function<void()> next = [&] {
        while (running < parallel && !queue.empty()) {
            const QString entry = queue.front();
            queue.pop_front();
            QNetworkReply *reply = makeRequest(nam, entry);
            ++running;
            // reply and entry are captured by value because they belong to one pass of the while
            // loop, which is over when the answer comes.
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, entry] {
                // done is asked only when the request itself succeeded. A failure does not stop
                // the loop: the remaining entries are still sent, only the first failure is
                // printed, and the result is false.
                if (reply->error() != QNetworkReply::NoError || (done && !done(reply, entry))) {
                    if (failed++ == 0) {
                        std::fprintf(stderr, "  %s: %s\n", qPrintable(entry), qPrintable(reply->errorString()));
                    }
                }
                reply->deleteLater();
                --running;
                // Both conditions are needed: an empty queue alone would end the loop while up to
                // parallel - 1 other requests are still under way.
                if (queue.empty() && running == 0) {
                    loop.quit();
                } else {
                    next();
                }
            });
        }
    };
    next();
    // With no entries nothing was started, so nothing would ever call quit(). Skipping exec()
    // makes an empty list succeed at once, as happens for the folders of the large file.
    if (running > 0) {
        loop.exec();
    }
    return failed == 0;
}

// The folders are a loop of their own that must be complete before the first PUT, since WebDAV
// refuses a file whose parent collection does not exist. Both loops are in the measured time, as
// the console client has to create the folders too.
std::optional<double> rawUpload(const Server &server, const QString &root, const Tree &tree, int parallel)
{
    QElapsedTimer timer;
    timer.start();
    const bool folders = requestLoop(tree.folders, parallel, [&](QNetworkAccessManager &nam, const QString &path) {
        QNetworkRequest req(server.davUrl(path));
        req.setRawHeader("Authorization", authorization());
        return nam.sendCustomRequest(req, "MKCOL");
    });
    const bool files
        = folders && requestLoop(tree.files, parallel, [&](QNetworkAccessManager &nam, const QString &path) {
              auto *file = new QFile(root + QLatin1Char('/') + path);
              file->open(QIODevice::ReadOnly);
              QNetworkRequest req(server.davUrl(path));
              req.setRawHeader("Authorization", authorization());
              req.setRawHeader("Content-Type", "application/octet-stream");
              req.setRawHeader("X-KQ-Mtime", "1700000000");
              auto *reply = nam.put(req, file);
              // The request reads from the file while it is being sent, so the file must stay open
              // until then. As a child of the reply it is deleted along with it in requestLoop().
              file->setParent(reply);
              return reply;
          });
    const double seconds = timer.nsecsElapsed() / 1e9;
    return files ? std::optional(seconds) : std::nullopt;
}

// GETs into files below target; the folders are made as the answers come
std::optional<double> rawDownload(const Server &server, const QString &target, const Tree &tree, int parallel)
{
    QElapsedTimer timer;
    timer.start();
    // All the folders exist before the first GET, because opening a file does not create its
    // folder. Making them is part of the measured time.
    QDir().mkpath(target);
    for (const auto &folder : tree.folders) {
        QDir().mkpath(target + QLatin1Char('/') + folder);
    }
    const bool ok = requestLoop(
        tree.files, parallel,
        [&](QNetworkAccessManager &nam, const QString &path) {
            QNetworkRequest req(server.davUrl(path));
            req.setRawHeader("Authorization", authorization());
            auto *reply = nam.get(req);
            // Being a child of its reply, the file can be found again by the done callback below
            // and is deleted with the reply.
            auto *file = new QFile(target + QLatin1Char('/') + path, reply);
            file->open(QIODevice::WriteOnly);
            // Data is written as it arrives, so a large file does not pile up in memory.
            QObject::connect(reply, &QNetworkReply::readyRead, file, [reply, file] { file->write(reply->readAll()); });
            return reply;
        },
        [](QNetworkReply *reply, const QString &) {
            auto *file = reply->findChild<QFile *>();
            // Picks up whatever the readyRead handler has not taken yet, then closes the file so
            // that its buffer is on disk before sameTree() reads it.
            file->write(reply->readAll());
            file->close();
            return file->error() == QFile::NoError;
        });
    const double seconds = timer.nsecsElapsed() / 1e9;
    return ok ? std::optional(seconds) : std::nullopt;
}

// ---- the console client ------------------------------------------------------------------------------------

std::optional<double> runProcess(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &env, const char *what)
{
    // The time covers the whole life of the process, its startup included. Both output channels
    // are collected and shown only on failure, and then only the last 2000 bytes.
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // The limit is three hours, 10,800,000 ms. A program that cannot be started also ends up here
    // as not finished, so it gives no time rather than a very short one.
    const bool finished = process.waitForFinished(3 * 3600 * 1000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "  %s failed (exit code %d): %s\n", what, process.exitCode(),
            process.readAll().right(2000).constData());
        return std::nullopt;
    }
    return seconds;
}

// The direction is not an argument: it follows from which side holds the files. A full local
// folder and an empty server make an upload, an empty local folder and a full server a download.
std::optional<double> vorlancmd(const Server &server, const QString &local)
{
    // New for each call and removed on return, so no run finds the configuration or sync state of
    // an earlier one, and each one is a first sync.
    QTemporaryDir home;
    auto env = QProcessEnvironment::systemEnvironment();
    // nothing of the user's own configuration is read or written
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // another build of the console client (an older one, say) for a comparison on the same data
    const QString program = qEnvironmentVariableIsSet("BENCH_SYNC_VORLANCMD")
        ? qEnvironmentVariable("BENCH_SYNC_VORLANCMD")
        : QStringLiteral(VORLAN_CMD);
    return runProcess(program,
        { QStringLiteral("--silent"), QStringLiteral("--non-interactive"), QStringLiteral("--confdir"),
            home.filePath(QStringLiteral("conf")), QStringLiteral("--user"), user, QStringLiteral("--password"),
            password, QStringLiteral("--path"), QLatin1Char('/') + remoteFolder, QStringLiteral("--max-sync-retries"),
            QStringLiteral("0"), local, server.url.toString() },
        env, "vorlancmd");
}

// ---- rclone ------------------------------------------------------------------------------------------------

struct Rclone
{
    // Stays empty when rclone is switched off or not found. That is what available() tests, and
    // the rest of the object is then left unset.
    QString program;
    QProcessEnvironment env;
    QTemporaryDir conf;

    explicit Rclone(const Server &server)
    {
        if (qEnvironmentVariable("BENCH_SYNC_RCLONE") == QLatin1String("0")) {
            return;
        }
        program = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (program.isEmpty()) {
            return;
        }
        env = QProcessEnvironment::systemEnvironment();
        // a configuration of its own: the user's is never read
        env.insert(QStringLiteral("RCLONE_CONFIG"), conf.filePath(QStringLiteral("rclone.conf")));
        // rclone expects the password of a remote in its own obscured form, so the program is run
        // once to convert it.
        QProcess obscure;
        obscure.setProcessEnvironment(env);
        obscure.start(program, { QStringLiteral("obscure"), password });
        obscure.waitForFinished(30000);
        QUrl url = server.url;
        url.setPath(QStringLiteral("/remote.php/dav/files/") + user);
        // rclone takes a remote's settings from variables named RCLONE_CONFIG_ plus the remote's
        // name, so these define the remote "bench". Its root is the user's files folder, which
        // makes "bench:Bench" the same folder as davUrl() with an empty path.
        env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_TYPE"), QStringLiteral("webdav"));
        env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_URL"), url.toString());
        env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_VENDOR"), QStringLiteral("other"));
        env.insert(QStringLiteral("RCLONE_CONFIG_BENCH_USER"), user);
        env.insert(
            QStringLiteral("RCLONE_CONFIG_BENCH_PASS"), QString::fromUtf8(obscure.readAllStandardOutput()).trimmed());
    }

    bool available() const { return !program.isEmpty(); }

    std::optional<double> copy(const QString &from, const QString &to) const
    {
        if (!available()) {
            return std::nullopt;
        }
        // Gets the same parallelism as the other contenders. One try only, so that repeated
        // attempts do not hide in the time.
        return runProcess(program,
            { QStringLiteral("copy"), from, to, QStringLiteral("--transfers"), QString::number(parallelism),
                QStringLiteral("--checkers"), QString::number(parallelism), QStringLiteral("--retries"),
                QStringLiteral("1"), QStringLiteral("--stats"), QStringLiteral("0") },
            env, "rclone");
    }
};

// ---- output ------------------------------------------------------------------------------------------------

void row(const char *what, const std::optional<double> &seconds, double megabytes, int files)
{
    if (!seconds) {
        std::printf("  %-24s %10s\n", what, "n/a");
        return;
    }
    // Megabytes are decimal here: 10000 files of 4096 bytes are 40.96 MB, and in 20 s that is
    // shown as 2.0 MB/s and 500 files/s.
    std::printf("  %-24s %8.2f s %9.1f MB/s %9.0f files/s\n", what, *seconds, megabytes / *seconds, files / *seconds);
}

// A goal of 0 means that there is none and only the number is printed. For example 30 s against 20
// s is 1.50, which meets a goal of 2.0. If either time is missing the line says n/a.
void ratio(const char *what, const std::optional<double> &ours, const std::optional<double> &theirs, double goal)
{
    if (ours && theirs && *theirs > 0) {
        const double r = *ours / *theirs;
        if (goal > 0) {
            std::printf("  %-44s %6.2f  (goal <= %.1f: %s)\n", what, r, goal, r <= goal ? "met" : "NOT met");
        } else {
            std::printf("  %-44s %6.2f\n", what, r);
        }
    } else {
        std::printf("  %-44s %6s\n", what, "n/a");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // At least one file and one folder, as the tree builder divides by the number of folders. A
    // negative size for the large file becomes 0 and leaves that item out. The size is 64 bits
    // wide because 2048 MiB in bytes is already too much for an int.
    const int count = std::max(1, envInt("BENCH_SYNC_FILES", 10000));
    const int folders = std::max(1, envInt("BENCH_SYNC_FOLDERS", 100));
    const qint64 largeMiB = std::max(0, envInt("BENCH_SYNC_LARGE_MIB", 1024));

    Server server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the test server (%s)\n", VORLAN_TEST_SERVER);
        return 1;
    }
    const Rclone rclone(server);
    bool ok = true;

    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("source"));
    std::printf("preparing %d files of 4 KiB in %d folders\n", count, folders);
    const Tree tree = makeSmallTree(source, count, folders);
    if (tree.files.size() != count) {
        std::fprintf(stderr, "cannot write the tree below %s\n", qPrintable(source));
        return 1;
    }
    const double smallMB = count * 4096 / 1e6;

    // -- 1. first upload
    std::printf("\n1. first upload of %d files (%.1f MB) in %d folders, %d connections:\n", count, smallMB, folders,
        parallelism);
    std::optional<double> upRaw;
    std::optional<double> upRclone;
    std::optional<double> upOurs;
    // Each contender gets a freshly emptied server, so that each one does a first upload. If the
    // reset fails, its time stays empty and its row shows n/a.
    if (resetServer(server)) {
        upRaw = rawUpload(server, source, tree, parallelism);
    }
    if (rclone.available() && resetServer(server)) {
        upRclone = rclone.copy(source, QStringLiteral("bench:") + remoteFolder);
    }
    // last: its upload is the tree that 4. downloads
    if (resetServer(server)) {
        const QString local = work.filePath(QStringLiteral("upload"));
        QDir().mkpath(local);
        // Hard links give the client a folder of its own without copying the data, and keep the
        // modification times. Files the client adds there do not end up in source, which the later
        // comparisons rely on. The "/." copies the content of the folder, not the folder itself.
        QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-al"), source + QStringLiteral("/."), local });
        upOurs = vorlancmd(server, local);
        // The check comes after the clock has stopped. An upload with the wrong result loses its
        // time, and with it the download that builds on it.
        if (upOurs && !sameTree(source, serverFolder(server), tree.files)) {
            std::fprintf(stderr, "  vorlancmd: the server's tree differs from the local one\n");
            upOurs.reset();
        }
    }
    // Only the console client decides the exit status. A failed peer merely shows as n/a.
    ok = ok && upOurs;
    row("keep-alive PUT loop", upRaw, smallMB, count);
    row("rclone", upRclone, smallMB, count);
    row("vorlancmd", upOurs, smallMB, count);

    // -- 4. first download of that tree
    std::printf("\n4. first download of that tree into an empty folder:\n");
    std::optional<double> downRaw;
    std::optional<double> downRclone;
    std::optional<double> downOurs;
    // All three read the tree that the console client has just uploaded, so there is no reset in
    // between. Without a verified upload there is nothing to fetch, and the rows stay n/a.
    if (upOurs) {
        const QString rawTarget = work.filePath(QStringLiteral("down-raw"));
        downRaw = rawDownload(server, rawTarget, tree, parallelism);
        if (downRaw && !sameTree(source, rawTarget, tree.files)) {
            downRaw.reset();
        }
        // Each target is removed after use and outside the measured time, so the copies do not add
        // up on the disk.
        QDir(rawTarget).removeRecursively();
        if (rclone.available()) {
            const QString target = work.filePath(QStringLiteral("down-rclone"));
            downRclone = rclone.copy(QStringLiteral("bench:") + remoteFolder, target);
            QDir(target).removeRecursively();
        }
        const QString target = work.filePath(QStringLiteral("down-vorlan"));
        QDir().mkpath(target);
        downOurs = vorlancmd(server, target);
        if (downOurs && !sameTree(source, target, tree.files)) {
            std::fprintf(stderr, "  vorlancmd: the downloaded tree differs from the server's\n");
            downOurs.reset();
        }
        QDir(target).removeRecursively();
    }
    ok = ok && downOurs;
    row("keep-alive GET loop", downRaw, smallMB, count);
    row("rclone", downRclone, smallMB, count);
    row("vorlancmd", downOurs, smallMB, count);

    // -- 3. one large file
    std::optional<double> largeUpRaw;
    std::optional<double> largeUpRclone;
    std::optional<double> largeUpOurs;
    std::optional<double> largeDownRaw;
    std::optional<double> largeDownRclone;
    std::optional<double> largeDownOurs;
    // The product is computed in 64 bits and only then turned into decimal megabytes: 1024 MiB are
    // 1073.74 MB.
    const double largeMB = largeMiB * 1024 * 1024 / 1e6;
    if (largeMiB > 0) {
        std::printf("\n3. one file of %lld MiB up and down:\n", static_cast<long long>(largeMiB));
        const QString largeSource = work.filePath(QStringLiteral("large"));
        QDir().mkpath(largeSource);
        // No folders, so rawUpload() sends no MKCOL and the file lands directly in the bench
        // folder that resetServer() has made.
        const Tree large { {}, { QStringLiteral("large.bin") } };
        if (!makeLargeFile(largeSource + QStringLiteral("/large.bin"), largeMiB * 1024 * 1024)) {
            std::fprintf(stderr, "cannot write the large file\n");
            return 1;
        }
        if (resetServer(server)) {
            largeUpRaw = rawUpload(server, largeSource, large, 1);
        }
        // Has to run before the next reset, because it downloads the file that the PUT above left
        // on the server.
        if (largeUpRaw) {
            const QString target = work.filePath(QStringLiteral("large-raw"));
            largeDownRaw = rawDownload(server, target, large, 1);
            QDir(target).removeRecursively();
        }
        if (rclone.available() && resetServer(server)) {
            largeUpRclone = rclone.copy(largeSource, QStringLiteral("bench:") + remoteFolder);
            const QString target = work.filePath(QStringLiteral("large-rclone"));
            largeDownRclone = rclone.copy(QStringLiteral("bench:") + remoteFolder, target);
            QDir(target).removeRecursively();
        }
        if (resetServer(server)) {
            const QString local = work.filePath(QStringLiteral("large-up"));
            QDir().mkpath(local);
            QProcess::execute(
                QStringLiteral("cp"), { QStringLiteral("-al"), largeSource + QStringLiteral("/."), local });
            largeUpOurs = vorlancmd(server, local);
            if (largeUpOurs && !sameTree(largeSource, serverFolder(server), large.files)) {
                largeUpOurs.reset();
            }
            // Removes only the hard links. The data remains reachable through largeSource, which
            // the check of the download still needs.
            QDir(local).removeRecursively();
        }
        // The server still holds the console client's upload, and that is what is fetched back
        // here.
        if (largeUpOurs) {
            const QString target = work.filePath(QStringLiteral("large-down"));
            QDir().mkpath(target);
            largeDownOurs = vorlancmd(server, target);
            if (largeDownOurs && !sameTree(largeSource, target, large.files)) {
                largeDownOurs.reset();
            }
            QDir(target).removeRecursively();
        }
        // Inside the block, so leaving the large file out does not count as a failure.
        ok = ok && largeUpOurs && largeDownOurs;
        std::printf(" up:\n");
        row("keep-alive PUT", largeUpRaw, largeMB, 1);
        row("rclone", largeUpRclone, largeMB, 1);
        row("vorlancmd", largeUpOurs, largeMB, 1);
        std::printf(" down:\n");
        row("keep-alive GET", largeDownRaw, largeMB, 1);
        row("rclone", largeDownRclone, largeMB, 1);
        row("vorlancmd", largeDownOurs, largeMB, 1);
    }

    std::printf("\nratios (time of vorlancmd / time of the peer; below 1 is faster):\n");
    ratio("1. small files up: vorlancmd / PUT loop", upOurs, upRaw, 2.0);
    ratio("1. small files up: vorlancmd / rclone", upOurs, upRclone, 0);
    ratio("4. small files down: vorlancmd / GET loop", downOurs, downRaw, 2.0);
    ratio("4. small files down: vorlancmd / rclone", downOurs, downRclone, 0);
    if (largeMiB > 0) {
        // For the large file the goal is set against rclone; the ratios to the plain PUT and GET
        // are for information only.
        ratio("3. large file up: vorlancmd / rclone", largeUpOurs, largeUpRclone, 1.5);
        ratio("3. large file down: vorlancmd / rclone", largeDownOurs, largeDownRclone, 1.5);
        ratio("3. large file up: vorlancmd / PUT", largeUpOurs, largeUpRaw, 0);
        ratio("3. large file down: vorlancmd / GET", largeDownOurs, largeDownRaw, 0);
    }
    if (!rclone.available()) {
        std::printf("(rclone is not installed or left out: its rows are n/a)\n");
    }
    // The status tells whether the console client's runs succeeded and their trees matched. A
    // missed goal is printed but does not change it.
    return ok ? 0 : 1;
}
