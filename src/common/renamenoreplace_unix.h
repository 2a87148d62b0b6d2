#pragma once

#include "rodidlib.h"

#include <QByteArray>

namespace Quarn::FileSystem {

// The system calls a rename that never replaces is made of, as the file system answers them (0, or -1 with errno
// set). Tests hand in ones that answer as a file system without some of them does.
struct RenameCalls
{
    // renameat2 with RENAME_NOREPLACE
    int (*renameNoReplace)(const char *from, const char *to);
    int (*link)(const char *from, const char *to);
    int (*unlink)(const char *path);
};

// The calls of the running system.
RODID_EXPORT const RenameCalls &systemRenameCalls();

// Renames from to to without ever replacing an entry that stands at to; 0, or the errno of the step that failed
// (EEXIST when to is taken). A file system without the no-replace rename gets a hard link; one without hard links
// either (exFAT, FAT, many network shares) gets a look at the target and right after it a plain rename, the one
// window that is left. A rename that changes only the letter case, on a file system that ignores the case, is no
// clash with the entry itself. A failed step leaves no second name behind.
RODID_EXPORT int renameWithoutReplacing(const QByteArray &from, const QByteArray &to, const RenameCalls &calls);

} // namespace Quarn::FileSystem
