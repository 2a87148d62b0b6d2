#include "trash.h"

#include "filesystembase.h"
#include "filesystembase_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The trash of freedesktop.org desktops: a trash folder holds "files" with the trashed entries and "info" with one
// "<name>.trashinfo" per entry. The user's own trash lies in the data folder; other volumes have a trash at their
// top, either a shared ".Trash" (sticky, not a link) with one folder per user id, or the user's ".Trash-<uid>".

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

struct TrashLocation
{
    // the trash folder, holding "files" and "info"
    QString folder;
    // the top of the volume for a volume's own trash, whose information files name paths relative to it; empty
    // for the user's trash, whose information files name absolute paths
    QString topFolder;
};

// A folder that exists or was made now, with the given mode, and that is a real folder of this user (not a link).
bool ensurePrivateFolder(const QString &path, QString *errorString)
{
    const QByteArray name = encoded(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *errorString = QStringLiteral("%1: %2").arg(path, errorText(errno));
        return false;
    }
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0) {
        *errorString = QStringLiteral("%1: %2").arg(path, errorText(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *errorString = QStringLiteral("%1 is not a trash folder of this user").arg(path);
        return false;
    }
    return true;
}

bool ensureTrashFolders(const QString &trash, QString *errorString)
{
    return ensurePrivateFolder(trash, errorString) && ensurePrivateFolder(trash + QStringLiteral("/files"), errorString)
        && ensurePrivateFolder(trash + QStringLiteral("/info"), errorString);
}

QString userTrashFolder()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(dataHome + QStringLiteral("/Trash"));
}

// The device of path, or of its nearest existing parent folder.
bool deviceOf(QString path, dev_t *device)
{
    struct stat st = {};
    while (!path.isEmpty()) {
        if (::stat(encoded(path).constData(), &st) == 0) {
            *device = st.st_dev;
            return true;
        }
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    return false;
}

// The top folder of the volume that holds absolutePath (an entry on device).
QString volumeTop(const QString &absolutePath, dev_t device)
{
    QString top = QFileInfo(absolutePath).path();
    while (top != QStringLiteral("/")) {
        const QString parent = QFileInfo(top).path();
        struct stat st = {};
        if (::stat(encoded(parent).constData(), &st) != 0 || st.st_dev != device) {
            break;
        }
        top = parent;
    }
    return top;
}

bool findTrash(const QString &absolutePath, dev_t device, TrashLocation *location, QString *errorString)
{
    const QString userTrash = userTrashFolder();
    dev_t userDevice = 0;
    if (deviceOf(userTrash, &userDevice) && userDevice == device) {
        location->folder = userTrash;
        location->topFolder.clear();
        QDir().mkpath(QFileInfo(userTrash).path());
        return ensureTrashFolders(userTrash, errorString);
    }

    const QString top = volumeTop(absolutePath, device);
    const QString uid = QString::number(::geteuid());
    QString reason;

    // a shared trash set up by the administrator counts only when it is a sticky folder and no link
    const QString shared = QDir::cleanPath(top + QStringLiteral("/.Trash"));
    struct stat st = {};
    if (::lstat(encoded(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString own = shared + QLatin1Char('/') + uid;
        if (ensureTrashFolders(own, &reason)) {
            *location = { own, top };
            return true;
        }
    }

    const QString userOnVolume = QDir::cleanPath(top + QStringLiteral("/.Trash-") + uid);
    if (ensureTrashFolders(userOnVolume, &reason)) {
        *location = { userOnVolume, top };
        return true;
    }
    *errorString = QStringLiteral("No trash on the volume of %1 (%2)").arg(absolutePath, reason);
    return false;
}

// Writes the information file of a new entry; false when the name is taken (EEXIST in error) or writing failed.
bool writeInfoFile(const QString &infoPath, const QByteArray &info, int *error)
{
    const QByteArray name = encoded(infoPath);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    qsizetype written = 0;
    while (written < info.size()) {
        const ssize_t n = ::write(fd, info.constData() + written, static_cast<size_t>(info.size() - written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            ::close(fd);
            ::unlink(name.constData());
            return false;
        }
        written += n;
    }
    if (::close(fd) != 0) {
        *error = errno;
        ::unlink(name.constData());
        return false;
    }
    return true;
}

} // namespace

bool Trash::moveToTrash(const QString &path, QString *errorString, QString *trashedPath)
{
    QString error;
    const auto fail = [&](const QString &text) {
        qCWarning(lcFileSystem) << "Could not move" << path << "to the trash:" << text;
        if (errorString) {
            *errorString = text;
        }
        return false;
    };

    // the entry itself: a link is trashed as a link
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString name = QFileInfo(absolute).fileName();
    if (name.isEmpty()) {
        return fail(QStringLiteral("%1 cannot be moved to the trash").arg(absolute));
    }
    struct stat st = {};
    if (::lstat(encoded(absolute).constData(), &st) != 0) {
        return fail(errorText(errno));
    }

    TrashLocation location;
    if (!findTrash(absolute, st.st_dev, &location, &error)) {
        return fail(error);
    }
    const QString originalPath
        = location.topFolder.isEmpty() ? absolute : QDir(location.topFolder).relativeFilePath(absolute);
    const QByteArray info = trashInfo(originalPath, QDateTime::currentDateTime());

    // The information file reserves the name; the entry follows under the same name. A name that is taken in
    // either place makes the next attempt use a numbered one.
    constexpr int maxAttempts = 10000;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        const QString candidate = candidateName(name, attempt);
        const QString infoPath = location.folder + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        int infoError = 0;
        if (!writeInfoFile(infoPath, info, &infoError)) {
            if (infoError == EEXIST) {
                continue;
            }
            return fail(QStringLiteral("%1: %2").arg(infoPath, errorText(infoError)));
        }
        const QString target = location.folder + QStringLiteral("/files/") + candidate;
        if (FileSystem::Platform::moveNoReplace(absolute, target, &error)) {
            if (trashedPath) {
                *trashedPath = target;
            }
            return true;
        }
        ::unlink(encoded(infoPath).constData());
        struct stat existing = {};
        if (::lstat(encoded(target).constData(), &existing) == 0) {
            // an entry without its information file holds the name
            continue;
        }
        return fail(error);
    }
    return fail(QStringLiteral("No free name for %1 in the trash").arg(name));
}

} // namespace Quarn
