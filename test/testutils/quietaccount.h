#pragma once

// What a test or benchmark account needs to run without anybody there: password credentials that never ask (or
// only say that they would), and, over TLS, trust in exactly the certificates the account was told to approve (as
// after the user said yes), or a question about any other that the test answers.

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

// HTTP credentials as the programs' password kinds are, with the asking left out: they only say they asked.
class PasswordCredentials : public Quarn::HttpCredentials
{
public:
    using Quarn::HttpCredentials::HttpCredentials;
    void askFromUser() override { Q_EMIT asked(); }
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

// Decides like the programs do: certificates the user approved before pass silently, anything else is a question
// to the user (counted in asked), answered by the test with approve. With presented, it keeps the chain the server
// presented last.
class AskingSslErrorHandler : public Quarn::AbstractSslErrorHandler
{
public:
    AskingSslErrorHandler(int *asked, bool approve, QList<QSslCertificate> *presented = nullptr)
        : _asked(asked)
        , _approve(approve)
        , _presented(presented)
    {
    }

    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &configuration, QList<QSslCertificate> *certs,
        Quarn::AccountPtr account) override
    {
        if (_presented) {
            *_presented = configuration.peerCertificateChain();
        }
        const auto approved = account->approvedCerts();
        if (std::all_of(errors.cbegin(), errors.cend(),
                [&approved](const QSslError &error) { return approved.contains(error.certificate()); })) {
            return true;
        }
        ++*_asked;
        if (_approve) {
            for (const auto &error : errors) {
                if (!certs->contains(error.certificate())) {
                    certs->append(error.certificate());
                }
            }
        }
        return _approve;
    }

private:
    int *_asked;
    bool _approve;
    QList<QSslCertificate> *_presented;
};
