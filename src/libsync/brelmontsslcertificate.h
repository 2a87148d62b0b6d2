#pragma once

#include "vorlansynclib.h"

#include <QHash>
#include <QMetaType>
#include <QSslCertificate>
#include <QString>

namespace Quarn {

// A value wrapper of a QSslCertificate, the value type of the users' certificates that the
// end-to-end encryption fetches from the server.
class VORLANSYNC_EXPORT BrelmontSslCertificate
{
public:
    BrelmontSslCertificate();
    BrelmontSslCertificate(const QSslCertificate &certificate);
    BrelmontSslCertificate(QSslCertificate &&certificate);
    BrelmontSslCertificate(const BrelmontSslCertificate &other) = default;
    BrelmontSslCertificate(BrelmontSslCertificate &&other) noexcept = default;
    BrelmontSslCertificate &operator=(const BrelmontSslCertificate &other) = default;
    BrelmontSslCertificate &operator=(BrelmontSslCertificate &&other) noexcept = default;

    operator QSslCertificate() const { return _certificate; }
    [[nodiscard]] QSslCertificate &get() { return _certificate; }
    [[nodiscard]] const QSslCertificate &get() const { return _certificate; }

private:
    QSslCertificate _certificate;
};

// User id -> certificate.
using UsersCertificates = QHash<QString, BrelmontSslCertificate>;

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::BrelmontSslCertificate)
