/*
 * Compares URLs by origin: isSame checks scheme and host itself and gets each port through port,
 * which falls back on defaultPort.
 */
#include "urlorigin.h"

namespace Quarn {

int UrlOrigin::defaultPort(const QString &scheme)
{
    const auto lower = scheme.toLower();
    if (lower == QLatin1String("https") || lower == QLatin1String("wss")) {
        return 443;
    }
    if (lower == QLatin1String("http") || lower == QLatin1String("ws")) {
        return 80;
    }
    return -1;
}

int UrlOrigin::port(const QUrl &url)
{
    return url.port(defaultPort(url.scheme()));
}

bool UrlOrigin::isSame(const QUrl &a, const QUrl &b)
{
    const auto scheme = a.scheme().toLower();
    if (scheme.isEmpty() || scheme != b.scheme().toLower()) {
        return false;
    }
    const auto host = a.host(QUrl::FullyDecoded);
    if (host.isEmpty() || host.compare(b.host(QUrl::FullyDecoded), Qt::CaseInsensitive) != 0) {
        return false;
    }
    return port(a) == port(b);
}

} // namespace Quarn
