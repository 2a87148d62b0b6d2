#pragma once

// The folder commands of a test, every one recorded. Installed while it lives (the implementation before it comes
// back after). Unlocking a file and rediscovering every folder work on the sync folders handed in.

#include "foldercommands.h"
#include "seaminstallation.h"
#include "syncfolders.h"

#include <QList>
#include <QStringList>

class FakeFolderCommands : public Quarn::FolderCommands
{
public:
    explicit FakeFolderCommands(Quarn::SyncFolders *folders)
        : Quarn::FolderCommands(folders)
    {
    }

    bool hiddenIgnored = false;
    bool sidebarShown = false;
    // The implementation that sync on/off and schedule all go on to after they were recorded, and whose flags
    // they read, such as the real folder manager; none by default.
    Quarn::FolderCommands *forwardTo = nullptr;

    // --- what was asked
    int scheduledAll = 0;
    QStringList scheduledSoon;
    QStringList syncedNow;
    QList<bool> syncEnabled;
    int hiddenFlagWrites = 0;
    QList<Quarn::AccountPtr> limitedAccounts;
    QList<bool> sidebarCalls;
    QStringList allowed;
    QStringList blocked;
    QStringList leftShares;

    // Forgets what was asked.
    void clearRecorded()
    {
        scheduledAll = hiddenFlagWrites = 0;
        for (auto *list : { &scheduledSoon, &syncedNow, &allowed, &blocked, &leftShares }) {
            list->clear();
        }
        syncEnabled.clear();
        limitedAccounts.clear();
        sidebarCalls.clear();
    }

    void scheduleFolderSoon(const QString &alias) override { scheduledSoon << alias; }
    void syncNow(const QString &alias) override { syncedNow << alias; }
    void scheduleAllFolders() override
    {
        ++scheduledAll;
        if (forwardTo) {
            forwardTo->scheduleAllFolders();
        }
    }
    void setSyncEnabled(bool enabled) override
    {
        syncEnabled << enabled;
        if (forwardTo) {
            forwardTo->setSyncEnabled(enabled);
        }
    }
    [[nodiscard]] bool ignoreHiddenFiles() const override
    {
        return forwardTo ? forwardTo->ignoreHiddenFiles() : hiddenIgnored;
    }
    void setIgnoreHiddenFiles(bool ignore) override
    {
        hiddenIgnored = ignore;
        ++hiddenFlagWrites;
    }
    void setAccountNetworkLimits(const Quarn::AccountPtr &account) override { limitedAccounts << account; }
    [[nodiscard]] bool showsInFileManagerSidebar() const override
    {
        return forwardTo ? forwardTo->showsInFileManagerSidebar() : sidebarShown;
    }
    void setShowInFileManagerSidebar(bool show) override { sidebarCalls << show; }
    void addToSelectiveSyncAllowList(const QString &localPath) override { allowed << localPath; }
    void addToSelectiveSyncBlockList(const QString &localPath) override { blocked << localPath; }
    void leaveShare(const QString &localPath) override { leftShares << localPath; }

private:
    SeamInstallation<Quarn::FolderCommands> _installation { this };
};
