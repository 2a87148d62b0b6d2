#pragma once

#include "vorlansynclib.h"

#include <QByteArray>

#include <openssl/types.h>

typedef struct PKCS11_key_st PKCS11_KEY;

namespace Quarn {

// Owner of one OpenSSL key (EVP_PKEY), possibly null. Move-only; frees the key when it ends.
class VORLANSYNC_EXPORT PKey
{
public:
    PKey() = default;
    ~PKey();
    PKey(PKey &&other) noexcept;
    PKey &operator=(PKey &&other) noexcept;
    PKey(const PKey &) = delete;
    PKey &operator=(const PKey &) = delete;

    // Public key from PEM text in a memory BIO (no pass phrase).
    [[nodiscard]] static PKey fromPemPublicKey(BIO *bio);
    // Private key from PEM text in a memory BIO (no pass phrase).
    [[nodiscard]] static PKey fromPemPrivateKey(BIO *bio);
    // The private or public key of a key object on a PKCS#11 token.
    [[nodiscard]] static PKey fromTokenPrivateKey(PKCS11_KEY *key);
    [[nodiscard]] static PKey fromTokenPublicKey(PKCS11_KEY *key);
    // A new key from a key context that was set up for key generation.
    [[nodiscard]] static PKey generate(EVP_PKEY_CTX *ctx);

    [[nodiscard]] bool isNull() const { return _pkey == nullptr; }
    operator EVP_PKEY *() const { return _pkey; }
    [[nodiscard]] EVP_PKEY *get() const { return _pkey; }
    // Gives up ownership without freeing.
    [[nodiscard]] EVP_PKEY *release();

private:
    explicit PKey(EVP_PKEY *pkey)
        : _pkey(pkey)
    {
    }
    EVP_PKEY *_pkey = nullptr;
};

// Owner of an OpenSSL key context (EVP_PKEY_CTX). Move-only.
class VORLANSYNC_EXPORT PKeyCtx
{
public:
    PKeyCtx() = default;
    ~PKeyCtx();
    PKeyCtx(PKeyCtx &&other) noexcept;
    PKeyCtx &operator=(PKeyCtx &&other) noexcept;
    PKeyCtx(const PKeyCtx &) = delete;
    PKeyCtx &operator=(const PKeyCtx &) = delete;

    // EVP_PKEY_CTX_new_id for an algorithm (for example EVP_PKEY_RSA), no engine.
    [[nodiscard]] static PKeyCtx forAlgorithm(int id);
    // EVP_PKEY_CTX_new for a key, no engine.
    [[nodiscard]] static PKeyCtx forKey(EVP_PKEY *pkey);

    [[nodiscard]] bool isNull() const { return _ctx == nullptr; }
    operator EVP_PKEY_CTX *() const { return _ctx; }
    [[nodiscard]] EVP_PKEY_CTX *get() const { return _ctx; }

private:
    explicit PKeyCtx(EVP_PKEY_CTX *ctx)
        : _ctx(ctx)
    {
    }
    EVP_PKEY_CTX *_ctx = nullptr;
};

// Owner of an OpenSSL memory BIO. Move-only.
class VORLANSYNC_EXPORT Bio
{
public:
    // A new, empty memory BIO (null only when OpenSSL is out of memory).
    Bio();
    // A memory BIO that holds a copy of the given bytes.
    explicit Bio(const QByteArray &data);
    ~Bio();
    Bio(Bio &&other) noexcept;
    Bio &operator=(Bio &&other) noexcept;
    Bio(const Bio &) = delete;
    Bio &operator=(const Bio &) = delete;

    [[nodiscard]] bool isNull() const { return _bio == nullptr; }
    operator BIO *() const { return _bio; }
    [[nodiscard]] BIO *get() const { return _bio; }
    // Reads every pending byte.
    [[nodiscard]] QByteArray readAll();

private:
    BIO *_bio = nullptr;
};

// Owner of an OpenSSL cipher context (EVP_CIPHER_CTX). Move-only.
class VORLANSYNC_EXPORT CipherCtx
{
public:
    // A new cipher context (null only when OpenSSL is out of memory).
    CipherCtx();
    ~CipherCtx();
    CipherCtx(CipherCtx &&other) noexcept;
    CipherCtx &operator=(CipherCtx &&other) noexcept;
    CipherCtx(const CipherCtx &) = delete;
    CipherCtx &operator=(const CipherCtx &) = delete;

    [[nodiscard]] bool isNull() const { return _ctx == nullptr; }
    operator EVP_CIPHER_CTX *() const { return _ctx; }
    [[nodiscard]] EVP_CIPHER_CTX *get() const { return _ctx; }

private:
    EVP_CIPHER_CTX *_ctx = nullptr;
};

} // namespace Quarn
