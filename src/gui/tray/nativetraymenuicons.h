#pragma once

#include "accountstate.h"

#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QAction;
class QSvgRenderer;
class QWidget;

// The icons of the native tray menu: theme pictures tinted with the menu's palette, theme pictures made light or
// dark for the application palette, icons named by a URL, and the server's app icons, fetched once per account,
// size and palette and kept for the life of the program. GUI thread only.
namespace Quarn::TrayMenuIcons {

// The menu style's small icon size (16 x 16 when the style gives none).
[[nodiscard]] QSize menuIconSize(const QWidget *widget);
// The widget's palette, or the application's without a widget.
[[nodiscard]] QPalette menuPalette(const QWidget *widget);

// The theme picture ":/client/theme/<fileName>" (or its "black" variant) at size, tinted per icon mode.
[[nodiscard]] QIcon tintedThemeIcon(const QString &fileName, const QSize &size, const QPalette &palette);
[[nodiscard]] QIcon tintedBlackThemeIcon(const QString &fileName, const QSize &size, const QPalette &palette);
// The theme picture light or dark to suit the application palette.
[[nodiscard]] QIcon colorAwareThemeIcon(const QString &fileName);
[[nodiscard]] QIcon colorAwareBlackThemeIcon(const QString &fileName);

// The SVG at path drawn into a transparent image of size, its aspect ratio kept and centred; null when the file
// does not load.
[[nodiscard]] QImage renderSvgImage(const QString &path, const QSize &size);
// The same for a loaded SVG; null when it is not valid or the size is empty.
[[nodiscard]] QImage renderSvg(QSvgRenderer &renderer, const QSize &size);
// The picture's shape in the palette's text colours: Normal and Active in the active text colour, Selected in the
// highlighted text colour, Disabled in the disabled text colour. A null image gives a null icon.
[[nodiscard]] QIcon paletteTintedIcon(const QImage &image, const QPalette &palette);
// The colour wherever the image is drawn, with the image's alpha; the image unchanged for an invalid colour.
[[nodiscard]] QImage tintImage(const QImage &image, const QColor &color);
[[nodiscard]] QIcon retintIcon(const QIcon &icon, const QSize &size, const QPalette &palette);

// The icon of a notification or recent-activity preview entry by its "systemIconName".
[[nodiscard]] QIcon activityIcon(const QVariantMap &entry);
// A local file, a "qrc:" resource or a plain path as an icon; null for an empty URL and for web addresses.
[[nodiscard]] QIcon iconFromUrl(const QUrl &url);
[[nodiscard]] bool isHttpUrl(const QUrl &url);

// Gives entry the server icon at url: at once when it is cached, else once it is fetched with the account's
// connection (decoded, tinted and cached). A failed fetch leaves the entry's icon as it is.
void loadRemoteIcon(QAction *entry, const AccountStatePtr &accountState, const QUrl &url, const QSize &size,
    const QPalette &palette);
// Downloaded icon data as an image of size (SVG drawn into it; a raster image scaled to fit); null when it is
// no image.
[[nodiscard]] QImage decodeIconData(const QByteArray &data, const QSize &size);
// The cache key of a server icon: account id, size, palette and URL; empty without an account.
[[nodiscard]] QString remoteIconCacheKey(
    const AccountStatePtr &accountState, const QUrl &url, const QSize &size, const QPalette &palette);
[[nodiscard]] QString paletteCacheKey(const QPalette &palette);
// Whether a server icon is cached under the key (for tests).
[[nodiscard]] bool hasCachedRemoteIcon(const QString &key);

} // namespace Quarn::TrayMenuIcons
