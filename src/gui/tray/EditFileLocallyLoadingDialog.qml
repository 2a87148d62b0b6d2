import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brelmont.desktopclient
import Style

// Shown while a file is being made ready for editing from a link: a turning indicator, the file's name and what
// happens. No buttons: the tray closes it when the work ends.
ApplicationWindow {
    id: root

    property string fileName: ""
    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: fontPixelSize * 2

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: palette.base
    // Wide enough for its message, at least 320; a long file name is elided in its middle.
    width: Math.min(Screen.width, Math.max(320, Math.ceil(labelMessage.implicitWidth) + Style.standardSpacing * 2))
    height: contentLayout.implicitHeight

    // The system's colours, followed when they change.
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.alternateBase: Theme.systemPalette.alternateBase
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.brightText: Theme.systemPalette.brightText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.light: Theme.systemPalette.light
    palette.midlight: Theme.systemPalette.midlight
    palette.mid: Theme.systemPalette.mid
    palette.dark: Theme.systemPalette.dark
    palette.shadow: Theme.systemPalette.shadow
    palette.placeholderText: Theme.systemPalette.placeholderText

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        if (typeof Systray !== "undefined" && Systray) {
            Systray.forceWindowInit(root);
        }
        x = Screen.width / 2 - width / 2;
        y = Screen.height / 2 - height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    background: Rectangle {
        color: palette.base
        radius: Style.trayWindowRadius
        border.color: palette.dark
    }

    ColumnLayout {
        id: contentLayout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standardSpacing
        anchors.rightMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        BMBusyIndicator {
            id: busyIndicator
            objectName: "busyIndicator"
            Layout.topMargin: Style.standardSpacing
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.iconWidth
            Layout.preferredHeight: root.iconWidth
            imageSourceSizeWidth: root.iconWidth
            imageSourceSizeHeight: root.iconWidth
            padding: 0
            color: palette.windowText
            running: true
        }

        EnforcedPlainTextLabel {
            id: labelFileName
            objectName: "fileNameLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.fileName
            elide: Text.ElideMiddle
            font.bold: true
            font.pixelSize: root.fontPixelSize
            visible: root.fileName !== ""
        }

        EnforcedPlainTextLabel {
            id: labelMessage
            objectName: "messageLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.bottomMargin: Style.standardSpacing
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Opening file for local editing")
            elide: Text.ElideRight
            font.pixelSize: root.fontPixelSize
        }
    }
}
