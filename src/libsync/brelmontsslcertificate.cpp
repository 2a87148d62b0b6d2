/*
 * Wraps a Qt certificate by value: one constructor copies the caller's certificate, another takes
 * over its content by moving.
 */
#include "brelmontsslcertificate.h"

namespace Quarn {

BrelmontSslCertificate::BrelmontSslCertificate()
    : _certificate(QByteArray(), QSsl::Pem)
{
}

BrelmontSslCertificate::BrelmontSslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{
}

BrelmontSslCertificate::BrelmontSslCertificate(QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
{
}

} // namespace Quarn
