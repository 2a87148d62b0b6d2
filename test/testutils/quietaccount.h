#pragma once

// What a test or benchmark account needs to run without anybody there: password credentials that never ask,
// and, over TLS, trust in exactly the certificates the account was told to approve (as after the user said yes).

#include "account.h"
#include "httpcredentials.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <algorithm>

class QuietCredentials : public Quarn::HttpCredentials
{
public:
    using Quarn::HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

class ApprovedCertificatesOnly : public Quarn::AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *,
        Quarn::AccountPtr account) override
    {
        const auto approved = account->approvedCerts();
        return std::all_of(errors.cbegin(), errors.cend(),
            [&approved](const QSslError &error) { return approved.contains(error.certificate()); });
    }
};
