#include "iconjob.h"

#include "account.h"
#include "networkjobs.h"

namespace Quarn {

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
{
    auto job = new SimpleNetworkJob(account, this);
    // An icon that cannot be fetched is no verdict on the account's password (it may live on another host).
    job->setIgnoreCredentialFailure(true);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &IconJob::finished);
    job->startRequest(QByteArrayLiteral("GET"), url);
}

void IconJob::finished(QNetworkReply *reply)
{
    deleteLater();

    auto networkError = reply->error();
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (networkError == QNetworkReply::NoError && status >= 300 && status < 400) {
        // A redirect the job did not follow: from https to http, or a loop.
        const auto target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const auto downgrade = reply->request().url().scheme() == QLatin1String("https")
            && reply->request().url().resolved(target).scheme() == QLatin1String("http");
        networkError = downgrade ? QNetworkReply::InsecureRedirectError : QNetworkReply::TooManyRedirectsError;
    }
    if (networkError != QNetworkReply::NoError) {
        Q_EMIT error(networkError);
        return;
    }
    Q_EMIT jobFinished(reply->readAll());
}

} // namespace Quarn
