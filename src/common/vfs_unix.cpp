#include "vfs_p.h"

#include "filesystembase.h"
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Quarn {

namespace {

// The nearest folder at or above the path that exists, canonical.
QString nearestExistingFolder(const QString &absolutePath)
{
    QString probe = QDir::cleanPath(absolutePath);
    while (!QFileInfo(probe).isDir()) {
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            return {};
        probe = parent;
    }
    return QFileInfo(probe).canonicalFilePath();
}

// The type of the file system the folder lies on. A folder that is itself a connected sync root of the client
// is covered by the client's own mount: what counts is the file system beneath it.
QString fileSystemOf(const QString &canonicalFolder)
{
    auto table = MountTable::entries();
    table.removeIf([&canonicalFolder](const MountTable::Entry &entry) {
        return entry.mountPoint == canonicalFolder && entry.type == QLatin1String("fuse.vorlan");
    });
    if (const auto mount = MountTable::mountOf(canonicalFolder, table))
        return mount->type;
    return FileSystem::fileSystemForPath(canonicalFolder);
}

// Whether the file system refuses user extended attributes; a folder whose attributes may not be changed by
// this user tells nothing either way.
bool refusesUserAttributes(const QString &canonicalFolder)
{
    static const char probe[] = "user.vorlan.probe";
    const QByteArray path = QFile::encodeName(canonicalFolder);
    if (::lsetxattr(path.constData(), probe, "1", 1, 0) == 0) {
        ::lremovexattr(path.constData(), probe);
        return false;
    }
    return errno == ENOTSUP;
}

QByteArray &fuseDevicePath()
{
    static QByteArray path = QByteArrayLiteral("/dev/fuse");
    return path;
}

} // namespace

void vfsSetFuseDevicePath(const QByteArray &path)
{
    fuseDevicePath() = path;
}

VfsLocationFacts vfsMachineFacts()
{
    VfsLocationFacts facts;
    facts.platform = VfsLocationFacts::Linux;

    const int device = ::open(fuseDevicePath().constData(), O_RDWR | O_CLOEXEC);
    if (device < 0) {
        facts.fuseDeviceError = qt_error_string(errno);
    } else {
        ::close(device);
    }
    // Only root mounts without the helper.
    facts.mountHelperMissing
        = ::geteuid() != 0 && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty();
    return facts;
}

VfsLocationFacts vfsLocationFacts(const QString &absolutePath)
{
    VfsLocationFacts facts = vfsMachineFacts();

    const QString folder = nearestExistingFolder(absolutePath);
    if (!folder.isEmpty()) {
        facts.fileSystem = fileSystemOf(folder);
        facts.noUserAttributes = refusesUserAttributes(folder);
    }
    return facts;
}

} // namespace Quarn
