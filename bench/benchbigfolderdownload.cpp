// New server files of the Brelmont test server downloaded by the sync engine (discovery, reconcile, propagation)
// into an empty local folder: small files in one folder beside the same number spread over many folders, in the
// same run of this program. Both runs look before each download for another spelling of its name in the local
// folder, as they do on a drive that ignores letter case (FAT, exFAT): a run reads each folder for that once, so the
// one large folder costs about what the spread tree costs. Prints the wall and processor time of each run, the files
// per second and the ratio.
// Usage: benchbigfolderdownload [files (20000)] [folders of the spread tree (200)]
// BENCH_REPEAT=<n>: the best of n rounds, the two trees taking turns.

#include "account.h"
#include "benchtree.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include "brelmonttestserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>

using namespace Quarn;

namespace {

const auto user = QStringLiteral("alice");
const auto password = QStringLiteral("secret");

double cpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Download
{
    double seconds = 0;
    double cpu = 0;
};

// One engine run that downloads the server folder `remoteFolder`, made anew with `files` files in `folders`
// folders, into a fresh local folder; nothing when a file did not come down.
std::optional<Download> downloadTree(
    BrelmontTestServer &server, const AccountPtr &account, const QString &remoteFolder, int folders, int files)
{
    // written into the server's data folder directly; one rescan picks it up
    const QString serverFolder = server.dataDir() + QStringLiteral("/alice/files/") + remoteFolder;
    if (!QDir().mkpath(serverFolder) || !BenchTree::makeTree(serverFolder, folders, files / folders)
        || !BenchTree::postRescan(server)) {
        std::fprintf(stderr, "cannot make the server folder %s\n", qPrintable(remoteFolder));
        return std::nullopt;
    }
    QTemporaryDir local;
    if (!local.isValid()) {
        std::fprintf(stderr, "cannot make the local folder\n");
        return std::nullopt;
    }
    const QString localRoot = local.path() + QLatin1Char('/');
    SyncJournalDb journal(localRoot + QStringLiteral(".sync_bench.db"));
    SyncOptions options;
    // the look for another spelling of each name, as on a drive that ignores letter case
    options._localFoldsCase = true;

    qint64 downloaded = 0;
    qint64 failed = 0;
    bool success = false;
    QElapsedTimer timer;
    timer.start();
    const double cpuAtStart = cpuSeconds();
    {
        SyncEngine engine(account, localRoot, options, QLatin1Char('/') + remoteFolder + QLatin1Char('/'), &journal);
        QEventLoop loop;
        QObject::connect(&engine, &SyncEngine::itemCompleted, &loop, [&](const SyncFileItemPtr &item) {
            if (item->isDirectory()) {
                return;
            }
            if (item->_status == SyncFileItem::Success) {
                ++downloaded;
            } else if (failed++ == 0) {
                std::fprintf(
                    stderr, "not downloaded: %s: %s\n", qPrintable(item->_path), qPrintable(item->_errorString));
            }
        });
        QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool ok) {
            success = ok;
            loop.quit();
        });
        QTimer::singleShot(3600 * 1000, &loop, &QEventLoop::quit);
        engine.startSync();
        loop.exec();
    }
    const Download result { timer.nsecsElapsed() / 1e9, cpuSeconds() - cpuAtStart };
    QThreadPool::globalInstance()->waitForDone();
    if (!success || downloaded != files) {
        std::fprintf(stderr, "the run downloaded %lld of %d files (%lld failed)\n", static_cast<long long>(downloaded),
            files, static_cast<long long>(failed));
        return std::nullopt;
    }
    return result;
}

void row(const char *what, const std::optional<Download> &download, int files)
{
    if (!download) {
        std::printf("  %-40s %10s\n", what, "failed");
        return;
    }
    std::printf("  %-40s %8.2f s %8.0f files/s   CPU %7.2f s, %6.2f ms a file\n", what, download->seconds,
        files / download->seconds, download->cpu, download->cpu * 1000.0 / files);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("BENCH_LOG")) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 200;
    if (files <= 0 || folders <= 0 || files % folders != 0) {
        std::fprintf(stderr, "usage: benchbigfolderdownload [files] [folders, a divisor of files]\n");
        return 2;
    }

    QTemporaryFile config;
    const auto startedServer = BenchTree::startServerWithoutScans(config);
    if (!startedServer) {
        return 1;
    }
    BrelmontTestServer &server = *startedServer;
    auto account = Account::create();
    account->setUrl(server.url());
    account->setCredentials(new BenchTree::BenchCredentials(user, password));
    account->setDavUser(user);

    const auto better = [](std::optional<Download> &best, const std::optional<Download> &run) {
        if (run && (!best || run->seconds < best->seconds)) {
            best = run;
        }
    };
    const int rounds = std::max(1, qEnvironmentVariableIntValue("BENCH_REPEAT"));
    std::printf("%d new server files of a few bytes, downloaded by the sync engine with the look for another spelling "
                "of each name%s:\n",
        files, rounds > 1 ? ", best of several rounds" : "");
    std::optional<Download> oneFolder;
    std::optional<Download> spread;
    for (int round = 0; round < rounds; ++round) {
        better(spread, downloadTree(server, account, QStringLiteral("Spread%1").arg(round), folders, files));
        better(oneFolder, downloadTree(server, account, QStringLiteral("One%1").arg(round), 1, files));
    }
    row("in one folder", oneFolder, files);
    row(qPrintable(QStringLiteral("over %1 folders").arg(folders)), spread, files);
    if (oneFolder && spread) {
        const double ratio = oneFolder->seconds / spread->seconds;
        std::printf("  one folder / spread tree: %.2f (goal <= 1.2: %s)\n", ratio, ratio <= 1.2 ? "met" : "not met");
    }
    return oneFolder && spread ? 0 : 1;
}
