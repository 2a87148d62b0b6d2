#include "rodid_vio_local.h"

#include "filesystembase.h"
#include "vfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct rodid_vio_handle_t
{
    DIR *dir = nullptr;
    // Encoded, with a trailing slash: only for messages.
    QByteArray directoryPath;
};

namespace {

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

ROdidEnums::ItemType itemTypeOf(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return ROdidEnums::ItemTypeSoftLink;
    }
    if (S_ISDIR(mode)) {
        return ROdidEnums::ItemTypeDirectory;
    }
    if (S_ISREG(mode)) {
        return ROdidEnums::ItemTypeFile;
    }
    // Fifos, sockets and devices.
    return ROdidEnums::ItemTypeSkip;
}

void fillFromStat(rodid_file_stat_s *buf, const struct stat &sb)
{
    buf->inode = sb.st_ino;
    // Only file contents have a size: what a folder or link reports grows with its entries or target.
    buf->size = S_ISREG(sb.st_mode) ? sb.st_size : 0;
    // tv_sec is already rounded down for times before 1970; the nanoseconds are never negative.
    buf->modtime = sb.st_mtim.tv_sec;
}

void logStatFailure(const QByteArray &path, int error)
{
    qCCritical(lcVioLocal) << "lstat failed on" << QFile::decodeName(path) << qt_error_string(error);
}

// Whether the folder's virtual-file backend takes the entry as one of its placeholders and has set
// its type.
bool claimedByBackend(Quarn::Vfs *vfs, rodid_file_stat_s *file, struct stat *sb, const QByteArray &directoryPath)
{
    if (!vfs) {
        return false;
    }
    Quarn::LocalEntryStat entry { sb, directoryPath + file->path };
    return vfs->statTypeVirtualFile(file, &entry);
}

} // namespace

rodid_vio_handle_t *rodid_vio_local_opendir(const QString &name)
{
    const QByteArray path = QFile::encodeName(Quarn::FileSystem::longWinPath(name));
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        // A missing folder counts as inaccessible, as it does for the Windows search.
        errno = errno == ENOTDIR ? ENOTDIR : EACCES;
        return nullptr;
    }
    auto *handle = new rodid_vio_handle_t;
    handle->dir = dir;
    handle->directoryPath = path + '/';
    return handle;
}

int rodid_vio_local_dirfd(rodid_vio_handle_t *dhandle)
{
    return dhandle ? ::dirfd(dhandle->dir) : -1;
}

int rodid_vio_local_closedir(rodid_vio_handle_t *dhandle)
{
    if (!dhandle) {
        errno = EBADF;
        return -1;
    }
    int rc = 0;
    if (::closedir(dhandle->dir) != 0) {
        errno = EBADF;
        rc = -1;
    }
    delete dhandle;
    return rc;
}

std::unique_ptr<rodid_file_stat_s> rodid_vio_local_readdir(rodid_vio_handle_t *handle, Quarn::Vfs *vfs, bool)
{
    struct dirent *entry = nullptr;
    do {
        errno = 0;
        entry = ::readdir(handle->dir);
        if (!entry) {
            if (errno != 0) {
                qCWarning(lcVioLocal, "readdir error %d", errno);
                errno = EACCES;
            }
            return nullptr;
        }
    } while (isDotOrDotDot(entry->d_name));

    auto file = std::make_unique<rodid_file_stat_s>();
    // The bytes as they are: a name that is not valid UTF-8 must stay recognisable as such.
    file->path = QByteArray(entry->d_name);

    struct stat sb = {};
    if (::fstatat(::dirfd(handle->dir), entry->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        logStatFailure(handle->directoryPath + file->path, error);
        if (error == ENOENT) {
            // Gone since the listing: the caller drops it.
            errno = error;
            return file;
        }
        // It is there but cannot be examined. Dropping it would make it look deleted, so the
        // listing fails instead.
        errno = error;
        return nullptr;
    }

    if (!claimedByBackend(vfs, file.get(), &sb, handle->directoryPath)) {
        file->type = itemTypeOf(sb.st_mode);
    }
    file->isHidden = entry->d_name[0] == '.';
    fillFromStat(file.get(), sb);
    return file;
}

int rodid_vio_local_stat(const QString &uri, rodid_file_stat_s *buf, bool)
{
    const QByteArray path = QFile::encodeName(Quarn::FileSystem::longWinPath(uri));
    struct stat sb = {};
    if (::lstat(path.constData(), &sb) != 0) {
        const int error = errno;
        logStatFailure(path, error);
        errno = error;
        return -1;
    }
    fillFromStat(buf, sb);
    return 0;
}

int c_utimes(const QString &uri, qint64 modtime)
{
    const QByteArray path = QFile::encodeName(Quarn::FileSystem::longWinPath(uri));
    struct timespec times[2] = {};
    times[0].tv_sec = modtime;
    times[1].tv_sec = modtime;
    if (::utimensat(AT_FDCWD, path.constData(), times, 0) == 0) {
        return 0;
    }
    const int error = errno;
    switch (error) {
    case ENOTDIR:
        errno = ENOTDIR;
        break;
    case EACCES:
    case EPERM:
        errno = EACCES;
        break;
    case ENOENT: {
        // A missing folder on the way is a missing path, not a missing file.
        struct stat sb = {};
        const QByteArray parent = QFile::encodeName(QFileInfo(uri).absolutePath());
        errno = ::stat(parent.constData(), &sb) == 0 ? ENOENT : ENOTDIR;
        break;
    }
    default:
        errno = ENOENT;
        break;
    }
    return -1;
}
