/*
 * Gives the settings pages one exchangeable access point to the sync folders, with an empty
 * fallback while no host is installed. rediscoverAllFolders() is built on the overridable
 * journals() and scheduleAllFolders().
 */
#include "settingsfolderhost.h"

#include "syncjournaldb.h"

namespace Quarn {

namespace {
SettingsFolderHost *installedHost = nullptr;
} // namespace

SettingsFolderHost::~SettingsFolderHost()
{
    // A host that was already replaced must not uninstall its successor when it is destroyed.
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

SettingsFolderHost *SettingsFolderHost::instance()
{
    static SettingsFolderHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void SettingsFolderHost::setInstance(SettingsFolderHost *host)
{
    installedHost = host;
}

QList<SyncJournalDb *> SettingsFolderHost::journals() const
{
    return {};
}

void SettingsFolderHost::scheduleAllFolders() { }

bool SettingsFolderHost::ignoreHiddenFiles() const
{
    return false;
}

void SettingsFolderHost::setIgnoreHiddenFiles(bool) { }
void SettingsFolderHost::setAccountNetworkLimits(const AccountPtr &) { }
void SettingsFolderHost::setShowInFileManagerSidebar(bool) { }

void SettingsFolderHost::rediscoverAllFolders()
{
    // Marking comes before queueing, so that a sync started by scheduleAllFolders() already finds
    // its journal marked.
    for (auto *journal : journals()) {
        journal->forceRemoteDiscoveryNextSync();
    }
    scheduleAllFolders();
}

} // namespace Quarn
