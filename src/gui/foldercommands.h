#pragma once

#include "account.h"
#include "seam.h"

#include <QString>

namespace Quarn {

class SyncFolders;

// What the GUI asks of the program's folders: their scheduling, their flags and the lists of what they sync. The
// folder manager is the one implementation of the program and installs itself when it is made; tests install
// their own. A call while none is installed is a fault of the program's set-up: the program stops with a message
// naming the seam.
class FolderCommands : public Seam<FolderCommands>
{
public:
    // The folders the commands reach, for the commands that look a folder up first (not owned).
    explicit FolderCommands(SyncFolders *folders);
    virtual ~FolderCommands();
    [[nodiscard]] SyncFolders *folders() const { return _folders; }
    FolderCommands(const FolderCommands &) = delete;
    FolderCommands &operator=(const FolderCommands &) = delete;

    // Lifts the server's lock of the file at the local path and looks at the file again soon; false, with nothing
    // sent, when SyncFolders::canUnlockFile says no or the account is not connected. The account tells the outcome
    // (Account::lockFileSuccess, Account::lockFileError).
    bool unlockFile(const QString &localPath);
    // Puts the folder on the sync queue.
    virtual void scheduleFolderSoon(const QString &alias) = 0;
    // Puts the folder at the front of the queue, its whole tree to be read again.
    virtual void syncNow(const QString &alias) = 0;
    virtual void scheduleAllFolders() = 0;
    // Whether runs may start at all.
    virtual void setSyncEnabled(bool enabled) = 0;
    // Whether the folders leave hidden files out (the first folder's flag); false without folders.
    [[nodiscard]] virtual bool ignoreHiddenFiles() const = 0;
    // Sets the flag on every folder and saves each folder's definition.
    virtual void setIgnoreHiddenFiles(bool ignore) = 0;
    // The account's current limits reach its running syncs at once.
    virtual void setAccountNetworkLimits(const AccountPtr &account) = 0;
    // Whether new folders get an entry in the file manager's side bar.
    [[nodiscard]] virtual bool showsInFileManagerSidebar() const = 0;
    // Adds or removes the folders' entries in the file manager's side bar.
    virtual void setShowInFileManagerSidebar(bool show) = 0;
    // The local folder (an absolute path) is synced again, or no longer, by the folder that holds it.
    virtual void addToSelectiveSyncAllowList(const QString &localPath) = 0;
    virtual void addToSelectiveSyncBlockList(const QString &localPath) = 0;
    // Leaves the received share that holds the local path ("/" separators).
    virtual void leaveShare(const QString &localPath) = 0;
    // Every folder's next sync lists the whole server tree again, and every folder is queued: after the exclude
    // patterns changed.
    void rediscoverAllFolders();

private:
    friend class Seam<FolderCommands>;
    static Slot &seamSlot();

    SyncFolders *_folders;
};

} // namespace Quarn
