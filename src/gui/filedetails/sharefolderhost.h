#pragma once

#include "account.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

namespace Quarn {

// What sharing needs to know of one sync folder.
struct ShareSyncFolder
{
    QString alias;
    AccountPtr account;
    // the local folder, without trailing slash
    QString cleanPath;
    // the server folder, starting with "/"
    QString remotePath;
    QPointer<SyncJournalDb> journal;
    Vfs::Mode vfsMode = Vfs::Off;
    QString vfsFileSuffix;

    [[nodiscard]] QString remotePathTrailingSlash() const;
    // Whether the server path lies in this folder: equal to its remote path or below it.
    [[nodiscard]] bool holdsServerPath(const QString &serverPath) const;
};

// What sharing needs of the folder manager: the sync folders, the one that holds a local path, and a sync run
// soon after a share changed. The folder manager installs its own; until then the default knows no folder.
class ShareFolderHost
{
public:
    virtual ~ShareFolderHost();

    // The installed host, or the default one; never null.
    static ShareFolderHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(ShareFolderHost *host);

    // Every sync folder, in the order of their aliases.
    [[nodiscard]] virtual QList<ShareSyncFolder> folders() const;
    [[nodiscard]] virtual std::optional<ShareSyncFolder> folderForPath(const QString &localPath) const;
    virtual void scheduleFolderSoon(const QString &alias);

    // The account's folders that hold the server path, in alias order.
    [[nodiscard]] QList<ShareSyncFolder> foldersHoldingServerPath(const AccountPtr &account, const QString &serverPath) const;
    // The folder whose remote path is the longest prefix of the server path.
    [[nodiscard]] std::optional<ShareSyncFolder> innermostFolder(const AccountPtr &account, const QString &serverPath) const;
};

} // namespace Quarn
