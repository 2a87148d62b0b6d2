#pragma once

#include "activity.h"
#include "localdiscoverytracker.h"
#include "syncresult.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace Quarn {

class AccountState;

// What the per-account tray models need from the tray and the folder manager: the tray's windows and dialogs,
// and a read of the sync folders. The tray and the folder manager install their own; until then the default has
// no tray and knows no folder. The folder manager announces its changes through the two signals.
class TrayHost : public QObject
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
    ~TrayHost() override;

    // The installed host, or the default one; never null.
    static TrayHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(TrayHost *host);

    // Whether the tray itself exists (dialogs and chat messages need it).
    [[nodiscard]] virtual bool hasTray() const;
    virtual void openSettings();
    virtual void showConfloMessage(const QString &subject, const QString &message, const QString &token,
        const QString &messageId, AccountState *accountState);
    virtual void createCallDialog(const Activity &callNotification, AccountState *accountState);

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
