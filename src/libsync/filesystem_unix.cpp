#include "filesystem.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

namespace {
QString errorText(int error)
{
    return qt_error_string(error);
}

// Errors that only say a descriptor of this kind cannot be synced, not that data was lost.
bool isHarmlessSyncError(int error)
{
    return error == EINVAL || error == EROFS || error == EBADF;
}

// Returns 0 or the errno of the failing step.
int syncPath(const QByteArray &path, bool directory)
{
    const int fd = ::open(path.constData(),
        (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NOFOLLOW | O_NONBLOCK) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A link or a special file has no data of its own to sync.
        return 0;
    }
    int result = 0;
    if (::fsync(fd) != 0 && !isHarmlessSyncError(errno)) {
        result = errno;
    }
    ::close(fd);
    return result;
}

void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (const int error = syncPath(folder, true)) {
        qCWarning(lcFileSystem) << "Could not sync folder" << QFileInfo(path).absolutePath() << errorText(error);
    }
}

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Another file system: copy into a hidden file beside the destination, make it durable, put it
// in place with one rename, and only then remove the origin. Returns 0 or an errno.
int copyAcrossFileSystems(const QString &origin, const QString &destination)
{
    const QByteArray from = QFile::encodeName(origin);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) {
        return errno == ELOOP ? EXDEV : errno;
    }
    struct stat st = {};
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        // Only plain files are moved by copying, as folders and links would lose what they are.
        ::close(in);
        return EXDEV;
    }

    const QFileInfo destinationInfo(destination);
    QByteArray tempPath = QFile::encodeName(destinationInfo.absolutePath() + QStringLiteral("/.")
                              + destinationInfo.fileName() + QStringLiteral(".~move"))
        + "XXXXXX";
    const int out = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }

    int error = 0;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        if (!writeAll(out, buffer.constData(), got)) {
            error = errno;
            break;
        }
    }
    ::close(in);

    if (!error) {
        // Keep what a move keeps: mode, times and, where allowed, the owner.
        ::fchmod(out, st.st_mode & 07777);
        if (::fchown(out, st.st_uid, st.st_gid) != 0) {
            // Only a privileged process may hand a file to another user.
        }
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        if (::futimens(out, times) != 0) {
            error = errno;
        }
    }
    if (!error && ::fsync(out) != 0 && !isHarmlessSyncError(errno)) {
        error = errno;
    }
    if (::close(out) != 0 && !error) {
        error = errno;
    }
    if (!error && ::rename(tempPath.constData(), QFile::encodeName(destination).constData()) != 0) {
        error = errno;
    }
    if (error) {
        ::unlink(tempPath.constData());
        return error;
    }
    syncFolderOf(destination);

    if (::unlink(from.constData()) != 0) {
        return errno;
    }
    syncFolderOf(origin);
    return 0;
}
} // namespace

bool FileSystem::isFolderReadOnly(const std::filesystem::path &path) noexcept
{
    const QString filePath = longWinPath(QFile::decodeName(QByteArray(path.c_str())));
    qCDebug(lcFileSystem).nospace() << "Checking whether folder is read only, path=" << filePath;

    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        qCWarning(lcFileSystem).nospace() << "lstat failed, path=" << filePath << " errorMessage=" << errorText(error);
        return false;
    }
    // A link has no permissions of its own; what it points at is not guarded through it.
    if (S_ISLNK(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        qCInfo(lcFileSystem).nospace() << "Detected missing owner write permission: assuming read-only, path="
                                       << filePath;
        return true;
    }
    return false;
}

QString FileSystem::currentPathOfOpenFile(int fd)
{
    if (fd < 0) {
        return {};
    }
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0) {
        return {};
    }
    // The kernel keeps the name of every open file up to date through moves of the file and of its folders.
    const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    QByteArray target(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
    if (length <= 0 || length >= target.size()) {
        return {};
    }
    target.truncate(length);
    // The name counts only while it still leads to this very file: it may have been taken by another meanwhile.
    struct stat named = {};
    if (!target.startsWith('/') || ::lstat(target.constData(), &named) != 0 || named.st_dev != opened.st_dev
        || named.st_ino != opened.st_ino) {
        return {};
    }
    return QFile::decodeName(target);
}

namespace {

FileSystem::FileIdentity identityOf(const struct stat &st)
{
    const auto ns = [](const timespec &time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; };
    return { true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim) };
}

} // namespace

FileSystem::FileIdentity FileSystem::fileIdentity(const QString &fileName)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) {
        return {};
    }
    return identityOf(st);
}

FileSystem::FileIdentity FileSystem::fileIdentity(int fd)
{
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return {};
    }
    return identityOf(st);
}

bool FileSystem::uncheckedRenameReplace(
    const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    Q_ASSERT(errorString);
    FilePermissionsRestore unprotectOrigin(QFileInfo(originFileName).absolutePath(), FolderPermissions::ReadWrite);

    if (!isWritable(destinationFileName)) {
        setFileReadOnly(destinationFileName, false);
    }

    const QByteArray from = QFile::encodeName(longWinPath(originFileName));
    const QByteArray to = QFile::encodeName(longWinPath(destinationFileName));

    // The content must be on disk before the name points at it, or a crash leaves an empty file
    // in place of the old one.
    int error = syncPath(from, false);
    if (!error) {
        if (::rename(from.constData(), to.constData()) == 0) {
            syncFolderOf(destinationFileName);
            if (QFileInfo(originFileName).absolutePath() != QFileInfo(destinationFileName).absolutePath()) {
                syncFolderOf(originFileName);
            }
            return true;
        }
        error = errno;
        if (error == EXDEV) {
            error = copyAcrossFileSystems(originFileName, destinationFileName);
            if (!error) {
                return true;
            }
        }
    }

    *errorString = errorText(error);
    qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString;
    return false;
}

} // namespace Quarn
