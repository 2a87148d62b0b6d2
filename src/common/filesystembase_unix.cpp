#include "filesystembase.h"
#include "filesystemkind.h"
#include "filesystembase_p.h"
#include "renamenoreplace_unix.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Quarn {

namespace {
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString errorText(int error)
{
    return qt_error_string(error);
}

std::filesystem::perms permsOf(const struct stat &st)
{
    return static_cast<std::filesystem::perms>(st.st_mode & 07777);
}

std::filesystem::perms readPermissions(const QString &filename, bool followLinks)
{
    struct stat st = {};
    const QByteArray path = encoded(filename);
    const int rc = followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    if (rc == 0) {
        return permsOf(st);
    }
    const int error = errno;
    // Missing entries, missing folders on the way and names that cannot exist are no errors here.
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) {
        return std::filesystem::perms::unknown;
    }
    qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << errorText(error)
                            << "- path:" << filename;
    return std::filesystem::perms::none;
}

constexpr mode_t allWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Read-only means nobody may write; writable gives the owner back the right to write. Other bits stay.
mode_t withReadOnly(mode_t mode, bool readonly)
{
    const mode_t bits = mode & 07777;
    return readonly ? (bits & ~allWriteBits) : (bits | S_IWUSR);
}

const char *actionWord(bool readonly)
{
    return readonly ? "readonly" : "read write";
}

bool copyThenRemove(const QByteArray &from, const QString &fromName, const QString &toName, QString *errorString)
{
    QFile source(fromName);
    if (!source.copy(toName)) {
        *errorString = source.errorString();
        return false;
    }
    if (::unlink(from.constData()) != 0) {
        *errorString = errorText(errno);
        QFile::remove(toName);
        return false;
    }
    return true;
}
} // namespace

QString FileSystem::longWinPath(const QString &inpath)
{
    return inpath;
}

QString FileSystem::fileSystemForPath(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        return {};
    }
    // The path need not exist yet: ask for the folder that would hold it.
    QString probe = QFileInfo(path).absoluteFilePath();
    struct statfs info = {};
    while (::statfs(encoded(probe).constData(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            return {};
        }
        const QString parent = QFileInfo(probe).path();
        if (parent == probe) {
            return {};
        }
        probe = parent;
    }

    const auto *kind = FileSystemKind::ofMagic(static_cast<unsigned long>(info.f_type));
    return kind ? kind->displayName() : QString();
}

namespace {

// The name with each Latin letter in the other case; empty when it has none. Bytes of other characters stay: in
// UTF-8 no byte of a longer sequence is a Latin letter.
QByteArray withOtherCase(const char *name)
{
    QByteArray other(name);
    bool hasLetter = false;
    for (char &c : other) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
            hasLetter = true;
        } else if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
            hasLetter = true;
        }
    }
    return hasLetter ? other : QByteArray();
}

} // namespace

std::optional<bool> FileSystem::foldsCase(const QString &folder)
{
    const int folderFd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return std::nullopt;
    }
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return std::nullopt;
    }
    std::optional<bool> answer;
    // Read as the entries arrive, up to the first one with a letter: in practice the first few.
    QByteArray other;
    while (!answer) {
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            break;
        }
        other = withOtherCase(entry->d_name);
        if (other.isEmpty()) {
            continue;
        }
        struct stat st = {};
        if (::fstatat(folderFd, other.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Found under the other case: by folding, unless that name is an entry of its own. (The inode numbers
            // say nothing here: a user-space file system may number each name it was asked for apart.)
            answer = true;
        } else if (errno == ENOENT && ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // not found under the other case while it is still there under its own
            answer = false;
        }
    }
    if (answer.value_or(false)) {
        ::rewinddir(dir);
        while (const dirent *entry = ::readdir(dir)) {
            if (other == entry->d_name) {
                answer = false;
                break;
            }
        }
    }
    ::closedir(dir);
    return answer;
}

bool FileSystem::isJunction(const QString &)
{
    // Directory junctions do not exist here; links to folders are symbolic links.
    return false;
}

bool FileSystem::isFileHidden(const QString &filename)
{
    // Hidden means a leading dot; there is no attribute besides the name.
    if (isLnkFile(filename)) {
        return Platform::entryInfo(filename).exists && QFileInfo(filename).fileName().startsWith(QLatin1Char('.'));
    }
    return QFileInfo(filename).isHidden();
}

void FileSystem::setFileHidden(const QString &, bool)
{
    // Only a rename could hide an entry here, and that is not what callers ask for.
}

bool FileSystem::openAndSeekFileSharedRead(QFile *file, QString *errorOrNull, qint64 seek)
{
    QString dummy;
    QString &error = errorOrNull ? *errorOrNull : dummy;
    error.clear();

    // Other processes may rename, write or delete the file meanwhile: nothing here prevents it.
    const int fd = ::open(encoded(file->fileName()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errorText(errno);
        return false;
    }
    // The non-blocking flag only keeps a fifo from hanging the open; reads block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = file->errorString();
        ::close(fd);
        return false;
    }
    // Through the file object, so that its position agrees with the descriptor's.
    if (!file->seek(seek)) {
        error = file->errorString();
        return false;
    }
    return true;
}

namespace {

// Whether another open file of the descriptor's file holds a lock that the mode conflicts with: a byte-range lock
// (traditional or per open file) or a whole-file lock. Reading conflicts only with a writer's lock; read-write
// access with any lock. The probe lock taken here goes with the descriptor when the caller closes it.
bool lockedByOthers(int fd, FileSystem::LockMode mode)
{
    const bool forReading = mode == FileSystem::LockMode::SharedRead;
    struct flock probe = {};
    probe.l_type = forReading ? F_RDLCK : F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        return true;
    }
    return ::flock(fd, (forReading ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

int lockTestOpenFlags(FileSystem::LockMode mode)
{
    return (mode == FileSystem::LockMode::SharedRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
}

void logLockTestFailure(const char *step, const QString &path, FileSystem::LockMode mode, int error)
{
    qCWarning(lcFileSystem) << step << path << mode;
    qCWarning(lcFileSystem) << "bool Quarn::FileSystem::isFileLocked(const QString &, LockMode)" << errorText(error)
                            << path;
}

} // namespace

bool FileSystem::isFileLocked(const QString &fileName, LockMode mode)
{
    const QString path = longWinPath(fileName);
    const QByteArray native = encoded(path);

    // One walk of the path: what the descriptor names is examined through the descriptor.
    const int fd = ::open(native.constData(), lockTestOpenFlags(mode));
    if (fd < 0) {
        const int error = errno;
        // A program being executed cannot be opened for writing: held like a file opened without sharing.
        if (error == ETXTBSY) {
            return true;
        }
        // Folders carry no byte-range locks.
        logLockTestFailure(error == EISDIR ? "unlock file" : "lock file", path, mode, error);
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        logLockTestFailure("unlock file", path, mode, EISDIR);
        ::close(fd);
        return false;
    }
    const bool locked = lockedByOthers(fd, mode);
    ::close(fd);
    return locked;
}

bool FileSystem::isFileLockedAt(
    int directoryFd, const QByteArray &encodedName, const QString &folderPath, LockMode mode)
{
    // A link put in the file's place since the caller saw it is not followed.
    const int fd = ::openat(directoryFd, encodedName.constData(), lockTestOpenFlags(mode) | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ETXTBSY) {
            return true;
        }
        logLockTestFailure(error == EISDIR ? "unlock file" : "lock file",
            folderPath + QLatin1Char('/') + QFile::decodeName(encodedName), mode, error);
        return false;
    }
    const bool locked = lockedByOthers(fd, mode);
    ::close(fd);
    return locked;
}

namespace {

// Whether /proc of this process lists the locks of every process: only from the initial process namespace (its
// fixed number), as the list leaves out the locks of processes that a namespace does not see.
bool lockListShowsEveryProcess()
{
    static const bool everyProcess = [] {
        char link[64] = {};
        const auto length = ::readlink("/proc/self/ns/pid", link, sizeof(link) - 1);
        return length > 0 && qstrcmp(link, "pid:[4026531836]") == 0;
    }();
    return everyProcess;
}

// File systems whose locks are all taken on this machine and listed under the inode numbers that stat reports.
bool locksListedLocally(int directoryFd)
{
    const auto *kind = FileSystemKind::ofDescriptor(directoryFd);
    return kind && kind->locksListedLocally;
}

} // namespace

namespace {

// Whether the system's list of locks names every lock that a file of the open folder directoryFd may hold.
bool lockListCovers(int directoryFd)
{
    return lockListShowsEveryProcess() && locksListedLocally(directoryFd);
}

// Reads the inodes of every file that holds a lock into lockedInodes; false when the list cannot be read or
// holds a line of a form this reading does not know (then lockedInodes is empty).
bool readLockList(QSet<quint64> *lockedInodes)
{
    lockedInodes->clear();
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    QByteArray text;
    char buffer[16384];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, got);
    }
    ::close(fd);
    if (got < 0) {
        return false;
    }
    // "1: POSIX  ADVISORY  WRITE 1234 fe:00:5678 0 EOF": the sixth field is device:device:inode. A line with "->"
    // after the number is a request still waiting, not a lock.
    const auto lines = text.split('\n');
    for (const auto &line : lines) {
        const auto trimmed = line.simplified();
        if (trimmed.isEmpty()) {
            continue;
        }
        const auto fields = trimmed.split(' ');
        if (fields.size() > 1 && fields.at(1) == "->") {
            continue;
        }
        const auto colon = fields.size() > 5 ? fields.at(5).lastIndexOf(':') : -1;
        bool ok = false;
        const auto inode = colon > 0 ? fields.at(5).mid(colon + 1).toULongLong(&ok) : 0;
        if (!ok) {
            // A form this reading does not know: trust none of it.
            lockedInodes->clear();
            return false;
        }
        lockedInodes->insert(inode);
    }
    return true;
}

} // namespace

FileSystem::LockSnapshot FileSystem::LockSnapshot::take(int directoryFd)
{
    LockSnapshot snapshot;
    if (lockListCovers(directoryFd)) {
        snapshot._usable = readLockList(&snapshot._lockedInodes);
    }
    return snapshot;
}

FileSystem::LockSnapshot FileSystem::LockList::snapshotFor(int directoryFd)
{
    LockSnapshot snapshot;
    // A folder whose locks the list may leave out never reads it.
    if (!lockListCovers(directoryFd)) {
        return snapshot;
    }
    std::call_once(_read, [this] { _usable = readLockList(&_lockedInodes); });
    if (_usable) {
        snapshot._usable = true;
        snapshot._lockedInodes = _lockedInodes;
    }
    return snapshot;
}

std::filesystem::perms FileSystem::filePermissionsWin(const QString &filename)
{
    return readPermissions(filename, true);
}

std::filesystem::perms FileSystem::filePermissionsWinSymlinkSafe(const QString &filename)
{
    return readPermissions(filename, false);
}

void FileSystem::setFilePermissionsWin(const QString &filename, std::filesystem::perms permissions)
{
    if (!fileExists(filename)) {
        return;
    }
    const QByteArray path = encoded(filename);
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << errorText(errno)
                                << "- path:" << filename;
        return;
    }
    const bool readonly = (permissions & std::filesystem::perms(0222)) == std::filesystem::perms::none;
    if (::chmod(path.constData(), withReadOnly(st.st_mode, readonly)) != 0) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << errorText(errno)
                                << "- path:" << filename;
    }
}

void FileSystem::setFileReadOnly(const QString &filename, bool readonly)
{
    const QString path = longWinPath(filename);
    struct stat st = {};
    if (::lstat(encoded(path).constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return;
        }
        qCWarning(lcFileSystem).nospace() << "lstat failed, action=" << actionWord(readonly) << " filename=" << path
                                          << " lastError=" << error << " errorMessage=" << errorText(error);
        return;
    }
    // A link has no mode of its own, and its target may lie outside the synced tree.
    if (S_ISLNK(st.st_mode)) {
        return;
    }
    // The folder-style access list and the read-only state are the same write bits here.
    setAclPermission(filename, readonly ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite);
}

void FileSystem::setFolderMinimumPermissions(const QString &) { }

bool FileSystem::setAclPermission(const QString &path, FolderPermissions permissions)
{
    const QString longPath = longWinPath(path);
    const QByteArray native = encoded(longPath);
    const bool readonly = permissions == FolderPermissions::ReadOnly;
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0) {
        const int error = errno;
        qCWarning(lcFileSystem).nospace() << "lstat failed, path=" << longPath << " errorMessage=" << errorText(error);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        qCWarning(lcFileSystem).nospace() << "cannot change the permissions of a symbolic link, path=" << longPath;
        return false;
    }
    const mode_t wanted = withReadOnly(st.st_mode, readonly);
    if (wanted == (st.st_mode & 07777)) {
        return true;
    }
    if (::chmod(native.constData(), wanted) != 0) {
        const int error = errno;
        qCWarning(lcFileSystem).nospace() << "chmod failed, action=" << actionWord(readonly) << " path=" << longPath
                                          << " lastError=" << error << " errorMessage=" << errorText(error);
        return false;
    }
    return true;
}

FileSystem::Platform::EntryInfo FileSystem::Platform::entryInfo(const QString &path)
{
    struct stat st = {};
    if (::lstat(encoded(path).constData(), &st) != 0) {
        return {};
    }
    return { true, S_ISDIR(st.st_mode) };
}

bool FileSystem::Platform::removeFile(const QString &path, QString *errorString)
{
    if (::unlink(encoded(path).constData()) == 0) {
        return true;
    }
    *errorString = errorText(errno);
    return false;
}

bool FileSystem::Platform::moveNoReplace(const QString &from, const QString &to, QString *errorString)
{
    const QByteArray source = encoded(from);
    const int error = renameWithoutReplacing(source, encoded(to), systemRenameCalls());
    if (error == 0) {
        return true;
    }
    if (error == EXDEV) {
        // Another volume: files are copied and the original removed; folders are not moved.
        struct stat st = {};
        if (::lstat(source.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            return copyThenRemove(source, from, to, errorString);
        }
    }
    *errorString = errorText(error);
    return false;
}

} // namespace Quarn
