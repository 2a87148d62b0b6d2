import QtQuick
import QtQuick.Controls
import Style

// A modal dialog inside the wizard window, centred, in the wizard's colours.
Dialog {
    id: dialog

    // The name screen readers announce; the title unless a dialog names itself.
    property string accessibleName: title

    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 20
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.accessibleName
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
