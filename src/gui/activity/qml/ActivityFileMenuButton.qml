import QtQuick
import QtQuick.Controls
import Style

// The button that opens the file menu of a row.
Button {
    id: root

    required property string filePath
    required property bool serverHasIntegration
    required property int itemFontPixelSize
    required property int buttonWidth
    required property int buttonHeight
    required property int buttonIconSize

    property alias menu: fileMenu
    // A flat button: its icon is drawn on what lies under it, the row.
    property color iconColor: palette.windowText

    signal fileDetailsRequested(string filePath)
    signal fileActionsRequested(string filePath)

    implicitWidth: buttonWidth
    implicitHeight: buttonHeight
    display: AbstractButton.IconOnly
    flat: true
    icon.name: "view-more-symbolic"
    icon.source: "image://svgimage-custom-color/more.svg/" + iconColor
    icon.width: buttonIconSize
    icon.height: buttonIconSize
    Accessible.name: qsTr("Open file details")
    ToolTip.visible: hovered
    ToolTip.text: qsTr("Open file details")

    onClicked: {
        if (fileMenu.visible) {
            fileMenu.close();
        } else {
            fileMenu.popup();
        }
    }

    ActivityFileMenu {
        id: fileMenu
        filePath: root.filePath
        serverHasIntegration: root.serverHasIntegration
        itemFontPixelSize: root.itemFontPixelSize
        onFileDetailsRequested: (filePath) => root.fileDetailsRequested(filePath)
        onFileActionsRequested: (filePath) => root.fileActionsRequested(filePath)
    }
}
