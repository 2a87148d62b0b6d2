#include "determineauthtypejob.h"

#include "abstractcredentials.h"
#include "account.h"
#include "networkjobs.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "brelmont.sync.networkjob.determineauthtype", QtInfoMsg)

DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << _account->davUrl();

    QNetworkRequest req;
    // Prevent HttpCredentialsAccessManager from setting an Authorization header.
    req.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    // Don't reuse previous auth credentials
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    auto *get = _account->sendRequest("GET", _account->url(), req);
    auto *propfind = _account->sendRequest("PROPFIND", _account->davUrl(), req);

    get->setTimeout(30 * 1000);
    propfind->setTimeout(30 * 1000);
    get->setIgnoreCredentialFailure(true);
    propfind->setIgnoreCredentialFailure(true);

    connect(get, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const auto authChallenge = reply->rawHeader("WWW-Authenticate");
        if (reply->error() == QNetworkReply::AuthenticationRequiredError
            && (authChallenge.startsWith("Basic") || authChallenge.startsWith("Bearer"))) {
            _getVerdict = Basic;
        } else {
            _getVerdict = LoginFlowV2;
        }
        if (_account->isPublicShareLink()) {
            _getVerdict = Basic;
        }
        _getAnswered = true;
        checkAllDone();
    });
    connect(propfind, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const auto authChallenge = reply->rawHeader("WWW-Authenticate").toLower();
        if (authChallenge.isEmpty()) {
            qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
        } else {
            qCWarning(lcDetermineAuthTypeJob)
                << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << authChallenge;
        }
        _propfindVerdict = Basic;
        _propfindAnswered = true;
        checkAllDone();
    });
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getAnswered || !_propfindAnswered) {
        return;
    }

    auto result = _propfindVerdict;
    if (_account->serverVersionInt() >= Account::makeServerVersion(16, 0, 0)) {
        result = LoginFlowV2;
    }
    if (_getVerdict == Basic) {
        result = Basic;
    }

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl() << "is" << result;
    Q_EMIT authType(result);
    deleteLater();
}

} // namespace Quarn
