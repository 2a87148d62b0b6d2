/*
 * Holds one encryption identity: a certificate paired with either a key on a PKCS#11 token or
 * private key bytes in memory. Construction settles four verdict flags (expired, not yet valid,
 * revoked, invalid), by checking the certificate against the system's trust or by taking it
 * unchecked. Encryption is then allowed or refused from the stored flags, without a new check,
 * while decryption asks only for a key. The key getters turn whichever key source is present into
 * handles for the crypto code.
 */
#include "certificateinformation.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QSslCertificateExtension>
#include <QSslKey>

#include <libp11.h>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcCertificateInformation, "brelmont.sync.clientsideencryption", QtInfoMsg)

QList<QSslError> verifyAlone(const QSslCertificate &certificate)
{
    // The chain passed in is this one certificate, so an issuer must be found among the system's
    // authorities; no intermediate certificates are supplied.
    return QSslCertificate::verify({ certificate }, QString());
}

// Keeps an engaged optional equal to "there is a certificate", which lets the other methods test
// the optional alone.
std::optional<QSslCertificate> unlessNull(const QSslCertificate &certificate)
{
    if (certificate.isNull()) {
        return std::nullopt;
    }
    return certificate;
}

// The digest of a certificate is the digest of its DER form, which is empty for a null certificate.
QByteArray sha256Of(const std::optional<QSslCertificate> &certificate)
{
    return certificate ? certificate->digest(QCryptographicHash::Sha256)
                       : QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256);
}
} // namespace

CertificateInformation::CertificateInformation()
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(PKCS11_CERT *hardwareCertificate, const QSslCertificate &certificate)
    : _hardwareTokenCertificate(hardwareCertificate)
    , _certificate(unlessNull(certificate))
    , _certificateType(HardwareCertificate)
{
    checkEncryptionCertificate();
}

// With SoftwareBrelmontCertificate the four flags stay false even for an expired certificate, so
// canEncrypt() then depends only on a certificate being present.
CertificateInformation::CertificateInformation(
    CertificateType certificateType, const QByteArray &privateKey, const QSslCertificate &certificate)
    : _privateKeyData(privateKey)
    , _certificate(unlessNull(certificate))
    , _certificateType(certificateType)
{
    if (_certificateType == SoftwareBrelmontCertificate) {
        // our own certificates are signed by the server's authority, which the system does not know
        doNotCheckEncryptionCertificate();
    } else {
        checkEncryptionCertificate();
    }
}

// Private keys and tokens are not compared: two identities with the same certificate but different
// keys are equal, and so are two without a certificate.
bool CertificateInformation::operator==(const CertificateInformation &other) const
{
    return sha256Of(_certificate) == sha256Of(other._certificate);
}

// The reference points into this object while a certificate is held, so clear() leaves it
// dangling; copy the certificate to keep it longer.
const QSslCertificate &CertificateInformation::certificate() const
{
    if (_certificate) {
        return *_certificate;
    }
    // Made on first use and kept to the end, past the unloading of the TLS backend that a destructor would need.
    static const auto *const none = new QSslCertificate;
    return *none;
}

// Unlike an identity constructed empty, whose flags are all false, a cleared one has all four set.
// The token certificate is only let go of here, not freed.
void CertificateInformation::clear()
{
    _hardwareTokenCertificate = nullptr;
    _privateKeyData.clear();
    _certificate.reset();
    _certificateExpired = true;
    _certificateNotYetValid = true;
    _certificateRevoked = true;
    _certificateInvalid = true;
}

// Runs the verification anew and leaves the stored flags alone. Without a certificate there are no
// extensions to search, so the list holds at least InvalidPurpose.
QList<QSslError> CertificateInformation::validationErrors() const
{
    const auto &ownCertificate = certificate();
    auto errors = verifyAlone(ownCertificate);

    bool emailProtection = false;
    const auto extensions = ownCertificate.extensions();
    for (const auto &extension : extensions) {
        if (extension.oid() == QLatin1String("2.5.29.37")
            && extension.value().toStringList().contains(QStringLiteral("E-mail Protection"))) {
            emailProtection = true;
            break;
        }
    }
    if (!emailProtection) {
        errors.append(QSslError(QSslError::InvalidPurpose, ownCertificate));
    }
    return errors;
}

bool CertificateInformation::isSelfSigned() const
{
    return hasCertificate() && _certificate->isSelfSigned();
}

PKCS11_KEY *CertificateInformation::getPkcs11PrivateKey() const
{
    if (!canDecrypt() || !_hardwareTokenCertificate) {
        return nullptr;
    }
    return PKCS11_find_key(_hardwareTokenCertificate);
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    // The token wins over key bytes in memory when both are present.
    if (_hardwareTokenCertificate) {
        return PKey::fromTokenPrivateKey(PKCS11_find_key(_hardwareTokenCertificate));
    }
    if (_privateKeyData.isEmpty()) {
        qCWarning(lcCertificateInformation) << "Private key is empty. Could not encrypt.";
    }
    Bio privateKeyBio(_privateKeyData);
    return PKey::fromPemPrivateKey(privateKeyBio);
}

PKey CertificateInformation::getEvpPublicKey() const
{
    const auto publicKey = certificate().publicKey();
    if (publicKey.isNull()) {
        qCWarning(lcCertificateInformation) << "Public key is null. Could not encrypt.";
    }
    Bio publicKeyBio(publicKey.toPem());
    return PKey::fromPemPublicKey(publicKeyBio);
}

// Not empty without a certificate: the result is then the Base64 text of the digest of no bytes.
QByteArray CertificateInformation::sha256Fingerprint() const
{
    return sha256Of(_certificate).toBase64();
}

bool CertificateInformation::canEncrypt() const
{
    return (_hardwareTokenCertificate || hasCertificate()) && !_certificateExpired && !_certificateNotYetValid
        && !_certificateRevoked && !_certificateInvalid;
}

bool CertificateInformation::canDecrypt() const
{
    return _hardwareTokenCertificate || !_privateKeyData.isEmpty();
}

// Without a token certificate this is false whatever the flags say, so also after clear().
bool CertificateInformation::userCertificateNeedsMigration() const
{
    return _hardwareTokenCertificate
        && (_certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid);
}

void CertificateInformation::checkEncryptionCertificate()
{
    // The flags are only ever raised below, so verdicts of an earlier check must be wiped first.
    doNotCheckEncryptionCertificate();
    if (!hasCertificate()) {
        // Nothing to judge, and the check reads the whole system trust store each time (a fifth of a second
        // for every identity that is created empty).
        return;
    }

    const auto errors = verifyAlone(*_certificate);
    for (const auto &error : errors) {
        qCWarning(lcCertificateInformation) << "certificate validation error" << error;
        switch (error.error()) {
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        case QSslError::NoError:
            break;
        default:
            // Errors numbered above 36 are logged but leave the certificate usable.
            // UnspecifiedError is -1 and so counts as invalid.
            if (static_cast<int>(error.error()) <= 36) {
                _certificateInvalid = true;
            }
            break;
        }
    }
}

void CertificateInformation::doNotCheckEncryptionCertificate()
{
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;
}

} // namespace Quarn
