import QtQuick
import QtQuick.Controls
import Style

// A combo box in the wizard's style.
ComboBox {
    id: combo

    implicitHeight: 32

    background: Rectangle {
        radius: 4
        color: Style.wizardFieldBackground
        border.width: combo.activeFocus ? 2 : 1
        border.color: combo.activeFocus ? Style.wizardPrimaryButtonBackground : Style.wizardBorderColor
    }
    contentItem: Label {
        leftPadding: 8
        text: combo.displayText
        textFormat: Text.PlainText
        color: Style.wizardPrimaryText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
