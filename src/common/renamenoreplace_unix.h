#pragma once

#include "rodidlib.h"

#include <QByteArray>

namespace Quarn::FileSystem {

// The system calls a rename that never replaces is made of, as the file system answers them (0, or -1 with errno
// set). Each path is taken relative to its folder's descriptor (AT_FDCWD: the working folder), as the *at calls
// take them. Tests hand in ones that answer as a file system without some of them does, or that act as another
// program would between two of them.
struct RenameCalls
{
    // renameat2 with RENAME_NOREPLACE
    int (*renameNoReplace)(int fromFolder, const char *from, int toFolder, const char *to);
    int (*link)(int fromFolder, const char *from, int toFolder, const char *to);
    int (*unlink)(int folder, const char *path);
    // the plain rename, which replaces what stands at the target
    int (*rename)(int fromFolder, const char *from, int toFolder, const char *to);
};

// The calls of the running system.
RODID_EXPORT const RenameCalls &systemRenameCalls();

// Renames from to to without ever replacing an entry that stands at to; 0, or the errno of the step that failed
// (EEXIST when to is taken). A file system without the no-replace rename gets a hard link; one without hard links
// either (exFAT, FAT, many network shares) gets the name reserved first: an empty entry of the same kind is made at
// to only where nothing stands (as exclusively as the no-replace rename), and the plain rename then replaces only
// that reservation. What another program makes at the name meanwhile is refused, never replaced. A rename that
// changes only the letter case, on a file system that ignores the case, is no clash with the entry itself. A failed
// step leaves no second name and no reservation behind.
RODID_EXPORT int renameWithoutReplacing(const QByteArray &from, const QByteArray &to, const RenameCalls &calls);
RODID_EXPORT int renameWithoutReplacing(
    int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, const RenameCalls &calls);

} // namespace Quarn::FileSystem
