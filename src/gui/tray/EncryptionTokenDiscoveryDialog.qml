import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import com.brelmont.desktopclient
import Style

// Shown while the certificates of a hardware token are looked for: a turning indicator and what happens. No
// buttons, and nothing else of the program can be used meanwhile: the tray closes it when the search ends.
ApplicationWindow {
    id: root

    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: fontPixelSize * 2

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal
    color: "transparent"
    width: contentLayout.implicitWidth + 50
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
        anchors.horizontalCenter: parent.horizontalCenter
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
            id: labelMessage
            objectName: "messageLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: Style.standardSpacing
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Discovering the certificates stored on your USB token")
            font.pixelSize: root.fontPixelSize
        }
    }
}
