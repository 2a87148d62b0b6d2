/*
 * Declares a Qt item model whose state QML can bind to; of its properties only the search term can
 * be written, through setSearchTerm. Several properties are computed from fields instead of being
 * stored as flags: a search runs while _pendingSearches has entries, more rows are being fetched
 * while a provider id is stored, and an error exists while its text is not empty. Whoever changes
 * such a field must emit the matching signal, and one signal can serve two properties. The private
 * slots take the JSON replies with their status codes, and the parse and append methods work on
 * _results.
 */
#pragma once

#include "unifiedsearchresult.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QMap>
#include <QPointer>
#include <QTimer>

namespace Quarn {

class AccountState;
class SyncFolders;

// The list behind one search window: waits for a pause in typing, asks the server for its search providers
// once, searches every provider and shows their results as one list in which a provider's rows stay together
// and providers follow the server's order. A clicked result opens as a local folder or in the browser.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
            currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY
            waitingForSearchTermEditEndChanged)
    Q_PROPERTY(bool isFetchMoreInProgress READ isFetchMoreInProgress NOTIFY currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(bool hasSearchTerm READ hasSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool hasSearchError READ hasSearchError NOTIFY errorStringChanged)
    Q_PROPERTY(bool canEditSearch READ canEditSearch NOTIFY canEditSearchChanged)
    Q_PROPERTY(bool isAccountConnected READ isAccountConnected NOTIFY canEditSearchChanged)
    Q_PROPERTY(SearchState searchState READ searchState NOTIFY searchStateChanged)

public:
    // No field stores this state, so searchState() has to derive it, and searchStateChanged must
    // be emitted whenever something it depends on changes. Q_ENUM makes the names usable from QML.
    enum class SearchState {
        None = 0,
        Placeholder,
        Skeleton,
        NothingFound,
        Results,
        SearchError,
    };
    Q_ENUM(SearchState)

    enum DataRole {
        // Starting above Qt::UserRole keeps these clear of Qt's built-in roles. The rest count up
        // from here, so ProviderIdRole is Qt::UserRole + 2.
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };

    // The typing pause after which a search starts.
    static constexpr int searchTermEditingFinishedTimeoutMs = 800;

    // A file result opens its folder in the one of folders that holds it (not owned; they outlive the model).
    UnifiedSearchResultsListModel(AccountState *accountState, const SyncFolders *folders, QObject *parent = nullptr);
    ~UnifiedSearchResultsListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Stays true until the last entry is gone: with three providers pending and two answered it
    // still holds. The visible value changes only when the map turns empty or stops being empty.
    [[nodiscard]] bool isSearchInProgress() const { return !_pendingSearches.isEmpty(); }
    [[nodiscard]] QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    [[nodiscard]] QString errorString() const { return _errorString; }
    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    [[nodiscard]] bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }
    [[nodiscard]] bool isFetchMoreInProgress() const { return !_currentFetchMoreInProgressProviderId.isEmpty(); }
    [[nodiscard]] bool hasSearchTerm() const { return !_searchTerm.isEmpty(); }
    [[nodiscard]] bool hasSearchError() const { return !_errorString.isEmpty(); }
    [[nodiscard]] bool canEditSearch() const;
    [[nodiscard]] bool isAccountConnected() const;
    [[nodiscard]] SearchState searchState() const;

    // Const, so a click leaves the rows and the search state as they are.
    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

public Q_SLOTS:
    void setSearchTerm(const QString &term);

Q_SIGNALS:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();
    void canEditSearchChanged();
    void searchStateChanged();

private Q_SLOTS:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    void startSearch();
    void startSearchForProvider(const QString &providerId, int32_t cursor);
    void parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore);
    void appendResults(QList<UnifiedSearchResult> rows, const SearchProvider &provider);
    void appendResultsToProvider(const QList<UnifiedSearchResult> &rows, const SearchProvider &provider);
    // One notification for the whole block.
    void insertRowsAt(int first, const QList<UnifiedSearchResult> &rows);
    void removeFetchMoreTrigger(const QString &providerId);
    void disconnectAndClearSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void clearRows();
    void appendError(const QString &message);
    [[nodiscard]] QUrl serverUrl() const;

    // A QMap iterates in key order, so walking it does not give the server's provider order that
    // the list shows.
    QMap<QString, SearchProvider> _providers;
    // The rows themselves. Views learn of changes only through the begin/end insert, remove or
    // reset calls of QAbstractItemModel, so each change here needs the matching pair.
    QList<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    // The connection handles allow a reply to be cut off from its slot when its search is
    // abandoned; disconnecting alone does not abort the request.
    QMap<QString, QMetaObject::Connection> _pendingSearches;
    QTimer _unifiedSearchTextEditingFinishedTimer;
    // Turns null by itself when the account state is destroyed, so test it before use.
    QPointer<AccountState> _accountState;
    // A plain pointer that, unlike _accountState, does not turn null when its target goes.
    const SyncFolders *_folders;
};

} // namespace Quarn
