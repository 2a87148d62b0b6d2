/*
 * Presents one account to the tray by joining its account state, the sync folders and the tray
 * host. The constructor creates helpers for activities, notifications, the assistant, sync status,
 * activity rows and group folders, and wires their signals to this object's own; later calls read
 * the account afresh or go to a helper. The progress dispatcher and the folders serve all accounts
 * at once, so completed items, errors and folder notifications are filtered through ownsFolder
 * first. Refreshing is driven by a timer until push notifications are ready, and returns to the
 * timer when they are disabled.
 */
#include "user.h"

#include "accountavatarimageprovider.h"
#include "accountmanager.h"
#include "avatarjob.h"
#include "capabilities.h"
#include "common/conflictnames.h"
#include "common/utility.h"
#include "configfile.h"
#include "foldercommands.h"
#include "guiutility.h"
#include "pushnotifications.h"
#include "syncfolders.h"
#include "trayhost.h"
#include "useractivityrows.h"
#include "userassistant.h"
#include "usernotifications.h"
#include "usersyncstatus.h"

#include <QDateTime>
#include <QDir>
#include <QUrlQuery>

#include <algorithm>

namespace Quarn {

namespace {
// Shortest gap between two throttled refreshes. slotRefresh and slotRefreshActivityPreview both
// use it, each with its own timestamp: after a run at 100000 ms, a call at 114999 is dropped and
// one at 115000 goes through.
constexpr qint64 refreshThrottleMs = 15000;

// One clock for the whole process, created on first use. While the function is empty, now() reads
// the system time.
std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock;
    return clock;
}

// A relative path that names nothing above its start.
bool staysInside(const QString &relativePath)
{
    // Whole parts are compared, so "a/../b" is refused while "a..b/c" passes. An empty path has no
    // parts and counts as inside, which lets the sync folder's own root through.
    const auto parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) { return part == QLatin1String(".."); });
}
} // namespace

// The helpers are created in dependency order: the activity model first, since others take it, and
// the notifications before the activity rows that use them. The signals are connected once they
// all exist. A null account state is tolerated and just leaves the account connections out, but
// the tray must be there.
User::User(AccountStatePtr accountState, SyncFolders *folders, FolderCommands *commands, TrayHost *tray, bool isCurrent,
    QObject *parent)
    : QObject(parent)
    , _account(std::move(accountState))
    , _folders(folders)
    , _commands(commands)
    , _tray(tray)
    , _isCurrentUser(isCurrent)
{
    if (!_tray) {
        // A user shows its windows, dialogs and messages through the tray: there is none without one.
        qFatal("User: made without a tray");
    }
    _activityModel = new ActivityListModel(_account.data(), _folders, _commands, _tray, this);
    _notifications = new UserNotifications(_account, _activityModel, _tray, &User::now, this);
    _assistant = new UserAssistant(_account, this);
    _syncStatus = new UserSyncStatus(_account, _folders, _activityModel, this);
    _rows = new UserActivityRows(_account, _folders, _activityModel, _notifications, &User::now, this);
    _groupFolders = new UserGroupFolders(_account, _folders, this);
    connect(_groupFolders, &UserGroupFolders::foldersChanged, this, &User::groupFoldersChanged);
    registerActivityMetaTypes();
    _notificationCheckTimer.setSingleShot(false);

    const auto *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    // The error category is dropped here, as slotItemCompleted works from the item alone.
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this,
        [this](const QString &folder, const SyncFileItemPtr &item, ErrorCategory) { slotItemCompleted(folder, item); });
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(&_notificationCheckTimer, &QTimer::timeout, this, &User::slotRefresh);

    if (_account) {
        // Coming online fetches at once instead of waiting for the next timer tick. Changes to any
        // other state start no refresh.
        connect(_account.data(), &AccountState::stateChanged, this, [this] {
            if (isConnected()) {
                slotRefreshImmediately();
            }
        });
        connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
        connect(_account.data(), &AccountState::stateChanged, _syncStatus, &UserSyncStatus::updateAccountAlert);
        connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this,
            &User::desktopNotificationsAllowedChanged);
        connect(_account.data(), &AccountState::isConnectedChanged, this, [this] {
            _syncStatus->updateSyncStatus();
            _syncStatus->updateAccountAlert();
        });
    }
    // These connections are made to the Account object the state holds now; they are separate from
    // those to the account state above.
    if (const auto acc = account()) {
        connect(acc.data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
        connect(acc.data(), &Account::rootFolderQuotaChanged, _rows, &UserActivityRows::slotQuotaChanged);
        connect(acc.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
        connect(acc.data(), &Account::userStatusChanged, this, &User::statusChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::serverHasUserStatusChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::assistantStateChanged);
        connect(acc.data(), &Account::capabilitiesChanged, _groupFolders, &UserGroupFolders::refreshForCapabilities);
        // Queued, so the rows are removed from the event loop after the code that emitted the
        // signal has returned, not in the middle of it.
        connect(acc.data(), &Account::userCertificateNeedsMigrationChanged, _rows,
            &UserActivityRows::showCertificateMigrationNotice);
        // A lock lifted anywhere in the program is in the journal when the account tells.
        connect(acc.data(), &Account::lockFileSuccess, _activityModel, &ActivityListModel::removeLiftedLockRows,
            Qt::QueuedConnection);
    }

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, _notifications,
        &UserNotifications::slotSendNotificationRequest);
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [this] { _tray->requestSettings(); });
    connect(
        _activityModel, &ActivityListModel::hasSyncConflictsChanged, _syncStatus, &UserSyncStatus::updateAccountAlert);
    connect(_activityModel, &ActivityListModel::recentActivityPreviewDataChanged, this, &User::recentActivitiesChanged);
    connect(_activityModel, &ActivityListModel::notificationPreviewDataChanged, this, &User::trayNotificationsChanged);
    connect(_activityModel, &ActivityListModel::activityListChanged, _syncStatus, &UserSyncStatus::gatherAccountAlert);
    connect(_syncStatus, &UserSyncStatus::accountAlertChanged, this, &User::accountAlertChanged);
    connect(_syncStatus, &UserSyncStatus::syncStatusChanged, this, &User::syncStatusChanged);

    connect(_assistant, &UserAssistant::questionChanged, this, &User::assistantQuestionChanged);
    connect(_assistant, &UserAssistant::responseChanged, this, &User::assistantResponseChanged);
    connect(_assistant, &UserAssistant::errorChanged, this, &User::assistantErrorChanged);
    connect(_assistant, &UserAssistant::messagesChanged, this, &User::assistantMessagesChanged);
    connect(_assistant, &UserAssistant::requestInProgressChanged, this, &User::assistantRequestInProgressChanged);

    // An empty alias stands for every folder and so concerns this account too. A folder that no
    // longer has a record fails ownsFolder; the foldersChanged handler below covers such changes
    // to the list.
    connect(_folders, &SyncFolders::syncStateChanged, this, [this](const QString &alias) {
        if (alias.isEmpty() || ownsFolder(alias)) {
            _syncStatus->updateSyncStatus();
            _syncStatus->updateAccountAlert();
            // A run may have found a lock lifted on the server or ended.
            _activityModel->removeLiftedLockRows();
        }
    });
    connect(_folders, &SyncFolders::foldersChanged, this, &User::hasLocalFolderChanged);
    // A folder added or removed can change the overall status without any sync state signal, so
    // both values are worked out again here.
    connect(folders, &SyncFolders::foldersChanged, this, [this] {
        _syncStatus->updateSyncStatus();
        _syncStatus->updateAccountAlert();
    });
    connect(folders, &SyncFolders::notificationRaised, this, &User::slotAddNotification);

    // No signal has arrived yet, so the first status and alert are computed directly.
    _syncStatus->updateSyncStatus();
    _syncStatus->updateAccountAlert();
}

User::~User() = default;

void User::setClock(std::function<qint64()> clock)
{
    // Takes effect for all users at once, including the notification and row helpers, which were
    // handed User::now. Passing an empty function brings the system time back.
    clockFunction() = std::move(clock);
}

void User::setAssistantPollInterval(std::chrono::milliseconds interval)
{
    // Set on the UserAssistant class and not on one object, so it is not a setting of a single
    // user.
    UserAssistant::setPollInterval(interval);
}

qint64 User::now()
{
    // Milliseconds since the epoch unless a clock was set. The throttles subtract two of these
    // values, so a replacement clock must count in milliseconds as well and return no negative
    // time, because negative timestamps mean "never".
    return clockFunction() ? clockFunction()() : QDateTime::currentMSecsSinceEpoch();
}

AccountPtr User::account() const
{
    // Null when there is no account state as well as when the state has no account, so callers
    // need only the one test.
    return _account ? _account->account() : AccountPtr();
}

// --- properties --------------------------------------------------------------------------------------------

QString User::name() const
{
    if (isPublicShareLink()) {
        return tr("Public Share Link");
    }
    const auto acc = account();
    return acc ? acc->prettyName() : QString();
}

QString User::server(bool shortened) const
{
    const auto acc = account();
    if (!acc) {
        return {};
    }
    auto url = acc->url();
    if (acc->isPublicShareLink()) {
        // The user name part of a public share's URL is left out of the text, which is shown to
        // the user and also used by openServer.
        url.setUserName({});
    }
    auto text = url.toString();
    if (shortened) {
        // For display only: openServer asks for the unshortened text, because the browser needs
        // the scheme.
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QColor User::headerColor() const
{
    const auto acc = account();
    return acc ? acc->headerColor() : QColor();
}

QColor User::headerTextColor() const
{
    const auto acc = account();
    return acc ? acc->headerTextColor() : QColor();
}

QColor User::accentColor() const
{
    const auto acc = account();
    return acc ? acc->accentColor() : QColor();
}

bool User::serverHasUserStatus() const
{
    const auto acc = account();
    return acc && acc->capabilities().userStatus();
}

UserStatus::OnlineStatus User::status() const
{
    const auto acc = account();
    // Without a status connector the account is shown as online, and statusIcon falls back in the
    // same way to the icon of a default UserStatus.
    if (!acc || !acc->userStatusConnector()) {
        return UserStatus::OnlineStatus::Online;
    }
    return acc->userStatusConnector()->userStatus().state();
}

QUrl User::statusIcon() const
{
    const auto acc = account();
    if (!acc || !acc->userStatusConnector()) {
        return UserStatus().stateIcon();
    }
    return acc->userStatusConnector()->userStatus().stateIcon();
}

QString User::statusEmoji() const
{
    const auto acc = account();
    return acc && acc->userStatusConnector() ? acc->userStatusConnector()->userStatus().icon() : QString();
}

QString User::statusMessage() const
{
    const auto acc = account();
    return acc && acc->userStatusConnector() ? acc->userStatusConnector()->userStatus().message() : QString();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _account && _account->isDesktopNotificationsAllowed();
}

bool User::hasLocalFolder() const
{
    return !getFolder().isEmpty();
}

QString User::avatarUrl() const
{
    const auto acc = account();
    // An account without a picture gives an empty URL instead of an image provider address that
    // has nothing to show.
    if (!acc || acc->avatar().isNull()) {
        return {};
    }
    return AccountAvatarImageProvider::source(acc->id());
}

QImage User::avatar() const
{
    const auto acc = account();
    return acc ? AvatarJob::makeCircularAvatar(acc->avatar()) : QImage();
}

QVariantList User::recentActivities() const
{
    return _activityModel->recentActivityPreviewData(5);
}

QVariantList User::trayNotifications() const
{
    return _activityModel->notificationPreviewData();
}

bool User::isConnected() const
{
    return _account && _account->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _syncStatus->needsToSignTermsOfService();
}

bool User::isPublicShareLink() const
{
    const auto acc = account();
    return acc && acc->isPublicShareLink();
}

// --- account operations ------------------------------------------------------------------------------------

void User::login() const
{
    const auto acc = account();
    // Nothing to do when already connected, and a public share link has no sign-in of its own to
    // start from here.
    if (!_account || !acc || _account->isConnected() || acc->isPublicShareLink()) {
        return;
    }
    // Cleared before the attempt, so that certificates refused earlier are not held against this
    // new connection.
    acc->resetRejectedCertificates();
    // A signed-out account has to sign in again; one that is merely offline keeps its sign-in and
    // only retries the connection.
    if (_account->isSignedOut()) {
        _account->signIn();
    } else {
        _account->forceReconnect();
    }
}

void User::logout() const
{
    if (_account) {
        _account->signOutByUser();
    }
}

void User::removeAccount() const
{
    if (!_account) {
        return;
    }
    // Saving comes second, so that the stored list no longer holds the account. After the deletion
    // only the manager is used and no member of this object is read.
    AccountManager::instance()->deleteAccount(_account.data());
    AccountManager::instance()->save(true);
}

// --- push and polling --------------------------------------------------------------------------------------

bool User::checkPushNotificationsReady()
{
    // Returns true only when the server offers push for both activities and notifications and the
    // push object is ready; with just one of the two, polling has to go on. On success the push
    // signals are connected as a side effect.
    const auto acc = account();
    if (!acc) {
        return false;
    }
    const auto types = acc->capabilities().availablePushNotifications();
    auto *push = acc->pushNotifications();
    if (types.testFlag(PushNotificationType::Activities) && types.testFlag(PushNotificationType::Notifications) && push
        && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // This runs again on each timer tick while push is not ready; the unique connection keeps the
    // slot from being called several times for one signal.
    connect(
        acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications()
{
    const auto acc = account();
    // A non-empty list means the signals are already connected. Without this test each successful
    // readiness check would connect them again, and one push message would start several
    // refreshes.
    if (!acc || !acc->pushNotifications() || !_pushConnections.isEmpty()) {
        return;
    }
    auto *push = acc->pushNotifications();
    // The handles are kept so that slotDisconnectPushNotifications can undo exactly these
    // connections and leave others to the account alone.
    _pushConnections << connect(
        acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications)
                     << connect(
                            push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification)
                     << connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity)
                     << connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges)
                     << connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges);
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcActivity) << "Push notifications are ready.";
    // Polling ends here, as changes are announced by the server from now on.
    _notificationCheckTimer.stop();
    connectPushNotifications();
}

void User::slotDisconnectPushNotifications()
{
    for (const auto &connection : std::as_const(_pushConnections)) {
        disconnect(connection);
    }
    // The list must be empty before push can be connected again, because connectPushNotifications
    // does nothing while it holds entries.
    _pushConnections.clear();
    // Starts polling at the configured interval, unless the readiness check inside finds push
    // usable again and reconnects it.
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushFilesChanges(Account *acc)
{
    // The signal carries the account it is for; comparing ids ignores messages meant for another
    // account. The other push slots test the same way.
    if (!account() || !acc || acc->id() != account()->id()) {
        return;
    }
    qCInfo(lcActivity) << "Received push notification for file changes.";
}

void User::slotReceivedPushFileIdsChanges(Account *acc, const QList<qint64> &fileIds)
{
    // Like the file change slot above, this only logs: no refresh is started from here.
    if (!account() || !acc || acc->id() != account()->id()) {
        return;
    }
    qCInfo(lcActivity) << "Received push notification for file id changes, file count:" << fileIds.size();
}

void User::slotReceivedPushNotification(Account *acc)
{
    if (!account() || !acc || acc->id() != account()->id()) {
        return;
    }
    // Not throttled, unlike the timer path: a push message means that something did change.
    slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *acc)
{
    if (!account() || !acc || acc->id() != account()->id()) {
        return;
    }
    slotRefreshActivities();
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    // With push ready the timer is not started. Otherwise it repeats at the interval, and each
    // tick goes to slotRefresh, which looks for push again.
    if (checkPushNotificationsReady()) {
        return;
    }
    qCDebug(lcActivity) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _notificationCheckTimer.start(interval);
}

// The timer's tick. The user status is fetched each time, before the push check and the throttle,
// so neither of them holds it back.
void User::slotRefresh()
{
    slotRefreshUserStatus();
    if (checkPushNotificationsReady()) {
        slotRefreshActivities();
        // Forgets the last poll, so that if push is lost later the first poll is not throttled.
        // Notifications are not fetched on this path, since push announces them.
        _lastNotificationCheck = -1;
        return;
    }
    // A negative value means no poll yet. With the last check at 100000 ms, a tick at 112000 finds
    // 12000 ms gone and returns; one at 116000 polls.
    if (_lastNotificationCheck >= 0 && now() - _lastNotificationCheck < refreshThrottleMs) {
        qCDebug(lcActivity) << "Do not check as last check is only secs ago: "
                            << (now() - _lastNotificationCheck) / 1000;
        return;
    }
    if (_account && _account->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        // Stamped only after a real poll: a tick while disconnected does not use up the interval,
        // and the next one may poll straight away.
        _lastNotificationCheck = now();
    }
}

void User::slotRefreshImmediately()
{
    // Activities are only worth loading while a tray window is open to show them, whereas
    // notifications are fetched either way. Neither step looks at the throttle or moves its
    // timestamp.
    if (_account && _account->isConnected() && _tray->isAnyWindowOpen()) {
        slotRefreshActivities();
    }
    slotRefreshNotifications();
}

void User::slotRefreshActivities()
{
    if (_account && _account->isConnected() && _tray->isAnyWindowOpen()) {
        _activityModel->slotRefreshActivity();
    }
}

// Same conditions as slotRefreshActivities, but asks the model for its initial refresh instead of
// the ordinary one.
void User::slotRefreshActivitiesInitial()
{
    if (_account && _account->isConnected() && _tray->isAnyWindowOpen()) {
        _activityModel->slotRefreshActivityInitial();
    }
}

void User::slotRefreshActivityPreview()
{
    // Returning here leaves the timestamp alone, so the first call that finds a connection and an
    // open window still does the initial load.
    if (!_account || !_account->isConnected() || !_tray->isAnyWindowOpen()) {
        return;
    }
    // A negative value means the preview was never loaded: the first run does the initial refresh,
    // later ones an ordinary refresh at most once per throttle interval. After a run at 50000 ms,
    // a call at 60000 returns and one at 65000 refreshes.
    if (_lastActivityPreviewRefresh < 0) {
        _activityModel->slotRefreshActivityInitial();
    } else if (now() - _lastActivityPreviewRefresh < refreshThrottleMs) {
        return;
    } else {
        _activityModel->slotRefreshActivity();
    }
    _lastActivityPreviewRefresh = now();
}

void User::slotRefreshUserStatus()
{
    const auto acc = account();
    // The connector may be missing even on a connected account, so it is tested separately.
    if (_account && _account->isConnected() && acc && acc->userStatusConnector()) {
        acc->userStatusConnector()->fetchUserStatus();
    }
}

// --- account alert and sync status -------------------------------------------------------------------------

bool User::ownsFolder(const QString &alias, QString *shortGuiLocalPath) const
{
    if (!_account) {
        return false;
    }
    // Looked up by alias on each call; a folder that has been removed has no record and belongs to
    // nobody.
    const auto folder = _folders->record(alias);
    if (!folder) {
        return false;
    }
    // Filled in as soon as a record is found, before ownership is known, so callers may use the
    // path only when the result is true.
    if (shortGuiLocalPath) {
        *shortGuiLocalPath = folder->shortGuiLocalPath;
    }
    // Compared by pointer: the folder has to refer to the very account state object this user
    // holds.
    return folder->accountState == _account.data();
}

QVariantMap User::accountAlert() const
{
    return _syncStatus->accountAlert();
}

QUrl User::syncStatusIcon() const
{
    return _syncStatus->syncStatusIcon();
}

bool User::syncStatusOk() const
{
    return _syncStatus->syncStatusOk();
}

// --- sync results and errors -------------------------------------------------------------------------------

void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    if (!item || !ownsFolder(folder)) {
        return;
    }
    // A conflict is only reported for the item whose path is a conflict file name. A conflict item
    // under an ordinary name is dropped and adds no row.
    if (item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_path)) {
        return;
    }
    _rows->processCompletedSyncItem(folder, item);
}

void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    _rows->progressInfo(folder, progress);
}

void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    QString shortPath;
    // One lookup both checks the owner and gets the short local path that the row shows. An alias
    // without a record ends here, so errors of unknown folders add no row.
    if (!account() || !ownsFolder(folderAlias, &shortPath)) {
        return;
    }
    _rows->addError(folderAlias, shortPath, message, category);
}

void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    QString shortPath;
    // Same filter as slotAddError; this path also carries the item status and a subject on to the
    // row.
    if (!account() || !ownsFolder(folderAlias, &shortPath)) {
        return;
    }
    _rows->addErrorToGui(folderAlias, shortPath, status, errorMessage, subject, category);
}

void User::slotCheckExpiredActivities()
{
    _rows->checkExpiredActivities();
}

// --- team folders and folder opening ---------------------------------------------------------------------------

QString User::getFolder() const
{
    // The first folder of this account, in the order the folders are listed, stands for the
    // account wherever one folder is needed: for the local folder check, forced syncs and opening
    // folders. An empty result means the account has none.
    if (!_account) {
        return {};
    }
    const auto folders = _folders->folders();
    for (const auto &folder : folders) {
        if (folder.accountState == _account.data()) {
            return folder.alias;
        }
    }
    return {};
}

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    _groupFolders->refreshForCapabilities();
}

void User::slotFetchGroupFolders()
{
    _groupFolders->fetch();
}

QVariantList User::groupFolders() const
{
    return _groupFolders->folders();
}

QList<TrayFolderInfo> User::groupFoldersFromReply(const QJsonDocument &json)
{
    // Touches no member: the reply is parsed by UserGroupFolders from the document alone.
    return UserGroupFolders::fromReply(json);
}

void User::forceSyncNow() const
{
    // Only the account's first folder is synced, even when it has several. Without any folder the
    // request ends in a warning.
    const auto alias = getFolder();
    if (!alias.isEmpty()) {
        _commands->syncNow(alias);
        return;
    }
    qCWarning(lcActivity) << "forceSyncNow: no folder and no file provider domain to sync for"
                          << (account() ? account()->displayName() : QStringLiteral("<no account>"));
}

void User::openServer()
{
    auto text = server(false);
    // An address stored without a scheme gets https; one that names http keeps it.
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) {
        text.prepend(QStringLiteral("https://"));
    }
    Utility::openBrowser(QUrl(text));
}

void User::openLocalFolder()
{
    const auto alias = getFolder();
    const auto folders = _folders->folders();
    for (const auto &folder : folders) {
        // getFolder gives only the alias, so the list is searched again for the local path.
        // Testing for an empty alias keeps an account without folders from matching anything, and
        // then nothing opens.
        if (folder.alias == alias && !alias.isEmpty()) {
            _tray->revealLocalPath(folder.path);
            return;
        }
    }
}

// Opens a server path in the local file manager when it lies in the account's first sync folder
// and the journal has a record for it; otherwise it opens in the browser. Without an account or a
// sync folder nothing happens at all.
void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    const auto alias = getFolder();
    const auto acc = account();
    if (alias.isEmpty() || !acc) {
        return;
    }
    const auto folders = _folders->folders();
    const auto it = std::find_if(folders.begin(), folders.end(), [&](const auto &f) { return f.alias == alias; });
    if (it == folders.end()) {
        return;
    }
    // The folder's server path, with and without its trailing slash; "/" stands for the whole account.
    const auto remote = it->remotePath.isEmpty() ? QStringLiteral("/") : it->remotePath;
    // Comparing with the trailing slash keeps neighbours apart: for "/Docs" the prefix is
    // "/Docs/", so "/Docs/a/b" gives "a/b" while "/Docs2/x" does not match. The folder's own path
    // "/Docs" does not match either and goes to the browser.
    const auto remoteWithSlash = Utility::trailingSlashPath(remote);
    std::optional<QString> relative;
    // For the whole account every path qualifies, even one without a leading slash, which the
    // prefix test would turn down.
    if (remote == QLatin1String("/")) {
        relative = fullRemotePath;
    } else if (fullRemotePath.startsWith(remoteWithSlash)) {
        relative = fullRemotePath.mid(remoteWithSlash.size());
    }
    if (relative) {
        // Journal paths are relative to the folder, so leading slashes go: "/Photos/2020" in a
        // whole-account folder becomes "Photos/2020".
        while (relative->startsWith(QLatin1Char('/'))) {
            relative->remove(0, 1);
        }
    }
    // Only paths inside the sync folder are opened locally; the server's web interface shows the rest.
    if (relative && staysInside(*relative)) {
        // The journal may know the entry under a different path, so its answer is checked for ".."
        // as well as the requested one. Without a valid record the entry is not known locally and
        // the browser takes over.
        if (const auto recordPath = _folders->journalRecordPath(alias, *relative);
            recordPath && staysInside(*recordPath)) {
            // The folder path already ends in "/", so the record path can be appended as it is:
            // "/home/u/Sync/" and "a/b" give "/home/u/Sync/a/b".
            const auto localPath = QDir::cleanPath(it->path + *recordPath);
            if (localPath.startsWith(QDir::cleanPath(it->path))) {
                qCInfo(lcActivity) << "Opening locally a folder" << fullRemotePath;
                _tray->revealLocalPath(localPath);
                return;
            }
        }
    }
    QUrlQuery query;
    // The web interface gets the full server path, not the one relative to the sync folder.
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    auto url = Utility::concatUrlPath(acc->url(), QStringLiteral("/index.php/apps/files/"), query);
    // The prefix "http" covers both http and https; any other scheme, or none, is replaced with
    // https before the browser gets the URL.
    if (!url.scheme().startsWith(QLatin1String("http"))) {
        url.setScheme(QStringLiteral("https"));
    }
    qCInfo(lcActivity) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

// --- server notifications ----------------------------------------------------------------------------------

void User::slotRefreshNotifications()
{
    _notifications->refresh();
}

void User::slotAddNotification(const QString &folderAlias, const Activity &activity)
{
    // The folders raise this signal for all accounts, so without the test a notification would
    // show up under each user.
    if (ownsFolder(folderAlias)) {
        _notifications->addFolderNotification(activity);
    }
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    _notifications->buildIncomingCallDialogs(list);
}

// --- assistant ---------------------------------------------------------------------------------------------

bool User::isAssistantEnabled() const
{
    // The assistant's state lives in UserAssistant. These getters only read it, and the change
    // signals forwarded in the constructor tell when to read again.
    return _assistant->isEnabled();
}

QString User::assistantQuestion() const
{
    return _assistant->question();
}

QString User::assistantResponse() const
{
    return _assistant->response();
}

QString User::assistantError() const
{
    return _assistant->error();
}

QVariantList User::assistantMessages() const
{
    return _assistant->messages();
}

bool User::assistantRequestInProgress() const
{
    return _assistant->requestInProgress();
}

void User::submitAssistantQuestion(const QString &question)
{
    // Returns no answer: progress, response and error are read through the getters above once
    // their change signals arrive.
    _assistant->submitQuestion(question);
}

void User::clearAssistantResponse()
{
    _assistant->clear();
}

QString User::assistantTaskTypeId(const QJsonDocument &json)
{
    // This and the helpers below read no member; they pass their arguments to UserAssistant, so
    // they work without an account.
    return UserAssistant::taskTypeId(json);
}

qint64 User::assistantScheduledTaskId(const QJsonDocument &json)
{
    return UserAssistant::scheduledTaskId(json);
}

std::optional<QString> User::assistantAnswer(const QJsonDocument &json, qint64 taskId)
{
    return UserAssistant::answer(json, taskId);
}

QVariantMap User::assistantMessage(const QString &role, const QString &text)
{
    return UserAssistant::message(role, text);
}

} // namespace Quarn
