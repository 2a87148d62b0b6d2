/*
 * Keeps one User per account as the rows of a list model and tracks which one is current. The
 * AccountManager's start-up list is taken in once; later additions and removals arrive as signals.
 * The current user is held twice, as a row number here and as a flag in the User, and
 * setCurrentUserId() keeps the two together. A change in a User is passed on as dataChanged() for
 * the row it has at that moment. The ids taken by the methods are row numbers, except in
 * avatarById(), which takes the account's own id.
 */
#include "usermodel.h"

#include "accountmanager.h"
#include "common/utility.h"
#include "configfile.h"
#include "guiutility.h"
#include "syncfolders.h"
#include "userprompt.h"

#include <QIcon>
#include <QMutexLocker>
#include <QPointer>

namespace Quarn {

// The slot is a local static, so it is made at first use and does not depend on the order in which
// other statics are set up.
auto UserModel::seamSlot() -> Slot &
{
    static Slot slot { nullptr,
        "UserModel::instance: no accounts model installed; the GUI root must make it before its users" };
    return slot;
}

UserModel::UserModel(SyncFolders *folders, FolderCommands *commands, TrayHost *tray, QObject *parent)
    : QAbstractListModel(parent)
    , _folders(folders)
    , _commands(commands)
    , _tray(tray)
{
    if (!_tray) {
        // Every user shows itself through the tray: there are no users without one.
        qFatal("UserModel: made without a tray");
    }
    // With the accounts loaded already the list is built now, and a later accountListInitialized
    // finds nothing to do. Otherwise that signal builds it.
    if (!AccountManager::instance()->accounts().isEmpty()) {
        buildUserList();
    }
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, [this] {
        // During start-up single additions are ignored, since buildUserList() takes in all
        // accounts together and then picks the current one.
        if (!_initialising) {
            addAllUsers();
        }
    });
    connect(AccountManager::instance(), &AccountManager::accountListInitialized, this, &UserModel::buildUserList);
    // An account removed elsewhere (a remote wipe, a failed set-up) takes its row with it: a row left behind
    // would still be shown, and the registry hands its id to the next account, whose notifications would land there.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *removed) {
        for (auto *user : std::as_const(_users)) {
            if (user->accountState().data() == removed) {
                // Removing the row changes the list being walked, so the loop must end right after
                // it.
                removeUserRow(user);
                return;
            }
        }
    });
}

UserModel::~UserModel()
{
    // The model gives up its global roles before its users are deleted, so that nobody reaches
    // half-deleted users through them. The users have no parent object; the model deletes them
    // itself.
    uninstall(this);
    if (UserStatusConnectorSource::instance() == this) {
        UserStatusConnectorSource::setInstance(nullptr);
    }
    qDeleteAll(_users);
}

// Runs once, guarded by _initialising. It adds the rows first, because the stored account can only
// be matched to a row that exists. With no accounts at all it just ends the start-up phase, and
// the first account added later becomes current in addUser().
void UserModel::buildUserList()
{
    if (!_initialising) {
        return;
    }
    addAllUsers();
    if (!_users.isEmpty()) {
        const auto stored = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            const auto acc = _users.at(row)->account();
            if (acc && acc->id().toUInt() == stored) {
                setCurrentUserId(row);
            }
        }
        // The stored account is gone or was never set: the first row is taken.
        if (_currentUserId < 0) {
            setCurrentUserId(0);
        }
    }
    _initialising = false;
}

// Goes over the full account list every time and leaves it to addUser() to pass over those that
// have a row.
void UserModel::addAllUsers()
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        addUser(state, false);
    }
}

void UserModel::addUser(const AccountStatePtr &user, bool isCurrent)
{
    if (!user) {
        return;
    }
    for (const auto *existing : std::as_const(_users)) {
        if (existing->account() == user->account()) {
            return;
        }
    }
    const auto row = static_cast<int>(_users.size());
    // While the list is being built nobody becomes current by being first; otherwise the first
    // account would overwrite the stored selection before buildUserList() had read it.
    const auto becomesCurrent = isCurrent || (_currentUserId < 0 && !_initialising);
    // The new row goes to the end: with two users it is row 2. The append must stay between the
    // begin and end calls, as views rely on the row count changing there.
    beginInsertRows({}, row, row);
    auto *u = new User(user, _folders, _commands, _tray, isCurrent);
    // Ties a signal of the user to the roles it makes stale. The lambda holds the user and not its
    // row, which may change; a new role that can change needs its own line here.
    const auto relay = [this, u](auto signal, QList<int> roles) {
        connect(u, signal, this, [this, u, roles] { notifyRow(u, roles); });
    };
    relay(&User::avatarChanged, { AvatarRole });
    relay(&User::statusChanged, { StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole });
    relay(&User::desktopNotificationsAllowedChanged, { DesktopNotificationsAllowedRole });
    relay(&User::accountStateChanged, { IsConnectedRole });
    relay(&User::serverHasUserStatusChanged, { ServerHasUserStatusRole });
    relay(&User::syncStatusChanged, { SyncStatusIconRole, SyncStatusOkRole });
    relay(&User::recentActivitiesChanged, { RecentActivitiesRole });
    relay(&User::trayNotificationsChanged, { TrayNotificationsRole });
    relay(&User::accountAlertChanged, { AccountAlertRole });
    relay(&User::assistantStateChanged, { AssistantEnabledRole });
    connect(u, &User::avatarChanged, this, &UserModel::refreshAvatarSnapshot);
    _users.append(u);
    endInsertRows();
    refreshAvatarSnapshot();
    Q_EMIT countChanged();
    if (becomesCurrent) {
        setCurrentUserId(static_cast<int>(_users.size()) - 1);
    } else {
        // The current row stays the same, but bindings on the current user are told to read again.
        Q_EMIT currentUserChanged();
    }
    u->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void UserModel::notifyRow(User *user, const QList<int> &roles)
{
    // Rows move up when one above is removed: find the user's row now.
    const auto row = static_cast<int>(_users.indexOf(user));
    // The user has been taken out already, but its object lives until deleteLater() takes effect
    // and may still send signals.
    if (row < 0) {
        return;
    }
    const auto idx = index(row);
    Q_EMIT dataChanged(idx, idx, roles);
}

// Copies the avatars on the GUI thread, so that the image thread never touches a User. Must run
// whenever a user comes, goes or changes its avatar.
void UserModel::refreshAvatarSnapshot()
{
    QHash<QString, QImage> snapshot;
    for (const auto *u : std::as_const(_users)) {
        if (const auto acc = u->account(); acc && !snapshot.contains(acc->id())) {
            snapshot.insert(acc->id(), u->avatar());
        }
    }
    // The map is built before the lock is taken, so readers wait just for the swap. The old map,
    // now in the local variable, is freed after the lock is released, since locals are destroyed
    // in reverse order.
    QMutexLocker lock(&_avatarLock);
    _avatarSnapshot.swap(snapshot);
}

int UserModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(_users.size());
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isValidRow(index.row())) {
        return {};
    }
    const auto *u = _users.at(index.row());
    switch (role) {
    case NameRole:
        return u->name();
    case ServerRole:
        return u->server(true);
    case ServerHasUserStatusRole:
        return u->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(u->status());
    case StatusIconRole:
        return u->statusIcon();
    case StatusEmojiRole:
        return u->statusEmoji();
    case StatusMessageRole:
        return u->statusMessage();
    case DesktopNotificationsAllowedRole:
        return u->isDesktopNotificationsAllowed();
    case AvatarRole:
        return u->avatarUrl();
    case IsCurrentUserRole:
        return u->isCurrentUser();
    case IsConnectedRole:
        return u->isConnected();
    // The row number, which is what the methods called from QML take as id. It is not the
    // account's id and shifts when a row above goes.
    case IdRole:
        return index.row();
    case CanLogoutRole:
        return u->canLogout();
    case RemoveAccountTextRole:
        return u->isPublicShareLink() ? tr("Leave share") : tr("Remove account");
    case SyncStatusIconRole:
        return u->syncStatusIcon();
    case SyncStatusOkRole:
        return u->syncStatusOk();
    case RecentActivitiesRole:
        return u->recentActivities();
    case AssistantEnabledRole:
        return u->isAssistantEnabled();
    case TrayNotificationsRole:
        return u->trayNotifications();
    case AccountAlertRole:
        return u->accountAlert();
    default:
        return {};
    }
}

// QML finds a role by these names, so a new role needs an entry here as well as a case in data().
QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        { NameRole, "name" },
        { ServerRole, "server" },
        { ServerHasUserStatusRole, "serverHasUserStatus" },
        { StatusRole, "status" },
        { StatusIconRole, "statusIcon" },
        { StatusEmojiRole, "statusEmoji" },
        { StatusMessageRole, "statusMessage" },
        { DesktopNotificationsAllowedRole, "desktopNotificationsAllowed" },
        { AvatarRole, "avatar" },
        { IsCurrentUserRole, "isCurrentUser" },
        { IsConnectedRole, "isConnected" },
        { IdRole, "id" },
        { CanLogoutRole, "canLogout" },
        { RemoveAccountTextRole, "removeAccountText" },
        { SyncStatusIconRole, "syncStatusIcon" },
        { SyncStatusOkRole, "syncStatusOk" },
        { RecentActivitiesRole, "recentActivities" },
        { AssistantEnabledRole, "assistantEnabled" },
        { TrayNotificationsRole, "trayNotifications" },
        { AccountAlertRole, "accountAlert" },
    };
}

User *UserModel::currentUser() const
{
    return isValidRow(_currentUserId) ? _users.at(_currentUserId) : nullptr;
}

User *UserModel::userAt(int row) const
{
    return isValidRow(row) ? _users.at(row) : nullptr;
}

// Compares account ids and not pointers, so another state object for the same account finds the
// user too.
User *UserModel::findUserForAccount(AccountState *account) const
{
    if (!account || !account->account()) {
        return nullptr;
    }
    for (auto *u : _users) {
        if (u->account() && u->account()->id() == account->account()->id()) {
            return u;
        }
    }
    return nullptr;
}

int UserModel::findUserIdForAccount(AccountState *account) const
{
    // No user found means a null pointer, which is not in the list, so the result is -1.
    return static_cast<int>(_users.indexOf(findUserForAccount(account)));
}

QImage UserModel::avatarById(int id) const
{
    QMutexLocker lock(&_avatarLock);
    // The snapshot's keys are account ids as text: 7 looks up "7". An unknown id gives a null
    // image.
    return _avatarSnapshot.value(QString::number(id));
}

QImage UserModel::iconImage(int id) const
{
    if (!isValidRow(id)) {
        return {};
    }
    const auto path = QLatin1Char(':') + _users.at(id)->syncStatusIcon().path(QUrl::FullyDecoded);
    return QIcon(path).pixmap(18, 18).toImage();
}

bool UserModel::isUserConnected(int id) const
{
    return isValidRow(id) && _users.at(id)->isConnected();
}

std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    if (!isValidRow(id) || !_users.at(id)->account()) {
        return nullptr;
    }
    return _users.at(id)->account()->userStatusConnector();
}

void UserModel::fetchCurrentActivityModel()
{
    if (auto *u = currentUser()) {
        u->slotRefresh();
    }
}

void UserModel::fetchActivityPreview(int id)
{
    if (isValidRow(id)) {
        _users.at(id)->slotRefreshActivityPreview();
    }
}

void UserModel::dismissNotification(int id, int activityIndex)
{
    if (isValidRow(id)) {
        _users.at(id)->getActivityModel()->slotTriggerDismiss(activityIndex);
    }
}

void UserModel::triggerNotificationAction(int id, int activityIndex, int actionIndex)
{
    if (isValidRow(id)) {
        _users.at(id)->getActivityModel()->slotTriggerAction(activityIndex, actionIndex);
    }
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (auto *u = currentUser()) {
        u->openLocalFolder();
    }
}

void UserModel::openCurrentAccountServer()
{
    if (auto *u = currentUser()) {
        u->openServer();
    }
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (auto *u = currentUser()) {
        u->openFolderLocallyOrInBrowser(fullRemotePath);
    }
}

// A negative id means no current user. A row past the end is ignored and leaves the selection as
// it is.
void UserModel::setCurrentUserId(int id)
{
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            Q_EMIT currentUserChanged();
        }
        return;
    }
    if (!isValidRow(id)) {
        return;
    }
    // The row number alone does not show whether the user changed: after a removal the same number
    // can stand for the next user. The flag belongs to the User itself and tells the two cases
    // apart.
    const auto wasFlagged = _users.at(id)->isCurrentUser();
    if (!wasFlagged) {
        for (auto *u : std::as_const(_users)) {
            u->setCurrentUser(false);
        }
        _users.at(id)->setCurrentUser(true);
    }
    // Same number: listeners are told only if another user now stands behind it.
    if (id == _currentUserId) {
        if (!wasFlagged) {
            Q_EMIT currentUserChanged();
        }
        return;
    }
    if (const auto acc = _users.at(id)->account()) {
        // The account's id is stored, not the row, because rows can differ at the next start.
        ConfigFile().setLastSelectedAccount(acc->id().toUInt());
    }
    _currentUserId = id;
    Q_EMIT currentUserChanged();
}

void UserModel::login(int id)
{
    if (isValidRow(id)) {
        _users.at(id)->login();
    }
}

void UserModel::logout(int id)
{
    if (isValidRow(id)) {
        _users.at(id)->logout();
    }
}

void UserModel::removeAccount(int id)
{
    if (!isValidRow(id)) {
        return;
    }
    UserPrompt::Question question;
    question.icon = QMessageBox::Question;
    question.title = tr("Confirm Account Removal");
    // The user asked about, held by itself: while the question is open other rows may go (an account removed
    // or wiped meanwhile), and the row number may then name another account.
    const QPointer<User> asked = _users.at(id);
    const auto accountFolders = _folders->folders();
    // The note about removal depends on whether a folder of this account uses Windows virtual
    // files. The lambda keeps its own reference to the account state.
    const bool withVirtualFiles
        = std::any_of(accountFolders.cbegin(), accountFolders.cend(), [state = asked->accountState()](const auto &f) {
              return f.accountState == state.data() && f.vfsMode == Vfs::WindowsCfApi;
          });
    // The text is HTML, so the account's name is escaped; otherwise a "<" in it would be read as
    // markup.
    question.text = tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>")
                        .arg(Utility::escape(asked->name()))
        + Utility::removalNote(withVirtualFiles);
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.buttonTexts = { { QMessageBox::Yes, tr("Remove connection") }, { QMessageBox::No, tr("Cancel") } };
    if (UserPrompt::ask(question) != QMessageBox::Yes) {
        return;
    }
    // Gone meanwhile (its account was removed elsewhere): there is nothing left to remove.
    if (!asked || !_users.contains(asked.data())) {
        return;
    }
    // The plain pointer stays usable for the lookup below: removeUserRow() compares it with the
    // list and returns when it is no longer there.
    auto *removed = asked.data();
    removed->removeAccount();
    // The registry's removal may have taken the row already.
    removeUserRow(removed);
}

void UserModel::removeUserRow(User *user)
{
    const auto id = static_cast<int>(_users.indexOf(user));
    if (id < 0) {
        return;
    }
    // The row leaves the list before the selection is adjusted. In between, currentUser() may give
    // the next user, or null when the last row went.
    beginRemoveRows({}, id, id);
    _users.removeAt(id);
    endRemoveRows();
    refreshAvatarSnapshot();
    Q_EMIT countChanged();
    // Deleted later and not at once, since the removal can be started from within the user's own
    // removeAccount().
    user->deleteLater();

    const auto n = static_cast<int>(_users.size());
    // One user left gives row 0, none gives -1, which clears the selection.
    if (n <= 1) {
        setCurrentUserId(n - 1);
    } else if (_currentUserId > id) {
        // The current user moved up by one: with current row 2 and row 0 removed, it is now at row
        // 1.
        setCurrentUserId(_currentUserId - 1);
    } else if (_currentUserId == id) {
        // The current user itself went. The next one takes its place: removing row 1 of three
        // selects row 1 again. Removing row 2 of three leaves two rows, so the one before it, row
        // 1, is chosen.
        setCurrentUserId(id < n ? id : id - 1);
    }
}

} // namespace Quarn
