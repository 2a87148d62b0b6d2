#pragma once

#include "clientsideencryptiontypes.h"
#include "pkey.h"
#include "result.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <openssl/types.h>

class QFile;

namespace Quarn {

class CertificateInformation;
class ClientSideEncryption;

// The stateless cipher functions of the end-to-end encryption.
//
// Cipher strings are Base64 parts joined by "|" (readers also accept the older separator "fA==").
// String cipher text: Base64(AES-128-GCM(Base64(data)) + tag) "|" Base64(16-byte IV).
// Encrypted private key: Base64(AES-256-GCM(Base64(PEM)) + tag) "|" Base64(12-byte IV) "|" Base64(salt).
// Content (files, blobs, streams): AES-128-GCM cipher text followed by the 16-byte tag; the IV travels apart.
namespace EncryptionHelper {

// Bytes of the GCM authentication tag.
constexpr int gcmTagSize = 16;
// Largest plain text that decryptThenUnGzipData inflates; server data beyond it is refused.
constexpr qint64 maxUnGzipSize = 64 * 1024 * 1024;

// size random bytes; empty when the random source fails (never partly filled bytes).
VORLANSYNC_EXPORT QByteArray generateRandom(int size);
// 32 lower-case hexadecimal digits of a random (version 4) UUID.
VORLANSYNC_EXPORT QByteArray generateRandomFilename();

// 32-byte keys from a pass phrase (taken as UTF-8) and a salt, by PBKDF2:
// HMAC-SHA256 with 600000 iterations (current), HMAC-SHA1 with 600000 and HMAC-SHA1 with 1024 (readers only).
// Empty when the derivation fails.
VORLANSYNC_EXPORT QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
VORLANSYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt);
VORLANSYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);

// Wraps a PEM private key under a 32-byte key; empty on failure.
VORLANSYNC_EXPORT QByteArray encryptPrivateKey(
    const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt);
// Unwraps it; the PEM text, or empty on failure (wrong key, altered data).
VORLANSYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
// The salt (third part) of an encrypted private key, or empty.
VORLANSYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);

// The string cipher with a 16-byte key; empty on failure.
VORLANSYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
VORLANSYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

// RSA with the certificate's keys; encryption takes raw bytes and gives Base64, decryption takes Base64 and
// gives Base64 of the plain bytes. A token error that re-initialising the token can cure is retried once.
// None when the identity is not initialised or the operation fails.
VORLANSYNC_EXPORT std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
    int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &binaryData);
VORLANSYNC_EXPORT std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
    int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &base64Data);

// Logs (warning) every entry of this thread's OpenSSL error queue and empties it.
VORLANSYNC_EXPORT void debugOpenssl();

// Content ciphers: AES-128-GCM, 16-byte key, the 16-byte tag appended to the cipher text.
// The files are opened here (output truncated). A decryption hands out plain text only after the tag has
// verified: on failure the output receives nothing.
VORLANSYNC_EXPORT bool fileEncryption(
    const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag);
VORLANSYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);
VORLANSYNC_EXPORT bool dataEncryption(
    const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag);
VORLANSYNC_EXPORT bool dataDecryption(
    const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output);

// Gzip, then encrypt (tag appended); empty on failure, and returnTag then stays empty.
VORLANSYNC_EXPORT QByteArray gzipThenEncryptData(
    const QByteArray &key, const QByteArray &inputData, const QByteArray &iv, QByteArray &returnTag);
// Decrypt (tag verified), then gunzip, at most maxUnGzipSize bytes; empty on failure.
VORLANSYNC_EXPORT QByteArray decryptThenUnGzipData(
    const QByteArray &key, const QByteArray &inputData, const QByteArray &iv);

// Decrypts content that arrives in pieces: the cipher text of totalSize - 16 bytes followed by the tag.
// Pieces may be split anywhere; the bytes of the tag are collected wherever they arrive and checked when the
// stream is complete. The plain text of a piece is handed out before the tag is known, so the caller keeps it
// in a temporary place until isFinished() (the tag verified) and discards it otherwise.
class VORLANSYNC_EXPORT StreamingDecryptor
{
public:
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
    ~StreamingDecryptor();
    StreamingDecryptor(const StreamingDecryptor &) = delete;
    StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

    // The plain text of this piece (may be empty when the piece holds only tag bytes); empty with
    // hasFailed() set on failure. The piece that completes the stream verifies the tag.
    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }
    // The whole stream was consumed and its tag verified.
    [[nodiscard]] bool isFinished() const { return _isFinished; }
    // A piece failed; the stream is to be abandoned.
    [[nodiscard]] bool hasFailed() const { return _hasFailed; }

private:
    CipherCtx _ctx;
    bool _isInitialized = false;
    bool _isFinished = false;
    bool _hasFailed = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
    QByteArray _tag;
};

namespace internals {
// What ERR_print_errors writes for this thread's error queue; empties the queue.
QByteArray opensslErrorText();
// The RSA primitives on a borrowed key. RetryOnError: the hardware token reported a state that
// re-initialising it can cure (encryption has re-initialised it already; decryption leaves that to the caller).
VORLANSYNC_EXPORT Result<QByteArray, ClientSideEncryptionTypes::EncryptionErrorType> encryptStringAsymmetric(
    ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int paddingMode, const QByteArray &binaryData);
VORLANSYNC_EXPORT Result<QByteArray, ClientSideEncryptionTypes::EncryptionErrorType> decryptStringAsymmetric(
    ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey, int paddingMode, const QByteArray &binaryData);
} // namespace internals

} // namespace EncryptionHelper

} // namespace Quarn
