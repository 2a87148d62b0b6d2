#include "trayhost.h"

#include "folderman.h"

namespace Quarn {

namespace {
TrayHost *installedTrayHost = nullptr;
} // namespace

TrayHost::~TrayHost()
{
    if (installedTrayHost == this) {
        installedTrayHost = nullptr;
    }
}

TrayHost *TrayHost::instance()
{
    static TrayHost defaultHost;
    return installedTrayHost ? installedTrayHost : &defaultHost;
}

void TrayHost::setInstance(TrayHost *host)
{
    installedTrayHost = host;
}

bool TrayHost::hasTray() const
{
    return false;
}

void TrayHost::openSettings() { }
void TrayHost::showConfloMessage(const QString &, const QString &, const QString &, const QString &, AccountState *) { }
void TrayHost::createCallDialog(const Activity &, AccountState *) { }

// The folder parts come from the folder manager while it exists.
namespace {
Folder *managedFolder(const QString &alias)
{
    auto *manager = FolderMan::existingInstance();
    return manager ? manager->folder(alias) : nullptr;
}
} // namespace

QList<TrayHost::FolderInfo> TrayHost::folders() const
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

std::optional<QString> TrayHost::journalRecordPath(const QString &alias, const QString &relativePath) const
{
    auto *folder = managedFolder(alias);
    if (!folder) {
        return std::nullopt;
    }
    SyncJournalFileRecord record;
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        return std::nullopt;
    }
    return record.path();
}

void TrayHost::forceSyncForFolder(const QString &alias)
{
    if (auto *folder = managedFolder(alias)) {
        FolderMan::existingInstance()->forceSyncForFolder(folder);
    }
}

LocalDiscoveryEnums::LocalDiscoveryStyle TrayHost::lastLocalDiscoveryStyle(const QString &alias) const
{
    if (auto *folder = managedFolder(alias)) {
        return folder->syncEngine().lastLocalDiscoveryStyle();
    }
    return LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
}

bool TrayHost::shouldDiscoverLocally(const QString &alias, const QString &directory) const
{
    if (auto *folder = managedFolder(alias)) {
        return folder->syncEngine().shouldDiscoverLocally(directory);
    }
    return true;
}

} // namespace Quarn
