import QtQuick
import QtQuick.Controls
import Style
import "../../common"

// The field in which the user answers a chat message: Enter or the send button hands the text over.
BMContextMenuTextField {
    id: root

    property color accentColor: palette.highlight

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (text === "") {
            return;
        }
        root.sendReply(text);
    }

    height: Style.confloReplyTextFieldPreferredHeight
    placeholderText: qsTr("Reply to …")
    verticalAlignment: Qt.AlignVCenter
    rightPadding: sendReplyMessageButton.width

    onAccepted: root.sendReplyMessage()

    background: Rectangle {
        radius: Style.trayWindowRadius
        border.width: Style.normalBorderWidth
        border.color: palette.dark
        color: palette.base
    }

    Button {
        id: sendReplyMessageButton
        objectName: "sendReplyButton"

        width: Style.confloReplyTextFieldPreferredWidth * 0.12
        height: parent.height
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        flat: true
        background: null
        opacity: 0.8
        enabled: root.text !== ""
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/send.svg/"
                     + (hovered || !enabled ? palette.dark : root.accentColor)
        icon.width: Style.activityListButtonIconSize
        icon.height: Style.activityListButtonIconSize
        Accessible.name: qsTr("Send reply to chat message")
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send reply to chat message")
        onClicked: root.sendReplyMessage()
    }
}
