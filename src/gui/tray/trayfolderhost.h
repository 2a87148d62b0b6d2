#pragma once

#include "localdiscoverytracker.h"
#include "syncresult.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace Quarn {

class AccountState;

// What the per-account tray models read of the sync folders, from the folder manager while it exists. The folder
// manager announces its changes through the two signals.
class TrayFolderHost : public QObject
{
    Q_OBJECT
public:
    // One sync folder as the tray models read it.
    struct FolderInfo
    {
        QString alias;
        AccountState *accountState = nullptr;
        // The canonical local path, "/" separators and a trailing "/".
        QString path;
        QString shortGuiLocalPath;
        // The folder's path on the server; "/" for the whole account.
        QString remotePath;
        SyncResult syncResult;
    };

    using QObject::QObject;
    ~TrayFolderHost() override;

    // The installed host, or the default one; never null.
    static TrayFolderHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(TrayFolderHost *host);

    // Every folder, in ascending alias order.
    [[nodiscard]] virtual QList<FolderInfo> folders() const;
    // The journal's path of the folder-relative path when the folder's journal has a valid record for it.
    [[nodiscard]] virtual std::optional<QString> journalRecordPath(
        const QString &alias, const QString &relativePath) const;
    virtual void forceSyncForFolder(const QString &alias);
    // How the folder's last run read the local tree, and whether its next partial run rereads the directory.
    [[nodiscard]] virtual LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle(const QString &alias) const;
    [[nodiscard]] virtual bool shouldDiscoverLocally(const QString &alias, const QString &directory) const;

Q_SIGNALS:
    // A folder's sync state changed; null alias: every folder.
    void folderSyncStateChange(const QString &alias);
    void folderListChanged();
};

} // namespace Quarn
