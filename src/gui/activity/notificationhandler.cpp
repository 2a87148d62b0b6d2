#include "notificationhandler.h"

#include "accountstate.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "notificationkind.h"
#include "staticconstants.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(lcServerNotification, "brelmont.gui.servernotification", QtInfoMsg)

namespace {
constexpr qint64 incomingCallSeconds = 120;

// Cuts a text that a server sent at the length a row shows, marking the cut.
void bound(QString &text)
{
    if (text.size() > ServerNotificationHandler::maxTextLength) {
        text.truncate(ServerNotificationHandler::maxTextLength - 1);
        text.squeeze();
        text += QChar(0x2026);
    }
}

void boundTexts(Activity &activity)
{
    for (auto *text : { &activity.subject, &activity.richSubject, &activity.renderedSubject, &activity.message,
             &activity.objectName, &activity.file, &activity.icon, &activity.activityTypeText }) {
        bound(*text);
    }
    if (activity.links.size() > ServerNotificationHandler::maxLinksPerNotification) {
        activity.links.resize(ServerNotificationHandler::maxLinksPerNotification);
    }
    for (auto &link : activity.links) {
        bound(link.label);
    }
    if (activity.previews.size() > ServerNotificationHandler::maxLinksPerNotification) {
        activity.previews.resize(ServerNotificationHandler::maxLinksPerNotification);
    }
    for (auto &preview : activity.previews) {
        bound(preview.filename);
    }
    if (activity.subjectRichParameters.size() > ServerNotificationHandler::maxLinksPerNotification) {
        // A subject names a few people and files; one that names more is shown as its plain subject.
        activity.subjectRichParameters.clear();
        activity.renderedSubject.clear();
    }
    for (auto it = activity.subjectRichParameters.begin(); it != activity.subjectRichParameters.end(); ++it) {
        auto parameter = it.value().value<Activity::RichSubjectParameter>();
        bound(parameter.name);
        bound(parameter.id);
        bound(parameter.path);
        it.value() = QVariant::fromValue(parameter);
    }
}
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
    // Thousands of notifications fit well within; a larger answer is not read (one row says so).
    _notificationJob->setMaxAnswerSize(maxAnswerSize);
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::reportAnswerTooLarge()
{
    // One plain row in place of the notifications: the user learns that there are some, and why none shows.
    Activity row;
    row.type = Activity::NotificationType;
    row.id = -1;
    row.shouldNotify = false;
    row.dateTime = QDateTime::currentDateTimeUtc();
    if (_accountState && _accountState->account()) {
        row.accountName = _accountState->account()->displayName();
    }
    row.subject = tr("The server sent more notifications than can be shown (an answer over %1 MB); open them in "
                     "the browser.")
                      .arg(maxAnswerSize / (1024 * 1024));
    Q_EMIT newNotificationList({ row });
    Q_EMIT newIncomingCallsList({});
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
    if (_notificationJob && _notificationJob->answerTooLarge()) {
        reportAnswerTooLarge();
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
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
    const auto notifies = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();

    if (notifies.size() > maxNotifications) {
        qCWarning(lcServerNotification) << "The server listed" << notifies.size() << "notifications; the first"
                                        << maxNotifications << "are shown";
    }
    _entries = notifies;
    _list.reserve(std::min(notifies.size(), maxNotifications));
    // Every notification of the answer becomes a row, in the server's order, up to the bound; a slice at a
    // time, each from the event loop, so that a long list holds up nothing else.
    takeSlice();
}

void ServerNotificationHandler::takeSlice()
{
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    if (!account) {
        qCWarning(lcServerNotification) << "The account went while its notifications were read";
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
    const auto end = std::min({ _next + sliceSize, _entries.size(), maxNotifications });
    for (; _next < end; ++_next) {
        takeNotification(_entries.at(_next).toObject(), account);
    }
    if (_next < std::min(_entries.size(), maxNotifications)) {
        QTimer::singleShot(0, this, &ServerNotificationHandler::takeSlice);
        return;
    }
    _entries = {};
    Q_EMIT newNotificationList(_list);
    Q_EMIT newIncomingCallsList(_callList);
    Q_EMIT jobFinished();
    deleteLater();
}

// One without a readable id gets 0: it is still shown, and its actions still work.
void ServerNotificationHandler::takeNotification(const QJsonObject &json, const AccountPtr &account)
{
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
    // What a row, a balloon or a call dialog shows of the server's texts.
    boundTexts(activity);
    if (json.contains(QStringLiteral("shouldNotify"))) {
        const auto value = json.value(QStringLiteral("shouldNotify"));
        activity.shouldNotify = value.isBool() ? value.toBool() : true;
    }

    const auto &kind = activity.kind();
    if (kind.conversation) {
        const auto parts = json.value(QStringLiteral("object_id")).toString().split(QLatin1Char('/'));
        ActivityLink reply;
        reply.label = tr("Reply");
        reply.verb = "REPLY";
        reply.primary = true;
        activity.confloNotificationData.conversationToken = parts.first();
        if (kind.singleMessage && parts.size() > 1) {
            activity.confloNotificationData.messageId = parts.last();
        } else {
            qCInfo(lcServerNotification) << "Replying directly to Conflo conversation"
                                         << activity.confloNotificationData.conversationToken
                                         << "will not be possible because the notification doesn't contain "
                                            "the message ID.";
        }
        if (activity.subjectRichParameters.contains(QStringLiteral("user"))) {
            if (kind.replyAfterSender) {
                reply.primary = false;
            }
            const auto user =
                activity.subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>();
            activity.confloNotificationData.userAvatar = account->url().toString()
                + QStringLiteral("/index.php/avatar/")
                + QString::fromLatin1(QUrl::toPercentEncoding(user.id)) + QStringLiteral("/128");
        }
        if (kind.callWindow && activity.dateTime.secsTo(QDateTime::currentDateTimeUtc()) < incomingCallSeconds) {
            _callList.append(activity);
        }
        if (reply.primary) {
            activity.links.prepend(reply);
        } else {
            activity.links.append(reply);
        }
    }

    if (!kind.declinable && activity.links.isEmpty()) {
        ActivityLink dismiss;
        dismiss.label = tr("Dismiss");
        dismiss.verb = "DELETE";
        dismiss.primary = true;
        activity.links.append(dismiss);
    }

    // Server paths are taken on the account's server; links of other schemes than the web's are dropped.
    activity.link = resolveServerLink(account->url(), json.value(QStringLiteral("link")).toString());
    _list.append(activity);
}

} // namespace Quarn
