#include "userinfo.h"

#include "abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUserInfo, "brelmont.gui.userinfo", QtInfoMsg)

namespace {
int refreshInterval = 30000;
int failureRetryInterval = 5000;
int requestTimeout = 20000;
} // namespace

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    }
    _jobRestartTimer.setSingleShot(true);
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
}

void UserInfo::setIntervals(int refreshMsec, int failureRetryMsec, int requestTimeoutMsec)
{
    refreshInterval = refreshMsec;
    failureRetryInterval = failureRetryMsec;
    requestTimeout = requestTimeoutMsec;
}

void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

bool UserInfo::mayFetchInfo() const
{
    if (!_accountState || !_active) {
        return false;
    }
    const auto account = _accountState->account();
    if (!account || account->isPublicShareLink()) {
        return false;
    }
    return (_accountState->isConnected() || _allowDisconnectedAccountState) && account->credentials()
        && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!mayFetchInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    const auto elapsed = _lastInfoReceived.isValid() ? _lastInfoReceived.msecsTo(QDateTime::currentDateTime()) : 0;
    if (!_lastInfoReceived.isValid() || elapsed >= refreshInterval) {
        slotFetchInfo();
    } else {
        _jobRestartTimer.start(static_cast<int>(refreshInterval - elapsed));
    }
}

void UserInfo::slotRequestFailed()
{
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer.start(failureRetryInterval);
}

void UserInfo::slotFetchInfo()
{
    if (!mayFetchInfo()) {
        return;
    }
    if (_job) {
        _job->deleteLater();
    }
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    job->setTimeout(requestTimeout);
    connect(job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(job, &AbstractNetworkJob::networkError, this, &UserInfo::slotRequestFailed);
    _job = job;
    job->start();
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState) {
        return;
    }
    const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const auto account = _accountState->account();
    if (!account) {
        return;
    }

    const auto user = data.value(QLatin1String("id")).toString();
    if (!user.isEmpty()) {
        if (user.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qCWarning(lcUserInfo) << "Authenticated with the wrong user! Please login with the account:"
                                  << account->prettyName();
            Q_EMIT wrongUserDetected();
            if (_askOnWrongUser && account->credentials()) {
                account->credentials()->askFromUser();
            }
            return;
        }
        account->setDavUser(user);
    }
    const auto displayName = data.value(QLatin1String("display-name")).toString();
    if (!displayName.isEmpty()) {
        account->setDavDisplayName(displayName);
    }

    const auto quota = data.value(QLatin1String("quota")).toObject();
    const auto used = static_cast<qint64>(quota.value(QLatin1String("used")).toDouble());
    const auto total = static_cast<qint64>(quota.value(QLatin1String("quota")).toDouble());
    if (!_lastInfoReceived.isValid() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        Q_EMIT quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer.start(refreshInterval);
    _lastInfoReceived = QDateTime::currentDateTime();

    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto *job = new AvatarJob(account, account->davUser(), 128, this);
        job->setTimeout(requestTimeout);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        Q_EMIT fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    if (_accountState && _accountState->account()) {
        _accountState->account()->setAvatar(img);
    }
    Q_EMIT fetchedLastInfo(this);
}

} // namespace Quarn
