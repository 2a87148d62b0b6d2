#pragma once

#include <QQuickImageProvider>

namespace Quarn::Ui {

// Serves "image://svgimage-custom-color/<icon file>/<colour>": a theme icon in the colour the view asks for.
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();
    ~SvgImageProvider() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace Quarn::Ui
