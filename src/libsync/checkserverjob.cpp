/*
 * Asks a server for "status.php" and reports through signals whether an installation answers
 * there, and in a second job probes a small URL for its raw status code. In the check, start()
 * sends the request, the reply's slots copy TLS details into the account and follow a permanent
 * move, and finished() judges the body. A missing file makes finished() change the path and call
 * start() again on the same job, so both tries share the retry flag and the resolved URL.
 */
#include "checkserverjob.h"

#include "account.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QSslConfiguration>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCheckServerJob, "brelmont.sync.networkjob.checkserver", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrlJob, "brelmont.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

namespace {
const auto statusphpC = QStringLiteral("status.php");
const auto brelmontDirC = QStringLiteral("brelmont/");

// Overwrites a stored value only when the configuration has one. A reply without a chain, cipher
// or ticket therefore leaves what an earlier reply put into the account.
void mergeSslDetailsIntoAccount(const QSslConfiguration &config, const AccountPtr &account)
{
    if (!config.peerCertificateChain().isEmpty()) {
        account->_peerCertificateChain = config.peerCertificateChain();
    }
    if (!config.sessionCipher().isNull()) {
        account->_sessionCipher = config.sessionCipher();
    }
    if (config.sessionTicket().size() > 0) {
        account->_sessionTicket = config.sessionTicket();
    }
}
} // namespace

CheckServerJob::CheckServerJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusphpC, parent)
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    _resolvedServerUrl = _account->url();
    // A server found under the sub-folder lives there: that is the URL to report and to use.
    if (_subdirRetried) {
        // chopped(1) turns "brelmont/" into "brelmont", so the reported URL gets no trailing slash
        // from the folder name.
        _resolvedServerUrl = Utility::concatUrlPath(_resolvedServerUrl, brelmontDirC.chopped(1));
    }
    sendRequest("GET", Utility::concatUrlPath(_account->url(), path()));
    connect(reply(), &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(reply(), &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    // Only a reply that is still running is reported as a timeout; in the other cases the job just
    // deletes itself.
    if (reply() && reply()->isRunning()) {
        Q_EMIT timeout(reply()->url());
        deleteLater();
        return;
    }
    if (!reply()) {
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    }
    deleteLater();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

// False also when the value is missing or not a JSON boolean. finished() tests only that the key
// is present, so an instance that was found can still say false here.
bool CheckServerJob::installed(const QJsonObject &info)
{
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::encryptedSlot()
{
    mergeSslDetailsIntoAccount(reply()->sslConfiguration(), _account);
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const auto slashStatusPhp = QLatin1Char('/') + statusphpC;

    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto path = targetUrl.path(QUrl::FullyDecoded);
    // The counter equals redirectCount only while each earlier hop was counted too. With hops
    // numbered 0, 1, 2 and codes 301, 302, 301, the first raises the counter to 1, the second is
    // temporary, and the third is ignored because 2 is not 1.
    if ((httpCode == 301 || httpCode == 308) && redirectCount == _permanentRedirectCount
        && path.endsWith(slashStatusPhp)) {
        _resolvedServerUrl = targetUrl;
        // Cuts the 11 characters of "/status.php": "/cloud/status.php" has 17, so the first 6,
        // "/cloud", remain. The path was read fully decoded and must be set in decoded mode, or a
        // percent sign in it would be misread.
        _resolvedServerUrl.setPath(path.left(path.size() - slashStatusPhp.size()), QUrl::DecodedMode);
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl << "new server url is"
                                 << _resolvedServerUrl;
        ++_permanentRedirectCount;
    }
}

void CheckServerJob::metaDataChangedSlot()
{
    _account->setSslConfiguration(reply()->sslConfiguration());
    mergeSslDetailsIntoAccount(reply()->sslConfiguration(), _account);
}

bool CheckServerJob::finished()
{
    if (reply()->request().url().scheme() == QLatin1String("https")
        && reply()->sslConfiguration().sessionTicket().isEmpty() && reply()->error() == QNetworkReply::NoError) {
        qCWarning(lcCheckServerJob) << "No SSL session identifier / session ticket is used, this might impact sync "
                                       "performance negatively.";
    }

    mergeSslDetailsIntoAccount(reply()->sslConfiguration(), _account);

    // The flag is set before start(), which reads it to build the sub-folder URL, and it limits
    // the retry to one. False is returned because the new request is already running on this job.
    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_subdirRetried) {
        _subdirRetried = true;
        setPath(brelmontDirC + statusphpC);
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << reply()->url();
        return false;
    }

    // peek() leaves the body in the reply for whoever receives instanceNotFound. At most 4096
    // bytes are looked at.
    const auto body = reply()->peek(4 * 1024);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << body;
        Q_EMIT instanceNotFound(reply());
        return true;
    }

    QJsonParseError error {};
    const auto status = QJsonDocument::fromJson(body, &error);
    // A parse error is only logged here: the document then has an empty object without
    // "installed", so the run ends in instanceNotFound below.
    if (error.error != QJsonParseError::NoError || status.isNull()) {
        qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body << reply()->request().url()
                                    << error.errorString();
    }

    qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();
    if (status.object().contains(QLatin1String("installed"))) {
        Q_EMIT instanceFound(_resolvedServerUrl, status.object());
    } else {
        qCWarning(lcCheckServerJob) << "No proper answer on " << reply()->url();
        Q_EMIT instanceNotFound(reply());
    }
    return true;
}

// ---- CheckRedirectCostFreeUrlJob -----------------------------------------------------------------------------

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusphpC, parent)
{
    setIgnoreCredentialFailure(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    // Followed redirects would hide the code this job is meant to report.
    setFollowRedirects(false);
    sendRequest("GET", Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrlJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        Q_EMIT timeout(reply()->url());
    } else if (!reply()) {
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Timeout without a reply?";
    }
    AbstractNetworkJob::onTimedOut();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    // Without an HTTP answer the attribute is empty and toInt() gives 0, which is then the
    // reported code.
    const int statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (statusCode >= 301 && statusCode <= 307) {
        const auto redirectionTarget = reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        qCDebug(lcCheckRedirectCostFreeUrlJob)
            << "Redirecting cost-free URL" << reply()->url() << " to" << redirectionTarget;
    }
    Q_EMIT jobFinished(statusCode);
    return true;
}

} // namespace Quarn
