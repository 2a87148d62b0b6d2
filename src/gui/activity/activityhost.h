#pragma once

#include "activity.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace Quarn {

// What the activity models need from the tray and the sync folders: whether a tray window is open, the
// windows and dialogs they open, and the look-ups of local files. The tray installs its own; until then the
// default opens web pages and local paths and knows no folder.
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
    virtual void whitelistFolder(const Activity &activity);
    virtual void blacklistFolder(const Activity &activity);

    // The server path of the sync folder with that alias, ending in "/"; none when there is no such folder.
    [[nodiscard]] virtual std::optional<QString> folderRemotePath(const QString &alias) const;
    // The local files of the account's sync folders that stand for the server path.
    [[nodiscard]] virtual QStringList findFileInLocalFolders(const QString &serverPath, const AccountPtr &account) const;
    // Whether the journal of that folder records the path as end-to-end encrypted.
    [[nodiscard]] virtual bool isEncryptedInJournal(const QString &alias, const QString &path) const;
};

} // namespace Quarn
