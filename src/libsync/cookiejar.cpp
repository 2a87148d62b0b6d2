#include "cookiejar.h"

namespace Quarn {

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

CookieJar::~CookieJar() = default;

void CookieJar::clearCookies()
{
    setAllCookies({});
}

} // namespace Quarn
