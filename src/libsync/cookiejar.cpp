/*
 * Reads and writes the cookie jar as a versioned binary stream and filters what may outlive the
 * session. Saving passes the jar's cookies through removeExpired and the list's output operator
 * into a file; restoring runs the same path backwards and replaces the jar's whole content. The
 * two stream operators must stay mirror images, since neither writes field names or lengths beyond
 * Qt's own.
 */
#include "cookiejar.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCookieJar, "brelmont.sync.cookiejar", QtInfoMsg)

namespace {
constexpr qint32 cookieFileVersion = 23;
} // namespace

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << cookieFileVersion;
    stream << static_cast<qint32>(list.size());
    for (const auto &cookie : list) {
        stream << cookie.toRawForm(QNetworkCookie::Full);
    }
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    list.clear();

    qint32 version = 0;
    stream >> version;
    // Any other version leaves the list empty without marking the stream as failed, so restore()
    // then empties the jar and returns true.
    if (version != cookieFileVersion) {
        return stream;
    }

    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray value;
        stream >> value;
        const auto newCookies = QNetworkCookie::parseCookies(value);
        if (newCookies.isEmpty() && !value.isEmpty()) {
            // The entry is a credential: name it by size only.
            qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:" << value.size() << "bytes";
        }
        list.append(newCookies);
        // Stops when the count promises more than the data holds: with a count of 5 and two
        // entries, the loop ends after the second.
        if (stream.atEnd()) {
            break;
        }
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

CookieJar::~CookieJar() = default;

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (QNetworkCookieJar::setCookiesFromUrl(cookieList, url)) {
        // The signal carries the full list as received, even if the base class accepted only some
        // of its cookies.
        Q_EMIT newCookiesForUrl(cookieList, url);
        return true;
    }
    return false;
}

void CookieJar::clearSessionCookies()
{
    setAllCookies(removeExpired(allCookies()));
}

void CookieJar::clearCookies()
{
    setAllCookies({});
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.dir().exists()) {
        info.dir().mkpath(QStringLiteral("."));
    }

    qCDebug(lcCookieJar) << fileName;
    // Written aside and renamed, with owner-only permissions from the start: the file holds login cookies.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDataStream stream(&file);
    // Filters a copy, so session cookies stay usable in the running jar.
    stream << removeExpired(allCookies());
    // Replaces the old file only if every write succeeded; otherwise it stays as it was.
    return file.commit();
}

bool CookieJar::restore(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists()) {
        return false;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QDataStream stream(&file);
    QList<QNetworkCookie> list;
    stream >> list;
    setAllCookies(removeExpired(list));
    file.close();
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    QList<QNetworkCookie> updatedList;
    const auto now = QDateTime::currentDateTimeUtc();
    for (const auto &cookie : cookies) {
        // Session cookies have no expiration date and are dropped too, despite the method's name.
        if (!cookie.isSessionCookie() && cookie.expirationDate() > now) {
            updatedList << cookie;
        }
    }
    return updatedList;
}

} // namespace Quarn
