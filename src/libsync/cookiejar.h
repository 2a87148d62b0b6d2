#pragma once

#include "vorlansynclib.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace Quarn {

// The account layer's cookie jar. The access manager owns one; the account moves it from manager to manager.
class VORLANSYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    void clearCookies();
    using QNetworkCookieJar::allCookies;
};

} // namespace Quarn
