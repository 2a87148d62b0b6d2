#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

#include <openssl/types.h>

namespace Quarn {

// Detached CMS signatures over the encrypted folder metadata.
namespace EncryptionHelper {

// A DER CMS SignedData over data, detached content, one signer (certificate and key) that carries its
// certificate. Empty on failure.
VORLANSYNC_EXPORT QByteArray generateSignatureCryptographicMessageSyntax(
    const QSslCertificate &certificate, EVP_PKEY *privateKey, const QByteArray &data);

// True when signature is a valid detached signature over data and its signer is one of the given
// certificates (PEM). The signer's chain is not verified: the list is the trust decision.
VORLANSYNC_EXPORT bool verifySignatureCryptographicMessageSyntax(
    const QByteArray &signature, const QByteArray &data, const QList<QByteArray> &certificatePems);

} // namespace EncryptionHelper

} // namespace Quarn
