import QtQuick
import QtQuick.Controls
import Style
import com.brelmont.desktopclient

// A wrapping text area with a submit button at its bottom right; the button ends the editing.
TextArea {
    id: root

    property color accentColor: palette.highlight
    property color secondaryColor: palette.placeholderText
    property alias submitButton: submitButton

    wrapMode: TextEdit.Wrap
    selectByMouse: true
    rightPadding: submitButton.width + Style.smallSpacing
    implicitHeight: Math.max(Style.confloReplyTextFieldPreferredHeight, contentHeight + topPadding + bottomPadding)

    Button {
        id: submitButton
        objectName: "submitButton"

        readonly property color hoverColor: UserModel && UserModel.currentUser ? UserModel.currentUser.accentColor
                                                                               : root.accentColor

        anchors.right: root.right
        anchors.bottom: root.bottom
        height: Math.min(Style.confloReplyTextFieldPreferredHeight, root.height - 2)
        width: height
        flat: true
        enabled: root.text !== ""
        icon.source: "image://svgimage-custom-color/confirm.svg/" + (hovered && enabled ? hoverColor : root.secondaryColor)
        icon.color: "transparent"
        Accessible.name: qsTr("Submit")
        onClicked: root.editingFinished()
    }
}
