import QtQuick
import QtQuick.Layouts

// Two plain-text lines of a list entry: a title over a subline, each cut at the right when too long.
ColumnLayout {
    id: root

    property string lineText: ""
    property string sublineText: ""
    property int lineFontSize: 12
    property int sublineFontSize: 10
    property color lineColor: palette.windowText
    property color sublineColor: palette.placeholderText

    EnforcedPlainTextLabel {
        objectName: "line"
        Layout.fillWidth: true
        text: root.lineText
        font.pixelSize: root.lineFontSize
        color: root.lineColor
        elide: Text.ElideRight
        visible: text !== ""
    }

    EnforcedPlainTextLabel {
        objectName: "subline"
        Layout.fillWidth: true
        text: root.sublineText
        font.pixelSize: root.sublineFontSize
        color: root.sublineColor
        elide: Text.ElideRight
        visible: text !== ""
    }
}
