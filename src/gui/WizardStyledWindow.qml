import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Style

// An application window in the wizard's colours, with a title bar, a system menu, a close button and, when
// minimizable, a minimise button.
ApplicationWindow {
    id: window

    property bool minimizable: false

    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowSystemMenuHint
           | Qt.WindowCloseButtonHint | (minimizable ? Qt.WindowMinimizeButtonHint : 0)
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    color: Style.wizardWindowBackground
    palette.window: Style.wizardWindowBackground
    palette.base: Style.wizardWindowBackground
    palette.windowText: Style.wizardPrimaryText
    palette.text: Style.wizardPrimaryText
    palette.buttonText: Style.wizardPrimaryText
    palette.placeholderText: Style.wizardSecondaryText
    palette.highlight: Style.wizardPrimaryButtonBackground
    palette.highlightedText: Style.wizardPrimaryButtonText
    palette.mid: Style.wizardBorderColor
}
