/*
 * Forwards questions about sync folders to the folder manager, which is looked up anew on each
 * call and may not exist. With no manager, or an alias it does not know, a call does nothing or
 * answers with none, an empty list or false. instance() prefers an installed host, so another one
 * can take over by overriding the virtual methods.
 */
#include "activityhost.h"

#include "folderman.h"

namespace Quarn {

namespace {
ActivityHost *installedHost = nullptr;
} // namespace

ActivityHost::~ActivityHost()
{
    // A host destroyed while installed takes itself out, so instance() goes back to the default
    // and no dangling pointer stays behind.
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

ActivityHost *ActivityHost::instance()
{
    static ActivityHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void ActivityHost::setInstance(ActivityHost *host)
{
    installedHost = host;
}

// The folder parts come from the folder manager while it exists.
void ActivityHost::whitelistFolder(const Activity &activity)
{
    if (auto *manager = FolderMan::existingInstance()) {
        manager->addToSelectiveSyncAllowList(activity.file);
    }
}

void ActivityHost::blacklistFolder(const Activity &activity)
{
    if (auto *manager = FolderMan::existingInstance()) {
        manager->addToSelectiveSyncBlockList(activity.file);
    }
}

std::optional<QString> ActivityHost::folderRemotePath(const QString &alias) const
{
    auto *manager = FolderMan::existingInstance();
    auto *folder = manager ? manager->folder(alias) : nullptr;
    if (!folder) {
        return std::nullopt;
    }
    return folder->remotePathTrailingSlash();
}

QStringList ActivityHost::findFileInLocalFolders(const QString &serverPath, const AccountPtr &account) const
{
    auto *manager = FolderMan::existingInstance();
    return manager ? manager->findFileInLocalFolders(serverPath, account) : QStringList();
}

bool ActivityHost::isEncryptedInJournal(const QString &alias, const QString &path) const
{
    auto *manager = FolderMan::existingInstance();
    auto *folder = manager ? manager->folder(alias) : nullptr;
    if (!folder) {
        return false;
    }
    // A server path of a folder below the server root is taken relative to that folder.
    auto relativePath = path;
    // With a folder at "/Photos/", remote is "Photos/" and "Photos/a.jpg" becomes "a.jpg"; for the
    // server root remote is empty and the path stays.
    const auto remote = folder->remotePathTrailingSlash().mid(1);
    if (!remote.isEmpty() && relativePath.startsWith(remote)) {
        relativePath = relativePath.mid(remote.size());
    }
    SyncJournalFileRecord record;
    return folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid() && record.isE2eEncrypted();
}

} // namespace Quarn
