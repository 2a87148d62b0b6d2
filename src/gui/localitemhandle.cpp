/*
 * Passes the folder descriptor from one handle to another so that just one of them closes it, and
 * finds the sync folder whose root bounds the way to a path.
 */
#include "localitemhandle.h"

#include "syncfolders.h"

#include <utility>

namespace Quarn {

LocalItemHandle::LocalItemHandle(LocalItemHandle &&other) noexcept
    : _folder(std::exchange(other._folder, -1))
    , _path(std::move(other._path))
    , _name(std::move(other._name))
{
}

LocalItemHandle &LocalItemHandle::operator=(LocalItemHandle &&other) noexcept
{
    if (this != &other) {
        // Takes over the descriptor held so far and closes it when this block ends.
        LocalItemHandle old(std::move(*this));
        _folder = std::exchange(other._folder, -1);
        _path = std::move(other._path);
        _name = std::move(other._name);
    }
    return *this;
}

LocalItemHandle LocalItemHandle::openInSyncFolder(const SyncFolders *folders, const QString &path, QString *error)
{
    QString root;
    if (folders) {
        if (const auto folder = folders->folderForPath(path)) {
            root = folder->cleanPath;
        }
    }
    return open(path, root, error);
}

} // namespace Quarn
