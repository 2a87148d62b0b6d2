#include "notificationhandler.h"

#include "accountstate.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "staticconstants.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcServerNotification, "brelmont.gui.servernotification", QtInfoMsg)

namespace {
constexpr qint64 incomingCallSeconds = 120;
} // namespace

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
    registerActivityMetaTypes();
}

bool ServerNotificationHandler::startFetchNotifications()
{
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        deleteLater();
        return false;
    }
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }
    _notificationJob = new JsonApiJob(account, NotificationsApi::notificationsPath, this);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this,
        &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    _notificationJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    if (statusCode != 200) {
        return;
    }
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    // The account may have gone while the answer was on its way.
    if (_accountState) {
        _accountState->setNotificationsEtagResponseHeader(value);
    }
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200 && statusCode != 304) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
    // Every fresh answer is read: the ETag only saves the server a body (If-None-Match), and a server that
    // sends none still has its notifications shown.
    auto *state = _accountState.data();
    if (!state) {
        qCWarning(lcServerNotification) << "Notifications arrived for an account that is gone";
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
    _preETag = QString::fromUtf8(state->notificationsEtagResponseHeader());
    const auto account = state->account();
    const auto notifies = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();

    ActivityList list;
    ActivityList callList;
    list.reserve(notifies.size());
    // Every notification of the answer becomes a row, in the server's order. One without a readable id gets 0:
    // it is still shown, and its actions still work.
    for (const auto &entry : notifies) {
        const auto json = entry.toObject();
        auto activity = Activity::fromJson(json, account);
        activity.type = Activity::NotificationType;
        activity.id = json.value(QStringLiteral("notification_id")).toInteger(0);

        if (json.contains(QStringLiteral("subjectRichParameters"))) {
            const auto parameters = json.value(QStringLiteral("subjectRichParameters")).toObject();
            for (auto it = parameters.begin(); it != parameters.end(); ++it) {
                const auto value = it.value().toObject();
                Activity::RichSubjectParameter parameter;
                parameter.type = value.value(QStringLiteral("type")).toString();
                parameter.id = value.value(QStringLiteral("id")).toString();
                parameter.name = value.value(QStringLiteral("name")).toString();
                activity.subjectRichParameters[it.key()] = QVariant::fromValue(parameter);
            }
        }
        if (json.contains(QStringLiteral("shouldNotify"))) {
            const auto value = json.value(QStringLiteral("shouldNotify"));
            activity.shouldNotify = value.isBool() ? value.toBool() : true;
        }

        if (activity.objectType == QLatin1String("chat") || activity.objectType == QLatin1String("call")
            || activity.objectType == QLatin1String("room")) {
            const auto parts = json.value(QStringLiteral("object_id")).toString().split(QLatin1Char('/'));
            ActivityLink reply;
            reply.label = tr("Reply");
            reply.verb = "REPLY";
            reply.primary = true;
            activity.confloNotificationData.conversationToken = parts.first();
            if (activity.objectType == QLatin1String("chat") && parts.size() > 1) {
                activity.confloNotificationData.messageId = parts.last();
            } else {
                qCInfo(lcServerNotification) << "Replying directly to Conflo conversation"
                                             << activity.confloNotificationData.conversationToken
                                             << "will not be possible because the notification doesn't contain "
                                                "the message ID.";
            }
            if (activity.subjectRichParameters.contains(QStringLiteral("user"))) {
                if (activity.objectType == QLatin1String("call")) {
                    reply.primary = false;
                }
                const auto user =
                    activity.subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>();
                activity.confloNotificationData.userAvatar = account->url().toString()
                    + QStringLiteral("/index.php/avatar/")
                    + QString::fromLatin1(QUrl::toPercentEncoding(user.id)) + QStringLiteral("/128");
            }
            if (activity.objectType == QLatin1String("call")
                && activity.dateTime.secsTo(QDateTime::currentDateTimeUtc()) < incomingCallSeconds) {
                callList.append(activity);
            }
            if (reply.primary) {
                activity.links.prepend(reply);
            } else {
                activity.links.append(reply);
            }
        }

        if (activity.objectType != QLatin1String("remote_share") && activity.links.isEmpty()) {
            ActivityLink dismiss;
            dismiss.label = tr("Dismiss");
            dismiss.verb = "DELETE";
            dismiss.primary = true;
            activity.links.append(dismiss);
        }

        // Server paths are taken on the account's server; links of other schemes than the web's are dropped.
        activity.link = resolveServerLink(account->url(), json.value(QStringLiteral("link")).toString());
        list.append(activity);
    }
    Q_EMIT newNotificationList(list);
    Q_EMIT newIncomingCallsList(callList);
    Q_EMIT jobFinished();
    deleteLater();
}

} // namespace Quarn
