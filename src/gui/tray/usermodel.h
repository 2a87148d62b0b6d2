#pragma once

#include "accountstate.h"
#include "seam.h"
#include "user.h"
#include "userstatusselectormodel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>

#include <memory>

namespace Quarn {

class FolderCommands;
class SyncFolders;
class TrayHost;
class UserStatusConnector;

// The accounts as the tray shows them, one row per account with its User; decides and remembers which account
// is the current one.
class UserModel : public QAbstractListModel, public UserStatusConnectorSource, public Seam<UserModel>
{
    Q_OBJECT
    Q_PROPERTY(Quarn::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
        RecentActivitiesRole,
        AssistantEnabledRole,
        TrayNotificationsRole,
        AccountAlertRole,
    };

    // The program's model, which the GUI root makes over the program's sync folders and installs; asking before
    // one is installed ends the program. Tests install models of their own.
    using Seam<UserModel>::instance;
    using Seam<UserModel>::setInstance;
    // The users of the accounts, each reading the folders, syncing them through their commands and showing itself
    // through the tray (none owned; all outlive the model). The program stops when it is made without a tray.
    UserModel(SyncFolders *folders, FolderCommands *commands, TrayHost *tray, QObject *parent = nullptr);
    ~UserModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] User *currentUser() const;
    [[nodiscard]] int currentUserId() const { return _currentUserId; }
    [[nodiscard]] int count() const { return rowCount(); }
    [[nodiscard]] User *userAt(int row) const;
    [[nodiscard]] User *findUserForAccount(AccountState *account) const;
    [[nodiscard]] int findUserIdForAccount(AccountState *account) const;
    // The circular avatar of the account with that id; safe from any thread.
    [[nodiscard]] QImage avatarById(int id) const;
    [[nodiscard]] QImage iconImage(int id) const;

    Q_INVOKABLE bool isUserConnected(int id) const;
    // The online-status windows read and set each user's status through its account's own connector.
    Q_INVOKABLE std::shared_ptr<Quarn::UserStatusConnector> userStatusConnector(int id) const override;

Q_SIGNALS:
    void addAccount();
    void currentUserChanged();
    void countChanged();

public Q_SLOTS:
    void fetchCurrentActivityModel();
    void fetchActivityPreview(int id);
    void dismissNotification(int id, int activityIndex);
    void triggerNotificationAction(int id, int activityIndex, int actionIndex);
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    void removeAccount(int id);

private:
    // Takes the user's row out, when it is still there, and keeps the current row on a user.
    void removeUserRow(User *user);
    void buildUserList();
    void addAllUsers();
    void addUser(const AccountStatePtr &user, bool isCurrent = false);
    void notifyRow(User *user, const QList<int> &roles);
    void refreshAvatarSnapshot();
    [[nodiscard]] bool isValidRow(int id) const { return id >= 0 && id < _users.size(); }

    SyncFolders *_folders;
    FolderCommands *_commands;
    TrayHost *_tray;
    QList<User *> _users;
    int _currentUserId = -1;
    bool _initialising = true;
    // What the image thread reads: account id to circular avatar, replaced whole on the GUI thread.
    mutable QMutex _avatarLock;
    QHash<QString, QImage> _avatarSnapshot;

    friend class Seam<UserModel>;
    static Slot &seamSlot();
};

} // namespace Quarn
