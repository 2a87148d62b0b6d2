/*
 * Encrypts and decrypts with AES-GCM and derives keys from passphrases with PBKDF2. Short secrets
 * are Base64-encoded, sealed, and stored as Base64 parts joined by a separator; file and buffer
 * contents run as raw bytes through one pair of piecewise routines that keep the tag behind the
 * cipher text. Failures are logged and come back as false or an empty array. File and buffer
 * decryption release plain text only after the tag has verified, while the streaming decryptor
 * returns it chunk by chunk and can vouch for it only after the last chunk. Nothing is shared
 * between calls except OpenSSL's error queue, which failure paths empty so that old errors do not
 * show up in later messages.
 */
#include "encryptionhelper.h"

#include <QBuffer>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <zlib.h>

#include <limits>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcCse, "brelmont.sync.clientsideencryption", QtInfoMsg)

constexpr char cipherSeparator = '|';
// "|" in Base64: the separator of older writers
constexpr auto oldCipherSeparator = "fA==";

constexpr int aes128KeySize = 16;
constexpr int aes256KeySize = 32;
// Longer than the 12 bytes GCM assumes by default, so the length has to be set on the context
// before the IV is handed over.
constexpr int stringIvSize = 16;
constexpr int privateKeyIvSize = 12;
constexpr int derivedKeySize = 32;
// Part of the stored format in effect: a key derived with another count will not open a private
// key sealed with this one. Both the SHA-256 and the newer SHA-1 derivation use it.
constexpr int currentIterations = 600000;
constexpr int deprecatedIterations = 1024;

// content ciphers: pieces of at most 1024 bytes through one buffer with room for one more AES block
constexpr int pieceSize = 1024;
// 1024 + 16 - 1 = 1039 bytes, the most that one update of a 16-byte block cipher may write for a
// full piece. GCM itself writes as many bytes as it reads.
constexpr int pieceBufferSize = pieceSize + 16 - 1;

// QtFatalMsg is logged as critical, so no level passed in can end the process.
void logAt(QtMsgType level, const QString &message)
{
    switch (level) {
    case QtCriticalMsg:
    case QtFatalMsg:
        qCCritical(lcCse).noquote() << message;
        break;
    case QtWarningMsg:
        qCWarning(lcCse).noquote() << message;
        break;
    default:
        qCInfo(lcCse).noquote() << message;
        break;
    }
}

void logAt(QtMsgType level, const char *message)
{
    logAt(level, QString::fromLatin1(message));
}

using EncryptionHelper::internals::opensslErrorText;

// The Base64 alphabet has no '|', so a single one anywhere marks the newer format. Without it the
// text is cut at the old separator: "abcdfA==efgh" is found at 4, gives "abcd", continues at 8 and
// gives "efgh". Text with no separator at all, even an empty one, comes back as one part, which
// callers refuse by the count.
QByteArrayList splitCipherParts(const QByteArray &data)
{
    const bool isOldFormat = !data.contains(cipherSeparator);
    QByteArrayList parts;
    if (!isOldFormat) {
        parts = data.split(cipherSeparator);
    } else {
        const QByteArray separator(oldCipherSeparator);
        qsizetype start = 0;
        while (true) {
            const auto found = data.indexOf(separator, start);
            if (found < 0) {
                break;
            }
            parts.append(data.mid(start, found - start));
            start = found + separator.size();
        }
        parts.append(data.mid(start));
    }
    // the parts are key material (a wrapped private key among them): their count only
    qCInfo(lcCse) << "found parts:" << parts.size() << "old format?" << isOldFormat;
    return parts;
}

// The 32 bytes fit the AES-256 key that protects the private key. Passphrase and salt must match
// byte for byte to get the same key again. An empty result is caught later by the key size checks.
QByteArray deriveKey(const QString &passphrase, const QByteArray &salt, const EVP_MD *digest, int iterations)
{
    const QByteArray password = passphrase.toUtf8();
    QByteArray key(derivedKeySize, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
            reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()), iterations,
            digest, static_cast<int>(key.size()), reinterpret_cast<unsigned char *>(key.data()))
        != 1) {
        qCWarning(lcCse) << "Failed to generate encryption key";
        // never an all-zero key
        return {};
    }
    return key;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// The non-const data() detaches the array first, so writing through this pointer does not touch
// other copies that share the buffer. The pointer is stale once the array is resized.
unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// Carries the one message that differs between the AES-128 and AES-256 callers of the two
// functions below.
struct GcmTexts
{
    const char *initError;
};

// Base64(data) sealed with AES-GCM: cipher text followed by the tag; empty on failure.
QByteArray sealBase64(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &iv, const QByteArray &data,
    int extraRoom, const GcmTexts &texts)
{
    CipherCtx ctx;
    if (ctx.isNull()) {
        qCInfo(lcCse) << "Error creating cipher" << opensslErrorText();
        return {};
    }
    // The set-up order matters: cipher first, then the IV length, then key and IV. With the key
    // and IV given earlier, the context would read the IV at its default length.
    if (!EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)) {
        qCInfo(lcCse) << texts.initError << opensslErrorText();
        return {};
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCInfo(lcCse) << "Error setting iv length" << opensslErrorText();
        return {};
    }
    if (!EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        qCInfo(lcCse) << "Error initialising key and iv" << opensslErrorText();
        return {};
    }

    // The Base64 form is what gets encrypted, and openBase64 undoes it after decryption. Three
    // data bytes become four characters and, with the tag, 20 sealed bytes. Empty data still gives
    // the 16 tag bytes, so an empty result can only mean failure.
    const QByteArray plain = data.toBase64();
    QByteArray out(plain.size() + extraRoom, '\0');
    int written = 0;
    if (!plain.isEmpty()
        && !EVP_EncryptUpdate(ctx, bytes(out), &written, bytes(plain), static_cast<int>(plain.size()))) {
        qCInfo(lcCse) << "Error encrypting" << opensslErrorText();
        return {};
    }
    int finalWritten = 0;
    // GCM writes no more cipher text here, but this call completes the tag, which cannot be read
    // before it.
    if (EVP_EncryptFinal_ex(ctx, bytes(out) + written, &finalWritten) != 1) {
        qCInfo(lcCse) << "Error finalizing encryption" << opensslErrorText();
        return {};
    }
    // Cuts off the unused room. Left in place, those zero bytes would end up between the cipher
    // text and the tag and be decrypted as cipher text later.
    out.resize(written + finalWritten);

    QByteArray tag(EncryptionHelper::gcmTagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, EncryptionHelper::gcmTagSize, tag.data()) != 1) {
        qCInfo(lcCse) << "Error getting the e2EeTag" << opensslErrorText();
        return {};
    }
    return out + tag;
}

// Opens part 1 (cipher text and tag) with the IV of part 2 and Base64-decodes the plain text.
QByteArray openBase64(
    const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &cipherString, const GcmTexts &texts)
{
    const auto parts = splitCipherParts(cipherString);
    // Two parts are enough. A private key carries its salt as a third one, which is not needed
    // here and is ignored.
    if (parts.size() < 2) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    QByteArray cipherText = QByteArray::fromBase64(parts.at(0));
    const QByteArray iv = QByteArray::fromBase64(parts.at(1));
    if (cipherText.size() < EncryptionHelper::gcmTagSize) {
        // a shortened tag would be checked only as far as it goes, and one byte is quickly forged
        qCInfo(lcCse) << "Cipher text too short to hold the tag";
        return {};
    }
    if (iv.isEmpty()) {
        qCInfo(lcCse) << "Error setting IV size";
        return {};
    }
    // The tag is copied out before the cipher text is shortened; the other way round, the last
    // cipher bytes would be taken for the tag.
    QByteArray tag = cipherText.right(EncryptionHelper::gcmTagSize);
    cipherText.chop(EncryptionHelper::gcmTagSize);

    CipherCtx ctx;
    if (ctx.isNull()) {
        qCInfo(lcCse) << "Error creating cipher";
        return {};
    }
    if (!EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)) {
        qCInfo(lcCse) << texts.initError;
        return {};
    }
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCInfo(lcCse) << "Error setting IV size";
        return {};
    }
    if (!EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }
    QByteArray plain(cipherText.size() + EncryptionHelper::gcmTagSize, '\0');
    int written = 0;
    if (!cipherText.isEmpty()
        && !EVP_DecryptUpdate(ctx, bytes(plain), &written, bytes(cipherText), static_cast<int>(cipherText.size()))) {
        qCInfo(lcCse) << "Could not decrypt";
        return {};
    }
    // The expected tag must be in the context before the final call, which is where it is
    // compared.
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data())) {
        qCInfo(lcCse) << "Could not set e2EeTag";
        return {};
    }
    int finalWritten = 0;
    // Until this succeeds the decrypted bytes are unverified. On a mismatch, from a wrong key or
    // altered data, they are dropped and the caller gets an empty array.
    if (EVP_DecryptFinal_ex(ctx, bytes(plain) + written, &finalWritten) != 1) {
        qCInfo(lcCse) << "Tag did not match!";
        // Takes the mismatch off OpenSSL's queue, so that a later, unrelated failure does not
        // report it.
        ERR_clear_error();
        return {};
    }
    // Only the decrypted bytes go to the Base64 decoder, without the zero bytes left in the
    // buffer. An empty plain text also comes back as an empty array, so callers cannot tell it
    // from a failure.
    plain.resize(written + finalWritten);
    return QByteArray::fromBase64(plain);
}

// Set-up of a content cipher context: AES-128-GCM, padding off, the IV's length, then key and IV.
bool setupContentCipher(EVP_CIPHER_CTX *ctx, bool encrypt, const QByteArray &key, const QByteArray &iv, QtMsgType level)
{
    // Both functions have the same signature, so one set-up sequence serves both directions and
    // they cannot drift apart.
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (!init(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
        logAt(level, "Could not init cipher");
        return false;
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        logAt(level, "Could not set iv length");
        return false;
    }
    if (!init(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
        logAt(level, "Could not set key and iv");
        return false;
    }
    return true;
}

// OpenSSL takes a bare pointer and reads 16 key bytes whatever the array holds, so a shorter key
// would be read past its end. The IV may have any length but zero, as its size is set on the
// context.
bool checkContentKeyAndIv(const QByteArray &key, const QByteArray &iv, QtMsgType level)
{
    if (key.size() != aes128KeySize) {
        logAt(level, QStringLiteral("Wrong key size: %1 bytes instead of %2").arg(key.size()).arg(aes128KeySize));
        return false;
    }
    if (iv.isEmpty()) {
        logAt(level, "Could not set iv length");
        return false;
    }
    return true;
}

// A short write counts as a failure, since a gap in the cipher text would make the whole content
// unreadable. A size of zero succeeds without touching the device, which is the usual case after a
// final call.
bool writeAll(QIODevice &output, const char *data, qint64 size, QtMsgType level)
{
    if (size > 0 && output.write(data, size) != size) {
        logAt(level, QStringLiteral("Failed to write the output: %1").arg(output.errorString()));
        return false;
    }
    return true;
}

// Encrypts input to its end into output and appends the tag.
bool encryptContent(const QByteArray &key, const QByteArray &iv, QIODevice &input, QIODevice &output,
    QByteArray &returnTag, QtMsgType level)
{
    CipherCtx ctx;
    if (ctx.isNull()) {
        logAt(level, "Could not create context");
        return false;
    }
    if (!setupContentCipher(ctx, true, key, iv, level)) {
        return false;
    }

    QByteArray out(pieceBufferSize, '\0');
    int written = 0;
    // 2500 bytes go through as 1024, 1024 and 452, and with the tag the output is 2516 bytes.
    // Empty input skips the loop and yields the tag alone.
    while (!input.atEnd()) {
        const QByteArray piece = input.read(pieceSize);
        // Not at the end and yet nothing read means a read error. Without this exit the loop would
        // never end.
        if (piece.isEmpty()) {
            logAt(level, "Could not read data from file");
            return false;
        }
        if (!EVP_EncryptUpdate(ctx, bytes(out), &written, bytes(piece), static_cast<int>(piece.size()))) {
            logAt(level, "Could not encrypt");
            return false;
        }
        if (!writeAll(output, out.constData(), written, level)) {
            return false;
        }
    }
    if (EVP_EncryptFinal_ex(ctx, bytes(out), &written) != 1) {
        logAt(level, "Could finalize encryption");
        return false;
    }
    if (!writeAll(output, out.constData(), written, level)) {
        return false;
    }
    QByteArray tag(EncryptionHelper::gcmTagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, EncryptionHelper::gcmTagSize, tag.data()) != 1) {
        logAt(level, "Could not get e2EeTag");
        return false;
    }
    if (!writeAll(output, tag.constData(), tag.size(), level)) {
        return false;
    }
    // Set only after everything has been written, so a failed call leaves the caller's tag as it
    // was.
    returnTag = tag;
    return true;
}

// Decrypts the inputSize bytes of input (cipher text and tag) into output. The caller must treat the output
// as unauthenticated until this returns true.
bool decryptContent(const QByteArray &key, const QByteArray &iv, QIODevice &input, qint64 inputSize, QIODevice &output,
    QtMsgType level, const char *finalizeError)
{
    CipherCtx ctx;
    if (ctx.isNull()) {
        logAt(level, "Could not create context");
        return false;
    }
    if (!setupContentCipher(ctx, false, key, iv, level)) {
        return false;
    }

    // For 2516 bytes of input this is 2500. Input of 10 bytes gives -6: the loop is skipped, the
    // tag read below comes up short and the call fails, so callers need not check the size first.
    const qint64 cipherTextSize = inputSize - EncryptionHelper::gcmTagSize;
    QByteArray out(pieceBufferSize, '\0');
    int written = 0;
    qint64 position = 0;
    while (position < cipherTextSize) {
        // The limit keeps the last piece from running into the tag, which must not be decrypted.
        const QByteArray piece = input.read(std::min<qint64>(pieceSize, cipherTextSize - position));
        if (piece.isEmpty()) {
            logAt(level, "Could not read data from file");
            return false;
        }
        if (!EVP_DecryptUpdate(ctx, bytes(out), &written, bytes(piece), static_cast<int>(piece.size()))) {
            logAt(level, "Could not decrypt");
            return false;
        }
        if (!writeAll(output, out.constData(), written, level)) {
            return false;
        }
        position += piece.size();
    }

    QByteArray tag = input.read(EncryptionHelper::gcmTagSize);
    if (tag.size() != EncryptionHelper::gcmTagSize
        || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data())) {
        logAt(level, "Could not set expected e2EeTag");
        return false;
    }
    // The tag is compared here, after the plain text has already gone to the output. That is why
    // the callers write to a temporary file or a local buffer.
    if (EVP_DecryptFinal_ex(ctx, bytes(out), &written) != 1) {
        logAt(level, finalizeError);
        ERR_clear_error();
        return false;
    }
    return writeAll(output, out.constData(), written, level);
}

std::optional<QByteArray> gzipCompress(const QByteArray &data)
{
    z_stream stream {};
    // 15 window bits, +16: gzip wrapper
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // zlib counts its input in a uInt, so a larger size would be cut off silently. The stream is
    // already set up at this point and has to be released.
    if (data.size() > std::numeric_limits<uInt>::max()) {
        deflateEnd(&stream);
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());

    QByteArray result;
    char buffer[16384];
    int status = Z_OK;
    // All input is available from the start, so each round only empties the buffer until zlib
    // reports the end. 40000 compressed bytes come out as 16384, 16384 and 7232.
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        status = deflate(&stream, Z_FINISH);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            return std::nullopt;
        }
        result.append(buffer, static_cast<qsizetype>(sizeof(buffer) - stream.avail_out));
    } while (status != Z_STREAM_END);
    deflateEnd(&stream);
    return result;
}

// Inflates one gzip stream; nothing when it is damaged, truncated or inflates beyond maxSize.
std::optional<QByteArray> gzipDecompress(const QByteArray &data, qint64 maxSize)
{
    if (data.size() > std::numeric_limits<uInt>::max()) {
        return std::nullopt;
    }
    z_stream stream {};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());

    QByteArray result;
    char buffer[16384];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        // This also catches empty input and data that breaks off after some output: zlib reports a
        // buffer error as soon as a round can make no progress.
        if (status != Z_OK && status != Z_STREAM_END) {
            qCWarning(lcCse) << "Could not decompress the data:" << status;
            inflateEnd(&stream);
            return std::nullopt;
        }
        const auto produced = static_cast<qsizetype>(sizeof(buffer) - stream.avail_out);
        // Checked before the bytes are appended, so the result never grows beyond maxSize, however
        // far a small input would inflate. Exactly maxSize bytes are accepted.
        if (result.size() + produced > maxSize) {
            qCWarning(lcCse) << "Decompressed data exceeds" << maxSize << "bytes, refused";
            inflateEnd(&stream);
            return std::nullopt;
        }
        result.append(buffer, produced);
        // Input that ends inside the header or before any output is used up with Z_OK and produces
        // nothing. It is refused here, as no end of stream can follow.
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            qCWarning(lcCse) << "Compressed data is truncated";
            inflateEnd(&stream);
            return std::nullopt;
        }
    }
    inflateEnd(&stream);
    return result;
}
} // namespace

// Printing the errors also removes them from OpenSSL's queue, and the branch without a Bio clears
// it, so the queue is empty afterwards in both cases.
QByteArray EncryptionHelper::internals::opensslErrorText()
{
    Bio bio;
    if (bio.isNull()) {
        ERR_clear_error();
        return {};
    }
    ERR_print_errors(bio);
    return bio.readAll();
}

// Callers take an empty result as failure and stop, so sizes of zero or less give the same answer
// as a random source that failed.
QByteArray EncryptionHelper::generateRandom(int size)
{
    if (size <= 0) {
        return {};
    }
    QByteArray result(size, '\0');
    if (RAND_bytes(bytes(result), size) != 1) {
        qCInfo(lcCse) << "Random byte generation failed!";
        // bytes the random source did not fill are never handed out as keys, IVs, salts or names
        return {};
    }
    return result;
}

// The 16 bytes of a random UUID written as 32 hex digits, without braces, dashes or an extension,
// so nothing of the real name shows.
QByteArray EncryptionHelper::generateRandomFilename()
{
    return QUuid::createUuid().toRfc4122().toHex();
}

// This derivation and the two deprecated ones give different keys for the same words and salt. A
// private key opens only with the one it was sealed under; with another, the tag check in
// decryptPrivateKey fails and returns an empty array.
QByteArray EncryptionHelper::generatePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(wordlist, salt, EVP_sha256(), currentIterations);
}

QByteArray EncryptionHelper::deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(wordlist, salt, EVP_sha1(), currentIterations);
}

// Differs from the SHA-1 variant above only in the much lower iteration count, which must stay as
// it is for keys sealed with it to remain readable.
QByteArray EncryptionHelper::deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(wordlist, salt, EVP_sha1(), deprecatedIterations);
}

// The salt plays no part in the sealing. It is stored as the third part so that the key can be
// derived from the passphrase again. A fresh IV is drawn on each call, because GCM loses its
// protection when an IV repeats under the same key.
QByteArray EncryptionHelper::encryptPrivateKey(
    const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    if (key.size() != aes256KeySize) {
        qCInfo(lcCse) << "Wrong key size:" << key.size() << "bytes instead of" << aes256KeySize;
        return {};
    }
    const QByteArray iv = generateRandom(privateKeyIvSize);
    if (iv.isEmpty()) {
        return {};
    }
    // The 32 bytes of extra room are only slack in the work buffer and do not change the length of
    // the result.
    const QByteArray sealed
        = sealBase64(EVP_aes_256_gcm(), key, iv, privateKey, 32, { "Error initializing context with aes_256" });
    if (sealed.isEmpty()) {
        return {};
    }
    return sealed.toBase64() + cipherSeparator + iv.toBase64() + cipherSeparator + salt.toBase64();
}

// The salt inside data is not used here: the caller reads it with extractPrivateKeySalt and
// derives the key from it beforehand.
QByteArray EncryptionHelper::decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    if (key.size() != aes256KeySize) {
        qCInfo(lcCse) << "Wrong key size:" << key.size() << "bytes instead of" << aes256KeySize;
        return {};
    }
    return openBase64(EVP_aes_256_gcm(), key, data, { "Error initialising context with aes 256" });
}

// Needs no key, since the salt is stored unencrypted and has to be known before the key can be
// derived. Data with only two parts has no salt and gives an empty array.
QByteArray EncryptionHelper::extractPrivateKeySalt(const QByteArray &data)
{
    const auto parts = splitCipherParts(data);
    if (parts.size() < 3) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    return QByteArray::fromBase64(parts.at(2));
}

// With a new random IV each time, sealing the same text twice gives different results, so sealed
// strings cannot be compared to see whether their contents are equal.
QByteArray EncryptionHelper::encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    if (key.size() != aes128KeySize) {
        qCInfo(lcCse) << "Wrong key size:" << key.size() << "bytes instead of" << aes128KeySize;
        return {};
    }
    const QByteArray iv = generateRandom(stringIvSize);
    if (iv.isEmpty()) {
        return {};
    }
    const QByteArray sealed
        = sealBase64(EVP_aes_128_gcm(), key, iv, data, gcmTagSize, { "Error initializing context with aes_128" });
    if (sealed.isEmpty()) {
        return {};
    }
    return sealed.toBase64() + cipherSeparator + iv.toBase64();
}

QByteArray EncryptionHelper::decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    if (key.size() != aes128KeySize) {
        qCInfo(lcCse) << "Wrong key size:" << key.size() << "bytes instead of" << aes128KeySize;
        return {};
    }
    return openBase64(EVP_aes_128_gcm(), key, data, { "Error initialising context with aes 128" });
}

// Reads each queued error, oldest first, and removes it in the process, so a second call straight
// afterwards logs nothing.
void EncryptionHelper::debugOpenssl()
{
    if (ERR_peek_error() == 0) {
        return;
    }
    const char *file = nullptr;
    int line = 0;
    unsigned long errorCode = 0;
    while ((errorCode = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
        char buffer[256];
        ERR_error_string_n(errorCode, buffer, sizeof(buffer));
        qCWarning(lcCse) << buffer << "in" << file << line;
    }
}

// Opens both files itself, so they are to be passed in closed. The output is truncated before the
// key and IV are checked, and after a failure it may be empty or hold part of the cipher text; its
// content counts only when true is returned.
bool EncryptionHelper::fileEncryption(
    const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
{
    if (!input || !input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Could not open input file for reading" << (input ? input->errorString() : QString());
        return false;
    }
    if (!output || !output->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcCse) << "Could not oppen output file for writing" << (output ? output->errorString() : QString());
        return false;
    }
    if (!checkContentKeyAndIv(key, iv, QtInfoMsg)) {
        return false;
    }
    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
    if (!encryptContent(key, iv, *input, *output, returnTag, QtInfoMsg)) {
        return false;
    }
    input->close();
    output->close();
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

// Only the name of output is used for writing; the file object itself is not opened. If decryption
// fails, a file that already has that name keeps its old content.
bool EncryptionHelper::fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    if (!input || !input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Failed to open input file";
        return false;
    }
    if (!output || output->fileName().isEmpty()) {
        qCWarning(lcCse) << "Failed to open output file";
        return false;
    }
    // the plain text goes to a temporary file that takes the output's name only once the tag has verified
    QSaveFile plainFile(output->fileName());
    if (!plainFile.open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Failed to open output file" << plainFile.errorString();
        return false;
    }
    if (!checkContentKeyAndIv(key, iv, QtInfoMsg)
        || !decryptContent(key, iv, *input, input->size(), plainFile, QtInfoMsg, "Could finalize decryption")) {
        // Marks the temporary file to be discarded, so unverified plain text never appears under
        // the output's name.
        plainFile.cancelWriting();
        qCWarning(lcCse) << "Decryption failed";
        return false;
    }
    // Renames the temporary file to its final name. It also fails if an earlier write went wrong,
    // so its result decides whether the file is there.
    if (!plainFile.commit()) {
        qCWarning(lcCse) << "Failed to write the output:" << plainFile.errorString();
        return false;
    }
    input->close();
    output->close();
    return true;
}

bool EncryptionHelper::dataEncryption(
    const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag)
{
    // A warning only: empty input is encrypted all the same and gives an output of just the 16 tag
    // bytes.
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }
    if (!checkContentKeyAndIv(key, iv, QtInfoMsg)) {
        return false;
    }
    // QBuffer wants a pointer to a modifiable array. The copy shares its data with input, and
    // since the buffer is only read, no bytes are duplicated.
    QByteArray inputCopy = input;
    QBuffer inputBuffer(&inputCopy);
    QByteArray result;
    QBuffer outputBuffer(&result);
    if (!inputBuffer.open(QIODevice::ReadOnly) || !outputBuffer.open(QIODevice::WriteOnly)) {
        qCInfo(lcCse) << "Could not open the buffers";
        return false;
    }
    qCDebug(lcCse) << "Starting to encrypt a buffer";
    QByteArray tag;
    if (!encryptContent(key, iv, inputBuffer, outputBuffer, tag, QtInfoMsg)) {
        return false;
    }
    outputBuffer.close();
    // Both results are assigned at the very end, so a failure leaves the caller's arrays
    // untouched, and output may even be the same array as input.
    output = result;
    returnTag = tag;
    qCDebug(lcCse) << "Buffer Encrypted Successfully";
    return true;
}

bool EncryptionHelper::dataDecryption(
    const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
{
    // Unlike in encryption, empty input cannot succeed here: it has no room for a tag, so
    // decryptContent refuses it.
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }
    QByteArray inputCopy = input;
    QBuffer inputBuffer(&inputCopy);
    QByteArray plain;
    QBuffer outputBuffer(&plain);
    if (!inputBuffer.open(QIODevice::ReadOnly) || !outputBuffer.open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Could not open the buffers";
        return false;
    }
    if (!checkContentKeyAndIv(key, iv, QtWarningMsg)
        || !decryptContent(
            key, iv, inputBuffer, inputCopy.size(), outputBuffer, QtWarningMsg, "Could not finalize decryption")) {
        qCWarning(lcCse) << "Decryption failed";
        return false;
    }
    outputBuffer.close();
    // handed on only now that the tag has verified
    output = plain;
    return true;
}

// Compression comes first because cipher text hardly compresses. The tag is returned separately
// and is also the last 16 bytes of the result. Clearing it at the start means a failure leaves
// both the tag and the result empty.
QByteArray EncryptionHelper::gzipThenEncryptData(
    const QByteArray &key, const QByteArray &inputData, const QByteArray &iv, QByteArray &returnTag)
{
    returnTag.clear();
    const auto compressed = gzipCompress(inputData);
    if (!compressed) {
        qCWarning(lcCse) << "Could not compress the data";
        return {};
    }
    QByteArray result;
    QByteArray tag;
    if (!dataEncryption(key, iv, *compressed, result, tag)) {
        return {};
    }
    returnTag = tag;
    return result;
}

// Reverses gzipThenEncryptData and expects the tag at the end of inputData. The data is inflated
// only after its tag has verified, and then only up to maxUnGzipSize. Compressed empty data also
// gives an empty array, the same as a failure.
QByteArray EncryptionHelper::decryptThenUnGzipData(
    const QByteArray &key, const QByteArray &inputData, const QByteArray &iv)
{
    QByteArray compressed;
    if (!dataDecryption(key, iv, inputData, compressed)) {
        qCWarning(lcCse) << "Could not decrypt";
        return {};
    }
    const auto plain = gzipDecompress(compressed, maxUnGzipSize);
    if (!plain) {
        return {};
    }
    return *plain;
}

// totalSize counts the cipher text and the tag together, so 16 stands for empty content and is
// accepted. A constructor cannot return an error: with unusable arguments it leaves before
// _isInitialized is assigned, and chunkDecryption checks that flag on each call.
EncryptionHelper::StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _totalSize(totalSize)
{
    if (_ctx.isNull() || key.isEmpty() || iv.isEmpty() || totalSize == 0) {
        return;
    }
    // A smaller total would make the unsigned subtraction of the tag size in chunkDecryption wrap
    // round to a huge cipher text length.
    if (totalSize < static_cast<quint64>(gcmTagSize)) {
        qCCritical(lcCse) << "Decryption failed. Invalid input size:" << totalSize << "bytes cannot hold the tag";
        return;
    }
    if (!checkContentKeyAndIv(key, iv, QtCriticalMsg)) {
        return;
    }
    _isInitialized = setupContentCipher(_ctx, false, key, iv, QtCriticalMsg);
}

EncryptionHelper::StreamingDecryptor::~StreamingDecryptor() = default;

// Takes the stream in order, in chunks of any size. With a total of 2516 bytes and chunks of 1000,
// 1000, 510 and 6, the third holds 500 cipher bytes and 10 tag bytes and the fourth the remaining
// 6. An empty return is not always a failure, as a chunk with only tag bytes has no plain text.
// Text returned earlier is unverified until the last chunk succeeds, and must be thrown away if it
// does not.
QByteArray EncryptionHelper::StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    // The first failure is final, because the cipher state no longer matches the stream. A call
    // after a completed stream is refused too, but does not turn the finished stream into a failed
    // one.
    const auto fail = [this](const char *message) {
        qCCritical(lcCse) << message;
        if (!_isFinished) {
            _hasFailed = true;
        }
        return QByteArray();
    };

    if (!_isInitialized) {
        return fail("Decryption failed. Decryptor is not initialized!");
    }
    if (_hasFailed) {
        return fail("Decryption failed. The stream failed before!");
    }
    if (!input) {
        return fail("Decryption failed. Incorrect input!");
    }
    if (chunkSize == 0) {
        return fail("Decryption failed. Incorrect chunkSize!");
    }
    if (_decryptedSoFar == 0) {
        qCDebug(lcCse) << "Decryption started";
    }
    // Written as a subtraction because _decryptedSoFar never exceeds _totalSize, whereas adding a
    // huge chunkSize could overflow and pass the check.
    if (chunkSize > _totalSize - _decryptedSoFar) {
        return fail("Decryption failed. Chunk is out of range!");
    }

    const quint64 end = _decryptedSoFar + chunkSize;
    const quint64 cipherTextEnd = _totalSize - gcmTagSize;

    // the part of this chunk that is cipher text; the rest belongs to the tag
    const quint64 cipherTextInChunk
        = _decryptedSoFar < cipherTextEnd ? std::min(end, cipherTextEnd) - _decryptedSoFar : 0;

    QByteArray result;
    QByteArray out(pieceBufferSize, '\0');
    quint64 done = 0;
    while (done < cipherTextInChunk) {
        const int piece = static_cast<int>(std::min<quint64>(pieceSize, cipherTextInChunk - done));
        int written = 0;
        if (!EVP_DecryptUpdate(
                _ctx, bytes(out), &written, reinterpret_cast<const unsigned char *>(input + done), piece)) {
            return fail("Could not decrypt");
        }
        result.append(out.constData(), written);
        done += static_cast<quint64>(piece);
        // Counts the bytes taken in, tag bytes included further down, so it reaches _totalSize
        // exactly when the whole stream has been seen.
        _decryptedSoFar += static_cast<quint64>(piece);
    }

    const quint64 tagBytes = chunkSize - cipherTextInChunk;
    if (tagBytes > 0) {
        // The tag may be spread over several chunks and is collected here until it is complete.
        _tag.append(input + cipherTextInChunk, static_cast<qsizetype>(tagBytes));
        _decryptedSoFar += tagBytes;
    }

    // Runs once, in the call that brings the last byte. If the tag does not match, this chunk's
    // plain text is held back and the stream counts as failed.
    if (_decryptedSoFar == _totalSize) {
        if (_tag.size() != gcmTagSize
            || !EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(_tag.size()), _tag.data())) {
            return fail("Could not set expected e2EeTag");
        }
        int written = 0;
        if (EVP_DecryptFinal_ex(_ctx, bytes(out), &written) != 1) {
            ERR_clear_error();
            qCCritical(lcCse) << "Could finalize decryption";
            return fail("Decryption failed");
        }
        result.append(out.constData(), written);
        _isFinished = true;
        qCDebug(lcCse) << "Decryption complete";
    }
    return result;
}

} // namespace Quarn
