#include "confloreply.h"

#include "accountstate.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

namespace Quarn {

Q_LOGGING_CATEGORY(lcConfloReply, "brelmont.gui.confloreply", QtInfoMsg)

ConfloReply::ConfloReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void ConfloReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    if (!_accountState || !_accountState->account()) {
        qCWarning(lcConfloReply) << "No account to reply with";
        Q_EMIT replyMessageSent({});
        deleteLater();
        return;
    }
    // The token comes from the server and must stay one path segment: the job's path is taken as decoded
    // text, so "?", "#" and "%" are encoded on the way out, while a "/" or a dot segment would move the request
    // elsewhere on the server. Such a token is refused.
    if (conversationToken.contains(QLatin1Char('/')) || conversationToken.contains(QLatin1Char('\\'))
        || conversationToken == QLatin1String(".") || conversationToken == QLatin1String("..")) {
        qCWarning(lcConfloReply) << "Conversation token refused:" << conversationToken;
        Q_EMIT replyMessageSent({});
        deleteLater();
        return;
    }
    const auto path = QStringLiteral("ocs/v2.php/apps/murmel/api/v1/chat/%1").arg(conversationToken);
    auto *job = new JsonApiJob(_accountState->account(), path, this);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcConfloReply) << "Status code" << statusCode;
        }
        const auto sent = json.object()
                              .value(QStringLiteral("ocs"))
                              .toObject()
                              .value(QStringLiteral("data"))
                              .toObject()
                              .value(QStringLiteral("message"))
                              .toString();
        Q_EMIT replyMessageSent(sent);
        deleteLater();
    });
    // In the body, not the query: what the user wrote stays out of server, proxy and request logs.
    // Every value fully percent-encoded, so that "+", "&" and "%" in a message arrive as written.
    job->setBody(QByteArrayLiteral("message=") + QUrl::toPercentEncoding(message) + QByteArrayLiteral("&replyTo=")
        + QUrl::toPercentEncoding(replyTo));
    job->addRawHeader("Content-Type", "application/x-www-form-urlencoded");
    job->setVerb(SimpleApiJob::Verb::Post);
    job->start();
}

} // namespace Quarn
