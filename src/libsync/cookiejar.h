#pragma once

#include "vorlansynclib.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

class QDataStream;

namespace Quarn {

// The cookie store of every access manager. The account moves one jar from manager to manager and
// keeps it in a file of its own, so login and load-balancer cookies survive restarts.
class VORLANSYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    [[nodiscard]] QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    // Keeps only persistent cookies that have not expired.
    void clearSessionCookies();
    void clearCookies();

    // The file holds only persistent, unexpired cookies and is readable by the user alone.
    bool save(const QString &fileName);
    // False when the file is missing or unreadable; the jar then keeps its cookies.
    bool restore(const QString &fileName);

    using QNetworkCookieJar::allCookies;

Q_SIGNALS:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    [[nodiscard]] static QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);
};

// The cookie file's stream form: version 23, a count, then each cookie's full Set-Cookie text.
VORLANSYNC_EXPORT QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
VORLANSYNC_EXPORT QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace Quarn
