#pragma once

#include "activity.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace Quarn {

// What the activity models need from the tray: whether a tray window is open, and the windows and dialogs they
// open. The tray installs its own; until then the default opens web pages and local paths.
class ActivityHost
{
public:
    virtual ~ActivityHost();

    // The installed host, or the default one; never null.
    static ActivityHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(ActivityHost *host);

    [[nodiscard]] virtual bool isAnyWindowOpen() const;
    // http and https only; anything else is refused.
    virtual void openUrlInBrowser(const QUrl &url);
    // Shows a local path in the file manager: a folder opened, a file selected in its folder.
    virtual void revealLocalPath(const QString &localPath);
    virtual void createResolveConflictsDialog(const ActivityList &conflicts);
    virtual void openConflictDialog(const Activity &activity);
    virtual void openCaseClashDialog(const Activity &activity);
    virtual void openInvalidFilenameDialog(const Activity &activity);
};

} // namespace Quarn
