#include "brelmontsslcertificate.h"
#include "certificateinformation.h"
#include "cmssignature.h"
#include "davjobtestutils.h"
#include "jsonapijob.h"
#include "messagelogtestutils.h"
#include "pkey.h"
#include "userspublickeys.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslError>
#include <QTest>
#include <QUrlQuery>

#include <libp11.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace Quarn;

namespace {

PKey generateRsaKey()
{
    auto ctx = PKeyCtx::forAlgorithm(EVP_PKEY_RSA);
    if (ctx.isNull() || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) <= 0) {
        return {};
    }
    return PKey::generate(ctx);
}

QByteArray privateKeyPem(EVP_PKEY *key)
{
    Bio bio;
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio.readAll();
}

struct CertificateSpec
{
    QByteArray subject = "alice";
    QByteArray issuer = "Brelmont test authority";
    long serial = 1;
    int notBeforeDays = -1;
    int notAfterDays = 365;
    const char *extendedKeyUsage = nullptr;
};

// An X.509 certificate of subjectKey, signed by issuerKey.
QSslCertificate makeCertificate(EVP_PKEY *subjectKey, EVP_PKEY *issuerKey, const CertificateSpec &spec)
{
    X509 *x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), spec.serial);
    X509_gmtime_adj(X509_getm_notBefore(x509), long(spec.notBeforeDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x509), long(spec.notAfterDays) * 86400);
    X509_set_pubkey(x509, subjectKey);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>(spec.subject.constData()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(x509), "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>(spec.issuer.constData()), -1, -1, 0);
    if (spec.extendedKeyUsage) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x509, x509, nullptr, nullptr, 0);
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &v3, NID_ext_key_usage, spec.extendedKeyUsage);
        X509_add_ext(x509, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(x509, issuerKey, EVP_sha256());
    Bio bio;
    PEM_write_bio_X509(bio, x509);
    X509_free(x509);
    return QSslCertificate(bio.readAll(), QSsl::Pem);
}

// A detached signature that does not carry its signer's certificate.
QByteArray signWithoutCertificate(const QSslCertificate &certificate, EVP_PKEY *key, const QByteArray &data)
{
    Bio certificateBio(certificate.toPem());
    X509 *x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    Bio content(data);
    CMS_ContentInfo *cms = CMS_sign(x509, key, nullptr, content, CMS_DETACHED | CMS_NOCERTS);
    Bio out;
    i2d_CMS_bio(out, cms);
    CMS_ContentInfo_free(cms);
    X509_free(x509);
    return out.readAll();
}

} // namespace

class TestE2eCertificates : public QObject
{
    Q_OBJECT

    PKey _authorityKey;
    PKey _aliceKey;
    PKey _malloryKey;
    QSslCertificate _aliceCertificate;
    QSslCertificate _bobCertificate;

private Q_SLOTS:
    void initTestCase()
    {
        _authorityKey = generateRsaKey();
        _aliceKey = generateRsaKey();
        _malloryKey = generateRsaKey();
        QVERIFY(!_authorityKey.isNull() && !_aliceKey.isNull() && !_malloryKey.isNull());
        _aliceCertificate = makeCertificate(_aliceKey, _authorityKey, {});
        _bobCertificate = makeCertificate(_malloryKey, _authorityKey, { "bob", "Brelmont test authority", 2 });
        QVERIFY(!_aliceCertificate.isNull());
    }

    // --- key handles

    void testKeyHandles()
    {
        const auto pem = privateKeyPem(_aliceKey);
        QVERIFY(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
        Bio privateBio(pem);
        auto key = PKey::fromPemPrivateKey(privateBio);
        QVERIFY(!key.isNull());
        QCOMPARE(EVP_PKEY_eq(key, _aliceKey), 1);

        // moves hand the key on; the moved-from handle frees nothing
        PKey moved(std::move(key));
        QVERIFY(key.isNull());
        QVERIFY(!moved.isNull());
        PKey assigned;
        assigned = std::move(moved);
        QVERIFY(moved.isNull());
        QCOMPARE(EVP_PKEY_eq(assigned, _aliceKey), 1);

        Bio garbage(QByteArray("not a key"));
        QVERIFY(PKey::fromPemPrivateKey(garbage).isNull());
        Bio empty;
        QVERIFY(PKey::fromPemPublicKey(empty).isNull());
        QVERIFY(PKey::fromTokenPrivateKey(nullptr).isNull());
        QVERIFY(PKey::generate(nullptr).isNull());
    }

    // --- certificate information

    void testDefaultAndCleared()
    {
        const CertificateInformation empty;
        QVERIFY(!empty.canEncrypt());
        QVERIFY(!empty.canDecrypt());
        QVERIFY(!empty.userCertificateNeedsMigration());
        QVERIFY(empty.certificate().isNull());

        CertificateInformation software(
            CertificateInformation::SoftwareBrelmontCertificate, privateKeyPem(_aliceKey), _aliceCertificate);
        QVERIFY(software.canEncrypt());
        QVERIFY(software.canDecrypt());
        QCOMPARE(software.sha256Fingerprint().size(), 44);

        auto copy = software;
        QVERIFY(copy.canEncrypt());
        copy.clear();
        QVERIFY(!copy.canEncrypt());
        QVERIFY(!copy.canDecrypt());
        QVERIFY(copy.certificateExpired() && copy.certificateNotYetValid() && copy.certificateRevoked()
            && copy.certificateInvalid());
        QCOMPARE(copy.certificateType(), CertificateInformation::SoftwareBrelmontCertificate);

        // assignment copies the flags
        software = copy;
        QVERIFY(software.certificateExpired() && software.certificateInvalid());

        // without a certificate (never given one, cleared, or given a null one) an information reports what a
        // null certificate gives, and all of them are the same certificate
        const QSslCertificate null;
        const CertificateInformation givenNull(CertificateInformation::SoftwareBrelmontCertificate, "key", null);
        const QByteArray nullFingerprint = null.digest(QCryptographicHash::Sha256).toBase64();
        const std::initializer_list<const CertificateInformation *> informations { &empty, &copy, &givenNull };
        for (const auto *information : informations) {
            QCOMPARE(information->sha256Fingerprint(), nullFingerprint);
            QVERIFY(information->certificate().isNull());
            QVERIFY(!information->isSelfSigned());
            QVERIFY(*information == empty);
            QVERIFY(!(*information == CertificateInformation(
                          CertificateInformation::SoftwareBrelmontCertificate, {}, _aliceCertificate)));
        }
        QVERIFY(!givenNull.canEncrypt());
        QVERIFY(givenNull.canDecrypt());
    }

    void testSoftwareCertificateIsNotVerified()
    {
        // our own certificates come from the server's authority, unknown to the system: taken as they are
        const auto expired
            = makeCertificate(_aliceKey, _authorityKey, { "alice", "Brelmont test authority", 3, -30, -1 });
        const CertificateInformation information(
            CertificateInformation::SoftwareBrelmontCertificate, privateKeyPem(_aliceKey), expired);
        QVERIFY(!information.certificateExpired() && !information.certificateInvalid());
        QVERIFY(information.canEncrypt());
    }

    void testHardwareCertificateFlags_data()
    {
        QTest::addColumn<int>("notBeforeDays");
        QTest::addColumn<int>("notAfterDays");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("notYetValid");
        QTest::newRow("expired") << -30 << -1 << true << false;
        QTest::newRow("not yet valid") << 10 << 30 << false << true;
        QTest::newRow("current") << -1 << 30 << false << false;
    }

    void testHardwareCertificateFlags()
    {
        QFETCH(int, notBeforeDays);
        QFETCH(int, notAfterDays);
        QFETCH(bool, expired);
        QFETCH(bool, notYetValid);
        const auto certificate = makeCertificate(
            _aliceKey, _authorityKey, { "alice", "Brelmont test authority", 4, notBeforeDays, notAfterDays });

        // a token certificate (the handle is only looked at, never followed, by these members)
        PKCS11_CERT tokenCertificate {};
        MessageLog log;
        const CertificateInformation information(&tokenCertificate, certificate);
        QCOMPARE(information.certificateType(), CertificateInformation::HardwareCertificate);
        QCOMPARE(information.certificateExpired(), expired);
        QCOMPARE(information.certificateNotYetValid(), notYetValid);
        // the test authority is not trusted by the system: the chain is invalid in every case
        QVERIFY(information.certificateInvalid());
        QVERIFY(log.all().contains(QStringLiteral("certificate validation error")));
        QVERIFY(!information.canEncrypt());
        QVERIFY(information.canDecrypt());
        QVERIFY(information.userCertificateNeedsMigration());
    }

    void testEqualityByCertificate()
    {
        const CertificateInformation a(
            CertificateInformation::SoftwareBrelmontCertificate, "key one", _aliceCertificate);
        const CertificateInformation b(
            CertificateInformation::SoftwareBrelmontCertificate, "key two", _aliceCertificate);
        const CertificateInformation c(CertificateInformation::SoftwareBrelmontCertificate, "key one", _bobCertificate);
        QVERIFY(a == b);
        QVERIFY(!(a == c));
    }

    void testValidationErrorsPurpose_data()
    {
        QTest::addColumn<QByteArray>("extendedKeyUsage");
        QTest::addColumn<bool>("invalidPurpose");
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("server only") << QByteArray("serverAuth") << true;
        QTest::newRow("e-mail protection") << QByteArray("emailProtection") << false;
        QTest::newRow("e-mail among others") << QByteArray("clientAuth,emailProtection") << false;
    }

    void testValidationErrorsPurpose()
    {
        QFETCH(QByteArray, extendedKeyUsage);
        QFETCH(bool, invalidPurpose);
        CertificateSpec spec;
        spec.serial = 5;
        spec.extendedKeyUsage = extendedKeyUsage.isEmpty() ? nullptr : extendedKeyUsage.constData();
        const auto certificate = makeCertificate(_aliceKey, _authorityKey, spec);
        const CertificateInformation information(CertificateInformation::SoftwareBrelmontCertificate, {}, certificate);
        const auto errors = information.validationErrors();
        const bool hasInvalidPurpose = std::any_of(errors.begin(), errors.end(),
            [](const QSslError &error) { return error.error() == QSslError::InvalidPurpose; });
        QCOMPARE(hasInvalidPurpose, invalidPurpose);
        // the chain's own errors come too
        QVERIFY(!errors.isEmpty());
    }

    void testKeysOfCertificateInformation()
    {
        const CertificateInformation information(
            CertificateInformation::SoftwareBrelmontCertificate, privateKeyPem(_aliceKey), _aliceCertificate);
        const auto privateKey = information.getEvpPrivateKey();
        const auto publicKey = information.getEvpPublicKey();
        QVERIFY(!privateKey.isNull());
        QVERIFY(!publicKey.isNull());
        QCOMPARE(EVP_PKEY_eq(privateKey, publicKey), 1);

        MessageLog log;
        const CertificateInformation withoutKey(
            CertificateInformation::SoftwareBrelmontCertificate, {}, _aliceCertificate);
        QVERIFY(withoutKey.getEvpPrivateKey().isNull());
        QVERIFY(log.all().contains(QStringLiteral("Private key is empty. Could not encrypt.")));
        const CertificateInformation withoutCertificate;
        QVERIFY(withoutCertificate.getEvpPublicKey().isNull());
        QVERIFY(log.all().contains(QStringLiteral("Public key is null. Could not encrypt.")));
    }

    void testBrelmontSslCertificate()
    {
        const BrelmontSslCertificate empty;
        QVERIFY(empty.get().isNull());
        BrelmontSslCertificate wrapped(_aliceCertificate);
        QCOMPARE(QSslCertificate(wrapped), _aliceCertificate);
        wrapped.get() = _bobCertificate;
        QCOMPARE(wrapped.get(), _bobCertificate);
    }

    // --- CMS signatures

    void testSignatures_data()
    {
        QTest::addColumn<QByteArray>("signedData");
        QTest::addColumn<QList<QByteArray>>("certificates");
        QTest::addColumn<bool>("valid");

        const QByteArray data("eyJtZXRhZGF0YSI6e319");
        const auto alice = _aliceCertificate.toPem();
        const auto bob = _bobCertificate.toPem();
        QTest::newRow("signer listed") << data << QList<QByteArray> { alice } << true;
        QTest::newRow("signer among others") << data << QList<QByteArray> { "garbage", bob, alice } << true;
        QTest::newRow("empty list") << data << QList<QByteArray> {} << false;
        QTest::newRow("signer not listed") << data << QList<QByteArray> { bob } << false;
        QTest::newRow("other bytes") << QByteArray("eyJtZXRhZGF0YSI6e30=") << QList<QByteArray> { alice } << false;
    }

    void testSignatures()
    {
        QFETCH(QByteArray, signedData);
        QFETCH(QList<QByteArray>, certificates);
        QFETCH(bool, valid);
        // the test authority is trusted by nobody: the listed certificate is what counts
        const auto signature = EncryptionHelper::generateSignatureCryptographicMessageSyntax(
            _aliceCertificate, _aliceKey, QByteArray("eyJtZXRhZGF0YSI6e319"));
        QVERIFY(!signature.isEmpty());
        QCOMPARE(
            EncryptionHelper::verifySignatureCryptographicMessageSyntax(signature, signedData, certificates), valid);
    }

    void testSignatureFailures()
    {
        const QByteArray data("document");
        // no usable key, no usable certificate
        QVERIFY(
            EncryptionHelper::generateSignatureCryptographicMessageSyntax(_aliceCertificate, nullptr, data).isEmpty());
        QVERIFY(EncryptionHelper::generateSignatureCryptographicMessageSyntax(QSslCertificate(), _aliceKey, data)
                    .isEmpty());
        // the key must match the certificate
        QVERIFY(EncryptionHelper::generateSignatureCryptographicMessageSyntax(_aliceCertificate, _malloryKey, data)
                    .isEmpty());
        QVERIFY(!EncryptionHelper::verifySignatureCryptographicMessageSyntax(
            "not DER", data, { _aliceCertificate.toPem() }));
    }

    void testSignatureWithoutSignerCertificate()
    {
        const QByteArray data("document");
        const auto signature = signWithoutCertificate(_aliceCertificate, _aliceKey, data);
        QVERIFY(!signature.isEmpty());
        QVERIFY(!EncryptionHelper::verifySignatureCryptographicMessageSyntax(
            signature, data, { _aliceCertificate.toPem() }));
    }

    void testForgedSignerIdentifierRefused()
    {
        // Mallory copies issuer and serial of Alice's certificate into one of her own key and signs with it:
        // the signer identifier then names Alice's certificate, but Alice never signed
        CertificateSpec spec;
        spec.serial = 1;
        const auto forged = makeCertificate(_malloryKey, _malloryKey, spec);
        const QByteArray data("document");
        const auto signature = EncryptionHelper::generateSignatureCryptographicMessageSyntax(forged, _malloryKey, data);
        QVERIFY(!signature.isEmpty());
        QVERIFY(EncryptionHelper::verifySignatureCryptographicMessageSyntax(signature, data, { forged.toPem() }));
        QVERIFY(!EncryptionHelper::verifySignatureCryptographicMessageSyntax(
            signature, data, { _aliceCertificate.toPem() }));
    }

    // --- other users' certificates

    void testUsersCertificatesFromReply_data()
    {
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("nullCertificates");

        QTest::newRow("requested users") << 200 << QStringList { QStringLiteral("alice"), QStringLiteral("bob") }
                                         << QStringList { QStringLiteral("alice"), QStringLiteral("bob") }
                                         << QStringList {};
        QTest::newRow("unrequested user left out") << 200 << QStringList { QStringLiteral("alice") }
                                                   << QStringList { QStringLiteral("alice") } << QStringList {};
        QTest::newRow("missing user missing") << 200 << QStringList { QStringLiteral("alice"), QStringLiteral("carol") }
                                              << QStringList { QStringLiteral("alice") } << QStringList {};
        QTest::newRow("letter case matters")
            << 200 << QStringList { QStringLiteral("Alice") } << QStringList {} << QStringList {};
        QTest::newRow("unparsable certificate")
            << 200 << QStringList { QStringLiteral("dave") } << QStringList { QStringLiteral("dave") }
            << QStringList { QStringLiteral("dave") };
        QTest::newRow("404") << 404 << QStringList { QStringLiteral("alice") } << QStringList {} << QStringList {};
        QTest::newRow("500") << 500 << QStringList { QStringLiteral("alice") } << QStringList {} << QStringList {};
    }

    void testUsersCertificatesFromReply()
    {
        QFETCH(int, statusCode);
        QFETCH(QStringList, requested);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, nullCertificates);

        QJsonObject keys;
        keys.insert(QStringLiteral("alice"), QString::fromLatin1(_aliceCertificate.toPem()));
        keys.insert(QStringLiteral("bob"), QString::fromLatin1(_bobCertificate.toPem()));
        keys.insert(QStringLiteral("dave"), QStringLiteral("-----BEGIN CERTIFICATE-----\nbroken\n"));
        const QJsonObject reply { { QStringLiteral("ocs"),
            QJsonObject { { QStringLiteral("data"), QJsonObject { { QStringLiteral("public-keys"), keys } } } } } };

        const auto certificates = UsersPublicKeys::certificatesFromReply(QJsonDocument(reply), statusCode, requested);
        auto users = certificates.keys();
        users.sort();
        QCOMPARE(users, expected);
        for (auto it = certificates.begin(); it != certificates.end(); ++it) {
            QCOMPARE(it.value().get().isNull(), nullCertificates.contains(it.key()));
        }
        if (certificates.contains(QStringLiteral("alice"))) {
            QCOMPARE(certificates.value(QStringLiteral("alice")).get(), _aliceCertificate);
        }
    }

    void testUsersCertificatesFromServer_data()
    {
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one known, one unknown")
            << QStringList { QStringLiteral("bob"), QStringLiteral("carol") } << QStringList { QStringLiteral("bob") };
        QTest::newRow("both known") << QStringList { QStringLiteral("alice"), QStringLiteral("bob") }
                                    << QStringList { QStringLiteral("alice"), QStringLiteral("bob") };
        // the server answers 404: an empty result, never none
        QTest::newRow("nobody known") << QStringList { QStringLiteral("carol") } << QStringList {};
    }

    void testUsersCertificatesFromServer()
    {
        QFETCH(QStringList, requested);
        QFETCH(QStringList, expected);

        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QJsonObject keys { { QStringLiteral("alice"), QString::fromLatin1(_aliceCertificate.toPem()) },
            { QStringLiteral("bob"), QString::fromLatin1(_bobCertificate.toPem()) } };
        const auto arranged = server.request("POST", server.url(QStringLiteral("__control/e2ee")),
            QJsonDocument(QJsonObject { { QStringLiteral("public_keys"), keys } }).toJson());
        QCOMPARE(arranged.status, 200);

        const auto account = DavJobTest::makeAccount(server.url());
        auto job = UsersPublicKeys::createRequest(
            account, QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"), requested, nullptr);
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(20000));
        const auto certificates = UsersPublicKeys::certificatesFromReply(
            received.first().at(0).toJsonDocument(), received.first().at(1).toInt(), requested);
        auto users = certificates.keys();
        users.sort();
        QCOMPARE(users, expected);

        // the users travel as a JSON array in the query
        const auto requests = DavJobTest::requestsTo(server, QStringLiteral("public-key"));
        QCOMPARE(requests.size(), 1);
        const auto usersJson = QJsonDocument(QJsonArray::fromStringList(requested)).toJson(QJsonDocument::Compact);
        const auto query = requests.first().value(QStringLiteral("query")).toString();
        QVERIFY2(query.contains(QStringLiteral("users=") + QString::fromLatin1(usersJson.toPercentEncoding())),
            qPrintable(query));
        QCOMPARE(requests.first().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    }
};

QTEST_GUILESS_MAIN(TestE2eCertificates)
#include "teste2ecertificates.moc"
