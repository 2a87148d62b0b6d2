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
#include "logger.h"
#include "networkjobs.h"
#include "notificationconfirmjob.h"
#include "notificationhandler.h"
#include "notificationkind.h"
#include "ocsassistantconnector.h"
#include "pushnotifications.h"
#include "syncfolders.h"
#include "systemutility.h"
#include "theme.h"
#include "trayhost.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace Quarn {

namespace {
constexpr qint64 refreshThrottleMs = 15000;
constexpr qint64 notifiedSetLifetimeMs = 3600000;
constexpr qint64 trayErrorLifetimeMs = 600000;
constexpr int expiredActivitiesCheckMs = 60000;
// An answer of this many notifications or more leaves megabytes of freed memory behind.
constexpr qsizetype largeNotificationAnswer = 1000;
constexpr int releaseMemoryAfterAnswerMs = 2000;
// The account's setting that keeps the ids of the announced server notifications across starts.
const auto announcedNotificationsKey = QStringLiteral("announcedNotifications");
// The subjects a desktop notification of several notifications names.
constexpr int batchNotificationSubjects = 3;
const auto fixConflictVerb = QStringLiteral("FIX_CONFLICT_LOCALLY");

std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock;
    return clock;
}

constexpr std::chrono::milliseconds accountAlertInterval { 200 };

std::chrono::milliseconds &assistantPollInterval()
{
    static std::chrono::milliseconds interval { 2000 };
    return interval;
}

// Equal texts give equal ids, so that one error is shown once while the notified set lasts.
qint64 idFromText(const QString &text)
{
    const auto low = static_cast<quint32>(qHash(text, 0));
    return static_cast<qint64>(static_cast<qint32>(0u - low));
}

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

// The "data" object of an OCS reply.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

// A task id the server sent: a JSON number that is a positive whole number within the range a double holds
// exactly; -1 for anything else, which no task of this client has.
qint64 taskIdOf(const QJsonValue &value)
{
    constexpr double largestExact = 9007199254740992.0; // 2^53
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !(number >= 1 && number <= largestExact) || std::trunc(number) != number) {
        return -1;
    }
    return static_cast<qint64>(number);
}

bool assistantTaskStillRunning(const QJsonObject &task)
{
    if (!task.contains(QLatin1String("status"))) {
        return true;
    }
    const auto status = task.value(QLatin1String("status")).toString();
    qCDebug(lcActivity) << "Assistant task status:" << status;
    return status != QLatin1String("STATUS_FAILED") && status != QLatin1String("STATUS_SUCCESSFUL");
}

QString firstString(const QJsonObject &object, std::initializer_list<QLatin1String> keys)
{
    for (const auto &key : keys) {
        if (object.value(key).isString()) {
            return object.value(key).toString();
        }
    }
    return {};
}

QString assistantTaskOutputText(const QJsonObject &task)
{
    const auto output = task.value(QLatin1String("output"));
    if (output.isString()) {
        return output.toString();
    }
    if (!output.isObject()) {
        return {};
    }
    const auto outer = output.toObject();
    const auto inner = outer.value(QLatin1String("output"));
    if (inner.isString()) {
        return inner.toString();
    }
    if (inner.isObject()) {
        const auto text = firstString(inner.toObject(), { QLatin1String("text"), QLatin1String("answer") });
        if (!text.isEmpty() || inner.toObject().value(QLatin1String("text")).isString()
            || inner.toObject().value(QLatin1String("answer")).isString()) {
            return text;
        }
    }
    return firstString(outer, { QLatin1String("text"), QLatin1String("answer") });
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

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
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

    _assistantPollTimer.setInterval(assistantPollInterval());
    _assistantPollTimer.setSingleShot(false);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);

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
    assistantPollInterval() = interval;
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

bool User::isAssistantEnabled() const
{
    const auto acc = account();
    return acc && acc->capabilities().bmAssistantEnabled();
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
        activity.id = idFromText(activity.subject + activity.message);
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
            showDesktopNotification(item->_path, item->_errorString, activity.id);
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
    activity.id = idFromText(folderAlias + QLatin1Char('\n') + message);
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
    activity.id = idFromText(activity.subject + activity.message);
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
    if (!subject.isEmpty() && activity.links.isEmpty()) {
        // An error with a title of its own: the notification says what happened, not only that something did.
        const auto body = AccountManager::instance()->accounts().size() == 1
            ? activity.message
            : activity.accountName + QStringLiteral(": ") + activity.message;
        showDesktopNotification(activity.subject, body, activity.id);
    } else {
        showDesktopNotification(activity);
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
        showDesktopNotification(activity);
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

QString User::assistantTaskTypeId(const QJsonDocument &json)
{
    const auto types = ocsData(json).value(QLatin1String("types")).toObject();
    QString result;
    for (auto it = types.begin(); it != types.end(); ++it) {
        if (it.key().isEmpty()) {
            continue;
        }
        if (it.key() == QLatin1String("core:text2text:chat")) {
            result = it.key();
            break;
        }
        if (it.key() == QLatin1String("core:text2text")) {
            result = it.key();
        }
    }
    qCDebug(lcActivity) << "Assistant task type:" << result;
    return result;
}

qint64 User::assistantScheduledTaskId(const QJsonDocument &json)
{
    return taskIdOf(ocsData(json).value(QLatin1String("task")).toObject().value(QLatin1String("id")));
}

std::optional<QString> User::assistantAnswer(const QJsonDocument &json, qint64 taskId)
{
    const auto tasks = ocsData(json).value(QLatin1String("tasks")).toArray();
    for (const auto &value : tasks) {
        const auto task = value.toObject();
        if (taskIdOf(task.value(QLatin1String("id"))) != taskId) {
            continue;
        }
        if (assistantTaskStillRunning(task)) {
            return std::nullopt;
        }
        return assistantTaskOutputText(task);
    }
    return std::nullopt;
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
    showDesktopNotification(_quotaActivity);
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

namespace {
// Opens a sample incoming call for development through the tray, once per process; true once it has run.
bool runDebugCallNotification(AccountState *accountState, TrayHost &tray)
{
    if (!qEnvironmentVariableIsSet("BRELMONT_DEBUG_CALL_NOTIFICATION")) {
        return false;
    }
    if (!accountState || !accountState->account()) {
        return true;
    }
    const auto acc = accountState->account();
    Activity call;
    call.id = -QDateTime::currentMSecsSinceEpoch();
    call.objectType = QStringLiteral("call");
    call.subject = QStringLiteral("Sam Sample would like to talk with you");
    call.shouldNotify = true;
    call.dateTime = QDateTime::currentDateTime();
    call.accountName = acc->displayName();
    call.confloNotificationData.conversationToken = QStringLiteral("debug-call");
    const auto avatar = qEnvironmentVariable("BRELMONT_DEBUG_CALL_NOTIFICATION_AVATAR_URL");
    if (!avatar.isEmpty()) {
        call.confloNotificationData.userAvatar = avatar;
    } else if (!acc->url().isEmpty() && !acc->davUser().isEmpty()) {
        call.confloNotificationData.userAvatar
            = acc->url().toString() + QStringLiteral("/index.php/avatar/") + acc->davUser() + QStringLiteral("/128");
    }
    ActivityLink answer;
    answer.label = QObject::tr("Answer");
    answer.link = acc->url().toString();
    answer.verb = "WEB";
    answer.primary = true;
    call.links << answer;
    tray.createCallDialog(call, AccountStatePtr(accountState));
    return true;
}
} // namespace

void User::slotRefreshNotifications()
{
    static bool debugCallDone = false;
    if (!debugCallDone) {
        debugCallDone = runDebugCallNotification(_account.data(), *_tray);
    }
    if (_notificationRequestsRunning != 0) {
        qCWarning(lcActivity) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchRunning) {
        qCDebug(lcActivity) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_account.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    _notificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _notificationFetchRunning = false;
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    readAnnouncedServerNotifications();
    // Whatever the list announces, what it announced is kept once it is done.
    const auto keep = qScopeGuard([this, &list] { keepAnnouncedServerNotifications(list); });
    _activityModel->removeOutdatedNotifications(list);
    // The list holds every notification of the reply, added at once. "Do not disturb" and the other reasons
    // to keep quiet silence the balloons below, not the list; only server notifications switched off in the
    // settings keep them out of it.
    if (ConfigFile().optionalServerNotifications()) {
        _activityModel->addNotificationsToActivityList(list);
    }
    if (list.size() >= largeNotificationAnswer) {
        // The answer's body and document go once the fetch has ended; what they took goes back to the system
        // then, as after a sync run, instead of staying with the program.
        QTimer::singleShot(releaseMemoryAfterAnswerMs, this, [] { Utility::releaseFreeMemory(); });
    }
    ActivityList toNotify;
    for (const auto &activity : list) {
        if (!activity.shouldNotify) {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
            continue;
        }
        if (notificationAlreadyShown(activity.id) || _announcedServerNotifications.contains(activity.id)) {
            qCInfo(lcActivity) << "Ignoring already notified activity with id=" << activity.id
                               << " objectType=" << activity.objectType;
            continue;
        }
        toNotify << activity;
    }
    if (toNotify.size() == 1) {
        const auto &activity = toNotify.first();
        if (activity.kind().chatBalloon) {
            showDesktopConfloNotification(activity);
        } else {
            const auto message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accountName;
            showDesktopNotification(activity.subject, message, activity.id);
        }
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

void User::readAnnouncedServerNotifications()
{
    if (_announcedServerNotificationsRead || !_account) {
        return;
    }
    _announcedServerNotificationsRead = true;
    const auto ids = _account->settings()->value(announcedNotificationsKey).toStringList();
    for (const auto &text : ids) {
        bool ok = false;
        const auto id = text.toLongLong(&ok);
        if (ok) {
            _announcedServerNotifications.insert(id);
        }
    }
}

void User::keepAnnouncedServerNotifications(const ActivityList &list)
{
    // Only ids the server still lists: the set never grows beyond one list.
    QSet<qint64> announced;
    for (const auto &activity : list) {
        if (_announcedServerNotifications.contains(activity.id) || _notifiedNotifications.contains(activity.id)) {
            announced.insert(activity.id);
        }
    }
    if (announced == _announcedServerNotifications || !_account) {
        return;
    }
    _announcedServerNotifications = announced;
    auto ids = announced.values();
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    texts.reserve(ids.size());
    for (const auto id : std::as_const(ids)) {
        texts << QString::number(id);
    }
    auto settings = _account->settings();
    if (texts.isEmpty()) {
        settings->remove(announcedNotificationsKey);
    } else {
        settings->setValue(announcedNotificationsKey, texts);
    }
}

bool User::canShowNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !notificationAlreadyShown(id);
}

bool User::notificationAlreadyShown(qint64 id)
{
    checkNotifiedNotifications();
    return _notifiedNotifications.contains(id);
}

void User::checkNotifiedNotifications()
{
    // Before the first single notification there is no age to go by: the set is kept.
    if (_lastDesktopNotification >= 0 && now() - _lastDesktopNotification > notifiedSetLifetimeMs) {
        _notifiedNotifications.clear();
    }
}

void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId)) {
        return;
    }
    _notifiedNotifications.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _lastDesktopNotification = now();
}

void User::showDesktopNotification(const Activity &activity)
{
    const auto message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accountName;
    if (!activity.links.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
    }
    showDesktopNotification(activity.subject, message, activity.id);
}

void User::showDesktopNotification(const ActivityList &activityList)
{
    const auto count = static_cast<int>(activityList.size());
    const auto title = Utility::countedText(tr("%n notification(s)", nullptr, count), count);
    if (!canShowNotification(idFromText(title))) {
        return;
    }
    // The body names the newest few, under the account's name when there are several accounts.
    QStringList lines;
    if (AccountManager::instance()->accounts().size() >= 2 && !activityList.isEmpty()) {
        lines << activityList.first().accountName;
    }
    auto newestFirst = activityList;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
        [](const Activity &a, const Activity &b) { return a.dateTime > b.dateTime; });
    const auto named = std::min(count, batchNotificationSubjects);
    for (int i = 0; i < named; ++i) {
        lines << newestFirst.at(i).subject;
    }
    if (count > named) {
        lines << Utility::countedText(tr("and %n more", nullptr, count - named), count - named);
    }
    Logger::instance()->postGuiLog(title, lines.join(QLatin1Char('\n')));
    // The rows are there already (slotBuildNotificationDisplay adds the whole list at once).
    for (const auto &activity : activityList) {
        _notifiedNotifications.insert(activity.id);
    }
}

void User::showDesktopConfloNotification(const Activity &activity)
{
    if (!canShowNotification(activity.id) || !ConfigFile().showChatNotifications()) {
        return;
    }
    if (activity.confloNotificationData.messageId.isEmpty()) {
        showDesktopNotification(activity.subject, activity.message, activity.id);
        return;
    }
    _notifiedNotifications.insert(activity.id);
    _tray->showConfloMessage(activity.subject, activity.message,
        activity.confloNotificationData.messageId, activity.confloNotificationData.conversationToken, _account);
    _lastDesktopNotification = now();
}

void User::slotAddNotification(const QString &folderAlias, const Activity &activity)
{
    if (!ownsFolder(folderAlias) || _notifiedNotifications.contains(activity.id)) {
        return;
    }
    _notifiedNotifications.insert(activity.id);
    _activityModel->addNotificationToActivityList(activity);
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    const auto acc = account();
    const auto connector = acc ? acc->userStatusConnector() : nullptr;
    if (connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb) {
        return;
    }
    const ConfigFile config;
    if (!config.optionalServerNotifications() || !config.showCallNotifications() || !isDesktopNotificationsAllowed()) {
        return;
    }
    for (const auto &activity : list) {
        if (activity.shouldNotify) {
            _tray->createCallDialog(activity, _account);
        } else {
            qCDebug(lcActivity) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
        }
    }
}

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    qCInfo(lcActivity) << "Server Notification Request " << verb << link << "on account" << accountName;
    static const QList<QByteArray> validVerbs { "GET", "PUT", "POST", "DELETE" };
    if (!validVerbs.contains(verb)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    const auto state = AccountManager::instance()->account(accountName);
    if (!state || !state->account()) {
        return;
    }
    auto *job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(QUrl(link), verb);
    job->setProperty("activityRow", row);
    // The row may move before the answer comes; the answer removes the entry it was sent for.
    job->setProperty("activity", QVariant::fromValue(_activityModel->activityAt(row)));
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    job->start();
    ++_notificationRequestsRunning;
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender())) {
        return;
    }
    const auto code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotEndNotificationRequest(code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender())) {
        return;
    }
    slotEndNotificationRequest(replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

void User::slotEndNotificationRequest(int replyCode)
{
    _notificationRequestsRunning = std::max(0, _notificationRequestsRunning - 1);
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCWarning(lcActivity) << "Notification Request to Server succeeded, rebuilding list.";
        const auto recorded = sender() ? sender()->property("activity") : QVariant();
        if (recorded.isValid()) {
            _activityModel->removeActivityFromActivityList(recorded.value<Activity>());
        } else if (sender()) {
            _activityModel->removeActivityFromActivityList(sender()->property("activityRow").toInt());
        }
        return;
    }
    qCWarning(lcActivity) << "Notification Request to Server failed, leave notification visible.";
}

// --- assistant ---------------------------------------------------------------------------------------------

QStringList User::assistantHistory() const
{
    QStringList history;
    for (const auto &entry : _assistantMessages) {
        const auto message = entry.toMap();
        const auto text = message.value(QStringLiteral("text")).toString();
        if (text.isEmpty()) {
            continue;
        }
        const auto role = message.value(QStringLiteral("role")).toString() == QLatin1String("assistant")
            ? QStringLiteral("assistant")
            : QStringLiteral("human");
        history << QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("content"), text }, { QStringLiteral("role"), role } })
                .toJson(QJsonDocument::Compact));
    }
    return history;
}

void User::scheduleAssistantQuestion()
{
    _assistantAwaitingSchedule = true;
    _assistantConnector->scheduleTask(
        _assistantQuestion, _assistantTaskTypeId, assistantHistory(), QStringLiteral("assistant"), QString());
}

void User::submitAssistantQuestion(const QString &question)
{
    const auto trimmed = question.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!isAssistantEnabled()) {
        _assistantError = tr("Assistant is not available for this account.");
        Q_EMIT assistantErrorChanged();
        return;
    }
    if (_assistantRequestInProgress) {
        _assistantError = tr("Assistant is already processing a request.");
        Q_EMIT assistantErrorChanged();
        return;
    }
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(
            _assistantConnector, &OcsAssistantConnector::taskTypesFetched, this, &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector, &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector, &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector, &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }
    const auto history = assistantHistory();
    _assistantQuestion = trimmed;
    Q_EMIT assistantQuestionChanged();
    _assistantError.clear();
    Q_EMIT assistantErrorChanged();
    _assistantResponse = tr("Sending your request") + QChar(0x00A0) + QChar(0x2026);
    Q_EMIT assistantResponseChanged();
    _assistantMessages.append(assistantMessage(QStringLiteral("user"), trimmed));
    Q_EMIT assistantMessagesChanged();
    _assistantRequestInProgress = true;
    Q_EMIT assistantRequestInProgressChanged();
    _assistantPollAttempts = 0;
    _assistantTaskId = -1;
    if (_assistantTaskTypeId.isEmpty()) {
        _assistantConnector->fetchTaskTypes();
    } else {
        _assistantAwaitingSchedule = true;
        _assistantConnector->scheduleTask(
            trimmed, _assistantTaskTypeId, history, QStringLiteral("assistant"), QString());
    }
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    _assistantTaskTypeId = assistantTaskTypeId(json);
    if (!_assistantRequestInProgress) {
        // Cleared meanwhile: the types are kept, the question is not sent.
        return;
    }
    if (_assistantTaskTypeId.isEmpty()) {
        _assistantError = tr("No supported assistant task types were returned.");
        Q_EMIT assistantErrorChanged();
        _assistantRequestInProgress = false;
        Q_EMIT assistantRequestInProgressChanged();
        return;
    }
    scheduleAssistantQuestion();
}

void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    const auto taskId = assistantScheduledTaskId(json);
    if (!_assistantAwaitingSchedule || !_assistantRequestInProgress) {
        // The conversation was cleared or gave up while the task was scheduled: withdraw the task again.
        _assistantAwaitingSchedule = false;
        if (taskId > 0 && _assistantConnector) {
            _assistantConnector->deleteTask(taskId);
        }
        return;
    }
    _assistantAwaitingSchedule = false;
    if (taskId < 1) {
        // Without an id no task can be told apart from another client's.
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    _assistantTaskId = taskId;
    _assistantResponse = tr("Waiting for the assistant response") + QChar(0x2026);
    Q_EMIT assistantResponseChanged();
    _assistantPollAttempts = 0;
    if (!_assistantPollTimer.isActive()) {
        _assistantPollTimer.start();
    }
}

void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskTypeId.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    if (_assistantPollAttempts < _assistantMaxPollAttempts) {
        ++_assistantPollAttempts;
        _assistantConnector->fetchTasks(_assistantTaskTypeId);
        return;
    }
    _assistantPollTimer.stop();
    _assistantRequestInProgress = false;
    Q_EMIT assistantRequestInProgressChanged();
    _assistantResponse = tr("No response yet. Please try again later.");
    Q_EMIT assistantResponseChanged();
}

void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // Only the task this client scheduled, and only while its question is still open: a late answer after a
    // clear or a time-out, or another client's task of the same type, changes nothing.
    if (!_assistantRequestInProgress || _assistantTaskId < 1) {
        return;
    }
    const auto answer = assistantAnswer(json, _assistantTaskId);
    if (!answer) {
        if (!_assistantPollTimer.isActive()) {
            _assistantPollAttempts = 0;
            _assistantPollTimer.start();
        }
        return;
    }
    _assistantPollTimer.stop();
    _assistantResponse = *answer;
    Q_EMIT assistantResponseChanged();
    _assistantMessages.append(assistantMessage(QStringLiteral("assistant"), *answer));
    Q_EMIT assistantMessagesChanged();
    _assistantResponse.clear();
    Q_EMIT assistantResponseChanged();
    _assistantRequestInProgress = false;
    Q_EMIT assistantRequestInProgressChanged();
    const auto finishedTask = _assistantTaskId;
    _assistantTaskId = -1;
    _assistantConnector->deleteTask(finishedTask);
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
    }
}

void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    _assistantPollTimer.stop();
    _assistantAwaitingSchedule = false;
    if (_assistantRequestInProgress) {
        _assistantRequestInProgress = false;
        Q_EMIT assistantRequestInProgressChanged();
    }
    const auto error = tr("Assistant request failed (%1).").arg(statusCode);
    if (error != _assistantError) {
        _assistantError = error;
        Q_EMIT assistantErrorChanged();
    }
    qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
}

void User::clearAssistantResponse()
{
    const auto somethingToClear = !_assistantResponse.isEmpty() || !_assistantError.isEmpty()
        || !_assistantQuestion.isEmpty() || !_assistantMessages.isEmpty();
    _assistantPollTimer.stop();
    const auto taskId = _assistantTaskId;
    _assistantTaskId = -1;
    _assistantAwaitingSchedule = false;
    if (_assistantRequestInProgress) {
        _assistantRequestInProgress = false;
        Q_EMIT assistantRequestInProgressChanged();
    }
    if (somethingToClear) {
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        Q_EMIT assistantQuestionChanged();
        Q_EMIT assistantResponseChanged();
        Q_EMIT assistantErrorChanged();
        Q_EMIT assistantMessagesChanged();
    }
    if (_assistantConnector && taskId > 0) {
        _assistantConnector->deleteTask(taskId);
    }
}

QVariantMap User::assistantMessage(const QString &role, const QString &text)
{
    return { { QStringLiteral("role"), role }, { QStringLiteral("text"), text },
        { QStringLiteral("html"), Utility::markdownAsSafeRichText(text) } };
}

} // namespace Quarn
