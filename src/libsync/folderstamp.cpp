#include "folderstamp.h"

#include "common/filesystemkind.h"

#include <time.h>

namespace Quarn {

namespace {

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

FolderStamp FolderStamp::of(const struct stat &st)
{
    return { quint64(st.st_dev), quint64(st.st_ino), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim) };
}

qint64 FolderStamp::nowNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

qint64 FolderStamp::stepNs(int folderFd)
{
    // Nanosecond stamps on the local file systems that keep them; two seconds anywhere else (FAT keeps two-second
    // steps; a share stamps with its server's clock).
    const auto *kind = FileSystemKind::ofDescriptor(folderFd);
    if (kind && kind->fineStamps) {
        return 20 * 1000 * 1000;
    }
    return qint64(2) * 1000 * 1000 * 1000;
}

} // namespace Quarn
