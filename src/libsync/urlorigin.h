#pragma once

#include "vorlansynclib.h"

#include <QString>
#include <QUrl>

namespace Quarn {

// The origin of a URL: its scheme, host and port. Credentials, redirects, server listings and connections are
// judged by it, all with the same rule.
namespace UrlOrigin {

// The port a URL of the scheme means when it names none: 443 for "https" and "wss", 80 for "http" and "ws", -1
// for any other scheme. The scheme is compared without regard to case.
VORLANSYNC_EXPORT int defaultPort(const QString &scheme);

// The URL's port, or its scheme's default port when it names none.
VORLANSYNC_EXPORT int port(const QUrl &url);

// Whether two URLs share scheme, host and port (a missing port counts as the scheme's default). Scheme and host
// are compared without regard to case; a URL without a scheme or a host shares its origin with none.
VORLANSYNC_EXPORT bool isSame(const QUrl &a, const QUrl &b);

} // namespace UrlOrigin

} // namespace Quarn
