import QtQuick
import Style
import "../tray"

// One tag of the file details header: a small framed plain-text label.
EnforcedPlainTextLabel {
    id: root

    padding: Style.smallSpacing
    elide: Text.ElideRight
    color: palette.windowText

    background: Rectangle {
        color: palette.base
        border.color: palette.dark
        border.width: Style.normalBorderWidth
        radius: Style.veryRoundedButtonRadius
    }
}
