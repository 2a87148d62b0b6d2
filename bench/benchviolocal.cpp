// Lists a folder of many files through the local directory reading and, for comparison, with
// `find DIR -maxdepth 1 | wc -l` on the same folder. Usage: benchviolocal [file count]
#include "filesystembase.h"
#include "rodid_vio_local.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each way of listing is timed this many times and only its fastest time is kept, so a slow first
// pass over a cold cache or a busy moment does not decide the result.
constexpr int runs = 3;

// Picks what listOnce does with an entry besides counting it. The last value reads the locks once
// up front and then tests only entries whose inode the snapshot does not rule out.
enum class LockTest { None, ByPath, AtFolder, AtFolderAfterSnapshot };

// Returns the number of entries, or -1 when the folder cannot be opened or reading ends with an
// error. In the first case *seconds is left as it was.
qint64 listOnce(const QString &dir, double *seconds, LockTest lockTest = LockTest::None)
{
    QElapsedTimer timer;
    timer.start();
    qint64 count = 0;
    auto *handle = rodid_vio_local_opendir(dir);
    if (!handle) {
        return -1;
    }
    Quarn::FileSystem::LockSnapshot locks;
    // Taken after the timer has started, so the cost of the snapshot counts towards this variant's
    // time.
    if (lockTest == LockTest::AtFolderAfterSnapshot) {
        locks = Quarn::FileSystem::LockSnapshot::take(rodid_vio_local_dirfd(handle));
    }
    while (true) {
        // A null entry means either the end or a failure, and only errno tells them apart. It is
        // cleared before every read because the lock tests of the previous entry may have left a
        // value behind.
        errno = 0;
        auto entry = rodid_vio_local_readdir(handle, nullptr, true);
        if (!entry) {
            break;
        }
        // What the local listing of discovery adds for every plain file.
        if (lockTest == LockTest::ByPath) {
            // Building the full path for each entry is part of what this variant measures. The
            // answer of the test is dropped, as only its time matters.
            Quarn::FileSystem::isFileLocked(
                dir + QLatin1Char('/') + QString::fromUtf8(entry->path), Quarn::FileSystem::LockMode::SharedRead);
        } else if (lockTest == LockTest::AtFolder
            || (lockTest == LockTest::AtFolderAfterSnapshot && locks.mayBeLocked(entry->inode))) {
            Quarn::FileSystem::isFileLockedAt(
                rodid_vio_local_dirfd(handle), entry->path, dir, Quarn::FileSystem::LockMode::SharedRead);
        }
        ++count;
    }
    // Saved at once, since closing the folder may change errno.
    const int endErrno = errno;
    rodid_vio_local_closedir(handle);
    *seconds = timer.nsecsElapsed() / 1e9;
    return endErrno == 0 ? count : -1;
}

// withStat: find stats every entry for inode, size and time, as the directory reading does.
qint64 findOnce(const QString &dir, double *seconds, bool withStat = false)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // The folder is passed as $1, with "sh" filling $0, so the shell does not interpret spaces or
    // quotes in its path. The measured time includes starting the shell, find and wc.
    process.start(QStringLiteral("sh"),
        { QStringLiteral("-c"),
            withStat ? QStringLiteral("find \"$1\" -maxdepth 1 -printf '%i %s %T@\\n' | wc -l")
                     : QStringLiteral("find \"$1\" -maxdepth 1 | wc -l"),
            QStringLiteral("sh"), dir });
    // -1 waits without a time limit. The exit code of a pipeline is that of its last command, wc;
    // if find fails, main notices through the count.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        return -1;
    }
    *seconds = timer.nsecsElapsed() / 1e9;
    // find also prints the folder itself.
    return process.readAllStandardOutput().trimmed().toLongLong() - 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so such an argument ends in the usage message too.
    const int fileCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (fileCount <= 0) {
        std::fprintf(stderr, "usage: benchviolocal [file count]\n");
        return 2;
    }

    // Removes the folder with all its files when main returns, on the early error returns as well.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const QByteArray base = QFile::encodeName(dir.path()) + "/file-";
    for (int i = 0; i < fileCount; ++i) {
        const int fd = ::open((base + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "x", 1) != 1) {
            std::fprintf(stderr, "cannot create file %d\n", i);
            return 1;
        }
        ::close(fd);
    }
    std::printf("files: %d\n", fileCount);
    std::printf("create: %.3f s\n", timer.nsecsElapsed() / 1e9);

    // Larger than any real time, so the first run always replaces it.
    double bestList = 1e100;
    double bestFind = 1e100;
    double bestFindStat = 1e100;
    double bestLockByPath = 1e100;
    double bestLockAtFolder = 1e100;
    double bestLockSnapshot = 1e100;
    for (int run = 0; run < runs; ++run) {
        double seconds = 0;
        // The count guards the timing: a listing that failed (-1) or missed entries must not enter
        // the comparison.
        if (listOnce(dir.path(), &seconds) != fileCount) {
            std::fprintf(stderr, "directory reading listed a wrong number of entries\n");
            return 1;
        }
        bestList = std::min(bestList, seconds);
        if (findOnce(dir.path(), &seconds) != fileCount) {
            std::fprintf(stderr, "find listed a wrong number of entries\n");
            return 1;
        }
        bestFind = std::min(bestFind, seconds);
        if (findOnce(dir.path(), &seconds, true) != fileCount) {
            std::fprintf(stderr, "find -printf listed a wrong number of entries\n");
            return 1;
        }
        bestFindStat = std::min(bestFindStat, seconds);
        if (listOnce(dir.path(), &seconds, LockTest::ByPath) != fileCount) {
            return 1;
        }
        bestLockByPath = std::min(bestLockByPath, seconds);
        if (listOnce(dir.path(), &seconds, LockTest::AtFolder) != fileCount) {
            return 1;
        }
        bestLockAtFolder = std::min(bestLockAtFolder, seconds);
        if (listOnce(dir.path(), &seconds, LockTest::AtFolderAfterSnapshot) != fileCount) {
            return 1;
        }
        bestLockSnapshot = std::min(bestLockSnapshot, seconds);
    }
    std::printf("vio_local listing: %.0f entries/s\n", fileCount / bestList);
    std::printf("vio_local listing time: %.3f s\n", bestList);
    std::printf("find -maxdepth 1 | wc -l: %.0f entries/s\n", fileCount / bestFind);
    std::printf("find -maxdepth 1 | wc -l time: %.3f s\n", bestFind);
    std::printf(
        "find -maxdepth 1 -printf '%%i %%s %%T@' (a stat of every entry, as the listing): %.3f s\n", bestFindStat);
    // Time of find divided by time of the listing: 0.2 s against 0.1 s prints 2.00x, so values
    // above 1 mean the listing is faster.
    std::printf("listing speed relative to find: %.2fx (names only), %.2fx (with stat)\n", bestFind / bestList,
        bestFindStat / bestList);
    std::printf(
        "listing with the lock test by path: %.3f s, %.0f entries/s\n", bestLockByPath, fileCount / bestLockByPath);
    std::printf("listing with the lock test at the open folder: %.3f s, %.0f entries/s\n", bestLockAtFolder,
        fileCount / bestLockAtFolder);
    // listOnce keeps its snapshot to itself, so one more is taken here, outside the timing, just
    // to report whether snapshots work on this system.
    const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool snapshotUsable = Quarn::FileSystem::LockSnapshot::take(dirFd).isUsable();
    ::close(dirFd);
    std::printf("listing with the lock test of the files a lock snapshot names (as discovery reads; snapshot %s): "
                "%.3f s, %.0f entries/s\n",
        snapshotUsable ? "usable here" : "not usable here, every file tested", bestLockSnapshot,
        fileCount / bestLockSnapshot);
    return 0;
}
