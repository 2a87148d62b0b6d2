/*
 * Makes the tray menu's icons from SVG theme pictures, URLs and downloaded data. Pictures tinted
 * for a palette are first drawn to an image, which serves only as a stencil: tintImage keeps its
 * alpha and paletteTintedIcon builds one pixmap per icon mode from it. A server icon goes through
 * loadRemoteIcon, which answers from a process-wide cache or starts a download whose callback
 * decodes, tints, caches and sets it. As the tint is baked into the pixels, cache keys carry the
 * colours and the size.
 */
#include "nativetraymenuicons.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "theme.h"
#include "trayimagefetch.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QSvgRenderer>
#include <QWidget>

namespace Quarn::TrayMenuIcons {

namespace {

// The trailing slash is needed: file names are appended directly.
const auto themeFolder = QStringLiteral(":/client/theme/");
const auto blackThemeFolder = QStringLiteral(":/client/theme/black/");

// Every server icon made so far; touched only on the GUI thread, kept until the program ends.
QHash<QString, QIcon> &remoteIconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

} // namespace

// An SVG of default size 24 x 12 drawn at 16 x 16 is fitted to 16 x 8 and placed at (0, 4),
// leaving four transparent rows above and below.
QImage renderSvg(QSvgRenderer &renderer, const QSize &size)
{
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory; without the fill, pixels the SVG leaves untouched
    // would show garbage.
    image.fill(Qt::transparent);
    QRectF target(QPointF(0, 0), QSizeF(size));
    const auto defaultSize = renderer.defaultSize();
    // An SVG without a usable default size has no ratio to keep and is drawn over the whole image.
    if (defaultSize.isValid() && !defaultSize.isEmpty()) {
        const auto fitted = defaultSize.scaled(size, Qt::KeepAspectRatio);
        target = QRectF(QPointF((size.width() - fitted.width()) * 0.5, (size.height() - fitted.height()) * 0.5),
            QSizeF(fitted));
    }
    QPainter painter(&image);
    renderer.render(&painter, target);
    painter.end();
    return image;
}

QSize menuIconSize(const QWidget *widget)
{
    const auto *style = widget ? widget->style() : nullptr;
    // Without a widget the extent stays 0, which selects the 16 x 16 fallback below.
    const auto extent = style ? style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, widget) : 0;
    return extent > 0 ? QSize(extent, extent) : QSize(16, 16);
}

QPalette menuPalette(const QWidget *widget)
{
    return widget ? widget->palette() : QApplication::palette();
}

QIcon tintedThemeIcon(const QString &fileName, const QSize &size, const QPalette &palette)
{
    return paletteTintedIcon(renderSvgImage(themeFolder + fileName, size), palette);
}

QIcon tintedBlackThemeIcon(const QString &fileName, const QSize &size, const QPalette &palette)
{
    return paletteTintedIcon(renderSvgImage(blackThemeFolder + fileName, size), palette);
}

QIcon colorAwareThemeIcon(const QString &fileName)
{
    return Theme::createColorAwareIcon(themeFolder + fileName);
}

QIcon colorAwareBlackThemeIcon(const QString &fileName)
{
    return Theme::createColorAwareIcon(blackThemeFolder + fileName);
}

QImage renderSvgImage(const QString &path, const QSize &size)
{
    // A file that fails to load leaves the renderer invalid; renderSvg turns that into a null
    // image, and the tinted icon helpers then return a null icon.
    QSvgRenderer renderer(path);
    return renderSvg(renderer, size);
}

QIcon paletteTintedIcon(const QImage &image, const QPalette &palette)
{
    if (image.isNull()) {
        return {};
    }
    QIcon icon;
    const std::pair<QIcon::Mode, QColor> tints[] = {
        { QIcon::Normal, palette.color(QPalette::Active, QPalette::Text) },
        { QIcon::Active, palette.color(QPalette::Active, QPalette::Text) },
        { QIcon::Selected, palette.color(QPalette::Active, QPalette::HighlightedText) },
        { QIcon::Disabled, palette.color(QPalette::Disabled, QPalette::Text) },
    };
    // Only Off pixmaps are added; QIcon falls back to them when a checked entry asks for the On
    // state.
    for (const auto &[mode, color] : tints) {
        icon.addPixmap(QPixmap::fromImage(tintImage(image, color)), mode, QIcon::Off);
    }
    return icon;
}

QImage tintImage(const QImage &image, const QColor &color)
{
    if (image.isNull() || !color.isValid()) {
        return image;
    }
    // Pixel by pixel rather than by painting: an edge pixel keeps the exact colour, only its alpha is the shape's.
    const auto source = image.convertToFormat(QImage::Format_ARGB32);
    // Starts uninitialised, so the loops below must write every pixel.
    QImage tinted(source.size(), QImage::Format_ARGB32);
    const auto alpha = color.alpha();
    for (int y = 0; y < source.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(tinted.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // Multiplies the two alphas, with 127 added to round to nearest: 150 and 100 give
            // 15127 / 255 = 59, where plain division would give 58. An opaque colour leaves the
            // image's alpha exactly as it was.
            out[x] = qRgba(color.red(), color.green(), color.blue(), (qAlpha(in[x]) * alpha + 127) / 255);
        }
    }
    return tinted;
}

// Only the shape of the Normal, Off pixmap survives, so a multicoloured icon comes out in a single
// colour per mode.
QIcon retintIcon(const QIcon &icon, const QSize &size, const QPalette &palette)
{
    if (icon.isNull()) {
        return {};
    }
    return paletteTintedIcon(icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage(), palette);
}

// Names are matched exactly, case included; a missing or unknown one ends at the general activity
// picture.
QIcon activityIcon(const QVariantMap &entry)
{
    const auto name = entry.value(QStringLiteral("systemIconName")).toString();
    if (name == QLatin1String("bell")) {
        return colorAwareBlackThemeIcon(QStringLiteral("bell.svg"));
    }
    if (name == QLatin1String("exclamationmark.triangle")) {
        return colorAwareThemeIcon(QStringLiteral("warning.svg"));
    }
    if (name == QLatin1String("trash")) {
        return colorAwareThemeIcon(QStringLiteral("delete.svg"));
    }
    if (name == QLatin1String("pencil")) {
        return colorAwareThemeIcon(QStringLiteral("change.svg"));
    }
    if (name == QLatin1String("message")) {
        return colorAwareBlackThemeIcon(QStringLiteral("comment.svg"));
    }
    if (name == QLatin1String("calendar")) {
        return colorAwareBlackThemeIcon(QStringLiteral("calendar.svg"));
    }
    return colorAwareBlackThemeIcon(QStringLiteral("activity.svg"));
}

QIcon iconFromUrl(const QUrl &url)
{
    if (url.isEmpty()) {
        return {};
    }
    if (url.isLocalFile()) {
        return QIcon(url.toLocalFile());
    }
    if (url.scheme() == QLatin1String("qrc")) {
        // Resource files are opened by a path starting with a colon: "qrc:/a/b.svg" has the path
        // "/a/b.svg" and becomes ":/a/b.svg".
        return QIcon(QLatin1Char(':') + url.path(QUrl::FullyDecoded));
    }
    if (url.scheme().isEmpty()) {
        return QIcon(url.toString());
    }
    return {};
}

bool isHttpUrl(const QUrl &url)
{
    // QUrl stores schemes in lower case, so "HTTPS" matches too.
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

void loadRemoteIcon(
    QAction *entry, const AccountStatePtr &accountState, const QUrl &url, const QSize &size, const QPalette &palette)
{
    // An account without its connection yet (no credentials set) has nothing to fetch with.
    if (!entry || !accountState || !accountState->account() || !accountState->account()->networkAccessManager()
        || !isHttpUrl(url)) {
        return;
    }
    const auto key = remoteIconCacheKey(accountState, url, size, palette);
    if (key.isEmpty()) {
        return;
    }
    // A hit sets the icon before this function returns, without a request.
    if (const auto cached = remoteIconCache().constFind(key); cached != remoteIconCache().cend()) {
        entry->setIcon(*cached);
        return;
    }
    // Size and palette are captured by value along with the key, so the icon stored later matches
    // its key even if the menu's palette has changed meanwhile.
    const auto store = [guard = QPointer<QAction>(entry), key, size, palette](const QByteArray &data) {
        const auto image = decodeIconData(data, size);
        // Undecodable data is not cached, so the next call for this icon tries again.
        if (image.isNull()) {
            return;
        }
        const auto icon = paletteTintedIcon(image, palette);
        remoteIconCache().insert(key, icon);
        if (guard) {
            guard->setIcon(icon);
        }
    };
    // The download goes with the entry: a menu closed before the answer caches nothing. The account's
    // credentials go only to addresses under its URL; an icon anywhere else is fetched without them. Either way
    // the icon is bounded in size like every tray picture.
    const auto account = accountState->account();
    const auto withCredentials = AbstractCredentials::mayLoadWithCredentials(account->url(), url);
    TrayImageFetch::download(url, withCredentials ? account : AccountPtr(), entry, store);
}

QImage decodeIconData(const QByteArray &data, const QSize &size)
{
    if (data.isEmpty()) {
        return {};
    }
    // The type is judged from the bytes alone, not from the URL's suffix.
    const auto mimeType = QMimeDatabase().mimeTypeForData(data);
    if (mimeType.isValid() && mimeType.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer(data);
        return renderSvg(renderer, size);
    }
    auto image = QImage::fromData(data);
    // Unlike an SVG, a raster image is not padded: 64 x 32 fitted into 16 x 16 comes back as 16 x
    // 8. An invalid size keeps the picture's own dimensions.
    if (!image.isNull() && size.isValid()) {
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QString remoteIconCacheKey(
    const AccountStatePtr &accountState, const QUrl &url, const QSize &size, const QPalette &palette)
{
    if (!accountState || !accountState->account()) {
        return {};
    }
    // A key looks like "0:16x16:#ff000000:#ffffffff:#ff808080:" followed by the URL. Palette and
    // URL go into one arg call, which replaces both at once, so a "%5" inside the URL is not taken
    // for a placeholder.
    return QStringLiteral("%1:%2x%3:%4:%5")
        .arg(accountState->account()->id())
        .arg(size.width())
        .arg(size.height())
        .arg(paletteCacheKey(palette), url.toString());
}

// Names exactly the colours paletteTintedIcon uses, alpha included. A colour added there must be
// added here, or icons cached with its old value would still be served.
QString paletteCacheKey(const QPalette &palette)
{
    return QStringLiteral("%1:%2:%3")
        .arg(palette.color(QPalette::Active, QPalette::Text).name(QColor::HexArgb),
            palette.color(QPalette::Active, QPalette::HighlightedText).name(QColor::HexArgb),
            palette.color(QPalette::Disabled, QPalette::Text).name(QColor::HexArgb));
}

// Expects a key from remoteIconCacheKey; an empty one is never found, since loadRemoteIcon stores
// nothing under it.
bool hasCachedRemoteIcon(const QString &key)
{
    return remoteIconCache().contains(key);
}

} // namespace Quarn::TrayMenuIcons
