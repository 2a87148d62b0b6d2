#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace Quarn::Ui::IconUtils {

// The theme icon fileName in the colour customColor: taken as drawn when the theme holds it in that colour
// already, else rendered from its base SVG and flooded with the colour through the icon's alpha.
// requestedSize is the size the view asks for (invalid: none); originalSize, when given, receives the
// SVG's own size when the icon was rendered from its SVG. Every failure gives a null image and a warning.
QImage createSvgImageWithCustomColor(
    const QString &fileName, const QColor &customColor, QSize *originalSize = nullptr, const QSize &requestedSize = {});

// The SVG file at svgPath rendered at requestedSize (its own size when that is invalid or empty), every pixel
// in customColor with an alpha of the colour's alpha times the drawing's.
QImage drawSvgWithCustomFillColor(
    const QString &svgPath, const QColor &customColor, QSize *originalSize = nullptr, const QSize &requestedSize = {});

} // namespace Quarn::Ui::IconUtils
