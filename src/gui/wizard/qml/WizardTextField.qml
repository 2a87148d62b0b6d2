import QtQuick
import QtQuick.Controls
import Style

// A text field in the wizard's style; its accessible name is its placeholder.
TextField {
    id: field

    Accessible.name: placeholderText
    implicitHeight: 32
    color: Style.wizardPrimaryText
    placeholderTextColor: Style.wizardPlaceholderText
    selectByMouse: true

    background: Rectangle {
        radius: 4
        color: Style.wizardFieldBackground
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Style.wizardPrimaryButtonBackground : Style.wizardBorderColor
        opacity: field.enabled ? 1.0 : 0.6
    }
}
