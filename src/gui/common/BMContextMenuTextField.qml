import QtQuick
import QtQuick.Controls
import "../tray"

// A single-line text field that selects with the mouse and offers the usual editing commands on a right click.
TextField {
    id: field

    selectByMouse: true

    function _openContextMenu(x, y) {
        contextMenu.popup(field, x, y);
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => field._openContextMenu(eventPoint.position.x, eventPoint.position.y)
    }

    AutoSizingMenu {
        id: contextMenu
        objectName: "textFieldContextMenu"

        readonly property bool hasSelection: field.selectedText.length > 0
        readonly property bool normalEcho: field.echoMode === TextInput.Normal

        MenuItem {
            objectName: "undoItem"
            text: qsTr("Undo")
            enabled: field.canUndo && !field.readOnly
            onTriggered: field.undo()
        }
        MenuItem {
            objectName: "redoItem"
            text: qsTr("Redo")
            enabled: field.canRedo && !field.readOnly
            onTriggered: field.redo()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "cutItem"
            text: qsTr("Cut")
            enabled: contextMenu.hasSelection && contextMenu.normalEcho && !field.readOnly
            onTriggered: field.cut()
        }
        MenuItem {
            objectName: "copyItem"
            text: qsTr("Copy")
            enabled: contextMenu.hasSelection && contextMenu.normalEcho
            onTriggered: field.copy()
        }
        MenuItem {
            objectName: "pasteItem"
            text: qsTr("Paste")
            enabled: field.canPaste && !field.readOnly
            onTriggered: field.paste()
        }
        MenuItem {
            objectName: "deleteItem"
            text: qsTr("Delete")
            enabled: contextMenu.hasSelection && !field.readOnly
            onTriggered: field.remove(field.selectionStart, field.selectionEnd)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "selectAllItem"
            text: qsTr("Select All")
            enabled: field.text.length > 0
            onTriggered: field.selectAll()
        }
    }
}
