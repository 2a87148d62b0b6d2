import QtQuick
import QtQuick.Controls

// The file menu of a row: the file details, and the server's actions of the file where the server has them.
Menu {
    id: root

    required property string filePath
    required property bool serverHasIntegration
    required property int itemFontPixelSize

    signal fileDetailsRequested(string filePath)
    signal fileActionsRequested(string filePath)

    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

    MenuItem {
        objectName: "fileDetailsAction"
        text: qsTr("File details")
        font.pixelSize: root.itemFontPixelSize
        onTriggered: root.fileDetailsRequested(root.filePath)
    }

    MenuItem {
        objectName: "fileActionsAction"
        text: qsTr("File actions")
        font.pixelSize: root.itemFontPixelSize
        visible: root.serverHasIntegration
        height: visible ? implicitHeight : 0
        onTriggered: root.fileActionsRequested(root.filePath)
    }
}
