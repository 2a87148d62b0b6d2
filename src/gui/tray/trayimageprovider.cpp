/*
 * Answers each image request with a new asynchronous response, handed to track() on its way out so
 * that the PendingImageResponses base knows of it.
 */
#include "trayimageprovider.h"

#include "asyncimageresponse.h"

namespace Quarn {

TrayImageProvider::TrayImageProvider() = default;
TrayImageProvider::~TrayImageProvider() = default;

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return track(new AsyncImageResponse(id, requestedSize));
}

QString TrayImageProvider::providerName()
{
    return QStringLiteral("tray-image-provider");
}

} // namespace Quarn
