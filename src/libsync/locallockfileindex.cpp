/*
 * Answers which lock files a folder holds from a cache that is checked against the folder's
 * current stamp at each question. The folder is stamped before and after a listing, and the result
 * is kept only if the two stamps settle it.
 */
#include "locallockfileindex.h"

#include "filesystem.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

QStringList LocalLockFileIndex::lockFilesIn(const QString &folder)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st = {};
    if (folderFd < 0 || ::fstat(folderFd, &st) != 0) {
        if (folderFd >= 0) {
            ::close(folderFd);
        }
        // A folder that cannot be opened or examined loses its old answer too.
        _folders.remove(folder);
        return {};
    }
    const FolderStamp before = FolderStamp::of(st);
    const auto known = _folders.constFind(folder);
    if (known != _folders.cend() && known->stamp == before) {
        ::close(folderFd);
        return known->lockFiles;
    }

    // Taken before the listing starts, so that changes during it fall after this time.
    const qint64 listedAt = FolderStamp::nowNs();
    ++_folderListings;
    QStringList lockFiles = FileSystem::findAllLockFilesInDir(folder);
    const bool statedAfter = ::fstat(folderFd, &st) == 0;
    const qint64 step = FolderStamp::stepNs(folderFd);
    ::close(folderFd);
    if (statedAfter && before.settles(FolderStamp::of(st), listedAt, step)) {
        _folders.insert(folder, Folder { before, lockFiles });
    } else {
        _folders.remove(folder);
    }
    return lockFiles;
}

} // namespace Quarn
