/*
 * Turns an image id into an icon file name and a colour and has the icon drawn in that colour,
 * returning a null image for an unusable id.
 */
#include "svgimageprovider.h"

#include "iconutils.h"

#include <QLoggingCategory>

namespace Quarn::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "brelmont.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

SvgImageProvider::~SvgImageProvider() = default;

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const auto idParts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (idParts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }

    const auto &fileName = idParts.at(0);
    // An id such as "sync.svg/red" gives the colour red and "sync.svg" alone gives black; parts
    // after the second are ignored.
    const auto color = idParts.size() > 1 ? QColor(idParts.at(1)) : QColor(Qt::black);
    if (fileName.isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }

    if (size && (size->width() <= 0 || size->height() <= 0)) {
        *size = QSize(64, 64);
    }

    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace Quarn::Ui
