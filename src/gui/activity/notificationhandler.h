#pragma once

#include "activity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace Quarn {

class AccountState;
class JsonApiJob;

// One fetch of an account's server notifications: a conditional GET, every notification as a row, the incoming
// calls apart. Deletes itself when it ends. What an answer may cost is bounded: an answer larger than
// maxAnswerSize is not read (one row says so), no more than maxNotifications rows come of one, and each text
// of a row is cut at maxTextLength.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    // Far above what a server sends for thousands of notifications.
    static constexpr qint64 maxAnswerSize = 32 * 1024 * 1024;
    static constexpr qsizetype maxNotifications = 20000;
    static constexpr qsizetype maxTextLength = 2000;
    // Actions and previews of one notification.
    static constexpr qsizetype maxLinksPerNotification = 8;

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // False when nothing was sent; the handler has then scheduled its own deletion.
    bool startFetchNotifications();

Q_SIGNALS:
    void newNotificationList(const Quarn::ActivityList &list);
    void newIncomingCallsList(const Quarn::ActivityList &list);
    void jobFinished();

public Q_SLOTS:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    // How many notifications become rows in one pass of the event loop.
    static constexpr qsizetype sliceSize = 500;

    void takeSlice();
    void takeNotification(const QJsonObject &json, const AccountPtr &account);
    void reportAnswerTooLarge();

    QPointer<JsonApiJob> _notificationJob;
    // The answer's notifications while they become rows, and the rows so far.
    QJsonArray _entries;
    qsizetype _next = 0;
    ActivityList _list;
    ActivityList _callList;
    QPointer<AccountState> _accountState;
    QString _preETag;
};

} // namespace Quarn
