#include "traystatusfolds.h"

#include "common/utility.h"
#include "folder.h"
#include "progressdispatcher.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>

namespace Quarn {

namespace {
// The status texts keep the translation context they have always had.
QString statusText(const char *text)
{
    return QCoreApplication::translate("Quarn::FolderMan", text);
}
} // namespace

void TrayStatusFolds::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
    bool *unresolvedConflicts, ProgressInfo **overallProgressInfo, bool *invalidNames)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;
    bool anyInvalidNames = false;
    const auto done = qScopeGuard([&] {
        if (invalidNames) {
            *invalidNames = anyInvalidNames;
        }
    });

    if (folders.size() == 1) {
        auto *folder = folders.first();
        if (!folder) {
            return;
        }
        const auto result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
                *status = SyncResult::Error;
                break;
            case SyncResult::Problem:
                *status = SyncResult::Success;
                break;
            default:
                *status = result.status();
                break;
            }
        }
        *unresolvedConflicts = result.hasUnresolvedConflicts();
        anyInvalidNames = result.hasInvalidNames();
        if (overallProgressInfo) {
            *overallProgressInfo = folder->syncEngine().progressInfo();
        }
        return;
    }

    bool errorSeen = false;
    bool goodSeen = false;
    bool variousSeen = false;
    bool runSeen = false;
    bool pausedSeen = false;
    for (auto *folder : folders) {
        if (errorSeen) {
            break;
        }
        if (!folder) {
            continue;
        }
        const auto result = folder->syncResult();
        if (folder->syncPaused()) {
            pausedSeen = true;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                variousSeen = true;
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                runSeen = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                goodSeen = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                errorSeen = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                pausedSeen = true;
                break;
            }
        }
        if (result.hasUnresolvedConflicts()) {
            *unresolvedConflicts = true;
        }
        if (result.hasInvalidNames()) {
            anyInvalidNames = true;
        }
    }
    if (errorSeen) {
        *status = SyncResult::Error;
    } else if (pausedSeen) {
        *status = SyncResult::Paused;
    } else if (runSeen) {
        *status = SyncResult::SyncRunning;
    } else if (goodSeen) {
        *status = SyncResult::Success;
    } else if (variousSeen) {
        *status = SyncResult::NotYetStarted;
    }
}

QString TrayStatusFolds::trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts,
    bool paused, ProgressInfo *progress, bool hasInvalidNames)
{
    QString folderMessage;
    switch (syncStatus) {
    case SyncResult::Undefined:
        folderMessage = statusText("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        folderMessage = statusText("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        folderMessage = statusText("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        if (progress && progress->status() == ProgressInfo::Propagation) {
            const auto eta = progress->totalProgress().estimatedEta;
            const bool trusted = progress->trustEta();
            if (progress->totalSize() != 0) {
                const auto size = Utility::octetsToString(progress->totalSize());
                if (trusted && eta != 0) {
                    folderMessage = statusText("Syncing %1 (%2 left)").arg(size, Utility::durationToDescriptiveString1(eta));
                } else if (trusted) {
                    folderMessage = statusText("Syncing %1 (A few seconds left)").arg(size);
                } else {
                    folderMessage = statusText("Syncing %1").arg(size);
                }
            } else if (const auto current = progress->currentFile(),
                           total = std::max(progress->totalFiles(), current);
                       total == 0) {
                // Only folders and metadata to go: there is no file to count.
                folderMessage = statusText("Sync is running.");
            } else {
                if (trusted && eta != 0) {
                    folderMessage = statusText("Syncing %1 of %2 (%3 left)")
                                        .arg(current)
                                        .arg(total)
                                        .arg(Utility::durationToDescriptiveString1(eta));
                } else if (trusted) {
                    folderMessage = statusText("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
                } else {
                    folderMessage = statusText("Syncing %1 of %2").arg(current).arg(total);
                }
            }
        } else {
            folderMessage = statusText("Sync is running.");
        }
        break;
    case SyncResult::SyncAbortRequested:
        folderMessage = statusText("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        // A conflict waits for the user's choice; a name that is not valid only for a new name.
        if (hasUnresolvedConflicts) {
            folderMessage = statusText("Sync finished with unresolved conflicts.");
        } else if (hasInvalidNames) {
            folderMessage = statusText("Some files could not be synced: their names are not valid.");
        } else {
            folderMessage = statusText("Last sync was successful.");
        }
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        folderMessage = statusText("Setup error.");
        break;
    case SyncResult::Paused:
        folderMessage = statusText("Sync is paused.");
        break;
    }
    if (paused) {
        folderMessage = statusText("%1 (Sync is paused)").arg(folderMessage);
    }
    return folderMessage;
}

} // namespace Quarn
