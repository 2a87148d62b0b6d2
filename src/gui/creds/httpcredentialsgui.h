#pragma once

#include "determineauthtypejob.h"
#include "httpcredentials.h"

namespace Quarn {

// The password credentials of the GUI program: when the server has rejected the password, the user is asked for
// it again in a dialog (for servers that still take a password; others get no dialog).
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    HttpCredentialsGui() = default;
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
        const QByteArray &clientCertPassword);

    void askFromUser() override;

    // The line that links to the server's page for app passwords; empty for servers older than version 11.
    static QString appPasswordLinkText(const Account *account);

private Q_SLOTS:
    void showDialog();
    void askFromUserAsync();

private:
    void onAuthType(DetermineAuthTypeJob::AuthType type);
};

} // namespace Quarn
