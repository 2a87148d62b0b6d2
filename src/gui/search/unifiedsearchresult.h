#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <climits>
#include <optional>
#include <cstdint>

class QJsonDocument;

namespace Quarn {

// One search provider of the server. Its paging state carries over from one search term to the next.
struct SearchProvider
{
    QString id;
    QString name;
    int32_t cursor = -1; // of the last non-empty reply; sent to fetch the next page
    int32_t pageSize = -1; // learned once: the cursor of the first non-empty reply
    bool isPaginated = false; // a further page may be fetched
    int32_t order = INT_MAX;
};

// One row of the search results: a result, or the row that fetches a provider's next page.
struct UnifiedSearchResult
{
    enum Type : uint8_t {
        Default = 0,
        FetchMoreTrigger = 1,
    };

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    int32_t order = INT_MAX;
    QUrl resourceUrl;
    QString darkIcons;
    QString lightIcons;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;
    Type type = Default;

    // "Default", "FetchMoreTrigger", or empty for anything else.
    [[nodiscard]] static QString typeAsString(Type type);
    [[nodiscard]] static UnifiedSearchResult fetchMoreTrigger(const SearchProvider &provider);
};

// The parsing of the search API's replies.
namespace UnifiedSearch {

// The providers of a providers reply, in its order. Elements without a name, and the chat's own message
// provider, give none (one without a usable id is kept: the model leaves it out of its searches); an order that
// is not a number sorts last.
[[nodiscard]] QList<SearchProvider> parseProviders(const QJsonDocument &json);

// One result row from an entry of a search reply; nothing for an entry that is no object or an empty one.
[[nodiscard]] std::optional<UnifiedSearchResult> parseEntry(
    const QJsonValue &entry, const SearchProvider &provider, const QUrl &serverUrl);

// A resource URL made absolute: an absolute one unchanged, a relative one resolved as a relative reference
// against the account URL (a path from the host root keeps its query; any other is taken under the account
// path).
[[nodiscard]] QUrl absoluteResourceUrl(const QString &resourceUrl, const QUrl &serverUrl);

// Whether a provider id can stand as one segment of the request path: no slash and no dot segment.
[[nodiscard]] bool isUsableProviderId(const QString &id);

} // namespace UnifiedSearch

} // namespace Quarn
