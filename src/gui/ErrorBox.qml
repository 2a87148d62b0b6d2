import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "./tray"

// A box for an error message: a coloured stripe on the left over a faint fill of the same colour.
Item {
    id: errorBox

    signal closeButtonClicked

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    implicitHeight: errorMessageLayout.implicitHeight + (2 * Style.standardSpacing)

    Rectangle {
        id: solidStripe
        objectName: "errorBoxStripe"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: errorBox.backgroundColor
    }

    Rectangle {
        objectName: "errorBoxFill"
        anchors.fill: parent
        color: errorBox.backgroundColor
        opacity: 0.2
    }

    GridLayout {
        id: errorMessageLayout
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + solidStripe.width
        anchors.rightMargin: Style.standardSpacing
        columns: 2

        EnforcedPlainTextLabel {
            objectName: "errorBoxTitle"
            Layout.fillWidth: true
            visible: errorBox.showCloseButton
            text: qsTr("Error")
            font.bold: true
            color: palette.windowText
        }

        Button {
            id: closeButton
            objectName: "errorBoxCloseButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            visible: errorBox.showCloseButton
            background: null
            icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
            icon.color: "transparent"
            Accessible.name: qsTr("Close")
            onClicked: errorBox.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            id: errorMessage
            objectName: "errorBoxMessage"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: errorBox.text
            wrapMode: Text.WordWrap
            color: palette.windowText
        }
    }
}
