/*
 * Carries out folder commands on behalf of the GUI without knowing the folder manager: folders are
 * looked up through the SyncFolders given at construction, and runs are queued through the class's
 * own virtual scheduling calls. The installed object sits in one static slot, which the destructor
 * gives back.
 */
#include "foldercommands.h"

#include "accountstate.h"
#include "syncfolders.h"
#include "syncjournaldb.h"

namespace Quarn {

auto FolderCommands::seamSlot() -> Slot &
{
    static Slot slot { nullptr,
        "FolderCommands::instance: no folder commands installed; the folder manager must be made before its users" };
    return slot;
}

FolderCommands::FolderCommands(SyncFolders *folders)
    : _folders(folders)
{
}

FolderCommands::~FolderCommands()
{
    uninstall(this);
}

bool FolderCommands::unlockFile(const QString &localPath)
{
    const auto found = _folders->lockedFile(localPath);
    if (!found) {
        return false;
    }
    // The record carries the account state and journal used below; a folder without an account
    // state counts as not connected.
    const auto &[folder, record] = *found;
    if (!folder.accountState || !folder.accountState->isConnected()) {
        return false;
    }
    // The account wants the server path from the user's root, with its leading "/".
    const auto serverPath = folder.remotePathTrailingSlash() + QString::fromUtf8(record._path);
    const auto ownerType = static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    folder.account->setLockFileState(serverPath, folder.remotePathTrailingSlash(), folder.cleanPath,
        QString::fromUtf8(record._etag), folder.journal.data(), SyncFileItemEnums::LockStatus::UnlockedItem, ownerType);
    folder.journal->schedulePathForRemoteDiscovery(serverPath);
    scheduleFolderSoon(folder.alias);
    return true;
}

void FolderCommands::rediscoverAllFolders()
{
    // The journals are marked before the folders are queued, so no run queued here starts on an
    // unmarked journal.
    for (auto *journal : _folders->journals()) {
        journal->forceRemoteDiscoveryNextSync();
    }
    scheduleAllFolders();
}

} // namespace Quarn
