import QtQuick
import QtQuick.Controls
import QtTest
import com.brelmont.desktopclient
import "qrc:/qml/src/gui/activity/qml"
import "../qml/plaintexttree.js" as PlainTextTree

TestCase {
    id: testCase
    name: "ActivityList"
    when: windowShown
    visible: true
    width: 600
    height: 400

    Component {
        id: windowComponent
        ActivitiesWindow {
            account: ({ name: "Alice", server: "cloud.example.org", avatar: "", accentColor: "#0082c9" })
        }
    }

    Component {
        id: listComponent
        ActivityList {
            width: testCase.width
            height: testCase.height
        }
    }

    function chatNotification(id, subject, objectId, extra) {
        const notification = { notification_id: id, app: "murmel", subject: subject, message: "Can you check it?",
                               object_type: "chat", object_id: objectId,
                               actions: [{ label: "View", link: "http://127.0.0.1/chat", type: "GET", primary: false }] };
        return Object.assign(notification, extra || {});
    }

    // A list over a fresh user of the fixture's account, once the user fetched what `fill` put on the server and
    // every row of `titles` is shown.
    function makeList(fill, titles, properties) {
        fixture.reset();
        if (fill) {
            fill();
        }
        fixture.makeUser();
        const list = createTemporaryObject(listComponent, testCase, properties || {});
        list.model = fixture.model;
        fixture.fetch();
        for (const title of titles) {
            tryVerify(() => rowWithTitle(list, title) !== null, 10000, "a row \"" + title + "\"");
        }
        return list;
    }

    function rowWithTitle(list, title) {
        const view = findChild(list, "activityListView");
        for (let i = 0; i < view.count; ++i) {
            const row = view.itemAtIndex(i);
            const label = row ? findChild(row, "activityTitle") : null;
            if (label && label.text === title) {
                return row;
            }
        }
        return null;
    }

    // The item's rectangle in the coordinates of `root`.
    function rectIn(root, item) {
        const topLeft = item.mapToItem(root, 0, 0);
        return Qt.rect(topLeft.x, topLeft.y, item.width, item.height);
    }

    // The two rectangles share area inside the visible `clip` rectangle.
    function overlaps(a, b, clip) {
        const left = Math.max(a.x, b.x, clip.x);
        const right = Math.min(a.x + a.width, b.x + b.width, clip.x + clip.width);
        const top = Math.max(a.y, b.y, clip.y);
        const bottom = Math.min(a.y + a.height, b.y + b.height, clip.y + clip.height);
        return left < right && top < bottom;
    }

    function button(row, label) {
        return findChild(row, "actionButton_" + label);
    }

    function test_emptyList() {
        const list = makeList(null, []);
        tryVerify(() => fixture.activitiesFetched(), 10000);
        const placeholder = findChild(list, "noActivitiesPlaceholder");
        compare(list.count, 0);
        verify(placeholder.visible);
        compare(findChild(list, "noActivitiesLabel").text, "No activities yet");
        verify(!findChild(list, "scrollToTopButton").visible);
        // The first row takes the placeholder away.
        fixture.addNotifications([{ notification_id: 1, app: "files", subject: "First", object_type: "share",
                                    object_id: "1" }]);
        fixture.fetch();
        tryVerify(() => rowWithTitle(list, "First") !== null, 10000);
        verify(!placeholder.visible);
    }

    // When a reply field belongs to a row, and what the "REPLY" button and the server's own action do.
    function test_replyFieldRules_data() {
        return [
            { tag: "chat message", objectType: "chat", objectId: "room1/42", fileList: false, fieldAfterReply: true },
            { tag: "room without a message", objectType: "room", objectId: "room1", fileList: false,
              fieldAfterReply: true },
            { tag: "call", objectType: "call", objectId: "room1", fileList: false, fieldAfterReply: true },
            { tag: "no conversation token", objectType: "room", objectId: "", fileList: false, fieldAfterReply: false },
            { tag: "file details list", objectType: "chat", objectId: "room1/42", fileList: true,
              fieldAfterReply: false },
        ];
    }

    function test_replyFieldRules(data) {
        const list = makeList(() => fixture.addNotifications([chatNotification(7, "Bob wrote", data.objectId,
                                                                               { object_type: data.objectType })]),
                              ["Bob wrote"], { isFileActivityList: data.fileList });
        const row = rowWithTitle(list, "Bob wrote");
        const actions = findChild(row, "activityActions");
        compare(actions.visible, !data.fileList);
        const loader = findChild(row, "confloReplyTextFieldLoader");
        verify(!loader.visible, "no field before REPLY");
        const replyButton = button(row, "Reply");
        const viewButton = button(row, "View");
        if (data.fileList) {
            return;
        }
        verify(replyButton.visible);
        verify(viewButton.visible);
        mouseClick(replyButton);
        verify(!replyButton.visible, "REPLY hides once pressed");
        verify(viewButton.visible, "the server's action stays");
        compare(loader.visible, data.fieldAfterReply);
        compare(loader.item !== null && loader.item.visible, data.fieldAfterReply);
    }

    // A reply goes to the server's chat with the message it answers; the row then shows it instead of the field.
    function test_replyReachesTheServer() {
        const list = makeList(() => fixture.addNotifications([chatNotification(8, "Carol wrote", "room9/77")]),
                              ["Carol wrote"]);
        const row = rowWithTitle(list, "Carol wrote");
        mouseClick(button(row, "Reply"));
        const field = findChild(row, "confloReplyTextField");
        verify(field && field.visible);
        const sendButton = findChild(field, "sendReplyButton");
        verify(!sendButton.enabled, "nothing to send yet");
        field.forceActiveFocus();
        keyClick(Qt.Key_O);
        keyClick(Qt.Key_K);
        verify(sendButton.enabled);
        keyClick(Qt.Key_Return);
        tryVerify(() => fixture.chat()["room9"] !== undefined, 10000);
        const sent = fixture.chat()["room9"][0];
        compare(sent.message, "ok");
        compare(sent.replyTo, "77");
        const sentLabel = findChild(row, "sentReply");
        tryCompare(sentLabel, "text", "ok", 10000);
        verify(sentLabel.visible);
        verify(!findChild(row, "confloReplyTextFieldLoader").visible);
        verify(!button(row, "Reply").visible);
    }

    // A reply the server refuses hides the field and leaves neither a sent text nor the "REPLY" button.
    function test_failedReply() {
        const list = makeList(() => {
            fixture.addFault({ path: "/apps/murmel/api/v1/chat/", method: "POST", status: 500, count: -1 });
            fixture.addNotifications([chatNotification(9, "Dan wrote", "room3/5")]);
        }, ["Dan wrote"]);
        const row = rowWithTitle(list, "Dan wrote");
        mouseClick(button(row, "Reply"));
        const field = findChild(row, "confloReplyTextField");
        field.text = "hello";
        mouseClick(findChild(field, "sendReplyButton"));
        const loader = findChild(row, "confloReplyTextFieldLoader");
        verify(!loader.visible);
        tryVerify(() => fixture.requestCount("/apps/murmel/api/v1/chat/room3") === 1, 10000);
        verify(!button(row, "Reply").visible);
        compare(findChild(row, "sentReply").visible, false);
    }

    SignalSpy {
        id: notificationRequests
        signalName: "sendNotificationRequest"
    }

    // A server action of a notification goes out as the request of that action; "REPLY" is no server action.
    function test_actionButtonRequestsTheServerAction() {
        const list = makeList(() => fixture.addNotifications([{
            notification_id: 3, app: "files_sharing", subject: "Share offered", object_type: "share", object_id: "3",
            actions: [{ label: "Accept", type: "POST", primary: true },
                      { label: "Later", type: "PUT", primary: false }] }]), ["Share offered"]);
        notificationRequests.clear();
        notificationRequests.target = fixture.model;
        const row = rowWithTitle(list, "Share offered");
        verify(button(row, "Accept").visible);
        mouseClick(button(row, "Accept"));
        compare(notificationRequests.count, 1);
        const request = notificationRequests.signalArguments[0];
        verify(String(request[1]).endsWith("/ocs/v2.php/apps/notifications/api/v2/action/3/0"), request[1]);
        compare(String(request[2]), "POST");
        // The second action of the server has a button of its own.
        mouseClick(button(row, "Later"));
        compare(notificationRequests.count, 2);
        verify(String(notificationRequests.signalArguments[1][1]).endsWith("/action/3/1"));
        compare(String(notificationRequests.signalArguments[1][2]), "PUT");
    }

    // Server texts show as typed wherever a row puts them: the title, the message, the action buttons' labels and
    // the location tool tip. A picture in a label used to be resolved by the text layout, and crashed the program.
    function test_serverTextIsPlain_data() {
        return [
            { tag: "picture", markup: "<img src=\"nothing.png\">Img" },
            { tag: "bold", markup: "<b>x</b>" },
            { tag: "font and link", markup: "<font size=7 color=red><a href=\"http://127.0.0.1/\">big</a></font>" },
        ];
    }

    function test_serverTextIsPlain(data) {
        const list = makeList(() => {
            fixture.addNotifications([{
                notification_id: 5, app: "files_sharing", subject: data.markup, message: "Message " + data.markup,
                object_type: "share", object_id: "5",
                actions: [{ label: data.markup, type: "POST", primary: true },
                          { label: "Later " + data.markup, type: "PUT", primary: false }] }]);
            fixture.addLocalFile("/" + data.markup + "/notes.txt", "/home/alice/Vorlan/" + data.markup + "/notes.txt");
            fixture.addActivities([{ type: "file_changed", subject: "Bob changed notes.txt", user: "bob",
                                     object_type: "files", object_name: "/" + data.markup + "/notes.txt" }]);
        }, [data.markup, "Bob changed notes.txt"]);
        const row = rowWithTitle(list, data.markup);
        waitForRendering(list);
        const actionButton = button(row, data.markup);
        verify(actionButton && actionButton.visible, "a button labelled with the server's label");
        const label = findChild(actionButton, "plainTextButtonLabel");
        verify(label, "the button's label");
        compare(label.textFormat, Text.PlainText);
        compare(label.text, data.markup);
        verify(label.visible && label.width > 0);
        compare(findChild(button(row, "Later " + data.markup), "plainTextButtonLabel").text, "Later " + data.markup);
        compare(findChild(row, "activityInformation").text, "Message " + data.markup);
        compare(PlainTextTree.countShowing(list, data.markup), 2, "the title and the button show the markup");
        compare(PlainTextTree.richTextItems(list), []);

        // The location of a file activity, in the tool tip of its row.
        const fileRow = rowWithTitle(list, "Bob changed notes.txt");
        const toolTip = findChild(fileRow, "activityLocationToolTip");
        verify(toolTip, "the row's tool tip");
        // Desktops have hover effects; the offscreen platform does not announce them.
        fileRow.hoverEnabled = true;
        mouseMove(fileRow, fileRow.width / 3, fileRow.height / 2);
        tryVerify(() => toolTip.visible, 5000, "the location shows on hover");
        waitForRendering(list);
        compare(toolTip.contentItem.textFormat, Text.PlainText);
        verify(toolTip.contentItem.text.startsWith("In "), toolTip.contentItem.text);
        compare(toolTip.contentItem.text, toolTip.text);
        compare(PlainTextTree.richTextItems(toolTip.contentItem), []);
        mouseMove(list, list.width / 2, list.height - 2);
    }

    // The rows stand in columns: every time at the same right edge, whatever buttons a row has; a row's action
    // buttons start where its text starts when it has no second text.
    function test_rowsAligned() {
        const list = makeList(() => {
            fixture.addNotifications([
                { notification_id: 11, app: "files_sharing", subject: "Share offered", object_type: "share",
                  object_id: "11", actions: [{ label: "Accept", type: "POST", primary: true },
                                             { label: "Decline", type: "PUT", primary: false }] },
                chatNotification(12, "Eve wrote", "room4/8")]);
            fixture.addActivities([{ type: "file_changed", subject: "Bob changed b.txt", user: "bob",
                                     object_type: "files", object_name: "/Docs/b.txt" }]);
        }, ["Share offered", "Eve wrote", "Bob changed b.txt"]);
        waitForRendering(list);
        const rows = ["Share offered", "Eve wrote", "Bob changed b.txt"].map((title) => rowWithTitle(list, title));
        const timeEdges = rows.map((row) => {
            const time = findChild(row, "activityDateTime");
            verify(time.visible && time.text !== "");
            return Math.round(rectIn(list, time).x + time.width);
        });
        compare(timeEdges[1], timeEdges[0], "a dismissable chat row and a share row");
        compare(timeEdges[2], timeEdges[0], "a file row without buttons and a dismissable row");
        const offer = rows[0];
        compare(Math.round(rectIn(list, button(offer, "Accept")).x),
                Math.round(rectIn(list, findChild(offer, "activityTitle")).x));
    }

    // The list flicks itself up, as fast as frames come: slow on a loaded machine. Says where it stopped if it
    // does not get there.
    function waitForTop(list, view) {
        for (let waited = 0; waited < 30000 && !list.atYBeginning; waited += 100) {
            wait(100);
        }
        verify(list.atYBeginning, "the list stopped at contentY " + view.contentY + " of origin " + view.originY
               + ", still scrolling to the top: " + list.scrollingToTop + ", flicking: " + view.flicking);
    }

    // Far down a long list, "Scroll to top" takes the list back up and hides; the wheel stops that at once.
    function test_scrollToTop() {
        const notifications = [];
        for (let i = 1; i <= 40; ++i) {
            notifications.push({ notification_id: i, app: "files", subject: "Notification " + i,
                                 object_type: "share", object_id: String(i) });
        }
        const list = makeList(() => fixture.addNotifications(notifications), []);
        tryCompare(list, "count", 40, 10000);
        const view = findChild(list, "activityListView");
        const scrollButton = findChild(list, "scrollToTopButton");
        verify(list.atYBeginning);
        verify(!scrollButton.visible);
        view.positionViewAtEnd();
        tryVerify(() => !list.atYBeginning);
        verify(scrollButton.visible);
        // The button lies below the rows, on no time and no button of a row, wherever the list stands.
        for (const position of ["end", "middle"]) {
            if (position === "middle") {
                view.contentY = view.originY + (view.contentHeight - view.height) / 2;
            }
            const buttonRect = rectIn(list, scrollButton);
            verify(buttonRect.y >= rectIn(list, view).y + view.height, "below the rows at the " + position);
            for (let i = 0; i < view.count; ++i) {
                const row = view.itemAtIndex(i);
                const time = row ? findChild(row, "activityDateTime") : null;
                if (time && time.visible) {
                    verify(!overlaps(rectIn(list, time), buttonRect, rectIn(list, view)),
                           "the time of row " + i + " is clear of the button at the " + position);
                }
            }
        }
        view.positionViewAtEnd();

        list.scrollToTop();
        verify(list.scrollingToTop);
        mouseWheel(view, view.width / 2, view.height / 2, 0, -120);
        verify(!list.scrollingToTop, "the wheel ends the animation");

        mouseClick(scrollButton);
        waitForTop(list, view);
        tryVerify(() => !list.scrollingToTop);
        verify(!scrollButton.visible);

        // The wheel still scrolls the list itself.
        const before = view.contentY;
        mouseWheel(view, view.width / 2, view.height / 2, 0, -360);
        tryVerify(() => view.contentY > before);
    }

    // A row of the user's own file shows the file in the file manager, every character of its path kept; other
    // rows run their default action, here the activity's link in the browser.
    function test_windowOpensOwnFilesLocally() {
        fixture.reset();
        fixture.addLocalFile("/Docs/a #1?.txt", "/home/alice/Vorlan/Docs/a #1?.txt");
        fixture.addActivities([
            { type: "file_changed", subject: "You changed a #1?.txt", user: "alice", object_type: "files",
              object_name: "/Docs/a #1?.txt", link: "http://127.0.0.1/f/1" },
            { type: "file_changed", subject: "Bob changed b.txt", user: "bob", object_type: "files",
              object_name: "/Docs/b.txt", link: "/index.php/f/2" }]);
        fixture.makeUser();
        const window = createTemporaryObject(windowComponent, testCase,
                                             { activityModel: fixture.model, activityUser: fixture.user });
        window.show();
        waitForRendering(window.contentItem);
        const list = findChild(window.contentItem, "activityList");
        fixture.fetch();
        tryVerify(() => rowWithTitle(list, "Bob changed b.txt") !== null, 10000);
        mouseClick(rowWithTitle(list, "You changed a #1?.txt"));
        compare(fixture.revealed, ["/home/alice/Vorlan/Docs/a #1?.txt"]);
        compare(fixture.browsed.length, 0);
        mouseClick(rowWithTitle(list, "Bob changed b.txt"));
        compare(fixture.revealed.length, 1);
        compare(fixture.browsed.length, 1);
        verify(fixture.browsed[0].endsWith("/index.php/f/2"), fixture.browsed[0]);
        window.close();
    }

    // "New activities" comes only when the list is away from its top, and takes it back there.
    function test_newActivitiesButton() {
        const notifications = [];
        for (let i = 1; i <= 40; ++i) {
            notifications.push({ notification_id: i, app: "files", subject: "Notification " + i,
                                 object_type: "share", object_id: String(i) });
        }
        fixture.reset();
        fixture.addNotifications(notifications);
        fixture.makeUser();
        const window = createTemporaryObject(windowComponent, testCase,
                                             { activityModel: fixture.model, activityUser: fixture.user });
        window.show();
        const list = findChild(window.contentItem, "activityList");
        const loader = findChild(window.contentItem, "newActivitiesButtonLoader");
        fixture.fetch();
        tryCompare(list, "count", 40, 10000);
        verify(list.atYBeginning);
        fixture.announceInteractiveActivity();
        verify(!loader.active, "not at the top of the list");

        findChild(list, "activityListView").positionViewAtEnd();
        tryVerify(() => !list.atYBeginning);
        fixture.announceInteractiveActivity();
        verify(loader.active);
        const newButton = findChild(loader.item, "newActivitiesButton") || loader.item;
        compare(newButton.text, "New activities");
        mouseClick(newButton);
        verify(!loader.active);
        waitForTop(list, findChild(list, "activityListView"));

        // Shown again when the window comes back, it starts at the top with the button hidden.
        findChild(list, "activityListView").positionViewAtEnd();
        tryVerify(() => !list.atYBeginning);
        fixture.announceInteractiveActivity();
        verify(loader.active);
        window.resetActivityList();
        verify(!loader.active);
        verify(list.atYBeginning);
        window.close();
    }
}
