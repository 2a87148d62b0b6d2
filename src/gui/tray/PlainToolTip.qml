import QtQuick
import QtQuick.Controls

// A tool tip that shows its text as typed: server texts (paths, names, tags) never render as rich text, load
// pictures or follow links. Its text and background come from the palette's tool tip pair.
ToolTip {
    id: toolTip

    contentItem: EnforcedPlainTextLabel {
        objectName: "plainToolTipText"
        text: toolTip.text
        font: toolTip.font
        wrapMode: Text.Wrap
        color: toolTip.palette.toolTipText
    }
}
