#pragma once

// What the two big-folder benchmarks share: one engine run over a prepared tree, timed in wall and processor
// seconds, and the comparison of one folder of small files with the same files spread over many folders.

#include "account.h"
#include "benchtree.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include "brelmonttestserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/resource.h>

namespace BigFolder {

struct Run
{
    double seconds = 0;
    double cpu = 0;
};

inline double cpuSeconds()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One engine run between `localRoot` and the server folder `remoteFolder`, with the look for another spelling of
// each name as on a drive that ignores letter case; nothing unless all `files` files were carried. `done` names
// what happened to them ("uploaded", "downloaded") in what it prints.
inline std::optional<Run> syncTree(const Quarn::AccountPtr &account, const QString &localRoot,
    const QString &remoteFolder, int files, const char *done)
{
    Quarn::SyncJournalDb journal(localRoot + QStringLiteral(".sync_bench.db"));
    Quarn::SyncOptions options;
    options._localFoldsCase = true;

    qint64 carried = 0;
    qint64 failed = 0;
    bool success = false;
    QElapsedTimer timer;
    timer.start();
    const double cpuAtStart = cpuSeconds();
    {
        Quarn::SyncEngine engine(
            account, localRoot, options, QLatin1Char('/') + remoteFolder + QLatin1Char('/'), &journal);
        QEventLoop loop;
        QObject::connect(&engine, &Quarn::SyncEngine::itemCompleted, &loop, [&](const Quarn::SyncFileItemPtr &item) {
            if (item->isDirectory()) {
                return;
            }
            if (item->_status == Quarn::SyncFileItem::Success) {
                ++carried;
            } else if (failed++ == 0) {
                std::fprintf(
                    stderr, "not %s: %s: %s\n", done, qPrintable(item->_path), qPrintable(item->_errorString));
            }
        });
        QObject::connect(&engine, &Quarn::SyncEngine::finished, &loop, [&](bool ok) {
            success = ok;
            loop.quit();
        });
        QTimer::singleShot(3600 * 1000, &loop, &QEventLoop::quit);
        engine.startSync();
        loop.exec();
    }
    const Run result { timer.nsecsElapsed() / 1e9, cpuSeconds() - cpuAtStart };
    QThreadPool::globalInstance()->waitForDone();
    if (!success || carried != files) {
        std::fprintf(stderr, "the run %s %lld of %d files (%lld failed)\n", done, static_cast<long long>(carried),
            files, static_cast<long long>(failed));
        return std::nullopt;
    }
    return result;
}

inline void row(const char *what, const std::optional<Run> &run, int files)
{
    if (!run) {
        std::printf("  %-40s %10s\n", what, "failed");
        return;
    }
    std::printf("  %-40s %8.2f s %8.0f files/s   CPU %7.2f s, %6.2f ms a file\n", what, run->seconds,
        files / run->seconds, run->cpu, run->cpu * 1000.0 / files);
}

// A tree of `files` files in `folders` folders made and synchronized through the server folder of the given name.
using TreeRun = std::function<std::optional<Run>(
    BrelmontTestServer &server, const Quarn::AccountPtr &account, const QString &remoteFolder, int folders, int files)>;

// The program: [files (20000)] [folders of the spread tree (200)]; BENCH_REPEAT=<n> takes the best of n rounds,
// the two trees taking turns. `title` says what the files are and what is done with them.
inline int compareTrees(int argc, char *argv[], const char *program, const char *title, const TreeRun &runTree)
{
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("BENCH_LOG")) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 200;
    if (files <= 0 || folders <= 0 || files % folders != 0) {
        std::fprintf(stderr, "usage: %s [files] [folders, a divisor of files]\n", program);
        return 2;
    }

    QTemporaryFile config;
    const auto startedServer = BenchTree::startServerWithoutScans(config);
    if (!startedServer) {
        return 1;
    }
    BrelmontTestServer &server = *startedServer;
    const auto user = QStringLiteral("alice");
    auto account = Quarn::Account::create();
    account->setUrl(server.url());
    account->setCredentials(new BenchTree::BenchCredentials(user, QStringLiteral("secret")));
    account->setDavUser(user);

    const auto better = [](std::optional<Run> &best, const std::optional<Run> &run) {
        if (run && (!best || run->seconds < best->seconds)) {
            best = run;
        }
    };
    const int rounds = std::max(1, qEnvironmentVariableIntValue("BENCH_REPEAT"));
    std::printf("%d %s%s:\n", files, title, rounds > 1 ? ", best of several rounds" : "");
    std::optional<Run> oneFolder;
    std::optional<Run> spread;
    for (int round = 0; round < rounds; ++round) {
        better(spread, runTree(server, account, QStringLiteral("Spread%1").arg(round), folders, files));
        better(oneFolder, runTree(server, account, QStringLiteral("One%1").arg(round), 1, files));
    }
    row("in one folder", oneFolder, files);
    row(qPrintable(QStringLiteral("over %1 folders").arg(folders)), spread, files);
    if (oneFolder && spread) {
        const double ratio = oneFolder->seconds / spread->seconds;
        std::printf("  one folder / spread tree: %.2f (goal <= 1.2: %s)\n", ratio, ratio <= 1.2 ? "met" : "not met");
    }
    return oneFolder && spread ? 0 : 1;
}

} // namespace BigFolder
