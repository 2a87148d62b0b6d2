// The metadata document of an encrypted folder as the server hands it out, read by FolderMetadata: version 2
// (users, signature, encrypted payload) and version 1 (wrapped metadata key, encrypted entries), as a top
// folder or as a nested one.
//
// First byte: bits 0-1 pick the form (0: the whole reply as it comes, 1: version 2 of a top folder, 2: version 1,
// 3: version 2 of a nested folder); bit 2 gives the current user the key (an entry for the user in "users", or
// "metadataKey"), bit 3 signs the document with the user's key, bit 4 encrypts the payload or the entries.
// The rest: a document (JSON), then after a NUL byte the plain payload (JSON) to encrypt into it.
//
// Whatever is read as valid must be written again and read back with the same entries.

#include "fuzzsupport.h"

#include "account.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "pkey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

using namespace Quarn;

namespace {

const QByteArray metadataKey(16, 'm');
const QByteArray payloadNonce(16, 'n');

AccountPtr *fuzzAccount = nullptr;

// A fresh RSA key and a self-signed certificate made out to "alice"; the PEM texts of both.
bool makeIdentity(QByteArray *privateKeyPem, QByteArray *certificatePem)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) {
        return false;
    }
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
    X509_set_pubkey(certificate.get(), key.get());
    auto *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("alice"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> publicBio(BIO_new(BIO_s_mem()), BIO_free);
    if (PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_X509(certificateBio.get(), certificate.get()) != 1) {
        return false;
    }
    const auto readAll = [](BIO *bio) {
        char *data = nullptr;
        const auto length = BIO_get_mem_data(bio, &data);
        return QByteArray(data, length);
    };
    *privateKeyPem = readAll(keyBio.get());
    *certificatePem = readAll(certificateBio.get());
    return true;
}

QByteArray ocsReply(const QByteArray &document)
{
    const QJsonObject data { { QStringLiteral("meta-data"), QString::fromUtf8(document) } };
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), data } } } })
        .toJson(QJsonDocument::Compact);
}

QByteArray sign(ClientSideEncryption *e2e, const QJsonObject &document)
{
    return e2e
        ->generateSignatureCryptographicMessageSyntax(
            FolderMetadata::prepareMetadataForSignature(QJsonDocument(document)).toBase64())
        .toBase64();
}

// A version-2 document built around the input: the user's entry and the encrypted payload put in as asked.
QJsonObject version2Document(ClientSideEncryption *e2e, QJsonObject outer, const QByteArray &payload, int flags)
{
    if (flags & 0x04) {
        auto users = outer.value(QStringLiteral("users")).toArray();
        const auto wrapped = EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, metadataKey);
        users.prepend(QJsonObject { { QStringLiteral("userId"), QStringLiteral("alice") },
            { QStringLiteral("certificate"), QString::fromLatin1(e2e->getCertificate().toPem()) },
            { QStringLiteral("encryptedMetadataKey"), QString::fromLatin1(wrapped.value_or(QByteArray())) } });
        outer.insert(QStringLiteral("users"), users);
    }
    if (flags & 0x10) {
        QByteArray tag;
        const auto cipher = EncryptionHelper::gzipThenEncryptData(metadataKey, payload, payloadNonce, tag);
        auto metadata = outer.value(QStringLiteral("metadata")).toObject();
        metadata.insert(
            QStringLiteral("ciphertext"), QString::fromLatin1(cipher.toBase64() + '|' + payloadNonce.toBase64()));
        metadata.insert(QStringLiteral("nonce"), QString::fromLatin1(payloadNonce.toBase64()));
        metadata.insert(QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64()));
        outer.insert(QStringLiteral("metadata"), metadata);
    }
    return outer;
}

// A version-1 document built around the input: the wrapped key and the encrypted entries put in as asked.
QJsonObject version1Document(ClientSideEncryption *e2e, QJsonObject outer, const QByteArray &payload, int flags)
{
    auto metadata = outer.value(QStringLiteral("metadata")).toObject();
    if (flags & 0x04) {
        const auto wrapped = EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, metadataKey.toBase64().toBase64());
        metadata.insert(QStringLiteral("metadataKey"), QString::fromLatin1(wrapped.value_or(QByteArray())));
        outer.insert(QStringLiteral("metadata"), metadata);
    }
    if (flags & 0x10) {
        // every entry of the payload object becomes a file whose "encrypted" part is the entry's value
        const auto entries = QJsonDocument::fromJson(payload).object();
        auto files = outer.value(QStringLiteral("files")).toObject();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            auto file = files.value(it.key()).toObject();
            const auto plain = QJsonDocument(it.value().toObject()).toJson(QJsonDocument::Compact);
            file.insert(QStringLiteral("encrypted"),
                QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(metadataKey, plain)));
            files.insert(it.key(), file);
        }
        outer.insert(QStringLiteral("files"), files);
    }
    return outer;
}

QStringList namesOf(const QList<FolderMetadata::EncryptedFile> &files)
{
    QStringList names;
    for (const auto &file : files) {
        names.append(file.encryptedFilename + QLatin1Char('/') + file.originalFilename);
    }
    names.sort();
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    QByteArray privateKeyPem;
    QByteArray certificatePem;
    if (!makeIdentity(&privateKeyPem, &certificatePem)) {
        std::fprintf(stderr, "no identity for the fuzz account\n");
        std::abort();
    }
    fuzzAccount = new AccountPtr(Account::create());
    auto &account = *fuzzAccount;
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
        QVariantMap {
            { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("2.0") } } } });
    auto *e2e = account->e2e();
    e2e->setPrivateKey(privateKeyPem);
    e2e->setCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    QMetaObject::invokeMethod(e2e, "setMnemonic", Q_ARG(QString, QStringLiteral("one two three")));
    // The server's key is known, so reading never goes to the network for it.
    Bio certificateBio(certificatePem);
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(X509_get_pubkey(x509.get()), EVP_PKEY_free);
    Bio publicBio;
    PEM_write_bio_PUBKEY(publicBio, publicKey.get());
    if (!e2e->setServerPublicKey(publicBio.readAll()) || !e2e->isInitialized()) {
        std::fprintf(stderr, "the fuzz account's identity is not usable\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 64 * 1024) {
        return 0;
    }
    const auto &account = *fuzzAccount;
    auto *e2e = account->e2e();
    const int flags = data[0];
    const int form = flags & 0x03;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto separator = rest.indexOf('\0');
    const auto documentText = separator < 0 ? rest : rest.left(separator);
    const auto payload = separator < 0 ? QByteArray() : rest.mid(separator + 1);

    QByteArray reply;
    QByteArray signature;
    if (form == 0) {
        reply = documentText;
        signature = payload;
    } else {
        const auto outer = QJsonDocument::fromJson(documentText).object();
        const auto document
            = form == 2 ? version1Document(e2e, outer, payload, flags) : version2Document(e2e, outer, payload, flags);
        reply = ocsReply(QJsonDocument(document).toJson(QJsonDocument::Compact));
        if (flags & 0x08) {
            signature = sign(e2e, document);
        }
    }

    const auto nested = form == 3;
    const auto type = nested ? FolderMetadata::FolderType::Nested : FolderMetadata::FolderType::Root;
    const auto info = nested ? RootEncryptedFolderInfo(QString(), metadataKey, metadataKey, { calcSha256(metadataKey) })
                             : RootEncryptedFolderInfo::makeDefault();
    // Top folders and nested ones with their keys handed over are read at once, inside the constructor.
    FolderMetadata metadata(account, QStringLiteral("/"), reply, info, signature, type);
    if (metadata.isValid()) {
        for (const auto &file : metadata.files()) {
            if (!FolderMetadata::isOriginalFilenameValid(file.originalFilename)) {
                std::fprintf(stderr, "INVARIANT VIOLATED: an invalid plain name was read\n");
                std::abort();
            }
        }
        const auto written = metadata.encryptedMetadata();
        if (!written.isEmpty() && metadata.isVersion2AndUp()) {
            FolderMetadata again(
                account, QStringLiteral("/"), ocsReply(written), info, metadata.metadataSignature(), type);
            if (!again.isValid() || namesOf(again.files()) != namesOf(metadata.files())
                || again.counter() != metadata.newCounter()) {
                std::fprintf(stderr, "INVARIANT VIOLATED: a document read as valid does not read back\n");
                std::abort();
            }
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
