import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient as BM
import "./tray"
import "./common"

// The online-status window of one account: its online state, changed at once on a click, and its status
// message (emoji, text, when to clear it), sent with "Set status message".
ApplicationWindow {
    id: window

    property int userIndex: -1
    readonly property alias model: userStatusModel
    readonly property alias emojiPopup: emojiPopup

    title: qsTr("Online status")
    width: Style.userStatusWindowWidth
    height: Style.userStatusWindowHeight
    minimumWidth: Style.userStatusWindowWidth
    minimumHeight: Style.userStatusWindowMinimumHeight
    color: palette.window

    // The controls take the application's palette through the theme.
    palette.window: BM.Theme.systemPalette.window
    palette.windowText: BM.Theme.systemPalette.windowText
    palette.base: BM.Theme.systemPalette.base
    palette.alternateBase: BM.Theme.systemPalette.alternateBase
    palette.text: BM.Theme.systemPalette.text
    palette.button: BM.Theme.systemPalette.button
    palette.buttonText: BM.Theme.systemPalette.buttonText
    palette.highlight: BM.Theme.systemPalette.highlight
    palette.highlightedText: BM.Theme.systemPalette.highlightedText
    palette.light: BM.Theme.systemPalette.light
    palette.midlight: BM.Theme.systemPalette.midlight
    palette.mid: BM.Theme.systemPalette.mid
    palette.dark: BM.Theme.systemPalette.dark
    palette.shadow: BM.Theme.systemPalette.shadow
    palette.placeholderText: BM.Theme.systemPalette.placeholderText

    BM.UserStatusSelectorModel {
        id: userStatusModel
        finishOnOnlineStatusSet: false
        onFinished: window.close()
        onUserStatusChanged: {
            if (!messageField.activeFocus || !userStatusLoaded) {
                messageField.text = userStatusMessage;
            }
        }
    }

    Binding {
        target: userStatusModel
        property: "userIndex"
        value: window.userIndex
        when: window.userIndex >= 0
        restoreMode: Binding.RestoreNone
    }

    // While the emoji popup is open, Escape is the popup's.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: !emojiPopup.visible
        onActivated: window.close()
    }

    // A colour of the palette at a fraction of its opacity.
    function tint(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha);
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.smallSpacing

        EnforcedPlainTextLabel {
            text: qsTr("Online status")
            font.bold: true
            font.pixelSize: Style.pixelSize + 4
            color: palette.windowText
        }

        GridLayout {
            objectName: "onlineStatusRows"
            columns: 2
            columnSpacing: Style.smallSpacing
            rowSpacing: Style.smallSpacing
            Layout.fillWidth: true

            Repeater {
                model: [
                    { name: "onlineButton", onlineState: BM.userStatus.Online, text: qsTr("Online"),
                      secondaryText: "", icon: userStatusModel.onlineIcon },
                    { name: "awayButton", onlineState: BM.userStatus.Away, text: qsTr("Away"),
                      secondaryText: "", icon: userStatusModel.awayIcon },
                    { name: "busyButton", onlineState: BM.userStatus.Busy, text: qsTr("Busy"),
                      secondaryText: "", icon: userStatusModel.busyIcon },
                    { name: "dndButton", onlineState: BM.userStatus.DoNotDisturb, text: qsTr("Do not disturb"),
                      secondaryText: qsTr("Mute all notifications"), icon: userStatusModel.dndIcon },
                    { name: "invisibleButton", onlineState: BM.userStatus.Invisible, text: qsTr("Invisible"),
                      secondaryText: qsTr("Appear offline"), icon: userStatusModel.invisibleIcon },
                ]

                delegate: AbstractButton {
                    id: statusRow

                    required property var modelData
                    readonly property int onlineState: modelData.onlineState
                    readonly property string secondaryText: modelData.secondaryText
                    readonly property bool selected: userStatusModel.userStatusLoaded
                        && (userStatusModel.onlineStatus === onlineState
                            || (onlineState === BM.userStatus.Invisible
                                && userStatusModel.onlineStatus === BM.userStatus.Offline))

                    objectName: modelData.name
                    text: modelData.text
                    visible: onlineState !== BM.userStatus.Busy || userStatusModel.busyStatusSupported
                    Layout.fillWidth: true
                    enabled: userStatusModel.userStatusLoaded
                    padding: Style.smallSpacing
                    hoverEnabled: Style.hoverEffectsEnabled
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: secondaryText === "" ? text : text + ", " + secondaryText
                    Accessible.checked: selected

                    background: Rectangle {
                        radius: Style.slightlyRoundedButtonRadius
                        color: statusRow.selected ? window.tint(palette.highlight, 0.3)
                            : (statusRow.hovered ? window.tint(palette.highlight, 0.12) : "transparent")
                        border.width: statusRow.selected ? Style.normalBorderWidth : 0
                        border.color: palette.highlight
                    }

                    contentItem: RowLayout {
                        spacing: Style.standardSpacing
                        opacity: statusRow.enabled ? 1 : Style.opacityDisabled

                        Image {
                            // Five small pictures: not worth keeping in the picture cache after the window.
                            cache: false
                            source: statusRow.modelData.icon
                            sourceSize.width: Style.smallIconSize
                            sourceSize.height: Style.smallIconSize
                            Layout.preferredWidth: Style.smallIconSize
                            Layout.preferredHeight: Style.smallIconSize
                        }
                        ColumnLayout {
                            spacing: 0
                            Layout.fillWidth: true
                            EnforcedPlainTextLabel {
                                text: statusRow.text
                                font.bold: statusRow.selected
                                color: palette.windowText
                                Layout.fillWidth: true
                            }
                            EnforcedPlainTextLabel {
                                visible: statusRow.secondaryText !== ""
                                text: statusRow.secondaryText
                                color: palette.placeholderText
                                font.pixelSize: Style.subLinePixelSize
                                Layout.fillWidth: true
                            }
                        }
                    }

                    onClicked: {
                        if (userStatusModel.onlineStatus !== onlineState) {
                            userStatusModel.onlineStatus = onlineState;
                        }
                    }
                }
            }
        }

        EnforcedPlainTextLabel {
            text: qsTr("Status message")
            font.bold: true
            font.pixelSize: Style.pixelSize + 4
            color: palette.windowText
            Layout.topMargin: Style.standardSpacing
        }

        RowLayout {
            spacing: 0
            Layout.fillWidth: true
            enabled: userStatusModel.userStatusLoaded

            Button {
                id: emojiButton
                objectName: "emojiButton"
                Layout.preferredWidth: messageField.implicitHeight
                Layout.preferredHeight: messageField.implicitHeight
                padding: 0
                Accessible.name: qsTr("Choose emoji")
                background: Rectangle {
                    color: emojiButton.hovered ? window.tint(palette.highlight, 0.12) : palette.base
                    radius: Style.slightlyRoundedButtonRadius
                    border.width: Style.normalBorderWidth
                    border.color: palette.dark
                }
                contentItem: EnforcedPlainTextLabel {
                    objectName: "emojiButtonLabel"
                    font.family: Style.emojiFontFamily
                    font.pixelSize: Style.emojiPixelSize
                    text: userStatusModel.userStatusEmoji !== "" ? userStatusModel.userStatusEmoji : "\u{1F600}"
                    opacity: userStatusModel.userStatusEmoji !== "" ? 1 : 0.7
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: emojiPopup.open()
            }

            BMContextMenuTextField {
                id: messageField
                objectName: "messageField"
                Layout.fillWidth: true
                Layout.leftMargin: Style.smallSpacing
                placeholderText: qsTr("What is your status?")
                onEditingFinished: userStatusModel.userStatusMessage = text
            }
        }

        ListView {
            id: predefinedList
            objectName: "predefinedStatuses"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: Style.standardPrimaryButtonHeight
            clip: true
            enabled: userStatusModel.userStatusLoaded
            model: userStatusModel.predefinedStatuses
            ScrollBar.vertical: ScrollBar {}

            delegate: AbstractButton {
                id: predefinedRow
                required property var modelData
                readonly property string clearAtText: userStatusModel.clearAtReadable(modelData)
                readonly property bool selected: modelData.message === userStatusModel.userStatusMessage
                                                 && modelData.icon === userStatusModel.userStatusEmoji

                width: ListView.view.width
                padding: Style.smallSpacing
                hoverEnabled: Style.hoverEffectsEnabled
                Accessible.name: qsTr("%1, resets after %2").arg(modelData.message).arg(clearAtText)

                background: Rectangle {
                    radius: Style.slightlyRoundedButtonRadius
                    color: predefinedRow.selected ? window.tint(palette.highlight, 0.3)
                                                  : (predefinedRow.hovered ? window.tint(palette.highlight, 0.12)
                                                                           : "transparent")
                }

                contentItem: RowLayout {
                    spacing: Style.smallSpacing
                    EnforcedPlainTextLabel {
                        objectName: "predefinedStatusEmoji"
                        font.family: Style.emojiFontFamily
                        font.pixelSize: Style.emojiPixelSize
                        text: predefinedRow.modelData.icon
                        Layout.preferredWidth: emojiButton.width
                        horizontalAlignment: Text.AlignHCenter
                    }
                    EnforcedPlainTextLabel {
                        objectName: "predefinedStatusMessage"
                        text: predefinedRow.modelData.message
                        font.bold: true
                        color: palette.windowText
                    }
                    EnforcedPlainTextLabel {
                        text: "- " + predefinedRow.clearAtText
                        color: palette.placeholderText
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                }

                onClicked: {
                    userStatusModel.setPredefinedStatus(modelData);
                    messageField.text = userStatusModel.userStatusMessage;
                }
            }
        }

        RowLayout {
            spacing: Style.standardSpacing
            Layout.fillWidth: true
            enabled: userStatusModel.userStatusLoaded

            EnforcedPlainTextLabel {
                text: qsTr("Clear status after")
                color: palette.windowText
            }
            ComboBox {
                id: clearComboBox
                objectName: "clearAtComboBox"
                Layout.fillWidth: true
                model: userStatusModel.clearStageTypes
                textRole: "display"
                valueRole: "clearStageType"
                displayText: userStatusModel.clearAtDisplayString
                onActivated: userStatusModel.setClearAt(currentValue)
            }
        }

        // Made only while there is an error to show.
        Loader {
            Layout.fillWidth: true
            active: userStatusModel.errorMessage !== ""
            visible: active
            sourceComponent: ErrorBox {
                objectName: "userStatusErrorBox"
                text: userStatusModel.errorMessage
            }
        }

        RowLayout {
            spacing: Style.standardSpacing
            Layout.fillWidth: true
            enabled: userStatusModel.userStatusLoaded

            Button {
                objectName: "clearStatusButton"
                text: qsTr("Clear status message")
                Layout.fillWidth: true
                onClicked: userStatusModel.clearUserStatus()
            }
            Button {
                objectName: "setStatusButton"
                text: qsTr("Set status message")
                highlighted: true
                Layout.fillWidth: true
                onClicked: {
                    if (messageField.text !== userStatusModel.userStatusMessage) {
                        userStatusModel.userStatusMessage = messageField.text;
                    }
                    userStatusModel.setUserStatus();
                }
            }
        }
    }

    Popup {
        id: emojiPopup
        objectName: "emojiPopup"
        width: 420
        height: 360
        modal: false
        focus: true
        padding: 0
        margins: 0
        clip: true
        anchors.centerIn: Overlay.overlay
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            color: palette.window
            border.width: Style.normalBorderWidth
            border.color: palette.dark
            radius: Style.slightlyRoundedButtonRadius
        }

        EmojiPicker {
            id: emojiPicker
            objectName: "emojiPicker"
            anchors.fill: parent
            showSearch: true
            visibleRows: 10
            onChosen: (emoji) => {
                if (userStatusModel.userStatusLoaded) {
                    userStatusModel.userStatusEmoji = emoji;
                }
                emojiPopup.close();
            }
        }
    }
}
