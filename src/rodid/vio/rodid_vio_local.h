#pragma once

#include "rodid_file_stat.h"
#include "rodidlib.h"

#include <QLoggingCategory>
#include <QString>

#include <memory>

// Reading local directories entry by entry, in the C style of the older layer: failures are
// reported through errno and a -1 or null result.

namespace Quarn {
class Vfs;
}

Q_DECLARE_LOGGING_CATEGORY(lcVioLocal)

// One open directory listing, owned by the caller between opendir and closedir.
struct rodid_vio_handle_t;

// Null on failure, with errno ENOTDIR when the path is no folder and EACCES for anything else.
RODID_EXPORT rodid_vio_handle_t *rodid_vio_local_opendir(const QString &name);
#ifdef Q_OS_UNIX
// The descriptor of the open folder, for calls relative to it (openat and the like); owned by the handle.
RODID_EXPORT int rodid_vio_local_dirfd(rodid_vio_handle_t *dhandle);
#endif
// Frees the handle in every case; 0, or -1 with errno EBADF.
RODID_EXPORT int rodid_vio_local_closedir(rodid_vio_handle_t *dhandle);
// The next entry, never "." or "..". Null with errno 0 at the end, null with errno set on a read
// error, which includes an entry that exists but cannot be examined. An entry that vanished since
// the listing comes back with type ItemTypeSkip.
RODID_EXPORT std::unique_ptr<rodid_file_stat_s> rodid_vio_local_readdir(
    rodid_vio_handle_t *dhandle, Quarn::Vfs *vfs, bool checkPermissionsValidity);
// Fills inode, size and modtime of the path itself (a link is not followed); leaves type and flags.
// On failure errno keeps the platform's error code.
RODID_EXPORT int rodid_vio_local_stat(const QString &uri, rodid_file_stat_s *buf, bool checkPermissionsValidity);
// Sets the access and modification time; -1 with errno ENOTDIR, EACCES or ENOENT on failure.
RODID_EXPORT int c_utimes(const QString &uri, qint64 modtime);

// Windows file times count 100 ns units since 1601-01-01. The seconds are rounded towards minus
// infinity, so the remainder (in 100 ns units) is never negative.
RODID_EXPORT qint64 fileTimeToUnixTime(quint32 highWord, quint32 lowWord, qint64 *remainder = nullptr);
RODID_EXPORT void unixTimeToFileTime(qint64 seconds, quint32 *lowWord, quint32 *highWord);
