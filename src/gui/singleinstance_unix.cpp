/*
 * Asks Linux who is at the other end of a socket and prepares the folder that holds the lock and
 * the socket. The constructor calls preparePrivateFolder() before it takes the lock;
 * onNewConnection() compares the peer's uid with currentUid() before it reads a byte.
 */
#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

std::optional<uint> SingleInstance::peerUid(qintptr socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    if (socketDescriptor < 0
        || getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

uint SingleInstance::currentUid()
{
    return ::getuid();
}

bool SingleInstance::preparePrivateFolder(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    // Creates only the last path component. An existing entry is no error yet; the checks below
    // decide whether it will do.
    if (::mkdir(nativePath.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcSingleInstance) << "Could not create" << path << strerror(errno);
        return false;
    }
    struct stat info = {};
    // lstat() does not follow a symbolic link, so a link is refused even if it leads to a folder
    // of this user.
    if (::lstat(nativePath.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        qCWarning(lcSingleInstance) << path << "is no folder of this user";
        return false;
    }
    // Looks at the permission bits alone: 0755 is tightened to 0700, while 0700 needs no call.
    if ((info.st_mode & 0777) != 0700 && ::chmod(nativePath.constData(), 0700) != 0) {
        qCWarning(lcSingleInstance) << "Could not make" << path << "private:" << strerror(errno);
        return false;
    }
    return true;
}

} // namespace Quarn
