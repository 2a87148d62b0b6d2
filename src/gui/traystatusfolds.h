#pragma once

#include "syncresult.h"

#include <QList>
#include <QString>

namespace Quarn {

class Folder;
class ProgressInfo;

// What the tray makes of the folders' sync states: their results folded into the one status of the tray icon,
// and that status in the words of its tool tip. Plain functions of what they are given; the tray's status
// (TrayStatus) calls them for the program's folders.
class TrayStatusFolds
{
public:
    // The one status the tray shows for the folders, whether any has unresolved conflicts, (for a single folder)
    // the progress of its run, and whether any left names out that are not valid.
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
        bool *unresolvedConflicts, ProgressInfo **overallProgressInfo, bool *invalidNames = nullptr);
    // The tray's tool tip for that status.
    static QString trayTooltipStatusString(SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused,
        ProgressInfo *progress, bool hasInvalidNames = false);
};

} // namespace Quarn
