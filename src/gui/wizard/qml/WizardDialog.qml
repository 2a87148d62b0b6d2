import QtQuick
import QtQuick.Controls
import Style

// A modal dialog inside the wizard window, centred, in the wizard's colours.
Dialog {
    id: dialog

    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 20
    closePolicy: Popup.CloseOnEscape
    Accessible.name: title

    background: Rectangle {
        radius: 8
        color: Style.wizardWindowBackground
        border.width: 1
        border.color: Style.wizardBorderColor
    }
    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        textFormat: Text.PlainText
        font.bold: true
        font.pixelSize: 16
        color: Style.wizardPrimaryText
        padding: 20
        bottomPadding: 0
        wrapMode: Text.Wrap
    }
}
