#include "systemutility.h"

#include "handle.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcSystemUtility, "brelmont.sync.utility", QtInfoMsg)

// strerror_r comes in two flavours: the one that returns the text and the one that fills the buffer.
[[maybe_unused]] const char *errorTextOf(int result, const char *buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char *errorTextOf(const char *result, const char *)
{
    return result;
}

// When the process started, in clock ticks after boot; empty when it is gone.
QByteArray processStartTime(const QByteArray &procFolder)
{
    QFile stat(QString::fromLatin1(procFolder + "/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name may hold blanks and parentheses: the fields start after the last ")".
    const auto nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // The start time is field 22 of the line, the 20th after the name.
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

QString processName(const QByteArray &procFolder)
{
    QString executable = QFile::symLinkTarget(QString::fromLatin1(procFolder + "/exe"));
    const QLatin1String deleted(" (deleted)");
    if (executable.endsWith(deleted))
        executable.chop(deleted.size());
    QString name = QFileInfo(executable).fileName();
    if (name.isEmpty()) {
        // The executable of another user's process may stay hidden, its command name does not.
        QFile comm(QString::fromLatin1(procFolder + "/comm"));
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromLocal8Bit(comm.readAll().trimmed());
    }
    return name;
}

bool processHasFileOpen(const QByteArray &procFolder, const struct stat &target)
{
    DIR *fds = ::opendir((procFolder + "/fd").constData());
    if (!fds)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(fds)) {
        struct stat info;
        // Following the descriptor's link reaches the open file even after it was renamed or deleted.
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(fds), entry->d_name, &info, 0) == 0
            && info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}
} // namespace

namespace Utility {
QString systemErrorText(qint32 errorCode)
{
    char buffer[256] = {};
    const char *text = errorTextOf(strerror_r(errorCode, buffer, sizeof buffer), buffer);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("Unknown error %1").arg(errorCode);
}
} // namespace Utility

QList<Utility::ProcessInfosForOpenFile> Utility::queryProcessInfosKeepingFileOpen(const QString &filePath)
{
    QList<ProcessInfosForOpenFile> result;
    struct stat target;
    if (filePath.isEmpty() || ::stat(QFile::encodeName(filePath).constData(), &target) != 0)
        return result;

    DIR *proc = ::opendir("/proc");
    if (!proc)
        return result;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        const QByteArray folder = QByteArray("/proc/") + entry->d_name;
        const QByteArray started = processStartTime(folder);
        if (started.isEmpty() || !processHasFileOpen(folder, target))
            continue;
        const QString name = processName(folder);
        // A process that ended meanwhile may have left its id to a newer one.
        if (name.isEmpty() || processStartTime(folder) != started)
            continue;
        result.append({ quint32(pid), name });
    }
    ::closedir(proc);
    return result;
}

bool Utility::isFileLockedByOthers(const QString &filePath, bool exclusive)
{
    Handle file(::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return false;

    // A fresh open file holds no locks, so every conflicting record lock belongs to someone else.
    struct flock lock = {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(file, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        return true;

    // Whole-file locks can only be tried.
    if (::flock(file, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(file, LOCK_UN);
    return false;
}

QString Utility::getCurrentUserName()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 1024);
    struct passwd entry;
    struct passwd *found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
        && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) {
        qCWarning(lcSystemUtility).noquote() << QStringLiteral("Could not retrieve Windows user name. errorMessage=")
                + formatWinError(error ? error : ENOENT);
        return {};
    }
    return QString::fromLocal8Bit(entry.pw_name);
}

// Qt reads the permission bits of every file anyway.
Utility::NtfsPermissionLookupRAII::NtfsPermissionLookupRAII() = default;
Utility::NtfsPermissionLookupRAII::~NtfsPermissionLookupRAII() = default;

void Utility::registerUriHandlerForLocalEditing() { }

void Utility::releaseFreeMemory()
{
    // The journals' page caches first: what they give back is then free for the allocator to return.
    SyncJournalDb::releaseAllCachedPages();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void Utility::returnLargeBlocksWhenFreed()
{
#ifdef __GLIBC__
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_")) {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    }
#endif
}

bool Utility::hasGraphicsDevice()
{
    const auto nodes = QDir(QStringLiteral("/dev/dri")).entryList({ QStringLiteral("renderD*") }, QDir::System);
    return std::any_of(nodes.cbegin(), nodes.cend(), [](const QString &node) {
        return ::access(QFile::encodeName(QStringLiteral("/dev/dri/") + node).constData(), R_OK | W_OK) == 0;
    });
}

bool Utility::descriptorReachesAReader(int descriptor)
{
    if (::isatty(descriptor) == 1) {
        return true;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return false;
    }
    return S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode);
}

} // namespace Quarn
