#pragma once

#include "account.h"
#include "simpleapijob.h"
#include "userstatusconnector.h"
#include "vorlansynclib.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace Quarn {

class JsonApiJob;

// Reads and changes one account's user status through the server's OCS user-status API.
class VORLANSYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(const AccountPtr &account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    bool setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    [[nodiscard]] UserStatus userStatus() const override { return _userStatus; }
    [[nodiscard]] bool supportsBusyStatus() const override { return _busySupported; }

    // The absolute end of a clear-at rule in seconds since the epoch, UTC, seen from now.
    [[nodiscard]] static quint64 clearAtToTimestamp(const Optional<ClearAt> &clearAt, const QDateTime &now);

private:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void logResponse(const QString &key, const QJsonDocument &json, int statusCode);

    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);
    using ResponseHandler = void (OcsUserStatusConnector::*)(const QJsonDocument &json, int statusCode);
    // Makes a job for the account on path into job, with verb and (where not empty) body, its answer going to
    // onResponse, and starts it; once the account is gone, job is null and nothing starts.
    void startJob(QPointer<JsonApiJob> &job, const QString &path, QObject *parent, ResponseHandler onResponse,
        SimpleApiJob::Verb verb = SimpleApiJob::Verb::Get, const QJsonObject &body = {});

    // The account owns this connector: a strong pointer back would keep both alive forever.
    QWeakPointer<Account> _account;

    bool _userStatusEnabled = false;
    bool _emojisSupported = false;
    bool _busySupported = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _messageJob;
    QPointer<JsonApiJob> _onlineStatusJob;
    QPointer<JsonApiJob> _predefinedStatusesJob;
    QPointer<JsonApiJob> _userStatusJob;

    UserStatus _userStatus;
};

} // namespace Quarn
