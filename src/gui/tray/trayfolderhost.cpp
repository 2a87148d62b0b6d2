/*
 * Gives the tray its view of the sync folders, addressed by alias, through a replaceable host.
 * Callers go through instance(), which returns the installed host or else a built-in default. The
 * folder is looked up anew on each call, and without a folder manager the answers fall back to
 * fixed values.
 */
#include "trayfolderhost.h"

#include "folderman.h"

namespace Quarn {

namespace {
TrayFolderHost *installedHost = nullptr;
} // namespace

TrayFolderHost::~TrayFolderHost()
{
    // Only the host that is still installed clears the pointer, so destroying a replaced one does
    // not remove its successor.
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

TrayFolderHost *TrayFolderHost::instance()
{
    static TrayFolderHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void TrayFolderHost::setInstance(TrayFolderHost *host)
{
    // Ownership stays with the caller; passing null brings the default host back.
    installedHost = host;
}

// The folder parts come from the folder manager while it exists.
namespace {
Folder *managedFolder(const QString &alias)
{
    auto *manager = FolderMan::existingInstance();
    return manager ? manager->folder(alias) : nullptr;
}
} // namespace

QList<TrayFolderHost::FolderInfo> TrayFolderHost::folders() const
{
    QList<FolderInfo> result;
    auto *manager = FolderMan::existingInstance();
    if (!manager) {
        return result;
    }
    for (auto *folder : manager->map()) {
        result.append({ folder->alias(), folder->accountState(), folder->path(), folder->shortGuiLocalPath(),
            folder->remotePath(), folder->syncResult() });
    }
    return result;
}

std::optional<QString> TrayFolderHost::journalRecordPath(const QString &alias, const QString &relativePath) const
{
    auto *folder = managedFolder(alias);
    if (!folder) {
        return std::nullopt;
    }
    SyncJournalFileRecord record;
    // Both tests are needed: the lookup must succeed and the record must also be valid, otherwise
    // the caller gets no path.
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        return std::nullopt;
    }
    return record.path();
}

void TrayFolderHost::forceSyncForFolder(const QString &alias)
{
    if (auto *folder = managedFolder(alias)) {
        // The manager needs no null check here, since managedFolder returns a folder only when the
        // manager exists.
        FolderMan::existingInstance()->forceSyncForFolder(folder);
    }
}

LocalDiscoveryEnums::LocalDiscoveryStyle TrayFolderHost::lastLocalDiscoveryStyle(const QString &alias) const
{
    if (auto *folder = managedFolder(alias)) {
        return folder->syncEngine().lastLocalDiscoveryStyle();
    }
    // Matches the true that shouldDiscoverLocally returns for an unknown folder: both answer as if
    // the local files are read from disk.
    return LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
}

bool TrayFolderHost::shouldDiscoverLocally(const QString &alias, const QString &directory) const
{
    if (auto *folder = managedFolder(alias)) {
        return folder->syncEngine().shouldDiscoverLocally(directory);
    }
    return true;
}

} // namespace Quarn
