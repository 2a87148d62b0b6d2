#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace Quarn::VfsShellExtensions {

// The name of the shell extensions' local server for an application name: a plain concatenation.
QString localServerName(const QString &appName);
// The socket file name of the program's own server (built-in application name). It lives in the private socket
// folder (PrivateSocketFolder).
QString defaultLocalServerName();
// The socket path of the program's own server: the private socket folder with that name.
QString defaultLocalServerPath();

namespace Protocol {
inline constexpr auto version = "2.0";

// The message with "version" set to "2.0", as compact JSON; an empty map gives {"version":"2.0"}.
QByteArray versionedMessage(const QVariantMap &message);
// Whether the message carries the string "2.0" under "version"; logs a warning when not.
bool validateProtocolVersion(const QVariantMap &message);
} // namespace Protocol

} // namespace Quarn::VfsShellExtensions
