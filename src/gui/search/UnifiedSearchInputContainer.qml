import QtQuick
import QtQuick.Controls
import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/common"

// The search field: a search icon (a busy indicator while a search runs) before the text, a clear icon after it.
BMContextMenuTextField {
    id: root

    signal clearText()

    property bool isSearchInProgress: false
    readonly property color textFieldIconsColor: palette.placeholderText
    readonly property int iconInset: Style.smallSpacing
    readonly property real leadingControlWidth: isSearchInProgress ? busyIndicator.width : searchIconImage.width
    readonly property real trailingControlWidth: clearTextButton.visible ? clearTextButton.width : 0

    topPadding: topInset
    bottomPadding: bottomInset
    leftPadding: iconInset + leadingControlWidth + Style.smallSpacing
    rightPadding: iconInset + trailingControlWidth + Style.smallSpacing
    verticalAlignment: Qt.AlignVCenter
    placeholderText: qsTr("Search files, messages, events …")

    Image {
        id: searchIconImage
        objectName: "searchIconImage"
        anchors.left: parent.left
        anchors.leftMargin: root.iconInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height
        source: "image://svgimage-custom-color/search.svg/" + root.textFieldIconsColor
        sourceSize.width: width
        sourceSize.height: height
        fillMode: Image.PreserveAspectFit
        smooth: true
        antialiasing: true
        mipmap: true
        visible: !root.isSearchInProgress
    }

    BMBusyIndicator {
        id: busyIndicator
        objectName: "busyIndicator"
        anchors.left: parent.left
        anchors.leftMargin: root.iconInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height
        color: root.textFieldIconsColor
        visible: root.isSearchInProgress
        running: visible
    }

    Image {
        id: clearTextButton
        objectName: "clearTextButton"
        anchors.right: parent.right
        anchors.rightMargin: root.iconInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height
        source: "image://svgimage-custom-color/clear.svg/" + root.textFieldIconsColor
        sourceSize.width: width
        sourceSize.height: height
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: root.text.length > 0

        MouseArea {
            id: clearTextButtonMouseArea
            objectName: "clearTextButtonMouseArea"
            anchors.fill: parent
            onClicked: root.clearText()
        }
    }
}
