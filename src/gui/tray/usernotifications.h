#pragma once

#include "accountstate.h"
#include "activity.h"

#include <QObject>
#include <QSet>

class QNetworkReply;

namespace Quarn {

class ActivityListModel;
class TrayHost;

// The notifications of one account's user: the server's notifications fetched into the activity list and acted on
// from there, the tray's balloons with the set of those already shown, and the incoming-call windows.
class UserNotifications : public QObject
{
    Q_OBJECT

public:
    // The notifications of the account's user, entered into activityModel and shown through tray (neither owned;
    // both outlive this); now is the user's clock, in milliseconds since the epoch.
    UserNotifications(AccountStatePtr accountState, ActivityListModel *activityModel, TrayHost *tray, qint64 (*now)(),
        QObject *parent = nullptr);

    // An id for a notification the client makes itself: equal texts give equal ids, so that one error is shown
    // once while the notified set lasts.
    [[nodiscard]] static qint64 idFromText(const QString &text);

    // Starts a fetch of the server's notifications, unless one or an action request is still running.
    void refresh();
    // Opens the incoming-call windows of the calls of a fetch, unless the user does not want to be disturbed.
    void buildIncomingCallDialogs(const Quarn::ActivityList &list);
    // A notification raised by one of the account's folders: entered into the list once.
    void addFolderNotification(const Quarn::Activity &activity);

    [[nodiscard]] bool canShowNotification(qint64 id);
    [[nodiscard]] bool notificationAlreadyShown(qint64 id);

    // The tray's balloons.
    void showDesktopNotification(const QString &title, const QString &message, qint64 notificationId);
    void showDesktopNotification(const Quarn::Activity &activity);
    void showDesktopNotification(const Quarn::ActivityList &activityList);

public Q_SLOTS:
    // The notification action of a row of the activity list, sent to the server.
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);

private:
    void buildNotificationDisplay(const Quarn::ActivityList &list);
    void readAnnouncedServerNotifications();
    void keepAnnouncedServerNotifications(const Quarn::ActivityList &list);
    void checkNotifiedNotifications();
    void showDesktopConfloNotification(const Quarn::Activity &activity);
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;

private Q_SLOTS:
    void slotNotificationFetchFinished();
    void slotNotifyNetworkError(QObject *job, QNetworkReply *reply);
    void slotNotifyServerFinished(QObject *job, const QString &reply, int replyCode);
    void slotEndNotificationRequest(QObject *job, int replyCode);
    void slotNotificationRequestFinished(QObject *job, int statusCode);

private:
    AccountStatePtr _account;
    ActivityListModel *_activityModel;
    TrayHost *_tray;
    qint64 (*_now)();
    // When the last single desktop notification was shown; -1: none yet, and the notified set is kept.
    qint64 _lastDesktopNotification = -1;
    QSet<qint64> _notifiedNotifications;
    // The server notifications of the last list that were announced, kept in the account's settings: an old one is
    // not announced again after a restart, nor once the notified set above has expired. Read at the first list.
    QSet<qint64> _announcedServerNotifications;
    bool _announcedServerNotificationsRead = false;
    int _notificationRequestsRunning = 0;
    bool _notificationFetchRunning = false;
};

} // namespace Quarn
