import QtQuick
import QtQuick.Controls
import QtTest
import com.brelmont.desktopclient
import ShareFixtures
import "qrc:/qml/src/gui/filedetails"
import "../qml/plaintexttree.js" as PlainTextTree

TestCase {
    id: testCase
    name: "ShareView"
    when: windowShown
    visible: true
    width: 400
    height: 500

    readonly property var linkRow: ({
        share: "link-1", shareId: "link-1", shareType: ShareModel.ShareTypeLink, display: "Share link",
        iconUrl: "image://svgimage-custom-color/public.svg", avatarUrl: "", link: "http://server/s/token",
        linkShareLabel: "", note: "", noteEnabled: false, password: "", passwordProtectEnabled: false,
        passwordEnforced: false, expireDate: 0, expireDateEnabled: false, expireDateEnforced: false,
        enforcedMaximumExpireDate: 0, editingAllowed: false, resharingAllowed: false, hideDownload: false,
        currentPermissionMode: ShareModel.ModeViewOnly, sharedItemType: ShareModel.SharedItemTypeFile,
        isSharePermissionChangeInProgress: false, isHideDownloadInProgress: false })
    readonly property var placeholderRow: ({
        share: "placeholder", shareId: "__placeholderLinkShareId__", shareType: ShareModel.ShareTypePlaceholderLink,
        display: "Create public link", iconUrl: "image://svgimage-custom-color/public.svg", avatarUrl: "", link: "" })

    function row(base, changes) {
        const result = Object.assign({}, base);
        return Object.assign(result, changes);
    }

    Component {
        id: viewComponent
        Item {
            property alias view: shareView
            property alias stack: stack
            property alias model: fixture
            anchors.fill: parent

            FixtureShareModel { id: fixture }

            StackView {
                id: stack
                anchors.fill: parent
                initialItem: ShareView {
                    id: shareView
                    width: stack.width
                    height: stack.height
                    shareModel: fixture
                    rootStackView: stack
                }
            }
        }
    }

    // A view whose model reported its first list, so that nothing waits any more.
    function makeView(rows, setup) {
        const scene = createTemporaryObject(viewComponent, testCase);
        if (setup) {
            setup(scene.model);
        }
        scene.model.rows = rows;
        scene.model.emitSharesChanged();
        return scene;
    }

    function delegateOf(view, index) {
        const list = findChild(view, "shareLinksListView");
        verify(list, "the share list is shown");
        tryVerify(() => list.itemAtIndex(index) !== null);
        return list.itemAtIndex(index);
    }

    function test_unsharableItemShowsOnlyTheTexts() {
        const scene = makeView([placeholderRow], (model) => model.canShare = false);
        const view = scene.view;
        verify(!view.sharingPossible);
        verify(!findChild(view, "shareeSearchField").visible);
        verify(!findChild(view, "sharesViewLoader").active);
        verify(findChild(view, "sharingDisabledTexts").visible);
        const texts = [];
        const column = findChild(view, "sharingDisabledTexts");
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i];
            if (child.visible && child.text !== undefined) {
                texts.push(child.text);
            }
        }
        compare(texts, ["Sharing is disabled", "This item cannot be shared."]);
    }

    function test_withoutUserSharingTheSearchIsHiddenAndLinksRemain() {
        const scene = makeView([placeholderRow, linkRow], (model) => model.userGroupSharingEnabled = false);
        verify(!findChild(scene.view, "shareeSearchField").visible);
        verify(findChild(scene.view, "sharesViewLoader").active);
        compare(findChild(scene.view, "shareLinksListView").count, 2);
        verify(!scene.view.loading);
    }

    function test_errorsAddUpInTheBox() {
        const scene = makeView([linkRow]);
        const box = findChild(scene.view, "shareErrorBox");
        verify(!box.visible);
        scene.model.emitServerError(404, "First <b>error</b>");
        scene.model.emitServerError(403, "Second error");
        verify(box.visible);
        compare(box.text, "First <b>error</b>\n\nSecond error");
        compare(findChild(box, "errorBoxMessage").textFormat, Text.PlainText);
        const close = findChild(box, "errorBoxCloseButton");
        // laid out once shown
        tryVerify(() => box.width > 0);
        mouseClick(close);
        verify(!box.visible);
        compare(box.text, "");
    }

    function test_copyLinkShowsCopiedThenTheIcon() {
        const scene = makeView([placeholderRow, linkRow]);
        const linkDelegate = delegateOf(scene.view, 1);
        const button = findChild(linkDelegate, "copyLinkButton");
        verify(button.visible);
        verify(!findChild(delegateOf(scene.view, 0), "copyLinkButton").visible, "a placeholder has nothing to copy");
        findChild(linkDelegate, "copiedTimer").interval = 100;
        mouseClick(button);
        compare(button.text, "Copied!");
        compare(scene.model.clipboardText(), "http://server/s/token");
        tryCompare(button, "text", "");
        verify(String(button.icon.source).startsWith("image://svgimage-custom-color/copy.svg/"));
    }

    function test_placeholderCreatesALinkAndWaits() {
        const scene = makeView([placeholderRow]);
        const add = findChild(delegateOf(scene.view, 0), "createLinkButton");
        verify(add.visible);
        verify(!findChild(delegateOf(scene.view, 0), "moreButton").visible);
        mouseClick(add);
        compare(scene.model.calls, ["createNewLinkShare()"]);
        verify(scene.view.loading, "the list waits for the new share");
        scene.model.emitSharesChanged();
        verify(!scene.view.loading);
    }

    function test_passwordDialogForANewLink() {
        const scene = makeView([placeholderRow]);
        scene.model.emitRequestPasswordForLinkShare();
        const dialog = findChild(scene.view, "sharePasswordDialog");
        tryVerify(() => dialog.opened);
        const field = findChild(dialog, "sharePasswordDialogField");
        compare(field.text, "Generated-Pass-123");
        dialog.accept();
        compare(scene.model.calls, ["createNewLinkShareWithPassword(Generated-Pass-123)"]);
        verify(scene.view.stopWaitingForSharesToChangeOnPasswordError);
        compare(field.text, "");
        scene.view.waitingForSharesToChange = true;
        scene.model.emitPasswordSetError("", 403, "too weak");
        verify(!scene.view.waitingForSharesToChange);
    }

    function openDetails(scene, index) {
        mouseClick(findChild(delegateOf(scene.view, index), "moreButton"));
        tryVerify(() => scene.stack.depth === 2 && !scene.stack.busy);
        return scene.stack.currentItem;
    }

    // The server's names, labels and notes show as typed in the list and on the details page.
    function test_serverTextIsPlain_data() {
        return [
            { tag: "picture", markup: "<img src=\"nothing.png\">Img" },
            { tag: "bold", markup: "<b>x</b>" },
        ];
    }

    function test_serverTextIsPlain(data) {
        const userShare = row(linkRow, { shareType: ShareModel.ShareTypeUser, share: "user-2", shareId: "user-2",
                                         display: data.markup, note: "Note " + data.markup, noteEnabled: true });
        const link = row(linkRow, { share: "link-2", shareId: "link-2", display: "Link " + data.markup,
                                    linkShareLabel: "Label " + data.markup, note: "Note " + data.markup,
                                    noteEnabled: true });
        const scene = makeView([userShare, link]);
        delegateOf(scene.view, 1);
        waitForRendering(scene.view);
        compare(findChild(delegateOf(scene.view, 0), "shareText").text, data.markup);
        compare(PlainTextTree.richTextItems(scene.view), []);
        const page = openDetails(scene, 1);
        waitForRendering(page);
        verify(PlainTextTree.countShowing(page, "Note " + data.markup) > 0, "the details page shows the note");
        compare(PlainTextTree.richTextItems(page), []);
    }

    function test_enforcedPasswordCannotBeTurnedOff() {
        const scene = makeView([row(linkRow, { passwordEnforced: true, passwordProtectEnabled: true })]);
        const page = openDetails(scene, 0);
        const box = findChild(page, "passwordProtectBox");
        verify(box.visible);
        verify(box.checked);
        verify(!box.enabled);
        mouseClick(box);
        verify(box.checked);

        // The dots stand for the password the server keeps: submitting them sends nothing.
        const field = findChild(page, "passwordField");
        compare(field.text, page.passwordPlaceholder);
        field.accepted();
        field.text = "new secret";
        field.accepted();
        compare(scene.model.calls, ["setSharePasswordFromQml(link-1,new secret)"]);
        verify(!field.enabled, "the field waits for the server");
        // A refusal for this row shows under the field and the field comes back.
        scene.model.emitPasswordSetError("link-1", 400, "");
        verify(findChild(page, "passwordErrorBox").visible);
        compare(findChild(page, "passwordErrorBox").text, "An error occurred setting the share password.");
        compare(field.text, page.passwordPlaceholder);
        verify(field.enabled);
    }

    function test_noteBoxWithoutANoteSendsNothing() {
        const scene = makeView([row(linkRow, { noteEnabled: true })]);
        const page = openDetails(scene, 0);
        const box = findChild(page, "noteBox");
        const note = findChild(page, "noteField");
        verify(box.checked);
        verify(note.visible);
        mouseClick(box);
        verify(!box.checked);
        verify(!note.visible);
        compare(scene.model.calls, []);

        // With a note, unchecking clears it on the server.
        scene.model.setRole(0, "note", "Read me");
        mouseClick(box);
        compare(note.text, "Read me");
        mouseClick(box);
        compare(scene.model.calls, ["setShareNoteFromQml(link-1,)"]);
    }

    Component {
        id: dateFormatter
        DateFieldBackend {}
    }

    // A typed date outside the bounds or unreadable: the field says so and nothing is sent.
    function test_typedExpiryDateIsCheckedBeforeSending() {
        const scene = makeView([row(linkRow, { expireDateEnabled: true, expireDate: Date.UTC(2099, 0, 10),
                                               enforcedMaximumExpireDate: Date.UTC(2099, 0, 31) })]);
        const page = openDetails(scene, 0);
        const field = findChild(page, "expireDateField");
        verify(field.visible);
        const formatter = createTemporaryObject(dateFormatter, testCase);
        formatter.dateMsecs = Date.UTC(2099, 0, 10);
        compare(field.text, formatter.dateString);

        const cases = [
            { what: "after the maximum", text: () => { formatter.dateMsecs = Date.UTC(2099, 1, 20); return formatter.dateString; } },
            { what: "before tomorrow", text: () => { formatter.dateMsecs = Date.UTC(2001, 0, 20); return formatter.dateString; } },
            { what: "unreadable", text: () => "next tuesday" },
        ];
        for (const refused of cases) {
            field.text = refused.text();
            verify(!field.validInput, refused.what);
            verify(!field.submitButton.enabled, refused.what);
            field.accepted();
        }
        compare(scene.model.calls, []);

        formatter.dateMsecs = Date.UTC(2099, 0, 20);
        field.text = formatter.dateString;
        verify(field.validInput);
        mouseClick(field.submitButton);
        compare(scene.model.calls, ["setShareExpireDateFromQml(link-1," + Date.UTC(2099, 0, 20) + ")"]);
        verify(!field.enabled, "the field waits for the server");
        scene.model.setRole(0, "expireDate", Date.UTC(2099, 0, 20));
        verify(field.enabled);
    }

    function test_detailsPageEditsAndCloses() {
        const folderShare = row(linkRow, { shareType: ShareModel.ShareTypeUser, share: "user-1", shareId: "user-1",
                                           display: "Bob", sharedItemType: ShareModel.SharedItemTypeFolder });
        const scene = makeView([folderShare]);
        const page = openDetails(scene, 0);
        verify(!findChild(page, "allowEditingBox").visible, "a folder offers the modes instead");
        verify(!findChild(page, "hideDownloadBox").visible);
        verify(!findChild(page, "passwordProtectBox").visible, "a user share has no password");
        mouseClick(findChild(page, "fileDropButton"));
        compare(scene.model.calls, ["changePermissionModeFromQml(user-1," + ShareModel.ModeFileDropOnly + ")"]);
        mouseClick(findChild(page, "unshareButton"));
        compare(scene.model.calls[1], "deleteShareFromQml(user-1)");
        tryVerify(() => scene.stack.depth === 1);
    }
}
