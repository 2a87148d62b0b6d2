import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml/src/gui/common"

TestCase {
    id: testCase
    name: "BMContextMenuTextField"
    when: windowShown
    visible: true
    width: 400
    height: 300

    Component {
        id: fieldComponent
        BMContextMenuTextField {
            width: 300
        }
    }

    readonly property var entries: ["undoItem", "redoItem", "cutItem", "copyItem", "pasteItem", "deleteItem",
                                    "selectAllItem"]

    // Which entries the menu offers, in the order of entries above.
    function test_entries_data() {
        return [
            { tag: "empty", text: "", select: false, readOnly: false, password: false,
              enabled: [false, false, false, false, undefined, false, false] },
            { tag: "text, nothing selected", text: "status", select: false, readOnly: false, password: false,
              enabled: [false, false, false, false, undefined, false, true] },
            { tag: "text selected", text: "status", select: true, readOnly: false, password: false,
              enabled: [false, false, true, true, undefined, true, true] },
            { tag: "selected, read-only", text: "status", select: true, readOnly: true, password: false,
              enabled: [false, false, false, true, false, false, true] },
            { tag: "selected, hidden text", text: "secret", select: true, readOnly: false, password: true,
              enabled: [false, false, false, false, undefined, true, true] },
        ];
    }

    function test_entries(data) {
        const field = createTemporaryObject(fieldComponent, testCase,
                                            { text: data.text, readOnly: data.readOnly,
                                              echoMode: data.password ? TextInput.Password : TextInput.Normal });
        verify(field.selectByMouse);
        if (data.select) {
            field.selectAll();
        }
        const menu = findChild(field, "textFieldContextMenu");
        verify(menu);
        for (let i = 0; i < entries.length; ++i) {
            const item = findChild(menu, entries[i]);
            verify(item, entries[i]);
            // Pasting depends on the clipboard: only a read-only field is sure to refuse it.
            if (data.enabled[i] !== undefined) {
                compare(item.enabled, data.enabled[i], entries[i]);
            }
        }
    }

    function test_rightClickOpensTheMenuAndEntriesWork() {
        const field = createTemporaryObject(fieldComponent, testCase, { text: "In a meeting" });
        const menu = findChild(field, "textFieldContextMenu");
        mouseClick(field, 10, field.height / 2, Qt.RightButton);
        tryVerify(() => menu.opened);
        const selectAll = findChild(menu, "selectAllItem");
        compare(selectAll.text, "Select All");
        selectAll.triggered();
        compare(field.selectedText, "In a meeting");
        findChild(menu, "deleteItem").triggered();
        compare(field.text, "");
        verify(field.canUndo);
        findChild(menu, "undoItem").triggered();
        compare(field.text, "In a meeting");
        menu.close();
    }
}
