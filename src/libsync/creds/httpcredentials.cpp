/*
 * Puts basic authentication and the client certificate on an account's requests and moves these
 * secrets between memory and the keychain. Reading and writing are chains of asynchronous jobs in
 * which each finished slot starts the next job. A fetch reads the certificate bundle and its
 * password, or else a PEM certificate and key, and ends with the account password and the fetched
 * signal. When the account names an older keychain layout to try, the whole chain runs again with
 * it, and what it finds is then written under the current names by persist. The steps share
 * _keychainLayout and the bundle members, so two chains must not overlap.
 */
#include "httpcredentials.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "asserts.h"
#include "configfile.h"
#include "keychainchunk.h"
#include "theme.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include <utility>

#include <qt6keychain/keychain.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcHttpCredentials, "brelmont.sync.credentials.http", QtInfoMsg)

namespace {
const char userC[] = "user";
// The bundle's keychain entries (user part: user + "_" + this), and the old settings key that held it.
const char clientCertBundleC[] = "clientCertPkcs12";
// These suffixes follow the user name in the names of the keychain entries; with a changed suffix,
// entries already stored are no longer found.
const char clientCertPasswordC[] = "_clientCertPassword";
const char clientCertificatePEMC[] = "_clientCertificatePEM";
const char clientKeyPEMC[] = "_clientKeyPEM";
// Property set on a reply by slotAuthentication and read by stillValid.
const char authenticationFailedC[] = "corvel-authentication-failed";
const char needRetryC[] = "corvel-need-retry";
} // namespace

// ---- HttpCredentialsAccessManager ----------------------------------------------------------------------

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

// Works on a copy, because the request comes in as const. Without a credentials object only the
// user info in the URL itself can authorize the request, and any client certificate is taken off.
QNetworkReply *HttpCredentialsAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    if (_credentials) {
        _credentials->addAuthorization(req);
        _credentials->applyClientCertificate(req);
    } else {
        if (!req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()
            && !req.url().password().isEmpty()) {
            req.setRawHeader("Authorization", "Basic " + req.url().userInfo().toUtf8().toBase64());
        }
        HttpCredentials::removeClientCertificate(req);
    }
    return AccessManager::createRequest(op, req, outgoingData);
}

// ---- HttpCredentials -----------------------------------------------------------------------------------

QSslKey HttpCredentials::privateKeyFromPem(const QByteArray &pem)
{
    // QSslKey must be told the algorithm, which the caller does not know, so each is tried until
    // one parses. A null key means that none did.
    for (const auto algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull()) {
            return key;
        }
    }
    return {};
}

// Returns true only when the header was set, which addAuthorization uses to decide on its
// fallback. An empty password counts as no credentials.
bool HttpCredentials::addAccountAuthorization(
    QNetworkRequest &request, const Account *account, const QString &user, const QString &password)
{
    if (request.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
        return false;
    }
    // The account's secret goes to the account's own server only.
    if (!account || password.isEmpty() || !AbstractCredentials::isSameOrigin(account->url(), request.url())) {
        return false;
    }
    // User "u" and password "p" are joined to "u:p" and sent as "dTpw".
    const auto credHash = QByteArray(user.toUtf8() + ':' + password.toUtf8()).toBase64();
    request.setRawHeader("Authorization", "Basic " + credHash);
    return true;
}

void HttpCredentials::applyAccountClientCertificate(QNetworkRequest &request, const Account *account,
    const QSslKey &key, const QSslCertificate &certificate, const QList<QSslCertificate> &caCertificates)
{
    // Like the password, the certificate is shown to the account's own server only, whatever the request says
    // about credentials: a redirect or a URL the server names may lead anywhere.
    if (!account || !AbstractCredentials::isSameOrigin(account->url(), request.url())) {
        // The request may already carry a certificate in its TLS configuration, so leaving it
        // alone would not be enough here.
        removeClientCertificate(request);
        return;
    }
    // A certificate is of use only together with its key; when either is missing the request keeps
    // the TLS configuration it came with.
    if (key.isNull() || certificate.isNull()) {
        return;
    }
    // sslConfiguration() returns a copy, so the changes take effect only through
    // setSslConfiguration at the end.
    auto sslConfiguration = request.sslConfiguration();
    sslConfiguration.setLocalCertificate(certificate);
    sslConfiguration.setPrivateKey(key);
    if (!caCertificates.isEmpty()) {
        // setCaCertificates replaces the whole list; without the system's certificates in it,
        // servers with an ordinary certificate would no longer verify.
        sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates() + caCertificates);
    }
    request.setSslConfiguration(sslConfiguration);
}

void HttpCredentials::addAuthorization(QNetworkRequest &request) const
{
    // This check is needed although addAccountAuthorization has the same one: its false also means
    // "not authorized here", and a request that opted out would then fall through to the user info
    // in its URL.
    if (request.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
        return;
    }
    // The account's own password wins over one written in the URL. The latter is used when the
    // account's does not apply, for example for another origin or while no password is known.
    if (!addAccountAuthorization(request, _account, user(), password()) && !request.url().password().isEmpty()) {
        request.setRawHeader("Authorization", "Basic " + request.url().userInfo().toUtf8().toBase64());
    }
}

void HttpCredentials::applyClientCertificate(QNetworkRequest &request) const
{
    applyAccountClientCertificate(request, _account, _clientSslKey, _clientSslCertificate);
}

bool HttpCredentials::canPrepareDirectRequest(const QNetworkAccessManager *manager) const
{
    // Compares the exact meta-object instead of casting: a derived manager with its own
    // meta-object might add things to a request that prepareDirectRequest knows nothing of, so it
    // is refused, as is null.
    return manager && manager->metaObject() == &HttpCredentialsAccessManager::staticMetaObject;
}

// Takes the same two steps as HttpCredentialsAccessManager::createRequest. Whatever is added to
// one must be added to the other, or direct transfers and ordinary requests would differ.
void HttpCredentials::prepareDirectRequest(QNetworkRequest &request) const
{
    addAuthorization(request);
    applyClientCertificate(request);
}

void HttpCredentials::removeClientCertificate(QNetworkRequest &request)
{
    auto sslConfiguration = request.sslConfiguration();
    // With nothing to remove, the request is left untouched and no TLS configuration is set on it.
    if (sslConfiguration.localCertificateChain().isEmpty() && sslConfiguration.privateKey().isNull()) {
        return;
    }
    sslConfiguration.setLocalCertificateChain({});
    sslConfiguration.setPrivateKey(QSslKey());
    request.setSslConfiguration(sslConfiguration);
}

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
{
    // An empty bundle counts as unpacked, so this fails only for a bundle that cannot be read with
    // the given password.
    if (!unpackClientCertBundle()) {
        ROD_ASSERT(false && "pkcs12 client cert bundle passed to HttpCredentials must be valid");
    }
    // Tells persist that the certificate belongs to a bundle and must not be stored a second time
    // in PEM form.
    _clientCertFromBundle = !_clientCertBundle.isEmpty();
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

// The base class goes first, because fetchUser reads the name through _account. A user name given
// to the constructor is kept.
void HttpCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto qnam = new HttpCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &HttpCredentials::slotAuthentication);
    return qnam;
}

// With an account, _user is replaced by the setting that persist writes, even if that is empty;
// without one it keeps its value.
QString HttpCredentials::fetchUser()
{
    if (_account) {
        _user = _account->credentialSetting(QLatin1String(userC)).toString();
    }
    return _user;
}

// An empty result means that there is no account, or that keychainKey found the URL or the user
// part empty. The user part is the bare user name for the password and the name with a suffix for
// the other secrets.
QString HttpCredentials::entryKey(const QString &userPart, KeychainLayout layout) const
{
    if (!_account) {
        return {};
    }
    return keychainKey(_account->url().toString(), userPart, _account->keychainId(layout));
}

// This is only the user part, such as "u_clientCertPkcs12"; the chunk jobs take it together with
// the account and build the full entry name themselves.
QString HttpCredentials::clientCertBundleKey() const
{
    return _user + QLatin1Char('_') + QLatin1String(clientCertBundleC);
}

// The slot receives the finished job and reads the result from it. With the insecure fallback off,
// a missing keychain backend ends in an error rather than in a read from plain settings.
void HttpCredentials::startRead(const QString &key, JobSlot slot)
{
    const auto appName = Theme::instance()->appName();
    auto job = new QKeychain::ReadPasswordJob(appName);
    // release() keeps the unique_ptr from deleting the settings at the end of this statement,
    // while the job still uses them.
    job->setSettings(ConfigFile::settingsWithGroup(appName, job).release());
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, slot);
    job->start();
}

// The binary flag must match the way the entry is read back: the account password is text and read
// with textData(), while certificates, keys and the bundle password are read with binaryData().
void HttpCredentials::startWrite(const QString &key, const QByteArray &data, bool binary, JobSlot slot)
{
    const auto appName = Theme::instance()->appName();
    auto job = new QKeychain::WritePasswordJob(appName);
    job->setSettings(ConfigFile::settingsWithGroup(appName, job).release());
    job->setInsecureFallback(false);
    job->setKey(key);
    if (binary) {
        job->setBinaryData(data);
    } else {
        job->setTextData(QString::fromUtf8(data));
    }
    connect(job, &QKeychain::Job::finished, this, slot);
    job->start();
}

// Nothing is connected to the end of the job, so a missing entry or a failed deletion goes
// unnoticed here.
void HttpCredentials::startDelete(const QString &key)
{
    const auto appName = Theme::instance()->appName();
    auto job = new QKeychain::DeletePasswordJob(appName);
    job->setSettings(ConfigFile::settingsWithGroup(appName, job).release());
    // Never the plain-text fallback: secrets belong in the keychain only.
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
}

// The application name passed in is ignored; startRead takes it from the theme.
void HttpCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    fetchUser();
    // Credentials that already hold their password, such as those made with one, answer during the
    // call and leave the keychain alone.
    if (_ready) {
        Q_EMIT fetched();
        return;
    }
    // Every fetch begins with the newest layout; slotReadJobDone steps back to older ones.
    _keychainLayout = KeychainLayout::Configuration;
    fetchFromKeychainHelper();
}

// Runs once for each layout tried, so it reads _keychainLayout and must not reset it.
void HttpCredentials::fetchFromKeychainHelper()
{
    if (!_account) {
        qCWarning(lcHttpCredentials) << "Cannot fetch credentials without an account";
        _ready = false;
        // The signal is sent on failure too, since a caller waits for it; ready() tells the
        // outcome.
        Q_EMIT fetched();
        return;
    }
    // A bundle that older versions kept in the settings file is read from there once and then moved to the
    // keychain (slotMigrateClientCertBundleJobDone).
    _clientCertBundle = _account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray();
    _clientCertBundleInSettings = !_clientCertBundle.isEmpty();
    if (_clientCertBundleInSettings) {
        readClientCertPassword();
        return;
    }
    auto job = new KeychainChunk::ReadJob(_account, clientCertBundleKey(), bundleLayout(), this);
    // Most accounts need no client certificate, so a missing bundle is an ordinary result here.
    job->setEntryNotFoundExpected(true);
    connect(job, &KeychainChunk::ReadJob::finished, this, &HttpCredentials::slotReadClientCertBundleJobDone);
    job->start();
}

// Both outcomes lead on to the account password: a bundle by way of its own password, anything
// else by way of the PEM entries.
void HttpCredentials::slotReadClientCertBundleJobDone(KeychainChunk::ReadJob *incoming)
{
    if (incoming->error() == QKeychain::NoError && !incoming->binaryData().isEmpty()) {
        _clientCertBundle = incoming->binaryData();
        readClientCertPassword();
        return;
    }
    if (incoming->error() != QKeychain::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not read the client cert bundle from the keychain"
                                     << incoming->errorString();
    }
    // No bundle: a certificate and key in PEM form, if any.
    startRead(entryKey(_user + QLatin1String(clientCertificatePEMC), _keychainLayout),
        &HttpCredentials::slotReadClientCertPEMJobDone);
}

// Uses the layout of the bundle, not the one of the account password, because the two entries were
// stored together.
void HttpCredentials::readClientCertPassword()
{
    startRead(entryKey(_user + QLatin1String(clientCertPasswordC), bundleLayout()),
        &HttpCredentials::slotReadClientCertPasswordJobDone);
}

// A true result would make the calling slot return without starting the next job. This
// implementation always lets the chain go on.
bool HttpCredentials::keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *)
{
    return false;
}

void HttpCredentials::slotReadClientCertPasswordJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (keychainUnavailableRetryLater(job)) {
        return;
    }
    // A password that cannot be read does not end the chain, since a bundle may have been made
    // without one; unpacking is tried with what is in hand.
    if (job->error() == QKeychain::NoError) {
        _clientCertPassword = job->binaryData();
    } else {
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << job->errorString();
    }
    if (!unpackClientCertBundle()) {
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    }
    // Set even when unpacking failed, so that persist does not fall back to the PEM form for an
    // account that uses a bundle.
    _clientCertFromBundle = true;
    if (bundleLayout() != KeychainLayout::Configuration && !_clientCertBundleInSettings) {
        // Read where every configuration with the account kept them: the bundle and its password stay in hand
        // until persist writes them under this configuration's own names, with the password once it is known.
        slotReadPasswordFromKeychain();
        return;
    }
    // The key and certificate are now held in parsed form, and the password is already stored
    // under this configuration's name, so it need not stay in memory.
    _clientCertPassword.clear();
    if (_clientCertBundleInSettings) {
        // The bundle holds the private key: it moves to the keychain, and only once it is stored there does
        // it leave the settings file (a failed write keeps it where it is, to be moved on a later start).
        auto writeJob = new KeychainChunk::WriteJob(_account, clientCertBundleKey(), _clientCertBundle, this);
        connect(
            writeJob, &KeychainChunk::WriteJob::finished, this, &HttpCredentials::slotMigrateClientCertBundleJobDone);
        _clientCertBundle.clear();
        writeJob->start();
        return;
    }
    _clientCertBundle.clear();
    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotMigrateClientCertBundleJobDone(KeychainChunk::WriteJob *incoming)
{
    // Reset after a failed write as well: the flag describes only the current fetch, and the next
    // one sets it again from the settings.
    _clientCertBundleInSettings = false;
    if (incoming->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not move the client cert bundle from the settings to the keychain"
                                     << incoming->error() << incoming->errorString();
    } else if (_account) {
        _account->removeCredentialSetting(QLatin1String(clientCertBundleC));
        // Removing the setting changes only the account object; the signal asks for the account to
        // be saved, so that the bundle also leaves the stored settings.
        Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());
        qCInfo(lcHttpCredentials) << "Moved the client cert bundle from the settings to the keychain";
    }
    // A failed move does not keep the account from its password, so the fetch continues either
    // way.
    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (keychainUnavailableRetryLater(job)) {
        return;
    }
    if (job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const auto sslCertificateList = QSslCertificate::fromData(job->binaryData(), QSsl::Pem);
        if (!sslCertificateList.isEmpty()) {
            // Only the first certificate of the PEM data is used; further ones in the entry are
            // ignored.
            _clientSslCertificate = sslCertificateList.at(0);
        }
    }
    // The key is read even if no certificate was found. A lone key does no harm, since
    // applyAccountClientCertificate needs both.
    startRead(entryKey(_user + QLatin1String(clientKeyPEMC), _keychainLayout),
        &HttpCredentials::slotReadClientKeyPEMJobDone);
}

// A missing or unreadable key leaves the certificate unused but does not stop the fetch.
void HttpCredentials::slotReadClientKeyPEMJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        _clientSslKey = privateKeyFromPem(job->binaryData());
        if (_clientSslKey.isNull()) {
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
        }
    }
    slotReadPasswordFromKeychain();
}

// The bundle branch and the PEM branch meet here, so the account password is the last thing read
// and its result decides the whole fetch.
void HttpCredentials::slotReadPasswordFromKeychain()
{
    startRead(entryKey(_user, _keychainLayout), &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(QKeychain::Job *incoming)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    const auto error = job->error();

    // The account is told whether the entry was missing and whether the keychain gave a definite
    // answer at all; a locked keychain, for instance, gives neither. It returns the layout to read
    // next, or nothing when this result is to stand.
    if (const auto older = _account ? _account->keychainReadEnded(KeychainSecret::Credentials, _keychainLayout,
                                          error == QKeychain::EntryNotFound,
                                          error == QKeychain::NoError || error == QKeychain::EntryNotFound)
                                    : std::nullopt) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainLayout = *older;
        // Restarts with the certificate and not just the password, because the certificate entries
        // have older names too.
        fetchFromKeychainHelper();
        return;
    }
    // The shared member goes back to the newest layout for later calls, while the local copy
    // remembers where the secrets were found for the migration below.
    const auto readLayout = std::exchange(_keychainLayout, KeychainLayout::Configuration);

    _password = job->textData();
    if (_user.isEmpty()) {
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";
    }

    // An empty password never makes the credentials ready, even if the keychain reported success.
    if (!_password.isEmpty() && error == QKeychain::NoError) {
        _fetchErrorString.clear();
        _ready = true;
    } else {
        // A missing entry is the normal state before the first login and leaves the error text
        // empty; other failures keep the keychain's message.
        _fetchErrorString = error != QKeychain::EntryNotFound ? job->errorString() : QString();
        _password.clear();
        _ready = false;
    }
    Q_EMIT fetched();

    // _ready is tested after the signal, so a directly connected receiver that invalidates the
    // credentials also prevents the migration. Without a password there is nothing to migrate.
    if (readLayout != KeychainLayout::Configuration && _ready) {
        persist();
        // The entries every configuration folder with this account shared stay where they are: another
        // configuration may still read its own secrets there. Those of the oldest layout go, as they always did.
        if (readLayout == KeychainLayout::NoAccountId) {
            deleteOldKeychainEntries();
        }
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
}

KeychainLayout HttpCredentials::bundleLayout() const
{
    // The bundle and its password were never kept without the account id.
    return _keychainLayout == KeychainLayout::NoAccountId ? KeychainLayout::AccountId : _keychainLayout;
}

// Removes the password, key and PEM certificate only; this layout never held a bundle or its
// password.
void HttpCredentials::deleteOldKeychainEntries()
{
    startDelete(entryKey(_user, KeychainLayout::NoAccountId));
    startDelete(entryKey(_user + QLatin1String(clientKeyPEMC), KeychainLayout::NoAccountId));
    startDelete(entryKey(_user + QLatin1String(clientCertificatePEMC), KeychainLayout::NoAccountId));
}

// Writes the key and certificate straight into the members that requests use. No bundle counts as
// success and leaves them as they are, and the CA certificates inside a bundle are not kept.
bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty()) {
        return true;
    }
    QBuffer certBuffer(&_clientCertBundle);
    // importPkcs12 reads from a device, which must be open before the call.
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> clientCaCertificates;
    return QSslCertificate::importPkcs12(
        &certBuffer, &_clientSslKey, &_clientSslCertificate, &clientCaCertificates, _clientCertPassword);
}

// Credentials count as refused after an authentication error, or after a canceled request that
// slotAuthentication had marked. A request canceled for another reason, such as a timeout, says
// nothing against them.
bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::AuthenticationRequiredError
        && !(
            reply->error() == QNetworkReply::OperationCanceledError && reply->property(authenticationFailedC).toBool());
}

// Retries only when the reply carries the retry mark; the result then tells whether the job really
// was sent again.
bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    auto reply = job->reply();
    if (!reply || !reply->property(needRetryC).toBool()) {
        return false;
    }
    return job->retry();
}

// The authenticator is left unfilled, so Qt gives up on the request instead of repeating it with
// credentials the server has just refused.
void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *)
{
    // Without a password the refusal was to be expected, so the reply gets no mark.
    if (!_ready) {
        return;
    }
    // The user info is cut from the URL because it may contain a password, which must not reach
    // the log.
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for "
                                 << reply->url().toString(QUrl::RemoveUserInfo);
    reply->setProperty(authenticationFailedC, true);
}

void HttpCredentials::invalidateToken()
{
    // Remembers the last password that was not empty, so a second call in a row does not overwrite
    // it with nothing.
    if (!_password.isEmpty()) {
        _previousPassword = _password;
    }
    _password.clear();
    _ready = false;

    // Refreshes the user name, which the entry key below is built from.
    fetchUser();
    const auto kck = entryKey(_user, KeychainLayout::Configuration);
    // The key is empty without an account as well, so this return also guards the uses of _account
    // below. The password in memory is gone by then in any case.
    if (kck.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    // A session cookie could keep requests logged in after the password is gone.
    _account->clearCookieJar();
    startDelete(kck);
    // Deferred to the next turn of the event loop, so that the cache is not cleared underneath the
    // caller. With the account as context, the call is dropped if the account is destroyed first.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

// The order matters: invalidateToken copies the password into _previousPassword, which therefore
// has to be cleared after it.
void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    _previousPassword.clear();
}

void HttpCredentials::forgetAllSecrets()
{
    forgetSensitiveData();
    // invalidateToken may have returned early without telling, so the account and user are checked
    // again before entry names are built from them.
    if (!_account || _user.isEmpty()) {
        return;
    }
    // The client certificate with its key, as a bundle with its password or in PEM form.
    (new KeychainChunk::DeleteJob(_account, clientCertBundleKey(), KeychainLayout::Configuration, this))->start();
    // Only this configuration's own entries are deleted; those under the account id alone may
    // still serve another configuration.
    startDelete(entryKey(_user + QLatin1String(clientCertPasswordC), KeychainLayout::Configuration));
    startDelete(entryKey(_user + QLatin1String(clientCertificatePEMC), KeychainLayout::Configuration));
    startDelete(entryKey(_user + QLatin1String(clientKeyPEMC), KeychainLayout::Configuration));
    // The copies in memory go as well, or later requests would still present the certificate.
    _clientSslKey = QSslKey();
    _clientSslCertificate = QSslCertificate();
}

// Starts one of three write chains, all of which end with the account password. It returns before
// anything is stored, and does nothing without a user or an account.
void HttpCredentials::persist()
{
    if (_user.isEmpty() || !_account) {
        return;
    }
    // The bundle holds the private key: it goes to the keychain, never to the settings.
    _account->setCredentialSetting(QLatin1String(userC), _user);
    Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());

    // The bundle is in memory only until it has been handed to a write job, so a later call skips
    // this branch and writes just the password.
    if (!_clientCertBundle.isEmpty()) {
        // The bundle, then its password, then the password; the bundle password stays in memory until then.
        auto job = new KeychainChunk::WriteJob(_account, clientCertBundleKey(), _clientCertBundle, this);
        connect(job, &KeychainChunk::WriteJob::finished, this, &HttpCredentials::slotWriteClientCertBundleJobDone);
        _clientCertBundle.clear();
        job->start();
    } else if (!_clientCertFromBundle && _account->credentialSetting(QLatin1String(clientCertBundleC)).isNull()
        && !_clientSslCertificate.isNull()) {
        // The PEM form is used only for a certificate that came from no bundle, and only while the
        // settings hold none; otherwise the same key would be stored twice.
        startWrite(entryKey(_user + QLatin1String(clientCertificatePEMC), KeychainLayout::Configuration), _clientSslCertificate.toPem(), true,
            &HttpCredentials::slotWriteClientCertPEMJobDone);
    } else {
        slotWritePasswordToKeychain();
    }
}

void HttpCredentials::slotWriteClientCertBundleJobDone(KeychainChunk::WriteJob *incoming)
{
    // On failure the copy in the settings stays, and the chain still goes on to the passwords.
    if (incoming->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert bundle to credentials" << incoming->error()
                                     << incoming->errorString();
    } else if (_account && !_account->credentialSetting(QLatin1String(clientCertBundleC)).isNull()) {
        // A bundle of an older version that the settings still held is replaced by this one.
        _account->removeCredentialSetting(QLatin1String(clientCertBundleC));
        Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());
    }
    startWrite(entryKey(_user + QLatin1String(clientCertPasswordC), KeychainLayout::Configuration), _clientCertPassword, true,
        &HttpCredentials::slotWriteClientCertPasswordJobDone);
    // Nothing after this step needs the bundle password, so it does not remain in memory.
    _clientCertPassword.clear();
}

// A failed write is only logged: the account password is stored regardless, so the user need not
// enter it again because of a certificate problem.
void HttpCredentials::slotWriteClientCertPasswordJobDone(QKeychain::Job *incoming)
{
    if (incoming && incoming->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << incoming->error()
                                     << incoming->errorString();
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(QKeychain::Job *incoming)
{
    if (incoming && incoming->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << incoming->error()
                                     << incoming->errorString();
    }
    // Without a key there is no job to wait for, so the next slot is called directly; it accepts
    // null as "no error".
    if (!_clientSslKey.isNull()) {
        startWrite(entryKey(_user + QLatin1String(clientKeyPEMC), KeychainLayout::Configuration), _clientSslKey.toPem(), true,
            &HttpCredentials::slotWriteClientKeyPEMJobDone);
    } else {
        slotWriteClientKeyPEMJobDone(nullptr);
    }
}

// Null means that no key was written; the chain then simply continues.
void HttpCredentials::slotWriteClientKeyPEMJobDone(QKeychain::Job *incoming)
{
    if (incoming && incoming->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << incoming->error()
                                     << incoming->errorString();
    }
    slotWritePasswordToKeychain();
}

// Writes the value _password has when the earlier writes are done, not the one it had when persist
// was called.
void HttpCredentials::slotWritePasswordToKeychain()
{
    startWrite(entryKey(_user, KeychainLayout::Configuration), _password.toUtf8(), false, &HttpCredentials::slotWriteJobDone);
}

// Ends every write chain. A failure changes nothing in memory, so the password keeps working until
// the program ends.
void HttpCredentials::slotWriteJobDone(QKeychain::Job *incoming)
{
    if (incoming && incoming->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Error while writing password" << incoming->error() << incoming->errorString();
    }
}

} // namespace Quarn
