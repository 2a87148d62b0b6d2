/*
 * Boils an account's activity rows and folder results down to two things the tray shows: an alert
 * map and a status icon with an ok flag. Both are cached, and their change signals go out only
 * when the newly worked out value differs from the cached one. The only thing listened to here is
 * the alert's own timer, so the owner must call the gather and update methods after rows, folders
 * or the connection change. The account pointer may be null, while the folders and the activity
 * model are used unchecked.
 */
#include "usersyncstatus.h"

#include "activitylistmodel.h"
#include "syncfolders.h"
#include "syncstatussummary.h"
#include "theme.h"

#include <QCoreApplication>

#include <algorithm>

namespace Quarn {

// The texts of this file are translated in the context "Quarn::User": they are the tray's user object's.

namespace {
constexpr std::chrono::milliseconds accountAlertInterval { 200 };

// 0 none, 1 warning, 2 error.
int combine(int a, int b)
{
    return std::max(a, b);
}

// A status not listed, such as a paused or running sync, counts as 0 and so raises no alert by
// itself.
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
        // Depends on the declaration order of the enum: a status between SoftError and
        // FileNameClash is a warning unless a case above has already taken it. A new enumerator
        // placed inside that range becomes a warning without any change here.
        return status >= SyncFileItem::SoftError && status <= SyncFileItem::FileNameClash ? 1 : 0;
    }
}
} // namespace

UserSyncStatus::UserSyncStatus(
    AccountStatePtr accountState, SyncFolders *folders, ActivityListModel *activityModel, QObject *parent)
    : QObject(parent)
    , _account(std::move(accountState))
    , _folders(folders)
    , _activityModel(activityModel)
{
    _accountAlertTimer.setSingleShot(true);
    // Runs when the interval ends. If changes came meanwhile, the alert is worked out once and the
    // interval starts again, so a steady stream costs one pass per interval. Changes at 0, 50 and
    // 120 ms give passes at 0 and 200 ms. With nothing stale the timer stays stopped, and the next
    // change is handled at once.
    connect(&_accountAlertTimer, &QTimer::timeout, this, [this] {
        if (_accountAlertStale) {
            updateAccountAlert();
            _accountAlertTimer.start(accountAlertInterval);
        }
    });
}

bool UserSyncStatus::needsToSignTermsOfService() const
{
    return _account && _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

QVariantMap UserSyncStatus::accountAlert() const
{
    // While a pass is pending, a reader gets a fresh result instead of the outdated map. The cache
    // is left alone, so the pending pass still sees the difference and emits the signal.
    return _accountAlertStale ? computeAccountAlert() : _accountAlert;
}

void UserSyncStatus::gatherAccountAlert()
{
    if (_accountAlertTimer.isActive()) {
        _accountAlertStale = true;
        return;
    }
    updateAccountAlert();
    _accountAlertTimer.start(accountAlertInterval);
}

void UserSyncStatus::updateAccountAlert()
{
    // Cleared before the signal, so that a slot reading the alert gets the stored map and does not
    // trigger another computation.
    _accountAlertStale = false;
    const auto alert = computeAccountAlert();
    if (alert != _accountAlert) {
        _accountAlert = alert;
        Q_EMIT accountAlertChanged();
    }
}

// An empty map means no alert. Conflict rows win over the terms of service, and both win over the
// severities gathered from rows and folders.
QVariantMap UserSyncStatus::computeAccountAlert() const
{
    QVariantMap alert;
    const auto warningIcon = Theme::instance()->warning();
    const auto triangle = QStringLiteral("exclamationmark.triangle");
    if (_activityModel->hasSyncConflicts()) {
        alert = { { QStringLiteral("title"), QCoreApplication::translate("Quarn::User", "Sync conflicts") },
            { QStringLiteral("icon"), warningIcon }, { QStringLiteral("systemIconName"), triangle } };
    } else if (needsToSignTermsOfService()) {
        alert = { { QStringLiteral("title"),
                      QCoreApplication::translate(
                          "Quarn::SyncStatusSummary", "You need to accept the terms of service") },
            { QStringLiteral("icon"), warningIcon }, { QStringLiteral("systemIconName"), triangle } };
    } else {
        auto severity = 0;
        const auto rows = _activityModel->activityList();
        for (const auto &row : rows) {
            // Nothing ranks above 2, so the remaining rows cannot change the result.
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
        // Folder results count only while connected; the rows above count offline too.
        if (_account && _account->isConnected()) {
            const auto folders = _folders->folders();
            for (const auto &folder : folders) {
                if (severity == 2) {
                    break;
                }
                if (folder.accountState == _account.data()) {
                    const auto status = SyncStatusSummary::summaryStatusOf(folder.syncResult);
                    // A Problem sets the conflict flag as well as severity 1, which lets the
                    // choice below tell it from a warning that came from a row.
                    folderConflicts = folderConflicts || status == SyncResult::Problem;
                    severity = combine(severity, resultSeverity(status));
                }
            }
        }
        // An error hides folder conflicts: one folder with Problem and another with Error give
        // severity 2 and the error alert, whereas Problem alone gives the conflicts alert.
        if (severity < 2 && folderConflicts) {
            alert = { { QStringLiteral("title"), QCoreApplication::translate("Quarn::User", "Sync conflicts") },
                { QStringLiteral("icon"), warningIcon }, { QStringLiteral("systemIconName"), triangle } };
        } else if (severity == 2) {
            alert = { { QStringLiteral("title"),
                          QCoreApplication::translate("Quarn::SyncStatusSummary", "Some files could not be synced!") },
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

void UserSyncStatus::updateSyncStatus()
{
    QUrl icon;
    auto ok = false;
    const auto folders = _folders->folders();
    if (!_account || !_account->isConnected()) {
        icon = Theme::instance()->offline();
    } else if (folders.isEmpty()) {
        icon = Theme::instance()->pause();
    } else {
        // The flags are collected over all of the account's folders first, because the icon
        // follows a fixed ranking and not the folder order. With one folder paused and another
        // syncing, the pause icon is shown.
        bool error = false, warning = false, paused = false, syncing = false, hasFolder = false;
        for (const auto &folder : folders) {
            if (folder.accountState != _account.data()) {
                continue;
            }
            hasFolder = true;
            switch (SyncStatusSummary::summaryStatusOf(folder.syncResult)) {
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
            // Folders exist, but they all belong to other accounts; this looks the same as having
            // no folders.
            icon = Theme::instance()->pause();
        }
    }
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        Q_EMIT syncStatusChanged();
    }
}

} // namespace Quarn
