#pragma once

#include "vorlansynclib.h"

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

namespace Quarn {

// What a folder's own entry says of its entries: the folder's identity and the times of their last change. A change
// of the entries moves the times, so a reading of the folder stays true while its stamp stays, provided the
// reading is settled: the folder did not change while it was read, and its last change lies at least a step of its
// file system's clock before the reading began (a change within that step may leave the times as they were).
struct VORLANSYNC_EXPORT FolderStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FolderStamp &) const = default;

    [[nodiscard]] static FolderStamp of(const struct stat &st);

    // The clock's present time, in the nanoseconds of the stamps.
    [[nodiscard]] static qint64 nowNs();

    // How long after a change of a folder on the file system of the open folderFd another change may still leave
    // its times as they are: the time step of the file system plus the lag of the kernel's coarse clock.
    [[nodiscard]] static qint64 stepNs(int folderFd);

    // Whether a reading begun at startedNs, stamped before (this) and after it, on a file system of the given step,
    // may be kept for as long as the folder's stamp stays.
    [[nodiscard]] bool settles(const FolderStamp &after, qint64 startedNs, qint64 step) const
    {
        return after == *this && modifiedNs < startedNs - step;
    }
};

} // namespace Quarn
