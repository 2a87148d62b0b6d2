#include "asyncimageresponse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickTextureFactory>

namespace Quarn {

AsyncImageResponse::Request AsyncImageResponse::parseId(const QString &id)
{
    return { id.split(QLatin1Char(';'), Qt::SkipEmptyParts), {} };
}

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
    : _candidates(parseId(id).candidates)
    , _requestedSize(requestedSize)
{
    QMetaObject::invokeMethod(this, [this] { loadNextCandidate(); }, Qt::QueuedConnection);
}

AsyncImageResponse::~AsyncImageResponse() = default;

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void AsyncImageResponse::loadNextCandidate()
{
    deliverImage({});
}

void AsyncImageResponse::fetch(const QUrl &, int) { }

void AsyncImageResponse::handleDownloadedImage(QNetworkReply *, int) { }

void AsyncImageResponse::deliverImage(const QImage &image)
{
    _image = image;
    _delivered = true;
    Q_EMIT finished();
}

} // namespace Quarn
