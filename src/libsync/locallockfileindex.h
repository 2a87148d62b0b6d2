#pragma once

#include "folderstamp.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace Quarn {

// For the documents that one run uploads: the lock files of their folders. A folder is listed once and its answer
// kept together with what the folder's own entry said of it then (its identity and the times of its last change);
// a later question lists the folder again only where that entry has changed since, as when an editor made or removed
// a lock file beside the documents. A listing that is not settled (see FolderStamp) is not relied upon: the next
// question lists again. A lock file that went since the listing still shows in the
// answer; it is the caller's part to see that it is gone. Used on the engine's thread only.
class VORLANSYNC_EXPORT LocalLockFileIndex
{
public:
    // The lock files of the folder (absolute path), as FileSystem::findAllLockFilesInDir tells them.
    [[nodiscard]] QStringList lockFilesIn(const QString &folder);

    // Forgets every folder, not the count of listings; the next question of each lists it again.
    void clear() { _folders.clear(); }

    // How often a folder was listed since this index was made.
    [[nodiscard]] qint64 folderListings() const { return _folderListings; }

private:
    struct Folder
    {
        FolderStamp stamp;
        QStringList lockFiles;
    };

    QHash<QString, Folder> _folders;
    qint64 _folderListings = 0;
};

} // namespace Quarn
