import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient as BM
import ".."

// The assistant chat of one account: the conversation as bubbles, the progress or error of the open question,
// and a field to ask the next one. Everything it shows and does goes through the account's tray user.
ApplicationWindow {
    id: window

    property int userIndex: -1
    property var currentUser: null

    readonly property bool hasUser: currentUser !== null && currentUser !== undefined
    readonly property var messages: hasUser ? currentUser.assistantMessages : []
    readonly property string response: hasUser ? currentUser.assistantResponse : ""
    readonly property string error: hasUser ? currentUser.assistantError : ""
    readonly property bool inputEnabled: hasUser && currentUser.isAssistantEnabled && currentUser.isConnected
                                         && !currentUser.assistantRequestInProgress

    title: qsTr("Brelmont Assistant")
    width: Style.assistantWindowWidth
    height: Style.assistantWindowHeight
    minimumWidth: Style.wizardStandaloneWindowMinimumWidth
    minimumHeight: Style.wizardStandaloneWindowMinimumHeight
    color: palette.window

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

    // Sends the field's text, when there is any, and empties the field.
    function send() {
        const question = inputField.text.trim();
        if (question.length > 0 && hasUser) {
            currentUser.submitAssistantQuestion(question);
        }
        inputField.clear();
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: !confirmNewConversation.visible
        onActivated: window.close()
    }

    Connections {
        target: window.hasUser ? window.currentUser : null
        function onAssistantStateChanged() {
            if (!window.currentUser.isAssistantEnabled) {
                window.close();
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.standardSpacing

        WindowAccountHeader {
            objectName: "assistantHeader"
            Layout.fillWidth: true
            title: qsTr("Brelmont Assistant")
            user: window.currentUser
        }

        ListView {
            id: conversation
            objectName: "assistantConversation"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Style.standardSpacing
            model: window.messages
            onCountChanged: Qt.callLater(positionViewAtEnd)
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: bubbleRow

                required property var modelData
                readonly property bool fromAssistant: modelData.role === "assistant"
                readonly property int maximumWidth: Math.floor(conversation.width * 0.78)

                objectName: "assistantBubble"
                width: conversation.width
                height: bubble.height

                Rectangle {
                    id: bubble
                    objectName: "assistantBubbleBackground"
                    readonly property bool fromAssistant: bubbleRow.fromAssistant
                    x: bubbleRow.fromAssistant ? 2 : bubbleRow.width - width - 2
                    width: Math.min(bubbleRow.maximumWidth, Math.max(120, bubbleText.implicitWidth + 24))
                    height: bubbleText.implicitHeight + 20
                    radius: 10
                    // The row colour, set off from the window by a faint line, so that it shows in light
                    // palettes too, whose rows are nearly the window's colour.
                    color: bubbleRow.fromAssistant ? palette.alternateBase : Style.wizardPrimaryButtonBackground
                    border.width: bubbleRow.fromAssistant ? Style.normalBorderWidth : 0
                    border.color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.15)

                    TextEdit {
                        id: bubbleText
                        objectName: "assistantBubbleText"
                        anchors.fill: parent
                        anchors.margins: 10
                        text: bubbleRow.modelData.html
                        textFormat: TextEdit.RichText
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                        color: bubbleRow.fromAssistant ? palette.text : Style.wizardPrimaryButtonText
                        selectionColor: palette.highlight
                        selectedTextColor: palette.highlightedText
                    }
                }
            }
        }

        EnforcedPlainTextLabel {
            objectName: "assistantResponse"
            Layout.fillWidth: true
            visible: window.response !== ""
            text: window.response
            wrapMode: Text.Wrap
            color: palette.windowText
        }

        ErrorBox {
            objectName: "assistantError"
            Layout.fillWidth: true
            visible: window.error !== ""
            text: window.error
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.smallSpacing

            TextField {
                id: inputField
                objectName: "assistantInput"
                Layout.fillWidth: true
                enabled: window.inputEnabled
                placeholderText: qsTr("Ask Assistant") + "\u00a0\u2026"
                onAccepted: window.send()
            }

            Button {
                objectName: "assistantSendButton"
                text: qsTr("Send")
                highlighted: true
                enabled: inputField.enabled && inputField.text.trim().length > 0
                onClicked: window.send()
            }

            Button {
                objectName: "assistantNewConversationButton"
                text: qsTr("New conversation")
                enabled: window.messages.length > 0 || window.response !== "" || window.error !== ""
                onClicked: confirmNewConversation.open()
            }
        }
    }

    Popup {
        id: confirmNewConversation
        objectName: "assistantConfirmNewConversation"
        modal: true
        anchors.centerIn: Overlay.overlay
        padding: Style.standardSpacing * 2

        background: Rectangle {
            color: palette.window
            border.color: palette.mid
            border.width: Style.normalBorderWidth
            radius: Style.mediumRoundedButtonRadius
        }

        contentItem: ColumnLayout {
            spacing: Style.standardSpacing

            EnforcedPlainTextLabel {
                text: qsTr("Start new conversation?")
                font.bold: true
                color: palette.windowText
            }
            EnforcedPlainTextLabel {
                text: qsTr("This will clear the existing conversation.")
                color: palette.windowText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: Style.smallSpacing
                Button {
                    objectName: "assistantConfirmCancel"
                    text: qsTr("Cancel")
                    onClicked: confirmNewConversation.close()
                }
                Button {
                    objectName: "assistantConfirmButton"
                    text: qsTr("New conversation")
                    highlighted: true
                    onClicked: {
                        confirmNewConversation.close();
                        if (window.hasUser) {
                            window.currentUser.clearAssistantResponse();
                        }
                        inputField.clear();
                        inputField.forceActiveFocus();
                    }
                }
            }
        }
    }
}
