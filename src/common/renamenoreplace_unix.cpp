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

// The folder part of a path (with its last "/", empty for a bare name) and the name in it.
QByteArray folderPart(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

QByteArray namePart(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

bool statFolder(int folder, struct stat *st)
{
    return folder == AT_FDCWD ? ::stat(".", st) == 0 : ::fstat(folder, st) == 0;
}

bool sameFolder(int a, int b)
{
    if (a == b) {
        return true;
    }
    struct stat sa = {}, sb = {};
    return statFolder(a, &sa) && statFolder(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the name to is taken only by the entry from itself: to differs from it in the letter case alone, in the
// same folder, and the folder holds no entry of exactly that name (a file system that ignores the case finds from
// under it then).
bool onlyTheCaseDiffers(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to)
{
    const QByteArray folder = folderPart(from);
    const QByteArray fromName = namePart(from);
    const QByteArray toName = namePart(to);
    if (folder != folderPart(to) || fromName == toName
        || QFile::decodeName(fromName).compare(QFile::decodeName(toName), Qt::CaseInsensitive) != 0
        || !sameFolder(fromFolder, toFolder)) {
        return false;
    }
    const int listed
        = ::openat(fromFolder, folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return false;
    }
    DIR *dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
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

// An empty entry of this program's own at the target name: made only where no entry stands, and told from one
// that another program put there by its identity.
class Reservation
{
public:
    Reservation(int folder, const QByteArray &path, bool isFolder)
        : _folder(folder)
        , _path(path)
        , _isFolder(isFolder)
    {
    }

    // 0, or the errno of the making (EEXIST when the name is taken). No mode at all: other programs of the user
    // cannot write into it while it stands.
    int make()
    {
        if (_isFolder) {
            if (::mkdirat(_folder, _path.constData(), 0) != 0) {
                return errno;
            }
            if (::fstatat(_folder, _path.constData(), &_made, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                ::unlinkat(_folder, _path.constData(), AT_REMOVEDIR);
                return error;
            }
            return 0;
        }
        const int fd = ::openat(_folder, _path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            return errno;
        }
        const bool known = ::fstat(fd, &_made) == 0;
        const int error = errno;
        ::close(fd);
        if (!known) {
            ::unlinkat(_folder, _path.constData(), 0);
            return error;
        }
        return 0;
    }

    // Whether the entry at the name is still the one made, as empty as it was made.
    bool standsUntouched() const
    {
        struct stat st = {};
        return ::fstatat(_folder, _path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == _made.st_dev
            && st.st_ino == _made.st_ino && (st.st_mode & S_IFMT) == (_made.st_mode & S_IFMT)
            && (_isFolder || st.st_size == 0);
    }

    // Takes the reservation away, if it still is ours; a folder only while it is empty.
    void remove() const
    {
        if (standsUntouched()) {
            ::unlinkat(_folder, _path.constData(), _isFolder ? AT_REMOVEDIR : 0);
        }
    }

private:
    int _folder;
    QByteArray _path;
    bool _isFolder;
    struct stat _made = {};
};

int renameNoReplaceCall(int fromFolder, const char *from, int toFolder, const char *to)
{
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
}

int linkCall(int fromFolder, const char *from, int toFolder, const char *to)
{
    return ::linkat(fromFolder, from, toFolder, to, 0);
}

int unlinkCall(int folder, const char *path)
{
    return ::unlinkat(folder, path, 0);
}
} // namespace

const FileSystem::RenameCalls &FileSystem::systemRenameCalls()
{
    static const RenameCalls calls { renameNoReplaceCall, linkCall, unlinkCall, ::renameat };
    return calls;
}

int FileSystem::renameWithoutReplacing(const QByteArray &from, const QByteArray &to, const RenameCalls &calls)
{
    return renameWithoutReplacing(AT_FDCWD, from, AT_FDCWD, to, calls);
}

int FileSystem::renameWithoutReplacing(
    int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, const RenameCalls &calls)
{
    if (calls.renameNoReplace(fromFolder, from.constData(), toFolder, to.constData()) == 0) {
        return 0;
    }
    int error = errno;
    if (error == EEXIST && onlyTheCaseDiffers(fromFolder, from, toFolder, to)) {
        // the system looked the new name up, ignoring the case, and found the entry itself
        return calls.rename(fromFolder, from.constData(), toFolder, to.constData()) == 0 ? 0 : errno;
    }
    if (!lacksNoReplace(error)) {
        return error;
    }

    struct stat st = {};
    if (::fstatat(fromFolder, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    const bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder) {
        // A hard link is refused just as atomically where the name is taken.
        if (calls.link(fromFolder, from.constData(), toFolder, to.constData()) == 0) {
            if (calls.unlink(fromFolder, from.constData()) == 0) {
                return 0;
            }
            error = errno;
            calls.unlink(toFolder, to.constData());
            return error;
        }
        if (errno == EEXIST) {
            return EEXIST;
        }
        // No hard links here either (or none for this file): the name is reserved, then renamed over.
    }

    Reservation reservation(toFolder, to, isFolder);
    if (const int made = reservation.make()) {
        return made;
    }
    // Another program that took the reservation away meanwhile, and put an entry of its own there, keeps it.
    if (!reservation.standsUntouched()) {
        return EEXIST;
    }
    if (calls.rename(fromFolder, from.constData(), toFolder, to.constData()) != 0) {
        error = errno;
        reservation.remove();
        return error;
    }
    return 0;
}

} // namespace Quarn
