/*
 * Turns what the server says about a result's picture into the addresses that the image provider
 * tries. Thumbnail and icon are resolved separately and then joined, depending on which of them is
 * empty. An icon name passes through a chain: a full URL stays as it is, an "icon-" name is looked
 * up among the theme's resources, and the keyword table decides when no such resource exists.
 */
#include "searchresulticons.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

#include <initializer_list>

namespace Quarn::SearchResultIcons {

namespace {

const QString genericThemeDirectory = QStringLiteral(":/client/theme/");

QString themeDirectory(bool darkMode)
{
    return darkMode ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
}

bool startsWithSlash(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
}

// A server-relative path, with a query after "?", as an address on the server.
QString onServer(const QString &text, const QUrl &serverUrl, Qt::SplitBehavior emptyParts)
{
    const auto parts = text.contains(QLatin1Char('?')) ? text.split(QLatin1Char('?'), emptyParts) : QStringList{ text };
    auto url = serverUrl;
    url.setPath(parts.value(0), QUrl::DecodedMode);
    auto result = url.toString();
    if (parts.size() >= 2) {
        result += QLatin1Char('?') + parts.at(1);
    }
    return result;
}

struct Keyword
{
    const char *keyword;
    const char *file;
};

// The order of the table decides, not the position in the text: "icon-mail-folder" gets
// folder.svg, because "folder" stands before "mail" in its table.
QString byKeyword(const QString &text, bool darkMode, std::initializer_list<Keyword> table)
{
    for (const auto &entry : table) {
        if (text.contains(QLatin1String(entry.keyword), Qt::CaseInsensitive)) {
            return themeDirectory(darkMode) + QLatin1String(entry.file);
        }
    }
    return themeDirectory(darkMode) + QStringLiteral("change.svg");
}

} // namespace

QPair<QString, bool> iconsFromThumbnailAndFallbackIcon(
    const QString &thumbnailUrl, const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode)
{
    if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty()) {
        return { QString(), false };
    }
    // With no server to resolve against, both go out as they came. One of them may be empty here;
    // the provider drops empty parts when it splits the id.
    if (serverUrl.isEmpty()) {
        return { thumbnailUrl + QLatin1Char(';') + fallbackIcon, false };
    }
    const auto thumbnail = serverThumbnailUrl(thumbnailUrl, serverUrl);
    const auto fallback = serverIconUrl(fallbackIcon, serverUrl, darkMode);
    qDebug() << "SEARCH" << thumbnail << fallback;
    if (thumbnail.isEmpty() && !fallback.isEmpty()) {
        return { fallback, false };
    }
    if (!thumbnail.isEmpty() && fallback.isEmpty()) {
        return { thumbnail, true };
    }
    return { thumbnail + QLatin1Char(';') + fallback, true };
}

QString serverThumbnailUrl(const QString &thumbnailUrl, const QUrl &serverUrl)
{
    if (startsWithSlash(thumbnailUrl)) {
        return onServer(thumbnailUrl, serverUrl, Qt::SkipEmptyParts);
    }
    return thumbnailUrl;
}

QString serverIconUrl(const QString &icon, const QUrl &serverUrl, bool darkMode)
{
    if (startsWithSlash(icon)) {
        return onServer(icon, serverUrl, Qt::KeepEmptyParts);
    }
    if (!icon.isEmpty()) {
        return themeIconForName(icon, darkMode);
    }
    return {};
}

QString themeIconForName(const QString &name, bool darkMode)
{
    // A name with a scheme, such as "https:", is an address already.
    const QUrl asUrl(name, QUrl::TolerantMode);
    if (asUrl.isValid() && !asUrl.scheme().isEmpty()) {
        return name;
    }
    if (!name.startsWith(QLatin1String("icon-"))) {
        return themeDirectory(darkMode) + QStringLiteral("change.svg");
    }
    // Only the part between the first two hyphens counts: "icon-mail-open" looks for mail.svg, in
    // the light or dark directory first and then in the generic one.
    const auto part = name.split(QLatin1Char('-')).value(1);
    for (const auto &directory : { themeDirectory(darkMode), genericThemeDirectory }) {
        const auto candidate = directory + part + QStringLiteral(".svg");
        if (QFile::exists(candidate)) {
            return candidate;
        }
    }
    // The keywords are matched against the whole name, not just the part looked up above.
    return themeIconForKeyword(name, darkMode);
}

QString themeIconForKeyword(const QString &name, bool darkMode)
{
    return byKeyword(name, darkMode,
        { { "message", "wizard-conflo.svg" }, { "conflo", "wizard-conflo.svg" }, { "folder", "folder.svg" },
            { "kardo", "kardo.svg" }, { "contacts", "wizard-groupware.svg" }, { "calendar", "calendar.svg" },
            { "mail", "email.svg" } });
}

QString placeholderIconForProvider(const QString &providerId, bool darkMode)
{
    return byKeyword(providerId, darkMode,
        { { "message", "wizard-conflo.svg" }, { "conflo", "wizard-conflo.svg" }, { "file", "edit.svg" },
            { "kardo", "kardo.svg" }, { "calendar", "calendar.svg" }, { "mail", "email.svg" },
            { "comment", "comment.svg" } });
}

} // namespace Quarn::SearchResultIcons
