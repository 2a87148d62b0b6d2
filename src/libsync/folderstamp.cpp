#include "folderstamp.h"

#include <sys/vfs.h>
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
    // Nanosecond stamps on the local file systems named here; two seconds anywhere else (FAT keeps two-second
    // steps; a share stamps with its server's clock).
    struct statfs fs = {};
    if (::fstatfs(folderFd, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL: // ext2, ext3, ext4
        case 0x58465342UL: // xfs
        case 0x9123683EUL: // btrfs
        case 0x01021994UL: // tmpfs
        case 0xF2F52010UL: // f2fs
        case 0xCA451A4EUL: // bcachefs
        case 0x2FC12FC1UL: // zfs
            return 20 * 1000 * 1000;
        default:
            break;
        }
    }
    return qint64(2) * 1000 * 1000 * 1000;
}

} // namespace Quarn
