import QtQuick
import QtQuick.Layouts

// A body filling the space above a footer row of buttons.
Item {
    id: frame

    property alias body: bodyArea.data
    property alias footer: footerRow.data
    readonly property int margin: 24
    readonly property int footerButtonHeight: 32
    readonly property int footerSpacing: 8

    Item {
        id: bodyArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footerRow.top
        anchors.margins: frame.margin
    }

    RowLayout {
        id: footerRow
        objectName: "wizardFooterRow"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: frame.margin
        anchors.rightMargin: frame.margin
        anchors.bottomMargin: frame.margin
        height: frame.footerButtonHeight
        spacing: frame.footerSpacing
    }
}
