// Data of the end-to-end encryption that comes from the server: encrypted and gzipped metadata payloads, content
// decrypted piece by piece as it arrives, and the reply listing other users' certificates.

#include "fuzzsupport.h"

#include "encryptionhelper.h"
#include "userspublickeys.h"

#include <QJsonDocument>

#include <algorithm>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const QByteArray key(16, 'k');
    const QByteArray iv(16, 'i');
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    switch (data[0] % 3) {
    case 0: {
        // A payload the key really opens: whatever it inflates to stays within the cap; a wrong tag opens nothing.
        QByteArray cipher;
        QByteArray tag;
        if (!EncryptionHelper::dataEncryption(key, iv, input, cipher, tag)) {
            return 0;
        }
        // the cipher text carries its tag at the end
        const auto plain = EncryptionHelper::decryptThenUnGzipData(key, cipher, iv);
        if (plain.size() > EncryptionHelper::maxUnGzipSize) {
            std::abort();
        }
        cipher[cipher.size() - 1] = char(cipher[cipher.size() - 1] ^ 1);
        if (!EncryptionHelper::decryptThenUnGzipData(key, cipher, iv).isEmpty()) {
            std::abort();
        }
        break;
    }
    case 1: {
        // Content in pieces of a size the input picks: the plain text comes out whole, however it is split,
        // and a changed tag byte is always noticed.
        QByteArray cipher;
        QByteArray tag;
        if (!EncryptionHelper::dataEncryption(key, iv, input, cipher, tag)) {
            return 0;
        }
        const bool tamper = data[1] & 0x80;
        auto body = cipher; // with its tag at the end
        if (tamper) {
            body[body.size() - 1] = char(body[body.size() - 1] ^ 1);
        }
        const quint64 piece = std::max(1, data[1] & 0x7f);
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(body.size()));
        QByteArray plain;
        for (qsizetype at = 0; at < body.size() && !decryptor.hasFailed(); at += qsizetype(piece)) {
            const auto length = std::min<quint64>(piece, quint64(body.size() - at));
            plain += decryptor.chunkDecryption(body.constData() + at, length);
        }
        if (tamper ? decryptor.isFinished() : (!decryptor.isFinished() || plain != input)) {
            std::abort();
        }
        break;
    }
    default: {
        // Only the users asked for, each under its own id.
        const QStringList asked { QStringLiteral("alice"), QStringLiteral("bob") };
        const auto certificates = UsersPublicKeys::certificatesFromReply(QJsonDocument::fromJson(input), 200, asked);
        for (auto it = certificates.cbegin(); it != certificates.cend(); ++it) {
            if (!asked.contains(it.key())) {
                std::abort();
            }
        }
        break;
    }
    }
    return 0;
}
