#pragma once

#include "activity.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace Quarn {

class AccountState;
class JsonApiJob;

// One fetch of an account's server notifications: a conditional GET, every notification as a row, the incoming
// calls apart. Deletes itself when it ends.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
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
    QPointer<JsonApiJob> _notificationJob;
    QPointer<AccountState> _accountState;
    QString _preETag;
};

} // namespace Quarn
