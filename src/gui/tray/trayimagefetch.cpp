#include "trayimagefetch.h"

#include "accessmanager.h"
#include "account.h"
#include "accountmanager.h"
#include "answersizelimit.h"
#include "creds/abstractcredentials.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace Quarn::TrayImageFetch {

Q_LOGGING_CATEGORY(lcTrayImageFetch, "brelmont.gui.trayimagefetch", QtInfoMsg)

namespace {
// How much of an answer the reply holds before it is moved on.
constexpr qint64 readChunkSize = 64 * 1024;
// How long a request may go without any data moving.
constexpr int transferTimeoutMs = 30000;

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
        const auto account = state ? state->account() : AccountPtr();
        if (account && AbstractCredentials::mayLoadWithCredentials(account->url(), url)) {
            // An account without its connection yet has nothing to send with: the picture waits for none.
            return account->networkAccessManager() ? account : AccountPtr();
        }
    }
    return {};
}

QNetworkReply *get(const QUrl &url, const AccountPtr &account)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A server that stops sending ends the request; nothing waits on it for ever.
    request.setTransferTimeout(transferTimeoutMs);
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
// What one download keeps while its answer comes in; shared by the handlers of its reply.
struct Transfer
{
    QByteArray body;
    // Set once done has been called (or will never be): an abort's own finished signal changes nothing.
    bool settled = false;
};

bool isRedirectStatus(QNetworkReply *reply)
{
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400;
}

using Done = std::function<void(const QByteArray &, const QByteArray &)>;

// What a download keeps over all its hops: the request under way, and whether its deadline has ended it.
struct Download
{
    QPointer<QNetworkReply> current;
    bool timedOut = false;
};

void downloadHop(const QUrl &url, const AccountPtr &account, QObject *context, int redirectsLeft,
    const std::shared_ptr<Download> &download, Done done)
{
    if (download->timedOut) {
        return;
    }
    auto *reply = get(url, account);
    download->current = reply;
    reply->setParent(context);
    // The reply holds no more than this of the body at a time: it is moved into the transfer as it arrives, so
    // the body exists once, and an answer over the cap is refused before much of it is read.
    reply->setReadBufferSize(readChunkSize);
    // watches the answer before the handlers below see it
    auto *limit = new AnswerSizeLimit(reply, maxPictureSize);
    auto transfer = std::make_shared<Transfer>();
    QObject::connect(limit, &AnswerSizeLimit::refused, context, [transfer, download, done] {
        if (transfer->settled || download->timedOut) {
            return;
        }
        transfer->settled = true;
        transfer->body = QByteArray();
        // last, as it may end the context and the reply with it
        done({}, {});
    });
    QObject::connect(reply, &QIODevice::readyRead, context, [reply, limit, transfer, download] {
        if (transfer->settled || download->timedOut || limit->exceeded()) {
            return;
        }
        if (isRedirectStatus(reply)) {
            // The body of a redirect is not wanted; it is read only so that the reply does not stall.
            reply->skip(reply->bytesAvailable());
            return;
        }
        if (transfer->body.isEmpty()) {
            bool known = false;
            const auto length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > 0) {
                transfer->body.reserve(length);
            }
        }
        transfer->body.append(limit->takeAvailable());
    });
    QObject::connect(reply, &QNetworkReply::finished, context,
        [reply, limit, account, context, redirectsLeft, transfer, download, done = std::move(done)]() mutable {
            reply->deleteLater();
            // a refused answer is told by the limit's refused signal
            if (transfer->settled || download->timedOut || limit->exceeded()) {
                return;
            }
            if (const auto hop = nextHop(reply, account); hop.target.isValid()) {
                transfer->settled = true;
                if (redirectsLeft > 0) {
                    downloadHop(hop.target, hop.account, context, redirectsLeft - 1, download, std::move(done));
                } else {
                    done({}, {});
                }
                return;
            }
            transfer->body.append(limit->takeAvailable());
            if (transfer->settled) {
                return; // the rest made it too large
            }
            transfer->settled = true;
            const auto body = std::move(transfer->body);
            done(body, body.isEmpty() ? QByteArray() : reply->rawHeader("Content-Type"));
        });
}
void startDownload(
    const QUrl &url, const AccountPtr &account, QObject *context, std::chrono::milliseconds deadline, Done done)
{
    auto download = std::make_shared<Download>();
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    // The timer goes with the last answer; done runs once, from the deadline or from the answer.
    auto finish = [timer = QPointer<QTimer>(timer), done = std::move(done)](
                      const QByteArray &body, const QByteArray &contentType) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        done(body, contentType);
    };
    QObject::connect(timer, &QTimer::timeout, context, [download, deadline, finish] {
        download->timedOut = true;
        qCWarning(lcTrayImageFetch) << "The picture took longer than" << deadline.count() << "ms; giving up"
                                    << (download->current ? download->current->url().toDisplayString() : QString());
        if (download->current) {
            download->current->abort();
        }
        finish({}, {});
    });
    timer->start(deadline);
    downloadHop(url, account, context, maxRedirects, download, std::move(finish));
}

} // namespace

void download(const QUrl &url, const AccountPtr &account, QObject *context, std::function<void(const QByteArray &)> done,
    std::chrono::milliseconds deadline)
{
    startDownload(url, account, context, deadline,
        [done = std::move(done)](const QByteArray &body, const QByteArray &) { done(body); });
}

void downloadWithType(const QUrl &url, const AccountPtr &account, QObject *context, Done done,
    std::chrono::milliseconds deadline)
{
    startDownload(url, account, context, deadline, std::move(done));
}

} // namespace Quarn::TrayImageFetch
