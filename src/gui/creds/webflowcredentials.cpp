/*
 * Holds a login made of a user, an app password and optional client certificates, and moves it
 * between memory, requests and the keychain. Reading and writing are chains of asynchronous jobs
 * in the same order: client certificate, key, CA certificates one by one, and the password last. A
 * read chain may start over under an older keychain layout before fetched is sent. _ready says
 * whether there is a password to use, and _credentialsValid whether it may still answer a
 * challenge. forget raises _writesCancelled, which each later step of a write chain checks.
 */
#include "webflowcredentials.h"

#include "account.h"
#include "httpcredentials.h"
#include "keychainchunk.h"
#include "reloginprompt.h"
#include "theme.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <utility>

#include <qt6keychain/keychain.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "brelmont.sync.credentials.webflow", QtInfoMsg)

namespace {
// The first is the account setting that stores the user name; the others are appended to that name
// to form keychain entries. Reading, writing and deleting share them, so a changed suffix would
// leave existing entries unfound.
const char userC[] = "user";
const char clientCertificatePEMC[] = "_clientCertificatePEM";
const char clientKeyPEMC[] = "_clientKeyPEM";
const char clientCaCertificatePEMC[] = "_clientCaCertificatePEM";
} // namespace

// ---- WebFlowCredentialsAccessManager -------------------------------------------------------------------

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // The incoming request is const, so the login is added to a copy.
    QNetworkRequest req(request);
    if (_credentials) {
        _credentials->prepareDirectRequest(req);
    } else {
        // Without credentials the request still goes out, but must not present a client
        // certificate that was set on it.
        HttpCredentials::removeClientCertificate(req);
    }
    return AccessManager::createRequest(op, req, outgoingData);
}

// ---- WebFlowCredentials --------------------------------------------------------------------------------

WebFlowCredentials::WebFlowCredentials() = default;

// A login given here counts as complete: fetchFromKeychain then reports fetched at once instead of
// reading over it.
WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
    const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

WebFlowCredentials::~WebFlowCredentials() = default;

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    // A user name given to the constructor is kept; only credentials made empty take it from the
    // account's settings.
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::user() const
{
    return _user;
}

QString WebFlowCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto qnam = new WebFlowCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(qnam, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return qnam;
}

bool WebFlowCredentials::ready() const
{
    return _ready;
}

// Replaces the current name with the stored one, even if that is empty. Without an account the
// current name stays.
QString WebFlowCredentials::fetchUser()
{
    if (_account) {
        _user = _account->credentialSetting(QLatin1String(userC)).toString();
    }
    return _user;
}

// The key depends on the account URL and the user, so both must be set before a password is read,
// written or deleted. It is empty without an account.
QString WebFlowCredentials::passwordKey(KeychainLayout layout, const QString &appName) const
{
    if (!_account) {
        return {};
    }
    return keychainKey(_account->url().toString(), _user, _account->keychainId(layout), appName);
}

bool WebFlowCredentials::canPrepareDirectRequest(const QNetworkAccessManager *manager) const
{
    // Compares the exact class, not the inheritance: a plain manager, or a subclass with its own
    // meta object, does not match.
    return manager && manager->metaObject() == &WebFlowCredentialsAccessManager::staticMetaObject;
}

void WebFlowCredentials::prepareDirectRequest(QNetworkRequest &request) const
{
    HttpCredentials::addAccountAuthorization(request, _account, _user, _password);
    HttpCredentials::applyAccountClientCertificate(
        request, _account, _clientSslKey, _clientSslCertificate, _clientSslCaCertificates);
}

// Only a refused authentication speaks against the login. A timeout or a server fault is logged
// and counts as still valid, so it does not make the user log in again.
bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::AuthenticationRequiredError) {
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << reply->errorString();
    }
    return true;
}

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // A request marked to go without credentials must stay that way even when the server asks for
    // them.
    if (!_ready || !_credentialsValid
        || reply->request().attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
        return;
    }
    // A challenge from anywhere but the account's own origin (a redirect, a URL the server named) never gets
    // the app password.
    if (!_account || !isSameOrigin(_account->url(), reply->url())) {
        qCWarning(lcWebFlowCredentials) << "Not answering an authentication challenge of another server"
                                        << reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        return;
    }
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    // Once only until the next success: a wrong password ends in a 401 instead of a loop.
    _credentialsValid = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished" << reply->url().toString(QUrl::RemoveUserInfo)
                                 << "with request id" << reply->request().rawHeader("X-Request-ID");
    // Only a success on the account's own origin allows another challenge to be answered; one from
    // elsewhere says nothing about this password.
    if (reply->error() == QNetworkReply::NoError && _account && isSameOrigin(_account->url(), reply->url())) {
        _credentialsValid = true;
        _account->writeAppPasswordOnce(_password);
    }
}

// ---- asking the user -----------------------------------------------------------------------------------

void WebFlowCredentials::askFromUser()
{
    auto *prompt = _account ? _account->reLoginPrompt() : nullptr;
    if (!prompt) {
        // Nobody to ask (a set-up without windows): the answer still comes, after this call has returned.
        qCWarning(lcWebFlowCredentials) << "Cannot ask for a new login: no re-login prompt";
        QTimer::singleShot(0, this, &WebFlowCredentials::slotAskFromUserCancelled);
        return;
    }
    // The server turned the login down; the user did not log out. The address goes on a line of its own, so that
    // the window never breaks it after "https://". Asked again while the question is open, the prompt shows it
    // again, and its answer stands.
    const auto text = tr("The server no longer accepts the login of your account %1. Log in again in your browser to "
                         "go on syncing with\n%2")
                          .arg(_account->prettyName(), _account->url().toDisplayString());
    // The callback has no value when the user gives up. Both outcomes end in asked, so the caller
    // gets its answer either way.
    prompt->ask(*_account, text, this, [this](const std::optional<ReLoginPrompt::Login> &login) {
        if (login) {
            slotAskFromUserCredentialsProvided(login->user, login->appPassword);
        } else {
            slotAskFromUserCancelled();
        }
    });
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass)
{
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    // All four are set before persist, which returns early without a user name and leaves the
    // keychain alone while _ready is false.
    _user = user;
    _password = pass;
    _ready = true;
    _credentialsValid = true;
    persist();
    // The account's own copy follows the new login: a remote wipe check sends the password in use.
    if (_account) {
        _account->writeAppPassword(_password);
    }
    Q_EMIT asked();
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    // The password the server refused is not tried again: the account signs out until the user logs in.
    _ready = false;
    Q_EMIT asked();
}

// ---- reading from the keychain -------------------------------------------------------------------------

void WebFlowCredentials::startChunkRead(
    const QString &entry, void (WebFlowCredentials::*slot)(KeychainChunk::ReadJob *))
{
    // Layout and app name are the ones of the running chain, so every entry of one pass is read
    // from the same place. A missing entry is normal, as client certificates are optional.
    auto job = new KeychainChunk::ReadJob(_account, entry, _keychainLayout, this);
    job->setAppName(_keychainAppName);
    job->setEntryNotFoundExpected(true);
    connect(job, &KeychainChunk::ReadJob::finished, this, slot);
    job->start();
}

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    _keychainAppName = appName;
    fetchUser();
    // A login already in memory is not read again; the signal then comes before this call returns.
    if (_ready) {
        Q_EMIT fetched();
        return;
    }
    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    // Each fetch tries this configuration's own entries first; slotReadPasswordJobDone decides
    // whether an older layout follows.
    _keychainLayout = KeychainLayout::Configuration;
    fetchFromKeychainHelper();
}

// The start of one pass through the chain, run again from here for each older layout. The pass
// goes on to the password even when the certificate entries are missing or unreadable.
void WebFlowCredentials::fetchFromKeychainHelper()
{
    if (!_account) {
        qCWarning(lcWebFlowCredentials) << "Cannot fetch credentials without an account";
        _ready = false;
        Q_EMIT fetched();
        return;
    }
    // The user name is part of each entry name, so fetchUser must have run before.
    startChunkRead(_user + QLatin1String(clientCertificatePEMC), &WebFlowCredentials::slotReadClientCertPEMJobDone);
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // A missing, failed or empty entry leaves the certificate as it is and goes on to the key.
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        // Data that is no PEM certificate gives an empty list, on which first() must not be
        // called.
        if (!certificates.isEmpty()) {
            _clientSslCertificate = certificates.first();
        }
    }
    startChunkRead(_user + QLatin1String(clientKeyPEMC), &WebFlowCredentials::slotReadClientKeyPEMJobDone);
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        auto data = readJob->binaryData();
        _clientSslKey = HttpCredentials::privateKeyFromPem(data);
        if (_clientSslKey.isNull()) {
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        }
        // Overwrites this working copy of the private key once the key object has been made from
        // it.
        data.fill('\0');
    } else if (readJob->error() != QKeychain::NoError && readJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }
    // The list's size is the next slot number, so it has to start at 0. A second pass under an
    // older layout would otherwise continue where the first one ended.
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

// Reads the slot whose number is the count of certificates read so far: with two in the list, the
// entry ending in 2 comes next.
void WebFlowCredentials::readSingleClientCaCertPEM()
{
    if (_clientSslCaCertificates.size() >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after"
                                        << maxCaCertificates;
        // Null stands for "no further slot", which makes the next method go straight to the
        // password.
        slotReadClientCaCertsPEMJobDone(nullptr);
        return;
    }
    startChunkRead(_user + QLatin1String(clientCaCertificatePEMC) + QString::number(_clientSslCaCertificates.size()),
        &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
}

// Goes round with readSingleClientCaCertPEM as long as slots hold certificates. An empty, missing
// or failed slot ends the list, so certificates behind a gap are not read.
void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientSslCaCertificates.append(certificates.first());
            readSingleClientCaCertPEM();
            return;
        }
        // A slot with data that is no certificate ends the list: the next slot number would be this one again.
        qCWarning(lcWebFlowCredentials) << "Client CA cert slot" << _clientSslCaCertificates.size()
                                        << "holds no certificate, ending the CA list there";
    } else if (readJob && readJob->error() != QKeychain::NoError && readJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << _clientSslCaCertificates.size()
                                        << readJob->errorString();
    }

    // Without a parent: a keychain job must not go away while the keychain still answers it.
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Without this the library could fall back to plain-text settings where no keychain is
    // available.
    job->setInsecureFallback(false);
    job->setKey(passwordKey(_keychainLayout, _keychainAppName));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

// The end of one pass. Either an older layout is tried, and nobody is told yet, or the outcome is
// final and fetched is sent.
void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    const auto error = job->error();
    // The account decides whether to go on, from two facts: whether the entry was missing, and
    // whether the keychain gave a definite answer at all. A locked keychain fails the read without
    // meaning that there is no entry.
    if (const auto older = _account ? _account->keychainReadEnded(KeychainSecret::Credentials, _keychainLayout,
                                          error == QKeychain::EntryNotFound,
                                          error == QKeychain::NoError || error == QKeychain::EntryNotFound)
                                    : std::nullopt) {
        _keychainLayout = *older;
        // The whole chain runs again, not just the password, because the certificates have entries
        // under the older layout too.
        fetchFromKeychainHelper();
        return;
    }
    // Remembers where the password was found and sets the member back, so that later work starts
    // from the current layout.
    const auto readLayout = std::exchange(_keychainLayout, KeychainLayout::Configuration);
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
    }
    if (error == QKeychain::NoError) {
        _password = job->textData();
        _ready = true;
        _credentialsValid = true;
        // Read under an older name, it is written under this configuration's own below, once the fetch is told.
        if (readLayout == KeychainLayout::Configuration) {
            // writePassword uses an empty app name, so a password fetched under another app name
            // is stored under the present key here.
            persist();
        }
    } else {
        _ready = false;
    }
    Q_EMIT fetched();

    // _ready is tested after the signal: a handler of fetched may have forgotten the login
    // meanwhile, and then nothing must be written back.
    if (readLayout != KeychainLayout::Configuration && _ready) {
        persist();
        // The entries every configuration folder with this account shared stay where they are: another
        // configuration may still read its own secrets there. Those of the oldest layout go, as they always did.
        if (readLayout == KeychainLayout::NoAccountId) {
            // Certificates and key go as well as the user's own entry; persist has their values in
            // memory and writes them anew.
            deleteKeychainEntries(KeychainLayout::NoAccountId, true);
        }
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

// ---- writing to the keychain ---------------------------------------------------------------------------

void WebFlowCredentials::startChunkWrite(
    const QString &entry, const QByteArray &data, void (WebFlowCredentials::*slot)(KeychainChunk::WriteJob *))
{
    auto job = new KeychainChunk::WriteJob(_account, entry, data, this);
    connect(job, &KeychainChunk::WriteJob::finished, this, slot);
    job->start();
}

// Saves the user name in the account's settings in any case, and starts the keychain writes only
// when there is a login to store. It returns before they end; credentialsPersisted tells when the
// password write is over.
void WebFlowCredentials::persist()
{
    if (_user.isEmpty() || !_account) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }
    // Comes before the _ready test, because the name is needed to find the keychain entries later,
    // even if no password is known now.
    _account->setCredentialSetting(QLatin1String(userC), _user);
    Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());
    if (!_ready) {
        // Nothing was read from the keychain yet, or it was forgotten: what the keychain holds stays, an empty
        // password in its place would sign the account out.
        qCInfo(lcWebFlowCredentials) << "No credentials read or given, the keychain keeps what it holds";
        return;
    }

    // Lifts the stop an earlier forget has set; otherwise the new chain would end after its first
    // step.
    _writesCancelled = false;
    _persistError.clear();
    if (!_clientSslCertificate.isNull()) {
        startChunkWrite(_user + QLatin1String(clientCertificatePEMC), _clientSslCertificate.toPem(),
            &WebFlowCredentials::slotWriteClientCertPEMJobDone);
        return;
    }
    // With no certificate there is no job to wait for, so the next step is called directly with
    // null. The steps that can be reached this way must not use their job argument unchecked.
    slotWriteClientCertPEMJobDone(nullptr);
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *)
{
    // forget may have run while the job was under way, so each step looks again before it writes
    // the next secret. The result of the certificate write is not looked at: the remaining entries
    // are still written.
    if (_writesCancelled) {
        return;
    }
    if (!_clientSslKey.isNull()) {
        startChunkWrite(_user + QLatin1String(clientKeyPEMC), _clientSslKey.toPem(),
            &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
        return;
    }
    slotWriteClientKeyPEMJobDone(nullptr);
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *)
{
    if (_writesCancelled) {
        return;
    }
    // Filled afresh from the list, so that nothing an interrupted chain left in it is written
    // twice.
    _clientSslCaCertificatesWriteQueue.clear();
    for (const auto &certificate : std::as_const(_clientSslCaCertificates)) {
        _clientSslCaCertificatesWriteQueue.enqueue(certificate);
    }
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        writePassword();
        return;
    }
    writeSingleClientCaCertPEM();
}

// Needs a queue that is not empty; both callers check that first.
void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    const auto certificate = _clientSslCaCertificatesWriteQueue.dequeue();
    // The certificate just taken is no longer in the queue. With three in the list, the first
    // leaves two: 3 - 2 - 1 = 0, and the last leaves none: 3 - 0 - 1 = 2. The read chain counts
    // its slots in the same way.
    const auto slot = _clientSslCaCertificates.size() - _clientSslCaCertificatesWriteQueue.size() - 1;
    if (slot >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << slot
                                        << "cutting off after" << maxCaCertificates << "certs";
        // Certificates over the limit are dropped, as reading stops at the same number, but the
        // password must still be written.
        _clientSslCaCertificatesWriteQueue.clear();
        writePassword();
        return;
    }
    startChunkWrite(_user + QLatin1String(clientCaCertificatePEMC) + QString::number(slot), certificate.toPem(),
        &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    // A failed slot is only logged; the other certificates and the password are still tried.
    if (writeJob && writeJob->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << writeJob->errorString();
    }
    if (_writesCancelled) {
        return;
    }
    if (!_clientSslCaCertificatesWriteQueue.isEmpty()) {
        writeSingleClientCaCertPEM();
        return;
    }
    writePassword();
}

// The last step of each write chain, so its end can stand for the end of the whole persist.
void WebFlowCredentials::writePassword()
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    // Written under this configuration's layout with an empty app name, wherever the password was
    // read from.
    job->setKey(passwordKey(KeychainLayout::Configuration, QString()));
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << incomingJob->errorString();
        // Kept because the signal below is sent after a failure too and carries no result. persist
        // clears it at its start, so it belongs to the latest attempt.
        _persistError = incomingJob->errorString();
    }
    Q_EMIT credentialsPersisted();
}

// ---- forgetting ----------------------------------------------------------------------------------------

void WebFlowCredentials::invalidateToken()
{
    if (!_account) {
        return;
    }
    // The manager forgets the password only once the current call chain has returned.
    _account->clearCookieJar();
    // The account is the timer's context, so the call is dropped if the account is deleted before
    // the event loop gets to it.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void WebFlowCredentials::forgetSensitiveData()
{
    // Removes the password and the user's own entry but leaves the client certificates in the
    // keychain, where a new login can use them again.
    forget(false);
}

void WebFlowCredentials::forgetAllSecrets()
{
    // Also deletes the client certificate, its key and the CA slots, for an account that will not
    // log in with them again.
    forget(true);
}

// Drops the password in memory first, which also happens without an account, then removes the
// stored copies. The user name stays, since the entry names are built from it.
void WebFlowCredentials::forget(bool everything)
{
    // A write chain of an earlier persist must not bring back what is deleted here.
    _writesCancelled = true;
    _clientSslCaCertificatesWriteQueue.clear();
    _password.clear();
    _ready = false;
    // Takes the name from the settings, so that the keys below are those the stored entries were
    // written under.
    fetchUser();
    if (!_account) {
        return;
    }
    _account->deleteAppPassword();

    // Uses the app name of the last fetch, so the entry that fetch read is the one deleted.
    const auto key = passwordKey(KeychainLayout::Configuration, _keychainAppName);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    // The job has no parent and deletes itself when done, so the deletion does not depend on these
    // credentials living on.
    job->start();

    invalidateToken();
    deleteKeychainEntries(KeychainLayout::Configuration, everything);
}

// Starts all deletions at once, without waiting for or checking their results. The layout is a
// parameter, so that the migration can clear the oldest entries while the current ones stay.
void WebFlowCredentials::deleteKeychainEntries(KeychainLayout layout, bool everything)
{
    const auto startDelete = [this, layout](const QString &entry) {
        auto job = new KeychainChunk::DeleteJob(_account, entry, layout, this);
        job->start();
    };
    startDelete(_user);
    if (!everything) {
        return;
    }
    startDelete(_user + QLatin1String(clientKeyPEMC));
    startDelete(_user + QLatin1String(clientCertificatePEMC));
    // Every slot, not only those read back: one that held no certificate ended the list early.
    for (int slot = 0; slot < maxCaCertificates; ++slot) {
        // Covers the numbers 0 to maxCaCertificates - 1, the same range the write chain may have
        // used.
        startDelete(_user + QLatin1String(clientCaCertificatePEMC) + QString::number(slot));
    }
}

} // namespace Quarn
