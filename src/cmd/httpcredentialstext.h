#pragma once

#include "httpcredentials.h"

#include <QString>
#include <QUrl>

namespace Quarn {
struct CommandLineOptions;
}

// The console program's credentials: user name and password sent as Basic authorization. When the account
// asks for a new password it is read from the console without echo. A console run is a one-shot process: it
// writes nothing of its credentials to the keychain or the settings.
class HttpCredentialsText : public Quarn::HttpCredentials
{
public:
    HttpCredentialsText(const QString &user, const QString &password);
    ~HttpCredentialsText() override;

    void askFromUser() override;
    [[nodiscard]] bool sslIsTrusted() override { return _sslTrustFlag; }
    void setSslTrustFlag(bool sslTrustFlag) { _sslTrustFlag = sslTrustFlag; }

    // Keeps the credentials in memory only.
    void persist() override;

private:
    bool _sslTrustFlag = false;
};

namespace Quarn {

// Shows "Password for account with username <user>: " and reads one line from standard input with the
// console's echo switched off. Empty when the line is empty or the input has ended.
QString readPasswordFromConsole(const QString &user);

struct ConsoleCredentials
{
    QString user;
    QString password;
};

// Where the console run's user name and password come from, the first that has one winning: the netrc file
// ("-n") when it has an entry for the server's host or a default entry; the options; the user info of the
// server URL. What is still empty then is asked for on the console, or with "--non-interactive" taken from the
// environment variables "BM_USER" and "BM_PASSWORD".
ConsoleCredentials resolveCredentials(const CommandLineOptions &options, const QUrl &serverUrl);

} // namespace Quarn
