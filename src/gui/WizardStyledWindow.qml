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

    // Every colour pair a control paints with (window and window text, base and text, button and button text,
    // highlight and highlighted text) comes from the wizard colours as a whole: a pair taken half from here and
    // half from the style's own palette shows light text on a light button in dark mode.
    color: Style.wizardWindowBackground
    palette.window: Style.wizardWindowBackground
    palette.base: Style.wizardWindowBackground
    palette.windowText: Style.wizardPrimaryText
    palette.text: Style.wizardPrimaryText
    palette.button: Style.wizardButtonBackground
    palette.buttonText: Style.wizardButtonText
    palette.placeholderText: Style.wizardSecondaryText
    palette.highlight: Style.wizardPrimaryButtonBackground
    palette.highlightedText: Style.wizardPrimaryButtonText
    palette.mid: Style.wizardBorderColor
}
