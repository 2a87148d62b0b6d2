#include "privatesocketfolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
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
    if ((info.st_mode & 07777) != 0700) {
        setError(error, QStringLiteral("%1 has the mode %2, not 0700").arg(folder).arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return false;
    }
    return true;
}

bool PrivateSocketFolder::isOwnStaleSocket(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
        && info.st_uid == ::getuid();
}

} // namespace Quarn
