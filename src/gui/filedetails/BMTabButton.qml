import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// A tab with a recoloured icon above its text and a bar below that marks the current tab.
TabButton {
    id: root

    property string svgCustomColorSource: ""

    readonly property color elementColor: checked || hovered ? palette.buttonText : palette.windowText

    padding: Style.smallSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: root.pressed ? palette.highlight : "transparent"
    }

    contentItem: ColumnLayout {
        spacing: Style.extraSmallSpacing

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 20

            Image {
                objectName: "tabIcon"
                anchors.fill: parent
                anchors.margins: root.checked ? 0 : 2
                horizontalAlignment: Image.AlignHCenter
                verticalAlignment: Image.AlignVCenter
                fillMode: Image.PreserveAspectFit
                source: root.svgCustomColorSource !== "" ? root.svgCustomColorSource + "/" + root.elementColor : ""
                sourceSize.width: 32
                sourceSize.height: 32
            }
        }

        Label {
            id: tabLabel
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.text
            textFormat: Text.PlainText
            color: root.elementColor
            font.bold: root.checked
            elide: Text.ElideRight
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            implicitWidth: boldMetrics.advanceWidth + Style.standardSpacing * 2
            implicitHeight: 2
            color: root.checked || root.hovered ? palette.highlight : palette.base
        }

        TextMetrics {
            id: boldMetrics
            font.family: tabLabel.font.family
            font.pixelSize: tabLabel.font.pixelSize
            font.bold: true
            text: root.text
        }
    }
}
