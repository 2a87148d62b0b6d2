#pragma once

#include "rodidlib.h"

#include <QString>

namespace Quarn {

// What the programs know of one kind of file system: its name as a user knows it and what it does that a sync
// relies on. One table holds every kind; a file system not in it is unknown and judged by what is safest.
struct RODID_EXPORT FileSystemKind
{
    // The file system's magic number as the kernel reports it (statfs's f_type).
    unsigned long magic = 0;
    // Its name; where a Windows file system has a Linux driver, the name Windows gives it.
    const char *name = nullptr;
    // Whether it stamps files and folders with nanosecond times (not with the two-second steps of FAT, nor with a
    // server's clock as a share does).
    bool fineStamps = false;
    // Whether every lock of its files is taken on this machine and listed by the system under the inode numbers
    // that stat reports.
    bool locksListedLocally = false;

    QString displayName() const { return QString::fromLatin1(name); }

    // The kind of the file system with that magic number; null when it is unknown.
    static const FileSystemKind *ofMagic(unsigned long magic);
    // The kind of the file system that holds the open descriptor; null when it is unknown or cannot be asked.
    static const FileSystemKind *ofDescriptor(int fd);
};

} // namespace Quarn
