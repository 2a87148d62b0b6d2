pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import com.brelmont.desktopclient
import Style
import "../tray"

// The actions the server offers for one local file: a click sends the action's request, and the server's answer
// shows below the list as a link. The answer is the server's text, shown as plain text.
ApplicationWindow {
    id: root

    property var accountState: ({})
    property string localPath: ""
    property string shortLocalPath: ""
    property string fileId: ""
    property string remoteItemPath: ""

    readonly property bool useNormalWindow: typeof Systray !== "undefined" && Systray ? Systray.useNormalWindow : true
    readonly property int windowRadius: useNormalWindow ? 0 : Style.trayWindowRadius

    function openInBrowser(url) {
        if (typeof Systray !== "undefined" && Systray) {
            Systray.openUrlInBrowser(url);
        } else {
            Qt.openUrlExternally(url);
        }
    }

    width: Style.filesActionsWidth
    height: Style.filesActionsHeight
    flags: useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    visible: true
    color: "transparent"
    title: qsTr("File actions for %1").arg(shortLocalPath)

    // The controls take the application's palette through the theme.
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.mid: Theme.systemPalette.mid
    palette.dark: Theme.systemPalette.dark

    FileActionsModel {
        id: fileActionModel
        objectName: "fileActionModel"
        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    Rectangle {
        id: maskSource
        anchors.fill: parent
        radius: root.windowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: root.palette.dark
        color: root.palette.window
    }

    OpacityMask {
        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        source: maskSourceItem
        maskSource: maskSource
    }

    Rectangle {
        id: maskSourceItem
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        radius: root.windowRadius
        clip: true
        color: Style.colorWithoutTransparency(root.palette.base)

        ColumnLayout {
            id: windowContent
            anchors.fill: parent
            anchors.margins: Style.standardSpacing

            RowLayout {
                id: windowHeader
                Layout.fillWidth: true
                spacing: Style.standardSpacing

                Image {
                    source: fileActionModel.fileIcon + root.palette.windowText
                    Layout.preferredWidth: Style.minimumActivityItemHeight
                    Layout.preferredHeight: Style.minimumActivityItemHeight
                    Layout.alignment: Qt.AlignVCenter
                    Layout.margins: Style.extraSmallSpacing
                    sourceSize.width: Style.minimumActivityItemHeight
                    sourceSize.height: Style.minimumActivityItemHeight
                }

                EnforcedPlainTextLabel {
                    id: headerLocalPath
                    objectName: "headerLocalPath"
                    text: root.shortLocalPath
                    elide: Text.ElideRight
                    font.bold: true
                    font.pixelSize: Style.pixelSize
                    color: root.palette.text
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter | Qt.AlignLeft
                }

                Button {
                    id: closeButton
                    objectName: "closeButton"
                    flat: true
                    padding: Style.extraSmallSpacing
                    spacing: 0
                    icon.source: "image://svgimage-custom-color/close.svg/" + root.palette.windowText
                    icon.width: Style.extraSmallIconSize
                    icon.height: Style.extraSmallIconSize
                    Layout.alignment: Qt.AlignTop | Qt.AlignRight
                    Layout.rightMargin: Style.extraSmallSpacing
                    Layout.topMargin: Style.extraSmallSpacing
                    background: Rectangle {
                        color: "transparent"
                        radius: root.windowRadius
                        border.width: closeButton.hovered ? Style.trayWindowBorderWidth : 0
                        border.color: root.palette.dark
                    }
                    onClicked: root.close()
                }
            }

            Rectangle {
                id: lineTop
                Layout.fillWidth: true
                Layout.minimumHeight: Style.extraExtraSmallSpacing
                color: root.palette.dark
            }

            ListView {
                id: fileActionsView
                objectName: "fileActionsView"
                clip: true
                spacing: Style.trayHorizontalMargin
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: fileActionModel

                delegate: ItemDelegate {
                    id: fileActionsDelegate
                    required property string name
                    required property int index
                    required property string actionIcon

                    width: fileActionsView.width
                    implicitHeight: Style.activityListButtonHeight
                    padding: Style.standardSpacing
                    font.pixelSize: Style.pixelSize
                    icon.source: actionIcon
                    icon.color: root.palette.windowText
                    icon.width: Style.minimumActivityItemHeight
                    icon.height: Style.minimumActivityItemHeight
                    // The server's name of the action is text, never markup.
                    contentItem: RowLayout {
                        spacing: Style.standardSpacing
                        Image {
                            // The built-in icons take the colour; the server's image is shown as it is.
                            source: fileActionsDelegate.actionIcon.startsWith("image://svgimage-custom-color/")
                                ? fileActionsDelegate.actionIcon + root.palette.windowText : fileActionsDelegate.actionIcon
                            sourceSize.width: Style.minimumActivityItemHeight
                            sourceSize.height: Style.minimumActivityItemHeight
                            Layout.preferredWidth: Style.minimumActivityItemHeight
                            Layout.preferredHeight: Style.minimumActivityItemHeight
                        }
                        EnforcedPlainTextLabel {
                            text: fileActionsDelegate.name
                            color: root.palette.windowText
                            font.pixelSize: Style.pixelSize
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    background: Rectangle {
                        color: "transparent"
                        radius: root.windowRadius
                        border.width: fileActionsDelegate.hovered ? Style.trayWindowBorderWidth : 0
                        border.color: root.palette.dark
                    }
                    onClicked: fileActionModel.createRequest(index)
                }
            }

            Button {
                id: responseButton
                objectName: "responseButton"
                flat: true
                Layout.fillWidth: true
                visible: responseText.text !== ""
                implicitHeight: responseContent.implicitHeight + 2 * Style.standardSpacing
                padding: Style.standardSpacing
                leftPadding: Style.standardSpacing
                rightPadding: Style.standardSpacing
                spacing: Style.standardSpacing

                background: Rectangle {
                    id: responseBorder
                    radius: root.windowRadius
                    border.width: Style.trayWindowBorderWidth
                    border.color: root.palette.dark
                    color: root.palette.window
                }

                contentItem: RowLayout {
                    id: responseContent
                    spacing: Style.standardSpacing

                    Image {
                        source: "image://svgimage-custom-color/backup.svg/" + root.palette.windowText
                        sourceSize.width: Style.minimumActivityItemHeight
                        sourceSize.height: Style.minimumActivityItemHeight
                        Layout.preferredWidth: Style.minimumActivityItemHeight
                        Layout.preferredHeight: Style.minimumActivityItemHeight
                        Layout.alignment: Qt.AlignLeft
                        Layout.bottomMargin: Style.standardSpacing
                    }

                    // The server's answer as it came: plain text, so that it can carry no picture or link of its own.
                    EnforcedPlainTextLabel {
                        id: responseText
                        objectName: "responseText"
                        text: fileActionModel.responseLabel
                        color: root.palette.text
                        font.pixelSize: Style.pixelSize
                        font.underline: true
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        bottomPadding: Style.standardSpacing
                    }
                }

                MouseArea {
                    id: responseArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        root.openInBrowser(fileActionModel.responseUrl);
                        root.close();
                    }
                }
            }
        }
    }
}
