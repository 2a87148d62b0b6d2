#include "trayimagefetch.h"

#include "accessmanager.h"
#include "account.h"
#include "accountmanager.h"
#include "creds/abstractcredentials.h"

#include <QCoreApplication>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>

namespace Quarn::TrayImageFetch {

namespace {

// Takes no cookie and gives none.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QNetworkAccessManager *anonymousAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new AccessManager(QCoreApplication::instance());
        manager->setCookieJar(new NoCookieJar);
    }
    return manager;
}

bool isHttp(const QUrl &url)
{
    const auto scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

AccountPtr accountFor(const QUrl &url)
{
    for (const auto &state : AccountManager::instance()->accounts()) {
        if (state && state->account() && AbstractCredentials::mayLoadWithCredentials(state->account()->url(), url)) {
            return state->account();
        }
    }
    return {};
}

QNetworkReply *get(const QUrl &url, const AccountPtr &account)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (account) {
        return account->sendRawRequest(QByteArrayLiteral("GET"), url, request);
    }
    request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    return anonymousAccessManager()->get(request);
}

Hop nextHop(QNetworkReply *reply, const AccountPtr &account)
{
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (status < 300 || status >= 400 || location.isEmpty()) {
        return {};
    }
    const auto from = reply->url();
    const auto target = from.resolved(location);
    if (!target.isValid() || !isHttp(target)
        || (from.scheme().toLower() == QLatin1String("https") && target.scheme().toLower() != QLatin1String("https"))) {
        return {};
    }
    const auto keepsAccount = account && AbstractCredentials::mayLoadWithCredentials(account->url(), target);
    return { target, keepsAccount ? account : AccountPtr() };
}

namespace {
void downloadHop(const QUrl &url, const AccountPtr &account, QObject *context, int redirectsLeft,
    std::function<void(const QByteArray &)> done)
{
    auto *reply = get(url, account);
    reply->setParent(context);
    QObject::connect(reply, &QNetworkReply::finished, context,
        [reply, account, context, redirectsLeft, done = std::move(done)]() mutable {
            reply->deleteLater();
            if (const auto hop = nextHop(reply, account); hop.target.isValid()) {
                if (redirectsLeft > 0) {
                    downloadHop(hop.target, hop.account, context, redirectsLeft - 1, std::move(done));
                } else {
                    done({});
                }
                return;
            }
            done(reply->readAll());
        });
}
} // namespace

void download(const QUrl &url, const AccountPtr &account, QObject *context, std::function<void(const QByteArray &)> done)
{
    downloadHop(url, account, context, maxRedirects, std::move(done));
}

} // namespace Quarn::TrayImageFetch
