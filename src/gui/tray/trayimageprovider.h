#pragma once

#include "pendingimageresponses.h"

#include <QQuickAsyncImageProvider>

namespace Quarn {

// Serves "image://tray-image-provider/<id>" through one AsyncImageResponse per request.
class TrayImageProvider : public QQuickAsyncImageProvider, public PendingImageResponses
{
public:
    TrayImageProvider();
    ~TrayImageProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The name the provider is registered under.
    static QString providerName();
};

} // namespace Quarn
