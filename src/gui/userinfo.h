#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace Quarn {

class AccountState;
class JsonApiJob;

// Fetches the signed-in user's record ("ocs/v1.php/cloud/user") while active: stores the user id and display
// name on the account, reports the quota, optionally fetches the avatar, and repeats every 30 seconds.
class UserInfo : public QObject
{
    Q_OBJECT
public:
    explicit UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
        QObject *parent = nullptr);

    void setActive(bool active);
    // Whether a reply naming another user makes this object ask the account's credentials for a new login
    // (the default). A connection check says no: it reports the wrong user itself, and the account state asks.
    void setAskForCredentialsOnWrongUser(bool ask) { _askOnWrongUser = ask; }

    // Intervals in milliseconds: between fetches, after a failed request, and the request's time-out.
    static void setIntervals(int refreshMsec, int failureRetryMsec, int requestTimeoutMsec);

Q_SIGNALS:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(Quarn::UserInfo *userInfo);
    // The server answered for another user than the account's; no other signal of this cycle follows.
    void wrongUserDetected();

public Q_SLOTS:
    void slotFetchInfo();

private Q_SLOTS:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    [[nodiscard]] bool mayFetchInfo() const;

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    bool _askOnWrongUser = true;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace Quarn
