/*
 * Names the keychain entries of an account and judges which URLs may receive its credentials or
 * become its new address. These checks are static and keep no state: movedServerUrl relies on
 * isSafeServerMove, and mayLoadWithCredentials relies on the origin check. The small kind of
 * credentials at the end works without a secret, reports itself ready and emits its signals during
 * the call itself.
 */
#include "abstractcredentials.h"

#include "accessmanager.h"
#include "asserts.h"
#include "urlorigin.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUrl>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCredentials, "brelmont.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    // The account is bound for the lifetime of the object; a second call trips the check even with
    // the same account.
    ROD_ENFORCE_X(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

// User "u", URL "U", account id "7" and application "App" give "App_u:U/:7". The slash is added so
// that a URL with and without it names the same entry. Without an account id the last part is left
// out.
QString AbstractCredentials::keychainKey(
    const QString &url, const QString &user, const QString &accountId, const QString &appName)
{
    auto u = url;
    if (u.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return {};
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return {};
    }
    if (!u.endsWith(QLatin1Char('/'))) {
        u.append(QLatin1Char('/'));
    }
    auto key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty()) {
        key += QLatin1Char(':') + accountId;
    }
    const auto prefix = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    return prefix + QLatin1Char('_') + key;
}

bool AbstractCredentials::isSameOrigin(const QUrl &a, const QUrl &b)
{
    return UrlOrigin::isSame(a, b);
}

bool AbstractCredentials::mayLoadWithCredentials(const QUrl &accountUrl, const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || !isSameOrigin(accountUrl, url)) {
        return false;
    }
    // Compared encoded, so that an encoded slash inside a segment never counts as a boundary.
    auto base = QUrl(accountUrl.adjusted(QUrl::NormalizePathSegments)).path(QUrl::FullyEncoded);
    const auto path = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    // A server may decode "%2e%2e" into a step up: such a path leaves nothing it could be sure of.
    const auto decodedSegments = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    if (decodedSegments.contains(QLatin1String("..")) || decodedSegments.contains(QLatin1String("."))) {
        return false;
    }
    // The comparison below needs a base that ends in a slash; its chopped form then admits the
    // account's own folder written without one.
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    return path == base.chopped(1) || path.startsWith(base);
}

bool AbstractCredentials::isSafeServerMove(const QUrl &from, const QUrl &to)
{
    const auto fromScheme = from.scheme().toLower();
    const auto toScheme = to.scheme().toLower();
    if (!to.isValid() || (toScheme != QLatin1String("https") && toScheme != QLatin1String("http"))) {
        return false;
    }
    if (fromScheme == QLatin1String("https") && toScheme != QLatin1String("https")) {
        return false;
    }
    const auto host = from.host(QUrl::FullyDecoded);
    // Two URLs without a host would compare equal, so an empty host is refused first.
    return !host.isEmpty() && host.compare(to.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0;
}

QUrl AbstractCredentials::movedServerUrl(const QUrl &accountUrl, const QUrl &target, const QString &davPath)
{
    auto path = target.path(QUrl::FullyDecoded);
    if (davPath.isEmpty() || !path.endsWith(davPath) || !isSafeServerMove(accountUrl, target)) {
        return {};
    }
    // With davPath "/dav/", the target path "/new/dav/" leaves "/new"; scheme, host and port stay
    // those of the target.
    path.chop(davPath.size());
    auto moved = target.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    moved.setPath(path, QUrl::DecodedMode);
    return moved;
}

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    // Dummy credentials hold no secret.
    return {};
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

void DummyCredentials::fetchFromKeychain(const QString &)
{
    // Set before the signal, so that a directly connected receiver already sees wasFetched() as
    // true.
    _wasFetched = true;
    Q_EMIT fetched();
}

void DummyCredentials::askFromUser()
{
    Q_EMIT asked();
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

} // namespace Quarn
