/*
 * Answers each image request with a response object that walks a list of addresses until one of
 * them decodes to an image. The response moves itself to the GUI thread, where tryNext() handles
 * file icons and resources in a loop and hands a web address to fetch(). The reply's handler then
 * either finishes or goes back to tryNext() for the addresses still left.
 */
#include "resultimageprovider.h"

#include "account.h"
#include "accountmanager.h"
#include "creds/abstractcredentials.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQuickTextureFactory>

namespace Quarn {

namespace {

const QLatin1String fileIconPrefix(":/fileicon");

QImage decoded(QIODevice *device, const QSize &requestedSize)
{
    QImageReader reader(device);
    // A size of 64x0 is valid but empty; the second test stops it, and the image keeps its own
    // size.
    if (requestedSize.isValid() && !requestedSize.isEmpty()) {
        reader.setScaledSize(requestedSize);
    }
    return reader.read();
}

// Works on the GUI thread, where the accounts' network access lives; finishes at most once.
class Response : public QQuickImageResponse
{
public:
    Response(QStringList addresses, QSize requestedSize, ResultImageProvider::Accounts accounts)
        : _addresses(std::move(addresses))
        , _requestedSize(requestedSize)
        , _accounts(std::move(accounts))
    {
        // Only the thread an object lives in can move it elsewhere, so the move is made here. The
        // queued call then runs tryNext() from the GUI thread's event loop.
        moveToThread(QCoreApplication::instance()->thread());
        QMetaObject::invokeMethod(this, [this] { tryNext(); }, Qt::QueuedConnection);
    }

    QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }

private:
    // Each address is taken off the list before it is tried, so none comes round again. A web
    // address leaves without finished(), since its answer comes later.
    void tryNext()
    {
        while (!_addresses.isEmpty()) {
            const auto address = _addresses.takeFirst().trimmed();
            // Tested before the resources below, whose ":" this prefix also begins with.
            if (address.startsWith(fileIconPrefix)) {
                // The platform's icon of a local file, as the file details and the conflict dialog show it.
                const auto size
                    = _requestedSize.isValid() && !_requestedSize.isEmpty() ? _requestedSize : QSize(64, 64);
                // ":/fileicon/home/a.txt" leaves "/home/a.txt".
                const QFileInfo file(address.mid(fileIconPrefix.size()));
                // The widgets' provider draws with the application's style, which only a widget application has;
                // elsewhere the icon theme's icon, if any.
                const auto icon = qobject_cast<QApplication *>(QCoreApplication::instance())
                    ? QFileIconProvider().icon(file)
                    : QAbstractFileIconProvider().icon(file);
                if (!(_image = icon.pixmap(size).toImage()).isNull()) {
                    break;
                }
                continue;
            }
            if (address.startsWith(QLatin1Char(':')) || address.startsWith(QLatin1String("qrc:"))) {
                // "qrc:/a.svg" loses three characters and becomes ":/a.svg", the form QFile opens.
                QFile file(address.startsWith(QLatin1Char(':')) ? address : address.mid(3));
                if (file.open(QIODevice::ReadOnly) && !(_image = decoded(&file, _requestedSize)).isNull()) {
                    break;
                }
                continue;
            }
            const QUrl url(address);
            const auto scheme = url.scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
                fetch(url);
                return;
            }
        }
        Q_EMIT finished();
    }

    void fetch(const QUrl &url)
    {
        QNetworkReply *reply = nullptr;
        // The first account that accepts the address sends the request; the others are not asked.
        for (const auto &account : _accounts ? _accounts() : QList<AccountPtr>()) {
            if (account && AbstractCredentials::mayLoadWithCredentials(account->url(), url)) {
                reply = account->sendRawRequest("GET", url);
                break;
            }
        }
        if (!reply) {
            // Anywhere else: no credentials and no cookies of any account.
            if (!_anonymous) {
                _anonymous = new QNetworkAccessManager(this);
                _anonymous->setCookieJar(nullptr);
            }
            QNetworkRequest request(url);
            // Redirects are followed, but not from https to http.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            reply = _anonymous->get(request);
        }
        // As a child, the reply goes when the response is deleted while still loading.
        reply->setParent(this);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            if (reply->error() == QNetworkReply::NoError) {
                _image = decoded(reply, _requestedSize);
            }
            // A network error and data that does not decode both leave the image null, so the next
            // address gets its turn.
            if (_image.isNull()) {
                tryNext();
            } else {
                Q_EMIT finished();
            }
        });
    }

    QStringList _addresses;
    QSize _requestedSize;
    ResultImageProvider::Accounts _accounts;
    QImage _image;
    QPointer<QNetworkAccessManager> _anonymous;
};

} // namespace

// The default reads the registry at each call, so accounts added after the provider was made are
// found too.
ResultImageProvider::ResultImageProvider(Accounts accounts)
    : _accounts(accounts ? std::move(accounts) : Accounts([] {
        QList<AccountPtr> result;
        for (const auto &state : AccountManager::instance()->accounts()) {
            if (state && state->account()) {
                result << state->account();
            }
        }
        return result;
    }))
{
}

QQuickImageResponse *ResultImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // A local file's path may hold ";" itself: such an id is one address.
    const auto addresses
        = id.startsWith(fileIconPrefix) ? QStringList { id } : id.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return track(new Response(addresses, requestedSize, _accounts));
}

QString ResultImageProvider::providerName()
{
    return QStringLiteral("tray-image-provider");
}

} // namespace Quarn
