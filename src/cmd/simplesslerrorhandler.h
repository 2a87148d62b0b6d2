#pragma once

#include "account.h"

namespace Quarn {

// Decides about certificate errors without asking anybody: with the account trusting every certificate
// ("--trust") everything is accepted, otherwise only certificates the account has already approved.
class SimpleSslErrorHandler : public AbstractSslErrorHandler
{
public:
    ~SimpleSslErrorHandler() override;
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace Quarn
