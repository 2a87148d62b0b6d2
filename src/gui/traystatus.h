#pragma once

#include "accountstate.h"
#include "folder.h"
#include "syncresult.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

namespace Quarn {

class ProgressInfo;
class SyncFolders;

// What the tray icon shows of every account and every sync folder: its icon and its tool tip. Computed from a
// plain walk over the accounts and folders, on every progress report of a run; nothing here touches the network
// or the disk.
class TrayStatus
{
public:
    // What the walk found, before any decision.
    struct Summary
    {
        // The display names of the accounts that are not connected, in registry order.
        QStringList disconnectedAccounts;
        // True also when there is no account.
        bool allSignedOut = true;
        // True also when there is no folder.
        bool allPaused = true;
        // No folder at all: nothing is paused, there is nothing to sync yet.
        bool noFolder = true;
        // The folder manager's overall status of the folders, with its conflict flag and, for a single folder,
        // the run's progress.
        SyncResult::Status overallStatus = SyncResult::Undefined;
        bool unresolvedConflicts = false;
        bool invalidNames = false;
        ProgressInfo *progress = nullptr;
        // The first error of every folder in error, in folder order.
        QStringList folderErrors;
    };

    // The offline icon; otherwise the sync state icon of iconStatus.
    bool offline = true;
    SyncResult::Status iconStatus = SyncResult::Undefined;
    QString toolTip;

    // The tray variant of the icon.
    [[nodiscard]] QIcon icon() const;

    [[nodiscard]] static Summary summarize(const QList<AccountStatePtr> &accounts, const QList<Folder *> &folders);
    [[nodiscard]] static TrayStatus fromSummary(const Summary &summary);
    // The status of the registry's accounts and the given folders.
    [[nodiscard]] static TrayStatus current(const SyncFolders &folders);

    bool operator==(const TrayStatus &other) const = default;
};

} // namespace Quarn
