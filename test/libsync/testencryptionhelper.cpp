#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "messagelogtestutils.h"
#include "pkey.h"
#include "wordlist.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <zlib.h>

using namespace Quarn;
using ErrorType = ClientSideEncryptionTypes::EncryptionErrorType;

namespace {

// Known answers made with an independent PBKDF2 and AES-GCM implementation.
const auto passPhrase = QStringLiteral("moralcactusoceanbrassvivideditgravityfootmercywindowlinkscore");
QByteArray kdfSalt()
{
    QByteArray salt;
    for (int i = 0; i < 40; ++i) {
        salt.append(char(i));
    }
    return salt;
}
const QByteArray wrappedPem
    = "-----BEGIN PRIVATE KEY-----\nTUlJQkFkbWluLXRlc3Qta2V5LW5vdC1yZWFs\n-----END PRIVATE KEY-----\n";
// wrappedPem under the SHA-256/600000 key, IV bytes 100..111, salt bytes 0..39
const QByteArray wrappedWithCurrentKey
    = "6p6jWji3YMzRLw5qlXSVUJRZsfnF46PWDsMS9cBFGN0ZRuOKmDkKHmAxrZHxoSrF2ptaN29w5zqx1wk+"
      "RHNX7hLMq0E8PVMzzgMxherxqwgjM5bFv6oYBYgTecgrOgvSR6DIOyj97c8Lg+0hIirb18kCtPo2kEPlku+"
      "rVv253FDHNyZ1VXLN6RZf21o=|ZGVmZ2hpamtsbW5v|"
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==";
// the same under the SHA-1/1024 key of older writers
const QByteArray wrappedWithOldKey
    = "qk9wE2uEaOmVYk9D8ld80kI8CcC0/2Q6ZVfljb0uTfPm6orMkupNBIbXJygB+U+AoQ2AUHaNo1SQ4F+/"
      "pRGTbGVy5kPrQyQ8o+h6JGt2NJyupMmWJMrGuOCCmIUbgVfILSGaRQnMHDwE5O54X/JxKKrcdX8ynHzkvtm"
      "tA1LxPRZ0eYy2AOqq4E7ZsnQ=|ZGVmZ2hpamtsbW5v|"
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==";

QByteArray bytesFrom(int first, int count)
{
    QByteArray result;
    for (int i = 0; i < count; ++i) {
        result.append(char(first + i));
    }
    return result;
}
// string cipher: key bytes 0..15, IV bytes 16..31
const QByteArray stringPlain("metadata key \x00\x01\xff", 16);
const QByteArray stringCipherText = "p8mhhiTlduCyX4blwB154ry8Yd1CcZrFhSBZyMt2Qs566ELCzQ3oMw==|EBESExQVFhcYGRobHB0eHw==";

QByteArray contentSample(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) {
        data[i] = char((i * 7) & 0xff);
    }
    return data;
}

// RSA-2048 test key (PKCS #8) and cipher texts of the bytes 0..63 made with it by an independent implementation
const char rsaTestKeyPem[] = "-----BEGIN PRIVATE KEY-----\n"
                             "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQCRJhWjOg78Mq8z\n"
                             "sGCnAFdGv8KXV87+GLZliQrXPQ6rFvVxfpU6j8s5DpXBwARpczhSHSKSOdh8Fkvm\n"
                             "zJfCgvhmE8km8R7Ic3BIDgxbzsdf1ufCZNFOgScPQ5lJTlK6Hxp1o9RcnFsldccC\n"
                             "oaWeGVY/iA4Pjc2HvGmX6r700m5gISGI89NRame1tNirbAJsiZOh2pagyMQuPTek\n"
                             "YyheOcxUT/tXn4Yc2d+DLfLSSm04cFJggP85gAy8Rr19emrai8ngRZMpTnP+p422\n"
                             "4n5WvjmUw+BLP1Yz3Wm8Fg5IWdmsTo09RYFVmOfSq283EVXESObj8S1XwnROIOLb\n"
                             "0hehs0ElAgMBAAECggEAFk6cFLHfi7Leajs5H3FV+HGQHmJIVZTGs2QUXm/ryS+G\n"
                             "GSMzHATtXp93NIemJe6nQTdpEMADHU7v61CWIjaupkF0MJ/t8zCKmQhPrexhh8En\n"
                             "bSDBaic/MYFaFYIMBL6y+lFrWbBN8bvgEe913I5YSvtF7e4FIE88izRwlH+ipvM1\n"
                             "O1hlMszBciPgDDxnSgqmQjiiWaMKXs8OP9fE8xirV5BP+OPrYWhoP6fzljXGQwsX\n"
                             "3BcPzl1iE+n8jxlxLvJYjIOXyoBGCThR5OXjvCMDN8apnbdsyB1v3e+0Pgogfmrt\n"
                             "RWvFzWnLzfZoIUyLJAr4cQnDiNJMcwSHqNUnBkDjAQKBgQDKBfcZI25DFLG0BsyP\n"
                             "ngUJiEZ3NLLs/1L/lLsASSfXQTGl6R3TfVFNC6VCQAtLORsaCX7f0OMZ05MBLenY\n"
                             "A3wLDdl5y1vlPOgjQavd6URH7B4bWry/+TJMIsyUuZrqbC7LV3pwlScPPjI7gj/z\n"
                             "rCqD44WM86+I1L35Rj5VBlk3LQKBgQC37gCTqvylKlUILFaQiIVYXLUmezLQ1TUf\n"
                             "FC48i+D+OAhinjERchfhxC+/3kJ50VgyQrO9Q0VMwCKKq1HwXWB7i/Z2Ivp5Xluz\n"
                             "usKBeBTnA7G7EWyQJAqvGgJ0iBPDUOn7ot6A9orTTKO/Z9aOnCG6vauPptK8KkOH\n"
                             "2MJT587s2QKBgQCGqBE69U3ScqG8EGgbNkW/Q9FMNZkptUn6R4WZvClNJgxUvRx/\n"
                             "UmF1jFSb4xpkCm1RHpEt2Ar3tPmgaJ0cub3dlF6n+u+GzeEhVu2a3ZgApJawvvte\n"
                             "rlhjPTLF0y06Id/S870N+6zsURWkar37yn8QKABloiwXdU4nMDXt8GxZBQKBgDbk\n"
                             "cgmgIyyL2LrKuL8D73/ykyG77OuEZgkzdaUePfTA9kewXIaPXW9EpNeHVqGSh9bg\n"
                             "L1JRzFHembB29spco9nbaJ/TSpuEPKwEFd6b3ukfIiDpT1QpXYLqqUbsAbHt6Rbv\n"
                             "gaZNbhsnqUsLi24eTLa1uojxybzchDD70OtHqGrpAoGBAMV3OzkuSPfIcqm8M0D7\n"
                             "m1CYnrA63j26U0L4KzTnm5wT//HBRjDaC8mlRpnD7JCalYJgx8U0hi5h8tVorSOg\n"
                             "yH1VbsDRST/O7linzAAKj1JX/2YKTmXUjB8BiE9P2Mav8eQ0CwKW6oXseTqal2ei\n"
                             "qw0FdmVpVfLjjILUt3YaZtdf\n"
                             "-----END PRIVATE KEY-----\n";
const char rsaOaepSha256CipherText[]
    = "h461PLGQ8+Z9C9T0tM6SY3yLfXXjkSRUGtu7ZUyvY7VlMFoqL+xQtWLN578fkdqYrEmcKdUUBnIrT991QJPuLmX0VitWzb5jNudA"
      "p4XANGSM57nI8gDNGmSXSPP2MUlgvf3gL+L9FCSfqz3sJXKboQXkRPxXlbhOOyMct/nSmaAitxY9G2SST75jeUtkSc8AzwzqUDTi"
      "HV/QPsC/0z0OeSoBMmdhsZ9pkLzNrPH+lFBAnfz9ZCjKSGgoPlIfegZmTEKokhQrwIv33EvVYTTzg44T9bSTzPM/6Qgdu7CBSg2q"
      "lWe1aqXQ+bsp8PJO06aOgKoTMMpu13vwBSgMzM5OXg==";
const char rsaPkcs1CipherText[]
    = "MRtA/uSuKq/sf1VH3VdX1KNMg/2LE0yU7NdJkmsY0Rs1D6iA2UYDG/sHgAUmGBHfzj2/ZQRkukv5DL1megEdRBE5DhC1C9bn7S61"
      "5wd8+4SPEAlDCpRx2M9W8EYl7GNhG6gx/j7O+OgukWLl7e8Rtr+Vr1GVH5TcPxJ9xucYxYcZSnaX8sSmZl5ZwGZnBtwGlSMjB++4"
      "yFCXA70mkTmh9JfyL8kWKTWdkyG43h4MHhZFAU9H/jUtF0BCHWdrcy3JXo6+7zM++VT/sUsxRzAkRwNZcSrvD1RpT6ZRJuUaAvCX"
      "7KDEp0tm+sEEuXQOv9VTDky9/uj8DrTv6DPv/QRI6Q==";
const char rsaOaepSha1CipherText[]
    = "e72OIGJKYfscFLURgSUrJzCLUVRBg6wsUte9ZFSbjzlD7YMrivGYOdnEY38bOO+1OfXiSXWdYiM8dYxKtCrBPeBrytov965euXa+"
      "ARh9nicwypoRed7xtB4PPX9B4YDeJSRjBYiGye1Ll82ifFf+XxHapNoI6L5NDtQIVZtMbuO+Re8sjf72kZKh8qDsJXyfrRDjV8m+"
      "pi8FB19FPQgLQtXO2vPIIdXq/18e7c2Jgw7GgmpI/Eb1jOHIc48n0a6h7RnJwLLrbU/ZKXIFVt+6z3hVNqdi4Uu5/oQ8qxbZKdzo"
      "CEMc85PpTKV2fFzUMrwa5gtDF9EsVTI4vzFoeAiJAQ==";

PKey privateKeyFromPem(const QByteArray &pem)
{
    Bio bio(pem);
    return PKey::fromPemPrivateKey(bio);
}

// The public half of a key, as a separate key object.
PKey publicKeyOf(EVP_PKEY *key)
{
    Bio bio;
    PEM_write_bio_PUBKEY(bio, key);
    return PKey::fromPemPublicKey(bio);
}

// Content encrypted with key and IV, tag appended.
QByteArray encryptContent(const QByteArray &key, const QByteArray &iv, const QByteArray &plain)
{
    QByteArray out;
    QByteArray tag;
    if (!EncryptionHelper::dataEncryption(key, iv, plain, out, tag)) {
        return {};
    }
    return out;
}

// A gzip stream of size zero bytes, made without holding them.
QByteArray gzipOfZeros(qint64 size)
{
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray zeros(1 << 20, '\0');
    QByteArray result;
    char buffer[65536];
    qint64 left = size;
    int status = Z_OK;
    do {
        const auto chunk = std::min<qint64>(left, zeros.size());
        stream.next_in = reinterpret_cast<Bytef *>(zeros.data());
        stream.avail_in = uInt(chunk);
        left -= chunk;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof(buffer);
            status = deflate(&stream, flush);
            result.append(buffer, qsizetype(sizeof(buffer) - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (status != Z_STREAM_END);
    deflateEnd(&stream);
    return result;
}

} // namespace

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- key derivation and the wrapped private key

    void testPasswordDerivationsKnownAnswers()
    {
        // PBKDF2 with the pass phrase's UTF-8 bytes and the salt unchanged
        const auto salt = kdfSalt();
        const auto current = EncryptionHelper::generatePassword(passPhrase, salt);
        const auto sha1 = EncryptionHelper::deprecatedSha1GeneratePassword(passPhrase, salt);
        const auto old = EncryptionHelper::deprecatedGeneratePassword(passPhrase, salt);
        QCOMPARE(current.toHex(), QByteArray("126275f191270c1f37e877ff0937af64e2327c7257d02ba6e9480a4c6588e0e8"));
        QCOMPARE(sha1.toHex(), QByteArray("1cc1a456770f924d39c765938dec035a83d0188d28230ca13641f6272187261a"));
        QCOMPARE(old.toHex(), QByteArray("48fa0167057c4c2a6aef4d2b7cbe74c5cbe68df343db8ab9570065c93de82e81"));
        QCOMPARE(EncryptionHelper::deprecatedGeneratePassword(passPhrase, salt), old);
    }

    void testPassPhraseIsUtf8()
    {
        // every character counts, in UTF-8: a non-ASCII pass phrase is neither cut short nor re-encoded
        const auto phrase = QStringLiteral("gr\u00fc\u00dfe fa\u00e7ade \u00fcn\u00efc\u00f6d\u00e9");
        QCOMPARE(EncryptionHelper::deprecatedGeneratePassword(phrase, kdfSalt()).toHex(),
            QByteArray("24ea673356c118ce2aff903ca475db8923ee792ab950d6b679f617c260cd7b4e"));
        QVERIFY(EncryptionHelper::deprecatedGeneratePassword(phrase, kdfSalt())
            != EncryptionHelper::deprecatedGeneratePassword(phrase.left(phrase.size() - 1), kdfSalt()));
    }

    void testWrappedPrivateKeyKnownAnswer()
    {
        const auto salt = kdfSalt();
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(wrappedWithCurrentKey), salt);
        const auto current = EncryptionHelper::generatePassword(passPhrase, salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(current, wrappedWithCurrentKey), wrappedPem);

        // an older writer's key opens only with the old derivation
        MessageLog log;
        QVERIFY(EncryptionHelper::decryptPrivateKey(current, wrappedWithOldKey).isEmpty());
        QVERIFY(log.all().contains(QStringLiteral("Tag did not match!")));
        const auto old = EncryptionHelper::deprecatedGeneratePassword(passPhrase, salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(old, wrappedWithOldKey), wrappedPem);
    }

    void testWrappedPrivateKeyRoundTrip()
    {
        const auto key = EncryptionHelper::generateRandom(32);
        const auto salt = EncryptionHelper::generateRandom(40);
        const auto wrapped = EncryptionHelper::encryptPrivateKey(key, wrappedPem, salt);
        const auto parts = wrapped.split('|');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        QCOMPARE(QByteArray::fromBase64(parts.at(2)), salt);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(wrapped), salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, wrapped), wrappedPem);
        // a fresh IV each time
        QVERIFY(EncryptionHelper::encryptPrivateKey(key, wrappedPem, salt) != wrapped);
    }

    // --- the string cipher

    void testStringCipherKnownAnswer()
    {
        const auto key = bytesFrom(0, 16);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, stringCipherText), stringPlain);
        auto oldFormat = stringCipherText;
        oldFormat.replace('|', "fA==");
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, oldFormat), stringPlain);
    }

    void testStringCipherRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("binary") << QByteArray("\x00\xff\x7c\x80", 4);
        QTest::newRow("long") << contentSample(5000);
    }

    void testStringCipherRoundTrip()
    {
        QFETCH(QByteArray, data);
        const auto key = EncryptionHelper::generateRandom(16);
        const auto encrypted = EncryptionHelper::encryptStringSymmetric(key, data);
        const auto parts = encrypted.split('|');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 16);
        // GCM over the Base64 text, tag appended
        QCOMPARE(QByteArray::fromBase64(parts.at(0)).size(), data.toBase64().size() + 16);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, encrypted), data);
    }

    void testCipherStringSeparators_data()
    {
        QTest::addColumn<QByteArray>("cipherString");
        QTest::addColumn<QByteArray>("salt");
        // "|" wins: "fA==" inside a part is no separator then
        QTest::newRow("bar") << QByteArray("YQ==|Yg==|c2FsdA==") << QByteArray("salt");
        QTest::newRow("bar, fA== inside a part") << QByteArray("YfA==Q==|Yg==|c2FsdA==") << QByteArray("salt");
        QTest::newRow("old separator") << QByteArray("YQ==fA==Yg==fA==c2FsdA==") << QByteArray("salt");
        QTest::newRow("old separator, trailing") << QByteArray("YQ==fA==Yg==fA==") << QByteArray();
        QTest::newRow("empty parts kept") << QByteArray("||c2FsdA==|") << QByteArray("salt");
        QTest::newRow("two parts only") << QByteArray("YQ==|Yg==") << QByteArray();
        QTest::newRow("no separator") << QByteArray("YQ==Yg==c2FsdA==") << QByteArray();
    }

    void testCipherStringSeparators()
    {
        QFETCH(QByteArray, cipherString);
        QFETCH(QByteArray, salt);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(cipherString), salt);
    }

    void testCipherStringsRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("cipherString");
        QTest::addColumn<QString>("message");

        const auto key = bytesFrom(0, 16);
        const auto parts = stringCipherText.split('|');
        const auto cipherText = QByteArray::fromBase64(parts.at(0));
        auto flipped = cipherText;
        flipped[3] = char(flipped[3] ^ 0x01);
        auto flippedTag = cipherText;
        flippedTag[flippedTag.size() - 1] = char(flippedTag[flippedTag.size() - 1] ^ 0x80);
        const auto iv = parts.at(1);
        const auto join = [&](const QByteArray &c) { return c.toBase64() + '|' + iv; };

        QTest::newRow("wrong key") << bytesFrom(1, 16) << stringCipherText << QStringLiteral("Tag did not match!");
        QTest::newRow("altered cipher text") << key << join(flipped) << QStringLiteral("Tag did not match!");
        QTest::newRow("altered tag") << key << join(flippedTag) << QStringLiteral("Tag did not match!");
        QTest::newRow("wrong IV") << key << (parts.at(0) + '|' + bytesFrom(0, 16).toBase64())
                                  << QStringLiteral("Tag did not match!");
        // a shortened tag would only be checked as far as it goes
        QTest::newRow("tag cut to 15 bytes")
            << key << join(cipherText.left(cipherText.size() - 1).right(15)) << QStringLiteral("too short");
        QTest::newRow("one-byte tag") << key << join(cipherText.right(1)) << QStringLiteral("too short");
        QTest::newRow("one part") << key << parts.at(0) << QStringLiteral("Not enough parts found");
        QTest::newRow("short key") << bytesFrom(0, 15) << stringCipherText << QStringLiteral("Wrong key size");
        QTest::newRow("long key") << bytesFrom(0, 32) << stringCipherText << QStringLiteral("Wrong key size");
    }

    void testCipherStringsRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, cipherString);
        QFETCH(QString, message);
        MessageLog log;
        QVERIFY(EncryptionHelper::decryptStringSymmetric(key, cipherString).isEmpty());
        QVERIFY2(log.all().contains(message), qPrintable(log.all()));
    }

    void testKeySizesRefused()
    {
        // the private key cipher wants exactly 32 bytes, the string cipher exactly 16
        QVERIFY(EncryptionHelper::encryptPrivateKey(bytesFrom(0, 16), wrappedPem, kdfSalt()).isEmpty());
        QVERIFY(EncryptionHelper::encryptPrivateKey(QByteArray(), wrappedPem, kdfSalt()).isEmpty());
        QVERIFY(EncryptionHelper::decryptPrivateKey(QByteArray(), wrappedWithCurrentKey).isEmpty());
        QVERIFY(EncryptionHelper::encryptStringSymmetric(bytesFrom(0, 32), "data").isEmpty());
        QVERIFY(EncryptionHelper::encryptStringSymmetric(QByteArray(), "data").isEmpty());
    }

    // --- random material

    void testRandom()
    {
        QVERIFY(EncryptionHelper::generateRandom(0).isEmpty());
        QCOMPARE(EncryptionHelper::generateRandom(40).size(), 40);
        QVERIFY(EncryptionHelper::generateRandom(16) != EncryptionHelper::generateRandom(16));

        const auto name = EncryptionHelper::generateRandomFilename();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{12}4[0-9a-f]{19}$"))
                     .match(QString::fromLatin1(name))
                     .hasMatch(),
            name.constData());
        QVERIFY(EncryptionHelper::generateRandomFilename() != name);
    }

    // --- content ciphers

    void testDataCipherKnownAnswer()
    {
        const auto key = bytesFrom(0, 16);
        const auto iv = bytesFrom(16, 16);
        const auto plain = contentSample(3000);
        QByteArray out;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, out, tag));
        QCOMPARE(out.size(), 3016);
        QCOMPARE(QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex(),
            QByteArray("bba2b5fb1f8a9e6d8de04b04fec7ccf2af49bffc955d59ab0584c35b5f48d182"));
        QCOMPARE(tag, out.right(16));
    }

    void testContentRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : { 0, 1, 15, 16, 17, 1023, 1024, 1025, 2048, 70001 }) {
            QTest::addRow("%d bytes", size) << size;
        }
    }

    void testContentRoundTrip()
    {
        QFETCH(int, size);
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        const auto plain = contentSample(size);

        QByteArray encrypted;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, encrypted, tag));
        QCOMPARE(encrypted.size(), size + 16);
        QCOMPARE(tag, encrypted.right(16));
        QByteArray decrypted;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, encrypted, decrypted));
        QCOMPARE(decrypted, plain);

        // the file functions write the same format
        QTemporaryDir dir;
        QFile plainFile(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plainFile.open(QIODevice::WriteOnly));
        plainFile.write(plain);
        plainFile.close();
        QFile encryptedFile(dir.filePath(QStringLiteral("encrypted")));
        QByteArray fileTag;
        QVERIFY(EncryptionHelper::fileEncryption(key, iv, &plainFile, &encryptedFile, fileTag));
        QVERIFY(!plainFile.isOpen() && !encryptedFile.isOpen());
        QCOMPARE(fileTag, tag);
        QVERIFY(encryptedFile.open(QIODevice::ReadOnly));
        QCOMPARE(encryptedFile.readAll(), encrypted);
        encryptedFile.close();

        QFile decryptedFile(dir.filePath(QStringLiteral("decrypted")));
        QVERIFY(EncryptionHelper::fileDecryption(key, iv, &encryptedFile, &decryptedFile));
        QVERIFY(decryptedFile.open(QIODevice::ReadOnly));
        QCOMPARE(decryptedFile.readAll(), plain);
    }

    void testContentDecryptionRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("input");

        const auto key = bytesFrom(0, 16);
        const auto iv = bytesFrom(16, 16);
        const auto encrypted = encryptContent(key, iv, contentSample(2500));
        auto flippedFirst = encrypted;
        flippedFirst[0] = char(flippedFirst[0] ^ 0x01);
        auto flippedLast = encrypted;
        flippedLast[2400] = char(flippedLast[2400] ^ 0x40);
        auto flippedTag = encrypted;
        flippedTag[encrypted.size() - 1] = char(flippedTag[encrypted.size() - 1] ^ 0x01);

        QTest::newRow("altered first byte") << key << iv << flippedFirst;
        QTest::newRow("altered late byte") << key << iv << flippedLast;
        QTest::newRow("altered tag") << key << iv << flippedTag;
        QTest::newRow("cut short") << key << iv << encrypted.left(encrypted.size() - 1);
        QTest::newRow("wrong key") << bytesFrom(1, 16) << iv << encrypted;
        QTest::newRow("wrong IV") << key << bytesFrom(17, 16) << encrypted;
        QTest::newRow("key of 32 bytes") << bytesFrom(0, 32) << iv << encrypted;
        QTest::newRow("no IV") << key << QByteArray() << encrypted;
        QTest::newRow("shorter than a tag") << key << iv << encrypted.right(15);
        QTest::newRow("empty") << key << iv << QByteArray();
    }

    void testContentDecryptionRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, input);

        // no unauthenticated plain text reaches the output
        MessageLog log;
        QByteArray output("untouched");
        QVERIFY(!EncryptionHelper::dataDecryption(key, iv, input, output));
        QCOMPARE(output, QByteArray("untouched"));
        QVERIFY2(log.all().contains(QStringLiteral("Decryption failed")), qPrintable(log.all()));

        QTemporaryDir dir;
        QFile inputFile(dir.filePath(QStringLiteral("encrypted")));
        QVERIFY(inputFile.open(QIODevice::WriteOnly));
        inputFile.write(input);
        inputFile.close();
        QFile outputFile(dir.filePath(QStringLiteral("plain")));
        QVERIFY(!EncryptionHelper::fileDecryption(key, iv, &inputFile, &outputFile));
        QVERIFY(!outputFile.exists());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("encrypted") });
    }

    void testEmptyContent()
    {
        // the tag alone
        const auto key = bytesFrom(0, 16);
        const auto iv = bytesFrom(16, 16);
        MessageLog log;
        QByteArray encrypted;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, QByteArray(), encrypted, tag));
        QVERIFY(log.all().contains(QStringLiteral("Could not use empty input data")));
        QCOMPARE(encrypted, tag);
        QCOMPARE(tag.size(), 16);
        QByteArray decrypted("x");
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, encrypted, decrypted));
        QVERIFY(decrypted.isEmpty());
    }

    void testFileOpenFailures()
    {
        QTemporaryDir dir;
        const auto key = bytesFrom(0, 16);
        const auto iv = bytesFrom(16, 16);
        QFile missing(dir.filePath(QStringLiteral("missing")));
        QFile output(dir.filePath(QStringLiteral("output")));
        QByteArray tag("kept");
        MessageLog log;
        QVERIFY(!EncryptionHelper::fileEncryption(key, iv, &missing, &output, tag));
        QVERIFY(log.all().contains(QStringLiteral("Could not open input file for reading")));
        QCOMPARE(tag, QByteArray("kept"));
        QVERIFY(!EncryptionHelper::fileDecryption(key, iv, &missing, &output));
        QVERIFY(log.all().contains(QStringLiteral("Failed to open input file")));
        QVERIFY(!output.exists());
    }

    void testOpensslErrorQueue()
    {
        // a failed parse leaves an entry in the thread's queue; the dump logs and empties it
        Bio garbage(QByteArray("-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n"));
        QVERIFY(PKey::fromPemPrivateKey(garbage).isNull());
        QVERIFY(ERR_peek_error() != 0);
        MessageLog log;
        EncryptionHelper::debugOpenssl();
        QVERIFY(log.count() > 0);
        QCOMPARE(ERR_peek_error(), 0UL);
        EncryptionHelper::debugOpenssl();
        const auto logged = log.count();
        EncryptionHelper::debugOpenssl();
        QCOMPARE(log.count(), logged);
    }

    // --- gzip and encrypt

    void testGzipThenEncryptRoundTrip()
    {
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        const QByteArray document = QByteArray("{\"metadata\":{\"keyChecksums\":[]},\"files\":{}} ").repeated(200);
        QByteArray tag("stale");
        const auto encrypted = EncryptionHelper::gzipThenEncryptData(key, document, iv, tag);
        QCOMPARE(tag, encrypted.right(16));
        QByteArray compressed;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, encrypted, compressed));
        QVERIFY(compressed.startsWith("\x1f\x8b"));
        QCOMPARE(encrypted.size(), compressed.size() + 16);
        QVERIFY(compressed.size() < document.size() / 10);
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, encrypted, iv), document);

        // a failure leaves the tag empty
        QVERIFY(EncryptionHelper::gzipThenEncryptData(QByteArray(), document, iv, tag).isEmpty());
        QVERIFY(tag.isEmpty());
    }

    void testUnGzipRefusesBadInput_data()
    {
        QTest::addColumn<QByteArray>("compressed");
        QTest::newRow("not gzip") << QByteArray("plain text, no gzip stream");
        const auto stream = gzipOfZeros(1000);
        QTest::newRow("truncated gzip") << stream.left(stream.size() / 2);
        // far more than any metadata document: refused rather than inflated into memory
        QTest::newRow("gzip bomb") << gzipOfZeros(EncryptionHelper::maxUnGzipSize + 1);
    }

    void testUnGzipRefusesBadInput()
    {
        QFETCH(QByteArray, compressed);
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        const auto encrypted = encryptContent(key, iv, compressed);
        QVERIFY(!encrypted.isEmpty());
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(key, encrypted, iv).isEmpty());
    }

    void testUnGzipAtTheCap()
    {
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        const auto encrypted = encryptContent(key, iv, gzipOfZeros(EncryptionHelper::maxUnGzipSize));
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, encrypted, iv).size(), EncryptionHelper::maxUnGzipSize);
    }

    // --- the stream decryptor

    void testStreamEverySplit_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::newRow("84 bytes") << 84;
        QTest::newRow("empty") << 0;
        QTest::newRow("3 bytes") << 3;
    }

    void testStreamEverySplit()
    {
        // whatever the packets, the plain text comes out whole and the tag is checked at the end
        QFETCH(int, plainSize);
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        const auto plain = contentSample(plainSize);
        const auto body = encryptContent(key, iv, plain);
        const auto total = quint64(body.size());

        const auto run = [&](const QList<int> &cuts) {
            EncryptionHelper::StreamingDecryptor decryptor(key, iv, total);
            QByteArray result;
            int start = 0;
            for (const int cut : cuts) {
                result += decryptor.chunkDecryption(body.constData() + start, quint64(cut - start));
                if (decryptor.hasFailed()) {
                    return false;
                }
                start = cut;
            }
            return decryptor.isFinished() && result == plain;
        };

        const int n = int(body.size());
        QVERIFY(run({ n }));
        for (int a = 1; a < n; ++a) {
            QVERIFY2(run({ a, n }), qPrintable(QStringLiteral("split at %1").arg(a)));
            for (int b = a + 1; b < n; ++b) {
                QVERIFY2(run({ a, b, n }), qPrintable(QStringLiteral("split at %1 and %2").arg(a).arg(b)));
            }
        }
    }

    void testStreamPieces()
    {
        // 84 + 16: the final piece is the tag alone
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        const auto plain = contentSample(84);
        const auto body = encryptContent(key, iv, plain);
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, 100);
        QVERIFY(decryptor.isInitialized());
        QCOMPARE(decryptor.chunkDecryption(body.constData(), 84), plain);
        QVERIFY(!decryptor.isFinished());
        QCOMPARE(decryptor.chunkDecryption(body.constData() + 84, 16), QByteArray());
        QVERIFY(decryptor.isFinished());
        QVERIFY(!decryptor.hasFailed());

        // nothing more after the end
        MessageLog log;
        QVERIFY(decryptor.chunkDecryption(body.constData(), 1).isEmpty());
        QVERIFY(log.all().contains(QStringLiteral("Decryption failed. Chunk is out of range!")));
        QVERIFY(decryptor.isFinished());
    }

    void testStreamRefusesTampering_data()
    {
        QTest::addColumn<int>("flipAt");
        QTest::newRow("cipher text") << 10;
        QTest::newRow("last cipher byte") << 83;
        QTest::newRow("tag") << 90;
    }

    void testStreamRefusesTampering()
    {
        QFETCH(int, flipAt);
        const auto key = EncryptionHelper::generateRandom(16);
        const auto iv = EncryptionHelper::generateRandom(16);
        auto body = encryptContent(key, iv, contentSample(84));
        body[flipAt] = char(body[flipAt] ^ 0x04);

        MessageLog log;
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, 100);
        decryptor.chunkDecryption(body.constData(), 50);
        QVERIFY(!decryptor.hasFailed());
        QVERIFY(decryptor.chunkDecryption(body.constData() + 50, 50).isEmpty());
        QVERIFY(decryptor.hasFailed());
        QVERIFY(!decryptor.isFinished());
        QVERIFY(log.all().contains(QStringLiteral("Decryption failed")));
        // a failed stream stays failed
        QVERIFY(decryptor.chunkDecryption(body.constData(), 1).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }

    void testStreamRefusals_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<quint64>("totalSize");
        QTest::addColumn<quint64>("chunkSize");
        QTest::addColumn<bool>("nullInput");
        QTest::addColumn<QString>("message");

        const auto key = bytesFrom(0, 16);
        const auto iv = bytesFrom(16, 16);
        const auto notInitialized = QStringLiteral("Decryption failed. Decryptor is not initialized!");
        QTest::newRow("empty key") << QByteArray() << iv << quint64(100) << quint64(10) << false << notInitialized;
        QTest::newRow("empty IV") << key << QByteArray() << quint64(100) << quint64(10) << false << notInitialized;
        QTest::newRow("total size 0") << key << iv << quint64(0) << quint64(10) << false << notInitialized;
        QTest::newRow("total below a tag") << key << iv << quint64(15) << quint64(15) << false << notInitialized;
        QTest::newRow("key of 15 bytes") << bytesFrom(0, 15) << iv << quint64(100) << quint64(10) << false
                                         << notInitialized;
        QTest::newRow("null input") << key << iv << quint64(100) << quint64(10) << true
                                    << QStringLiteral("Decryption failed. Incorrect input!");
        QTest::newRow("empty chunk") << key << iv << quint64(100) << quint64(0) << false
                                     << QStringLiteral("Decryption failed. Incorrect chunkSize!");
        QTest::newRow("past the end") << key << iv << quint64(100) << quint64(101) << false
                                      << QStringLiteral("Decryption failed. Chunk is out of range!");
    }

    void testStreamRefusals()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(quint64, totalSize);
        QFETCH(quint64, chunkSize);
        QFETCH(bool, nullInput);
        QFETCH(QString, message);

        const QByteArray input(200, 'x');
        MessageLog log;
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, totalSize);
        QVERIFY(decryptor.chunkDecryption(nullInput ? nullptr : input.constData(), chunkSize).isEmpty());
        QVERIFY2(log.all().contains(message), qPrintable(log.all()));
        QVERIFY(!decryptor.isFinished());
    }

    // --- RSA

    void testRsaKnownAnswers_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<QByteArray>("cipherText");
        QTest::addColumn<bool>("success");
        QTest::newRow("OAEP SHA-256") << 4 << QByteArray(rsaOaepSha256CipherText) << true;
        QTest::newRow("PKCS #1 v1.5") << 1 << QByteArray(rsaPkcs1CipherText) << true;
        // the OAEP digests are SHA-256, not OpenSSL's SHA-1 default
        QTest::newRow("OAEP SHA-1 refused") << 4 << QByteArray(rsaOaepSha1CipherText) << false;
        // no unpadded RSA, whatever a caller passes
        QTest::newRow("no padding refused") << 3 << QByteArray(rsaOaepSha256CipherText) << false;
    }

    void testRsaKnownAnswers()
    {
        QFETCH(int, padding);
        QFETCH(QByteArray, cipherText);
        QFETCH(bool, success);
        ClientSideEncryption engine;
        const auto key = privateKeyFromPem(rsaTestKeyPem);
        QVERIFY(!key.isNull());
        const auto result = EncryptionHelper::internals::decryptStringAsymmetric(
            engine, key, padding, QByteArray::fromBase64(cipherText));
        QCOMPARE(bool(result), success);
        if (success) {
            QCOMPARE(*result, bytesFrom(0, 64).toBase64());
        } else {
            QCOMPARE(result.error(), ErrorType::FatalError);
        }
    }

    void testRsaRoundTrip_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("OAEP") << 4;
        QTest::newRow("PKCS #1 v1.5") << 1;
    }

    void testRsaRoundTrip()
    {
        QFETCH(int, padding);
        ClientSideEncryption engine;
        const auto privateKey = privateKeyFromPem(rsaTestKeyPem);
        const auto publicKey = publicKeyOf(privateKey);
        QVERIFY(!publicKey.isNull());
        const auto data = EncryptionHelper::generateRandom(64);
        const auto encrypted = EncryptionHelper::internals::encryptStringAsymmetric(engine, publicKey, padding, data);
        QVERIFY(encrypted);
        QCOMPARE(QByteArray::fromBase64(*encrypted).size(), 256);
        const auto decrypted = EncryptionHelper::internals::decryptStringAsymmetric(
            engine, privateKey, padding, QByteArray::fromBase64(*encrypted));
        QVERIFY(decrypted);
        QCOMPARE(*decrypted, data.toBase64());

        // the other padding does not open it
        const auto other = EncryptionHelper::internals::decryptStringAsymmetric(
            engine, privateKey, padding == 4 ? 1 : 4, QByteArray::fromBase64(*encrypted));
        QVERIFY(!other || *other != data.toBase64());
    }

    void testRsaWithoutKey()
    {
        ClientSideEncryption engine;
        MessageLog log;
        const auto encrypted = EncryptionHelper::internals::encryptStringAsymmetric(engine, nullptr, 4, "data");
        QVERIFY(!encrypted);
        QCOMPARE(encrypted.error(), ErrorType::FatalError);
        QVERIFY(log.all().contains(QStringLiteral("Could not initialize the pkey context.")));
    }

    void testRsaNeedsInitializedIdentity()
    {
        // an identity that is not set up: no key is touched
        ClientSideEncryption engine;
        QVERIFY(!engine.isInitialized());
        const CertificateInformation certificate;
        MessageLog log;
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(certificate, 4, engine, "data"));
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(certificate, 4, engine, "ZGF0YQ=="));
        QCOMPARE(log.messages().filter(QStringLiteral("end-to-end encryption is disabled")).size(), 2);
        QVERIFY(!log.all().contains(QStringLiteral("Private key is empty")));
    }

    // --- mnemonic words

    void testWordList()
    {
        const auto words = WordList::allWords();
        QCOMPARE(words.size(), 2048);
        QCOMPARE(words.first(), QStringLiteral("abandon"));
        QCOMPARE(words.last(), QStringLiteral("zoo"));
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), 2048);
        const QRegularExpression lowerCase(QStringLiteral("^[a-z]{3,8}$"));
        for (const auto &word : words) {
            QVERIFY2(lowerCase.match(word).hasMatch(), qPrintable(word));
        }
        auto sorted = words;
        sorted.sort();
        QCOMPARE(sorted, words);
    }

    void testRandomWords()
    {
        const auto words = WordList::allWords();
        const QSet<QString> all(words.begin(), words.end());
        QVERIFY(WordList::getRandomWords(0).isEmpty());

        QSet<QString> seen;
        for (int i = 0; i < 20; ++i) {
            const auto mnemonic = WordList::getRandomWords(12);
            QCOMPARE(mnemonic.size(), 12);
            const QSet<QString> distinct(mnemonic.begin(), mnemonic.end());
            QCOMPARE(distinct.size(), 12);
            QVERIFY(all.contains(distinct));
            seen.unite(distinct);
        }
        // 240 draws from 2048 words: far more than a handful of distinct ones
        QVERIFY(seen.size() > 150);

        auto everything = WordList::getRandomWords(2048);
        QCOMPARE(everything.size(), 2048);
        QVERIFY(everything != words);
        everything.sort();
        QCOMPARE(everything, words);
    }

    void testUnifiedString()
    {
        QCOMPARE(WordList::getUnifiedString({}), QString());
        const auto unified = WordList::getUnifiedString({ QStringLiteral("abandon"), QStringLiteral("ability") });
        QCOMPARE(unified, QStringLiteral("abandonability"));
        QCOMPARE(unified.size(), 14);
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "testencryptionhelper.moc"
