import QtQuick
import QtQuick.Controls
import Style
import com.brelmont.desktopclient
import "../common"

// A text field with a submit button at its right edge; the button accepts the text like Enter does.
BMContextMenuTextField {
    id: root

    property color accentColor: Style.bmBlue
    property color secondaryColor: palette.placeholderText
    property bool validInput: true
    property alias submitButton: submitButton

    implicitHeight: Math.max(Style.confloReplyTextFieldPreferredHeight, contentHeight)
    verticalAlignment: Qt.AlignVCenter
    rightPadding: submitButton.width + Style.smallSpacing

    Button {
        id: submitButton
        objectName: "submitButton"

        readonly property color hoverColor: UserModel && UserModel.currentUser ? UserModel.currentUser.accentColor
                                                                               : root.accentColor

        anchors.top: root.top
        anchors.right: root.right
        anchors.bottom: root.bottom
        width: height
        flat: true
        enabled: root.text !== "" && root.validInput
        icon.source: "image://svgimage-custom-color/confirm.svg/" + (hovered && enabled ? hoverColor : root.secondaryColor)
        icon.color: "transparent"
        Accessible.name: qsTr("Submit")
        onClicked: root.accepted()
    }
}
