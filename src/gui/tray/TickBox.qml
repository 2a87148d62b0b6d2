import QtQuick
import QtQuick.Controls

// A check box whose box shows in a light and a dark palette alike: outlined and ticked in the text colour on the
// base colour, where the style's own box fades into a dark window.
CheckBox {
    id: control

    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 3
        color: control.palette.base
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? control.palette.highlight : control.palette.text

        Text {
            anchors.centerIn: parent
            visible: control.checkState === Qt.Checked
            text: "\u2713"
            textFormat: Text.PlainText
            color: control.palette.text
            font.pixelSize: 13
        }
    }
}
