// Discovery of a whole sync folder against the Brelmont test server: a tree of folders × files that is in sync
// (one server listing of the root, every folder read from the disk, the journal), and the same tree after every
// folder changed on the server (every folder listed). Prints files/s and the peak resident memory of each run
// beside `find` over the same tree. Usage: benchdiscovery [folders] [files per folder] (default 1000 100).
// bench/run.sh also runs it over one folder of 200,000 files ("1 200000": a listing of 200,001 entries, read as it
// arrives) beside the same files spread over 2,000 folders ("2000 100").

#include "account.h"
#include "benchtree.h"
#include "discovery.h"
#include "discoveryphase.h"
#include "excludedfiles.h"
#include "httpcredentials.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "systemutility.h"

#include "brelmonttestserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;

namespace {

using namespace BenchTree;

struct RunResult
{
    bool ok = false;
    QString error;
    // only when asked for; the measured runs count instead of keeping
    QList<SyncFileItemPtr> items;
    qint64 itemCount = 0;
    qint64 changedCount = 0;
    double seconds = 0;
    // CPU time of the thread that runs the discovery (the rest of the wall time it waits for listings)
    double mainCpuSeconds = 0;
    // until the server's listing of the root folder was in
    double rootListingSeconds = 0;
    double peakMiB = 0;
};

double threadCpuSeconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

RunResult discover(const AccountPtr &account, SyncJournalDb *journal, const QString &localRoot, ExcludedFiles *excludes,
    const SyncOptions &options, bool keepItems)
{
    RunResult result;
    // Memory freed by earlier runs goes back to the system before the peak is taken anew.
    malloc_trim(0);
    resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    const double cpuAtStart = threadCpuSeconds();

    auto *phase = new DiscoveryPhase;
    DiscoverySettings settings;
    settings.account = account;
    settings.journal = journal;
    settings.localRoot = localRoot;
    settings.remoteRoot = QStringLiteral("/Sync/");
    settings.options = options;
    settings.excludedFiles = excludes;
    phase->setSettings(std::move(settings));

    QEventLoop loop;
    QObject::connect(phase, &DiscoveryPhase::itemDiscovered, &loop, [&](const SyncFileItemPtr &item) {
        ++result.itemCount;
        if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_NONE) {
            ++result.changedCount;
        }
        if (keepItems) {
            result.items.append(item);
        }
    });
    QObject::connect(phase, &DiscoveryPhase::finished, &loop, [&] {
        result.ok = true;
        loop.quit();
    });
    QObject::connect(phase, &DiscoveryPhase::fatalError, &loop, [&](const QString &message) {
        result.error = message;
        loop.quit();
    });
    auto *rootJob = new ProcessDirectoryJob(phase, PinState::AlwaysLocal, 0, phase);
    QObject::connect(
        rootJob, &ProcessDirectoryJob::etag, &loop, [&] { result.rootListingSeconds = timer.nsecsElapsed() / 1e9; });
    phase->startJob(rootJob);
    if (!result.ok && result.error.isEmpty()) {
        loop.exec();
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.mainCpuSeconds = threadCpuSeconds() - cpuAtStart;
    result.peakMiB = peakRssMiB();
    QObject::disconnect(phase, nullptr, &loop, nullptr);
    delete phase;
    QThreadPool::globalInstance()->waitForDone();
    return result;
}

// The journal as a sync leaves it: every name of the run recorded with the server's metadata and the local inode.
bool recordItems(SyncJournalDb &journal, const QList<SyncFileItemPtr> &items)
{
    // One transaction for all of them, as a sync's many small writes are.
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (const auto &item : items) {
        SyncJournalFileRecord record;
        record._path = item->_path.toUtf8();
        record._type = item->_type;
        record._etag = item->_etag;
        record._fileId = item->_fileId;
        record._remotePerm = item->_remotePerm;
        record._modtime = item->isDirectory() ? item->_modtime : treeMtime;
        record._fileSize = item->_size;
        record._inode = item->_inode;
        if (!journal.setFileRecord(record)) {
            return false;
        }
    }
    journal.commit(QStringLiteral("bench"));
    return true;
}

double findSeconds(const QString &root, qint64 *count)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // find stats every entry for its size and time, as discovery does.
    process.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("find \"$1\" -printf '%s %T@\\n' | wc -l"), QStringLiteral("sh"),
            root });
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        return -1;
    }
    *count = process.readAllStandardOutput().trimmed().toLongLong();
    return timer.nsecsElapsed() / 1e9;
}

void report(const char *label, const RunResult &run, qint64 files)
{
    std::printf("%s: %.3f s, %.0f files/s, %lld items, peak RSS %.1f MiB (root listing in after %.3f s, main "
                "thread CPU %.3f s)\n",
        label, run.seconds, files / run.seconds, static_cast<long long>(run.itemCount), run.peakMiB,
        run.rootListingSeconds, run.mainCpuSeconds);
}

} // namespace

int main(int argc, char *argv[])
{
    // The allocator set up as the programs set it up.
    Utility::returnLargeBlocksWhenFreed();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    const int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 100;
    if (folders <= 0 || files <= 0) {
        std::fprintf(stderr, "usage: benchdiscovery [folders] [files per folder]\n");
        return 2;
    }
    const qint64 fileCount = qint64(folders) * files;

    // Files arrive in the server's data folder directly; one rescan picks them up.
    QTemporaryFile config;
    const auto startedServer = startServerWithoutScans(config);
    if (!startedServer) {
        return 1;
    }
    BrelmontTestServer &server = *startedServer;
    QTemporaryDir local;
    QElapsedTimer setup;
    setup.start();
    if (!local.isValid() || !makeBothTrees(server, local.path(), folders, files)) {
        std::fprintf(stderr, "cannot set up the trees\n");
        return 1;
    }
    std::printf("tree: %d folders x %d files = %lld files (set-up %.1f s)\n", folders, files,
        static_cast<long long>(fileCount), setup.nsecsElapsed() / 1e9);

    auto account = Account::create();
    account->setUrl(server.url());
    account->setCredentials(new BenchCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setDavUser(QStringLiteral("alice"));
    const QString localRoot = local.path() + QLatin1Char('/');
    SyncJournalDb journal(localRoot + QStringLiteral(".sync_bench.db"));
    ExcludedFiles excludes(localRoot);
    SyncOptions options;
    // as the console client does: CORVEL_MAX_PARALLEL and the other tuning values apply
    options.fillFromEnvironmentVariables();

    // A first run over an empty journal finds everything new on both sides; recording it is what a sync does.
    auto first = discover(account, &journal, localRoot, &excludes, options, true);
    if (!first.ok || first.items.size() < fileCount + folders || !recordItems(journal, first.items)) {
        std::fprintf(stderr, "first run failed: %s (%lld items)\n", qPrintable(first.error),
            static_cast<long long>(first.items.size()));
        return 1;
    }
    report("first run, empty journal (every folder listed)", first, fileCount);
    first.items.clear();

    qint64 found = 0;
    double bestFind = 1e100;
    RunResult bestUnchanged;
    bestUnchanged.seconds = 1e100;
    // More repetitions for a profiler: BENCH_DISCOVERY_REPEAT=n.
    const int repeat = qMax(3, qEnvironmentVariableIntValue("BENCH_DISCOVERY_REPEAT"));
    for (int i = 0; i < repeat; ++i) {
        auto unchanged = discover(account, &journal, localRoot, &excludes, options, false);
        if (!unchanged.ok) {
            std::fprintf(stderr, "unchanged run failed: %s\n", qPrintable(unchanged.error));
            return 1;
        }
        if (unchanged.changedCount != 0 || unchanged.itemCount != fileCount + folders) {
            std::fprintf(stderr, "the unchanged tree was not found unchanged\n");
            return 1;
        }
        if (unchanged.seconds < bestUnchanged.seconds) {
            bestUnchanged = std::move(unchanged);
        }
        bestFind = std::min(bestFind, findSeconds(local.path(), &found));
    }
    report("unchanged tree (root listing, local stat, journal)", bestUnchanged, fileCount);
    const double at100k = bestUnchanged.seconds * 100000.0 / fileCount;
    std::printf("unchanged tree at this rate for 100000 files: %.3f s (goal <= 0.5 s: %s)\n", at100k,
        at100k <= 0.5 ? "met" : "not met");
    std::printf("find -printf (stat of every entry): %.3f s, %.0f entries/s (%lld entries)\n", bestFind,
        found / bestFind, static_cast<long long>(found));
    const double besideFind = bestUnchanged.seconds / bestFind;
    std::printf("unchanged tree beside find: %.2fx its time (goal <= 1.5x: %s)\n", besideFind,
        besideFind <= 1.5 ? "met" : "not met");

    // Every folder changes on the server: one new file each.
    for (int d = 0; d < folders; ++d) {
        if (!writeFile(
                QFile::encodeName(serverTreeRoot(server)) + "/dir" + QByteArray::number(d) + "/new.txt", "new")) {
            return 1;
        }
    }
    if (!postRescan(server)) {
        return 1;
    }
    const auto changed = discover(account, &journal, localRoot, &excludes, options, false);
    if (!changed.ok) {
        std::fprintf(stderr, "changed run failed: %s\n", qPrintable(changed.error));
        return 1;
    }
    report("every folder changed on the server (every folder listed)", changed, fileCount);
    return 0;
}
