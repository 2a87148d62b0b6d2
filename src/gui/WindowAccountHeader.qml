import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "./tray"

// The head of the stand-alone windows: their title on the left, and the account they show on the right.
Item {
    id: root

    property string title: ""
    // A tray user (name, server, avatar), or null for a window of no account.
    property var user: null

    // The account's picture and name were clicked: the window opens the account's menu there (a point on the
    // screen, below them).
    signal accountMenuRequested(point globalPosition)

    readonly property bool hasUser: user !== null && user !== undefined
    readonly property string avatarSource: hasUser && user.avatar !== undefined && user.avatar !== ""
                                           ? user.avatar
                                           : (Theme.darkMode ? "image://account-avatars/fallbackWhite"
                                                             : "image://account-avatars/fallbackBlack")

    implicitHeight: Math.max(titleLabel.implicitHeight, hasUser ? accountRow.implicitHeight : 0)

    EnforcedPlainTextLabel {
        id: titleLabel
        objectName: "windowAccountHeaderTitle"
        anchors.left: parent.left
        anchors.right: root.hasUser ? accountRow.left : parent.right
        anchors.rightMargin: root.hasUser ? Style.wizardHeaderSpacing : 0
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        elide: Text.ElideRight
        maximumLineCount: 1
        font.weight: Font.DemiBold
        font.pixelSize: Style.wizardHeaderTitleFontPixelSize
        color: Style.wizardPrimaryText
    }

    Row {
        id: accountRow
        objectName: "windowAccountHeaderAccount"
        visible: root.hasUser
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Style.wizardHeaderRowSpacing

        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Account menu")
        Accessible.onPressAction: root.accountMenuRequested(accountRow.mapToGlobal(0, accountRow.height))

        Image {
            id: avatar
            objectName: "windowAccountHeaderAvatar"
            anchors.verticalCenter: parent.verticalCenter
            width: Style.wizardHeaderAvatarSize
            height: Style.wizardHeaderAvatarSize
            sourceSize.width: Style.wizardHeaderAvatarSize
            sourceSize.height: Style.wizardHeaderAvatarSize
            // Only an account has a picture to load.
            source: root.hasUser ? root.avatarSource : ""
            cache: false
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Account avatar")
        }

        Column {
            id: accountLabels
            anchors.verticalCenter: parent.verticalCenter
            spacing: Style.wizardHeaderLabelSpacing
            width: Math.min(Math.max(nameLabel.implicitWidth, serverLabel.implicitWidth),
                            Math.max(0, Math.round(root.width * 0.55) - Style.wizardHeaderAvatarSize
                                        - Style.wizardHeaderRowSpacing))

            EnforcedPlainTextLabel {
                id: nameLabel
                objectName: "windowAccountHeaderName"
                width: parent.width
                text: root.hasUser ? root.user.name : ""
                elide: Text.ElideRight
                font.weight: Font.DemiBold
                font.pixelSize: Style.topLinePixelSize
                color: Style.wizardPrimaryText
            }

            EnforcedPlainTextLabel {
                id: serverLabel
                objectName: "windowAccountHeaderServer"
                width: parent.width
                text: root.hasUser ? root.user.server : ""
                elide: Text.ElideRight
                font.pixelSize: Style.subLinePixelSize
                color: Style.wizardSecondaryText
            }
        }
    }

    // Over the whole account row, picture and labels.
    MouseArea {
        objectName: "windowAccountHeaderMenuArea"
        anchors.fill: accountRow
        visible: root.hasUser
        cursorShape: Qt.PointingHandCursor
        onClicked: root.accountMenuRequested(accountRow.mapToGlobal(0, accountRow.height))
    }
}
