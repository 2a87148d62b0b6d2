#include "vfs_p.h"

#include "filesystembase.h"

namespace Quarn {

bool vfsIsOnNetworkDrive(const QString &absolutePath)
{
    // There are no drive letters here; the volume of the path itself is what a drive is elsewhere.
    static const QString networkFileSystems[]
        = { QStringLiteral("nfs"), QStringLiteral("cifs"), QStringLiteral("smb2"), QStringLiteral("9p") };
    const QString fileSystem = FileSystem::fileSystemForPath(absolutePath);
    for (const auto &name : networkFileSystems) {
        if (fileSystem == name)
            return true;
    }
    return false;
}

} // namespace Quarn
