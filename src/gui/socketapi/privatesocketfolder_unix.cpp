/*
 * Asks the operating system who owns a folder, a socket file or the far end of a connection, using
 * Linux calls. The checks look at a path itself and do not follow a link at its end. Where it
 * cannot be told whether a socket file is served, the answer is that it is, so that the file is
 * kept.
 */
#include "privatesocketfolder.h"

#include <QFile>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Quarn {

namespace {
void setError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
}
} // namespace

bool PrivateSocketFolder::prepare(const QString &folder, QString *error)
{
    const QByteArray nativePath = QFile::encodeName(folder);
    // Something already there is no failure yet: isPrivate judges it as it judges a new folder.
    // Only the last part of the path is created, so a missing parent ends here.
    if (::mkdir(nativePath.constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("Could not create %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    return isPrivate(folder, error);
}

bool PrivateSocketFolder::isPrivate(const QString &folder, QString *error)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        setError(error, QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        setError(error, QStringLiteral("%1 is no folder").arg(folder));
        return false;
    }
    if (info.st_uid != ::getuid()) {
        setError(error, QStringLiteral("%1 belongs to the user id %2").arg(folder).arg(info.st_uid));
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is refused just as 0755 is.
    if ((info.st_mode & 07777) != 0700) {
        setError(error, QStringLiteral("%1 has the mode %2, not 0700").arg(folder).arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return false;
    }
    return true;
}

qint64 PrivateSocketFolder::peerProcessGroup(const QLocalSocket &socket)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    const auto descriptor = socket.socketDescriptor();
    if (descriptor < 0
        || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials)) {
        return -1;
    }
    // The credentials date from when the connection was made, the group is asked for now: a peer
    // that has ended since gives -1.
    const pid_t group = ::getpgid(credentials.pid);
    return group < 0 ? -1 : group;
}

bool PrivateSocketFolder::isOwnSocket(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
        && info.st_uid == ::getuid();
}

bool PrivateSocketFolder::isAnswering(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    sockaddr_un address = {};
    // The path needs room for its closing null, which the zeroed address supplies: of 108 bytes,
    // 107 can be used.
    if (nativePath.size() >= qsizetype(sizeof(address.sun_path))) {
        // Too long to reach: nobody can be served on it either way, and it is not ours to judge; keep it.
        return true;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, nativePath.constData(), size_t(nativePath.size()));
    // Not blocking: a server whose queue is full would hold us; it counts as answering.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    // Kept before close, which may overwrite errno.
    const int reason = errno;
    ::close(fd);
    // Only a refusal (or a file that vanished meanwhile) says that nobody is there.
    return result == 0 || (reason != ECONNREFUSED && reason != ENOENT);
}

} // namespace Quarn
