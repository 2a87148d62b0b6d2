#pragma once

#include <QPair>
#include <QString>
#include <QUrl>

// How the icons of search results are named for the tray's image provider: a server-relative thumbnail or icon
// path becomes an address on the account's server, an "icon-" name one of the program's theme icons, and a
// provider id picks a placeholder by keywords. Several addresses are joined with ";", to be tried in turn.
// Pure functions, no state.

namespace Quarn::SearchResultIcons {

// The icon id for a result (thumbnail first, the icon as a fallback) and whether it starts with a thumbnail.
[[nodiscard]] QPair<QString, bool> iconsFromThumbnailAndFallbackIcon(
    const QString &thumbnailUrl, const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode);
[[nodiscard]] QString serverThumbnailUrl(const QString &thumbnailUrl, const QUrl &serverUrl);
[[nodiscard]] QString serverIconUrl(const QString &icon, const QUrl &serverUrl, bool darkMode);
[[nodiscard]] QString themeIconForName(const QString &name, bool darkMode);
[[nodiscard]] QString themeIconForKeyword(const QString &name, bool darkMode);
[[nodiscard]] QString placeholderIconForProvider(const QString &providerId, bool darkMode);

} // namespace Quarn::SearchResultIcons
