import QtQuick
import QtQuick.Controls

// A button whose label is shown as typed: labels that come from the server (notification actions, call
// answers) never render as rich text, load pictures or follow links. The optional icon goes before the text;
// both are centred, and the text takes the palette's button text colour, the partner of the button colour the
// style paints the button with.
Button {
    id: button

    readonly property bool hasIcon: icon.source.toString() !== ""

    contentItem: Item {
        id: content

        readonly property real iconSpace: button.hasIcon ? button.icon.width + (label.visible ? button.spacing : 0) : 0
        readonly property real start: Math.max(0, (width - implicitWidth) / 2)

        implicitWidth: iconSpace + (label.visible ? label.implicitWidth : 0)
        implicitHeight: Math.max(button.hasIcon ? button.icon.height : 0, label.implicitHeight)

        Image {
            objectName: "plainTextButtonIcon"
            x: content.start
            anchors.verticalCenter: parent.verticalCenter
            width: button.icon.width
            height: button.icon.height
            visible: button.hasIcon
            source: button.icon.source
            sourceSize.width: button.icon.width
            sourceSize.height: button.icon.height
        }

        EnforcedPlainTextLabel {
            id: label
            objectName: "plainTextButtonLabel"
            x: content.start + content.iconSpace
            width: Math.min(implicitWidth, content.width - x)
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: button.font
            color: button.palette.buttonText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            visible: text !== ""
        }
    }
}
