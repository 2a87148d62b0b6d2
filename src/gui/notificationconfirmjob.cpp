#include "notificationconfirmjob.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "guiloggingcategories.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace Quarn {

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

NotificationConfirmJob::~NotificationConfirmJob() = default;

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    // The request carries the account's credentials: it goes nowhere but to the account's own server. A
    // refused link still ends the job, so that whoever counts running requests gets its count back.
    QString refusal;
    if (!_link.isValid() || _link.isRelative()) {
        refusal = QStringLiteral("Attempt to trigger invalid URL: ");
    } else if (!account() || !AbstractCredentials::isSameOrigin(account()->url(), _link)) {
        refusal = QStringLiteral("Attempt to trigger a URL outside the account's server: ");
    }
    if (!refusal.isEmpty()) {
        qCWarning(lcNotifications) << refusal << _link.toString();
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT jobFinished(QString(), refusedLinkCode);
                deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    const auto replyText = QString::fromUtf8(reply()->readAll());
    int replyCode = 0;
    if (replyText.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        const auto match = statusCode.match(replyText);
        if (match.hasMatch()) {
            replyCode = match.captured(1).toInt();
        }
    }
    Q_EMIT jobFinished(replyText, replyCode);
    return true;
}

} // namespace Quarn
