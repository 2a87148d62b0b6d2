#pragma once

#include "accountstate.h"

#include <QJsonDocument>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantList>

class QNetworkReply;

namespace Quarn {

class SyncFolders;

// One entry of the tray's folder list: the account's own sync folder or one of its team folders.
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)
public:
    enum FolderType {
        Folder,
        GroupFolder,
    };
    Q_ENUM(FolderType)

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, FolderType type)
        : name(name)
        , parentPath(parentPath)
        , fullPath(fullPath)
        , type(type)
    {
    }

    [[nodiscard]] bool isGroupFolder() const { return type == GroupFolder; }
    bool operator==(const TrayFolderInfo &other) const { return type == other.type && fullPath == other.fullPath; }

    QString name;
    QString parentPath;
    QString fullPath;
    FolderType type = Folder;
};

// The folder list of one account's tray page: the team folders the server makes available to the user, after the
// account's own sync folder when it has one. Fetched again whenever the server's capabilities change.
class UserGroupFolders : public QObject
{
    Q_OBJECT

public:
    // The team folders of the account, with its own folder out of folders (not owned; outlives this).
    UserGroupFolders(AccountStatePtr accountState, SyncFolders *folders, QObject *parent = nullptr);

    // The team folders of the "groupfolders" list, sorted by path; an entry without a usable mount point is left
    // out. A folder's name holds no "/", its path no empty segment.
    [[nodiscard]] static QList<TrayFolderInfo> fromReply(const QJsonDocument &json);

    // The entries, each a TrayFolderInfo.
    [[nodiscard]] QVariantList folders() const { return _groupFolders; }

    // The server's capabilities changed: fetches the list when it offers team folders, else empties it.
    void refreshForCapabilities();
    void fetch();

Q_SIGNALS:
    void foldersChanged();

private Q_SLOTS:
    void slotGroupFoldersFetched(QNetworkReply *reply);

private:
    void prependLocalFolderEntry();

    AccountStatePtr _account;
    SyncFolders *_folders;
    QVariantList _groupFolders;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::TrayFolderInfo)
