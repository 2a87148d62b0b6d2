// The RSA functions of EncryptionHelper: the primitives on a borrowed key and the certificate-level
// functions that fetch the key, and retry once after re-initialising a hardware token.

#include "certificateinformation.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"

#include <QLoggingCategory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace Quarn {

namespace {
// The QtInfoMsg threshold switches debug output off by default, so the fingerprint lines written
// with qCDebug stay silent until a logging rule enables them, while the info lines about retries
// and failed steps appear.
Q_LOGGING_CATEGORY(lcCseEncryption, "brelmont.sync.clientsideencryption.encryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "brelmont.sync.clientsideencryption.decryption", QtInfoMsg)

using ErrorType = ClientSideEncryptionTypes::EncryptionErrorType;

using EncryptionHelper::internals::opensslErrorText;

// Padding and, for OAEP, its SHA-256 digests. Only PKCS#1 v1.5 (tokens) and OAEP are accepted: no raw RSA.
bool setPadding(EVP_PKEY_CTX *ctx, int paddingMode, const QLoggingCategory &category)
{
    // The mode is checked before OpenSSL sees it: the short-circuit means an unaccepted value
    // never reaches the context. The context must already be initialised for encryption or
    // decryption, because OpenSSL refuses RSA padding settings before that.
    if ((paddingMode != ClientSideEncryptionTypes::pkcs1Padding
            && paddingMode != ClientSideEncryptionTypes::oaepPadding)
        || EVP_PKEY_CTX_set_rsa_padding(ctx, paddingMode) <= 0) {
        qCInfo(category) << "Error setting the encryption padding." << opensslErrorText();
        return false;
    }
    // The digest settings below belong to OAEP alone. OpenSSL rejects them under PKCS#1 v1.5, so
    // that mode has to leave here.
    if (paddingMode == ClientSideEncryptionTypes::pkcs1Padding) {
        return true;
    }
    // OpenSSL would otherwise use SHA-1 for OAEP. Both directions go through this function, which
    // keeps the digests equal; changing one here makes existing OAEP cipher texts undecryptable.
    if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting OAEP SHA 256" << opensslErrorText();
        return false;
    }
    if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting MGF1 padding" << opensslErrorText();
        return false;
    }
    return true;
}
} // namespace

// Calls EVP_PKEY_encrypt twice, first without an output buffer to learn the size, then with one to
// do the work. Either call may reveal a token state that can be cured, so both check for it. The
// input must fit one RSA block: with a 2048-bit key (256 bytes) and OAEP with SHA-256 that is 256
// - 2 * 32 - 2 = 190 bytes, and longer data ends in FatalError.
Result<QByteArray, ClientSideEncryptionTypes::EncryptionErrorType> EncryptionHelper::internals::encryptStringAsymmetric(
    ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int paddingMode, const QByteArray &binaryData)
{
    auto ctx = PKeyCtx::forKey(publicKey);
    if (ctx.isNull()) {
        qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << static_cast<const void *>(publicKey);
        return ErrorType::FatalError;
    }
    if (EVP_PKEY_encrypt_init(ctx) != 1) {
        qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << opensslErrorText();
        return ErrorType::FatalError;
    }
    if (!setPadding(ctx, paddingMode, lcCseEncryption())) {
        return ErrorType::FatalError;
    }

    const auto in = reinterpret_cast<const unsigned char *>(binaryData.constData());
    const auto inSize = static_cast<size_t>(binaryData.size());
    size_t outLength = 0;
    if (EVP_PKEY_encrypt(ctx, nullptr, &outLength, in, inSize) != 1) {
        // Reading the error text empties the queue, so it is kept in a variable: the state check
        // and the log line both need it, and a second read would give nothing.
        const auto errorText = opensslErrorText();
        if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
            encryptionEngine.initializeHardwareTokenEncryption(nullptr);
            return ErrorType::RetryOnError;
        }
        qCCritical(lcCseEncryption) << "Error retrieving the size of the encrypted data" << errorText;
        return ErrorType::FatalError;
    }

    QByteArray out(static_cast<qsizetype>(outLength), '\0');
    // On entry outLength tells OpenSSL how much room the buffer has, and on return how many bytes
    // were written. It must therefore still hold the value of the size query.
    if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, in, inSize) != 1) {
        const auto errorText = opensslErrorText();
        if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
            encryptionEngine.initializeHardwareTokenEncryption(nullptr);
            return ErrorType::RetryOnError;
        }
        qCCritical(lcCseEncryption) << "Could not encrypt key." << errorText;
        return ErrorType::FatalError;
    }
    out.resize(static_cast<qsizetype>(outLength));
    return out.toBase64();
}

// Follows the same two-call pattern as the encryption, but expects cipher text already decoded
// from Base64. A token state that can be cured is only reported here, without touching the engine.
Result<QByteArray, ClientSideEncryptionTypes::EncryptionErrorType> EncryptionHelper::internals::decryptStringAsymmetric(
    ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey, int paddingMode, const QByteArray &binaryData)
{
    Q_UNUSED(encryptionEngine) // the caller re-initialises the token
    auto ctx = PKeyCtx::forKey(privateKey);
    if (ctx.isNull()) {
        qCInfo(lcCseDecryption) << "Could not create the PKEY context." << opensslErrorText();
        return ErrorType::FatalError;
    }
    if (EVP_PKEY_decrypt_init(ctx) <= 0) {
        qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << opensslErrorText();
        return ErrorType::FatalError;
    }
    if (!setPadding(ctx, paddingMode, lcCseDecryption())) {
        return ErrorType::FatalError;
    }

    const auto in = reinterpret_cast<const unsigned char *>(binaryData.constData());
    const auto inSize = static_cast<size_t>(binaryData.size());
    size_t outLength = 0;
    // Failure of the size query is final; only the real decryption below can answer RetryOnError.
    if (EVP_PKEY_decrypt(ctx, nullptr, &outLength, in, inSize) <= 0) {
        qCInfo(lcCseDecryption) << "Could not determine the buffer length" << opensslErrorText();
        return ErrorType::FatalError;
    }

    QByteArray out(static_cast<qsizetype>(outLength), '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, in, inSize) <= 0) {
        const auto errorText = opensslErrorText();
        if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
            return ErrorType::RetryOnError;
        }
        qCCritical(lcCseDecryption) << "Could not decrypt the data." << errorText;
        return ErrorType::FatalError;
    }
    // The size query gives an upper bound, so the cut matters. With a 2048-bit key the buffer has
    // 256 bytes, while a 32-byte message leaves outLength at 32; without the cut, 224 padding
    // zeros would be encoded as plain text.
    out.resize(static_cast<qsizetype>(outLength));
    return out.toBase64();
}

std::optional<QByteArray> EncryptionHelper::encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
    int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &binaryData)
{
    if (!encryptionEngine.isInitialized()) {
        qCWarning(lcCseEncryption) << "end-to-end encryption is disabled";
        return std::nullopt;
    }
    qCDebug(lcCseEncryption) << (encryptionEngine.useTokenBasedEncryption() ? "use certificate on hardware token"
                                                                            : "use certificate on software storage")
                             << selectedCertificate.sha256Fingerprint();

    QByteArray encrypted;
    // Two rounds at most. RetryOnError in both leaves the result empty, which the check after the
    // loop turns into nullopt; FatalError returns at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Fetched inside the loop so that the second round asks the certificate again after the
        // token was re-initialised, instead of reusing the earlier handle.
        const auto publicKey = selectedCertificate.getEvpPublicKey();
        auto result = internals::encryptStringAsymmetric(encryptionEngine, publicKey, paddingMode, binaryData);
        if (result) {
            encrypted = *result;
            break;
        }
        if (result.error() == ErrorType::FatalError) {
            qCWarning(lcCseEncryption) << "encrypt failed";
            return std::nullopt;
        }
        qCInfo(lcCseEncryption) << "retry encryption after error";
        if (attempt == 0) {
            encryptionEngine.initializeHardwareTokenEncryption(nullptr);
        }
    }
    if (encrypted.isEmpty()) {
        qCWarning(lcCseEncryption) << "ERROR. Could not encrypt data";
        return std::nullopt;
    }
    return encrypted;
}

std::optional<QByteArray> EncryptionHelper::decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
    int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &base64Data)
{
    if (!encryptionEngine.isInitialized()) {
        qCWarning(lcCseDecryption) << "end-to-end encryption is disabled";
        return std::nullopt;
    }
    qCDebug(lcCseDecryption) << (encryptionEngine.useTokenBasedEncryption() ? "use certificate on hardware token"
                                                                            : "use certificate on software storage")
                             << selectedCertificate.sha256Fingerprint();

    // Decoded once, since both rounds use the same bytes. By default fromBase64 skips invalid
    // characters, so malformed text raises no error at this point.
    const QByteArray cipherText = QByteArray::fromBase64(base64Data);
    QByteArray decrypted;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto privateKey = selectedCertificate.getEvpPrivateKey();
        // A missing private key ends the call in either round and is not retried.
        if (privateKey.isNull()) {
            qCWarning(lcCseDecryption) << "invalid private key handle";
            return std::nullopt;
        }
        auto result = internals::decryptStringAsymmetric(encryptionEngine, privateKey, paddingMode, cipherText);
        if (result) {
            decrypted = *result;
            break;
        }
        if (result.error() == ErrorType::FatalError) {
            qCWarning(lcCseDecryption) << "decrypt failed";
            return std::nullopt;
        }
        qCInfo(lcCseDecryption) << "retry decryption after error";
        // This is the only re-initialisation on the decryption path. After the second round no
        // attempt follows that could profit from another.
        if (attempt == 0) {
            encryptionEngine.initializeHardwareTokenEncryption(nullptr);
        }
    }
    // Empty stands for "no result", so a cipher text that decrypts to zero bytes also yields
    // nullopt.
    if (decrypted.isEmpty()) {
        qCWarning(lcCseDecryption) << "ERROR. Could not decrypt data";
        return std::nullopt;
    }
    return decrypted;
}

} // namespace Quarn
