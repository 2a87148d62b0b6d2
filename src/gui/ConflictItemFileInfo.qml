import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Style
import "./tray"

// One version of a conflicting file: a box to keep it, its icon, and what it is, when and how big.
Item {
    id: root

    property bool itemSelected: false
    property url itemPreviewUrl
    property string itemVersionLabel
    property string itemDateLabel
    property string itemFileSizeLabel

    // Only when the user toggles the box.
    signal selectedChanged(bool checked)

    // The three lines of text are taller than the icon at the window's font size: the cell grows with them.
    implicitHeight: Math.max(48, labels.implicitHeight)

    TickBox {
        id: selectItem
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        padding: 0
        spacing: 0
        checked: root.itemSelected
        onToggled: root.selectedChanged(checked)
    }

    Image {
        id: itemPreview
        anchors.left: selectItem.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        sourceSize.width: 48
        sourceSize.height: 48
        source: root.itemPreviewUrl
    }

    ColumnLayout {
        id: labels
        objectName: "conflictVersionLines"
        anchors.left: itemPreview.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Item { Layout.fillHeight: true }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.itemVersionLabel
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.itemDateLabel
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.itemFileSizeLabel
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }
        Item { Layout.fillHeight: true }
    }
}
