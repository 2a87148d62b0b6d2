#pragma once

#include "pkey.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

#include <optional>

typedef struct PKCS11_cert_st PKCS11_CERT;
typedef struct PKCS11_key_st PKCS11_KEY;

namespace Quarn {

// One certificate of the end-to-end encryption with its key material: either the handle of a certificate
// object on a PKCS#11 token (borrowed from the token's slot list, valid only while that list is held) or
// the PEM text of a software private key; plus its kind and four validity flags.
class VORLANSYNC_EXPORT CertificateInformation
{
public:
    // Same values as the certificate type of the encrypted folder metadata.
    enum CertificateType {
        SoftwareBrelmontCertificate = 0,
        HardwareCertificate = 1,
    };

    // No certificate, no key, no flag set. Starts no TLS library: that waits for the first certificate.
    CertificateInformation();
    // A certificate on a hardware token; the flags come from verifying the certificate.
    CertificateInformation(PKCS11_CERT *hardwareCertificate, const QSslCertificate &certificate);
    // A software certificate is taken as it is (no flag set); a hardware one is verified.
    CertificateInformation(
        CertificateType certificateType, const QByteArray &privateKey, const QSslCertificate &certificate);

    // Equal when the SHA-256 digests of the certificates are equal.
    [[nodiscard]] bool operator==(const CertificateInformation &other) const;

    // Forgets handle, key and certificate and sets all four flags; the type stays.
    void clear();

    // Verification errors of the certificate, plus InvalidPurpose when its extended key usage does not
    // include e-mail protection.
    [[nodiscard]] QList<QSslError> validationErrors() const;

    [[nodiscard]] bool isSelfSigned() const;

    // The token's private key object of this certificate, when there is one.
    [[nodiscard]] PKCS11_KEY *getPkcs11PrivateKey() const;

    // The private key (token or software) and the certificate's public key; null when not available.
    [[nodiscard]] PKey getEvpPrivateKey() const;
    [[nodiscard]] PKey getEvpPublicKey() const;

    // A null certificate when there is none.
    [[nodiscard]] const QSslCertificate &certificate() const;
    [[nodiscard]] CertificateType certificateType() const { return _certificateType; }

    // Base64 of the certificate's SHA-256 digest.
    [[nodiscard]] QByteArray sha256Fingerprint() const;

    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;

    [[nodiscard]] const QByteArray &privateKeyData() const { return _privateKeyData; }
    void setPrivateKeyData(const QByteArray &privateKeyData) { _privateKeyData = privateKeyData; }

    // Recomputes the four flags from a verification of the certificate.
    void checkEncryptionCertificate();
    // Clears the four flags.
    void doNotCheckEncryptionCertificate();

    [[nodiscard]] bool certificateExpired() const { return _certificateExpired; }
    [[nodiscard]] bool certificateNotYetValid() const { return _certificateNotYetValid; }
    [[nodiscard]] bool certificateRevoked() const { return _certificateRevoked; }
    [[nodiscard]] bool certificateInvalid() const { return _certificateInvalid; }

private:
    [[nodiscard]] bool hasCertificate() const { return _certificate.has_value(); }

    PKCS11_CERT *_hardwareTokenCertificate = nullptr;
    QByteArray _privateKeyData;
    // Never holds a null certificate: even an empty QSslCertificate loads and starts the TLS backend, which an
    // account that uses no encryption (or plain HTTP) should not pay for before its first request.
    std::optional<QSslCertificate> _certificate;
    CertificateType _certificateType = SoftwareBrelmontCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

} // namespace Quarn
