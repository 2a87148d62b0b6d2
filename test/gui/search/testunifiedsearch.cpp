// The unified search: the icon ids and resource URLs made from what providers send, and the results model
// against the test server (typing pause, one providers request per model, blocks in the server's order,
// paging with the cursor, errors, stale replies, the search states) and what a click on a result opens.
#include "accountstate.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "configfile.h"
#include "resultimageprovider.h"
#include "searchresulticons.h"
#include "unifiedsearchresult.h"
#include "unifiedsearchresultslistmodel.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "syncfixture.h"
#include "openedurls.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QQuickTextureFactory>
#include <QScopeGuard>
#include <QUrlQuery>

#include <algorithm>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;
using Model = UnifiedSearchResultsListModel;
using State = UnifiedSearchResultsListModel::SearchState;

namespace {

// Reads one role of the top-level rows as text, top to bottom, so a test can compare contents and
// order in one step.
QStringList column(const Model &model, int role)
{
    QStringList result;
    for (int i = 0; i < model.rowCount(); ++i) {
        result << model.index(i).data(role).toString();
    }
    return result;
}

// The list comes wrapped in an object under "entries". Callers that put it into a provider of
// their own take it out again with value("entries"), as otherwise it would be nested twice.
QJsonObject entries(const QStringList &titles)
{
    QJsonArray list;
    for (const auto &title : titles) {
        list.append(QJsonObject{ { u"title"_s, title }, { u"subline"_s, u"sub"_s },
            { u"resourceUrl"_s, u"https://elsewhere.example/"_s + title } });
    }
    return QJsonObject{ { u"entries"_s, list } };
}

} // namespace

// One server runs for the whole class and is reset before each test function, so a test sets up
// its own providers and files. The sync folder records are not reset there: makeState() replaces
// them.
class TestUnifiedSearch : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Stays for the whole run, so the Documents folder that opening() makes here is still there
    // for its later data rows.
    QTemporaryDir _local;
    std::unique_ptr<BrelmontTestServer> _server;
    // The sync folders: one, of the whole server tree in _local, for the account of the last state made.
    FakeSyncFolders _folders;
    FakeFolderCommands _commands { &_folders };
    // what would be opened, by scheme
    OpenedUrls _browser;
    OpenedUrls _files;

    // The models get the bare pointer from this handle, so a test has to keep the handle for as
    // long as its model lives; declaring it first does that. The state is Connected before a model
    // sees it, and assigning the records leaves just the one folder.
    QExplicitlySharedDataPointer<ManualAccountState> makeState()
    {
        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(makeAccount(_server->url())));
        state->set(AccountState::Connected);
        _folders.records = { makeSyncFolder(u"files"_s, state->account(), _local.path(), u"/"_s) };
        return state;
    }

    void configure(const QJsonObject &providers)
    {
        QVERIFY(_server->setConfig(QJsonObject{ { u"search_providers"_s, providers } }));
    }

    // A path ending in a slash is made as a folder, others as files whose content is their own
    // path. Parents have to be listed before their children, as in "/Documents/" and then
    // "/Documents/budget.ods".
    void makeFiles(const QStringList &paths)
    {
        for (const auto &path : paths) {
            const bool folder = path.endsWith(u'/');
            // mid(1) takes off the leading slash. "/alpha.txt" would otherwise resolve against the
            // host's root instead of the DAV folder.
            const auto reply = _server->request(folder ? "MKCOL" : "PUT", _server->davUrl().resolved(QUrl(path.mid(1))),
                folder ? QByteArray() : path.toUtf8());
            // 201 stands for something newly made, 204 for a file that was there already and got
            // new content.
            QVERIFY2(reply.status == 201 || reply.status == 204, qPrintable(path));
        }
    }

    // Types a term and waits until every search of it has answered.
    // (The files provider is always there, so some search starts and ends; while the first search of a model
    // waits for the provider list, nothing counts as running yet.)
    static void search(Model &model, const QString &term)
    {
        model.setSearchTerm(term);
        QVERIFY(model.waitingForSearchTermEditEnd());
        // The spy starts after the term is set. A search still running for the old term ends
        // inside setSearchTerm(), and that change must not count as one of the two awaited here,
        // the start and the end of the new search.
        QSignalSpy progress(&model, &Model::isSearchInProgressChanged);
        QTRY_VERIFY_WITH_TIMEOUT(progress.count() >= 2 && !model.isSearchInProgress(), 30000);
        QVERIFY(model.searchState() != State::Skeleton && model.searchState() != State::None);
    }

    // The searches sent (of one provider, or all).
    QList<QJsonObject> searches(const QString &provider = {})
    {
        // The slash after "providers" leaves out the request for the provider list itself, which
        // providerLists() counts.
        return requestsTo(*_server, u"search/providers/"_s + provider);
    }

    int providerLists()
    {
        const auto all = requestsTo(*_server, u"search/providers"_s);
        // The path of a search goes on after "search/providers", for example with "/mail/search",
        // so a match by part of the path finds the searches too. Looking at the end of the path
        // leaves just the requests for the list.
        return static_cast<int>(std::count_if(all.cbegin(), all.cend(), [](const QJsonObject &entry) {
            return entry.value(u"path"_s).toString().endsWith(u"search/providers"_s);
        }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid() && _local.isValid());
        // Set before the server and the first account exist, so that settings are read from and
        // written to the temporary directory.
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        // From here on, URLs of these schemes are collected in the lists instead of starting a
        // browser or file manager. Both web schemes go to one list, while file URLs have their
        // own, so opening() can tell which way a click went.
        _browser.take(u"http"_s);
        _browser.take(u"https"_s);
        _files.take(u"file"_s);
    }

    void cleanupTestCase()
    {
        _browser.release();
        _files.release();
    }

    void init()
    {
        // The URL lists are emptied along with the server because opening() compares them whole: a
        // URL left from an earlier row would fail the next one.
        QVERIFY(_server->reset());
        _browser.urls.clear();
        _files.urls.clear();
    }

    // --- icon ids and resource URLs ----------------------------------------------------------------------

    void iconIds_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("ids");
        QTest::addColumn<bool>("isThumbnail");
        const auto server = u"https://h.example/cloud"_s;
        // A leading slash resolves against the host, so the "/cloud" of the account URL is gone
        // from the result. The ids are joined by ";" in the order they are to be tried, thumbnail
        // first, and a dark theme takes the white icons.
        QTest::newRow("relative thumbnail with query, folder icon")
            << u"/core/preview?fileId=12&x=32"_s << u"icon-folder"_s << server << true
            << u"https://h.example/core/preview?fileId=12&x=32;:/client/theme/white/folder.svg"_s << true;
        QTest::newRow("light icons from the black set")
            << QString() << u"icon-folder"_s << server << false << u":/client/theme/black/folder.svg"_s << false;
        QTest::newRow("unknown icon name by keyword")
            << QString() << u"icon-contacts-dark"_s << server << true << u":/client/theme/white/wizard-groupware.svg"_s
            << false;
        // Compare the row above: "icon-contacts-dark" gets the contacts icon by keyword, while the
        // same word without "icon-" falls to the default, change.svg.
        QTest::newRow("name without the icon- prefix")
            << QString() << u"contacts"_s << server << false << u":/client/theme/black/change.svg"_s << false;
        QTest::newRow("absolute URLs pass")
            << u"https://cdn.example/t.png"_s << u"https://cdn.example/i.svg"_s << server << false
            << u"https://cdn.example/t.png;https://cdn.example/i.svg"_s << true;
        // A "?" with nothing after it is dropped from a thumbnail but stays on an icon path, as
        // the next row shows.
        QTest::newRow("thumbnail ending in ?") << u"/p?"_s << QString() << server << false << u"https://h.example/p"_s
                                               << true;
        QTest::newRow("icon path ending in ?") << QString() << u"/i?"_s << server << false << u"https://h.example/i?"_s
                                               << false;
        QTest::newRow("nothing") << QString() << QString() << server << false << QString() << false;
        // Without a server there is nothing to resolve against. Both values pass through as they
        // came, and the flag is false although a thumbnail was given.
        QTest::newRow("no account") << u"/core/preview?fileId=1"_s << u"icon-folder"_s << QString() << false
                                    << u"/core/preview?fileId=1;icon-folder"_s << false;
    }

    void iconIds()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QString, server);
        QFETCH(bool, dark);
        QFETCH(QString, ids);
        QFETCH(bool, isThumbnail);
        const auto result = SearchResultIcons::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, QUrl(server), dark);
        QCOMPARE(result.first, ids);
        QCOMPARE(result.second, isThumbnail);
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("file");
        QTest::newRow("files in any case") << u"FILES"_s << u"edit.svg"_s;
        // The id contains both words, so this row fixes the order of the checks: "message" has to
        // be looked for before "mail".
        QTest::newRow("message before mail") << u"mail-message"_s << u"wizard-conflo.svg"_s;
        QTest::newRow("calendar") << u"calendar"_s << u"calendar.svg"_s;
        QTest::newRow("none") << u"deck"_s << u"change.svg"_s;
    }

    void placeholders()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, file);
        // The flag is for a dark background: true gives the white icon and false the black one,
        // with the same file name in both.
        QCOMPARE(SearchResultIcons::placeholderIconForProvider(providerId, true), u":/client/theme/white/"_s + file);
        QCOMPARE(SearchResultIcons::placeholderIconForProvider(providerId, false), u":/client/theme/black/"_s + file);
    }

    void resourceUrls_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("absolute");
        QTest::newRow("absolute unchanged")
            << u"https://h/cloud"_s << u"https://other.example/x?y=1"_s << u"https://other.example/x?y=1"_s;
        QTest::newRow("host-relative keeps its query")
            << u"https://h/cloud"_s << u"/index.php/apps/files/?dir=/A&scrollto=b"_s
            << u"https://h/index.php/apps/files/?dir=/A&scrollto=b"_s;
        QTest::newRow("path-relative under the account path")
            << u"https://h/cloud"_s << u"index.php/f/1"_s << u"https://h/cloud/index.php/f/1"_s;
        // Resolving an empty reference would give the server's own URL, and a result without a
        // link would then seem to have one.
        QTest::newRow("empty stays empty") << u"https://h/cloud"_s << QString() << QString();
    }

    void resourceUrls()
    {
        QFETCH(QString, server);
        QFETCH(QString, resource);
        QFETCH(QString, absolute);
        QCOMPARE(UnifiedSearch::absoluteResourceUrl(resource, QUrl(server)).toString(), absolute);
    }

    void providerList()
    {
        // The entry without a name is dropped, and so are conflo-message-current and the bare
        // string. A missing order counts as 0, while one that is no number becomes the largest int
        // and so would sort last. The list keeps the order of the JSON: Files with 5 stays ahead
        // of entries with 0.
        const auto json = QJsonDocument::fromJson(R"({"ocs": {"data": [
            {"id": "files", "name": "Files", "order": 5},
            {"id": "nameless", "order": 1},
            {"id": "conflo-message-current", "name": "Messages"},
            {"name": "No id"},
            {"id": "odd", "name": "Odd", "order": "first"},
            {"id": "plain", "name": "Plain"},
            "not an object"]}})");
        const auto providers = UnifiedSearch::parseProviders(json);
        QStringList seen;
        for (const auto &p : providers) {
            seen << u"%1:%2:%3"_s.arg(p.id, p.name).arg(p.order);
        }
        // The one without an id stays in the list; the model skips it.
        QCOMPARE(seen, (QStringList{ u"files:Files:5"_s, u":No id:0"_s, u"odd:Odd:2147483647"_s, u"plain:Plain:0"_s }));
        // An object where the array belongs gives an empty list.
        QVERIFY(!UnifiedSearch::parseProviders(QJsonDocument::fromJson(R"({"ocs": {"data": {"id": "x"}}})")).size());
    }

    // The default image provider: addresses in turn, credentials only for addresses under an account's URL.
    void images_data()
    {
        QTest::addColumn<QString>("accountPath");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("withCredentials");
        QTest::newRow("resource after a failing address")
            << QString() << u"/nowhere.png;:/client/theme/black/edit.svg"_s << true << false;
        // Ids that start with "core/" are completed to full server URLs in images(). With an empty
        // account path the account is the server's root and the address lies under it. In the next
        // row the account is at "cloud/", so the same address is on the same host but outside the
        // account, and must load without credentials.
        QTest::newRow("under the account: with credentials") << QString() << u"core/img/actions/x.svg"_s << true << true;
        QTest::newRow("beside the account path: without") << u"cloud/"_s << u"core/img/actions/x.svg"_s << true << false;
        QTest::newRow("nothing loads") << QString() << u"icon-folder;javascript:x"_s << false << false;
    }

    void images()
    {
        QFETCH(QString, accountPath);
        QFETCH(QString, id);
        QFETCH(bool, loaded);
        QFETCH(bool, withCredentials);
        const auto account = makeAccount(_server->url().resolved(QUrl(accountPath)));
        // The lambda holds its own reference to the account, so the provider can ask for it at any
        // time.
        ResultImageProvider provider([account] { return QList<AccountPtr>{ account }; });
        const auto address = id.startsWith(u"core/"_s) ? _server->url().resolved(QUrl(id)).toString() : id;
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(address, QSize(16, 16)));
        // wait() notices signals from this point on, so the response has to finish from the event
        // loop and not inside requestImageResponse().
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QVERIFY(finished.wait(30000));
        // textureFactory() hands the factory over to the caller, hence the unique_ptr. A missing
        // factory and a null image both count as not loaded.
        std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        QCOMPARE(texture && !texture->image().isNull(), loaded);
        if (id.startsWith(u"core/"_s)) {
            const auto logged = requestsTo(*_server, u"core/img/actions"_s);
            QCOMPARE(logged.size(), 1);
            QCOMPARE(!header(logged.first(), u"Authorization"_s).isNull(), withCredentials);
        }
    }

    // --- the model against the server ----------------------------------------------------------------------

    void typingPauseAndOrder()
    {
        const auto provider = [](const QString &name, int order, const QStringList &titles) {
            return QJsonObject{ { u"name"_s, name }, { u"order"_s, order },
                { u"entries"_s, entries(titles).value(u"entries"_s) } };
        };
        // Three providers besides the files one, which makes the four searches counted below. Two
        // of them share the order 5 and differ in name just by the capital, so that the order of
        // equal entries is tested too.
        configure({ { u"mail"_s, provider(u"Mail"_s, 10, { u"budget mail"_s, u"lunch"_s }) },
            { u"notes"_s, provider(u"notes"_s, 5, { u"budget note"_s }) },
            { u"Notes2"_s, provider(u"Notes"_s, 5, { u"Budget Note"_s }) } });
        makeFiles({ u"/Documents/"_s, u"/Documents/budget.ods"_s });
        auto state = makeState();
        Model model(state.data(), &_folders);
        // Checks indexes, row counts and signals whenever the model changes, and reports a mistake
        // as a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        // These terms follow one another within the typing pause. They must lead to one search for
        // each provider, with "bu" as its term, and setting the same term again must not emit the
        // signal.
        model.setSearchTerm(u"b"_s);
        model.setSearchTerm(u"bu"_s);
        QSignalSpy same(&model, &Model::searchTermChanged);
        model.setSearchTerm(u"bu"_s);
        QCOMPARE(same.count(), 0);
        search(model, u"bu"_s);
        QCOMPARE(providerLists(), 1);
        // Files, mail, notes and Notes2, once each. A search for "b" would raise the number.
        QCOMPARE(searches().size(), 4);
        for (const auto &entry : searches(u"mail"_s)) {
            QCOMPARE(QUrlQuery(entry.value(u"query"_s).toString()).queryItemValue(u"term"_s), u"bu"_s);
            QVERIFY(!QUrlQuery(entry.value(u"query"_s).toString()).hasQueryItem(u"cursor"_s));
        }
        // Orders 5 then 10; equal orders by name, capitals first.
        QCOMPARE(column(model, Model::ProviderNameRole),
            (QStringList{ u"Files"_s, u"Notes"_s, u"notes"_s, u"Mail"_s }));
        QCOMPARE(column(model, Model::TitleRole),
            (QStringList{ u"budget.ods"_s, u"Budget Note"_s, u"budget note"_s, u"budget mail"_s }));
        QCOMPARE(model.searchState(), State::Results);

        // Known providers are not asked for again.
        QVERIFY(_server->clearRequests());
        search(model, u"lunch"_s);
        // The list is kept in the model, so a new term goes straight to the four searches.
        QCOMPARE(providerLists(), 0);
        QCOMPARE(searches().size(), 4);
        QCOMPARE(column(model, Model::TitleRole), QStringList{ u"lunch"_s });
    }

    void pagingWithTheCursor()
    {
        // Seven files with a page of five make two pages, the second with two rows.
        QStringList files;
        for (int i = 0; i < 7; ++i) {
            files << u"/report-%1.txt"_s.arg(i);
        }
        makeFiles(files);
        // The cursor is the text "5" and not a number. Although the provider says it is paginated,
        // this must not give it a fetch-more row.
        configure({ { u"textcursor"_s,
            QJsonObject{ { u"name"_s, u"Text cursor"_s }, { u"order"_s, 20 },
                { u"data"_s,
                    QJsonObject{ { u"entries"_s, entries({ u"r1"_s, u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s }).value(u"entries"_s) },
                        { u"cursor"_s, u"5"_s }, { u"isPaginated"_s, true } } } } } });
        auto state = makeState();
        Model model(state.data(), &_folders);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        search(model, u"report"_s);
        const auto types = [&model] { return column(model, Model::TypeAsStringRole); };
        // Five files and their fetch-more row; the provider whose cursor is text gets none.
        QCOMPARE(model.rowCount(), 11);
        QCOMPARE(types().mid(0, 6), (QStringList(5, u"Default"_s) << u"FetchMoreTrigger"_s));
        QCOMPARE(types().mid(6), QStringList(5, u"Default"_s));

        // A click on another provider's row or while the page is fetched does nothing.
        model.fetchMoreTriggerClicked(u"textcursor"_s);
        QVERIFY(!model.isFetchMoreInProgress());
        QSignalSpy canEdit(&model, &Model::canEditSearchChanged);
        model.fetchMoreTriggerClicked(u"files"_s);
        // The provider id is set within the click itself, before any reply. Editing is locked for
        // as long as it is set, so the term cannot change under a page being fetched.
        QCOMPARE(model.currentFetchMoreInProgressProviderId(), u"files"_s);
        QVERIFY(!model.canEditSearch());
        QVERIFY(model.isSearchInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(!model.isFetchMoreInProgress(), 30000);
        QVERIFY(model.canEditSearch());
        QVERIFY(canEdit.count() >= 2);
        const auto pages = searches(u"files"_s);
        // The cursor sent is the one the first page ended with: five entries read, so the next
        // page starts at 5.
        QCOMPARE(QUrlQuery(pages.last().value(u"query"_s).toString()).queryItemValue(u"cursor"_s), u"5"_s);
        // The two of the last page go above where the fetch-more row was; it goes as paging ends.
        QCOMPARE(model.rowCount(), 12);
        QCOMPARE(types().mid(0, 7), QStringList(7, u"Default"_s));
        auto titles = column(model, Model::TitleRole).mid(0, 7);
        // The test does not rely on the order in which the server lists files, so it sorts the
        // titles and compares them with the names without their slash.
        titles.sort();
        QCOMPARE(titles, QStringList(files).replaceInStrings(u"/"_s, QString()));
        // With the last page read there is nothing more to fetch, and a late click must not start
        // paging again.
        model.fetchMoreTriggerClicked(u"files"_s);
        QVERIFY(!model.isFetchMoreInProgress());
    }

    void errorsAndOddProviders()
    {
        // Five odd providers. Two answer with errors, two have an id that cannot be used in the
        // path (empty, or with a slash), and the last has an id that works once it is encoded.
        configure({ { u"broken"_s, QJsonObject{ { u"name"_s, u"Broken"_s }, { u"status"_s, 500 } } },
            { u"down"_s, QJsonObject{ { u"name"_s, u"Down"_s }, { u"status"_s, 503 } } },
            { QString(), QJsonObject{ { u"name"_s, u"No id"_s } } },
            { u"a/b"_s, QJsonObject{ { u"name"_s, u"Slash"_s } } },
            { u"a?b#c"_s,
                QJsonObject{ { u"name"_s, u"Odd"_s }, { u"entries"_s, entries({ u"odd one"_s }).value(u"entries"_s) } } } });
        auto state = makeState();
        Model model(state.data(), &_folders);
        search(model, u"nothing here"_s);
        // Two failures, two lines; the providers without a usable id are never asked, and none keeps the
        // window waiting.
        QCOMPARE(model.searchState(), State::SearchError);
        // A line break ends each failure's line, so the number of breaks is the number of
        // failures.
        QCOMPARE(model.errorString().count(u'\n'), 2);
        QVERIFY(model.errorString().endsWith(u'\n'));
        QVERIFY(model.errorString().startsWith(u"Search has failed for 'nothing here'."_s));
        QCOMPARE(providerLists(), 1);
        QCOMPARE(searches().size(), 4); // files, broken, down and the odd one
        // "?" and "#" have to be percent-encoded in the path. Sent as they are, they would begin
        // the query and the fragment, and the request would go to a provider called "a".
        QCOMPARE(searches(u"a%3Fb%23c/search"_s).size(), 1);

        // Rows shown stay when another provider fails.
        search(model, u"odd"_s);
        QCOMPARE(column(model, Model::TitleRole), QStringList{ u"odd one"_s });
        QCOMPARE(model.searchState(), State::Results);
        // Still two lines after the second search, not four: the errors of the previous term are
        // gone when a new one runs. Rows count for more than errors in the search state, but the
        // text is kept.
        QCOMPARE(model.errorString().count(u'\n'), 2);
    }

    void staleRepliesAndClearing()
    {
        makeFiles({ u"/alpha.txt"_s, u"/beta.txt"_s });
        auto state = makeState();
        Model model(state.data(), &_folders);
        search(model, u"alpha"_s);
        QCOMPARE(column(model, Model::TitleRole), QStringList{ u"alpha.txt"_s });

        // The next term's searches are dropped once the term changes: what they answer never reaches the list.
        QVERIFY(_server->addFault(QJsonObject{ { u"method"_s, u"GET"_s }, { u"path"_s, u"providers/files/search"_s },
            { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 300 }, { u"count"_s, -1 } }));
        // Used further down, where it is cleared first. The waiting above that goes by the model's
        // state and not by this spy.
        QSignalSpy progress(&model, &Model::isSearchInProgressChanged);
        model.setSearchTerm(u"beta"_s);
        // The change of term has to come while the search for beta is under way, and the delay of
        // 300 ms gives the time for it. Without this wait the typing pause would swallow beta and
        // no stale reply would exist.
        QTRY_VERIFY_WITH_TIMEOUT(model.isSearchInProgress(), 30000);
        search(model, u"alpha"_s);
        QCOMPARE(column(model, Model::TitleRole), QStringList{ u"alpha.txt"_s });

        // Clearing the field while a search runs ends it at once.
        model.setSearchTerm(u"beta"_s);
        QTRY_VERIFY_WITH_TIMEOUT(model.isSearchInProgress(), 30000);
        progress.clear();
        model.setSearchTerm(QString());
        // Read without returning to the event loop, so the end of the search is reported inside
        // setSearchTerm() and exactly once.
        QCOMPARE(progress.count(), 1);
        QVERIFY(!model.isSearchInProgress());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.searchState(), State::Placeholder);
    }

    // How the window's view follows one search, from the model's first term on.
    void searchStates_data()
    {
        QTest::addColumn<QJsonObject>("providers");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QList<State>>("states");
        const QJsonObject failing{ { u"broken"_s, QJsonObject{ { u"name"_s, u"Broken"_s }, { u"status"_s, 500 } } } };
        // The first Skeleton belongs to the typing pause. NothingFound follows because nothing
        // counts as running while the provider list is on its way; the searches then bring
        // Skeleton back until they end.
        QTest::newRow("results") << QJsonObject() << u"found"_s
                                 << QList<State>{ State::Skeleton, State::NothingFound, State::Skeleton, State::Results };
        QTest::newRow("nothing") << QJsonObject() << u"missing"_s
                                 << QList<State>{ State::Skeleton, State::NothingFound, State::Skeleton, State::NothingFound };
        // With one failure in and the files search still open, the state is None: neither an error
        // nor an empty result is certain yet. SearchError comes when the last search has ended.
        QTest::newRow("a failure while another runs")
            << failing << u"missing"_s
            << QList<State>{ State::Skeleton, State::NothingFound, State::Skeleton, State::None, State::SearchError };
    }

    void searchStates()
    {
        QFETCH(QJsonObject, providers);
        QFETCH(QString, term);
        QFETCH(QList<State>, states);
        configure(providers);
        makeFiles({ u"/found.txt"_s });
        // currentDataTag() is a plain char pointer. Comparing it with a QByteArray compares the
        // text, where two pointers would be compared by address.
        if (QTest::currentDataTag() == QByteArray("a failure while another runs")) {
            // Files answers last, so that the failure comes while a search still runs.
            QVERIFY(_server->addFault(QJsonObject{ { u"method"_s, u"GET"_s },
                { u"path"_s, u"search/providers/files/search"_s }, { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 500 },
                { u"count"_s, -1 } }));
        }
        auto state = makeState();
        Model model(state.data(), &_folders);
        QList<State> seen;
        // Records a state when it differs from the one before, so repeated signals for one state
        // do not add entries.
        connect(&model, &Model::searchStateChanged, &model, [&] {
            if (seen.isEmpty() || seen.last() != model.searchState()) {
                seen << model.searchState();
            }
        });
        QCOMPARE(model.searchState(), State::Placeholder);
        search(model, term);
        // The states the window goes through, in order and ending with the last (a change of the term passes
        // others on its way within one call).
        QCOMPARE(seen.last(), states.last());
        // Walks through the recorded states and moves on in the expected list at each match, so
        // extra states in between are allowed but a missing or swapped one is not. For Skeleton,
        // None, NothingFound, Skeleton, Results and the first data row, "at" ends at 4, the length
        // of its list.
        qsizetype at = 0;
        for (const auto state : std::as_const(seen)) {
            if (at < states.size() && state == states.at(at)) {
                ++at;
            }
        }
        QVERIFY2(at == states.size(), qPrintable(QDebug::toString(seen)));
        model.setSearchTerm(QString());
        QCOMPARE(model.searchState(), State::Placeholder);
    }

    void disconnectedAccount()
    {
        auto state = makeState();
        Model model(state.data(), &_folders);
        QSignalSpy canEdit(&model, &Model::canEditSearchChanged);
        QVERIFY(model.canEditSearch());
        // The model has to follow the account's state on its own; the test does not touch the
        // model between this line and the checks.
        state->set(AccountState::Disconnected);
        QVERIFY(canEdit.count() >= 1);
        QVERIFY(!model.isAccountConnected());
        QVERIFY(!model.canEditSearch());
        // A model without an account state still runs its typing pause and ends it. With nothing
        // to ask it comes to NothingFound with no rows, instead of waiting for ever.
        Model orphan(nullptr, &_folders);
        orphan.setSearchTerm(u"x"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!orphan.waitingForSearchTermEditEnd(), 30000);
        QCOMPARE(orphan.searchState(), State::NothingFound);
        QCOMPARE(orphan.rowCount(QModelIndex()), 0);
    }

    // --- what a click opens --------------------------------------------------------------------------------

    void opening_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("localFolder"); // relative to the local sync folder; empty: none opened
        QTest::addColumn<bool>("browser");
        // Leaves "%1" in place for the server's URL, which opening() fills in.
        const auto files = [](const QString &query) { return u"%1index.php/apps/files/?"_s + query; };
        QTest::newRow("a synced folder opens locally") << u"files"_s << files(u"dir=/Documents&scrollto=budget.ods"_s)
                                                       << u"/Documents"_s << false;
        QTest::newRow("capital FILES qualifies too") << u"FILES-x"_s << files(u"dir=/Documents&scrollto=a"_s)
                                                     << u"/Documents"_s << false;
        QTest::newRow("not synced: the browser") << u"files"_s << files(u"dir=/Elsewhere&scrollto=x"_s) << QString()
                                                 << true;
        QTest::newRow("dot segments inside the tree") << u"files"_s
                                                      << files(u"dir=/Documents/../Documents/./&scrollto=x"_s)
                                                      << u"/Documents"_s << false;
        // The path climbs above the top of the sync folder. It must open nothing at all: the
        // browser is not a way out here, unlike for a folder that is merely not synced.
        QTest::newRow("climbing out is refused") << u"files"_s << files(u"dir=/Documents/../../..&scrollto=x"_s)
                                                 << QString() << false;
        QTest::newRow("encoded climbing is refused") << u"files"_s << files(u"dir=%2F..%2F..&scrollto=etc"_s)
                                                     << QString() << false;
        // Joined, dir and scrollto give /Documents/run.sh/x, whose parent is the script that
        // opening() makes. Taking that parent for the folder to open would start a program.
        QTest::newRow("a file is never opened") << u"files"_s << files(u"dir=/Documents&scrollto=run.sh/x"_s)
                                                << QString() << false;
        QTest::newRow("other providers: the browser") << u"mail"_s << files(u"dir=/Documents&scrollto=a"_s)
                                                      << QString() << true;
        QTest::newRow("no dir: the browser") << u"files"_s << files(u"scrollto=a"_s) << QString() << true;
        QTest::newRow("not http: nothing") << u"mail"_s << u"javascript:alert(1)"_s << QString() << false;
    }

    void opening()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, resource);
        QFETCH(QString, localFolder);
        QFETCH(bool, browser);
        // Documents is made by hand and Elsewhere is not, which is why the row for Elsewhere ends
        // up in the browser.
        QVERIFY(QDir(_local.path()).mkpath(u"Documents"_s));
        QFile script(_local.filePath(u"Documents/run.sh"_s));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n");
        script.close();
        // Made executable so that the script is something the desktop could really run if its URL
        // were opened.
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));

        auto state = makeState();
        Model model(state.data(), &_folders);
        // arg() replaces the marker with the lowest number. As "%1" is present, the "%2F" of the
        // encoded row is left as it is; without the "%1" it would be taken for a marker itself.
        // The javascript row has no marker and stays unchanged.
        const QUrl url(resource.arg(_server->url().toString()));
        model.resultClicked(providerId, url);
        // Both lists are compared in full, so a click that opens the right target twice, or both
        // targets, fails as well.
        QCOMPARE(_files.urls,
            localFolder.isEmpty() ? QList<QUrl>() : QList<QUrl>{ QUrl::fromLocalFile(_local.path() + localFolder) });
        QCOMPARE(_browser.urls, browser ? QList<QUrl>{ url } : QList<QUrl>());
    }

    // Results the server found, clicked as the window would, after a real sync of the folder "Sync".
    void openingFoundResults()
    {
        SyncFixture fixture(*_server);
        QCOMPARE(fixture.setUp(), QString());
        QVERIFY(fixture.mkRemoteDir(u"Documents"_s));
        QVERIFY(fixture.putRemote(u"Documents/budget plan.ods"_s));
        // These two are made directly at the top of the server's tree, outside the synced "Sync"
        // folder, so the search finds them but they have no local copy.
        QVERIFY(_server->request("MKCOL", _server->davUrl().resolved(QUrl(u"Other"_s))).status == 201);
        QVERIFY(_server->request("PUT", _server->davUrl().resolved(QUrl(u"Other/old%20plan.txt"_s)), "x").status == 201);
        auto engine = fixture.makeEngine();
        // The sync has to run before the click, as the local folder is opened just when it exists
        // on disk.
        QVERIFY(fixture.runEngine(*engine).success);
        QVERIFY(QFileInfo(fixture.localPath(u"Documents/budget plan.ods"_s)).isFile());

        // The sync folder stands for the server's "/Sync/".
        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(fixture.account()));
        state->set(AccountState::Connected);
        // Replaces the records instead of adding to them. cleanPath() takes a trailing slash off
        // the local root.
        _folders.records = { makeSyncFolder(u"sync"_s, fixture.account(), QDir::cleanPath(fixture.localRoot()),
            fixture.remoteRoot()) };
        // The record refers to the fixture's account. Declared after the fixture, the guard clears
        // the records before the fixture goes, also when a failing check leaves the function
        // early.
        const auto restore = qScopeGuard([&] { _folders.records.clear(); });
        Model model(state.data(), &_folders);
        search(model, u"plan"_s);
        // Row 0 is the file outside the sync folder and row 1 the synced one; the checks below
        // rely on this order.
        QCOMPARE(column(model, Model::TitleRole), (QStringList{ u"old plan.txt"_s, u"budget plan.ods"_s }));
        for (int i = 0; i < model.rowCount(); ++i) {
            const auto row = model.index(i);
            model.resultClicked(row.data(Model::ProviderIdRole).toString(), row.data(Model::ResourceUrlRole).toUrl());
        }
        // The synced one opens its local folder, the other the browser.
        QCOMPARE(_files.urls, QList<QUrl>{ QUrl::fromLocalFile(fixture.localPath(u"Documents"_s)) });
        QCOMPARE(_browser.urls, QList<QUrl>{ model.index(0).data(Model::ResourceUrlRole).toUrl() });
        const auto row = model.index(1);
        // Found files have a preview as their first icon id, so the flag for thumbnails is set.
        // The placeholder is the one for files, from the black set as this is the light theme.
        QVERIFY(row.data(Model::LightIconsRole).toString().startsWith(_server->url().toString() + u"index.php/core/preview?fileId="_s));
        QVERIFY(row.data(Model::LightIconsIsThumbnailRole).toBool());
        QCOMPARE(row.data(Model::LightImagePlaceholderRole).toString(), u":/client/theme/black/edit.svg"_s);
    }
};

// The application is made before the test object, so it is there when the object's members are
// made and still there when they are destroyed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestUnifiedSearch test;
    return QTest::qExec(&test, argc, argv);
}

#include "testunifiedsearch.moc"
