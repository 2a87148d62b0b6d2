#include "locallockfileindex.h"

#include "filesystem.h"

#include <QFile>

#include <optional>
#include <sys/stat.h>
#include <time.h>

namespace Quarn {

namespace {

// The coarsest tick of the times a drive keeps (two seconds on FAT), with room for a clock that the drive's times
// lag behind by a little.
constexpr qint64 tickNs = 3'000'000'000;

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

qint64 nowNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

} // namespace

QStringList LocalLockFileIndex::lockFilesIn(const QString &folder)
{
    const auto stampNow = [&folder]() -> std::optional<Stamp> {
        struct stat st = {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
            return std::nullopt;
        }
        return Stamp { quint64(st.st_dev), quint64(st.st_ino), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim) };
    };

    const auto before = stampNow();
    if (!before) {
        _folders.remove(folder);
        return {};
    }
    const auto known = _folders.constFind(folder);
    if (known != _folders.cend() && known->stamp == *before) {
        return known->lockFiles;
    }

    const qint64 listedAt = nowNs();
    ++_folderListings;
    QStringList lockFiles = FileSystem::findAllLockFilesInDir(folder);
    const auto after = stampNow();
    // Kept only when the folder did not change during the listing and its last change lies ticks before it, so that
    // no change can hide behind an unchanged time.
    if (after && *after == *before && before->modifiedNs < listedAt - tickNs) {
        _folders.insert(folder, Folder { *before, lockFiles });
    } else {
        _folders.remove(folder);
    }
    return lockFiles;
}

} // namespace Quarn
