/*
 * Reads the search API's JSON replies into provider records and result rows. parseEntry() copies
 * its provider's id, name and order into the row, so that the model can sort and find rows without
 * looking the provider up. Fields that are missing or of the wrong type become empty values
 * instead of errors.
 */
#include "unifiedsearchresult.h"

#include "searchresulticons.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Quarn {

QString UnifiedSearchResult::typeAsString(Type type)
{
    switch (type) {
    case Default:
        return QStringLiteral("Default");
    case FetchMoreTrigger:
        return QStringLiteral("FetchMoreTrigger");
    }
    return {};
}

// Order and name are copied because the model compares them in every row it passes when it looks
// for the place of a new block.
UnifiedSearchResult UnifiedSearchResult::fetchMoreTrigger(const SearchProvider &provider)
{
    UnifiedSearchResult row;
    row.providerId = provider.id;
    row.providerName = provider.name;
    row.order = provider.order;
    row.type = FetchMoreTrigger;
    return row;
}

namespace UnifiedSearch {

// A "/" would add a segment to the request path, and a dot segment would be resolved away:
// "providers/../search" shortens to "search".
bool isUsableProviderId(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String("..");
}

QList<SearchProvider> parseProviders(const QJsonDocument &json)
{
    QList<SearchProvider> providers;
    const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const auto &element : data) {
        const auto object = element.toObject();
        SearchProvider provider;
        provider.id = object.value(QLatin1String("id")).toString();
        provider.name = object.value(QLatin1String("name")).toString();
        // The chat's messages are searched in the chat itself.
        if (provider.name.isEmpty() || provider.id == QLatin1String("conflo-message-current")) {
            continue;
        }
        const auto order = object.value(QLatin1String("order"));
        // No order gives 0, the number 5 gives 5, and the text "5" gives INT_MAX. A fraction such
        // as 1.5 gives 0, as toInt() takes whole numbers only.
        provider.order = order.isUndefined() ? 0 : order.isDouble() ? order.toInt() : INT_MAX;
        providers.append(provider);
    }
    return providers;
}

std::optional<UnifiedSearchResult> parseEntry(
    const QJsonValue &entry, const SearchProvider &provider, const QUrl &serverUrl)
{
    const auto object = entry.toObject();
    if (!entry.isObject() || object.isEmpty()) {
        return std::nullopt;
    }
    UnifiedSearchResult row;
    row.providerId = provider.id;
    row.providerName = provider.name;
    row.order = provider.order;
    row.isRounded = object.value(QLatin1String("rounded")).toBool();
    row.title = object.value(QLatin1String("title")).toString();
    row.subline = object.value(QLatin1String("subline")).toString();
    row.resourceUrl = absoluteResourceUrl(object.value(QLatin1String("resourceUrl")).toString(), serverUrl);
    const auto thumbnail = object.value(QLatin1String("thumbnailUrl")).toString();
    const auto icon = object.value(QLatin1String("icon")).toString();
    // Both variants are worked out now, so a change of theme needs no new search.
    const auto dark = SearchResultIcons::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, true);
    const auto light = SearchResultIcons::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, false);
    row.darkIcons = dark.first;
    row.darkIconsIsThumbnail = dark.second;
    row.lightIcons = light.first;
    row.lightIconsIsThumbnail = light.second;
    return row;
}

QUrl absoluteResourceUrl(const QString &resourceUrl, const QUrl &serverUrl)
{
    const QUrl reference(resourceUrl);
    // Resolving an empty reference would give the account URL itself; it stays empty instead.
    if (resourceUrl.isEmpty() || !reference.isRelative() || serverUrl.isEmpty()) {
        return reference;
    }
    // The account URL as a base "directory", so that a path-relative reference stays under its path.
    auto base = serverUrl;
    if (!base.path().endsWith(QLatin1Char('/'))) {
        base.setPath(base.path() + QLatin1Char('/'));
    }
    // A reference that is only a fragment would otherwise take over the account URL's query.
    base.setQuery(QString());
    base.setFragment(QString());
    return base.resolved(reference);
}

} // namespace UnifiedSearch

} // namespace Quarn
