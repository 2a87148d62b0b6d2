import QtQuick
import QtQuick.Controls
import QtTest
import com.brelmont.desktopclient as BM
import com.brelmont.desktopclient.search
import "plaintexttree.js" as PlainTextTree

// The search window over a stand-in model that has the real one's properties and roles: which view each
// search state shows, what typing and clearing write, the result rows, and Escape.
TestCase {
    id: testCase
    name: "UnifiedSearchWindow"
    when: windowShown
    visible: true
    width: 100
    height: 100

    Component {
        id: modelComponent
        ListModel {
            property int searchState: BM.UnifiedSearchResultsListModel.Placeholder
            property string searchTerm: ""
            property string errorString: ""
            property bool isSearchInProgress: false
            property bool canEditSearch: true
            property bool isAccountConnected: true
            property string currentFetchMoreInProgressProviderId: ""
            property var clicked: []
            function fetchMoreTriggerClicked(providerId) { clicked = clicked.concat(["more:" + providerId]) }
            function resultClicked(providerId, url) { clicked = clicked.concat([providerId + ":" + url]) }
        }
    }

    Component {
        id: windowComponent
        SearchWindow {
            visible: true
        }
    }

    function row(provider, title, type) {
        return { providerName: provider, providerId: provider.toLowerCase(), resultTitle: title,
                 subline: "in /Documents", typeAsString: type || "Default", type: type === "FetchMoreTrigger" ? 1 : 0,
                 darkIcons: "", lightIcons: "", darkIconsIsThumbnail: false, lightIconsIsThumbnail: false,
                 darkImagePlaceholder: ":/client/theme/white/edit.svg",
                 lightImagePlaceholder: ":/client/theme/black/edit.svg",
                 resourceUrlRole: "https://h.example/" + title, isRounded: false };
    }

    function openWindow(model, account) {
        const window = createTemporaryObject(windowComponent, testCase,
            { searchModel: model, account: account === undefined ? { name: "Alice", server: "h.example", avatar: "" } : account });
        verify(window);
        waitForRendering(window.contentItem);
        return window;
    }

    function shown(window) {
        const names = ["placeholderView", "nothingFoundView", "errorBox", "searchResultsScrollView"];
        let result = names.filter(name => findChild(window.contentItem, name).visible);
        if (findChild(window.contentItem, "skeletonLoader").active) {
            result.push("skeleton");
        }
        return result;
    }

    function test_viewsByState_data() {
        return [
            { tag: "none", state: BM.UnifiedSearchResultsListModel.None, views: [] },
            { tag: "placeholder", state: BM.UnifiedSearchResultsListModel.Placeholder, views: ["placeholderView"] },
            { tag: "skeleton", state: BM.UnifiedSearchResultsListModel.Skeleton, views: ["skeleton"] },
            { tag: "nothing found", state: BM.UnifiedSearchResultsListModel.NothingFound, views: ["nothingFoundView"] },
            { tag: "results", state: BM.UnifiedSearchResultsListModel.Results, views: ["searchResultsScrollView"] },
            { tag: "error", state: BM.UnifiedSearchResultsListModel.SearchError, views: ["errorBox"] },
        ];
    }

    function test_viewsByState(data) {
        const model = createTemporaryObject(modelComponent, testCase);
        model.searchState = data.state;
        model.searchTerm = "<b>budget</b>";
        model.errorString = "Search has failed for 'budget'. Error: boom\n";
        const window = openWindow(model);
        compare(shown(window), data.views);
        if (data.state === BM.UnifiedSearchResultsListModel.NothingFound) {
            compare(findChild(window.contentItem, "noResultsLabel").text, "No results for");
            const term = findChild(window.contentItem, "noResultsTerm");
            compare(term.text, "<b>budget</b>");
            compare(term.textFormat, Text.PlainText);
        }
        if (data.state === BM.UnifiedSearchResultsListModel.SearchError) {
            compare(findChild(window.contentItem, "errorBox").text, model.errorString);
        }
        if (data.state === BM.UnifiedSearchResultsListModel.Skeleton) {
            const loader = findChild(window.contentItem, "skeletonLoader");
            tryVerify(() => loader.status === Loader.Ready);
            const area = findChild(window.contentItem, "resultsArea");
            compare(loader.width, area.width - 10);
            const rows = findChild(loader.item, "skeletonRows");
            compare(rows.count, Math.ceil(loader.height / testCase.rowHeight()));
        }
    }

    function rowHeight() {
        // The style's header height: 50 grown by the font.
        return Math.floor(50 * (1 + Math.min(testFontPixelSize / 100, 1)));
    }

    function test_placeholderAndTyping() {
        const model = createTemporaryObject(modelComponent, testCase);
        const window = openWindow(model);
        compare(shown(window), ["placeholderView"]);
        compare(window.title, "");
        const field = findChild(window.contentItem, "searchInput");
        tryVerify(() => field.activeFocus);
        compare(field.placeholderText, "Search files, messages, events …");
        verify(!findChild(window.contentItem, "clearTextButton").visible);
        keyClick(Qt.Key_B);
        compare(model.searchTerm, "b");
        verify(findChild(window.contentItem, "clearTextButton").visible);
        mouseClick(findChild(window.contentItem, "clearTextButtonMouseArea"));
        compare(model.searchTerm, "");
        compare(field.text, "");
    }

    function test_disconnectedAndReadOnly() {
        const model = createTemporaryObject(modelComponent, testCase);
        model.isAccountConnected = false;
        model.canEditSearch = false;
        model.searchTerm = "kept";
        const window = openWindow(model);
        const field = findChild(window.contentItem, "searchInput");
        compare(field.placeholderText, "Search is available when this account is connected");
        verify(field.readOnly);
        field.forceActiveFocus();
        keyClick(Qt.Key_X);
        compare(model.searchTerm, "kept");
        // The clear icon still clears.
        mouseClick(findChild(window.contentItem, "clearTextButtonMouseArea"));
        compare(model.searchTerm, "");
        model.isSearchInProgress = true;
        verify(findChild(window.contentItem, "busyIndicator").visible);
        verify(!findChild(window.contentItem, "searchIconImage").visible);
    }

    function test_resultRows() {
        const model = createTemporaryObject(modelComponent, testCase);
        model.append(row("Files", "budget\r\nplan.ods"));
        model.append(row("Files", "", "FetchMoreTrigger"));
        model.append(row("Mail", "<i>lunch</i>"));
        model.searchState = BM.UnifiedSearchResultsListModel.Results;
        const window = openWindow(model);
        const list = findChild(window.contentItem, "searchResultsListView");
        tryCompare(list, "count", 3);
        waitForRendering(list);
        const first = list.itemAtIndex(0);
        compare(findChild(first, "line").text, "budget plan.ods");
        compare(findChild(first, "tooltip").text, "budget\r\nplan.ods\n\nin /Documents");
        const more = list.itemAtIndex(1);
        verify(!findChild(more, "resultLoader").active);
        compare(findChild(more, "fetchMoreText").text, "Load more results");
        compare(findChild(list.itemAtIndex(2), "line").textFormat, Text.PlainText);
        // The server's title in the tool tip shows as typed, too.
        const markupTip = findChild(list.itemAtIndex(2), "tooltip");
        compare(markupTip.contentItem.textFormat, Text.PlainText);
        compare(markupTip.contentItem.text, "<i>lunch</i>\n\nin /Documents");
        compare(PlainTextTree.richTextItems(list), []);

        mouseClick(first);
        mouseClick(more);
        compare(model.clicked, ["files:https://h.example/budget\r\nplan.ods", "more:files"]);

        // While a search runs, the entries take no clicks; the provider being fetched shows its indicator.
        model.isSearchInProgress = true;
        model.currentFetchMoreInProgressProviderId = "files";
        mouseClick(first);
        compare(model.clicked.length, 2);
        verify(!findChild(more, "fetchMoreText").visible);
        verify(findChild(more, "fetchMoreBusyIndicator").visible);
    }

    function test_escapeCloses() {
        const model = createTemporaryObject(modelComponent, testCase);
        const window = openWindow(model);
        window.requestActivate();
        tryVerify(() => window.active);
        keyClick(Qt.Key_Escape);
        tryVerify(() => !window.visible);
    }

    function test_withoutModel() {
        const window = openWindow(null, null);
        compare(shown(window), ["placeholderView"]);
        verify(!findChild(window.contentItem, "searchInput").enabled);
        compare(findChild(window.contentItem, "searchInput").placeholderText, "Search files, messages, events …");
    }
}
