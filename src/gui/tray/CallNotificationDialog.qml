import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import com.brelmont.desktopclient

// The window that rings for an incoming chat call: the caller's picture, the subject, an answer button for
// each web link of the notification and "Decline". It closes when the user answers or declines, and when the
// call state checker says the call was answered elsewhere, was abandoned, or rang for too long.
ApplicationWindow {
    id: root

    readonly property int windowSpacing: 10
    readonly property int windowWidth: 240
    readonly property string svgImage: "image://svgimage-custom-color/%1.svg" + "/"
    readonly property string confloIcon: svgImage.arg("wizard-conflo")
    readonly property string deleteIcon: svgImage.arg("delete")

    property var accountState: ({})
    property var confloNotificationData: ({})
    property string subject: ""
    property var links: []
    property string link: ""
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"
    readonly property bool usingUserAvatar: (confloNotificationData.userAvatar || "") !== ""
    readonly property bool hasSystray: typeof Systray !== "undefined" && Systray !== null
    readonly property bool useNormalWindow: hasSystray ? Systray.useNormalWindow : true

    function closeNotification() {
        callStateChecker.checking = false;
        ringSound.stop();
        root.close();
        if (root.hasSystray) {
            Systray.destroyDialog(root);
        }
    }

    color: "transparent"
    // The system's colours, as pairs: the background is the base colour under the text colour, the buttons
    // paint the button colour under the button text colour.
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.brightText: Theme.systemPalette.brightText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.light: Theme.systemPalette.light
    palette.midlight: Theme.systemPalette.midlight
    palette.mid: Theme.systemPalette.mid
    palette.dark: Theme.systemPalette.dark
    palette.shadow: Theme.systemPalette.shadow
    palette.toolTipBase: Theme.systemPalette.toolTipBase
    palette.toolTipText: Theme.systemPalette.toolTipText
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    // Wide enough for its buttons side by side.
    width: Math.max(windowWidth, linksRow.implicitWidth + windowSpacing * 2)
    height: rootBackground.height

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        if (root.hasSystray) {
            Systray.forceWindowInit(root);
            Systray.positionNotificationWindow(root);
        }
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        objectName: "callStateChecker"
        token: root.confloNotificationData.conversationToken || ""
        // Only an account state object, not the empty default.
        accountState: root.accountState && root.accountState.objectName !== undefined ? root.accountState : null
        onStopNotifying: root.closeNotification()
    }

    NotificationSoundPlayer {
        id: ringSound
        objectName: "ringSound"
        source: root.ringtonePath
        loops: 9
    }

    Rectangle {
        id: rootBackground
        objectName: "callDialogBackground"
        width: parent.width
        // Down to the buttons as the layout placed them: the layout's own height may still count the subject's
        // lines before it wrapped at the window's width.
        height: contentLayout.y + linksRow.y + linksRow.height + root.windowSpacing
        radius: root.useNormalWindow ? 0 : Style.trayWindowRadius
        color: Style.colorWithoutTransparency(palette.base)
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        clip: true

        Loader {
            id: backgroundLoader
            objectName: "avatarBackground"
            anchors.fill: parent
            active: root.usingUserAvatar

            sourceComponent: Item {
                anchors.fill: parent

                Image {
                    id: backgroundImage
                    anchors.fill: parent
                    source: root.confloNotificationData.userAvatar
                    fillMode: Image.PreserveAspectCrop
                    cache: true
                    smooth: true
                    visible: false
                }

                FastBlur {
                    id: backgroundBlur
                    anchors.fill: backgroundImage
                    source: backgroundImage
                    radius: 50
                    visible: false
                }

                Rectangle {
                    id: backgroundMask
                    anchors.fill: parent
                    color: "white"
                    radius: rootBackground.radius
                    visible: false
                }

                OpacityMask {
                    anchors.fill: backgroundBlur
                    source: backgroundBlur
                    maskSource: backgroundMask
                }

                // Dark enough for the white subject on any picture.
                Rectangle {
                    anchors.fill: parent
                    color: "black"
                    opacity: 0.5
                    radius: rootBackground.radius
                }
            }
        }

        ColumnLayout {
            id: contentLayout
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: root.windowSpacing
            spacing: root.windowSpacing

            Item {
                id: callerAvatar
                objectName: "callerAvatar"
                Layout.preferredWidth: Style.accountAvatarSize
                Layout.preferredHeight: Style.accountAvatarSize
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Conflo notification caller avatar")

                Image {
                    id: callerImage
                    objectName: "callerImage"
                    anchors.fill: parent
                    source: root.usingUserAvatar
                            ? root.confloNotificationData.userAvatar
                            : root.confloIcon + (Style.darkMode ? palette.text : Style.bmBlue)
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                    cache: true
                    visible: !root.usingUserAvatar
                }

                Rectangle {
                    id: callerMask
                    anchors.fill: parent
                    radius: width / 2
                    visible: false
                }

                OpacityMask {
                    anchors.fill: parent
                    source: callerImage
                    maskSource: callerMask
                    visible: root.usingUserAvatar
                }
            }

            EnforcedPlainTextLabel {
                id: subjectLabel
                objectName: "callSubject"
                Layout.fillWidth: true
                text: root.subject
                color: root.usingUserAvatar ? "white" : palette.text
                font.pixelSize: Style.topLinePixelSize
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            RowLayout {
                id: linksRow
                objectName: "callButtonsRow"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignHCenter
                spacing: root.windowSpacing / 2

                Repeater {
                    id: linksRepeater
                    model: root.links

                    PlainTextButton {
                        objectName: "answerButton_" + index
                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                        visible: modelData.verb === "WEB"
                        text: modelData.label
                        icon.source: root.confloIcon + palette.buttonText
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Answer Conflo call notification")
                        Accessible.onPressAction: clicked()
                        onClicked: {
                            ActivitiesWindowActions.openUrlInBrowser(modelData.link);
                            root.closeNotification();
                        }
                    }
                }

                Button {
                    id: declineButton
                    objectName: "declineButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    text: qsTr("Decline")
                    icon.source: root.deleteIcon + palette.buttonText
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Decline Conflo call notification")
                    Accessible.onPressAction: clicked()
                    onClicked: root.closeNotification()
                }
            }
        }
    }
}
