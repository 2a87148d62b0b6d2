#include "user.h"

#include "accountavatarimageprovider.h"
#include "accountmanager.h"
#include "avatarjob.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "common/conflictnames.h"
#include "common/utility.h"
#include "configfile.h"
#include "filesystem.h"
#include "filetypeicon.h"
#include "foldercommands.h"
#include "guiutility.h"
#include "networkjobs.h"
#include "pushnotifications.h"
#include "syncfolders.h"
#include "systemutility.h"
#include "theme.h"
#include "trayhost.h"
#include "userassistant.h"
#include "usernotifications.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace Quarn {

namespace {
constexpr qint64 refreshThrottleMs = 15000;
constexpr qint64 trayErrorLifetimeMs = 600000;
constexpr int expiredActivitiesCheckMs = 60000;
const auto fixConflictVerb = QStringLiteral("FIX_CONFLICT_LOCALLY");

std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock;
    return clock;
}

constexpr std::chrono::milliseconds accountAlertInterval { 200 };

QDateTime nowInWholeSeconds()
{
    auto now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now;
}

ActivityLink actionLink(const QString &label, const QString &link, const QByteArray &verb)
{
    ActivityLink result;
    result.label = label;
    result.link = link;
    result.verb = verb;
    result.primary = true;
    return result;
}

// 0 none, 1 warning, 2 error.
int combine(int a, int b)
{
    return std::max(a, b);
}

SyncResult::Status effectiveStatus(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
        return result.hasUnresolvedConflicts() || result.hasInvalidNames() ? SyncResult::Problem : SyncResult::Success;
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    default:
        return result.status();
    }
}

int resultSeverity(SyncResult::Status status)
{
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        return 1;
    case SyncResult::Error:
    case SyncResult::SetupError:
        return 2;
    default:
        return 0;
    }
}

int itemSeverity(SyncFileItem::Status status)
{
    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return 2;
    case SyncFileItem::NoStatus:
    case SyncFileItem::Success:
        return 0;
    default:
        return status >= SyncFileItem::SoftError && status <= SyncFileItem::FileNameClash ? 1 : 0;
    }
}

// A relative path that names nothing above its start.
bool staysInside(const QString &relativePath)
{
    const auto parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::none_of(parts.begin(), parts.end(), [](const QString &part) { return part == QLatin1String(".."); });
}
} // namespace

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
    registerActivityMetaTypes();
    _notificationCheckTimer.setSingleShot(false);

    const auto *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this,
        [this](const QString &folder, const SyncFileItemPtr &item, ErrorCategory) { slotItemCompleted(folder, item); });
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(&_notificationCheckTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiredActivitiesCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    if (_account) {
        connect(_account.data(), &AccountState::stateChanged, this, [this] {
            if (isConnected()) {
                slotRefreshImmediately();
            }
        });
        connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
        connect(_account.data(), &AccountState::stateChanged, this, &User::updateAccountAlert);
        connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this,
            &User::desktopNotificationsAllowedChanged);
        connect(_account.data(), &AccountState::isConnectedChanged, this, [this] {
            updateSyncStatus();
            updateAccountAlert();
        });
    }
    if (const auto acc = account()) {
        connect(acc.data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
        connect(acc.data(), &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
        connect(acc.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
        connect(acc.data(), &Account::userStatusChanged, this, &User::statusChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::serverHasUserStatusChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::assistantStateChanged);
        connect(
            acc.data(), &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);
        connect(
            acc.data(), &Account::userCertificateNeedsMigrationChanged, this, &User::showCertificateMigrationNotice);
        // A lock lifted anywhere in the program is in the journal when the account tells.
        connect(acc.data(), &Account::lockFileSuccess, _activityModel, &ActivityListModel::removeLiftedLockRows,
            Qt::QueuedConnection);
    }

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, _notifications,
        &UserNotifications::sendNotificationRequest);
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [this] { _tray->requestSettings(); });
    connect(_activityModel, &ActivityListModel::hasSyncConflictsChanged, this, &User::updateAccountAlert);
    connect(_activityModel, &ActivityListModel::recentActivityPreviewDataChanged, this, &User::recentActivitiesChanged);
    connect(_activityModel, &ActivityListModel::notificationPreviewDataChanged, this, &User::trayNotificationsChanged);
    connect(_activityModel, &ActivityListModel::activityListChanged, this, &User::gatherAccountAlert);
    _accountAlertTimer.setSingleShot(true);
    connect(&_accountAlertTimer, &QTimer::timeout, this, [this] {
        if (_accountAlertStale) {
            updateAccountAlert();
            _accountAlertTimer.start(accountAlertInterval);
        }
    });

    connect(_assistant, &UserAssistant::questionChanged, this, &User::assistantQuestionChanged);
    connect(_assistant, &UserAssistant::responseChanged, this, &User::assistantResponseChanged);
    connect(_assistant, &UserAssistant::errorChanged, this, &User::assistantErrorChanged);
    connect(_assistant, &UserAssistant::messagesChanged, this, &User::assistantMessagesChanged);
    connect(_assistant, &UserAssistant::requestInProgressChanged, this, &User::assistantRequestInProgressChanged);

    connect(_folders, &SyncFolders::syncStateChanged, this, [this](const QString &alias) {
        if (alias.isEmpty() || ownsFolder(alias)) {
            updateSyncStatus();
            updateAccountAlert();
            // A run may have found a lock lifted on the server or ended.
            _activityModel->removeLiftedLockRows();
        }
    });
    connect(_folders, &SyncFolders::foldersChanged, this, &User::hasLocalFolderChanged);
    connect(folders, &SyncFolders::foldersChanged, this, [this] {
        updateSyncStatus();
        updateAccountAlert();
    });
    connect(folders, &SyncFolders::notificationRaised, this, &User::slotAddNotification);

    updateSyncStatus();
    updateAccountAlert();
}

User::~User() = default;

void User::setClock(std::function<qint64()> clock)
{
    clockFunction() = std::move(clock);
}

void User::setAssistantPollInterval(std::chrono::milliseconds interval)
{
    UserAssistant::setPollInterval(interval);
}

qint64 User::now()
{
    return clockFunction() ? clockFunction()() : QDateTime::currentMSecsSinceEpoch();
}

AccountPtr User::account() const
{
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
        url.setUserName({});
    }
    auto text = url.toString();
    if (shortened) {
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
    return _account && _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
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
    if (!_account || !acc || _account->isConnected() || acc->isPublicShareLink()) {
        return;
    }
    acc->resetRejectedCertificates();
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
    AccountManager::instance()->deleteAccount(_account.data());
    AccountManager::instance()->save(true);
}

// --- push and polling --------------------------------------------------------------------------------------

bool User::checkPushNotificationsReady()
{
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
    connect(
        acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications()
{
    const auto acc = account();
    if (!acc || !acc->pushNotifications() || !_pushConnections.isEmpty()) {
        return;
    }
    auto *push = acc->pushNotifications();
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
    _notificationCheckTimer.stop();
    connectPushNotifications();
}

void User::slotDisconnectPushNotifications()
{
    for (const auto &connection : std::as_const(_pushConnections)) {
        disconnect(connection);
    }
    _pushConnections.clear();
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushFilesChanges(Account *acc)
{
    if (!account() || !acc || acc->id() != account()->id()) {
        return;
    }
    qCInfo(lcActivity) << "Received push notification for file changes.";
}

void User::slotReceivedPushFileIdsChanges(Account *acc, const QList<qint64> &fileIds)
{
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
    if (checkPushNotificationsReady()) {
        return;
    }
    qCDebug(lcActivity) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _notificationCheckTimer.start(interval);
}

void User::slotRefresh()
{
    slotRefreshUserStatus();
    if (checkPushNotificationsReady()) {
        slotRefreshActivities();
        _lastNotificationCheck = -1;
        return;
    }
    if (_lastNotificationCheck >= 0 && now() - _lastNotificationCheck < refreshThrottleMs) {
        qCDebug(lcActivity) << "Do not check as last check is only secs ago: "
                            << (now() - _lastNotificationCheck) / 1000;
        return;
    }
    if (_account && _account->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        _lastNotificationCheck = now();
    }
}

void User::slotRefreshImmediately()
{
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

void User::slotRefreshActivitiesInitial()
{
    if (_account && _account->isConnected() && _tray->isAnyWindowOpen()) {
        _activityModel->slotRefreshActivityInitial();
    }
}

void User::slotRefreshActivityPreview()
{
    if (!_account || !_account->isConnected() || !_tray->isAnyWindowOpen()) {
        return;
    }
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
    const auto folder = _folders->record(alias);
    if (!folder) {
        return false;
    }
    if (shortGuiLocalPath) {
        *shortGuiLocalPath = folder->shortGuiLocalPath;
    }
    return folder->accountState == _account.data();
}

QVariantMap User::accountAlert() const
{
    return _accountAlertStale ? computeAccountAlert() : _accountAlert;
}

void User::gatherAccountAlert()
{
    if (_accountAlertTimer.isActive()) {
        _accountAlertStale = true;
        return;
    }
    updateAccountAlert();
    _accountAlertTimer.start(accountAlertInterval);
}

void User::updateAccountAlert()
{
    _accountAlertStale = false;
    const auto alert = computeAccountAlert();
    if (alert != _accountAlert) {
        _accountAlert = alert;
        Q_EMIT accountAlertChanged();
    }
}

QVariantMap User::computeAccountAlert() const
{
    QVariantMap alert;
    const auto warningIcon = Theme::instance()->warning();
    const auto triangle = QStringLiteral("exclamationmark.triangle");
    if (_activityModel->hasSyncConflicts()) {
        alert = { { QStringLiteral("title"), tr("Sync conflicts") }, { QStringLiteral("icon"), warningIcon },
            { QStringLiteral("systemIconName"), triangle } };
    } else if (needsToSignTermsOfService()) {
        alert = { { QStringLiteral("title"),
                      QCoreApplication::translate(
                          "Quarn::SyncStatusSummary", "You need to accept the terms of service") },
            { QStringLiteral("icon"), warningIcon }, { QStringLiteral("systemIconName"), triangle } };
    } else {
        auto severity = 0;
        const auto rows = _activityModel->activityList();
        for (const auto &row : rows) {
            if (severity == 2) {
                break;
            }
            if (row.type == Activity::SyncResultType) {
                severity = combine(severity, resultSeverity(row.syncResultStatus));
            } else if (row.type == Activity::SyncFileItemType) {
                severity = combine(severity, itemSeverity(row.syncFileItemStatus));
            }
        }
        // A folder whose run left conflicts: its files synced, a local edit waits in a conflict copy.
        auto folderConflicts = false;
        if (_account && _account->isConnected()) {
            const auto folders = _folders->folders();
            for (const auto &folder : folders) {
                if (severity == 2) {
                    break;
                }
                if (folder.accountState == _account.data()) {
                    const auto status = effectiveStatus(folder.syncResult);
                    folderConflicts = folderConflicts || status == SyncResult::Problem;
                    severity = combine(severity, resultSeverity(status));
                }
            }
        }
        if (severity < 2 && folderConflicts) {
            alert = { { QStringLiteral("title"), tr("Sync conflicts") }, { QStringLiteral("icon"), warningIcon },
                { QStringLiteral("systemIconName"), triangle } };
        } else if (severity == 2) {
            alert = { { QStringLiteral("title"),
                          QCoreApplication::translate("Quarn::SyncStatusSummary", "Some files couldn't be synced!") },
                { QStringLiteral("icon"), Theme::instance()->error() },
                { QStringLiteral("systemIconName"), triangle } };
        } else if (severity == 1) {
            alert = { { QStringLiteral("title"),
                          QCoreApplication::translate("Quarn::SyncStatusSummary", "Some files could not be synced!") },
                { QStringLiteral("icon"), warningIcon }, { QStringLiteral("systemIconName"), triangle } };
        }
    }
    return alert;
}

void User::updateSyncStatus()
{
    QUrl icon;
    auto ok = false;
    const auto folders = _folders->folders();
    if (!_account || !_account->isConnected()) {
        icon = Theme::instance()->offline();
    } else if (folders.isEmpty()) {
        icon = Theme::instance()->pause();
    } else {
        bool error = false, warning = false, paused = false, syncing = false, hasFolder = false;
        for (const auto &folder : folders) {
            if (folder.accountState != _account.data()) {
                continue;
            }
            hasFolder = true;
            switch (effectiveStatus(folder.syncResult)) {
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::Problem:
                warning = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::NotYetStarted:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            default:
                break;
            }
        }
        if (error) {
            icon = Theme::instance()->error();
        } else if (warning) {
            icon = Theme::instance()->warning();
        } else if (paused) {
            icon = Theme::instance()->pause();
        } else if (syncing) {
            icon = Theme::instance()->sync();
        } else if (hasFolder) {
            icon = Theme::instance()->ok();
            ok = true;
        } else {
            icon = Theme::instance()->pause();
        }
    }
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        Q_EMIT syncStatusChanged();
    }
}

// --- sync results and errors -------------------------------------------------------------------------------

void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    if (!item || !ownsFolder(folder)) {
        return;
    }
    if (item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_path)) {
        return;
    }
    processCompletedSyncItem(folder, item);
}

void User::processCompletedSyncItem(const QString &folderAlias, const SyncFileItemPtr &item)
{
    const auto acc = account();
    if (!acc || !item) {
        return;
    }
    if (item->_direction == SyncFileItem::Down && item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC) {
        qCDebug(lcActivity) << "Skipping activities about changes coming from server.";
        return;
    }
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.syncFileItemStatus = item->_status;
    activity.dateTime = QDateTime::currentDateTime();
    activity.message = item->_initialPath;
    activity.link = acc->url();
    activity.accountName = acc->displayName();
    activity.file = item->_path;
    activity.folder = folderAlias;
    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE:
        activity.activityTypeText = QStringLiteral("file_deleted");
        break;
    case ROdidEnums::RODID_INSTRUCTION_NEW:
        activity.activityTypeText = QStringLiteral("file_created");
        break;
    case ROdidEnums::RODID_INSTRUCTION_RENAME:
        activity.activityTypeText = QStringLiteral("file_renamed");
        break;
    default:
        activity.activityTypeText = QStringLiteral("file_changed");
        break;
    }
    const auto fileName = QFileInfo(item->_initialPath).fileName();

    if (item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        qCInfo(lcActivity) << "Item " << item->_path << " retrieved resulted in error " << item->_errorString;
        activity.subject = item->_errorString;
        activity.id = UserNotifications::idFromText(activity.subject + activity.message);
        // What each run says again of the same file is one row, the latest.
        _activityModel->removeActivityFromActivityList(activity);
        switch (item->_status) {
        case SyncFileItem::Conflict:
        case SyncFileItem::FileNameClash:
            activity.links << actionLink(tr("Resolve conflict"), activity.link.toString(), fixConflictVerb.toUtf8());
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        case SyncFileItem::FileIgnored:
            if (item->_errorString.isEmpty()) {
                return;
            }
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
            activity.links << actionLink(tr("Rename file"), activity.link.toString(), "RENAME_LOCAL_FILE");
            _notifications->showDesktopNotification(item->_path, item->_errorString, activity.id);
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        default:
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        }
        return;
    }

    qCDebug(lcActivity) << "Item " << item->_path << " retrieved successfully.";
    if (item->_direction == SyncFileItem::Up) {
        if (activity.activityTypeText == QLatin1String("file_renamed")) {
            activity.message = QObject::tr("You renamed %1").arg(fileName);
        } else if (activity.activityTypeText == QLatin1String("file_deleted")) {
            activity.message = QObject::tr("You deleted %1").arg(fileName);
        } else if (activity.activityTypeText == QLatin1String("file_created")) {
            activity.message = QObject::tr("You created %1").arg(fileName);
        } else {
            activity.message = QObject::tr("You changed %1").arg(fileName);
        }
    } else if (item->_excludedBySelectiveSync && item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
        // Unticked in "Choose what to sync": the copy here went, the server keeps the file.
        activity.message = QObject::tr("Removed %1 from this computer: its folder is no longer synced").arg(fileName);
    } else {
        activity.message = QObject::tr("Synced %1").arg(fileName);
    }

    if (activity.activityTypeText != QLatin1String("file_deleted") && !item->isEmpty()) {
        QString remotePath;
        if (const auto folder = _folders->record(folderAlias)) {
            remotePath = Utility::trailingSlashPath(folder->remotePath);
        }
        const auto localFiles = _folders->findFileInLocalFolders(remotePath + item->_path, acc);
        if (!localFiles.isEmpty()) {
            const auto record = item->toSyncJournalFileRecordWithInode(localFiles.first());
            if (record._type != ROdidEnums::ItemTypeVirtualFile
                && record._type != ROdidEnums::ItemTypeVirtualFileDownload) {
                const auto mimeType = _mimeDb.mimeTypeForFile(localFiles.first());
                PreviewData preview;
                const auto isDirectory = item->_type == ROdidEnums::ItemTypeDirectory
                    || item->_type == ROdidEnums::ItemTypeVirtualDirectory;
                preview.source = acc->url().toString()
                    + (isDirectory ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                   : serverFileTypeIconPath(mimeType));
                preview.mimeType = mimeType.name();
                preview.isMimeTypeIcon = true;
                preview.filename = fileName;
                activity.previews << preview;
            }
        }
    }
    _activityModel->addSyncFileItemToActivityList(activity);
}

void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconcile) {
        const auto folders = _folders->folders();
        const auto it = std::find_if(folders.begin(), folders.end(), [&](const auto &f) { return f.alias == folder; });
        if (it == folders.end()) {
            return;
        }
        auto *syncFolders = _folders;
        const auto errors = _activityModel->errorActivities();
        for (const auto &activity : errors) {
            if (activity.expiresAtMsecs != -1 || activity.folder != folder) {
                continue;
            }
            if (syncFolders->lastLocalDiscoveryStyle(folder)
                == LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem) {
                const auto path = it->path + activity.file;
                if (FileSystem::fileExists(path)) {
                    auto directory = QFileInfo(activity.file).dir().path();
                    if (directory == QLatin1String(".")) {
                        directory.clear();
                    }
                    if (syncFolders->shouldDiscoverLocally(folder, directory)) {
                        _activityModel->removeActivityFromActivityList(activity);
                    }
                } else {
                    _activityModel->removeActivityFromActivityList(activity);
                }
            } else {
                _activityModel->removeActivityFromActivityList(activity);
            }
        }
    }
    if (progress.status() == ProgressInfo::Done) {
        QStringList conflicts;
        const auto errors = _activityModel->errorActivities();
        for (const auto &activity : errors) {
            if (activity.folder == folder && activity.syncFileItemStatus == SyncFileItem::Conflict) {
                conflicts << activity.file;
            }
        }
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folder, conflicts);
    }
}

void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    QString shortPath;
    const auto acc = account();
    if (!acc || !ownsFolder(folderAlias, &shortPath)) {
        return;
    }
    qCWarning(lcActivity) << "Item " << shortPath << " retrieved resulted in " << message;
    Activity activity;
    activity.type = Activity::SyncResultType;
    activity.syncResultStatus = SyncResult::Error;
    activity.dateTime = nowInWholeSeconds();
    activity.subject = message;
    activity.message = shortPath;
    activity.link = QUrl(shortPath);
    activity.accountName = acc->displayName();
    activity.folder = folderAlias;
    // The same failure of the folder's runs is one row, the latest.
    activity.id = UserNotifications::idFromText(folderAlias + QLatin1Char('\n') + message);
    auto type = ActivityListModel::SyncError;
    if (category == ErrorCategory::NetworkError && !_account->isConnected()) {
        // The account is offline and the tray says why; the run's own failure waits until that has lasted.
        type = ActivityListModel::NetworkError;
    } else if (category == ErrorCategory::InsufficientRemoteStorage) {
        QString localPath;
        const auto folders = _folders->folders();
        for (const auto &folder : folders) {
            if (folder.alias == folderAlias) {
                localPath = folder.path;
            }
        }
        activity.links << actionLink(tr("Retry all uploads"), localPath, QByteArray());
    }
    // While the account is connected the tray's status points below for the run's errors: a run that failed
    // as a whole, also for want of the server, is one of them, shown once with its latest time.
    if (type == ActivityListModel::SyncError) {
        _activityModel->removeActivityFromActivityList(activity);
    }
    _activityModel->addErrorToActivityList(activity, type);
}

void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    QString shortPath;
    const auto acc = account();
    if (!acc || !ownsFolder(folderAlias, &shortPath)) {
        return;
    }
    qCWarning(lcActivity) << "Item " << shortPath << " retrieved resulted in " << errorMessage;
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.syncFileItemStatus = status;
    activity.dateTime = nowInWholeSeconds();
    activity.expiresAtMsecs = now() + trayErrorLifetimeMs;
    activity.subject = subject.isEmpty() ? shortPath : subject;
    activity.message = errorMessage;
    activity.link = QUrl(shortPath);
    activity.accountName = acc->displayName();
    activity.folder = folderAlias;
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        activity.links << actionLink(tr("Resolve conflict"), activity.link.toString(), fixConflictVerb.toUtf8());
    }
    activity.id = UserNotifications::idFromText(activity.subject + activity.message);
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
    if (!subject.isEmpty() && activity.links.isEmpty()) {
        // An error with a title of its own: the notification says what happened, not only that something did.
        const auto body = AccountManager::instance()->accounts().size() == 1
            ? activity.message
            : activity.accountName + QStringLiteral(": ") + activity.message;
        _notifications->showDesktopNotification(activity.subject, body, activity.id);
    } else {
        _notifications->showDesktopNotification(activity);
    }
    if (!_expiredActivitiesCheckTimer.isActive()) {
        _expiredActivitiesCheckTimer.start(expiredActivitiesCheckMs);
    }
}

void User::slotCheckExpiredActivities()
{
    const auto errors = _activityModel->errorActivities();
    const auto current = now();
    for (const auto &activity : errors) {
        if (activity.expiresAtMsecs > 0 && activity.expiresAtMsecs <= current) {
            _activityModel->removeActivityFromActivityList(activity);
        }
    }
    if (_activityModel->errorActivities().isEmpty()) {
        _expiredActivitiesCheckTimer.stop();
    }
}

void User::showCertificateMigrationNotice()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    Activity activity;
    activity.type = Activity::OpenSettingsNotificationType;
    activity.subject = tr("End-to-end certificate needs to be migrated to a new one");
    activity.message = tr("Trigger the migration");
    activity.shouldNotify = true;
    activity.dateTime = nowInWholeSeconds();
    activity.accountName = acc->displayName();
    activity.id = static_cast<qint64>(qHash(QStringLiteral("migrate-certificate"), 0));
    _activityModel->removeActivityFromActivityList(activity);
    if (acc->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(activity);
        _notifications->showDesktopNotification(activity);
    }
}

// --- team folders, quota and folder opening ----------------------------------------------------------------

QString User::getFolder() const
{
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
    const auto acc = account();
    if (acc && acc->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (!_groupFolders.isEmpty()) {
        _groupFolders.clear();
        Q_EMIT groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    const auto url = Utility::concatUrlPath(acc->url(), QStringLiteral("/index.php/apps/groupfolders/folders"), query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = acc->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    if (!reply) {
        qCWarning(lcActivity) << "Team folders fetch error";
        return;
    }
    const auto old = _groupFolders;
    _groupFolders.clear();
    const auto body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcActivity) << "Team folders fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        if (!old.isEmpty()) {
            Q_EMIT groupFoldersChanged();
        }
        return;
    }
    QJsonParseError error;
    const auto json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcActivity) << "Team folders JSON parse error" << error.error << error.errorString();
        if (!old.isEmpty()) {
            Q_EMIT groupFoldersChanged();
        }
        return;
    }
    for (const auto &folder : groupFoldersFromReply(json)) {
        _groupFolders.append(QVariant::fromValue(folder));
    }
    if (!_groupFolders.isEmpty() && hasLocalFolder()) {
        prependLocalFolderEntry();
    }
    auto changed = old.size() != _groupFolders.size();
    for (qsizetype i = 0; !changed && i < old.size(); ++i) {
        changed = !(old.at(i).value<TrayFolderInfo>() == _groupFolders.at(i).value<TrayFolderInfo>());
    }
    if (changed) {
        Q_EMIT groupFoldersChanged();
    }
}

QList<TrayFolderInfo> User::groupFoldersFromReply(const QJsonDocument &json)
{
    QList<TrayFolderInfo> folders;
    const auto data
        = json.object().toVariantMap().value(QStringLiteral("ocs")).toMap().value(QStringLiteral("data")).toMap();
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const auto mountPoint = it.value().toMap().value(QStringLiteral("mount_point")).toString();
        auto parts = mountPoint.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            continue;
        }
        // Runs of "/" count as one, a leading one stays.
        const auto fullPath = (mountPoint.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString())
            + parts.join(QLatin1Char('/'));
        const auto name = parts.takeLast();
        folders.append(TrayFolderInfo(name, parts.join(QLatin1Char('/')), fullPath, TrayFolderInfo::GroupFolder));
    }
    std::sort(folders.begin(), folders.end(),
        [](const TrayFolderInfo &a, const TrayFolderInfo &b) { return a.fullPath < b.fullPath; });
    return folders;
}

void User::prependLocalFolderEntry()
{
    if (_groupFolders.isEmpty() || !_groupFolders.first().value<TrayFolderInfo>().isGroupFolder()) {
        return;
    }
    const auto alias = getFolder();
    const auto folders = _folders->folders();
    const auto it = std::find_if(folders.begin(), folders.end(), [&](const auto &f) { return f.alias == alias; });
    if (it == folders.end()) {
        return;
    }
    auto parts = it->path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        parts.removeLast();
    }
    const auto parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _groupFolders.prepend(
        QVariant::fromValue(TrayFolderInfo(it->shortGuiLocalPath, parentPath, it->path, TrayFolderInfo::Folder)));
}

void User::slotQuotaChanged(qint64 usedBytes, qint64 availableBytes)
{
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaActivity);
        return;
    }
    const auto total = usedBytes + availableBytes;
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications()) {
        return;
    }
    const auto percent = std::min(100, static_cast<int>(std::round(static_cast<double>(usedBytes) / total * 100.0)));
    qCDebug(lcActivity) << tr("Quota is updated; %1 percent of the total space is used.").arg(percent);
    auto threshold = 0;
    if (_lastQuotaPercent < 95) {
        if (_lastQuotaPercent < 80 && percent >= 80) {
            threshold = 80;
        }
        if (_lastQuotaPercent < 90 && percent >= 90) {
            threshold = 90;
        }
        if (percent >= 95) {
            threshold = 95;
        }
    }
    if (threshold == 0) {
        _lastQuotaPercent = percent;
        return;
    }
    _activityModel->removeActivityFromActivityList(_quotaActivity);
    _quotaActivity.type = Activity::OpenSettingsNotificationType;
    _quotaActivity.dateTime = nowInWholeSeconds();
    _quotaActivity.subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
    _quotaActivity.accountName = account() ? account()->displayName() : QString();
    _quotaActivity.id = static_cast<qint64>(qHash(now(), 0));
    _notifications->showDesktopNotification(_quotaActivity);
    _activityModel->addNotificationToActivityList(_quotaActivity);
    _lastQuotaPercent = percent;
}

void User::forceSyncNow() const
{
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
        if (folder.alias == alias && !alias.isEmpty()) {
            _tray->revealLocalPath(folder.path);
            return;
        }
    }
}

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
    const auto remoteWithSlash = Utility::trailingSlashPath(remote);
    std::optional<QString> relative;
    if (remote == QLatin1String("/")) {
        relative = fullRemotePath;
    } else if (fullRemotePath.startsWith(remoteWithSlash)) {
        relative = fullRemotePath.mid(remoteWithSlash.size());
    }
    if (relative) {
        while (relative->startsWith(QLatin1Char('/'))) {
            relative->remove(0, 1);
        }
    }
    // Only paths inside the sync folder are opened locally; the server's web interface shows the rest.
    if (relative && staysInside(*relative)) {
        if (const auto recordPath = _folders->journalRecordPath(alias, *relative);
            recordPath && staysInside(*recordPath)) {
            const auto localPath = QDir::cleanPath(it->path + *recordPath);
            if (localPath.startsWith(QDir::cleanPath(it->path))) {
                qCInfo(lcActivity) << "Opening locally a folder" << fullRemotePath;
                _tray->revealLocalPath(localPath);
                return;
            }
        }
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    auto url = Utility::concatUrlPath(acc->url(), QStringLiteral("/index.php/apps/files/"), query);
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
    _assistant->submitQuestion(question);
}

void User::clearAssistantResponse()
{
    _assistant->clear();
}

QString User::assistantTaskTypeId(const QJsonDocument &json)
{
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
