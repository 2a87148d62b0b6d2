#include "filedurability.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileDurability, "brelmont.sync.filesystem.durability", QtInfoMsg)

namespace {

// 0 or the errno of the failing step. A file system that cannot sync this kind of file has nothing to lose either.
int syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
        (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NOFOLLOW) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    int result = 0;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        result = errno;
    }
    ::close(fd);
    return result;
}

// 0 or the errno: renames without ever replacing what stands at to.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // a file system without the flag: a hard link is refused just as atomically when the name is taken
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST) {
        return errno;
    }
    // nor hard links: look, then move
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        return EEXIST;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

void setError(QString *error, int code)
{
    if (error) {
        *error = qt_error_string(code);
    }
}

} // namespace

bool flushFileContentToDisk(const QString &path)
{
    return syncPath(path, false) == 0;
}

bool moveNewFileIntoPlace(const QString &origin, const QString &destination, QString *error)
{
    // the content is on the disk before the name points at it
    if (const int code = syncPath(origin, false)) {
        setError(error, code);
        return false;
    }
    if (const int code = renameNoReplace(QFile::encodeName(origin), QFile::encodeName(destination))) {
        setError(error, code);
        return false;
    }
    // the new name on the disk too; the file is in place whatever this answers
    const QString destinationFolder = QFileInfo(destination).absolutePath();
    const QString originFolder = QFileInfo(origin).absolutePath();
    for (const auto &folder : { destinationFolder, originFolder }) {
        if (const int code = syncPath(folder, true)) {
            qCWarning(lcFileDurability) << "Could not sync folder" << folder << qt_error_string(code);
        }
        if (originFolder == destinationFolder) {
            break;
        }
    }
    return true;
}

} // namespace Quarn
