#include "imageprovider.h"

#include <QQuickTextureFactory>

namespace Quarn {

ImageProvider::ImageProvider() = default;
ImageProvider::~ImageProvider() = default;

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new Quarn::ImageResponse(id, requestedSize);
}

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    QMetaObject::invokeMethod(this, [this, id, requestedSize] { start(id, requestedSize); }, Qt::QueuedConnection);
}

ImageResponse::~ImageResponse() = default;

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void ImageResponse::start(const QString &, const QSize &)
{
    deliver({});
}

void ImageResponse::deliver(const QImage &image)
{
    _image = image;
    Q_EMIT finished();
}

} // namespace Quarn
