#include "httpcredentialstext.h"

#include "commandlineoptions.h"
#include "consoleecho.h"
#include "netrcparser.h"

#include <iostream>
#include <string>

using namespace Quarn;

HttpCredentialsText::HttpCredentialsText(const QString &user, const QString &password)
    : HttpCredentials(user, password, QByteArray(), QByteArray())
{
}

HttpCredentialsText::~HttpCredentialsText() = default;

void HttpCredentialsText::askFromUser()
{
    _password = readPasswordFromConsole(user());
    _ready = true;
    persist();
    Q_EMIT asked();
}

void HttpCredentialsText::persist() { }

namespace Quarn {

namespace {
QString readLineFromConsole()
{
    std::string line;
    if (!std::getline(std::cin, line)) {
        return {};
    }
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}
} // namespace

QString readPasswordFromConsole(const QString &user)
{
    const ConsoleEchoGuard noEcho;
    std::cout << "Password for account with username " << user.toLocal8Bit().constData() << ": " << std::flush;
    return readLineFromConsole();
}

ConsoleCredentials resolveCredentials(const CommandLineOptions &options, const QUrl &serverUrl)
{
    ConsoleCredentials credentials { serverUrl.userName(QUrl::FullyDecoded), serverUrl.password(QUrl::FullyDecoded) };
    if (!options.user.isEmpty()) {
        credentials.user = options.user;
    }
    if (!options.password.isEmpty()) {
        credentials.password = options.password;
    }

    if (options.readNetrc) {
        NetrcParser netrc;
        if (netrc.parse()) {
            // Without an entry for this host (and no default), the credentials given otherwise stay.
            const auto found = netrc.lookup(serverUrl.host(QUrl::FullyDecoded));
            if (!found.first.isEmpty() || !found.second.isEmpty()) {
                credentials.user = found.first;
                credentials.password = found.second;
            }
        }
    }

    if (options.mayPrompt) {
        if (credentials.user.isEmpty()) {
            std::cout << "Please enter username: " << std::flush;
            credentials.user = readLineFromConsole();
        }
        if (credentials.password.isEmpty()) {
            credentials.password = readPasswordFromConsole(credentials.user);
        }
    } else {
        if (credentials.user.isEmpty()) {
            credentials.user = QString::fromUtf8(qgetenv("BM_USER"));
        }
        if (credentials.password.isEmpty()) {
            credentials.password = QString::fromUtf8(qgetenv("BM_PASSWORD"));
        }
    }
    return credentials;
}

} // namespace Quarn
