/*
 * Runs a search term against the server's search providers and keeps their rows in one sorted list
 * for the view. A changed term cuts off the running searches, clears the rows and starts a timer;
 * when it fires, the providers are fetched if none are known, and then one job per provider is
 * sent. Each reply is parsed and its rows inserted at the provider's place. _pendingSearches holds
 * the connection of each awaited reply, which is what lets a search be called off. A further page
 * takes the same path, with a cursor and the provider marked as fetching.
 */
#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "accountstate.h"
#include "syncfolders.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "searchresulticons.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "brelmont.gui.unifiedsearch", QtInfoMsg)

namespace {

const QString providersPath = QStringLiteral("ocs/v2.php/search/providers");
// Set on each search job, since the slot that gets the reply learns only from its sender which
// provider answered and whether a further page was asked for.
const char providerIdProperty[] = "providerId";
const char appendResultsProperty[] = "appendResults";

// A server path without dot segments, starting with "/"; none when it climbs above the root.
std::optional<QString> normalisedServerPath(const QString &path)
{
    // ".." takes off the last segment kept: "/a/../b" gives "/b", while "/../b" has nothing to
    // take off and gives none. Empty segments vanish, so "//a/" gives "/a" and an empty path "/".
    QStringList segments;
    for (const auto &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".")) {
            continue;
        }
        if (segment == QLatin1String("..")) {
            if (segments.isEmpty()) {
                return std::nullopt;
            }
            segments.removeLast();
            continue;
        }
        segments.append(segment);
    }
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

} // namespace

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(
    AccountState *accountState, const SyncFolders *folders, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
    , _folders(folders)
{
    // searchState() is worked out from these values and the row count, so each of their signals is
    // passed on. The signal can therefore come without the state having changed.
    for (const auto signal : { &UnifiedSearchResultsListModel::isSearchInProgressChanged,
             &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged,
             &UnifiedSearchResultsListModel::searchTermChanged, &UnifiedSearchResultsListModel::errorStringChanged,
             &UnifiedSearchResultsListModel::waitingForSearchTermEditEndChanged }) {
        connect(this, signal, this, &UnifiedSearchResultsListModel::searchStateChanged);
    }
    connect(this, &QAbstractItemModel::rowsInserted, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &UnifiedSearchResultsListModel::searchStateChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &UnifiedSearchResultsListModel::searchStateChanged);
    // canEditSearch() depends on the connection and on a running fetch of a further page, so both
    // announce it. Without an account state there is no connection to follow, and it stays false.
    connect(this, &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged, this,
        &UnifiedSearchResultsListModel::canEditSearchChanged);
    if (_accountState) {
        connect(_accountState.data(), &AccountState::isConnectedChanged, this,
            &UnifiedSearchResultsListModel::canEditSearchChanged);
    }
}

UnifiedSearchResultsListModel::~UnifiedSearchResultsListModel() = default;

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _results.size()) {
        return {};
    }
    const auto &row = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return row.providerName;
    case ProviderIdRole:
        return row.providerId;
    case DarkImagePlaceholderRole:
        // Derived from the provider id at each read; the rows store no placeholder.
        return SearchResultIcons::placeholderIconForProvider(row.providerId, true);
    case LightImagePlaceholderRole:
        return SearchResultIcons::placeholderIconForProvider(row.providerId, false);
    case DarkIconsRole:
        return row.darkIcons;
    case LightIconsRole:
        return row.lightIcons;
    case DarkIconsIsThumbnailRole:
        return row.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return row.lightIconsIsThumbnail;
    case TitleRole:
        return row.title;
    case SublineRole:
        return row.subline;
    case ResourceUrlRole:
        return row.resourceUrl;
    case RoundedRole:
        return row.isRounded;
    case TypeRole:
        return static_cast<int>(row.type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeAsString(row.type);
    default:
        return {};
    }
}

// Delegates bind to these strings, which need not resemble the role's own name: TitleRole is
// "resultTitle".
QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles.insert({
        { ProviderNameRole, "providerName" },
        { ProviderIdRole, "providerId" },
        { DarkImagePlaceholderRole, "darkImagePlaceholder" },
        { LightImagePlaceholderRole, "lightImagePlaceholder" },
        { DarkIconsRole, "darkIcons" },
        { LightIconsRole, "lightIcons" },
        { DarkIconsIsThumbnailRole, "darkIconsIsThumbnail" },
        { LightIconsIsThumbnailRole, "lightIconsIsThumbnail" },
        { TitleRole, "resultTitle" },
        { SublineRole, "subline" },
        { ResourceUrlRole, "resourceUrlRole" },
        { RoundedRole, "isRounded" },
        { TypeRole, "type" },
        { TypeAsStringRole, "typeAsString" },
    });
    return roles;
}

bool UnifiedSearchResultsListModel::canEditSearch() const
{
    return isAccountConnected() && !isFetchMoreInProgress();
}

bool UnifiedSearchResultsListModel::isAccountConnected() const
{
    return _accountState && _accountState->isConnected();
}

// The order of the tests matters. Rows win over an error, so one failed provider does not hide
// what the others found. An error with no rows is held back as None while replies are still due,
// because they may yet bring rows.
UnifiedSearchResultsListModel::SearchState UnifiedSearchResultsListModel::searchState() const
{
    if (rowCount() > 0) {
        return SearchState::Results;
    }
    if (hasSearchError()) {
        return isSearchInProgress() || isFetchMoreInProgress() ? SearchState::None : SearchState::SearchError;
    }
    if (!hasSearchTerm()) {
        return SearchState::Placeholder;
    }
    if (isSearchInProgress() || _waitingForSearchTermEditEnd) {
        return SearchState::Skeleton;
    }
    return SearchState::NothingFound;
}

// Leaves nothing of the former term on show: error, awaited search replies, fetch mark and rows
// all go. An empty term ends there, with no timer started.
void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm) {
        return;
    }
    _searchTerm = term;
    Q_EMIT searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        Q_EMIT errorStringChanged();
    }
    disconnectAndClearSearchJobs();
    clearCurrentFetchMoreInProgressProviderId();

    // Disconnected first, so that a further keystroke during the wait does not connect the slot a
    // second time.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    if (_unifiedSearchTextEditingFinishedTimer.isActive()) {
        _unifiedSearchTextEditingFinishedTimer.stop();
        _waitingForSearchTermEditEnd = false;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }
    if (!_searchTerm.isEmpty()) {
        _unifiedSearchTextEditingFinishedTimer.setInterval(searchTermEditingFinishedTimeoutMs);
        connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
            &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        // Each change of the term starts the wait anew, so a search goes out only once typing has
        // paused for the whole interval.
        _unifiedSearchTextEditingFinishedTimer.start();
        _waitingForSearchTermEditEnd = true;
        Q_EMIT waitingForSearchTermEditEndChanged();
    }
    clearRows();
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    _waitingForSearchTermEditEnd = false;
    Q_EMIT waitingForSearchTermEditEndChanged();
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);

    if (!_accountState || !_accountState->account()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }
    // The providers are kept from one term to the next; a fetch that gave none is repeated when
    // the next term is entered.
    if (!_providers.isEmpty()) {
        startSearch();
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), providersPath);
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    job->start();
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // sender() is set only while a signal is being delivered to this slot, so a plain call has no
    // job and counts as a failure.
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    for (const auto &provider : UnifiedSearch::parseProviders(json)) {
        // A provider whose id cannot be one segment of the request path could never answer.
        if (!UnifiedSearch::isUsableProviderId(provider.id)) {
            qCWarning(lcUnifiedSearch) << "Search provider skipped, its id is no path segment:" << provider.id;
            continue;
        }
        // Keyed by id: of two providers with the same id the later one stays.
        _providers.insert(provider.id, provider);
    }
    if (!_providers.isEmpty()) {
        startSearch();
    }
}

void UnifiedSearchResultsListModel::startSearch()
{
    disconnectAndClearSearchJobs();
    if (!_accountState || !_accountState->account()) {
        return;
    }
    clearRows();
    // All providers are asked at once for their first page (-1 stands for no cursor). Replies may
    // come in any order, which is why appendResults() looks for the place of each block.
    for (const auto &provider : std::as_const(_providers)) {
        startSearchForProvider(provider.id, -1);
    }
}

void UnifiedSearchResultsListModel::startSearchForProvider(const QString &providerId, int32_t cursor)
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    // The id goes in as one decoded segment: the URL encodes "?", "#", "%" and blanks in it.
    auto *job = new JsonApiJob(
        _accountState->account(), QStringLiteral("ocs/v2.php/search/providers/%1/search").arg(providerId));
    QUrlQuery params;
    // Encoded here because QUrlQuery leaves a "+" as it is, and a server may read that as a blank:
    // "a+b" goes in as "a%2Bb".
    params.addQueryItem(QStringLiteral("term"), QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm)));
    // Only a further page has a cursor above 0. Its job is marked, so that the rows of the reply
    // go below those already shown for the provider.
    if (cursor > 0) {
        params.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        job->setProperty(appendResultsProperty, true);
    }
    job->setProperty(providerIdProperty, providerId);
    job->addQueryParams(params);

    // Compared before and after the insertion, so that the signal comes with the first awaited
    // reply and not with each one.
    const bool wasSearchInProgress = isSearchInProgress();
    _pendingSearches.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    if (!wasSearchInProgress && isSearchInProgress()) {
        Q_EMIT isSearchInProgressChanged();
    }
    // Started last: the slot relies on the properties and the connection made above.
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("Search has failed for '%2'.").arg(_searchTerm);
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    const auto providerId = job->property(providerIdProperty).toString();
    if (providerId.isEmpty()) {
        return;
    }
    // Done before the status is looked at, so that a failed reply counts as answered too. The last
    // one to come in ends the search.
    if (!_pendingSearches.isEmpty()) {
        _pendingSearches.remove(providerId);
        if (_pendingSearches.isEmpty()) {
            Q_EMIT isSearchInProgressChanged();
        }
    }
    // Also ahead of the returns below: a mark left behind after a failure would keep the search
    // field locked and block further fetches.
    if (providerId == _currentFetchMoreInProgressProviderId) {
        clearCurrentFetchMoreInProgressProviderId();
    }
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    if (!data.isEmpty()) {
        parseResultsForProvider(data, providerId, job->property(appendResultsProperty).toBool());
    }
}

void UnifiedSearchResultsListModel::parseResultsForProvider(
    const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    // A cursor that is no number counts as 0, and appendResults() offers no further page for that.
    const auto cursorValue = data.value(QLatin1String("cursor"));
    const int32_t cursor = cursorValue.isDouble() ? cursorValue.toInt() : 0;
    const auto entries = data.value(QLatin1String("entries")).toArray();

    auto &provider = _providers[providerId];
    // The lookup with [] has just added an empty record if the id was unknown; for a further page
    // it is taken out again and the rows are dropped.
    if (provider.id.isEmpty() && fetchedMore) {
        _providers.remove(providerId);
        return;
    }
    // Nothing came, so there is nothing to go on to. The cursor keeps its value, and after a
    // further page the row that offered it goes.
    if (entries.isEmpty()) {
        provider.isPaginated = false;
        if (fetchedMore) {
            removeFetchMoreTrigger(providerId);
        }
        return;
    }

    provider.isPaginated = data.value(QLatin1String("isPaginated")).toBool();
    provider.cursor = cursor;
    if (provider.pageSize == -1) {
        provider.pageSize = cursor;
    }
    // A page of four or fewer entries never offers a further one.
    constexpr int minimumPageSize = 5;
    // The server's flag alone does not decide. If the first cursor was 25, a page of 25 entries
    // may be followed by another, while one of 10 is taken as the last.
    if ((provider.pageSize != -1 && entries.size() < provider.pageSize) || entries.size() < minimumPageSize) {
        provider.isPaginated = false;
    }

    QList<UnifiedSearchResult> rows;
    const auto url = serverUrl();
    // Entries that give no row are left out only here, after the size tests, which count what the
    // server sent.
    for (const auto &entry : entries) {
        if (auto row = UnifiedSearch::parseEntry(entry, provider, url)) {
            rows.append(*row);
        }
    }
    const auto record = provider; // the reference dies with a map change below
    if (fetchedMore) {
        appendResultsToProvider(rows, record);
    } else {
        appendResults(rows, record);
    }
}

void UnifiedSearchResultsListModel::appendResults(QList<UnifiedSearchResult> rows, const SearchProvider &provider)
{
    // The row that fetches the next page closes the provider's block and is inserted together with
    // it.
    if (provider.cursor > 0 && provider.isPaginated) {
        rows.append(UnifiedSearchResult::fetchMoreTrigger(provider));
    }
    if (rows.isEmpty()) {
        return;
    }
    // Finds the first row that belongs after this provider, or the end. With rows of order 0 and
    // 10 present, a block of order 5 goes in before the first 10. Equal orders are settled by
    // name, so the list is sorted however the replies arrive.
    const auto at = std::find_if(_results.cbegin(), _results.cend(), [&provider](const UnifiedSearchResult &row) {
        return row.order > provider.order || (row.order == provider.order && row.providerName > provider.name);
    });
    insertRowsAt(static_cast<int>(std::distance(_results.cbegin(), at)), rows);
}

// Qt expects the last row inclusively: two rows at 3 are announced as 3 to 4. An empty list would
// put the last before the first, so callers return before that.
void UnifiedSearchResultsListModel::insertRowsAt(int first, const QList<UnifiedSearchResult> &rows)
{
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    _results.insert(first, rows.size(), {});
    std::copy(rows.cbegin(), rows.cend(), _results.begin() + first);
    endInsertRows();
}

void UnifiedSearchResultsListModel::appendResultsToProvider(
    const QList<UnifiedSearchResult> &rows, const SearchProvider &provider)
{
    if (rows.isEmpty()) {
        return;
    }
    // Searched from the end for the provider's last real result. The new rows go right behind it
    // and thus above the fetch-more row, which stays at the bottom of the block.
    int last = -1;
    for (int i = static_cast<int>(_results.size()) - 1; i >= 0; --i) {
        if (_results.at(i).providerId == provider.id && _results.at(i).type == UnifiedSearchResult::Default) {
            last = i;
            break;
        }
    }
    if (last < 0) {
        return;
    }
    insertRowsAt(last + 1, rows);
    // While more pages may follow, the existing fetch-more row is used again.
    if (!provider.isPaginated) {
        removeFetchMoreTrigger(provider.id);
    }
}

void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    for (int i = static_cast<int>(_results.size()) - 1; i >= 0; --i) {
        const auto &row = _results.at(i);
        if (row.providerId == providerId && row.type == UnifiedSearchResult::FetchMoreTrigger) {
            // The removal ends the life of the row reference and shifts the rows behind it, so the
            // loop is left at once.
            beginRemoveRows({}, i, i);
            _results.removeAt(i);
            endRemoveRows();
            return;
        }
    }
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // One fetch at a time: a second click while a page is on its way would ask for the same cursor
    // again and add its rows twice.
    if (isSearchInProgress() || isFetchMoreInProgress()) {
        return;
    }
    // value() returns a copy and, unlike [], adds no record for an unknown id.
    const auto provider = _providers.value(providerId);
    // Only a provider that showed a fetch-more row has a cursor to go on from.
    if (provider.id.isEmpty() || provider.id != providerId || !provider.isPaginated || provider.cursor <= 0) {
        return;
    }
    // Set before the job starts, since the reply's slot compares against it and clears it.
    _currentFetchMoreInProgressProviderId = providerId;
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
    startSearchForProvider(providerId, provider.cursor);
}

void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const auto dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const auto scrollTo = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);
    // Only a file result that names both folder and entry, as in "?dir=/Docs&scrollto=a.txt", can
    // be looked for on this computer; the rest opens in the browser.
    if (!providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) || dir.isEmpty() || scrollTo.isEmpty()) {
        Utility::openBrowser(resourceUrl);
        return;
    }
    if (!_accountState || !_accountState->account()) {
        return;
    }
    // The server names the folder to show: it must stay inside the user's tree, and only a folder is opened,
    // never the file itself (which could be a program that would then run).
    const auto filePath = normalisedServerPath(dir + QLatin1Char('/') + scrollTo);
    if (!filePath) {
        qCWarning(lcUnifiedSearch) << "Search result leads outside the user's files, not opened:" << dir << scrollTo;
        return;
    }
    // "/Docs/a.txt" gives "/Docs", and "/a.txt" gives "/".
    const auto folderPath = *filePath == QLatin1String("/") ? *filePath : QFileInfo(*filePath).path();
    const auto localFiles = _folders->findFileInLocalFolders(folderPath, _accountState->account());
    // A folder that is not synced here is shown in the browser instead.
    if (localFiles.isEmpty()) {
        Utility::openBrowser(resourceUrl);
        return;
    }
    const QFileInfo local(localFiles.constFirst());
    // isDir() follows links, so a link to a folder passes it and needs the second test.
    if (!local.isDir() || local.isSymLink()) {
        qCWarning(lcUnifiedSearch) << "Search result's folder is no folder here, not opened:" << local.filePath();
        return;
    }
    qCInfo(lcUnifiedSearch) << "Opening file:" << local.filePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(local.filePath()));
}

// The jobs themselves run on; their replies merely no longer reach this model. The connections
// must be cut before the map that holds them is cleared.
void UnifiedSearchResultsListModel::disconnectAndClearSearchJobs()
{
    for (const auto &connection : std::as_const(_pendingSearches)) {
        disconnect(connection);
    }
    if (!_pendingSearches.isEmpty()) {
        _pendingSearches.clear();
        Q_EMIT isSearchInProgressChanged();
    }
}

void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (!_currentFetchMoreInProgressProviderId.isEmpty()) {
        _currentFetchMoreInProgressProviderId.clear();
        Q_EMIT currentFetchMoreInProgressProviderIdChanged();
    }
}

void UnifiedSearchResultsListModel::clearRows()
{
    // Without this, each keystroke on an empty list would make the views reset.
    if (_results.isEmpty()) {
        return;
    }
    beginResetModel();
    _results.clear();
    endResetModel();
}

// Several providers can fail in one search, so messages gather one to a line until the next term
// clears them.
void UnifiedSearchResultsListModel::appendError(const QString &message)
{
    _errorString += message + QLatin1Char('\n');
    Q_EMIT errorStringChanged();
}

// Empty without an account, in which case resource and icon addresses are left as the server wrote
// them.
QUrl UnifiedSearchResultsListModel::serverUrl() const
{
    if (!_accountState || !_accountState->account()) {
        return {};
    }
    return _accountState->account()->url();
}

} // namespace Quarn
