import QtQuick
import QtQuick.Window
import QtTest
import "qrc:/qml/src/gui/tray"

// The window shown while a file is made ready for editing: the name only when there is one, the text as typed,
// sized by its content and placed in the middle of the screen, showing itself.
TestCase {
    id: testCase
    name: "EditFileLocallyLoadingDialog"
    when: windowShown
    visible: true
    width: 100
    height: 100

    Component {
        id: dialogComponent
        EditFileLocallyLoadingDialog {}
    }

    function open(properties) {
        const dialog = createTemporaryObject(dialogComponent, testCase, properties);
        verify(dialog);
        tryCompare(dialog, "visible", true);
        waitForRendering(dialog.contentItem);
        return dialog;
    }

    function test_nameShownAsTyped() {
        const dialog = open({ fileName: "<b>q3</b> & report.odt" });
        const name = findChild(dialog, "fileNameLabel");
        verify(name.visible);
        compare(name.text, "<b>q3</b> & report.odt");
        compare(name.textFormat, Text.PlainText);
        verify(name.font.bold);
        compare(findChild(dialog, "messageLabel").text, "Opening file for local editing");
        verify(findChild(dialog, "busyIndicator").running);
    }

    function test_withoutNameOnlyTheText() {
        const withName = open({ fileName: "a.odt" });
        const withoutName = open({});
        verify(!findChild(withoutName, "fileNameLabel").visible);
        verify(findChild(withoutName, "messageLabel").visible);
        // The window is as tall as what it shows.
        verify(withoutName.height > 0);
        verify(withoutName.height < withName.height);
    }

    function test_sizeAndPlace() {
        const dialog = open({ fileName: "a very long name that does not fit into the small window at all.odt" });
        compare(dialog.width, 320);
        compare(dialog.x, Math.floor(Screen.width / 2 - dialog.width / 2));
        compare(dialog.y, Math.floor(Screen.height / 2 - dialog.height / 2));
        verify(findChild(dialog, "fileNameLabel").truncated);
    }
}
