#include "simplesslerrorhandler.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSimpleSslErrorHandler, "brelmont.cmd.ssl", QtInfoMsg)

SimpleSslErrorHandler::~SimpleSslErrorHandler() = default;

bool SimpleSslErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr account)
{
    if (!account || !certs) {
        qCDebug(lcSimpleSslErrorHandler) << "account and certs parameters are required!";
        return false;
    }

    if (account->trustCertificates()) {
        for (const auto &error : std::as_const(errors)) {
            certs->append(error.certificate());
        }
        return true;
    }

    bool allApproved = true;
    const auto approved = account->approvedCerts();
    for (const auto &error : std::as_const(errors)) {
        if (!approved.contains(error.certificate())) {
            allApproved = false;
        }
        certs->append(error.certificate());
    }
    return allApproved;
}

} // namespace Quarn
