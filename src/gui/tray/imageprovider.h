#pragma once

#include "pendingimageresponses.h"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>

namespace Quarn {

// Serves "image://avatars/<id>": "fallbackWhite" and "fallbackBlack" (the plain user picture, 128 x 128), an
// account id (that account's avatar), or "user-id=<user>/local-account:<account display name>" (that server
// user's avatar, downloaded through the named account). Every avatar but the fallbacks comes cut to a circle.
class ImageProvider : public QQuickAsyncImageProvider, public PendingImageResponses
{
    Q_OBJECT
public:
    ImageProvider();
    ~ImageProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

// One avatar request. It works on the GUI thread, where the accounts and their network access live, and
// finishes exactly once, never before the engine that asked for it has had the chance to listen.
class ImageResponse : public QQuickImageResponse
{
public:
    ImageResponse(const QString &id, const QSize &requestedSize);
    ~ImageResponse() override;

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;

private:
    void start(const QString &id, const QSize &requestedSize);
    void deliver(const QImage &image);

    QImage _image;
};

} // namespace Quarn
