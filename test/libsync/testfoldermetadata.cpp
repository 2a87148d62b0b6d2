// The metadata model and document of an encrypted folder: version 2 written and read back, its signature and
// trust rules, file-drop entries, version detection, the plain-name rule, and version-1 documents made here
// with OpenSSL directly (not with the code under test).

#include "foldermetadata.h"

#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "testpaths.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

using namespace Quarn;

namespace {

using Version = FolderMetadata::MetadataVersion;

// ---- independent OpenSSL helpers (fixtures must not come from the code under test) ----

// RSA-OAEP (SHA-256, MGF1-SHA-256) under the certificate's public key; raw cipher bytes.
QByteArray rsaOaepEncrypt(const QByteArray &certificatePem, const QByteArray &plain)
{
    // The memory BIO reads straight from certificatePem's buffer and makes no copy, so the array
    // has to outlive it. Here it does, because the caller's array lives until the function
    // returns.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(certificatePem.constData(), certificatePem.size()), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    // Text without a readable PEM certificate ends here with an empty array, the same result as
    // any later OpenSSL failure. The callers put the result into the document without checking it,
    // so such a failure shows up as a document that the reader refuses or skips.
    if (!x509) {
        return {};
    }
    // X509_get_pubkey hands out a reference of its own, so the key is freed separately from the
    // certificate.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(x509.get()), EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t outLen = 0;
    // The order matters: the operation is initialised first, then OAEP padding is chosen, and only
    // then can the two digests be set, since they belong to that padding. Left alone, OpenSSL
    // would use SHA-1 for OAEP. The last call has no output buffer and only asks for the largest
    // possible size, which is 256 bytes for a 2048-bit key.
    if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0
        || EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0
        || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0
        || EVP_PKEY_encrypt(
               ctx.get(), nullptr, &outLen, reinterpret_cast<const unsigned char *>(plain.constData()), plain.size())
            <= 0) {
        return {};
    }
    QByteArray out(static_cast<int>(outLen), '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLen,
            reinterpret_cast<const unsigned char *>(plain.constData()), plain.size())
        <= 0) {
        return {};
    }
    // The size query gave an upper bound, while the second call stored the true length in outLen.
    // Trimming to it keeps padding zeros out of the Base64 text made from this result.
    out.resize(static_cast<int>(outLen));
    return out;
}

// AES-128-GCM with the IV's own length; cipher text followed by the 16-byte tag.
QByteArray aesGcmEncrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM does not pad, so the cipher text is as long as the plain text and the 16 extra bytes are
    // exactly the room for the tag. A plain text of 40 bytes gives 56 bytes.
    QByteArray out(plain.size() + 16, '\0');
    int len = 0;
    int total = 0;
    // The cipher is chosen first without key or IV, then the IV length is set, and only then are
    // key and IV loaded. GCM expects 12 bytes by default, so without the middle step only the
    // first 12 bytes of a 16-byte IV would be used and the result would differ from what a reader
    // using all 16 computes.
    if (!EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr)
        || !EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
            reinterpret_cast<const unsigned char *>(iv.constData()))
        || !EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
            reinterpret_cast<const unsigned char *>(plain.constData()), plain.size())) {
        return {};
    }
    total = len;
    // Finishing adds no cipher text in GCM mode, so len comes back as 0, but it completes the
    // authentication tag. The tag can't be fetched before this call.
    if (!EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len)) {
        return {};
    }
    total += len;
    // The tag goes directly behind the cipher text, at offset total, so the reader can split it
    // off as the last 16 bytes.
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + total)) {
        return {};
    }
    out.resize(total + 16);
    return out;
}

// The version-1 string cipher: Base64(GCM(Base64(data)) + tag) "|" Base64(IV).
QByteArray legacyStringCipher(const QByteArray &key, const QByteArray &data)
{
    // A 16-byte IV rather than GCM's usual 12, which is why aesGcmEncrypt sets the length
    // explicitly. It travels with the cipher text, so the reader needs no knowledge of this
    // constant.
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    // The plain data is turned into Base64 before it is encrypted, and the cipher text once more
    // afterwards, so a reader has to decode on both sides of the decryption. The separator can't
    // occur in Base64 text, which makes the split unambiguous.
    return aesGcmEncrypt(key, iv, data.toBase64()).toBase64() + '|' + iv.toBase64();
}

// Wraps a metadata document in the envelope of a server reply. The document is stored as a JSON
// string and not as a nested object, so its quotes are escaped and a reader has to parse twice:
// first the envelope, then the string found under ocs, data, meta-data. innerOf is the reverse of
// this.
QByteArray ocsReply(const QByteArray &document)
{
    const QJsonObject data { { QStringLiteral("meta-data"), QString::fromUtf8(document) } };
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), data } } } })
        .toJson(QJsonDocument::Compact);
}

// Builds a reply from a document that a test has put together or changed as a JSON object. Any
// signature made earlier is not touched, so a test that changes signed content must sign again
// with signAs if it wants the signature to hold.
QByteArray innerReply(const QJsonObject &inner)
{
    return ocsReply(QJsonDocument(inner).toJson(QJsonDocument::Compact));
}

// Builds an entry with a new generated encrypted name on each call, so two entries with the same
// plain name can still be told apart. An empty mimetype makes the entry a folder; it has to be
// passed explicitly, because leaving the argument out gives a text file.
FolderMetadata::EncryptedFile fileEntry(const QString &plainName, const QByteArray &mimetype = "text/plain")
{
    FolderMetadata::EncryptedFile file;
    // All three fields are 16 bytes long but filled with different letters, so a reader or writer
    // that swaps two of them fails the comparison instead of passing by chance.
    file.encryptionKey = QByteArray(16, 'k');
    file.initializationVector = QByteArray(16, 'n');
    file.authenticationTag = QByteArray(16, 't');
    file.mimetype = mimetype;
    file.originalFilename = plainName;
    file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    return file;
}

// A certificate authority in the role of the server's key, made with the openssl command.
struct Authority
{
    // The directory and all keys in it are deleted with this object, so it has to live as long as
    // certificates are still to be issued. The test class keeps it as a member for the whole run.
    QTemporaryDir dir;
    QByteArray publicKeyPem;

    bool create()
    {
        // Writes ca.key and ca.pem into the temporary directory, where issue() later finds them
        // under the same names; create() must therefore succeed before the first issue(). The
        // option -nodes leaves the private key without a passphrase, so openssl does not stop to
        // ask for one.
        if (E2eTest::openssl(
                { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                    QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                    QStringLiteral("-subj"), QStringLiteral("/O=Brelmont/CN=Test CA") },
                dir.path())
            != 0) {
            return false;
        }
        // No output file is named, so openssl prints the public key and the helper captures it in
        // publicKeyPem. This is the key that makeUser installs as the server's key.
        return E2eTest::openssl({ QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("ca.key"),
                                    QStringLiteral("-pubout") },
                   dir.path(), &publicKeyPem)
            == 0;
    }

    // A key and a certificate for the common name, signed by this authority.
    E2eTest::KeyPair issue(const QString &commonName)
    {
        // The common name becomes the file prefix, for example "alice-key.pem" and
        // "alice-cert.pem", so the identities do not overwrite each other in the shared directory.
        // Issuing the same name twice would replace the earlier files.
        const auto stem = commonName + QStringLiteral("-");
        // Two steps joined by a short circuit: the first makes a private key and a signing
        // request, the second lets the authority sign the request. If either fails, an empty pair
        // is returned, which initTestCase recognises by the empty certificate.
        if (E2eTest::openssl({ QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), stem + QStringLiteral("key.pem"),
                                 QStringLiteral("-out"), stem + QStringLiteral("req.pem"), QStringLiteral("-subj"),
                                 QStringLiteral("/O=Brelmont/CN=") + commonName },
                dir.path())
                != 0
            || E2eTest::openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                                    stem + QStringLiteral("req.pem"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                                    stem + QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("30") },
                   dir.path())
                != 0) {
            return {};
        }
        return { E2eTest::readFile(dir.filePath(stem + QStringLiteral("key.pem"))),
            E2eTest::readFile(dir.filePath(stem + QStringLiteral("cert.pem"))) };
    }
};

// Waits for setupComplete; the object must not announce it from inside its constructor.
bool waitForSetup(FolderMetadata *metadata, QSignalSpy &spy)
{
    Q_UNUSED(metadata);
    // QSignalSpy::wait only notices signals that arrive while it is waiting. Checking the count
    // first avoids a 20-second wait, and a false failure, when the signal has already been
    // recorded.
    if (spy.count() == 0 && !spy.wait(20000)) {
        return false;
    }
    // Exactly one announcement is accepted; an object that has reported its setup twice by now
    // counts as a failure just like one that stayed silent.
    return spy.count() == 1;
}

} // namespace

// Most tests follow one path: fresh() makes new metadata, the test adds entries or users, write()
// turns it into a reply with its signature, the test may change either, and load() reads the
// result back as some account. The verdict is then isValid() together with what the object
// exposes. The authority and key pairs are shared by the whole run, while the accounts belong to a
// single test row.
class TestFolderMetadata : public QObject
{
    Q_OBJECT

    // alice, bob and mallory hold certificates signed by the server's key; eve's is self-signed.
    Authority _authority;
    // Made once in initTestCase and only read afterwards. A test that needs another identity
    // builds a separate account or installs a different pair into its account, and leaves these
    // fields unchanged.
    E2eTest::KeyPair _aliceKeys;
    E2eTest::KeyPair _bobKeys;
    E2eTest::KeyPair _malloryKeys;
    E2eTest::KeyPair _eveKeys;
    AccountPtr _alice;
    AccountPtr _bob;
    AccountPtr _mallory;

    // An identity that knows the server's key unless told otherwise (no server answers at this address).
    AccountPtr makeUser(
        const QString &name, const E2eTest::KeyPair &keys, const QString &apiVersion, bool knowsServerKey = true)
    {
        auto account = DavJobTest::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:9/")), name);
        account->setCapabilities(E2eTest::e2eeCapabilities(apiVersion));
        // The two spaces between the last words are deliberate input for the version-1 checksum:
        // legacyFixtures hashes "lamptreeriver", so a reader that removed just one space per gap
        // would compute another value and refuse the good document.
        E2eTest::installSoftwareIdentity(account->e2e(), keys, QStringLiteral("lamp tree  river"));
        // With knowsServerKey false the account starts without the key that vouches for issued
        // certificates, and listedUsersMustBeTrusted relies on this. A refused key is only logged
        // here, so the failure appears later as certificates that are not trusted.
        if (knowsServerKey && !account->e2e()->setServerPublicKey(_authority.publicKeyPem)) {
            qWarning() << "the server key was refused";
        }
        return account;
    }

    // Changes the API version the three accounts report, including for metadata objects that
    // already exist, since those hold the same accounts. version1WriteThenRead uses this to turn a
    // 1.2 server into a 2.0 server under a loaded folder. It needs the accounts made by init().
    void useApi(const QString &apiVersion)
    {
        for (const auto &account : { _alice, _bob, _mallory }) {
            account->setCapabilities(E2eTest::e2eeCapabilities(apiVersion));
        }
    }

    // Metadata set up from a reply; setupComplete must come after the constructor returned.
    QSharedPointer<FolderMetadata> load(const AccountPtr &account, const QByteArray &reply, const QByteArray &signature,
        FolderMetadata::FolderType type = FolderMetadata::FolderType::Root,
        const RootEncryptedFolderInfo &info = RootEncryptedFolderInfo::makeDefault())
    {
        // An empty reply with an empty signature yields new metadata, which is how fresh() works.
        // A null result from this method means that the setup did not report properly; a refused
        // document still gives an object, whose isValid() is false. Callers therefore check the
        // pointer and the validity separately.
        QSharedPointer<FolderMetadata> metadata(
            new FolderMetadata(account, QStringLiteral("/"), reply, info, signature, type));
        // The spy can only be attached once the constructor has returned, so a signal sent from
        // inside it would not be counted. waitForSetup would then run into its timeout and this
        // method would return null, which is how the rule on the signal's timing is enforced.
        QSignalSpy spy(metadata.data(), &FolderMetadata::setupComplete);
        if (spy.count() != 0) {
            qWarning() << "setupComplete emitted from the constructor";
            return {};
        }
        if (!waitForSetup(metadata.data(), spy)) {
            return {};
        }
        return metadata;
    }

    // New metadata of a top folder owned by account.
    QSharedPointer<FolderMetadata> fresh(const AccountPtr &account) { return load(account, {}, {}); }

    // A document with the signature the writer made for it.
    struct Written
    {
        // An empty reply means that the writer refused to produce a document.
        QByteArray reply;
        QByteArray signature;
    };

    // Writes the document first and asks for the signature afterwards, so that the signature
    // belongs to this very document; the order must stay. An empty document is passed on as an
    // empty reply without the envelope, which lets a test detect a refusal with reply.isEmpty().
    Written write(FolderMetadata &metadata)
    {
        const auto document = metadata.encryptedMetadata();
        return { document.isEmpty() ? QByteArray() : ocsReply(document), metadata.metadataSignature() };
    }

    // Re-signs a changed document with account's identity, as that account would have written it.
    static QByteArray signAs(const AccountPtr &account, const QByteArray &reply)
    {
        // Takes the document out of its envelope again, because the signature covers the document
        // and not the reply around it. The reply itself stays as it is, so "foreign signer" can
        // change the signer and nothing else.
        const auto inner = QJsonDocument::fromJson(
            QJsonDocument::fromJson(reply)
                .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")]
                .toString()
                .toUtf8());
        // prepareMetadataForSignature decides which parts of the document are covered, and its
        // result is signed in Base64 form. The signature is encoded in Base64 as well, the form in
        // which load() receives it.
        return account->e2e()
            ->generateSignatureCryptographicMessageSyntax(FolderMetadata::prepareMetadataForSignature(inner).toBase64())
            .toBase64();
    }

    // Undoes ocsReply with two parses, one for the envelope and one for the string inside it. If
    // something is missing or is not JSON, the result is an empty object, so a lookup in it gives
    // an empty value and not a crash.
    static QJsonObject innerOf(const QByteArray &reply)
    {
        return QJsonDocument::fromJson(
            QJsonDocument::fromJson(reply)
                .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")]
                .toString()
                .toUtf8())
            .object();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_authority.create());
        _aliceKeys = _authority.issue(QStringLiteral("alice"));
        _bobKeys = _authority.issue(QStringLiteral("bob"));
        _malloryKeys = _authority.issue(QStringLiteral("mallory"));
        // Eve's certificate does not come from the authority, so knowing the server's key is not
        // enough to trust it. The tests on strangers depend on this.
        _eveKeys = E2eTest::makeSelfSignedKeyPair(QStringLiteral("eve"));
        // A failed openssl call shows up as an empty certificate. Failing here stops the whole
        // run, so later tests do not report misleading trust errors.
        QVERIFY(!_aliceKeys.certificatePem.isEmpty() && !_bobKeys.certificatePem.isEmpty()
            && !_malloryKeys.certificatePem.isEmpty() && !_eveKeys.certificatePem.isEmpty());
    }

    // Qt Test calls this before each test function and each data row. New accounts mean that
    // capabilities changed by useApi, or an identity replaced in one test, do not reach the next.
    void init()
    {
        _alice = makeUser(QStringLiteral("alice"), _aliceKeys, QStringLiteral("2.0"));
        _bob = makeUser(QStringLiteral("bob"), _bobKeys, QStringLiteral("2.0"));
        _mallory = makeUser(QStringLiteral("mallory"), _malloryKeys, QStringLiteral("2.0"));
        QVERIFY(_alice->e2e()->isInitialized());
    }

    // Runs after each row, also after a failed one. Metadata held by the test's local pointers is
    // already gone by then, so clearing these references does not pull an account away from it.
    void cleanup()
    {
        _alice.clear();
        _bob.clear();
        _mallory.clear();
    }

    // The version-2 rows expect the owner in the user list and one key checksum from the start.
    // Version 1.2 knows neither, so both counts are 0 there.
    void newTopFolderMetadata_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("checksums");
        QTest::newRow("v2.0") << QStringLiteral("2.0") << 1 << 1;
        QTest::newRow("v2.1") << QStringLiteral("2.1") << 1 << 1;
        QTest::newRow("v1.2") << QStringLiteral("1.2") << 0 << 0;
    }

    void newTopFolderMetadata()
    {
        QFETCH(QString, apiVersion);
        QFETCH(int, users);
        QFETCH(int, checksums);
        useApi(apiVersion);
        const auto metadata = fresh(_alice);
        QVERIFY(metadata && metadata->isValid());
        QCOMPARE(metadata->folderUsers().size(), users);
        QCOMPARE(metadata->keyChecksums().size(), checksums);
        // 16 bytes is the key length of AES-128. For new metadata the keys for reading and writing
        // are the same, as no older document exists, and the first one written will carry counter
        // 1.
        QCOMPARE(metadata->binaryMetadataKeyForEncryption().size(), 16);
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
        QCOMPARE(metadata->newCounter(), quint64(1));
        // The checksum is the SHA-256 of the metadata key. Nested folders receive this set from
        // their top folder and can't be verified without it.
        if (users) {
            QCOMPARE(metadata->folderUsers().value(QStringLiteral("alice")).certificatePem, _aliceKeys.certificatePem);
            QVERIFY(metadata->keyChecksums().contains(calcSha256(metadata->binaryMetadataKeyForEncryption())));
        }
    }

    // Written, then read back by the same user: entries, keys, counter and versions survive.
    void version2WriteThenRead_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("2.0") << QStringLiteral("2.0");
        QTest::newRow("2.1") << QStringLiteral("2.1");
    }

    void version2WriteThenRead()
    {
        QFETCH(QString, apiVersion);
        useApi(apiVersion);
        const auto metadata = fresh(_alice);
        QVERIFY(metadata && metadata->isValid());
        // The names have a space before the extension, a leading dot and an inner space, all of
        // which have to survive unchanged; a reader that trimmed or normalised names would fail
        // the comparisons below.
        const auto file = fileEntry(QStringLiteral("report .pdf"), "application/pdf");
        const auto folder = fileEntry(QStringLiteral(".hidden dir"), QByteArray());
        QVERIFY(metadata->addEncryptedFile(file));
        QVERIFY(metadata->addEncryptedFile(folder));
        const auto written = write(*metadata);
        QVERIFY(!written.reply.isEmpty());
        QVERIFY(!written.signature.isEmpty());
        // The same status is expected for API 2.0 and 2.1, because both versions share one status
        // value; versionToStatus checks that mapping directly.
        QCOMPARE(metadata->encryptedMetadataEncryptionStatus(),
            EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);

        const auto inner = innerOf(written.reply);
        QCOMPARE(inner[QStringLiteral("version")].toString(), apiVersion);
        QCOMPARE(inner[QStringLiteral("users")].toArray().size(), 1);
        // the ciphertext carries the nonce after "|" and the nonce is repeated on its own
        const auto metadataObj = inner[QStringLiteral("metadata")].toObject();
        // Section 1 onwards is everything behind the first separator, so "abc|xyz" gives "xyz",
        // which has to equal the separate nonce field.
        QCOMPARE(metadataObj[QStringLiteral("ciphertext")].toString().section(QLatin1Char('|'), 1),
            metadataObj[QStringLiteral("nonce")].toString());

        const auto read = load(_alice, written.reply, written.signature);
        QVERIFY(read);
        QVERIFY(read->isValid());
        QCOMPARE(read->existingMetadataVersion(),
            apiVersion == QStringLiteral("2.1") ? Version::Version2_1 : Version::Version2_0);
        QCOMPARE(read->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
        // The counter read is the one stored in the document, and the next one to be written is
        // one higher: 1 was read, 2 comes next. The rollback check in signatureAndTrustFailures
        // relies on this growth.
        QCOMPARE(read->counter(), quint64(1));
        QCOMPARE(read->newCounter(), quint64(2));
        QCOMPARE(read->keyChecksums(), metadata->keyChecksums());
        const auto files = read->files();
        QCOMPARE(files.size(), 2);
        // The order of the entries after reading is not assumed, so file and folder are told apart
        // by isDirectory(). Were both entries files or both folders, the checks on mimetype and
        // isDirectory() below would fail. The references point into the local list and are valid
        // as long as it is.
        const auto &readFile = files[0].isDirectory() ? files[1] : files[0];
        const auto &readFolder = files[0].isDirectory() ? files[0] : files[1];
        QCOMPARE(readFile.originalFilename, file.originalFilename);
        QCOMPARE(readFile.encryptedFilename, file.encryptedFilename);
        QCOMPARE(readFile.encryptionKey, file.encryptionKey);
        QCOMPARE(readFile.initializationVector, file.initializationVector);
        QCOMPARE(readFile.authenticationTag, file.authenticationTag);
        QCOMPARE(readFile.mimetype, file.mimetype);
        QVERIFY(readFolder.isDirectory());
        QCOMPARE(readFolder.originalFilename, folder.originalFilename);

        // A second write of what was read carries the next counter and reads back again.
        const auto rewritten = write(*read);
        const auto reread = load(_alice, rewritten.reply, rewritten.signature);
        QVERIFY(reread && reread->isValid());
        QCOMPARE(reread->counter(), quint64(2));
    }

    // Sharing: a second user can read; a removed user can no longer; the key rotates and old checksums stay.
    void usersShareAndLoseTheKey()
    {
        const auto metadata = fresh(_alice);
        QVERIFY(metadata && metadata->isValid());
        const auto firstKey = metadata->binaryMetadataKeyForEncryption();
        // Adding a user replaces the metadata key but keeps the checksum of the old one, so the
        // set grows with each change of users: one at the start, two after bob is added, three
        // after he is removed.
        QVERIFY(metadata->addUser(QStringLiteral("bob"), QSslCertificate(_bobKeys.certificatePem, QSsl::Pem),
            FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
        QVERIFY(metadata->binaryMetadataKeyForEncryption() != firstKey);
        QCOMPARE(metadata->keyChecksums().size(), 2);
        QVERIFY(metadata->addEncryptedFile(fileEntry(QStringLiteral("a.txt"))));
        auto written = write(*metadata);
        const auto readByBob = load(_bob, written.reply, written.signature);
        QVERIFY(readByBob && readByBob->isValid());
        QCOMPARE(readByBob->files().size(), 1);

        // refusals leave the keys alone
        const auto keyBefore = metadata->binaryMetadataKeyForEncryption();
        // An empty name and a null certificate are refused before anything changes. Had a refused
        // call still rotated the key, the comparison with keyBefore would fail.
        QVERIFY(!metadata->addUser(QString(), QSslCertificate(_bobKeys.certificatePem, QSsl::Pem),
            FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
        QVERIFY(!metadata->addUser(
            QStringLiteral("carol"), QSslCertificate(), FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
        QCOMPARE(metadata->binaryMetadataKeyForEncryption(), keyBefore);

        // The removal has to rotate the key as well, otherwise bob could go on reading new
        // documents with the key he already holds. His next read still gives an object, but one
        // that is not valid.
        QVERIFY(metadata->removeUser(QStringLiteral("bob")));
        QCOMPARE(metadata->keyChecksums().size(), 3);
        written = write(*metadata);
        const auto readByBobAgain = load(_bob, written.reply, written.signature);
        QVERIFY(readByBobAgain);
        QVERIFY(!readByBobAgain->isValid());
        const auto readByAlice = load(_alice, written.reply, written.signature);
        QVERIFY(readByAlice && readByAlice->isValid());
    }

    // Documents that must not be trusted, each a small change of a good one.
    void signatureAndTrustFailures_data()
    {
        // The second string is what the test body compares with, and it can differ from the row's
        // name, as in "signed content changed" and "changed". A value that matches no branch would
        // leave the good document untouched, and the final check for a refusal would then fail.
        QTest::addColumn<QString>("attack");
        QTest::newRow("empty signature") << QStringLiteral("empty signature");
        QTest::newRow("foreign signer") << QStringLiteral("foreign signer");
        QTest::newRow("signed content changed") << QStringLiteral("changed");
        QTest::newRow("current user removed") << QStringLiteral("user removed");
        QTest::newRow("own certificate swapped") << QStringLiteral("certificate swapped");
        QTest::newRow("counter rollback") << QStringLiteral("rollback");
        QTest::newRow("v1 document with signature") << QStringLiteral("downgrade");
        QTest::newRow("untrusted user added") << QStringLiteral("untrusted user");
        QTest::newRow("certificate listed under another name") << QStringLiteral("misnamed certificate");
    }

    void signatureAndTrustFailures()
    {
        QFETCH(QString, attack);
        // Alice shares with bob; every attack below is aimed at alice reading the folder.
        const auto metadata = fresh(_alice);
        QVERIFY(metadata && metadata->isValid());
        QVERIFY(metadata->addUser(QStringLiteral("bob"), QSslCertificate(_bobKeys.certificatePem, QSsl::Pem),
            FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
        QVERIFY(metadata->addEncryptedFile(fileEntry(QStringLiteral("a.txt"))));
        auto written = write(*metadata);
        QVERIFY(!written.reply.isEmpty());
        // the untouched document is fine
        const auto good = load(_alice, written.reply, written.signature);
        // Without this check a row could pass for the wrong reason, because a document that was
        // broken from the start would be refused as well.
        QVERIFY(good && good->isValid());

        auto reply = written.reply;
        auto signature = written.signature;
        auto info = RootEncryptedFolderInfo::makeDefault();
        if (attack == QStringLiteral("empty signature")) {
            signature.clear();
        } else if (attack == QStringLiteral("foreign signer")) {
            // Mallory's certificate is issued by the server's authority, but she is not in the
            // folder's user list. The document is unchanged and her signature over it is genuine,
            // so it is the missing membership that has to lead to the refusal.
            signature = signAs(_mallory, reply);
        } else if (attack == QStringLiteral("changed")) {
            auto inner = innerOf(reply);
            // The new value is itself a supported version, and version2WriteThenRead shows that
            // such documents load. Only the old signature no longer matches the content.
            inner[QStringLiteral("version")] = QStringLiteral("2.1");
            reply = innerReply(inner);
        } else if (attack == QStringLiteral("user removed")) {
            // bob drops alice and signs correctly: alice must not take it as her folder's state
            const auto byBob = load(_bob, written.reply, written.signature);
            // Bob is a listed user, so his read succeeds and the signature on his rewrite is
            // genuine. The reader can't rely on the signature alone and has to notice that her own
            // entry is gone.
            QVERIFY(byBob && byBob->isValid());
            QVERIFY(byBob->removeUser(QStringLiteral("alice")));
            const auto rewritten = write(*byBob);
            reply = rewritten.reply;
            signature = rewritten.signature;
        } else if (attack == QStringLiteral("certificate swapped")) {
            // bob lists his own certificate under alice's name
            const auto byBob = load(_bob, written.reply, written.signature);
            QVERIFY(byBob && byBob->isValid());
            // The model lets bob do this: addUser returns true for a name that is already listed.
            // The protection therefore lies with the reader, who has to compare the certificate
            // listed under her name with her own.
            QVERIFY(byBob->addUser(QStringLiteral("alice"), QSslCertificate(_bobKeys.certificatePem, QSsl::Pem),
                FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
            const auto rewritten = write(*byBob);
            reply = rewritten.reply;
            signature = rewritten.signature;
        } else if (attack == QStringLiteral("untrusted user") || attack == QStringLiteral("misnamed certificate")) {
            // bob, a listed user, signs a list with a stranger's self-signed certificate in it, or with
            // mallory's genuine certificate under another user's name: both would get the key on the next write
            const auto byBob = load(_bob, written.reply, written.signature);
            QVERIFY(byBob && byBob->isValid());
            const auto untrusted = attack == QStringLiteral("untrusted user");
            // Two different gaps are tested. Eve's certificate is vouched for by nobody, while
            // mallory's is properly issued but listed as "carol", so checking the issuer without
            // comparing the name would let it through.
            QVERIFY(byBob->addUser(untrusted ? QStringLiteral("eve") : QStringLiteral("carol"),
                QSslCertificate(untrusted ? _eveKeys.certificatePem : _malloryKeys.certificatePem, QSsl::Pem),
                FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
            const auto rewritten = write(*byBob);
            reply = rewritten.reply;
            signature = rewritten.signature;
        } else if (attack == QStringLiteral("rollback")) {
            // The document's counter of 1 is below the 2 already seen, so it is older than the
            // known state. The comparison is strict: counterEqualToTheHighestSeenIsAccepted shows
            // that an equal counter still loads.
            info.counter = 2; // a document with counter 2 was seen before; this one has 1
        } else if (attack == QStringLiteral("downgrade")) {
            // The signature of the version-2 document is left in place while the content now
            // claims to be 1.2. Genuine version-1 documents are loaded with an empty signature
            // elsewhere in these tests, so the two together must not be accepted.
            const QJsonObject inner { { QStringLiteral("metadata"),
                QJsonObject {
                    { QStringLiteral("version"), 1.2 }, { QStringLiteral("metadataKey"), QStringLiteral("x") } } } };
            reply = innerReply(inner);
        }
        const auto read = load(_alice, reply, signature, FolderMetadata::FolderType::Root, info);
        // Even a refused document has to announce that its setup is complete, otherwise load()
        // would have returned null. It must also show no files, so that a caller who forgets
        // isValid() does not work with untrusted entries.
        QVERIFY(read);
        QVERIFY(!read->isValid());
        QVERIFY(read->files().isEmpty());
    }

    // Which listed certificates a reader trusts: one signed by the server's key (fetched when it is not known
    // yet), one pinned in the keychain (written there, or read back by a later run), and nothing else.
    void listedUsersMustBeTrusted_data()
    {
        // "trust" says how the reader comes to know certificates, "stranger" selects self-signed
        // eve instead of issued bob, and "valid" is expected both from the certificate check and
        // from the whole document. In the "none" row the server key would have to be fetched, but
        // no server answers, so even bob's genuine certificate stays untrusted.
        QTest::addColumn<QString>("trust");
        QTest::addColumn<bool>("stranger");
        QTest::addColumn<bool>("valid");
        QTest::newRow("signed by the server key") << QStringLiteral("server key") << false << true;
        QTest::newRow("server key not to be had") << QStringLiteral("none") << false << false;
        QTest::newRow("self-signed stranger") << QStringLiteral("server key") << true << false;
        QTest::newRow("stranger pinned when written") << QStringLiteral("written") << true << true;
        QTest::newRow("stranger pinned, read back") << QStringLiteral("read back") << true << true;
        QTest::newRow("other certificate pinned") << QStringLiteral("other pinned") << true << false;
    }

    void listedUsersMustBeTrusted()
    {
        QFETCH(QString, trust);
        QFETCH(bool, stranger);
        QFETCH(bool, valid);
        const auto listedName = stranger ? QStringLiteral("eve") : QStringLiteral("bob");
        const QSslCertificate listed(stranger ? _eveKeys.certificatePem : _bobKeys.certificatePem, QSsl::Pem);
        const auto metadata = fresh(_alice);
        QVERIFY(metadata && metadata->isValid());
        // Alice can list eve without any pin, as addUser returns true here for a self-signed
        // certificate. Trust is judged when the document is read.
        QVERIFY(metadata->addUser(listedName, listed, FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
        const auto written = write(*metadata);
        QVERIFY(!written.reply.isEmpty());

        // the reader is alice again, as a later run that has not fetched the server's key
        const auto reader
            = makeUser(_alice->davUser(), _aliceKeys, QStringLiteral("2.0"), trust == QStringLiteral("server key"));
        auto *e2e = reader->e2e();
        if (trust == QStringLiteral("written") || trust == QStringLiteral("read back")
            || trust == QStringLiteral("other pinned")) {
            // For "other pinned" a second self-signed pair is made under the same name. A check
            // that compared only names, and not the certificate itself, would wrongly trust the
            // listed one.
            const auto pinned = trust == QStringLiteral("other pinned")
                ? QSslCertificate(E2eTest::makeSelfSignedKeyPair(listedName).certificatePem, QSsl::Pem)
                : listed;
            // The spy is attached before the write starts, so a completion reported during the
            // call is counted too; the count is looked at before waiting for the same reason as in
            // waitForSetup.
            QSignalSpy stored(e2e, &ClientSideEncryption::certificateWriteComplete);
            e2e->writeCertificate(listedName, pinned);
            QVERIFY(stored.count() == 1 || stored.wait(20000));
        }
        auto trusting = reader;
        if (trust == QStringLiteral("read back")) {
            // A second account object stands for the later run. It does not know the server's key
            // and, as the next check shows, does not trust the certificate yet, so the trust it
            // gains can only come from what the keychain returns.
            trusting = makeUser(_alice->davUser(), _aliceKeys, QStringLiteral("2.0"), false);
            QVERIFY(!trusting->e2e()->isCertificateTrusted(listed));
            QSignalSpy fetched(trusting->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
            trusting->e2e()->fetchCertificateFromKeyChain(listedName);
            QVERIFY(fetched.count() == 1 || fetched.wait(20000));
            QCOMPARE(fetched.constFirst().at(0).value<QSslCertificate>(), listed);
        }
        // The trust decision is checked by itself first and then through a full load, so a failure
        // shows whether the certificate check or its use by the metadata is at fault.
        QCOMPARE(trusting->e2e()->isCertificateTrusted(listed), valid);
        const auto read = load(trusting, written.reply, written.signature);
        QVERIFY(read);
        QCOMPARE(read->isValid(), valid);
        // The user list is filled in even when the document is refused. A name in folderUsers() is
        // therefore no sign of trust; isValid() has to be asked first.
        QCOMPARE(read->folderUsers().contains(listedName), true);
    }

    // A nested folder read with keys handed over from its top folder: only a trusted signer is accepted.
    void nestedFolderSignerMustBeTrusted_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the reader") << QStringLiteral("alice") << true;
        QTest::newRow("a user signed by the server key") << QStringLiteral("bob") << true;
        QTest::newRow("a self-signed stranger") << QStringLiteral("eve") << false;
    }

    void nestedFolderSignerMustBeTrusted()
    {
        QFETCH(QString, signer);
        QFETCH(bool, valid);
        const auto top = fresh(_alice);
        QVERIFY(top && top->isValid());
        const auto key = top->binaryMetadataKeyForEncryption();
        // Stands for what a top folder hands down to its nested folders: its key, given for both
        // key arguments because nothing has been rotated, and the checksums that confirm it.
        const RootEncryptedFolderInfo info(QString(), key, key, top->keyChecksums());
        // All three writers get the same key and checksums, so each can produce a document that
        // decrypts correctly. What separates the rows is the signer's certificate, which means
        // that holding the key is not enough. Eve's account is built here because init() does not
        // make one.
        const auto writer = signer == QStringLiteral("alice") ? _alice
            : signer == QStringLiteral("bob")                 ? _bob
                                                              : makeUser(signer, _eveKeys, QStringLiteral("2.0"));
        const auto nested = load(writer, {}, {}, FolderMetadata::FolderType::Nested, info);
        QVERIFY(nested && nested->isValid());
        QVERIFY(nested->addEncryptedFile(fileEntry(QStringLiteral("inner.txt"))));
        const auto written = write(*nested);
        QVERIFY(!written.signature.isEmpty());
        // The top folder lists only alice, and the info handed over carries no user list. Bob's
        // document is accepted because the server's key vouches for his certificate.
        const auto read = load(_alice, written.reply, written.signature, FolderMetadata::FolderType::Nested, info);
        QVERIFY(read);
        QCOMPARE(read->isValid(), valid);
        QCOMPARE(read->files().size(), valid ? 1 : 0);
    }

    void counterEqualToTheHighestSeenIsAccepted()
    {
        const auto metadata = fresh(_alice);
        const auto written = write(*metadata);
        auto info = RootEncryptedFolderInfo::makeDefault();
        // The written document carries counter 1, so this is the ordinary case of reading the same
        // state twice. Refusing equality would make an unchanged folder unreadable after its first
        // load.
        info.counter = 1;
        const auto read = load(_alice, written.reply, written.signature, FolderMetadata::FolderType::Root, info);
        QVERIFY(read && read->isValid());
    }

    // A nested folder has no keys of its own: it is read with the top folder's key and checksums; without
    // checksums a version-2 document does not verify.
    void nestedFolderNeedsTheTopFolderChecksums_data()
    {
        QTest::addColumn<bool>("withChecksums");
        QTest::addColumn<bool>("valid");
        QTest::newRow("checksum of the key") << true << true;
        QTest::newRow("no checksums") << false << false;
    }

    void nestedFolderNeedsTheTopFolderChecksums()
    {
        QFETCH(bool, withChecksums);
        QFETCH(bool, valid);
        const auto top = fresh(_alice);
        QVERIFY(top && top->isValid());
        const auto key = top->binaryMetadataKeyForEncryption();
        // The writer gets the full set of checksums in both rows. Only readInfo further down
        // differs, so the result depends on the reader's side alone.
        const RootEncryptedFolderInfo writeInfo(QString(), key, key, top->keyChecksums());
        const auto nested = load(_alice, {}, {}, FolderMetadata::FolderType::Nested, writeInfo);
        QVERIFY(nested && nested->isValid());
        QVERIFY(nested->addEncryptedFile(fileEntry(QStringLiteral("inner.txt"))));
        const auto written = write(*nested);
        QVERIFY(!written.reply.isEmpty());
        QVERIFY(!innerOf(written.reply).contains(QStringLiteral("users")));

        // The correct key is handed over in both rows. With an empty checksum set there is nothing
        // to confirm the key against, and the document is refused even though it could be
        // decrypted.
        const RootEncryptedFolderInfo readInfo(
            QString(), key, key, withChecksums ? top->keyChecksums() : QSet<QByteArray>());
        const auto read = load(_alice, written.reply, written.signature, FolderMetadata::FolderType::Nested, readInfo);
        QVERIFY(read);
        QCOMPARE(read->isValid(), valid);
        QCOMPARE(read->files().size(), valid ? 1 : 0);

        // a nested folder's document that lists users, read as nested, is refused
        const auto asTop = write(*top);
        const auto wrongType = load(_alice, asTop.reply, asTop.signature, FolderMetadata::FolderType::Nested, readInfo);
        QVERIFY(wrongType && !wrongType->isValid());
    }

    void writerRefusals()
    {
        const auto metadata = fresh(_alice);
        // The name rule tested in plainNameRule applies when an entry is added too, so a name with
        // a slash does not get into a document through the writer.
        QVERIFY(!metadata->addEncryptedFile(fileEntry(QStringLiteral("a/b"))));
        QVERIFY(!metadata->removeEncryptedFile(QStringLiteral("missing")));
        // replace by plain name
        QVERIFY(metadata->addEncryptedFile(fileEntry(QStringLiteral("same"))));
        // Both entries have the plain name "same" but different encrypted names. The count of 1
        // shows that the second replaced the first, and the encrypted name shows which of the two
        // was kept.
        auto second = fileEntry(QStringLiteral("same"));
        QVERIFY(metadata->addEncryptedFile(second));
        QCOMPARE(metadata->files().size(), 1);
        QCOMPARE(metadata->files().first().encryptedFilename, second.encryptedFilename);
        // no users left: nothing is written
        QVERIFY(metadata->removeUser(QStringLiteral("alice")));
        QVERIFY(metadata->encryptedMetadata().isEmpty());
        // an unknown API major is not written at all
        const auto other = fresh(_alice);
        // The object was created while the account still reported 2.0, so the refusal shows that
        // the version is looked up when writing and not fixed at creation.
        _alice->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("3.0")));
        QVERIFY(other->encryptedMetadata().isEmpty());
    }

    // File-drop entries: another party drops a file for alice; alice moves it among her files.
    void fileDropEntries_data()
    {
        // "entries" is the count after loading. An entry for other users is skipped without harm,
        // an empty nonce makes the whole document invalid, and a missing mimetype goes unnoticed
        // until the entry is moved.
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("entries");
        QTest::newRow("for alice") << QStringLiteral("alice") << true << 1;
        QTest::newRow("only other users") << QStringLiteral("others") << true << 0;
        QTest::newRow("empty nonce") << QStringLiteral("empty nonce") << false << 0;
        QTest::newRow("no mimetype") << QStringLiteral("no mimetype") << true << 1;
    }

    void fileDropEntries()
    {
        QFETCH(QString, variant);
        QFETCH(bool, valid);
        QFETCH(int, entries);
        const auto metadata = fresh(_alice);
        const auto written = write(*metadata);

        const auto dropKey = QByteArray(16, 'D');
        const auto nonce = QByteArray(16, 'N');
        QJsonObject fileObj { { QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'K').toBase64()) },
            { QStringLiteral("filename"), QStringLiteral("dropped.txt") },
            { QStringLiteral("nonce"), QString::fromLatin1(QByteArray(16, 'I').toBase64()) },
            { QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 'T').toBase64()) } };
        if (variant != QStringLiteral("no mimetype")) {
            fileObj.insert(QStringLiteral("mimetype"), QStringLiteral("text/plain"));
        }
        // the drop is made as the dropping party makes it: gzip, then AES-GCM under the drop key
        QByteArray tag;
        const auto cipher = EncryptionHelper::gzipThenEncryptData(
            dropKey, QJsonDocument(fileObj).toJson(QJsonDocument::Compact), nonce, tag);
        QVERIFY(!cipher.isEmpty());
        // For "others" the entry names bob while the drop key is still encrypted for alice. She
        // could decrypt it, so the expected count of 0 shows that the reader goes by the user ID
        // and does not simply try the key.
        const auto userId = variant == QStringLiteral("others") ? QStringLiteral("bob") : QStringLiteral("alice");
        const QJsonObject entry { { QStringLiteral("ciphertext"), QString::fromLatin1(cipher.toBase64()) },
            { QStringLiteral("nonce"),
                variant == QStringLiteral("empty nonce") ? QString() : QString::fromLatin1(nonce.toBase64()) },
            { QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64()) },
            { QStringLiteral("users"),
                QJsonArray { QJsonObject { { QStringLiteral("userId"), userId },
                    { QStringLiteral("encryptedFiledropKey"),
                        QString::fromLatin1(rsaOaepEncrypt(_aliceKeys.certificatePem, dropKey).toBase64()) } } } } };
        auto inner = innerOf(written.reply);
        // The entry's name inside the file-drop object, "drop-1", becomes the encrypted filename
        // once the entry has been moved among the files.
        inner.insert(QStringLiteral("filedrop"), QJsonObject { { QStringLiteral("drop-1"), entry } });

        // the file-drop part is not signed: the writer's signature still holds
        const auto read = load(_alice, innerReply(inner), written.signature);
        QVERIFY(read);
        QCOMPARE(read->isValid(), valid);
        QCOMPARE(read->fileDropEntries().size(), entries);
        if (!valid) {
            return;
        }
        QCOMPARE(read->isFileDropPresent(), entries > 0);
        if (variant == QStringLiteral("no mimetype")) {
            // A move that fails must leave both sides as they were: the entry remains in the file
            // drop and no half-filled file appears in the list.
            QVERIFY(!read->moveFromFileDropToFiles());
            QVERIFY(read->isFileDropPresent());
            QVERIFY(read->files().isEmpty());
            return;
        }
        if (entries == 0) {
            // With nothing to move the call returns false as well, so false does not necessarily
            // mean a damaged entry.
            QVERIFY(!read->moveFromFileDropToFiles());
            return;
        }
        QVERIFY(read->moveFromFileDropToFiles());
        QVERIFY(!read->isFileDropPresent());
        QCOMPARE(read->files().size(), 1);
        QCOMPARE(read->files().first().originalFilename, QStringLiteral("dropped.txt"));
        QCOMPARE(read->files().first().encryptedFilename, QStringLiteral("drop-1"));
        QCOMPARE(read->files().first().encryptionKey, QByteArray(16, 'K'));
    }

    void versionTable_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Version>("expected");
        // Takes a JSON value so that a number, a text or a bool can stand in the same place, in
        // the metadata object where version 1 keeps its version.
        const auto inMetadata = [](const QJsonValue &v) {
            return innerReply(
                QJsonObject { { QStringLiteral("metadata"), QJsonObject { { QStringLiteral("version"), v } } } });
        };
        // Takes raw JSON text instead of a value, so each row controls the exact spelling, such as
        // 2 against "2". The metadata object is present but has no version, which leaves the
        // top-level field to decide.
        const auto atTop = [](const QByteArray &versionJson) {
            return ocsReply(QByteArray("{\"metadata\":{},\"version\":") + versionJson + "}");
        };
        QTest::newRow("metadata 1.2 number") << inMetadata(1.2) << Version::Version1_2;
        QTest::newRow("metadata 2 number") << inMetadata(2) << Version::Version2_0;
        QTest::newRow("metadata 1 number") << inMetadata(1) << Version::Version1;
        QTest::newRow("metadata 2.1 text") << inMetadata(QStringLiteral("2.1")) << Version::Version2_1;
        // A value of the wrong type counts as version 1, like the unknown "2.3", a missing
        // document and an empty reply in the rows further down. The fallback is not
        // VersionUndefined.
        QTest::newRow("metadata bool") << inMetadata(true) << Version::Version1;
        QTest::newRow("top 2.0 text") << atTop("\"2.0\"") << Version::Version2_0;
        QTest::newRow("top 2 text") << atTop("\"2\"") << Version::Version2_0;
        QTest::newRow("top 2 integer") << atTop("2") << Version::Version2_0;
        QTest::newRow("top 2.1 number") << atTop("2.1") << Version::Version2_1;
        // 4294967298 is 2^32 + 2. Cut down to 32 bits it would become 2 and pass for version 2.0,
        // so the expected Version1 proves that the number is not truncated.
        QTest::newRow("top 64-bit integer") << atTop("4294967298") << Version::Version1;
        QTest::newRow("top 2.3 text") << atTop("\"2.3\"") << Version::Version1;
        QTest::newRow("top 1.1 text") << atTop("\"1.1\"") << Version::Version1;
        QTest::newRow("no meta-data") << QByteArray("{\"ocs\":{\"data\":{}}}") << Version::Version1;
        QTest::newRow("empty") << QByteArray() << Version::Version1;
    }

    void versionTable()
    {
        QFETCH(QByteArray, reply);
        QFETCH(Version, expected);
        QCOMPARE(FolderMetadata::setupVersionFromExistingMetadata(reply), expected);
    }

    void versionToStatus()
    {
        using S = EncryptionStatusEnums::ItemEncryptionStatus;
        // The mapping is not reversible for every value: 2.1 ends up in the status named after
        // 2.0, so converting a version to a status and back can lose the minor version.
        QCOMPARE(
            FolderMetadata::fromMedataVersionToItemEncryptionStatus(Version::Version2_1), S::EncryptedMigratedV2_0);
        QCOMPARE(
            FolderMetadata::fromMedataVersionToItemEncryptionStatus(Version::Version1_2), S::EncryptedMigratedV1_2);
        QCOMPARE(FolderMetadata::fromMedataVersionToItemEncryptionStatus(Version::VersionUndefined), S::NotEncrypted);
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(S::Encrypted), Version::Version1);
        QCOMPARE(FolderMetadata::fromItemEncryptionStatusToMedataVersion(S::NotEncrypted), Version::VersionUndefined);
    }

    void plainNameRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("report.pdf") << true;
        QTest::newRow("inner spaces") << QStringLiteral("my file .txt") << true;
        QTest::newRow("leading dot") << QStringLiteral(".bashrc") << true;
        // Only "." and ".." have a special meaning as path components. Three dots are an ordinary
        // name, so a rule that refused every name made of dots would be too strict.
        QTest::newRow("three dots") << QStringLiteral("...") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("traversal") << QStringLiteral("../etc") << false;
        // The backslash separates directories on Windows, so it is refused just like the slash.
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        // The name is three characters long with a nul in the middle. Passed on as a C string it
        // would end after "a" and point to a different file than the one that was checked.
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")) << false;
    }

    void plainNameRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(FolderMetadata::isOriginalFilenameValid(name), valid);
    }

    // A document naming a file "../x" is refused as a whole when read.
    void readRefusesUnsafeNames()
    {
        const auto metadata = fresh(_alice);
        QVERIFY(metadata->addEncryptedFile(fileEntry(QStringLiteral("x"))));
        const auto written = write(*metadata);
        // decrypt, change, re-encrypt with the key, re-sign as alice: only the name is bad
        const auto key = metadata->binaryMetadataKeyForEncryption();
        auto inner = innerOf(written.reply);
        auto metadataObj = inner[QStringLiteral("metadata")].toObject();
        // The nonce is kept for the new encryption further down, so the separate nonce field and
        // the part behind the separator still agree without further changes.
        const auto nonce = QByteArray::fromBase64(metadataObj[QStringLiteral("nonce")].toString().toLatin1());
        const auto payloadBytes = EncryptionHelper::decryptThenUnGzipData(key,
            QByteArray::fromBase64(
                metadataObj[QStringLiteral("ciphertext")].toString().section(QLatin1Char('|'), 0, 0).toLatin1()),
            nonce);
        auto payload = QJsonDocument::fromJson(payloadBytes).object();
        // Maps an encrypted name to a plain one and replaces the whole folder list. The file "x"
        // stays in the payload, and it must not be enough to make the document acceptable.
        payload[QStringLiteral("folders")] = QJsonObject { { QStringLiteral("evil"), QStringLiteral("../x") } };
        QByteArray tag;
        const auto cipher = EncryptionHelper::gzipThenEncryptData(
            key, QJsonDocument(payload).toJson(QJsonDocument::Compact), nonce, tag);
        metadataObj[QStringLiteral("ciphertext")] = QString::fromLatin1(cipher.toBase64() + '|' + nonce.toBase64());
        inner[QStringLiteral("metadata")] = metadataObj;
        const auto reply = innerReply(inner);
        // Signing again is essential: with the old signature the document would be refused for its
        // changed content, and the test would say nothing about the name.
        const auto read = load(_alice, reply, signAs(_alice, reply));
        QVERIFY(read);
        QVERIFY(!read->isValid());
    }

    // ---- version 1 ----

    // The version-1 writer's document reads back (its key in the form the reader unwraps).
    void version1WriteThenRead()
    {
        useApi(QStringLiteral("1.2"));
        const auto metadata = fresh(_alice);
        QVERIFY(metadata && metadata->isValid());
        const auto file = fileEntry(QStringLiteral("old.txt"));
        QVERIFY(metadata->addEncryptedFile(file));
        const auto written = write(*metadata);
        QVERIFY(!written.reply.isEmpty());
        // Version 1 stores its version as a number inside the metadata object, whereas version 2
        // has a text at the top level, as the check after the migration below shows.
        QCOMPARE(innerOf(written.reply)[QStringLiteral("metadata")][QStringLiteral("version")].toDouble(), 1.2);
        QCOMPARE(metadata->encryptedMetadataEncryptionStatus(),
            EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
        // The version-1 document is loaded without a signature and must still be valid, which an
        // empty signature rules out for version 2.
        const auto read = load(_alice, written.reply, {});
        QVERIFY(read);
        QVERIFY(read->isValid());
        QCOMPARE(read->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
        QCOMPARE(read->files().size(), 1);
        QCOMPARE(read->files().first().originalFilename, file.originalFilename);
        QCOMPARE(read->files().first().encryptionKey, file.encryptionKey);
        QVERIFY(read->encryptedMetadataNeedUpdate() == false);
        // on a 2.0 server the same folder needs migrating: once its user is listed it is written as version 2
        useApi(QStringLiteral("2.0"));
        QVERIFY(read->encryptedMetadataNeedUpdate());
        QVERIFY(read->encryptedMetadata().isEmpty()); // a top folder without users is never written
        QVERIFY(read->addUser(QStringLiteral("alice"), QSslCertificate(_aliceKeys.certificatePem, QSsl::Pem),
            FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
        // The first version-2 write of the migrated folder also yields a signature, which the
        // reader now requires. The file that came from the version-1 document has to be carried
        // over.
        const auto migrated = write(*read);
        QVERIFY(!migrated.reply.isEmpty());
        QCOMPARE(innerOf(migrated.reply)[QStringLiteral("version")].toString(), QStringLiteral("2.0"));
        const auto readMigrated = load(_alice, migrated.reply, migrated.signature);
        QVERIFY(readMigrated && readMigrated->isValid());
        QCOMPARE(readMigrated->files().size(), 1);
    }

    // Version-1 documents built here with OpenSSL, as other clients wrote them.
    void legacyFixtures_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("keyForm"); // "metadataKey" or "metadataKeys"
        QTest::addColumn<QString>("checksum"); // "good", "bad", "none"
        QTest::addColumn<bool>("valid");
        // The rows pin down what each version demands. A wrong checksum is fatal in 1.2 but
        // tolerated in 1.1, and the older "metadataKeys" form is accepted in 1.0 but not in 1.2.
        // The form "nothing" matches no branch in the test body, so neither key field is written.
        QTest::newRow("1.2 good checksum")
            << QStringLiteral("1.2") << QStringLiteral("metadataKey") << QStringLiteral("good") << true;
        QTest::newRow("1.2 bad checksum")
            << QStringLiteral("1.2") << QStringLiteral("metadataKey") << QStringLiteral("bad") << false;
        QTest::newRow("1.1 bad checksum")
            << QStringLiteral("1.1") << QStringLiteral("metadataKey") << QStringLiteral("bad") << true;
        QTest::newRow("1.0 metadataKeys, last sorted")
            << QStringLiteral("1.0") << QStringLiteral("metadataKeys") << QStringLiteral("none") << true;
        QTest::newRow("1.0 no keys") << QStringLiteral("1.0") << QStringLiteral("nothing") << QStringLiteral("none")
                                     << false;
        QTest::newRow("1.2 metadataKeys only")
            << QStringLiteral("1.2") << QStringLiteral("metadataKeys") << QStringLiteral("none") << false;
    }

    void legacyFixtures()
    {
        QFETCH(QString, version);
        QFETCH(QString, keyForm);
        QFETCH(QString, checksum);
        QFETCH(bool, valid);
        useApi(QStringLiteral("1.2"));
        const auto key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const auto oldKey = QByteArray::fromHex("ffeeddccbbaa99887766554433221100");

        // entries: names chosen so that UTF-16 order ("Zeta" < "alpha") differs from case-folded order
        const QList<std::pair<QString, QString>> entries { { QStringLiteral("alpha"), QStringLiteral("one.txt") },
            { QStringLiteral("Zeta"), QStringLiteral("two.txt") } };
        QJsonObject files;
        for (const auto &[encrypted, plain] : entries) {
            // Key, plain name and mimetype are encrypted together as one string, while the
            // initialization vector and the tag of the file stand beside it unencrypted.
            const QJsonObject secret { { QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'k').toBase64()) },
                { QStringLiteral("filename"), plain }, { QStringLiteral("mimetype"), QStringLiteral("text/plain") } };
            files.insert(encrypted,
                QJsonObject { { QStringLiteral("encrypted"),
                                  QString::fromLatin1(
                                      legacyStringCipher(key, QJsonDocument(secret).toJson(QJsonDocument::Compact))) },
                    { QStringLiteral("initializationVector"), QString::fromLatin1(QByteArray(16, 'i').toBase64()) },
                    { QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 't').toBase64()) } });
        }
        QJsonObject metadataObj;
        // A 1.0 document is represented by leaving the version out entirely. As versionTable
        // shows, a missing version is read as version 1.
        if (version != QStringLiteral("1.0")) {
            metadataObj.insert(QStringLiteral("version"), version.toDouble());
        }
        QByteArray metadataKeyText;
        if (keyForm == QStringLiteral("metadataKey")) {
            // Under "metadataKey" the key is encoded in Base64 twice before the RSA step, so 16
            // bytes become 24 and then 32 characters; the outermost Base64 only makes the cipher
            // text fit into JSON. The text is kept, because the checksum covers exactly this
            // string.
            metadataKeyText = rsaOaepEncrypt(_aliceKeys.certificatePem, key.toBase64().toBase64()).toBase64();
            metadataObj.insert(QStringLiteral("metadataKey"), QString::fromLatin1(metadataKeyText));
        } else if (keyForm == QStringLiteral("metadataKeys")) {
            // In this older form the key is encoded only once before the RSA step, giving 24
            // characters. Two generations are listed, and the reader has to take the last one,
            // "1"; choosing "0" would yield oldKey and fail the comparison at the end.
            metadataObj.insert(QStringLiteral("metadataKeys"),
                QJsonObject {
                    { QStringLiteral("0"),
                        QString::fromLatin1(rsaOaepEncrypt(_aliceKeys.certificatePem, oldKey.toBase64()).toBase64()) },
                    { QStringLiteral("1"),
                        QString::fromLatin1(rsaOaepEncrypt(_aliceKeys.certificatePem, key.toBase64()).toBase64()) } });
        }
        if (checksum != QStringLiteral("none")) {
            // mnemonic without spaces, encrypted names in UTF-16 order, the key text
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(QByteArrayLiteral("lamptreeriver"));
            // 'Z' is U+005A and 'a' is U+0061, so "Zeta" is hashed first although the entries
            // above list "alpha" first. Hashing in another order gives another checksum, and the
            // good 1.2 document would be refused.
            hash.addData(QByteArrayLiteral("Zeta"));
            hash.addData(QByteArrayLiteral("alpha"));
            hash.addData(metadataKeyText);
            auto value = hash.result().toHex();
            if (checksum == QStringLiteral("bad")) {
                // Replaces the first hex digit with one that is certain to differ: '0' becomes '1'
                // and anything else becomes '0'. The length stays at 64 digits, so the value is
                // wrong but still well formed.
                value[0] = value[0] == '0' ? '1' : '0';
            }
            metadataObj.insert(QStringLiteral("checksum"), QString::fromLatin1(value));
        }
        const auto reply = innerReply(
            QJsonObject { { QStringLiteral("metadata"), metadataObj }, { QStringLiteral("files"), files } });
        const auto read = load(_alice, reply, {});
        QVERIFY(read);
        QCOMPARE(read->isValid(), valid);
        if (valid) {
            QCOMPARE(read->binaryMetadataKeyForDecryption(), key);
            QCOMPARE(read->files().size(), 2);
            QStringList names;
            for (const auto &file : read->files()) {
                names << file.originalFilename;
            }
            // The names are sorted because the order in which the reader returns the entries is
            // not part of what is being tested.
            names.sort();
            QCOMPARE(names, QStringList({ QStringLiteral("one.txt"), QStringLiteral("two.txt") }));
        }
    }

    void legacyFixturesFromScript()
    {
        // Fixtures written once by test/data/e2ee/make_v1_fixtures.py with the openssl command line; the key
        // pair they are made for lives beside them.
        const QString dir = TestPaths::sourceDir() + QStringLiteral("/test/data/e2ee");
        const auto keyPem = E2eTest::readFile(dir + QStringLiteral("/fixture-key.pem"));
        const auto certPem = E2eTest::readFile(dir + QStringLiteral("/fixture-cert.pem"));
        // A missing key pair skips the test instead of failing it. Once the pair exists, a missing
        // document does count as a failure, as the check after reading it shows.
        if (keyPem.isEmpty() || certPem.isEmpty()) {
            QSKIP("fixtures not generated");
        }
        // Replaces the identity that init() gave alice, because the fixtures are encrypted for
        // their own key pair and could not be opened with hers.
        E2eTest::installSoftwareIdentity(_alice->e2e(), { keyPem, certPem }, QStringLiteral("lamp tree  river"));
        _alice->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("1.2")));
        const auto reply = E2eTest::readFile(dir + QStringLiteral("/v1_0-metadatakeys.json"));
        QVERIFY(!reply.isEmpty());
        const auto read = load(_alice, reply, {});
        QVERIFY(read && read->isValid());
        QCOMPARE(read->binaryMetadataKeyForDecryption(), QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        // The document lists no files, so this test is about recovering the metadata key from data
        // made outside this program.
        QCOMPARE(read->files().size(), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed, yet there is an event loop for
// the spies to wait in. The include that follows brings in the generated meta-object code, which a
// Q_OBJECT class defined in a source file requires.
QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "testfoldermetadata.moc"
