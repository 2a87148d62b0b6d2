#pragma once

#include <QList>
#include <QSharedPointer>

namespace Quarn {

class Account;
class SyncJournalDb;
using AccountPtr = QSharedPointer<Account>;

// What the settings pages need of the sync folders: their journals, their queue, the hidden-files flag, the
// per-account bandwidth limits of running syncs and the file manager's side-bar entries. The folder manager
// installs its own; until then the default knows no folder, so every call does nothing.
class SettingsFolderHost
{
public:
    virtual ~SettingsFolderHost();

    // The installed host, or the default one; never null.
    static SettingsFolderHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(SettingsFolderHost *host);

    // The journal of every sync folder of every account, in the order of the folders' aliases.
    [[nodiscard]] virtual QList<SyncJournalDb *> journals() const;
    // Puts every sync folder on the sync queue.
    virtual void scheduleAllFolders();
    // Whether the folders leave hidden files out (the first folder's flag); false without folders.
    [[nodiscard]] virtual bool ignoreHiddenFiles() const;
    // Sets the flag on every folder and saves each folder's definition.
    virtual void setIgnoreHiddenFiles(bool ignore);
    // The account's current limits reach its running syncs at once.
    virtual void setAccountNetworkLimits(const AccountPtr &account);
    // Adds or removes the sync folders' entries in the file manager's side bar.
    virtual void setShowInFileManagerSidebar(bool show);

    // Every folder's next sync lists the whole server tree again, and every folder is queued: after the
    // exclude patterns changed.
    void rediscoverAllFolders();
};

} // namespace Quarn
