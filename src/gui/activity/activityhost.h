#pragma once

#include "activity.h"

#include <QStringList>

#include <optional>

namespace Quarn {

// What the activity models need from the sync folders: the look-ups of local files and the allow and block lists,
// from the folder manager while it exists.
class ActivityHost
{
public:
    virtual ~ActivityHost();

    // The installed host, or the default one; never null.
    static ActivityHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(ActivityHost *host);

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
