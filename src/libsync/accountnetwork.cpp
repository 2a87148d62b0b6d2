// The account's network access: credentials and the access manager they make, the user id, raw requests,
// the cookie jar that moves from manager to manager, and the TLS configuration and certificate decisions.

#include "account.h"

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "asserts.h"
#include "configfile.h"
#include "cookiejar.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "theme.h"

#include <QHttpMultiPart>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace Quarn {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

// ---- credentials and the access manager ----------------------------------------------------------------------

namespace {

// Ends a manager the account no longer sends through (new credentials, a new connection, the account's end) once
// none of its replies is under way. Deleting it at once would delete those replies unfinished: their jobs would
// hear nothing until their time-out, and would hold the account as long.
void retireAccessManager(QNetworkAccessManager *manager)
{
    // The cookie jar went on to the manager that took over: this one answers its last replies with a jar of its own.
    if (auto *jar = manager->cookieJar(); jar && jar->parent() != manager) {
        manager->setCookieJar(new QNetworkCookieJar(manager));
    }
    const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    const auto busy
        = std::find_if(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) { return reply->isRunning(); });
    if (busy == replies.cend()) {
        manager->deleteLater();
        return;
    }
    // Once, whichever comes first; queued, so that the receivers of the reply's finish run before the manager goes.
    const QPointer<QNetworkAccessManager> guard(manager);
    const auto looked = std::make_shared<bool>(false);
    const auto lookAgain = [guard, looked] {
        if (!*looked && guard) {
            *looked = true;
            retireAccessManager(guard.data());
        }
    };
    QObject::connect(*busy, &QNetworkReply::finished, manager, lookAgain, Qt::QueuedConnection);
    QObject::connect(*busy, &QObject::destroyed, manager, lookAgain, Qt::QueuedConnection);
}

} // namespace

void Account::connectNetworkAccessManager()
{
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
}

void Account::setCredentials(AbstractCredentials *cred)
{
    // The cookies and the proxy outlive the manager they were set on.
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;
    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        _networkAccessManager.reset();
    }

    if (_credentials.get() != cred) {
        _credentials.reset(cred);
    }
    cred->setAccount(this);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(cred->createQNAM(), retireAccessManager);
    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    connectNetworkAccessManager();

    connect(cred, &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched, Qt::UniqueConnection);
    connect(cred, &AbstractCredentials::asked, this, &Account::slotCredentialsAsked, Qt::UniqueConnection);

    trySetupPushNotifications();
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager) {
        return;
    }
    qCDebug(lcAccount) << "Resetting QNAM";
    const auto jar = _networkAccessManager->cookieJar();
    const auto proxy = _networkAccessManager->proxy();

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), retireAccessManager);
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectNetworkAccessManager();
}

void Account::clearQNAMCache()
{
    if (!_networkAccessManager) {
        return;
    }
    // Clearing the cache also stops the manager's HTTP thread: a reply still under way there would never finish,
    // and its job would hold on until its time-out. Clear once the replies under way are done.
    static constexpr auto pendingProperty = "vorlanClearCachePending";
    QNetworkAccessManager *manager = _networkAccessManager.data();
    if (manager->property(pendingProperty).toBool()) {
        return;
    }
    const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    const auto busy = std::find_if(replies.cbegin(), replies.cend(), [](QNetworkReply *reply) {
        return reply->isRunning();
    });
    if (busy == replies.cend()) {
        manager->clearAccessCache();
        return;
    }
    manager->setProperty(pendingProperty, true);
    const QPointer<QNetworkAccessManager> guard(manager);
    const auto retry = [this, guard] {
        if (!guard || guard->property(pendingProperty).toBool() == false) {
            return;
        }
        guard->setProperty(pendingProperty, false);
        if (guard == _networkAccessManager.data()) {
            clearQNAMCache();
        }
    };
    // Whichever comes first; after a finish the reply is only deleted later.
    connect(*busy, &QNetworkReply::finished, this, retry, Qt::QueuedConnection);
    connect(*busy, &QObject::destroyed, this, retry, Qt::QueuedConnection);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    ROD_ENFORCE_X(_networkAccessManager, "requests need credentials set on the account");
    req.setUrl(url);
    req.setSslConfiguration(getOrCreateSslConfig());
    if (verb == "HEAD" && !data) {
        return _networkAccessManager->head(req);
    }
    if (verb == "GET" && !data) {
        return _networkAccessManager->get(req);
    }
    if (verb == "POST") {
        return _networkAccessManager->post(req, data);
    }
    if (verb == "PUT") {
        return _networkAccessManager->put(req, data);
    }
    if (verb == "DELETE" && !data) {
        return _networkAccessManager->deleteResource(req);
    }
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    ROD_ENFORCE_X(_networkAccessManager, "requests need credentials set on the account");
    req.setUrl(url);
    req.setSslConfiguration(getOrCreateSslConfig());
    if (verb == "HEAD" && data.isEmpty()) {
        return _networkAccessManager->head(req);
    }
    if (verb == "GET" && data.isEmpty()) {
        return _networkAccessManager->get(req);
    }
    if (verb == "POST") {
        return _networkAccessManager->post(req, data);
    }
    if (verb == "PUT") {
        return _networkAccessManager->put(req, data);
    }
    if (verb == "DELETE" && data.isEmpty()) {
        return _networkAccessManager->deleteResource(req);
    }
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    ROD_ENFORCE_X(_networkAccessManager, "requests need credentials set on the account");
    req.setUrl(url);
    req.setSslConfiguration(getOrCreateSslConfig());
    if (verb == "PUT") {
        return _networkAccessManager->put(req, data);
    }
    if (verb == "POST") {
        return _networkAccessManager->post(req, data);
    }
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        Q_EMIT credentialsFetched(_credentials.get());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        const auto userId = json.object()
                                .value(QLatin1String("ocs"))
                                .toObject()
                                .value(QLatin1String("data"))
                                .toObject()
                                .value(QLatin1String("id"))
                                .toString();
        // A reply without an id is as much a failure as a refused one.
        if (statusCode == 100 && !userId.isEmpty()) {
            setDavUser(userId);
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work." << statusCode;
        }
        Q_EMIT credentialsFetched(_credentials.get());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(_credentials.get());
}

void Account::handleInvalidCredentials()
{
    // Those who wait for the app password hear of the refusal first: the keychain may answer at once.
    Q_EMIT invalidCredentials();
    retrieveAppPassword();
}

// ---- cookies -------------------------------------------------------------------------------------------------

QString Account::cookieJarPath()
{
    // The configuration folder in use, a custom one included; it always ends with a separator.
    return ConfigFile().configPath() + QStringLiteral("cookies") + id() + QStringLiteral(".db");
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!guest || !_networkAccessManager) {
        return;
    }
    const auto jar = _networkAccessManager->cookieJar();
    const auto oldParent = jar->parent();
    guest->setCookieJar(jar);
    // The guest only borrows it: the account's manager stays its owner.
    jar->setParent(oldParent);
}

void Account::clearCookieJar()
{
    const auto jar = _networkAccessManager ? qobject_cast<CookieJar *>(_networkAccessManager->cookieJar()) : nullptr;
    ROD_ASSERT(jar);
    if (!jar) {
        return;
    }
    jar->clearCookies();
}

// ---- TLS -----------------------------------------------------------------------------------------------------

QSslConfiguration Account::getOrCreateSslConfig()
{
    if (_sslConfiguration && !_sslConfiguration->isNull()) {
        return *_sslConfiguration;
    }

    // Built anew for each request until the server check stores the configuration of a real reply.
    auto sslConfig = QSslConfiguration::defaultConfiguration();
    // Keep TLS resumption possible.
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts += certs;
}

void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (_sslErrorHandler.get() != handler) {
        _sslErrorHandler.reset(handler);
    }
}

void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // Time spent deciding (a dialog) must not time the job out.
    NetworkJobTimeoutPauser pauser(reply);

    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << reply->url().toString();
    for (const auto &error : errors) {
        QDebug(&out) << "\tError in " << error.certificate() << ":" << error.errorString() << "(" << error.error()
                     << ")"
                     << "\n";
    }

    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    const auto allPreviouslyRejected = std::all_of(errors.cbegin(), errors.cend(),
        [this](const QSslError &error) { return _rejectedCertificates.contains(error.certificate()); });
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account" << url();
        return;
    }

    // The handler may run its own event loop: keep the manager alive and notice a reply deleted meanwhile.
    const auto keepManager = _networkAccessManager;
    const QPointer<QNetworkReply> guard(reply);
    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        if (!guard) {
            return;
        }
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            Q_EMIT wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        reply->ignoreSslErrors(errors);
    } else {
        if (!guard) {
            return;
        }
        for (const auto &error : errors) {
            if (!_rejectedCertificates.contains(error.certificate())) {
                _rejectedCertificates.append(error.certificate());
            }
        }
    }
}

} // namespace Quarn
