#pragma once

#include "rodidlib.h"

#include <QList>
#include <QString>

namespace Quarn {

namespace Utility {
// One process that keeps a file open.
struct ProcessInfosForOpenFile
{
    quint32 processId = 0;
    // The file name of the process's executable, without its folder.
    QString processName;
};

// "WindowsError: <code in hexadecimal>: <the system's text for the code>".
RODID_EXPORT QString formatWinError(qint32 errorCode);

// Every process (this one included) that has the file open, by process id; empty when none or on failure.
RODID_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath);

/**
 * Whether a lock that another open file holds on the path keeps it from being locked here: any lock when
 * exclusive, a write lock otherwise. Record locks of any process and whole-file locks count.
 *
 * The test opens and closes the file, and closing drops the classic record locks that this process holds
 * on it: never ask about a file that this process locks that way.
 */
RODID_EXPORT bool isFileLockedByOthers(const QString &filePath, bool exclusive);

// Whether a file can be created in the folder: tried with a temporary file that is removed at once.
RODID_EXPORT bool canCreateFileInPath(const QString &path);

// The log-on name of the user running the process, or an empty text.
RODID_EXPORT QString getCurrentUserName();

// Turns on access-list checks in Qt's file information while it lives; guards nest. Does nothing where
// Qt's file information reads the permissions anyway.
class RODID_EXPORT NtfsPermissionLookupRAII
{
public:
    NtfsPermissionLookupRAII();
    ~NtfsPermissionLookupRAII();
    NtfsPermissionLookupRAII(const NtfsPermissionLookupRAII &) = delete;
    NtfsPermissionLookupRAII &operator=(const NtfsPermissionLookupRAII &) = delete;
};

// Writes the time as the count of 100-nanosecond intervals since 1601-01-01T00:00:00Z; times beyond what
// the count can hold give its largest or smallest value.
RODID_EXPORT void UnixTimeToLargeIntegerFiletime(qint64 unixTime, qint64 *filetime);

RODID_EXPORT void registerUriHandlerForLocalEditing();

// Hands the memory the allocator keeps free after a burst of work (a large sync run) back to the system,
// with the pages the journals keep cached; without it the process stays as large as at the peak of that work.
RODID_EXPORT void releaseFreeMemory();

// Large blocks (a window's drawing buffers, a listing's reply) go back to the system when freed. By default the
// allocator raises that bound to the largest block freed so far, and later blocks of that size come from the heap,
// which does not shrink: each opening of a window would leave a little more memory behind. An allocator setting in
// the environment is kept.
RODID_EXPORT void returnLargeBlocksWhenFreed();

// Without a graphics device the windows are drawn by the software rasteriser, whose shader cache on disk keeps a
// writer thread for the rest of the program's life once a window was shown. Qt keeps the linked shader programs in
// its own disk cache, and the rasteriser builds the few programs of the tray's windows quickly (measured on such a
// desktop, the first opening of the activities window took 113-148 ms without the driver's cache and 130-146 ms
// with it), so there the driver's cache is turned off. A hardware driver's cache saves its compiles and stays on.
// Whether this user may open a graphics device to draw with (a render node).
RODID_EXPORT bool hasGraphicsDevice();

// Whether what this process writes to the descriptor reaches someone who reads it: a terminal, a pipe (a pager,
// another program) or a file. A descriptor closed or led to the null device, a socket (a session's journal) does
// not.
RODID_EXPORT bool descriptorReachesAReader(int descriptor);
} // namespace Utility

} // namespace Quarn
