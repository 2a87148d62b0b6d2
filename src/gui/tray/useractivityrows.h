#pragma once

#include "accountstate.h"
#include "activity.h"
#include "errorcategory.h"
#include "progressdispatcher.h"
#include "syncfileitem.h"

#include <QDateTime>
#include <QMimeDatabase>
#include <QObject>
#include <QTimer>

namespace Quarn {

class ActivityListModel;
class SyncFolders;
class UserNotifications;

// The rows the client writes itself into one account's activity list: what the account's sync runs did to each
// file and the errors they met (a passing error leaves the list after a while), the quota warning and the notice
// of a certificate to migrate. An error or notice worth it raises a balloon too.
class UserActivityRows : public QObject
{
    Q_OBJECT

public:
    // The rows of the account's folders in folders, written into activityModel, their balloons raised through
    // notifications (none owned; all outlive this); now is the user's clock, in milliseconds since the epoch.
    UserActivityRows(AccountStatePtr accountState, SyncFolders *folders, ActivityListModel *activityModel,
        UserNotifications *notifications, qint64 (*now)(), QObject *parent = nullptr);

    // The row of a file a run of the account's folder folderAlias synced, or failed to.
    void processCompletedSyncItem(const QString &folderAlias, const SyncFileItemPtr &item);
    // A run's progress: its discovery drops the errors of files it no longer finds failing; at its end every
    // conflict copy of the folder has its row, and the folder hears how many are left.
    void progressInfo(const QString &folder, const ProgressInfo &progress);
    // A run of the account's folder folderAlias, shown as shortPath, failed as a whole.
    void addError(const QString &folderAlias, const QString &shortPath, const QString &message, ErrorCategory category);
    // An error the folder folderAlias, shown as shortPath, reports of one of its files.
    void addErrorToGui(const QString &folderAlias, const QString &shortPath, SyncFileItem::Status status,
        const QString &errorMessage, const QString &subject, ErrorCategory category);
    // The account's end-to-end certificate needs migrating, or no longer does.
    void showCertificateMigrationNotice();
    // Drops the error rows whose time is up; the check stops once no error row is left.
    void checkExpiredActivities();

public Q_SLOTS:
    // The account's use of its storage changed: a warning at 80, 90 and 95 percent.
    void slotQuotaChanged(qint64 usedBytes, qint64 availableBytes);

private:
    // When the error a run reports of the item happened; invalid when that is not known.
    static QDateTime errorTimeOf(const SyncFileItem &item);
    // When the folder's conflict copy at the path was made (its file's time); invalid for another name.
    QDateTime copyMadeAt(const QString &folderAlias, const QString &path) const;
    // A row for each conflict copy the folder's journal records that is still on the disk and has none yet.
    void showConflictCopiesOfTheJournal(const QString &folderAlias);

    AccountStatePtr _account;
    SyncFolders *_folders;
    ActivityListModel *_activityModel;
    UserNotifications *_notifications;
    qint64 (*_now)();
    QTimer _expiredActivitiesCheckTimer;
    QMimeDatabase _mimeDb;
    int _lastQuotaPercent = 0;
    Activity _quotaActivity;
};

} // namespace Quarn
