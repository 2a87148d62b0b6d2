#include "renamenoreplace_unix.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

namespace {
// Whether an answer of the no-replace rename says only that the file system cannot do it.
bool lacksNoReplace(int error)
{
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP) {
        return true;
    }
#endif
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Whether the name to is taken only by the entry from itself: to differs from it in the letter case alone, in the
// same folder, and the folder holds no entry of exactly that name (a file system that ignores the case finds from
// under it then).
bool onlyTheCaseDiffers(const QByteArray &from, const QByteArray &to)
{
    const qsizetype fromSlash = from.lastIndexOf('/');
    const qsizetype toSlash = to.lastIndexOf('/');
    const QByteArray folder = from.left(fromSlash + 1);
    const QByteArray toName = to.mid(toSlash + 1);
    const QByteArray fromName = from.mid(fromSlash + 1);
    if (folder != to.left(toSlash + 1) || fromName == toName
        || QFile::decodeName(fromName).compare(QFile::decodeName(toName), Qt::CaseInsensitive) != 0) {
        return false;
    }
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir) {
        return false;
    }
    bool exactNameListed = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (toName == entry->d_name) {
            exactNameListed = true;
            break;
        }
    }
    ::closedir(dir);
    return !exactNameListed;
}

int renameNoReplaceCall(const char *from, const char *to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
} // namespace

const FileSystem::RenameCalls &FileSystem::systemRenameCalls()
{
    static const RenameCalls calls { renameNoReplaceCall, ::link, ::unlink };
    return calls;
}

int FileSystem::renameWithoutReplacing(const QByteArray &from, const QByteArray &to, const RenameCalls &calls)
{
    if (calls.renameNoReplace(from.constData(), to.constData()) == 0) {
        return 0;
    }
    int error = errno;
    if (error == EEXIST && onlyTheCaseDiffers(from, to)) {
        // the system looked the new name up, ignoring the case, and found the entry itself
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
    if (!lacksNoReplace(error)) {
        return error;
    }

    struct stat st = {};
    if (::lstat(from.constData(), &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A hard link is refused just as atomically where the name is taken.
        if (calls.link(from.constData(), to.constData()) == 0) {
            if (calls.unlink(from.constData()) == 0) {
                return 0;
            }
            error = errno;
            calls.unlink(to.constData());
            return error;
        }
        if (errno == EEXIST) {
            return EEXIST;
        }
        // No hard links here either (or none for this file): the look and the plain rename below.
    }

    if (::lstat(to.constData(), &st) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace Quarn
