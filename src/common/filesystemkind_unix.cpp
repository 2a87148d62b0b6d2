/*
 * Looks up a file system by its magic number in a table fixed at compile time. A descriptor is
 * first turned into its magic number with fstatfs and then goes through the same search. The
 * pointers handed out lead into that table, so they stay valid while the program runs and nobody
 * frees them.
 */
#include "filesystemkind.h"

#include <sys/vfs.h>

#include <array>

namespace Quarn {

namespace {

constexpr std::array kinds = {
    FileSystemKind { 0xEF53UL, "ext2/ext3/ext4", true, true },
    FileSystemKind { 0x9123683EUL, "btrfs", true, true },
    FileSystemKind { 0x58465342UL, "xfs", true, true },
    FileSystemKind { 0x01021994UL, "tmpfs", true, true },
    FileSystemKind { 0xF2F52010UL, "f2fs", true, true },
    FileSystemKind { 0xCA451A4EUL, "bcachefs", true, false },
    FileSystemKind { 0x2FC12FC1UL, "zfs", true, false },
    FileSystemKind { 0x858458F6UL, "ramfs", false, false },
    FileSystemKind { 0x4D44UL, "FAT32", false, false },
    FileSystemKind { 0x2011BAB0UL, "exFAT", false, false },
    FileSystemKind { 0x5346544EUL, "NTFS", false, false },
    FileSystemKind { 0x6969UL, "nfs", false, false },
    FileSystemKind { 0xFF534D42UL, "cifs", false, false },
    FileSystemKind { 0xFE534D42UL, "smb2", false, false },
    FileSystemKind { 0x65735546UL, "fuse", false, false },
    FileSystemKind { 0x794C7630UL, "overlay", false, false },
    FileSystemKind { 0x01021997UL, "9p", false, false },
};

} // namespace

const FileSystemKind *FileSystemKind::ofMagic(unsigned long magic)
{
    for (const auto &kind : kinds) {
        if (kind.magic == magic) {
            return &kind;
        }
    }
    return nullptr;
}

const FileSystemKind *FileSystemKind::ofDescriptor(int fd)
{
    struct statfs fs = {};
    if (::fstatfs(fd, &fs) != 0) {
        return nullptr;
    }
    // Where f_type and unsigned long are both 32 bits wide, btrfs's number arrives negative; the
    // cast makes it 0x9123683E again, as the table has it.
    return ofMagic(static_cast<unsigned long>(fs.f_type));
}

} // namespace Quarn
