/*
 * Finds the sync folders that hold a local or a server path. The lookups by local path, by account
 * and for the innermost folder all draw on the virtual folders(), so a host that overrides only
 * that one gets working lookups, while the default host lists nothing. Callers reach the host
 * through instance(), which follows the pointer last given to setInstance().
 */
#include "sharefolderhost.h"

#include "common/utility.h"

#include <QDir>

namespace Quarn {

namespace {
// Null selects the default host. The pointer is not owned, so an installed host has to be taken
// out again before it is destroyed.
ShareFolderHost *installedHost = nullptr;
} // namespace

QString ShareSyncFolder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath);
}

bool ShareSyncFolder::holdsServerPath(const QString &serverPath) const
{
    // Both sides with a leading slash: the server reports share paths so, the folder definitions may not.
    const auto path = Utility::leadingSlashPath(serverPath);
    const auto folderPath = Utility::leadingSlashPath(remotePath);
    if (!path.startsWith(folderPath)) {
        return false;
    }
    // The prefix must end at a segment border: "/Docs" holds "/Docs/a" but not "/Docs2", where the
    // character at index 5 is "2". A folder path that ends with a slash, such as the root "/",
    // brings its border along.
    return path.size() == folderPath.size() || folderPath.endsWith(QLatin1Char('/'))
        || path.at(folderPath.size()) == QLatin1Char('/');
}

ShareFolderHost::~ShareFolderHost() = default;

ShareFolderHost *ShareFolderHost::instance()
{
    static ShareFolderHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void ShareFolderHost::setInstance(ShareFolderHost *host)
{
    installedHost = host;
}

QList<ShareSyncFolder> ShareFolderHost::folders() const
{
    return {};
}

std::optional<ShareSyncFolder> ShareFolderHost::folderForPath(const QString &localPath) const
{
    // The folder whose local path is the longest one holding the path.
    const auto cleaned = QDir::cleanPath(localPath);
    std::optional<ShareSyncFolder> found;
    for (const auto &folder : folders()) {
        const auto root = QDir::cleanPath(folder.cleanPath);
        // The added slash keeps "/home/sync2" out of the folder "/home/sync".
        const bool inside = cleaned == root || cleaned.startsWith(Utility::trailingSlashPath(root));
        if (inside && (!found || found->cleanPath.size() < root.size())) {
            found = folder;
        }
    }
    return found;
}

void ShareFolderHost::scheduleFolderSoon(const QString &)
{
}

QList<ShareSyncFolder> ShareFolderHost::foldersHoldingServerPath(const AccountPtr &account, const QString &serverPath) const
{
    QList<ShareSyncFolder> result;
    for (const auto &folder : folders()) {
        if (folder.account == account && folder.holdsServerPath(serverPath)) {
            result.append(folder);
        }
    }
    return result;
}

std::optional<ShareSyncFolder> ShareFolderHost::innermostFolder(const AccountPtr &account, const QString &serverPath) const
{
    std::optional<ShareSyncFolder> found;
    for (const auto &folder : foldersHoldingServerPath(account, serverPath)) {
        // Only a strictly longer remote path replaces the find, so among equals the first one
        // listed stays.
        if (!found || Utility::leadingSlashPath(found->remotePath).size() < Utility::leadingSlashPath(folder.remotePath).size()) {
            found = folder;
        }
    }
    return found;
}

} // namespace Quarn
