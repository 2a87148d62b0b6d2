import QtQuick
import QtQuick.Controls
import QtTest
import com.brelmont.desktopclient as BM
import "qrc:/qml/src/gui"
import "plaintexttree.js" as PlainTextTree

// The online-status window over its model, whose connector (account 0) answers as the test says.
TestCase {
    id: testCase
    name: "UserStatusWindow"
    when: windowShown
    visible: true
    width: 100
    height: 100

    Component {
        id: windowComponent
        UserStatusWindow {
            visible: true
        }
    }

    function init() {
        userStatusControl.reset();
        userStatusControl.clearSettings();
    }

    function openWindow(properties) {
        const window = createTemporaryObject(windowComponent, testCase, properties || { userIndex: 0 });
        verify(window);
        waitForRendering(window.contentItem);
        return window;
    }

    function test_disabledUntilTheStatusArrives() {
        const window = openWindow();
        compare(window.title, "Online status");
        compare(window.model.userIndex, 0);
        verify(!window.model.finishOnOnlineStatusSet);
        const emojiButton = findChild(window.contentItem, "emojiButton");
        verify(!emojiButton.enabled);
        verify(!findChild(window.contentItem, "awayButton").enabled);
        verify(!findChild(window.contentItem, "setStatusButton").enabled);

        userStatusControl.load(BM.userStatus.Away, "At lunch", "");
        verify(emojiButton.enabled);
        compare(findChild(window.contentItem, "messageField").text, "At lunch");
        verify(findChild(window.contentItem, "awayButton").selected);
        verify(!findChild(window.contentItem, "onlineButton").selected);
        // No emoji yet: a faded smiling face.
        const label = findChild(window.contentItem, "emojiButtonLabel");
        compare(label.text, "\u{1F600}");
        compare(label.opacity, 0.7);
        compare(emojiButton.Accessible.name, "Choose emoji");
    }

    function test_statusRows() {
        const window = openWindow();
        userStatusControl.setBusySupported(false);
        userStatusControl.load(BM.userStatus.Offline, "", "\u{1F334}");
        window.model.userIndex = 0;
        userStatusControl.load(BM.userStatus.Offline, "", "\u{1F334}");
        // Offline shows as invisible; busy only where the server has it.
        verify(findChild(window.contentItem, "invisibleButton").selected);
        verify(!findChild(window.contentItem, "busyButton").visible);
        compare(findChild(window.contentItem, "emojiButtonLabel").opacity, 1);

        // A click sends the state at once and leaves the window open, also once it is confirmed.
        const away = findChild(window.contentItem, "awayButton");
        mouseClick(away);
        compare(userStatusControl.sentCount, 1);
        compare(userStatusControl.lastState(), BM.userStatus.Away);
        verify(away.selected);
        userStatusControl.confirm();
        verify(window.visible);
        mouseClick(away);
        compare(userStatusControl.sentCount, 1);
    }

    function test_setMessageClosesOnConfirmation() {
        const window = openWindow();
        userStatusControl.load(BM.userStatus.Online, "", "");
        const field = findChild(window.contentItem, "messageField");
        compare(field.placeholderText, "What is your status?");
        field.text = "Writing tests";
        mouseClick(findChild(window.contentItem, "setStatusButton"));
        compare(userStatusControl.sentCount, 1);
        compare(userStatusControl.lastMessage(), "Writing tests");
        verify(!userStatusControl.lastPredefined());
        verify(window.visible);
        userStatusControl.confirm();
        verify(!window.visible);
    }

    // The status message and icon the server holds show as typed.
    function test_serverTextIsPlain() {
        const window = openWindow();
        userStatusControl.load(BM.userStatus.Online, "<img src=\"nothing.png\"><b>Away</b>", "<b>i</b>");
        tryCompare(findChild(window.contentItem, "messageField"), "text", "<img src=\"nothing.png\"><b>Away</b>");
        tryCompare(findChild(window.contentItem, "predefinedStatuses"), "count", 2);
        waitForRendering(window.contentItem);
        compare(PlainTextTree.richTextItems(window.contentItem), []);
    }

    function test_predefinedStatus() {
        const window = openWindow();
        userStatusControl.load(BM.userStatus.Online, "", "");
        const list = findChild(window.contentItem, "predefinedStatuses");
        tryCompare(list, "count", 2);
        waitForRendering(list);
        const meeting = list.itemAtIndex(0);
        compare(meeting.Accessible.name, "In a meeting, resets after 1 hour");
        verify(!meeting.selected);
        mouseClick(meeting);
        verify(meeting.selected);
        compare(findChild(window.contentItem, "messageField").text, "In a meeting");
        compare(findChild(window.contentItem, "emojiButtonLabel").text, "\u{1F4C5}");
        compare(findChild(window.contentItem, "clearAtComboBox").displayText, "1 hour");
        mouseClick(findChild(window.contentItem, "setStatusButton"));
        verify(userStatusControl.lastPredefined());
    }

    function test_emojiPicker() {
        const window = openWindow();
        userStatusControl.load(BM.userStatus.Online, "Travelling", "");
        const popup = window.emojiPopup;
        verify(!popup.opened);
        mouseClick(findChild(window.contentItem, "emojiButton"));
        tryVerify(() => popup.opened);
        compare(popup.width, 420);
        compare(popup.height, 360);
        verify(!popup.modal);
        const picker = findChild(popup.contentItem, "emojiPicker");
        verify(picker.showSearch);
        compare(picker.visibleRows, 10);
        picker.searchText = "bullettrain_front";
        const grid = findChild(picker, "emojiGrid");
        tryCompare(grid, "count", 1);
        waitForRendering(grid);
        mouseClick(grid.itemAtIndex(0));
        tryVerify(() => !popup.visible);
        compare(window.model.userStatusEmoji, "\u{1F685}");
        const label = findChild(window.contentItem, "emojiButtonLabel");
        compare(label.text, "\u{1F685}");
        compare(label.opacity, 1);

        // A choice before the status arrives only closes the popup.
        window.model.userIndex = 0;
        mouseClick(findChild(window.contentItem, "emojiButton"));
        verify(!popup.opened);
        popup.open();
        tryVerify(() => popup.opened);
        picker.chosen("\u{1F600}");
        tryVerify(() => !popup.visible);
        compare(window.model.userStatusEmoji, "");
    }

    function test_errorsAndClearing() {
        const window = openWindow();
        userStatusControl.load(BM.userStatus.Online, "Busy day", "");
        // The error box exists only while there is an error.
        compare(findChild(window.contentItem, "userStatusErrorBox"), null);
        userStatusControl.fail(4); // could not set the status
        const box = findChild(window.contentItem, "userStatusErrorBox");
        verify(box.visible);
        compare(findChild(box, "errorBoxMessage").text,
                "Could not set status. Make sure you are connected to the server.");

        mouseClick(findChild(window.contentItem, "clearStatusButton"));
        compare(userStatusControl.clears, 1);
        tryCompare(window.model, "errorMessage", "");
        tryVerify(() => findChild(window.contentItem, "userStatusErrorBox") === null);
        verify(window.visible);
        userStatusControl.cleared();
        verify(!window.visible);
    }

    function test_clearStages() {
        const window = openWindow();
        userStatusControl.load(BM.userStatus.Online, "", "");
        const combo = findChild(window.contentItem, "clearAtComboBox");
        compare(combo.count, 6);
        compare(combo.displayText, "Don't clear");
        combo.currentIndex = 4;
        combo.activated(4);
        compare(combo.displayText, "Today");
        compare(window.model.clearAtDisplayString, "Today");
    }
}
