/*
 * Creates and checks detached CMS signatures with OpenSSL. Signing yields DER bytes that hold the
 * signer's certificate but not the data; verification takes both, checks the signature first and
 * then looks for the signer among the listed certificates. The unique pointers release the OpenSSL
 * objects on each early return, and the error queue is cleared after failed parse, sign and verify
 * calls so that later code does not read stale errors.
 */
#include "cmssignature.h"

#include "pkey.h"

#include <QLoggingCategory>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcCmsSignature, "brelmont.sync.clientsideencryption", QtInfoMsg)

struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct CmsFree
{
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

X509Ptr x509FromPem(const QByteArray &pem)
{
    Bio bio(pem);
    if (bio.isNull() || pem.isEmpty()) {
        return {};
    }
    return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
}
} // namespace

QByteArray EncryptionHelper::generateSignatureCryptographicMessageSyntax(
    const QSslCertificate &certificate, EVP_PKEY *privateKey, const QByteArray &data)
{
    const auto x509 = x509FromPem(certificate.toPem());
    if (!x509) {
        qCInfo(lcCmsSignature) << "Client certificate is invalid. Could not check it against the server public key";
        ERR_clear_error();
        return {};
    }
    if (!privateKey) {
        return {};
    }
    Bio content(data);
    // CMS_DETACHED leaves the data out of the result, so whoever verifies must supply it again.
    const CmsPtr cms(CMS_sign(x509.get(), privateKey, nullptr, content, CMS_DETACHED));
    if (!cms) {
        ERR_clear_error();
        return {};
    }
    Bio out;
    if (i2d_CMS_bio(out, cms.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    return out.readAll();
}

bool EncryptionHelper::verifySignatureCryptographicMessageSyntax(
    const QByteArray &signature, const QByteArray &data, const QList<QByteArray> &certificatePems)
{
    Bio signatureBio(signature);
    const CmsPtr cms(d2i_CMS_bio(signatureBio, nullptr));
    if (!cms) {
        ERR_clear_error();
        return false;
    }
    Bio content(data);
    // No certificates are passed in, so the signer's comes from the message itself. Success proves
    // only that signature, data and that certificate belong together; the loop below decides
    // whether the certificate is accepted.
    if (CMS_verify(cms.get(), nullptr, nullptr, content, nullptr, CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        return false;
    }
    const auto signerInfos = CMS_get0_SignerInfos(cms.get());
    if (!signerInfos) {
        return false;
    }
    // An unreadable entry is skipped so that it cannot hide a later match. An empty list ends in
    // false.
    for (const auto &pem : certificatePems) {
        const auto x509 = x509FromPem(pem);
        if (!x509) {
            ERR_clear_error();
            continue;
        }
        for (int i = 0; i < sk_CMS_SignerInfo_num(signerInfos); ++i) {
            const auto signerInfo = sk_CMS_SignerInfo_value(signerInfos, i);
            // the signer identifier names issuer and serial only, which anyone can copy into a certificate
            // of their own: the certificate that the signature verified with must be the listed one
            X509 *signerCertificate = nullptr;
            // Lends a pointer that cms still owns, so it must not be freed.
            CMS_SignerInfo_get0_algs(signerInfo, nullptr, &signerCertificate, nullptr, nullptr);
            if (CMS_SignerInfo_cert_cmp(signerInfo, x509.get()) == 0 && signerCertificate
                && X509_cmp(signerCertificate, x509.get()) == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace Quarn
