/*
 * Sets up, stores, checks and forgets the user's end-to-end encryption identity: a certificate
 * with private key and mnemonic, or a certificate on a hardware token. The software path is a
 * chain of asynchronous steps: keychain first, then the server, and if that has no certificate, a
 * new key pair, a signing request and the upload of the wrapped key. The token path logs in,
 * collects certificates and publishes the chosen one. The steps share _encryptionCertificate and
 * _mnemonic, and _identityChanges lets late keychain deletions spare a newer identity.
 * initializationFinished reports the end of a run.
 */
#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "cmssignature.h"
#include "encryptionhelper.h"
#include "jsonapijob.h"
#include "theme.h"
#include "userspublickeys.h"
#include "utility.h"
#include "wordlist.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

#include <libp11.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <qt6keychain/keychain.h>

namespace Quarn {

namespace {

Q_LOGGING_CATEGORY(lcCse, "brelmont.sync.clientsideencryption", QtInfoMsg)

const auto e2eCertificateSuffix = QStringLiteral("_e2e-certificate");
// These suffixes follow the user name in the keychain keys. Changing one would make entries that
// are already stored impossible to find.
const auto e2ePrivateSuffix = QStringLiteral("_e2e-private");
const auto e2ePublicSuffix = QStringLiteral("_e2e-public");
const auto e2eMnemonicSuffix = QStringLiteral("_e2e-mnemonic");
// Added after the certificate suffix for other users' certificates: "anna_e2e-certificate_sharing"
// cannot collide with the own entry "anna_e2e-certificate".
const auto e2eSharingSuffix = QStringLiteral("_sharing");

const char accountProperty[] = "account";
// Carries the identity counter on a delete job, so that keychainEntryDeleted() can tell whether a
// newer identity has been set up meanwhile.
const char identityChangesProperty[] = "identityChanges";

// One day is 86,400,000 ms, which still fits the int that the timer takes.
constexpr int tokenPinLifetimeMs = 24 * 60 * 60 * 1000;

// The request subject besides O and CN.
const auto csrCountry = QByteArrayLiteral("DE");
const auto csrState = QByteArrayLiteral("Baden-Wuerttemberg");
const auto csrLocality = QByteArrayLiteral("Stuttgart");

// Takes the oldest entry off OpenSSL's error queue, so a second call gives the next reason and not
// the same one. Empty when no reason text is known.
QString lastOpenSslReason()
{
    const char *reason = ERR_reason_error_string(ERR_get_error());
    return reason ? QString::fromLatin1(reason) : QString();
}

// The object under "ocs" and "data" of an OCS reply.
QJsonObject ocsData(const QJsonDocument &json)
{
    // A missing level, or one of another type, becomes an empty object. Callers then read empty
    // strings, so they have to treat empty as "not sent".
    return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}

// The mnemonic as the key derivation takes it: without blanks, lower case.
QString normalizedMnemonic(const QString &mnemonic)
{
    // "Apple Tree" becomes "appletree". Wrapping the key for the server and unlocking it both go
    // through here; if the two ever differed, the words would no longer open the stored key.
    return mnemonic.split(QLatin1Char(' ')).join(QString()).toLower();
}

// A failure that may pass by itself: no answer at all, or a server error.
bool isTransientFailure(int status)
{
    return status == 0 || status >= 500;
}

// The common name of a certificate, for comparing it with a user id.
QString commonNameOf(const QSslCertificate &certificate)
{
    const auto names = certificate.subjectInfo(QSslCertificate::CommonName);
    // With no common name, or with several, the result is empty and so matches no real user id: an
    // ambiguous certificate is refused by the comparisons that use this.
    return names.size() == 1 ? names.constFirst() : QString();
}

// Whether the certificate's signature verifies with the given public key.
bool signedBy(const QSslCertificate &certificate, EVP_PKEY *key)
{
    if (certificate.isNull() || !key) {
        return false;
    }
    Bio certificateBio(certificate.toPem());
    auto x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    if (!x509) {
        return false;
    }
    // X509_verify gives 1 for a match, 0 for a mismatch and a negative number for an error, so a
    // plain test for non-zero would take errors as success.
    const auto result = X509_verify(x509, key);
    X509_free(x509);
    return result == 1;
}

// The library shows no windows: until a program with a user interface installs its own prompt, nobody can be
// asked, and every question counts as cancelled.
class NoPrompt : public ClientSideEncryptionPrompt
{
public:
    std::optional<QString> askPassphrase(const QString &, const QString &) override { return std::nullopt; }
    std::optional<QString> askTokenPin(QWidget *) override { return std::nullopt; }
    void tellInvalidPin(QWidget *) override { }
};

} // namespace

ClientSideEncryptionPrompt::~ClientSideEncryptionPrompt() = default;

void ClientSideEncryption::ContextDeleter::operator()(PKCS11_CTX *context) const
{
    if (context) {
        PKCS11_CTX_free(context);
    }
}

ClientSideEncryption::ClientSideEncryption() = default;

ClientSideEncryption::~ClientSideEncryption()
{
    // The search writes the selector, which goes with this object.
    _tokenSearch.waitForFinished();
    // The order matters: certificates point into the slot list, and releasing the slot list needs
    // the context. Freeing the context first would leave both with dangling pointers.
    _otherCertificates.clear();
    _encryptionCertificate.clear();
    _tokenSlots.reset();
    _context.reset();
}

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account;
}

// Null once the account is gone, since only a weak reference is held. Methods and reply callbacks
// therefore fetch it anew and keep the strong reference while they work with it.
AccountPtr ClientSideEncryption::account() const
{
    return _account.toStrongRef();
}

void ClientSideEncryption::setPrompt(std::unique_ptr<ClientSideEncryptionPrompt> prompt)
{
    _prompt = std::move(prompt);
}

// Creates the silent prompt on first use, and again after setPrompt() was given a null pointer, so
// the returned reference is valid in each case. It lasts until the next setPrompt().
ClientSideEncryptionPrompt &ClientSideEncryption::prompt()
{
    if (!_prompt) {
        _prompt = std::make_unique<NoPrompt>();
    }
    return *_prompt;
}

// The override wins over the account's driver path and, by itself, switches set-up to the token
// path. The token selector gets the same path.
void ClientSideEncryption::setHardwareTokenOverride(const QString &driverPath)
{
    _hardwareTokenDriverOverride = driverPath;
    _usbTokenInformation.setDriverPathOverride(driverPath);
}

bool ClientSideEncryption::enforceUseHardwareTokenEncryption() const
{
    if (!_hardwareTokenDriverOverride.isEmpty()) {
        return true;
    }
    const auto acc = account();
    return acc && acc->enforceUseHardwareTokenEncryption();
}

QString ClientSideEncryption::hardwareTokenDriverPath() const
{
    if (!_hardwareTokenDriverOverride.isEmpty()) {
        return _hardwareTokenDriverOverride;
    }
    const auto acc = account();
    return acc ? acc->encryptionHardwareTokenDriverPath() : QString();
}

// ---- derived values --------------------------------------------------------------------------------------------

bool ClientSideEncryption::isInitialized() const
{
    // A token identity is recognised by its private key handle, a software one by its mnemonic. A
    // software private key without a mnemonic does not count as set up.
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized()) {
        return false;
    }
    if (useTokenBasedEncryption()) {
        // An expired token certificate may still decrypt but must not encrypt, so its own flags
        // decide. Software certificates are not verified when they are taken, hence the plain true
        // below.
        return _encryptionCertificate.canEncrypt();
    }
    return true;
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return isInitialized() && useTokenBasedEncryption() && _encryptionCertificate.userCertificateNeedsMigration();
}

// The token's key handle decides, not the stored certificate type. Code that replaces
// _encryptionCertificate asks this first, so the old value determines the type of the new one.
bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return _encryptionCertificate.getPkcs11PrivateKey() != nullptr;
}

// Follows the current identity and not a certificate passed to some other method. Encryption and
// decryption must use the same padding, so the identity has to be in place before either is tried.
int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

const QByteArray &ClientSideEncryption::getPrivateKey() const
{
    return _encryptionCertificate.privateKeyData();
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    // Deletions started earlier carry an older count, and their completion will then leave this
    // key alone.
    ++_identityChanges;
    _encryptionCertificate.setPrivateKeyData(privateKey);
}

const QSslCertificate &ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.certificate();
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    ++_identityChanges;
    // The right side is built completely before the assignment, so the type and the private key
    // still come from the old value; the key survives a change of certificate.
    _encryptionCertificate
        = CertificateInformation(useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                           : CertificateInformation::SoftwareBrelmontCertificate,
            getPrivateKey(), certificate);
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return getCertificate().publicKey();
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    return _encryptionCertificate.sha256Fingerprint();
}

// The own certificate is tried first, then the others found on tokens. An unknown fingerprint
// gives an object without certificate and key, so the caller has to check what it got.
CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint) {
        return _encryptionCertificate;
    }
    for (const auto &other : _otherCertificates) {
        if (other.sha256Fingerprint() == fingerprint) {
            return other;
        }
    }
    return {};
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(const QByteArray &fingerprint) const
{
    return getCertificateInformationByFingerprint(fingerprint);
}

// The colons tie a marker to a complete field of the error text: "x:Device removed:y" matches,
// while "Device removed" without them does not. One hit is enough.
bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    for (const auto marker : { ":Device removed:", ":Session handle invalid:", ":Object handle invalid:" }) {
        if (errorString.contains(marker)) {
            return true;
        }
    }
    return false;
}

// ---- signatures and other users' certificates ------------------------------------------------------------------

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    const auto privateKey = _encryptionCertificate.getEvpPrivateKey();
    return EncryptionHelper::generateSignatureCryptographicMessageSyntax(getCertificate(), privateKey, data);
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(
    const QByteArray &cmsContent, const QByteArray &data, const QList<QByteArray> &certificatePems) const
{
    return EncryptionHelper::verifySignatureCryptographicMessageSyntax(cmsContent, data, certificatePems);
}

// Reads the DER form of a signature and returns the certificates embedded in it as PEM. Nothing is
// verified here. Empty or unreadable input, and a signature that carries no certificates, give an
// empty list.
QList<QByteArray> ClientSideEncryption::certificatesOfSignature(const QByteArray &cmsContent)
{
    if (cmsContent.isEmpty()) {
        return {};
    }
    Bio signatureBio(cmsContent);
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_bio(signatureBio, nullptr), CMS_ContentInfo_free);
    if (!cms) {
        // Leftover entries would otherwise show up as the reason of some later, unrelated failure
        // in lastOpenSslReason().
        ERR_clear_error();
        return {};
    }
    // CMS_get1_certs hands out a stack with its own references, so the stack and its elements must
    // both be freed. It is null when there are no certificates, which the loop condition covers.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> certificates(
        CMS_get1_certs(cms.get()), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
    QList<QByteArray> result;
    for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i) {
        Bio out;
        if (PEM_write_bio_X509(out, sk_X509_value(certificates.get(), i)) == 1) {
            result.append(out.readAll());
        }
    }
    ERR_clear_error();
    return result;
}

// Three grounds are enough on their own, tried from cheap to costly: it is the user's own
// certificate, it was pinned, or the kept server key signed it. Without a server key the last one
// is out of reach and the answer is false.
bool ClientSideEncryption::isCertificateTrusted(const QSslCertificate &certificate) const
{
    if (certificate.isNull()) {
        return false;
    }
    if (!getCertificate().isNull() && certificate == getCertificate()) {
        return true;
    }
    if (_pinnedCertificates.contains(certificate.digest(QCryptographicHash::Sha256))) {
        return true;
    }
    if (_serverPublicKey.isEmpty()) {
        return false;
    }
    Bio keyBio(_serverPublicKey);
    const auto serverKey = PKey::fromPemPublicKey(keyBio);
    ERR_clear_error();
    return signedBy(certificate, serverKey);
}

void ClientSideEncryption::pinCertificate(const QSslCertificate &certificate)
{
    if (!certificate.isNull()) {
        // Kept as a digest, the same form isCertificateTrusted() looks up; pinning a certificate
        // twice changes nothing.
        _pinnedCertificates.insert(certificate.digest(QCryptographicHash::Sha256));
    }
}

// The text is parsed before it replaces the kept key, so a faulty reply leaves an earlier,
// readable key in force.
bool ClientSideEncryption::setServerPublicKey(const QByteArray &serverPublicKeyPem)
{
    Bio keyBio(serverPublicKeyPem);
    if (serverPublicKeyPem.isEmpty() || PKey::fromPemPublicKey(keyBio).isNull()) {
        ERR_clear_error();
        qCWarning(lcCse) << "The server's public key is not readable: not kept";
        return false;
    }
    _serverPublicKey = serverPublicKeyPem;
    return true;
}

// One request at a time: a call made while one is running returns without a signal of its own, and
// the running request's signal answers both callers.
void ClientSideEncryption::fetchServerPublicKey()
{
    if (_serverPublicKeyFetchRunning) {
        return;
    }
    const auto acc = account();
    if (!acc) {
        Q_EMIT serverPublicKeyFetched(!_serverPublicKey.isEmpty());
        return;
    }
    _serverPublicKeyFetchRunning = true;
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // Cleared before the signal goes out, so a receiver may start the next fetch right away.
        _serverPublicKeyFetchRunning = false;
        if (statusCode == 200) {
            setServerPublicKey(ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1());
        } else {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
        }
        // Tells whether a key is held, not whether this request succeeded: after a 503 it is still
        // true when an earlier fetch had stored a key.
        Q_EMIT serverPublicKeyFetched(!_serverPublicKey.isEmpty());
    });
    job->start();
}

// Needs two requests in a row: the users' certificates first, then the server key that must have
// signed them. The result is one certificatesFetchedFromServer with those that passed, and an
// empty set when a request fails or no candidate remains.
void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    const auto acc = account();
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    if (!acc) {
        Q_EMIT certificatesFetchedFromServer({});
        return;
    }
    auto job = UsersPublicKeys::createRequest(acc, e2eeBaseUrl(acc), userIds, nullptr);
    connect(job, &JsonApiJob::jsonReceived, this, [this, userIds](const QJsonDocument &json, int statusCode) {
        const auto candidates = UsersPublicKeys::certificatesFromReply(json, statusCode, userIds);
        const auto acc = account();
        if (candidates.isEmpty() || !acc) {
            Q_EMIT certificatesFetchedFromServer({});
            return;
        }
        // A certificate is only taken when the server's CA signed it for exactly that user.
        auto serverKeyJob = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"));
        connect(serverKeyJob, &JsonApiJob::jsonReceived, this,
            [this, candidates](const QJsonDocument &json, int statusCode) {
                if (statusCode != 200) {
                    qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
                    Q_EMIT certificatesFetchedFromServer({});
                    return;
                }
                const auto serverKeyPem = ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1();
                setServerPublicKey(serverKeyPem);
                // Uses the key of this reply and not the kept one: if it is unreadable,
                // setServerPublicKey() keeps the old key, but here serverKey is null, signedBy()
                // refuses all candidates and the result is empty.
                Bio keyBio(serverKeyPem);
                const auto serverKey = PKey::fromPemPublicKey(keyBio);
                QHash<QString, BrelmontSslCertificate> verified;
                for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it) {
                    const auto &certificate = it.value().get();
                    // A properly signed certificate made out to "bob" must not be used for "anna":
                    // files meant for her would be encrypted for him.
                    if (commonNameOf(certificate) != it.key()) {
                        qCWarning(lcCse) << "the certificate offered for" << it.key() << "is made out to"
                                         << commonNameOf(certificate) << ": ignored";
                        continue;
                    }
                    if (!signedBy(certificate, serverKey)) {
                        qCWarning(lcCse) << "the certificate offered for" << it.key()
                                         << "is not signed by the server key: ignored";
                        continue;
                    }
                    verified.insert(it.key(), it.value());
                }
                Q_EMIT certificatesFetchedFromServer(verified);
            });
        serverKeyJob->start();
    });
    job->start();
}

// ---- keychain --------------------------------------------------------------------------------------------------

QString ClientSideEncryption::keychainServerUrl(const AccountPtr &account)
{
    // The user info of a URL (user name and password) never becomes part of a keychain key.
    return account->url().toString(QUrl::RemoveUserInfo);
}

// An empty key means that the account or its credentials are missing. The layout selects which id
// of the account goes into the key, so the same secret can lie under an old and a new name.
QString ClientSideEncryption::ownKeychainKey(
    const AccountPtr &account, const QString &suffix, KeychainLayout layout) const
{
    if (!account || !account->credentials()) {
        return {};
    }
    return AbstractCredentials::keychainKey(
        keychainServerUrl(account), account->credentials()->user() + suffix, account->keychainId(layout));
}

QString ClientSideEncryption::userCertificateKeychainKey(const AccountPtr &account, const QString &userId)
{
    return AbstractCredentials::keychainKey(
        keychainServerUrl(account), userId + e2eCertificateSuffix + e2eSharingSuffix, userId);
}

// Without the insecure fallback a write fails when no secure store is available, instead of
// leaving the secret in plain text. The job is returned unstarted: the caller adds the data,
// connects to it and starts it.
QKeychain::WritePasswordJob *ClientSideEncryption::newWriteJob(const QString &key)
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Reads one entry and calls the slot once with the job that settled the matter. If the entry is
// not found under the configuration's name and the account still allows old entries, the method
// calls itself with the old layout, and the slot then sees that second job.
void ClientSideEncryption::startReadJob(const AccountPtr &account, const QString &suffix,
    void (ClientSideEncryption::*slot)(QKeychain::Job *), KeychainLayout layout)
{
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // finishedRead() takes the account from this property, so the later steps work with the
    // account the read was started for.
    job->setProperty(accountProperty, QVariant::fromValue(account));
    job->setInsecureFallback(false);
    job->setKey(ownKeychainKey(account, suffix, layout));
    connect(job, &QKeychain::Job::finished, this, [this, account, suffix, slot, layout](QKeychain::Job *incoming) {
        const auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
        if (layout == KeychainLayout::Configuration && incoming->error() == QKeychain::EntryNotFound
            && account->mayReadOldKeychainEntries(KeychainSecret::Encryption)) {
            startReadJob(account, suffix, slot, KeychainLayout::AccountId);
            return;
        }
        // A value found under the old name is also written under the new one. This runs beside the
        // set-up: the slot gets the value at once, and a failed copy is only logged.
        if (layout != KeychainLayout::Configuration && readJob && incoming->error() == QKeychain::NoError
            && !readJob->binaryData().isEmpty()) {
            auto copy = newWriteJob(ownKeychainKey(account, suffix));
            copy->setBinaryData(readJob->binaryData());
            connect(copy, &QKeychain::Job::finished, this, [suffix](QKeychain::Job *written) {
                if (written->error() != QKeychain::NoError) {
                    qCWarning(lcCse) << "Could not copy the keychain entry" << suffix
                                     << "to this configuration:" << written->errorString();
                }
            });
            copy->start();
        }
        (this->*slot)(incoming);
    });
    job->start();
}

// Also true for a read without error, because finishedRead() asks here when an entry exists but is
// empty. On a real keychain error the run is ended here, signals included, so the caller must not
// start a further step.
bool ClientSideEncryption::readFoundNothing(const QKeychain::Job *incoming)
{
    const auto error = incoming->error();
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) {
        return true;
    }
    // A locked or unreachable keychain says nothing about the identity: it must not be forgotten, nor
    // replaced by a new one.
    qCWarning(lcCse) << "The keychain could not be read:" << incoming->errorString();
    abortInitialization(
        tr("The end-to-end encryption keys could not be read from the keychain: %1").arg(incoming->errorString()));
    return false;
}

// Sorts a finished read into three outcomes: Value, Missing (not found, or found but empty) and
// Stopped (keychain error, run already ended). Text entries are turned into UTF-8 so that callers
// get bytes in both kinds.
ClientSideEncryption::KeychainRead ClientSideEncryption::finishedRead(QKeychain::Job *incoming, KeychainRead::Kind kind)
{
    KeychainRead read;
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    read.account = incoming->property(accountProperty).value<AccountPtr>();
    if (!readJob || !read.account) {
        return read;
    }
    if (readJob->error() == QKeychain::NoError) {
        read.value = kind == KeychainRead::Text ? readJob->textData().toUtf8() : readJob->binaryData();
    }
    if (readJob->error() != QKeychain::NoError || read.value.isEmpty()) {
        read.outcome = readFoundNothing(incoming) ? KeychainRead::Missing : KeychainRead::Stopped;
        return read;
    }
    read.outcome = KeychainRead::Value;
    return read;
}

// First link of the keychain chain. The order is certificate, private key, mnemonic, then a check
// with the server; the public key entry is read only when there is no usable certificate.
void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    startReadJob(acc, e2eCertificateSuffix, &ClientSideEncryption::publicCertificateFetched);
}

void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    startReadJob(acc, e2ePublicSuffix, &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *incoming)
{
    const auto read = finishedRead(incoming);
    if (read.outcome == KeychainRead::Missing) {
        fetchPublicKeyFromKeyChain();
    }
    // Missing has already started its substitute step above, and Stopped has ended the run. Both
    // leave here; the slots below follow the same pattern.
    if (read.outcome != KeychainRead::Value) {
        return;
    }

    const QSslCertificate certificate(read.value, QSsl::Pem);
    ++_identityChanges;
    _encryptionCertificate
        = CertificateInformation(useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                           : CertificateInformation::SoftwareBrelmontCertificate,
            getPrivateKey(), certificate);
    // An entry that does not parse is treated like a missing one, so the public key decides how to
    // go on.
    if (certificate.isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    startReadJob(read.account, e2ePrivateSuffix, &ClientSideEncryption::privateKeyFetched);
}

// The public key itself is not kept. Being readable, it shows that a set-up got as far as storing
// its keys, so the private key is read next; otherwise the server is asked.
void ClientSideEncryption::publicKeyFetched(QKeychain::Job *incoming)
{
    const auto read = finishedRead(incoming);
    if (read.outcome == KeychainRead::Missing) {
        // No identity in the keychain, under either name: nothing is left to move.
        read.account->setOldKeychainEntriesRead(KeychainSecret::Encryption);
        getPublicKeyFromServer();
    }
    if (read.outcome != KeychainRead::Value) {
        return;
    }
    const QSslKey publicKey(read.value, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
    if (publicKey.isNull()) {
        getPublicKeyFromServer();
        return;
    }
    startReadJob(read.account, e2ePrivateSuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(QKeychain::Job *incoming)
{
    const auto read = finishedRead(incoming);
    if (read.outcome == KeychainRead::Missing) {
        read.account->setOldKeychainEntriesRead(KeychainSecret::Encryption);
        // A certificate without its private key is of no use here. Memory is cleared at once while
        // the keychain deletions finish later, and the counter keeps them from wiping what the
        // server's answer sets in the meantime.
        forgetSensitiveData();
        getPublicKeyFromServer();
    }
    if (read.outcome != KeychainRead::Value) {
        return;
    }
    setPrivateKey(read.value);
    qCInfo(lcCse) << "Private key fetched from keychain";
    startReadJob(read.account, e2eMnemonicSuffix, &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *incoming)
{
    const auto read = finishedRead(incoming, KeychainRead::Text);
    if (read.outcome != KeychainRead::Stopped) {
        // The whole identity has been read, each entry from where it was: from now on only this configuration's.
        read.account->setOldKeychainEntriesRead(KeychainSecret::Encryption);
    }
    // Without the mnemonic the identity counts as incomplete, even though certificate and private
    // key were read: all of it is dropped and the server is asked.
    if (read.outcome == KeychainRead::Missing) {
        forgetSensitiveData();
        getPublicKeyFromServer();
    }
    if (read.outcome != KeychainRead::Value) {
        return;
    }
    setMnemonic(QString::fromUtf8(read.value));
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    checkServerHasSavedKeys();
}

void ClientSideEncryption::writeCertificate()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = newWriteJob(ownKeychainKey(acc, e2eCertificateSuffix));
    job->setBinaryData(getCertificate().toPem());
    connect(job, &QKeychain::Job::finished, this,
        [](QKeychain::Job *) { qCInfo(lcCse) << "Certificate stored in keychain"; });
    job->start();
}

void ClientSideEncryption::writePrivateKey()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = newWriteJob(ownKeychainKey(acc, e2ePrivateSuffix));
    job->setBinaryData(getPrivateKey());
    connect(job, &QKeychain::Job::finished, this,
        [](QKeychain::Job *) { qCInfo(lcCse) << "Private key stored in keychain"; });
    job->start();
}

// Stores the private key, then the public key, then sends the signing request, each step after the
// success of the one before. So the server is not asked to certify a key that could not be stored
// here.
void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &csrContent)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    const auto privateKeyName = ownKeychainKey(acc, e2ePrivateSuffix);
    const auto publicKeyName = ownKeychainKey(acc, e2ePublicSuffix);

    Bio privateKeyBio;
    // No cipher and no pass phrase: the PEM text is plain, and its protection is left to the
    // keychain.
    if (PEM_write_bio_PrivateKey(privateKeyBio, keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    auto privateKeyJob = newWriteJob(privateKeyName);
    privateKeyJob->setBinaryData(privateKeyBio.readAll());

    // The shared pointer lets both callbacks hold the same pair without copying the key; the last
    // one moves it on to the signing request.
    auto pair = std::make_shared<PKey>(std::move(keyPair));
    connect(privateKeyJob, &QKeychain::Job::finished, this,
        [this, pair, csrContent, publicKeyName](QKeychain::Job *incoming) {
            if (incoming->error() != QKeychain::NoError) {
                failedToInitialize();
                return;
            }
            Bio publicKeyBio;
            if (PEM_write_bio_PUBKEY(publicKeyBio, *pair) <= 0) {
                qCWarning(lcCse) << "Could not read public key from bio.";
                failedToInitialize();
                return;
            }
            auto publicKeyJob = newWriteJob(publicKeyName);
            publicKeyJob->setBinaryData(publicKeyBio.readAll());
            connect(publicKeyJob, &QKeychain::Job::finished, this, [this, pair, csrContent](QKeychain::Job *incoming) {
                if (incoming->error() != QKeychain::NoError) {
                    failedToInitialize();
                    return;
                }
                sendSignRequestCSR(std::move(*pair), csrContent);
            });
            publicKeyJob->start();
        });
    privateKeyJob->start();
}

// whenWritten runs only after a successful write, which lets callers put steps behind it that must
// not happen with an unsaved mnemonic. A failed write forgets the identity and ends the run.
void ClientSideEncryption::writeMnemonic(std::function<void()> whenWritten)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = newWriteJob(ownKeychainKey(acc, e2eMnemonicSuffix));
    job->setTextData(_mnemonic);
    connect(job, &QKeychain::Job::finished, this, [this, whenWritten](QKeychain::Job *incoming) {
        if (incoming->error() != QKeychain::NoError) {
            qCWarning(lcCse) << "The mnemonic could not be stored in the keychain:" << incoming->errorString();
            failedToInitialize();
            return;
        }
        qCInfo(lcCse) << "Mnemonic stored in keychain";
        whenWritten();
    });
    job->start();
}

// Looks up the cached certificate of another user. The paths here answer with
// certificateFetchedFromKeychain, and a null certificate means there is no usable copy.
void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const auto acc = account();
    if (!acc) {
        Q_EMIT certificateFetchedFromKeychain(QSslCertificate(QByteArray(), QSsl::Pem));
        return;
    }
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setProperty(accountProperty, QVariant::fromValue(acc));
    // Travels with the job so that publicKeyFetchedForUserId() can compare the certificate's name
    // with the user it was asked for.
    job->setProperty("userId", userId);
    job->setInsecureFallback(false);
    job->setKey(userCertificateKeychainKey(acc, userId));
    connect(job, &QKeychain::Job::finished, this, &ClientSideEncryption::publicKeyFetchedForUserId);
    job->start();
}

void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *incoming)
{
    auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (!readJob || readJob->error() != QKeychain::NoError || readJob->binaryData().isEmpty()) {
        Q_EMIT certificateFetchedFromKeychain(QSslCertificate(QByteArray(), QSsl::Pem));
        return;
    }
    const QSslCertificate certificate(readJob->binaryData(), QSsl::Pem);
    const auto userId = incoming->property("userId").toString();
    if (commonNameOf(certificate) != userId) {
        // Not the certificate of the user it is stored for: as good as none, so the server is asked.
        qCWarning(lcCse) << "the cached certificate of" << userId << "is made out to" << commonNameOf(certificate);
        Q_EMIT certificateFetchedFromKeychain(QSslCertificate(QByteArray(), QSsl::Pem));
        return;
    }
    // Pinned before the signal, so a receiver that asks isCertificateTrusted() right away gets a
    // yes.
    pinCertificate(certificate);
    Q_EMIT certificateFetchedFromKeychain(certificate);
}

// certificateWriteComplete is emitted whether or not the write succeeded, so a waiting caller can
// go on. The keychain result decides only about pinning.
void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const auto acc = account();
    if (!acc) {
        Q_EMIT certificateWriteComplete(certificate);
        return;
    }
    auto job = newWriteJob(userCertificateKeychainKey(acc, userId));
    job->setBinaryData(certificate.toPem());
    connect(job, &QKeychain::Job::finished, this, [this, certificate, userId](QKeychain::Job *incoming) {
        qCInfo(lcCse) << "Certificate stored in keychain";
        // A certificate kept for the user it is made out to is trusted from now on, as when it is read back.
        if (incoming->error() == QKeychain::NoError && commonNameOf(certificate) == userId) {
            pinCertificate(certificate);
        }
        Q_EMIT certificateWriteComplete(certificate);
    });
    job->start();
}

// ---- forgetting ------------------------------------------------------------------------------------------------

bool ClientSideEncryption::sensitiveDataRemaining() const
{
    // The token's fingerprint counts too: a token identity may have neither key text nor mnemonic
    // and still has to be forgotten.
    return !getPrivateKey().isEmpty() || !getCertificate().isNull() || !_mnemonic.isEmpty()
        || !_usbTokenInformation.sha256Fingerprint().isEmpty();
}

// Clears the identity in memory and deletes its keychain entries in the background. The jobs are
// created first, while account and credentials can still supply the keychain names. The mnemonic
// is the exception: it stays in memory until handleMnemonicDeleted() reports its entry gone. With
// nothing held, the answer comes at once and no deletion is started.
void ClientSideEncryption::forgetSensitiveData()
{
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }
    const auto acc = account();
    if (!acc || !acc->credentials()) {
        return;
    }

    const auto startDelete
        = [this, &acc](const QString &suffix, void (ClientSideEncryption::*slot)(const QKeychain::Job *)) {
              auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
              job->setInsecureFallback(false);
              job->setKey(ownKeychainKey(acc, suffix));
              // The stamp is the value the counter will have after the increment at the end of
              // this method. With the counter at 7 the jobs carry 8; if a new key is set before
              // they finish, it stands at 9, the numbers differ and the new key stays.
              job->setProperty(identityChangesProperty, QVariant::fromValue(_identityChanges + 1));
              connect(job, &QKeychain::Job::finished, this,
                  [this, slot](QKeychain::Job *incoming) { (this->*slot)(incoming); });
              return job;
          };
    auto privateKeyJob = startDelete(e2ePrivateSuffix, &ClientSideEncryption::handlePrivateKeyDeleted);
    auto certificateJob = startDelete(e2eCertificateSuffix, &ClientSideEncryption::handleCertificateDeleted);
    auto mnemonicJob = startDelete(e2eMnemonicSuffix, &ClientSideEncryption::handleMnemonicDeleted);
    privateKeyJob->start();
    certificateJob->start();
    mnemonicJob->start();

    _usbTokenInformation.setSha256Fingerprint({});
    acc->setEncryptionCertificateFingerprint({});
    _cachedPin.clear();
    // The same order as in the destructor: certificates, slot list, context.
    _otherCertificates.clear();
    _encryptionCertificate.clear();
    releaseTokenSlots();
    _context.reset();
    // The deletes above belong to this state; whatever is set from now on is new.
    ++_identityChanges;
    Q_EMIT canDecryptChanged();
    Q_EMIT canEncryptChanged();
    Q_EMIT userCertificateNeedsMigrationChanged();
}

void ClientSideEncryption::releaseTokenSlots()
{
    // Certificate values hold handles into the slot list: drop them with it.
    _tokenSlots.reset();
}

namespace {

// Deletes count as done when the entry is gone, also when it was never there.
bool deleteSucceeded(const QKeychain::Job *incoming)
{
    return incoming->error() == QKeychain::NoError || incoming->error() == QKeychain::EntryNotFound;
}

} // namespace

// Returns true when the entry is gone, even if the in-memory part was left alone because a newer
// identity exists. False means the entry may still be there, so callers then send no signal.
bool ClientSideEncryption::keychainEntryDeleted(
    const QKeychain::Job *incoming, const char *what, const std::function<void()> &forget)
{
    if (!deleteSucceeded(incoming)) {
        qCWarning(lcCse) << what << "could not be deleted:" << incoming->errorString();
        return false;
    }
    qCDebug(lcCse) << what << "successfully deleted from keychain. Clearing.";
    // an identity set up since the deletion began stays
    if (forget && incoming->property(identityChangesProperty).toULongLong() == _identityChanges) {
        forget();
    }
    return true;
}

void ClientSideEncryption::handlePrivateKeyDeleted(const QKeychain::Job *incoming)
{
    // Key and certificate live in one object, so the completion of either deletion clears both.
    if (keychainEntryDeleted(incoming, "Private key", [this] { _encryptionCertificate.clear(); })) {
        Q_EMIT privateKeyDeleted();
        checkAllSensitiveDataDeleted();
    }
}

void ClientSideEncryption::handleCertificateDeleted(const QKeychain::Job *incoming)
{
    if (keychainEntryDeleted(incoming, "Certificate", [this] { _encryptionCertificate.clear(); })) {
        Q_EMIT certificateDeleted();
        checkAllSensitiveDataDeleted();
    }
}

void ClientSideEncryption::handleMnemonicDeleted(const QKeychain::Job *incoming)
{
    if (keychainEntryDeleted(incoming, "Mnemonic", [this] { setMnemonic(QString()); })) {
        Q_EMIT mnemonicDeleted();
        checkAllSensitiveDataDeleted();
    }
}

void ClientSideEncryption::handlePublicKeyDeleted(const QKeychain::Job *incoming)
{
    // No function to run: no separate copy of the public key is held in memory, as it is derived
    // from the certificate.
    if (keychainEntryDeleted(incoming, "Public key", {})) {
        Q_EMIT publicKeyDeleted();
        checkAllSensitiveDataDeleted();
    }
}

// Asked after each deletion, since their order is open. If the mnemonic is the last to go, the
// first two calls only log what remains; if it goes first, sensitiveDataForgotten comes more than
// once, so receivers must bear repeats.
void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (!sensitiveDataRemaining()) {
        Q_EMIT sensitiveDataForgotten();
        return;
    }
    qCWarning(lcCse) << "Some sensitive data remaining:"
                     << "Private key:" << (getPrivateKey().isEmpty() ? "is empty" : "is not empty")
                     << "Certificate is null:" << (getCertificate().isNull() ? "true" : "false")
                     << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
}

// For failures that make the identity useless: it is forgotten, keychain entries included. Where a
// later try could succeed, abortInitialization() is the one to use.
void ClientSideEncryption::failedToInitialize()
{
    forgetSensitiveData();
    Q_EMIT initializationFinished(false);
}

// Ends the run but leaves memory and keychain as they are. The message goes out before the end
// signal, so the reason is known when the run is reported over; an empty message sends no error.
void ClientSideEncryption::abortInitialization(const QString &message)
{
    if (!message.isEmpty()) {
        Q_EMIT initializationError(message);
    }
    Q_EMIT initializationFinished(false);
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

// ---- setters ---------------------------------------------------------------------------------------------------

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (_mnemonic == mnemonic) {
        return;
    }
    // Clearing is no new identity: deletions still under way must keep matching the counter, or
    // they would not clear the rest.
    if (!mnemonic.isEmpty()) {
        ++_identityChanges;
    }
    _mnemonic = mnemonic;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
}

// Equality looks at the certificate digest alone, so the same certificate with a fresh token
// handle would be ignored here. The token run clears the old value beforehand, which lets the new
// handle in.
void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    if (_encryptionCertificate == certificateInfo) {
        return;
    }
    ++_identityChanges;
    // Read before the old value is overwritten, so that the migration signal is sent only when the
    // answer really changes.
    const auto neededMigration = _encryptionCertificate.userCertificateNeedsMigration();
    _encryptionCertificate = std::move(certificateInfo);
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
    if (neededMigration != _encryptionCertificate.userCertificateNeedsMigration()) {
        Q_EMIT userCertificateNeedsMigrationChanged();
    }
}

void ClientSideEncryption::saveCertificateIdentification() const
{
    if (const auto acc = account()) {
        acc->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
    }
}

// ---- set-up ----------------------------------------------------------------------------------------------------

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";
    const auto acc = account();
    if (!acc || !acc->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        Q_EMIT initializationFinished(false);
        return;
    }
    // The refusals are counted per run; a leftover count from an earlier run would end this one
    // too soon.
    _serverKeyRejections = 0;

    if (!enforceUseHardwareTokenEncryption()) {
        fetchCertificateFromKeyChain();
        return;
    }

    addExtraRootCertificates();
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    // A search is started only when keys may be generated, the user may be asked and no earlier
    // search is running. A future that was never used counts as finished, so the first search
    // passes.
    if (acc->e2eEncryptionKeysGenerationAllowed() && acc->askUserForMnemonic() && _tokenSearch.isFinished()) {
        Q_EMIT startingDiscoveryEncryptionUsbToken();
        auto watcher = new QFutureWatcher<void>(this);
        // The search takes a while and the dialog may be closed before it ends; the guarded
        // pointer is then null instead of dangling.
        const QPointer<QWidget> dialog(settingsDialog);
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, dialog] {
            completeHardwareTokenInitialization(dialog);
            watcher->deleteLater();
            Q_EMIT finishedDiscoveryEncryptionUsbToken();
        });
        _tokenSearch = _usbTokenInformation.searchForCertificates(acc);
        // Set after the connection above, so that the end of a quick search is not missed.
        watcher->setFuture(_tokenSearch);
        return;
    }
    Q_EMIT initializationFinished(false);
}

// Three ways on: 200 takes the server's certificate and has it checked, 404 creates a new identity
// if the account allows it, and other codes stop without touching what is stored. Treating an
// outage like a 404 would replace an existing identity.
void ClientSideEncryption::getPublicKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &doc, int retCode) {
        const auto acc = account();
        if (!acc) {
            return;
        }
        if (retCode == 200) {
            // The reply maps user names to certificates. Without an entry for this user the text
            // is empty, the certificate is null, and the check against the server key refuses it.
            const auto certificateText
                = ocsData(doc).value(QStringLiteral("public-keys")).toObject().value(acc->davUser()).toString();
            ++_identityChanges;
            _encryptionCertificate = CertificateInformation(useTokenBasedEncryption()
                    ? CertificateInformation::HardwareCertificate
                    : CertificateInformation::SoftwareBrelmontCertificate,
                getPrivateKey(), QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));
            fetchAndValidatePublicKeyFromServer();
        } else if (retCode == 404) {
            qCDebug(lcCse) << "No public key on the server";
            if (acc->e2eEncryptionKeysGenerationAllowed()) {
                generateKeyPair();
            } else {
                qCDebug(lcCse) << "User did not allow E2E keys generation.";
                failedToInitialize();
            }
        } else {
            qCWarning(lcCse) << "Error while requesting public key: " << retCode;
            // The server could not answer now: what the keychain holds stays for the next try.
            abortInitialization(tr("The end-to-end encryption certificate could not be fetched from the server."));
        }
    });
    job->start();
}

void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &doc, int retCode) {
        if (retCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << retCode;
            abortInitialization(tr("The server's end-to-end encryption key could not be fetched."));
            return;
        }
        const auto serverKey = ocsData(doc).value(QStringLiteral("public-key")).toString().toLatin1();
        setServerPublicKey(serverKey);
        if (checkServerPublicKeyValidity(serverKey)) {
            _serverKeyRejections = 0;
            // No private key here means the identity was made elsewhere, so the wrapped key is
            // fetched and unlocked. A key that is already held, as after generateKeyPair(), is
            // wrapped and uploaded instead.
            if (getPrivateKey().isEmpty()) {
                getPrivateKeyFromServer();
            } else {
                encryptPrivateKey();
            }
            return;
        }
        qCWarning(lcCse) << "Error invalid server public key";
        // Fetching the certificate again leads back into this method, so the counter is what ends
        // the circle. With a maximum of 2, the first two refusals try again and the third gives
        // up.
        if (++_serverKeyRejections > maximumServerKeyRejections) {
            qCWarning(lcCse) << "The server key refused the certificate" << _serverKeyRejections << "times; giving up";
            _serverKeyRejections = 0;
            Q_EMIT initializationError(tr("The end-to-end encryption certificate on the server is not signed by "
                                          "the server's key. Please contact your administrator."));
            failedToInitialize();
            return;
        }
        // Also drops the private key, so a certificate that passes on the next round leads to the
        // key stored on the server.
        forgetSensitiveData();
        getPublicKeyFromServer();
    });
    job->start();
}

bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    Bio serverKeyBio(serverPublicKeyString);
    const auto serverKey = PKey::fromPemPublicKey(serverKeyBio);

    Bio certificateBio(getCertificate().toPem());
    auto certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    }
    // An unreadable server key is treated as an error (-1) and so refuses the certificate; it must
    // not reach X509_verify as a null pointer.
    const auto result = serverKey.isNull() ? -1 : X509_verify(certificate, serverKey);
    X509_free(certificate);
    if (result == 1) {
        qCDebug(lcCse) << "Client certificate is valid against server public key";
        return true;
    }
    qCInfo(lcCse) << "Client certificate is not valid against the server public key";
    return false;
}

void ClientSideEncryption::getPrivateKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &doc, int retCode) {
        if (retCode == 200) {
            decryptPrivateKey(ocsData(doc).value(QStringLiteral("private-key")).toString().toLocal8Bit());
            return;
        }
        if (retCode == 404) {
            qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
        } else {
            qCWarning(lcCse) << "Error while requesting private key:" << retCode;
        }
        // Ends the run without forgetting: the certificate the server gave stays known, and a
        // later run can ask for the key again.
        Q_EMIT initializationFinished(false);
    });
    job->start();
}

// Unlocks the wrapped private key with the words the user types. The loop ends in one of three
// ways: the key opens and passes a trial encryption, the user cancels, or the allowed attempts are
// used up. The last two forget the identity.
void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    if (!acc->askUserForMnemonic()) {
        // A set-up that may not ask (the silent one when the account page opens) ends here without forgetting:
        // nothing secret is held yet, and the certificate the server has for the user stays known, which tells
        // the caller that another device set up this identity and only the mnemonic is missing.
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        abortInitialization();
        return;
    }

    const auto user = acc->credentials() ? acc->credentials()->user() : QString();
    // arg() fills the lowest markers first, so %2 gets the user and %3 the account although there
    // is no %1. Both are escaped because the text holds HTML tags.
    const auto prompt = tr("Please enter your end-to-end encryption mnemonic, the twelve words:<br><br>"
                           "Username: %2<br>"
                           "Account: %3<br>")
                            .arg(Utility::escape(user), Utility::escape(acc->displayName()));

    // The salt belongs to the wrapped key and not to the words, so one extraction serves all
    // attempts.
    const auto salt = EncryptionHelper::extractPrivateKeySalt(key);
    QString previousEntry;
    for (int attempt = 1;; ++attempt) {
        auto label = prompt;
        if (attempt > 1) {
            label += QStringLiteral("<br>")
                + tr("These words did not unlock your key. Attempt %1 of %2.")
                      .arg(attempt)
                      .arg(maximumPassphraseAttempts);
        }
        const auto entry = this->prompt().askPassphrase(label, previousEntry);
        if (!entry) {
            qCDebug(lcCse) << "Cancelled";
            failedToInitialize();
            return;
        }
        previousEntry = *entry;
        // Held while the key is tried (the ciphers want an initialised identity); taken back when it fails.
        setMnemonic(*entry);

        const auto pass = normalizedMnemonic(*entry);
        // The wrapped key does not tell which derivation was used. The current one is tried first,
        // then the two deprecated ones, so keys wrapped in an older way still open. An empty
        // result means this password did not fit.
        const auto deprecatedPassword = EncryptionHelper::deprecatedGeneratePassword(pass, salt);
        const auto deprecatedSha1Password = EncryptionHelper::deprecatedSha1GeneratePassword(pass, salt);
        const auto password = EncryptionHelper::generatePassword(pass, salt);

        auto privateKey = EncryptionHelper::decryptPrivateKey(password, key);
        if (privateKey.isEmpty()) {
            privateKey = EncryptionHelper::decryptPrivateKey(deprecatedSha1Password, key);
        }
        if (privateKey.isEmpty()) {
            privateKey = EncryptionHelper::decryptPrivateKey(deprecatedPassword, key);
        }
        setPrivateKey(privateKey);

        // Decrypting is not proof enough: the trial encryption shows that the private key belongs
        // to the certificate held. Only then is the identity written to the keychain.
        if (!getPrivateKey().isEmpty() && checkEncryptionIsWorking(getCertificateInformation())) {
            writePrivateKey();
            writeCertificate();
            writeMnemonic([] {});
            // False although the set-up worked: true is kept for a run that uploaded a private
            // key. Receivers must not read the value as success or failure.
            Q_EMIT initializationFinished(false);
            return;
        }
        // Key and mnemonic go together before the next question; otherwise a refused phrase would
        // leave isInitialized() true.
        setPrivateKey({});
        setMnemonic(QString());

        if (attempt >= maximumPassphraseAttempts) {
            qCWarning(lcCse) << "The passphrase was refused" << attempt << "times; giving up";
            Q_EMIT initializationError(
                tr("The end-to-end encryption mnemonic was wrong %1 times. Please try again later.").arg(attempt));
            failedToInitialize();
            return;
        }
    }
}

// Creates an RSA pair and passes it through the signing request, the keychain and the server. The
// mnemonic is stored first, then the keys, then the request is sent; the run ends later, in the
// callbacks of those steps.
void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    auto context = PKeyCtx::forAlgorithm(EVP_PKEY_RSA);
    if (context.isNull() || EVP_PKEY_keygen_init(context) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    auto keyPair = PKey::generate(context);
    if (keyPair.isNull()) {
        qCInfo(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }

    Bio privateKeyBio;
    if (PEM_write_bio_PrivateKey(privateKeyBio, keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // Held from now on, so that fetchAndValidatePublicKeyFromServer() finds a private key and
    // uploads it instead of asking the server for one.
    setPrivateKey(privateKeyBio.readAll());

    Bio copyBio;
    if (PEM_write_bio_PrivateKey(copyBio, keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCInfo(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // Going through PEM gives a second object for the same key: generateCSR() signs with one and
    // hands the other back for the later steps.
    auto privateKey = PKey::fromPemPrivateKey(copyBio);
    qCDebug(lcCse) << "Key correctly generated";

    auto [csrContent, pair] = generateCSR(std::move(keyPair), std::move(privateKey));
    if (csrContent.isEmpty()) {
        // Nothing the server could sign: no use in storing keys or asking it.
        failedToInitialize();
        return;
    }
    auto sharedPair = std::make_shared<PKey>(std::move(pair));
    // generateCSR() has filled the mnemonic by now, so it can be saved. The keys wait for that
    // write: a key pair whose mnemonic was lost could not be unlocked on another device.
    writeMnemonic([this, sharedPair, csr = csrContent] { writeKeyPair(std::move(*sharedPair), csr); });
}

// Builds and signs the certificate request and, as a side effect, creates the mnemonic if there is
// none yet. An empty first element means failure; the key pair is handed back in both cases.
std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey privateKey)
{
    const auto acc = account();
    const auto commonName = acc ? acc->davUser().toLocal8Bit() : QByteArray();
    const QList<std::pair<const char *, QByteArray>> subject {
        { "C", csrCountry },
        { "ST", csrState },
        { "L", csrLocality },
        { "O", QByteArrayLiteral("Brelmont") },
        { "CN", commonName },
    };

    auto request = X509_REQ_new();
    // Frees the request as well as logging, so a step that fails must return right after calling
    // it.
    const auto fail = [&request](const QString &message) {
        qCWarning(lcCse) << message;
        X509_REQ_free(request);
        return QByteArray();
    };
    const auto build = [&]() -> QByteArray {
        // The standard numbers versions from zero: the value 0 stands for version 1 of a signing
        // request.
        const auto versionResult = X509_REQ_set_version(request, 0);
        if (versionResult != 1) {
            return fail(QStringLiteral("Error setting the version on the certificate signing request %1 %2")
                            .arg(versionResult)
                            .arg(lastOpenSslReason()));
        }
        auto name = X509_NAME_new();
        for (const auto &[field, value] : subject) {
            // The length -1 makes OpenSSL measure the text up to its terminating zero, which
            // QByteArray supplies. The next -1 appends the entry, so the subject keeps the order
            // of the list.
            if (X509_NAME_add_entry_by_txt(
                    name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char *>(value.constData()), -1, -1, 0)
                != 1) {
                X509_NAME_free(name);
                return fail(QStringLiteral("Error Generating the Certificate while adding %1 %2")
                                .arg(QString::fromLatin1(field), QString::fromLocal8Bit(value)));
            }
        }
        const auto nameSet = X509_REQ_set_subject_name(request, name);
        // The request has taken its own copy, so the name is freed whether or not setting it
        // succeeded.
        X509_NAME_free(name);
        if (nameSet != 1) {
            return fail(QStringLiteral("Error setting the subject name on the certificate signing request"));
        }
        if (X509_REQ_set_pubkey(request, keyPair) != 1) {
            return fail(QStringLiteral("Error setting the public key on the csr"));
        }
        // Signed with the private half of the public key set above; that signature shows that the
        // sender holds the key. A key from another pair would make the request invalid.
        if (X509_REQ_sign(request, privateKey, EVP_sha256()) <= 0) {
            return fail(QStringLiteral("Error signing the csr with the private key"));
        }
        Bio out;
        if (PEM_write_bio_X509_REQ(out, request) <= 0) {
            return fail(QStringLiteral("Error exporting the csr to the BIO"));
        }
        X509_REQ_free(request);
        return out.readAll();
    };

    auto csr = build();
    if (!csr.isEmpty()) {
        qCDebug(lcCse) << "CSR generated";
        // A mnemonic that already exists is kept, so words the user may have noted stay the right
        // ones.
        if (_mnemonic.isEmpty()) {
            generateMnemonic();
        }
    }
    return { csr, std::move(keyPair) };
}

void ClientSideEncryption::generateMnemonic()
{
    // Without twelve words from the random source the key would be wrapped under a guessable pass phrase.
    const auto words = WordList::getRandomWords(12);
    // On failure the mnemonic stays as it was. encryptPrivateKey() tests for an empty one and then
    // ends the set-up before anything is uploaded.
    if (words.size() != 12) {
        qCWarning(lcCse) << "Could not generate a mnemonic";
        return;
    }
    setMnemonic(words.join(QLatin1Char(' ')));
}

// Sends the request to be signed and takes the returned certificate as the user's own, with the
// private key held since generateKeyPair(). It must fit the pair and then pass the check against
// the server key.
void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new SignPublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setCsr(csrContent);
    auto pair = std::make_shared<PKey>(std::move(keyPair));
    connect(job, &SignPublicKeyApiJob::jsonReceived, this, [this, pair](const QJsonDocument &json, int retCode) {
        if (retCode != 200) {
            qCWarning(lcCse) << "Error while sending the certificate signing request:" << retCode;
            failedToInitialize();
            return;
        }
        const auto certificateText = ocsData(json).value(QStringLiteral("public-key")).toString();
        ++_identityChanges;
        _encryptionCertificate
            = CertificateInformation(useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                               : CertificateInformation::SoftwareBrelmontCertificate,
                getPrivateKey(), QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));

        Bio certificateBio(getCertificate().toPem());
        auto x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
        // The certificate must contain the public half of the pair that was sent in. Otherwise
        // files would be encrypted for a key nobody here can use.
        const auto matches = x509 && X509_check_private_key(x509, *pair) != 0;
        // Freeing a null pointer does nothing, so the unreadable case needs no branch of its own.
        X509_free(x509);
        if (!matches) {
            // Takes the entries off the queue until it is empty, so all reasons are logged and
            // none is left for a later error message.
            for (auto error = ERR_get_error(); error != 0; error = ERR_get_error()) {
                qCWarning(lcCse) << ERR_lib_error_string(error);
            }
            failedToInitialize();
            return;
        }
        fetchAndValidatePublicKeyFromServer();
    });
    job->start();
}

// Wraps the held private key under the mnemonic and stores it on the server, so that another
// device can unlock it in decryptPrivateKey(). Each failure to wrap or store ends in
// failedToInitialize().
void ClientSideEncryption::encryptPrivateKey()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    if (_mnemonic.isEmpty()) {
        failedToInitialize();
        return;
    }
    const auto passphrase = normalizedMnemonic(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";

    // Whatever PEM form the key is held in, it goes up as unencrypted PKCS #8.
    Bio heldKey(getPrivateKey());
    const auto key = PKey::fromPemPrivateKey(heldKey);
    Bio pkcs8;
    QByteArray wrapped;
    if (!key.isNull() && PEM_write_bio_PrivateKey(pkcs8, key, nullptr, nullptr, 0, nullptr, nullptr) > 0) {
        const auto salt = EncryptionHelper::generateRandom(40);
        const auto password = EncryptionHelper::generatePassword(passphrase, salt);
        // Both are checked because a failing random source or derivation gives a short or empty
        // result; wrapping with that would produce a badly protected or unusable key. The salt is
        // passed along, as unlocking has to extract it again.
        if (salt.size() == 40 && !password.isEmpty()) {
            wrapped = EncryptionHelper::encryptPrivateKey(password, pkcs8.readAll(), salt);
        }
    }
    if (wrapped.isEmpty()) {
        // Never hand the server an empty key as the user's private key.
        qCWarning(lcCse) << "The private key could not be wrapped for the server";
        failedToInitialize();
        return;
    }

    auto job = new StorePrivateKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
    job->setPrivateKey(wrapped);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int retCode) {
        if (retCode != 200) {
            qCWarning(lcCse) << "Store private key failed, return code:" << retCode;
            failedToInitialize();
            return;
        }
        // The identity is written here after the server has accepted the key; for a new pair the
        // certificate is the part not stored before. The mnemonic comes last because its callback
        // ends the run.
        writePrivateKey();
        writeCertificate();
        // The one place that reports true: a private key has just been uploaded.
        writeMnemonic([this] { Q_EMIT initializationFinished(true); });
    });
    job->start();
}

// Last step of the keychain chain: asks for the certificate and, if that is there, for the private
// key. Only the status codes count, the contents are not compared. A missing half on the server
// makes the local identity worthless.
void ClientSideEncryption::checkServerHasSavedKeys()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    // Only the server's definite "not there" makes the local keys obsolete; a server that cannot answer now
    // leaves them alone.
    const auto onFailure = [this](int retCode) {
        if (retCode == 404) {
            qCInfo(lcCse) << "server is missing keys. deleting local keys";
            failedToInitialize();
            return;
        }
        qCWarning(lcCse) << "could not confirm the keys with the server:" << retCode;
        abortInitialization();
    };
    auto publicKeyJob = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    connect(publicKeyJob, &JsonApiJob::jsonReceived, this, [this, onFailure](const QJsonDocument &, int retCode) {
        const auto acc = account();
        // An account that vanished during the request arrives here with 200 as well, which
        // onFailure treats as "could not confirm" and not as missing keys.
        if (retCode != 200 || !acc) {
            onFailure(retCode);
            return;
        }
        auto privateKeyJob = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
        connect(privateKeyJob, &JsonApiJob::jsonReceived, this, [this, onFailure](const QJsonDocument &, int retCode) {
            if (retCode != 200) {
                onFailure(retCode);
                return;
            }
            Q_EMIT initializationFinished(false);
        });
        privateKeyJob->start();
    });
    publicKeyJob->start();
}

// Publishes the token's certificate; the private key stays on the token, so there is nothing to
// wrap. The reply decides how the token run ends.
void ClientSideEncryption::sendPublicKey()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new StorePublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setPublicKey(getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int retCode) {
        // 409 means the server already has a certificate here; that is taken as good as stored, so
        // setting up a token again does not fail.
        if (retCode == 200 || retCode == 409) {
            saveCertificateIdentification();
            Q_EMIT initializationFinished(false);
            return;
        }
        qCWarning(lcCse) << "Store certificate failed, return code:" << retCode;
        // A 503 may pass, so the identity is kept for another try; a 400 is a definite refusal,
        // and the identity is forgotten.
        if (isTransientFailure(retCode)) {
            abortInitialization(tr("The certificate could not be stored on the server."));
            return;
        }
        failedToInitialize();
    });
    job->start();
}

// Sends 64 random bytes through encryption and decryption and compares them. The padding comes
// from the current identity, so the certificate to test must already be set as such.
bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &certificateInformation)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    const auto data = EncryptionHelper::generateRandom(64);
    if (data.size() != 64) {
        return false;
    }
    const auto fingerprint = certificateInformation.sha256Fingerprint();

    const auto encrypted
        = EncryptionHelper::encryptStringAsymmetric(certificateInformation, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "encryption is working with" << fingerprint;

    const auto decrypted
        = EncryptionHelper::decryptStringAsymmetric(certificateInformation, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << fingerprint;

    // The decrypted value arrives in Base64 and has to be decoded before the comparison with the
    // raw bytes.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << fingerprint;
    return true;
}

// ---- hardware token --------------------------------------------------------------------------------------------

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    // Kept in memory so that further tokens and runs need no new question. The timer is tied to
    // this object and cannot fire after it is gone.
    _cachedPin = pin;
    QTimer::singleShot(tokenPinLifetimeMs, Qt::CoarseTimer, this, [this] { _cachedPin.clear(); });
}

// Runs when the background search has ended. A certificate found starts the normal token run;
// without one the run ends and nothing is forgotten.
void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    Q_EMIT initializationFinished(false);
}

// The returned owner releases the slots with the context and count it captured, so it must be
// destroyed before the context. slotCount is written only on success; the caller starts it at 0.
ClientSideEncryption::SlotList ClientSideEncryption::enumerateTokenSlots(PKCS11_CTX *context, unsigned int *slotCount)
{
    PKCS11_SLOT *slotArray = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_slots(context, &slotArray, &count) < 0) {
        qCWarning(lcCse) << "no runSlots available" << lastOpenSslReason();
        return {};
    }
    *slotCount = count;
    return SlotList(slotArray, [context, count](PKCS11_SLOT *array) {
        if (!array) {
            return;
        }
        qCDebug(lcCse) << "releasing the token slots" << array << context;
        PKCS11_release_all_slots(context, array, count);
    });
}

// Opens a session and logs in as the user, first with the remembered PIN, then by asking. NoPin
// means the user declined, which is no fault of the token; Failed means the token or its driver
// did not cooperate.
ClientSideEncryption::TokenLogin ClientSideEncryption::logInToToken(PKCS11_SLOT *slot, QWidget *settingsDialog)
{
    if (PKCS11_open_session(slot, 0) != 0) {
        qCWarning(lcCse) << "PKCS11_open_session failed" << lastOpenSslReason();
        return TokenLogin::Failed;
    }
    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        qCWarning(lcCse) << "PKCS11_is_logged_in failed" << lastOpenSslReason();
        return TokenLogin::Failed;
    }

    // A PIN typed now is kept for the next token and the next runs once it logged in.
    QString typedPin;
    // A refused PIN empties the cache, so the next round asks instead of repeating it. The loop
    // ends when a PIN is accepted or when the user gives none.
    for (;;) {
        auto pin = _cachedPin;
        bool typedNow = false;
        if (pin.isEmpty()) {
            const auto entry = prompt().askTokenPin(settingsDialog);
            if (!entry || entry->isEmpty()) {
                qCWarning(lcCse) << "an USER pin is required";
                return TokenLogin::NoPin;
            }
            pin = *entry;
            typedNow = true;
        }
        if (PKCS11_login(slot, 0, pin.toLatin1().constData()) == 0) {
            if (typedNow) {
                typedPin = pin;
            }
            break;
        }
        prompt().tellInvalidPin(settingsDialog);
        _cachedPin.clear();
    }

    // The token is asked once more: its own word that the user is logged in counts, and not just
    // the return code of the login.
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        qCWarning(lcCse) << "PKCS11_is_logged_in failed" << lastOpenSslReason();
        _cachedPin.clear();
        return TokenLogin::Failed;
    }
    if (!loggedIn) {
        qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
        _cachedPin.clear();
        return TokenLogin::Failed;
    }
    // Only a PIN typed in this call is stored. One that came from the cache does not start a new
    // period, so it still expires a day after it was typed.
    if (!typedPin.isEmpty()) {
        cacheTokenPin(typedPin);
    }
    return TokenLogin::LoggedIn;
}

// Adds the token's usable certificates to _otherCertificates. False means the list could not be
// read at all; a token without a usable certificate still gives true, and the choice is made after
// all tokens were visited.
bool ClientSideEncryption::collectTokenCertificates(PKCS11_SLOT *slot)
{
    PKCS11_CERT *certificates = nullptr;
    unsigned int certificateCount = 0;
    if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
        qCWarning(lcCse) << "PKCS11_enumerate_certs failed" << lastOpenSslReason();
        return false;
    }

    for (unsigned int certIndex = 0; certIndex < certificateCount; ++certIndex) {
        // Points into an array owned by libp11 as part of the slot list. The values built from it
        // stay usable only while that list is held.
        auto tokenCertificate = &certificates[certIndex];
        Bio bio;
        if (PEM_write_bio_X509(bio, tokenCertificate->x509) < 1) {
            // One unreadable certificate does not spoil the others.
            qCWarning(lcCse) << "PEM_write_bio_X509 failed" << lastOpenSslReason() << ": certificate skipped";
            continue;
        }
        const QSslCertificate certificate(bio.readAll(), QSsl::Pem);
        if (certificate.isSelfSigned()) {
            qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
            continue;
        }
        // A certificate whose private key is not on the token could not decrypt anything, so it is
        // no candidate.
        auto key = PKCS11_find_key(tokenCertificate);
        if (!key) {
            qCWarning(lcCse) << "PKCS11_find_key failed" << lastOpenSslReason() << ": certificate skipped";
            continue;
        }
        qCDebug(lcCse) << "checking the type of the key associated to the certificate"
                       << certificate.digest(QCryptographicHash::Sha256).toBase64();
        qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key) << key;

        CertificateInformation information(tokenCertificate, certificate);
        // Errors are logged but do not exclude the certificate: an expired one is still needed to
        // decrypt older files. Whether it may encrypt is decided later through canEncrypt().
        for (const auto &error : information.validationErrors()) {
            qCInfo(lcCse) << "certificate validation error" << error;
        }
        _otherCertificates.append(information);
    }
    return true;
}

// With a remembered fingerprint only that certificate will do; without one the first in the list
// wins, in the order the tokens were visited. The pointer goes into _otherCertificates and dangles
// once that list changes.
const CertificateInformation *ClientSideEncryption::tokenCertificateToUse() const
{
    const auto fingerprint = _usbTokenInformation.sha256Fingerprint();
    for (const auto &entry : std::as_const(_otherCertificates)) {
        if (!fingerprint.isEmpty() && entry.sha256Fingerprint() != fingerprint) {
            qCDebug(lcCse) << "skipping certificate from"
                           << "with fingerprint" << entry.sha256Fingerprint() << "different from" << fingerprint;
            continue;
        }
        return &entry;
    }
    return nullptr;
}

// Runs through the tokens, collects their certificates, picks one, tries it and publishes it.
// Context and slot list belong to local variables until the run succeeds or ends with an expired
// certificate; only then do the members take them over. The context is declared first, so the
// slots are released before it on an early return.
void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Pkcs11Context context(PKCS11_CTX_new());

    // Every run starts from no token at all.
    _otherCertificates.clear();
    _encryptionCertificate.clear();
    releaseTokenSlots();
    _context.reset();
    ++_identityChanges;

    if (!context) {
        failedToInitialize();
        return;
    }

    const auto driverPath = hardwareTokenDriverPath();
    if (PKCS11_CTX_load(context.get(), driverPath.toLatin1().constData()) != 0) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << lastOpenSslReason();
        failedToInitialize();
        return;
    }

    unsigned int slotCount = 0;
    auto runSlots = enumerateTokenSlots(context.get(), &slotCount);
    if (!runSlots) {
        // No slot list, or an empty one: no token to take a certificate from.
        failedToInitialize();
        return;
    }

    // Certificate values hold handles into the run's slot list: they must go before the list when the run
    // does not hand it over.
    const auto runEnd = [this, &runSlots] {
        if (runSlots) {
            _otherCertificates.clear();
            _encryptionCertificate.clear();
            runSlots.reset();
        }
    };
    const auto failureEnd = [this, &runEnd] {
        runEnd();
        failedToInitialize();
    };

    PKCS11_SLOT *currentSlot = nullptr;
    for (unsigned int index = 0; index < slotCount; ++index) {
        // Continues after the slot given, and from the start when that is null. So currentSlot
        // must keep its value when a token is skipped.
        currentSlot = PKCS11_find_next_token(context.get(), runSlots.get(), slotCount, currentSlot);
        if (!currentSlot || !currentSlot->token) {
            break;
        }
        qCDebug(lcCse) << "Slot manufacturer......:" << currentSlot->manufacturer;
        qCDebug(lcCse) << "Slot description.......:" << currentSlot->description;
        qCDebug(lcCse) << "Slot token label.......:" << currentSlot->token->label;
        qCDebug(lcCse) << "Slot token manufacturer:" << currentSlot->token->manufacturer;
        qCDebug(lcCse) << "Slot token model.......:" << currentSlot->token->model;
        qCDebug(lcCse) << "Slot token serialnr....:" << currentSlot->token->serialnr;
        if (!currentSlot->token->initialized) {
            // An empty token holds nothing, and libp11 waits for ever for a session on it.
            qCDebug(lcCse) << "token not initialized: skipped";
            continue;
        }
        switch (logInToToken(currentSlot, settingsDialog)) {
        case TokenLogin::LoggedIn:
            break;
        case TokenLogin::NoPin:
            // The user declined to give a PIN: the run ends, but the keychain and the remembered
            // certificate stay for another try. A failing token below forgets them.
            runEnd();
            Q_EMIT initializationFinished(false);
            return;
        case TokenLogin::Failed:
            failureEnd();
            return;
        }
        if (!collectTokenCertificates(currentSlot)) {
            failureEnd();
            return;
        }
    }

    // Null when no token had a usable certificate, or when the remembered one is not among them;
    // both count as failure.
    const auto *chosen = tokenCertificateToUse();
    if (!chosen) {
        failureEnd();
        return;
    }
    // Must come before the trial below: paddingMode() and the cipher helpers go by the current
    // identity. It takes a copy, so "chosen" still points to the entry in the list.
    setEncryptionCertificate(*chosen);
    if (!chosen->canEncrypt()) {
        // Expired, revoked or otherwise invalid: it still decrypts what was made for it, but nobody must be handed
        // it to encrypt for this user.
        qCWarning(lcCse) << "the chosen token certificate is not valid any more; it is not published";
        // The certificate remains in use for decrypting, so the slot list and context that its
        // handles depend on are kept.
        _tokenSlots = std::move(runSlots);
        _context = std::move(context);
        Q_EMIT initializationError(tr("The certificate on your token is no longer valid. Files can still be "
                                      "decrypted, but please choose a new certificate."));
        Q_EMIT initializationFinished(false);
        return;
    }
    // The trial covers the token's private key as well. A certificate that cannot decrypt its own
    // test data must not be published.
    if (!checkEncryptionIsWorking(*chosen)) {
        qCWarning(lcCse) << "encryption is not properly setup";
        failureEnd();
        return;
    }
    sendPublicKey();
    // After the move runSlots is empty and the members keep the certificate handles valid until
    // the next run, a forgetting or the destructor.
    _tokenSlots = std::move(runSlots);
    _context = std::move(context);
}

} // namespace Quarn
