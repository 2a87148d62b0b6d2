/*
 * Checks once whether an account's server can be reached and accepts its credentials, then emits
 * one status with the collected error texts. A full check is a chain of asynchronous steps, each
 * started by the outcome of the one before: proxy, redirect probe, server status, authenticated
 * PROPFIND, capabilities, terms of service, user info, encryption start-up. Entering at
 * checkAuthentication runs the PROPFIND alone. Every outcome goes through reportResult, which
 * takes the first and schedules the object's deletion, so each check needs a new validator.
 * Connect to connectionResult before starting, because some outcomes are emitted inside the
 * starting call.
 */
#include "connectionvalidator.h"

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "accountstate.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "theme.h"
#include "userinfo.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace Quarn {

// Both classes log here. The level is info, so the qCDebug lines stay silent unless a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcConnectionValidator, "brelmont.sync.connectionvalidator", QtInfoMsg)

namespace {
// Both limits are in milliseconds and shared by all validators of the process; setTimeouts
// replaces them. With these values five requests that each use their full 57 s take 285 s, which
// leaves 57 s of the 342 s total for the other steps.
int requestTimeout = 57000;
// Five requests one after the other, the system proxy look-up, the user and the encryption start-up.
int checkTimeout = 6 * 57000;

// Compared for equality with the exception name parsed from a 403 body. The doubled backslashes
// are C++ escapes; the text itself has single ones.
const char termsNotSignedExceptionC[] = "KQA\\TermsOfService\\TermsNotSignedException";
} // namespace

// ---- TermsOfServiceChecker ------------------------------------------------------------------------------------

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

// A checker built without an account is valid too: start() then emits done at once and needToSign
// keeps its value.
TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

// Only the JSON reply moves this on to done; the networkError handler just logs. Without an
// account done is emitted before the call returns, so receivers must be connected first.
void TermsOfServiceChecker::checkServerTermsOfService()
{
    if (!_account) {
        qCInfo(lcConnectionValidator) << "done";
        Q_EMIT done();
        return;
    }
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(ConnectionValidator::requestTimeoutMsec());
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    connect(job, &AbstractNetworkJob::networkError, this,
        [](QNetworkReply *reply) { qCInfo(lcConnectionValidator) << "network error" << reply->error(); });
    job->start();
}

// Emits needToSignChanged on a real change only. Whoever waits for the end of a check must use
// done, which comes even when the value stays the same.
void TermsOfServiceChecker::setNeedToSign(bool needToSign)
{
    if (needToSign == _needToSign) {
        return;
    }
    _needToSign = needToSign;
    qCInfo(lcConnectionValidator) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
    Q_EMIT needToSignChanged();
}

// An answer without an "ocs" object counts as nothing to sign, so such a server does not block the
// connection. Once "ocs" is there, only a true hasSigned clears the need: a missing "data" or
// "hasSigned" falls through the empty objects to false and the user has to sign.
void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCDebug(lcConnectionValidator) << "Terms of service status" << reply;
    const auto top = reply.object();
    if (top.contains(QLatin1String("ocs"))) {
        const auto hasSigned = top.value(QLatin1String("ocs"))
                                   .toObject()
                                   .value(QLatin1String("data"))
                                   .toObject()
                                   .value(QLatin1String("hasSigned"))
                                   .toBool(false);
        setNeedToSign(!hasSigned);
    } else {
        // No terms-of-service app, or the request failed.
        setNeedToSign(false);
    }
    qCInfo(lcConnectionValidator) << "done";
    Q_EMIT done();
}

// ---- ConnectionValidator --------------------------------------------------------------------------------------

ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(std::move(accountState))
    , _account(_accountState ? _accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
    , _checkLocalNetwork([](const QUrl &, QObject *, const std::function<void(bool)> &callback) { callback(false); })
{
    // Lets the status travel as an argument of queued signals, which look the type up by its
    // registered name.
    qRegisterMetaType<ConnectionValidator::Status>("ConnectionValidator::Status");
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
    _checkTimer.setSingleShot(true);
    connect(&_checkTimer, &QTimer::timeout, this, &ConnectionValidator::slotCheckTimedOut);
}

// Defined here although it is empty, so the members are destroyed where the types included above
// are complete.
ConnectionValidator::~ConnectionValidator() = default;

// Takes effect for jobs and check timers started afterwards, in every validator; those already
// running keep the limit they were started with.
void ConnectionValidator::setTimeouts(int requestMsec, int checkMsec)
{
    requestTimeout = requestMsec;
    checkTimeout = checkMsec;
}

int ConnectionValidator::requestTimeoutMsec()
{
    return requestTimeout;
}

int ConnectionValidator::checkTimeoutMsec()
{
    return checkTimeout;
}

// The Quarn:: qualifier is needed: the unqualified name would find this member again and recurse
// without end. Callers read an empty text as "this error is not about an unreachable server" and
// go on to other explanations.
QString ConnectionValidator::unreachableServerText(const QUrl &url, QNetworkReply::NetworkError error)
{
    // The sync jobs tell the same failures in the same words: one rule, in the sync library.
    return Quarn::unreachableServerText(url, error);
}

void ConnectionValidator::startCheckTimer()
{
    _checkTimer.start(checkTimeout);
}

// Ends a check whose steps are each still waiting. It also covers the steps that get no request
// timeout here: the proxy look-up, the user info and the encryption start-up.
void ConnectionValidator::slotCheckTimedOut()
{
    qCWarning(lcConnectionValidator) << "The connection check took longer than" << checkTimeout << "ms";
    // authority() would include a user name from the URL, so the user info is removed first and
    // the message shows only host and port.
    _errors.append(tr("The server at %1 did not answer in time.")
                       .arg(_account ? _account->url().adjusted(QUrl::RemoveUserInfo).authority() : QString()));
    reportResult(Timeout);
}

void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors << tr("No %1 account configured", "The placeholder will be the application name. Please keep it")
                       .arg(Theme::instance()->appNameGUI());
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Decides how a successful PROPFIND goes on: with the flag set the capabilities follow,
    // without it the check ends as Connected. It also tells checkAuthentication that the check
    // timer is already running.
    _isCheckingServerAndAuth = true;
    startCheckTimer();

    // The account's own choice decides: its manual proxy, none, or the system's (looked up off this thread).
    const auto proxy = ClientProxy::accountProxy(*_account);
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        // The slot is named by a string, resolved only at run time: renaming it or changing its
        // parameter still compiles, but the look-up result would no longer arrive.
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        _account->networkAccessManager()->setProxy(proxy);
        // Queued, so the first request starts from the event loop after the caller has returned,
        // as it does not depend on a look-up here.
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (proxy.type() == QNetworkProxy::NoProxy) {
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    } else {
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    }
    // NoProxy is set as well, so that a proxy from an earlier check does not stay on the account's
    // network manager. This has to come before the first request below.
    _account->networkAccessManager()->setProxy(proxy);
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    auto *job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(requestTimeout);
    // The probe comes before the credentials are tested; a credential failure here must not be
    // acted on, that is the PROPFIND's task.
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this,
        &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

// A status from 301 to 307 ends the check: 302, for example, is reported as StatusRedirect. Any
// other value, such as 200 or 404, goes on to the server status, which makes the real judgement.
void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    if (statusCode >= 301 && statusCode <= 307) {
        qCInfo(lcConnectionValidator) << "Redirect probe answered" << statusCode;
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    auto *job = new CheckServerJob(_account, this);
    job->setTimeout(requestTimeout);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

// Decides whether the account may take over the address its status was found at; slotStatusFound
// changes the stored URL only after a true result.
bool ConnectionValidator::acceptsServerMove(const QUrl &url) const
{
    return AbstractCredentials::isSafeServerMove(_account->url(), url);
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    qCInfo(lcConnectionValidator) << "** Application: Brelmont found: " << url << " with version "
                                  << CheckServerJob::versionString(info) << "(" << CheckServerJob::version(info) << ")";

    if (url != _account->url()) {
        if (!acceptsServerMove(url)) {
            // A redirect to another host, or down to plain http, does not move the account there.
            qCWarning(lcConnectionValidator) << "status.php was redirected to" << url
                                             << "which is not the account's server; the account keeps"
                                             << _account->url();
            _errors.append(tr("The server redirected its status to %1, which is not the account's server %2.")
                               .arg(url.toDisplayString(), _account->url().toDisplayString()));
            reportResult(StatusNotFound);
            return;
        }
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString();
        // Set before any further job is created, so the PROPFIND and later requests use the new
        // address. The signal then asks for the account to be saved; otherwise the move would last
        // only as long as this account object.
        _account->setUrl(url);
        Q_EMIT _account->wantsAccountSaved(_account);
    }

    const auto version = CheckServerJob::version(info);
    if (!version.isEmpty()) {
        // Done before the maintenance test, so the version is known even when the check ends
        // there. The capabilities may replace it later.
        setAndCheckServerVersion(version);
    }

    // Goes through QVariant so that text counts too: the string "true" gives true here, while
    // QJsonValue::toBool would give false for it. "false", "0" and a missing key all give false.
    if (info.value(QLatin1String("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }

    // The next request starts from the event loop, after the status job's signal has been handled.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    auto *job = qobject_cast<CheckServerJob *>(sender());
    // peek leaves the body in the reply, so logging it takes nothing from a later reader.
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << (job ? job->errorString() : QString())
                                     << reply->peek(1024);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply)) {
            _errors.append(*hsts);
        } else {
            _errors.append(unreachableServerText(_account->url(), reply->error()));
        }
        reportResult(SslError);
        return;
    }

    QString message;
    if (const auto unreachable = unreachableServerText(_account->url(), reply->error()); !unreachable.isEmpty()) {
        // No answer at all: where and why, not a server's error.
        message = unreachable;
    } else if (!_account->credentials() || _account->credentials()->stillValid(reply)) {
        message = job ? job->errorString() : reply->errorString();
    } else {
        message = tr("Authentication error: Either username or password are wrong.");
    }
    // The message is made now and captured by value, because the callback may come later, when the
    // reply need not exist any more. The default check answers false at once, so the message is
    // used as it is. A denied local network access replaces the text but not the status.
    _checkLocalNetwork(_account->url(), this, [this, message](bool accessDenied) {
        _errors.append(accessDenied ? localNetworkPermissionMessage() : message);
        reportResult(StatusNotFound);
    });
}

// Serves the redirect probe and the status request. A denied local network access changes only the
// text; the status stays Timeout.
void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    _checkLocalNetwork(url, this, [this, url](bool accessDenied) {
        _errors.append(accessDenied ? localNetworkPermissionMessage()
                                    : unreachableServerText(url, QNetworkReply::TimeoutError));
        reportResult(Timeout);
    });
}

void ConnectionValidator::checkAuthentication()
{
    // Covers a missing account, missing credentials and credentials not yet ready; no request is
    // sent and no error text is added.
    if (!_account || !_account->credentials() || !_account->credentials()->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    if (!_isCheckingServerAndAuth) {
        startCheckTimer();
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(requestTimeout);
    // One property is enough: slotAuthSuccess reads no values, only the fact that the request was
    // let through counts.
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    // Stays the result when no branch below picks another: an unreachable server, or an HTTP error
    // such as 500, is reported as Timeout along with its text.
    auto status = Timeout;

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply);
        _errors << (hsts ? *hsts : unreachableServerText(_account->url(), reply->error()));
        status = SslError;
    } else if (const auto unreachable = unreachableServerText(_account->url(), reply->error());
               !unreachable.isEmpty()) {
        _errors << unreachable;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError
        || (_account->credentials() && !_account->credentials()->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error()
                                         << (job ? job->errorString() : QString());
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        QByteArray body;
        // This call fills body, which the exception test below needs, so it must come first.
        _errors << (job ? job->errorStringParsingBody(&body) : reply->errorString());
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpStatus == 503) {
            // A 503 is told by its status alone; the parsed text is dropped and the receiver gets
            // an empty error list.
            _errors.clear();
            status = ServiceUnavailable;
        } else if (httpStatus == 403 && job
            && job->errorStringParsingBodyException(body) == QLatin1String(termsNotSignedExceptionC)) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    // From here on the list is empty, so Connected is reported without errors; only a wrong user
    // or the check timer adds a text later.
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    requestCapabilities();
}

void ConnectionValidator::requestCapabilities()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(requestTimeout);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // Each missing level yields an empty object, so a failed or foreign answer ends as empty
    // capabilities and the check goes on instead of stopping.
    const auto caps = json.object()
                          .value(QLatin1String("ocs"))
                          .toObject()
                          .value(QLatin1String("data"))
                          .toObject()
                          .value(QLatin1String("capabilities"))
                          .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const auto serverVersion = caps.value(QLatin1String("core"))
                                   .toObject()
                                   .value(QLatin1String("status"))
                                   .toObject()
                                   .value(QLatin1String("version"))
                                   .toString();
    if (!serverVersion.isEmpty()) {
        setAndCheckServerVersion(serverVersion);
    }

    const auto directEditing = caps.value(QLatin1String("files")).toObject().value(QLatin1String("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QLatin1String("url")).toString()),
        directEditing.value(QLatin1String("etag")).toString());

    // Also a public share link waits for the terms: the check then has one outcome, whichever comes first.
    startTermsOfServiceCheck();
}

void ConnectionValidator::startTermsOfServiceCheck()
{
    _termsOfServiceChecker.start();
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    if (_account->isPublicShareLink()) {
        // A share link has no user to ask about.
        slotUserFetched(nullptr);
        return;
    }
    requestUserInfo();
}

void ConnectionValidator::requestUserInfo()
{
    auto *userInfo = new UserInfo(_accountState.data(), true, true, this);
    // The wrong user is reported through slotWrongUser instead of the UserInfo asking by itself.
    userInfo->setAskForCredentialsOnWrongUser(false);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    connect(userInfo, &UserInfo::wrongUserDetected, this, &ConnectionValidator::slotWrongUser);
    userInfo->setActive(true);
}

void ConnectionValidator::slotWrongUser()
{
    // The sender is still emitting its signal, so it is stopped and left to the event loop to
    // delete.
    if (auto *userInfo = qobject_cast<UserInfo *>(sender())) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    // The account state asks the user for the credentials of the right user.
    _errors << tr("The provided credentials are not correct");
    reportResult(CredentialsWrong);
}

// userInfo is null for a public share link; otherwise it is the object made in requestUserInfo,
// which has done its work and is released here.
void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    // Connected before initialize, which might finish before it returns. The encryption object
    // belongs to the account and outlives this check; UniqueConnection keeps a repeated call from
    // reporting twice.
    connect(_account->e2e(), &ClientSideEncryption::initializationFinished, this,
        &ConnectionValidator::onEncryptionInitialized, Qt::UniqueConnection);
    _account->e2e()->initialize(nullptr);
}

// Only the end of the start-up counts: no result of the encryption is read, so the account is
// Connected either way.
void ConnectionValidator::onEncryptionInitialized()
{
    reportResult(Connected);
}

// Stores the version without comparing it to anything; the result is always true. It must be
// called directly from a job's slot: sender() then gives the job whose reply tells whether HTTP/2
// was used. Without such a sender that setting is left alone.
bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url() << "has server version" << version;
    _account->setServerVersion(version);
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (auto *reply = job->reply()) {
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
        }
    }
    return true;
}

// The first outcome wins. After a check timeout, for example, a running job can still deliver its
// answer before the deletion happens; that answer is dropped here.
void ConnectionValidator::reportResult(Status status)
{
    if (_reported) {
        qCWarning(lcConnectionValidator) << "A second outcome of one check is dropped:" << status;
        return;
    }
    // Set before the signal goes out, so a receiver that leads back here cannot cause a second
    // result.
    _reported = true;
    _checkTimer.stop();
    Q_EMIT connectionResult(status, _errors);
    // Compares with the errors of the previous check, so a server that stays down with the same
    // texts is not logged again at each check.
    if (!_errors.isEmpty() && _errors != _previousErrors) {
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    }
    // Deferred, because this usually runs inside a signal of a job that is a child of this object
    // and would be destroyed with it.
    deleteLater();
}

} // namespace Quarn
