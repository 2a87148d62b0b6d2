// One large download from the Brelmont test server on this machine, side by side with curl and rclone on the same
// file in the same run. Measured for this client: the bare GET job streaming into a file, and the whole download
// job of a sync run (GET into a hidden temporary file, written on the thread pool while the body arrives, checksum
// validation, move into place, journal record; the journal is open already, as discovery opened it).
// Usage: benchdownload [size in MiB] [rounds] [name part] (default 1024 and 3; a name part runs only the contenders
// whose names contain it, for a profiler). curl and rclone are skipped when they are not installed. The download job
// alone checks the server's checksum (digested while the bytes arrive) and flushes the file to disk before it moves it
// into place; curl and rclone do neither. For the price of that flush, rclone runs a second time followed by the same
// flush, and the same bytes are written and flushed once with no network at all: the disk's own time for them, which no
// download that flushes can beat. BENCH_HTTPS=1 runs it all over TLS (the test server's self-signed certificate,
// trusted by each side). When Debian's apache2 is installed, the download job, curl and rclone also fetch the same file
// from a private Apache mod_dav on a loopback port (plain HTTP only), in the same rounds.

#include "account.h"
#include "apachedav.h"
#include "benchtree.h"
#include "corvelpropagator.h"
#include "discoverymoves.h"
#include "filedurability.h"
#include "httpcredentials.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"

#include "brelmonttestserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslError>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

using namespace Quarn;

namespace {

using BenchTree::ApprovedCertificatesOnly;
using BenchTree::BenchCredentials;

constexpr auto user = "alice";
constexpr auto password = "secret";

struct Measurement
{
    QString name;
    std::optional<double> seconds;
    QString note;
};

bool writeSource(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // random bytes: nothing on the way can compress them
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / sizeof(quint32));
    for (qint64 written = 0; written < size; written += block.size()) {
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n) {
            return false;
        }
    }
    return true;
}

// Reads the file once, so that every contender finds it in the page cache.
void warmUp(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.read(4 * 1024 * 1024).isEmpty()) { }
    }
}

bool sameSize(const QString &path, qint64 size)
{
    return QFileInfo(path).size() == size;
}

std::optional<double> runProcess(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &env, QString *error)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(30 * 60 * 1000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAll()).trimmed();
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

// Waits until done() is called or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done()) {
        loop.exec();
    }
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("brelmont.*.info=false\nbrelmont.*.debug=false\n"
                                                    "brelmont.*.warning=false"));
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = sizeMiB * 1024 * 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (size <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: benchdownload [size in MiB] [rounds] [name part]\n");
        return 2;
    }

    const bool overTls = qEnvironmentVariableIntValue("BENCH_HTTPS") != 0;
    BrelmontTestServer::Options options;
    options.https = overTls;
    BrelmontTestServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Placed straight into the server's data folder; the next request picks it up.
    const QString source = server.dataDir() + QStringLiteral("/alice/files/bench/big.bin");
    if (!writeSource(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    const QUrl fileUrl = server.davUrl().resolved(QUrl(QStringLiteral("bench/big.bin")));
    // one byte: the server picks the file up and names its ETag
    const auto head = server.request("GET", fileUrl, {}, { { "Range", "bytes=0-0" } });
    if (head.status != 206) {
        std::fprintf(stderr, "the server does not serve the file (status %d)\n", head.status);
        return 1;
    }
    warmUp(source);

    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));

    auto account = Account::create();
    account->setUrl(server.url());
    account->setCredentials(new BenchCredentials(QString::fromLatin1(user), QString::fromLatin1(password)));
    account->setDavUser(QString::fromLatin1(user));
    if (overTls) {
        // as after the user said yes to the server's certificate
        const QSslCertificate certificate(server.certificatePem());
        if (certificate.isNull()) {
            std::fprintf(stderr, "cannot read the test server's certificate\n");
            return 1;
        }
        account->setApprovedCerts({ certificate });
        account->setSslErrorHandler(new ApprovedCertificatesOnly);
        std::printf("over TLS (BENCH_HTTPS)\n");
    }
    const QByteArray etag = parseEtag(head.header("ETag").constData());
    const qint64 modtime = QFileInfo(source).lastModified().toSecsSinceEpoch();

    // Each contender downloads the file into target once and returns the seconds it took, or why not.
    using Contender = std::function<std::optional<double>(QString * error)>;
    QList<QPair<QString, Contender>> contenders;

    contenders.append({ QStringLiteral("vorlan GET job"), [&](QString *error) -> std::optional<double> {
                           QFile file(target);
                           if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                               *error = file.errorString();
                               return std::nullopt;
                           }
                           auto *job = new GETFileJob(account, QStringLiteral("/bench/big.bin"), &file, {}, {}, 0);
                           job->setDecompressionThresholdBase(size);
                           bool finished = false;
                           QObject::connect(job, &GETFileJob::finishedSignal, [&] { finished = true; });
                           QElapsedTimer timer;
                           timer.start();
                           job->start();
                           waitFor([&] { return finished; }, 30 * 60 * 1000);
                           file.close();
                           return std::optional(timer.nsecsElapsed() / 1e9);
                       } });

    // the same job with the body through Qt's network stack, as before the transfer library carried it
    contenders.append({ QStringLiteral("vorlan GET job, Qt"), [&](QString *error) -> std::optional<double> {
                           QFile file(target);
                           if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                               *error = file.errorString();
                               return std::nullopt;
                           }
                           qputenv("CORVEL_DIRECT_DOWNLOAD_OFF", "1");
                           auto *job = new GETFileJob(account, QStringLiteral("/bench/big.bin"), &file, {}, {}, 0);
                           job->setDecompressionThresholdBase(size);
                           bool finished = false;
                           QObject::connect(job, &GETFileJob::finishedSignal, [&] { finished = true; });
                           QElapsedTimer timer;
                           timer.start();
                           job->start();
                           qunsetenv("CORVEL_DIRECT_DOWNLOAD_OFF");
                           waitFor([&] { return finished; }, 30 * 60 * 1000);
                           file.close();
                           return std::optional(timer.nsecsElapsed() / 1e9);
                       } });

    // GET into a hidden temporary file, checksum validation, flush to disk, move into place, journal record; from
    // the server of the account
    const auto downloadJob = [&](const AccountPtr &account, const QByteArray &etag) -> Contender {
        return [&, account, etag](QString *error) -> std::optional<double> {
            SyncJournalDb journal(local.filePath(QStringLiteral(".sync_bench.db")));
            // opened by discovery in a sync run, long before any download starts
            if (!journal.open()) {
                *error = QStringLiteral("cannot open the journal");
                return std::nullopt;
            }
            QSet<QString> bulkUploadBlackList;
            DiscoveryMoves moves;
            CorvelPropagator propagator(
                account, local.path(), QStringLiteral("/bench/"), &journal, bulkUploadBlackList, moves);
            propagator.setSyncOptions(SyncOptions());
            propagator.setJobFactory([](CorvelPropagator *p, const SyncFileItemPtr &item) -> PropagateItemJob * {
                const bool download = item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
                    && item->_direction == SyncFileItem::Down && !item->isDirectory();
                return download ? new PropagateDownloadFile(p, item) : nullptr;
            });
            auto item = SyncFileItemPtr::create();
            item->_path = QStringLiteral("big.bin");
            item->_initialPath = item->_path;
            item->_type = ROdidEnums::ItemTypeFile;
            item->_direction = SyncFileItem::Down;
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
            item->_size = size;
            item->_modtime = modtime;
            item->_etag = etag;
            std::optional<SyncFileItem::Status> status;
            QObject::connect(
                &propagator, &CorvelPropagator::finished, [&status](SyncFileItem::Status s) { status = s; });
            QElapsedTimer timer;
            timer.start();
            propagator.start(SyncFileItemVector { item });
            waitFor([&] { return status.has_value(); }, 30 * 60 * 1000);
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (item->_status != SyncFileItem::Success) {
                *error = QStringLiteral("item status %1: %2").arg(int(item->_status)).arg(item->_errorString);
                return std::nullopt;
            }
            return seconds;
        };
    };
    contenders.append({ QStringLiteral("vorlan download job"), downloadJob(account, etag) });

    // No network: the file's bytes, already in memory's cache, written into the target as the download job writes
    // a body (its write-behind, then the flush): what the disk alone takes to hold the file safely
    contenders.append(
        { QStringLiteral("the disk alone (write + flush)"), [&](QString *error) -> std::optional<double> {
             QFile in(source);
             QFile out(target);
             if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                 *error = in.isOpen() ? out.errorString() : in.errorString();
                 return std::nullopt;
             }
             QElapsedTimer timer;
             timer.start();
             FileWriteBehind writeBehind(out.handle());
             QByteArray block(1024 * 1024, Qt::Uninitialized);
             qint64 written = 0;
             for (qint64 n; (n = in.read(block.data(), block.size())) > 0; written += n) {
                 if (out.write(block.constData(), n) != n) {
                     *error = out.errorString();
                     return std::nullopt;
                 }
                 writeBehind.written(written + n);
             }
             out.close();
             if (!flushFileContentToDisk(target)) {
                 *error = QStringLiteral("flush failed");
                 return std::nullopt;
             }
             return std::optional(timer.nsecsElapsed() / 1e9);
         } });

    const auto env = QProcessEnvironment::systemEnvironment();
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // a remote given on the command line, and a configuration file of its own: the user's is never read
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    auto rcloneEnv = env;
    rcloneEnv.insert(QStringLiteral("RCLONE_CONFIG"), local.filePath(QStringLiteral("rclone.conf")));
    if (overTls) {
        rcloneEnv.insert(QStringLiteral("RCLONE_NO_CHECK_CERTIFICATE"), QStringLiteral("true"));
    }
    QString obscured;
    if (!rclone.isEmpty()) {
        QProcess obscure;
        obscure.setProcessEnvironment(rcloneEnv);
        obscure.start(rclone, { QStringLiteral("obscure"), QString::fromLatin1(password) });
        obscure.waitForFinished();
        obscured = QString::fromLatin1(obscure.readAllStandardOutput()).trimmed();
    }

    // curl, rclone, and rclone followed by the flush that the download job does before its move into place, for
    // the file at fileUrl in the user's folder davUrl; suffix: what their names end with
    const auto addTools = [&](const QUrl &davUrl, const QUrl &fileUrl, const QString &suffix) {
        contenders.append(
            { QStringLiteral("curl") + suffix, [&, fileUrl](QString *error) -> std::optional<double> {
                 if (curl.isEmpty()) {
                     *error = QStringLiteral("not installed");
                     return std::nullopt;
                 }
                 return runProcess(curl,
                     QStringList { QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-u"),
                         QStringLiteral("%1:%2").arg(QString::fromLatin1(user), QString::fromLatin1(password)),
                         QStringLiteral("-o"), target, fileUrl.toString() }
                         + (overTls ? QStringList { QStringLiteral("--insecure") } : QStringList()),
                     env, error);
             } });
        const QString remote = QStringLiteral(":webdav,url='%1',user=%2,pass=%3:bench/big.bin")
                                   .arg(davUrl.toString(), QString::fromLatin1(user), obscured);
        const auto rcloneCopy = [&, remote](QString *error) -> std::optional<double> {
            if (rclone.isEmpty()) {
                *error = QStringLiteral("not installed");
                return std::nullopt;
            }
            return runProcess(rclone,
                { QStringLiteral("copyto"), remote, target, QStringLiteral("--retries"), QStringLiteral("1") },
                rcloneEnv, error);
        };
        contenders.append({ QStringLiteral("rclone") + suffix, rcloneCopy });
        contenders.append({ QStringLiteral("rclone + flush") + suffix, [&, rcloneCopy](QString *error) {
                               QElapsedTimer timer;
                               timer.start();
                               if (!rcloneCopy(error)) {
                                   return std::optional<double>();
                               }
                               if (!flushFileContentToDisk(target)) {
                                   *error = QStringLiteral("flush failed");
                                   return std::optional<double>();
                               }
                               return std::optional(timer.nsecsElapsed() / 1e9);
                           } });
    };
    addTools(server.davUrl(), fileUrl, QString());

    // The same file from a WebDAV server that nobody here wrote, in the same rounds. It speaks plain HTTP here.
    BenchTree::ApacheDav apache(QString::fromLatin1(user));
    AccountPtr apacheAccount;
    const QString apacheSuffix = QStringLiteral(", Apache");
    QString apacheNote;
    if (overTls) {
        apacheNote = QStringLiteral("Apache mod_dav left out over TLS");
    } else if (!BenchTree::ApacheDav::available()) {
        apacheNote = QStringLiteral("Apache mod_dav is not installed (apt-get install apache2): left out");
    } else if (QString error; !apache.start(&error)) {
        apacheNote = QStringLiteral("Apache mod_dav left out: ") + error;
    } else if (!apache.resetFolder(QStringLiteral("bench"))
        || ::link(QFile::encodeName(source).constData(),
               QFile::encodeName(apache.filesDir() + QStringLiteral("/bench/big.bin")).constData())
            != 0) {
        apacheNote = QStringLiteral("Apache mod_dav left out: cannot place the file in its folder");
    } else {
        apacheAccount = Account::create();
        apacheAccount->setUrl(apache.url());
        apacheAccount->setCredentials(new BenchCredentials(QString::fromLatin1(user), QString::fromLatin1(password)));
        apacheAccount->setDavUser(QString::fromLatin1(user));
        // the ETag the listing would have named; the download takes the one of the answer
        contenders.append(
            { QStringLiteral("vorlan download job") + apacheSuffix, downloadJob(apacheAccount, "apache") });
        addTools(apache.davUrl(), apache.davUrl().resolved(QUrl(QStringLiteral("bench/big.bin"))), apacheSuffix);
    }

    // Rounds take the contenders in turn, so that the disk's write-back of one round burdens each alike.
    QList<Measurement> results;
    QList<QList<double>> times(contenders.size());
    QStringList errors(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < contenders.size(); ++i) {
            if (!errors[i].isEmpty()) {
                continue;
            }
            if (!contenders[i].first.contains(only)) {
                errors[i] = QStringLiteral("not chosen");
                continue;
            }
            QFile::remove(target);
            QString error;
            const auto seconds = contenders[i].second(&error);
            if (!seconds || !sameSize(target, size)) {
                errors[i] = error.isEmpty() ? QStringLiteral("wrong size") : error;
                continue;
            }
            times[i].append(*seconds);
        }
    }
    QFile::remove(target);
    for (qsizetype i = 0; i < contenders.size(); ++i) {
        auto sorted = times[i];
        std::sort(sorted.begin(), sorted.end());
        const auto median
            = errors[i].isEmpty() && !sorted.isEmpty() ? std::optional(sorted[sorted.size() / 2]) : std::nullopt;
        results.append({ contenders[i].first, median, errors[i] });
    }

    std::printf("download of %lld MiB from the test server on 127.0.0.1 (the names ending \"%s\": from a private "
                "Apache mod_dav there), median of %d rounds\n",
        static_cast<long long>(sizeMiB), qPrintable(apacheSuffix), rounds);
    if (!apacheNote.isEmpty()) {
        std::printf("%s\n", qPrintable(apacheNote));
    }
    for (const auto &result : std::as_const(results)) {
        if (result.seconds) {
            std::printf(
                "%-30s %8.2f s %9.1f MiB/s\n", qPrintable(result.name), *result.seconds, sizeMiB / *result.seconds);
        } else {
            std::printf("%-30s   skipped (%s)\n", qPrintable(result.name), qPrintable(result.note));
        }
    }
    // time of each client's contender divided by the time of each other tool: below 1 is faster
    for (const auto &ours : std::as_const(results)) {
        if (!ours.name.startsWith(QLatin1String("vorlan")) || !ours.seconds) {
            continue;
        }
        for (const auto &other : std::as_const(results)) {
            if (other.name.startsWith(QLatin1String("vorlan")) || !other.seconds
                || other.name.endsWith(apacheSuffix) != ours.name.endsWith(apacheSuffix)) {
                continue;
            }
            std::printf("ratio %s / %s (time): %.2f\n", qPrintable(ours.name), qPrintable(other.name),
                *ours.seconds / *other.seconds);
        }
    }
    std::printf("checksum check: vorlan download job (SHA1 while receiving); flush to disk before the file is in "
                "place: vorlan download job, rclone + flush, the disk alone; curl and rclone: neither\n");
    const bool allOurs = std::all_of(results.cbegin(), results.cend(), [](const Measurement &m) {
        return !m.name.startsWith(QLatin1String("vorlan")) || m.seconds.has_value() || m.note == u"not chosen";
    });
    return allOurs ? 0 : 1;
}
