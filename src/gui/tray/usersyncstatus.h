#pragma once

#include "accountstate.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace Quarn {

class ActivityListModel;
class SyncFolders;

// How one account's syncing stands, as the tray shows it: the alert over its activity rows and folders (sync
// conflicts, files that could not be synced, terms of service to accept) and the icon of its folders' state.
class UserSyncStatus : public QObject
{
    Q_OBJECT

public:
    // The status of the account's folders in folders and of its rows in activityModel (neither owned; both
    // outlive this).
    UserSyncStatus(AccountStatePtr accountState, SyncFolders *folders, ActivityListModel *activityModel,
        QObject *parent = nullptr);

    [[nodiscard]] QVariantMap accountAlert() const;
    // The account waits for its user to accept the server's terms of service; the alert says so.
    [[nodiscard]] bool needsToSignTermsOfService() const;
    [[nodiscard]] QUrl syncStatusIcon() const { return _syncStatusIcon; }
    [[nodiscard]] bool syncStatusOk() const { return _syncStatusOk; }

    // Works the alert out anew.
    void updateAccountAlert();
    // After a change of the activity rows: the alert, which reads every row, is worked out at once after a quiet
    // while, and once for all the changes of the next 200 ms (a sync adds a row per file).
    void gatherAccountAlert();
    // Works the folders' icon out anew.
    void updateSyncStatus();

Q_SIGNALS:
    void accountAlertChanged();
    void syncStatusChanged();

private:
    [[nodiscard]] QVariantMap computeAccountAlert() const;

    AccountStatePtr _account;
    SyncFolders *_folders;
    ActivityListModel *_activityModel;
    QVariantMap _accountAlert;
    QTimer _accountAlertTimer;
    bool _accountAlertStale = false;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
};

} // namespace Quarn
