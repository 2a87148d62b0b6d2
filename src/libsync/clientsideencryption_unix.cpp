#include "clientsideencryption.h"

#include <QLoggingCategory>
#include <QSslConfiguration>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcCseRoots, "brelmont.sync.clientsideencryption", QtInfoMsg)
}

// Here the system's certificate authorities are Qt's default ones already: there is no further store to
// bring in, and nothing is added to the process-wide trust of TLS connections.
void ClientSideEncryption::addExtraRootCertificates()
{
    qCDebug(lcCseRoots) << "existing CA certificates";
    for (const auto &certificate : QSslConfiguration::defaultConfiguration().caCertificates()) {
        qCDebug(lcCseRoots) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
    }
}

} // namespace Quarn
