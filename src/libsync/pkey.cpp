/*
 * Ties OpenSSL keys, key contexts, memory BIOs and cipher contexts to the lifetime of C++ objects.
 * Each owner holds one pointer, frees it in its destructor and leaves null behind when moved from.
 * The factories turn a null argument or a failed library call into a null owner, so callers test
 * isNull() instead of catching errors.
 */
#include "pkey.h"

#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <utility>

namespace Quarn {

PKey::~PKey()
{
    EVP_PKEY_free(_pkey);
}

PKey::PKey(PKey &&other) noexcept
    : _pkey(std::exchange(other._pkey, nullptr))
{
}

PKey &PKey::operator=(PKey &&other) noexcept
{
    // Without this test a self-move would free the key and then keep the dangling pointer, to be
    // freed again by the destructor. The other owners here need it for the same reason.
    if (this != &other) {
        EVP_PKEY_free(_pkey);
        _pkey = std::exchange(other._pkey, nullptr);
    }
    return *this;
}

PKey PKey::fromPemPublicKey(BIO *bio)
{
    return bio ? PKey(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr)) : PKey();
}

PKey PKey::fromPemPrivateKey(BIO *bio)
{
    return bio ? PKey(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)) : PKey();
}

PKey PKey::fromTokenPrivateKey(PKCS11_KEY *key)
{
    return key ? PKey(PKCS11_get_private_key(key)) : PKey();
}

PKey PKey::fromTokenPublicKey(PKCS11_KEY *key)
{
    return key ? PKey(PKCS11_get_public_key(key)) : PKey();
}

PKey PKey::generate(EVP_PKEY_CTX *ctx)
{
    EVP_PKEY *pkey = nullptr;
    if (!ctx || EVP_PKEY_keygen(ctx, &pkey) < 1) {
        // Frees whatever a failed call may have left in pkey; null is accepted.
        EVP_PKEY_free(pkey);
        return {};
    }
    return PKey(pkey);
}

EVP_PKEY *PKey::release()
{
    // The caller must free the key from now on; this object is null and its destructor has nothing
    // left to free.
    return std::exchange(_pkey, nullptr);
}

PKeyCtx::~PKeyCtx()
{
    EVP_PKEY_CTX_free(_ctx);
}

PKeyCtx::PKeyCtx(PKeyCtx &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

PKeyCtx &PKeyCtx::operator=(PKeyCtx &&other) noexcept
{
    if (this != &other) {
        EVP_PKEY_CTX_free(_ctx);
        _ctx = std::exchange(other._ctx, nullptr);
    }
    return *this;
}

PKeyCtx PKeyCtx::forAlgorithm(int id)
{
    return PKeyCtx(EVP_PKEY_CTX_new_id(id, nullptr));
}

PKeyCtx PKeyCtx::forKey(EVP_PKEY *pkey)
{
    return pkey ? PKeyCtx(EVP_PKEY_CTX_new(pkey, nullptr)) : PKeyCtx();
}

Bio::Bio()
    : _bio(BIO_new(BIO_s_mem()))
{
}

Bio::Bio(const QByteArray &data)
    : Bio()
{
    if (_bio && !data.isEmpty()) {
        BIO_write(_bio, data.constData(), static_cast<int>(data.size()));
    }
}

Bio::~Bio()
{
    // Frees the BIOs chained after this one as well.
    BIO_free_all(_bio);
}

Bio::Bio(Bio &&other) noexcept
    : _bio(std::exchange(other._bio, nullptr))
{
}

Bio &Bio::operator=(Bio &&other) noexcept
{
    if (this != &other) {
        BIO_free_all(_bio);
        _bio = std::exchange(other._bio, nullptr);
    }
    return *this;
}

// Reading consumes the bytes, so a second call with no write between returns an empty array. A
// null BIO gives an empty array too.
QByteArray Bio::readAll()
{
    QByteArray result;
    if (!_bio) {
        return result;
    }
    const auto pending = BIO_ctrl_pending(_bio);
    if (pending == 0) {
        return result;
    }
    result.resize(static_cast<qsizetype>(pending));
    const int read = BIO_read(_bio, result.data(), static_cast<int>(pending));
    // Cuts the buffer to what was really read; BIO_read reports failure as zero or less, which
    // leaves it empty.
    result.resize(read > 0 ? read : 0);
    return result;
}

CipherCtx::CipherCtx()
    : _ctx(EVP_CIPHER_CTX_new())
{
}

CipherCtx::~CipherCtx()
{
    EVP_CIPHER_CTX_free(_ctx);
}

CipherCtx::CipherCtx(CipherCtx &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

CipherCtx &CipherCtx::operator=(CipherCtx &&other) noexcept
{
    if (this != &other) {
        EVP_CIPHER_CTX_free(_ctx);
        _ctx = std::exchange(other._ctx, nullptr);
    }
    return *this;
}

} // namespace Quarn
