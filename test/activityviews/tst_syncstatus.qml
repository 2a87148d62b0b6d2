import QtQuick
import QtQuick.Controls
import QtTest
import com.brelmont.desktopclient
import "qrc:/qml/src/gui/tray"

// The status row over stand-in values of a summary, a tray user and an activity model: which of its parts and
// buttons show in which state, and what the buttons ask for.
TestCase {
    id: testCase
    name: "SyncStatus"
    when: windowShown
    visible: true
    width: 600
    height: 120

    Component {
        id: statusComponent
        SyncStatus {
            width: testCase.width
        }
    }

    QtObject {
        id: stubUser
        property bool hasLocalFolder: true
        property bool isConnected: true
        property bool needsToSignTermsOfService: false
        property int syncRequests: 0
        property int serverOpened: 0
        function forceSyncNow() { syncRequests += 1; }
        function openServer() { serverOpened += 1; }
    }

    function summary(changes) {
        return Object.assign({ syncIcon: "image://svgimage-custom-color/state-ok.svg/", syncStatusString: "All synced!",
                               syncStatusDetailString: "", syncing: false, totalFiles: 0, syncProgress: 1.0,
                               needsSandboxReapproval: false }, changes || {});
    }

    function visibleOf(status, name) {
        const found = findChild(status, name);
        return found !== null && found.visible;
    }

    function test_parts_data() {
        return [
            { tag: "synced", model: summary(), conflicts: false, user: {}, bar: false, syncNow: true,
              resolve: false, browser: false },
            { tag: "checking, no files yet", model: summary({ syncing: true }), conflicts: false, user: {},
              bar: false, syncNow: false, resolve: false, browser: false },
            { tag: "syncing files", model: summary({ syncing: true, totalFiles: 4, syncProgress: 0.3,
                                                     syncStatusDetailString: "3 MB of 10 MB" }),
              conflicts: false, user: {}, bar: true, syncNow: false, resolve: false, browser: false },
            { tag: "conflicts", model: summary(), conflicts: true, count: 2, user: {}, bar: false, syncNow: true,
              resolve: true, resolveText: "Resolve conflicts", browser: false },
            { tag: "one conflict", model: summary(), conflicts: true, count: 1, user: {}, bar: false, syncNow: true,
              resolve: true, resolveText: "Resolve conflict", browser: false },
            { tag: "offline", model: summary({ syncStatusString: "Offline" }), conflicts: true,
              user: { isConnected: false }, bar: false, syncNow: false, resolve: false, browser: false },
            { tag: "no sync folder", model: summary(), conflicts: false, user: { hasLocalFolder: false }, bar: false,
              syncNow: false, resolve: false, browser: false },
            { tag: "terms of service", model: summary({ syncStatusString: "Offline" }), conflicts: false,
              user: { isConnected: false, needsToSignTermsOfService: true }, bar: false, syncNow: false,
              resolve: false, browser: true },
        ];
    }

    function test_parts(data) {
        stubUser.hasLocalFolder = data.user.hasLocalFolder !== false;
        stubUser.isConnected = data.user.isConnected !== false;
        stubUser.needsToSignTermsOfService = data.user.needsToSignTermsOfService === true;
        const status = createTemporaryObject(statusComponent, testCase, {
            syncStatusModel: data.model, user: stubUser,
            activityListModel: { hasSyncConflicts: data.conflicts, conflictCount: data.count || 0, allConflicts: [] } });
        compare(findChild(status, "syncStatusText").text, data.model.syncStatusString);
        compare(visibleOf(status, "syncStatusDetailText"), data.model.syncStatusDetailString !== "");
        compare(findChild(status, "syncProgressBarLoader").active, data.bar);
        compare(visibleOf(status, "syncNowButton"), data.syncNow);
        compare(visibleOf(status, "resolveConflictsButton"), data.resolve);
        if (data.resolveText) {
            compare(findChild(status, "resolveConflictsButton").text, data.resolveText);
        }
        compare(visibleOf(status, "openBrowserButton"), data.browser);
    }

    function test_buttons() {
        stubUser.hasLocalFolder = true;
        stubUser.isConnected = true;
        stubUser.needsToSignTermsOfService = false;
        stubUser.syncRequests = 0;
        const status = createTemporaryObject(statusComponent, testCase, {
            syncStatusModel: summary(), user: stubUser, activityListModel: { hasSyncConflicts: false } });
        mouseClick(findChild(status, "syncNowButton"));
        compare(stubUser.syncRequests, 1);
    }

    // Without a model of the tray's the row shows a summary of its own, of no account.
    function test_ownSummary() {
        const status = createTemporaryObject(statusComponent, testCase);
        compare(findChild(status, "syncStatusText").text, "All synced!");
        verify(!visibleOf(status, "syncNowButton"));
        verify(!visibleOf(status, "openBrowserButton"));
    }
}
