#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace Quarn {

// The links of the client's own scheme, "bm": "bm://open…" opens a server file for local editing,
// "bm://login/server:<server>" starts the account wizard's login flow for that server.
namespace UriSchemeHandler {

enum class Action {
    Invalid = 0,
    Open = 1,
    Login = 2,
};

struct ParsedUri
{
    Action action = Action::Invalid;
    QUrl url;
    // Login: the server to sign in to.
    QUrl serverUrl;
    // Invalid: why.
    QString errorMessage;
};

// Checks a link; no side effects.
ParsedUri parseUri(const QUrl &url);

// Parses the link and starts what it asks for; true when something was started. A login first shows the user the
// server's address and starts nothing unless they confirm.
bool handleUri(const QUrl &url);

// An http or https URL that is valid, absolute and names a host.
bool isValidServerUrl(const QUrl &url);
// The form two server addresses are compared in: no user info, query or fragment, no default port, no trailing
// "/", "." and ".." resolved, scheme and host in lower case.
QUrl normalizedServerUrl(const QUrl &url);
// Whether the server restriction of the settings or the branding admits the server.
bool isServerAllowed(const QUrl &serverUrl);

} // namespace UriSchemeHandler

} // namespace Quarn
