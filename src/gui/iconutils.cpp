/*
 * Produces theme icons in a requested colour. A ready-drawn file in the matching colour folder is
 * tried first; failing that, any base drawing of the same name is rendered and its alpha is used
 * as a stencil for the colour. Because only that alpha counts, the base file's own colours do not
 * affect the result. Failures travel back as null images.
 */
#include "iconutils.h"

#include "theme.h"

#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QSvgRenderer>

namespace Quarn::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "brelmont.gui.iconutils", QtInfoMsg)

namespace {
// Where the theme keeps icons drawn in one colour, in the order a base file is looked for.
const QStringList &baseColorFolders()
{
    static const QStringList folders { QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored") };
    return folders;
}

// QColor::name() leaves out the alpha and writes lower-case hex, so pure red gives "#ff0000". That
// matches no folder, and the caller then falls back to rendering.
QString colorNameForThemeFolder(const QColor &color)
{
    const auto name = color.name();
    if (name == QLatin1String("#000000")) {
        return QStringLiteral("black");
    }
    if (name == QLatin1String("#ffffff")) {
        return QStringLiteral("white");
    }
    return name;
}

QImage loadPrecoloredSvgImage(const QString &fileName, const QColor &color, const QSize &size)
{
    // The pre-coloured files are opaque drawings: a colour with transparency is rendered, not looked up.
    if (color.alpha() != 255) {
        return {};
    }
    const auto folder = colorNameForThemeFolder(color);
    if (!baseColorFolders().contains(folder)) {
        return {};
    }
    const auto path = Theme::themePrefix + folder + QLatin1Char('/') + fileName;
    if (!QFile::exists(path)) {
        return {};
    }
    // Without a positive width and height, the image is loaded at the file's own size.
    if (size.width() > 0 && size.height() > 0) {
        return QIcon(path).pixmap(size).toImage();
    }
    return QImage(path);
}

QString findBaseSvgPath(const QString &fileName)
{
    // A file directly under the theme prefix wins over the colour folders.
    const auto direct = Theme::themePrefix + fileName;
    if (QFile::exists(direct)) {
        return direct;
    }
    for (const auto &folder : baseColorFolders()) {
        const auto path = Theme::themePrefix + folder + QLatin1Char('/') + fileName;
        if (QFile::exists(path)) {
            return path;
        }
    }
    return {};
}
} // namespace

QImage createSvgImageWithCustomColor(
    const QString &fileName, const QColor &customColor, QSize *originalSize, const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }

    // originalSize is also an input: if it holds 32x32 and no valid size is requested, the icon is
    // rendered at 32x32, and originalSize then receives the SVG's own size, say 16x16. A requested
    // 0x0 counts as valid, so originalSize is not consulted.
    auto size = requestedSize;
    if (!requestedSize.isValid() && originalSize) {
        size = *originalSize;
    }

    const auto precolored = loadPrecoloredSvgImage(fileName, customColor, size);
    if (!precolored.isNull()) {
        return precolored;
    }

    const auto basePath = findBaseSvgPath(fileName);
    if (basePath.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }

    const auto result = drawSvgWithCustomFillColor(basePath, customColor, originalSize, size);
    if (result.isNull()) {
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    }
    return result;
}

QImage drawSvgWithCustomFillColor(
    const QString &svgPath, const QColor &customColor, QSize *originalSize, const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(svgPath) || !renderer.isValid()) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }

    const auto defaultSize = renderer.defaultSize();
    // QSize::isValid() accepts zero, so zero sides are tested separately; 0x0 falls back to the
    // SVG's default size.
    const bool useRequested = requestedSize.isValid() && requestedSize.width() != 0 && requestedSize.height() != 0;
    const auto renderSize = useRequested ? requestedSize : defaultSize;
    if (!renderSize.isValid() || renderSize.width() == 0 || renderSize.height() == 0) {
        return {};
    }
    if (originalSize) {
        *originalSize = defaultSize;
    }

    // Starts transparent so that places the drawing leaves blank keep alpha 0. The inner scope
    // ends the painter before the mask is read.
    QImage mask(renderSize, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        renderer.render(&painter);
    }

    QImage result(renderSize, QImage::Format_ARGB32);
    result.fill(customColor);
    {
        QPainter painter(&result);
        // DestinationIn keeps the flooded colour and multiplies its alpha by the mask's: a colour
        // alpha of 128 over a mask alpha of 128 gives about 64.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
    }
    return result;
}

} // namespace Quarn::Ui::IconUtils
