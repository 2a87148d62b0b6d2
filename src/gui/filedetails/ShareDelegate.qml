import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../tray"

// One row of the share list: the recipient's avatar or the kind's icon, the row's text, and the buttons to
// create a link, copy it or open the share's details.
GridLayout {
    id: root

    signal deleteShare
    signal createNewLinkShare

    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string message)

    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int mode)

    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    property int iconSize: 32
    property FileDetails fileDetails: null
    property StackView rootStackView: null
    property bool backgroundsVisible: true
    property color accentColor: Style.bmBlue
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property bool isLinkShare: model.shareType === ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: model.shareType === ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare: model.shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: model.shareType === ShareModel.ShareTypeInternalLink

    readonly property string text: model.display ?? ""
    readonly property string iconUrl: model.iconUrl ?? ""
    readonly property string avatarUrl: model.avatarUrl ?? ""
    readonly property string link: model.link ?? ""

    function showDetailsPage() {
        const shareDetailsPage = root.rootStackView.push(shareDetailsPageComponent, {});
        return shareDetailsPage;
    }

    columns: 3
    rows: 1
    columnSpacing: Style.standardSpacing / 2

    Item {
        id: imageItem
        objectName: "shareIcon"

        property bool isAvatar: root.avatarUrl !== ""

        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize

        Rectangle {
            id: backgroundOrMask
            anchors.fill: parent
            radius: width / 2
            color: root.accentColor
            visible: !imageItem.isAvatar
        }

        Image {
            id: shareIconImage
            anchors.centerIn: parent
            width: imageItem.isAvatar ? parent.width : parent.width / 2
            height: width
            source: imageItem.isAvatar ? root.avatarUrl : (root.iconUrl !== "" ? root.iconUrl + "/white" : "")
            sourceSize.width: width
            sourceSize.height: height
            fillMode: Image.PreserveAspectFit
        }
    }

    EnforcedPlainTextLabel {
        id: shareTypeLabel
        objectName: "shareText"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        text: root.text
        elide: Text.ElideRight
    }

    RowLayout {
        Layout.alignment: Qt.AlignVCenter
        spacing: 0

        Button {
            id: createLinkButton
            objectName: "createLinkButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            icon.color: "transparent"
            display: AbstractButton.IconOnly
            visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare) && root.canCreateLinkShares
            enabled: visible
            Accessible.name: qsTr("Create a new share link")
            onClicked: root.createNewLinkShare()
        }

        Button {
            id: copyLinkButton
            objectName: "copyLinkButton"

            readonly property bool showCopied: copiedTimer.running

            Layout.preferredWidth: showCopied ? implicitWidth : Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            visible: root.isLinkShare || root.isInternalLinkShare
            enabled: visible
            text: showCopied ? qsTr("Copied!") : ""
            display: showCopied ? AbstractButton.TextOnly : AbstractButton.IconOnly
            icon.source: showCopied ? "" : "image://svgimage-custom-color/copy.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            icon.color: "transparent"
            Accessible.name: qsTr("Copy share link location")

            Behavior on Layout.preferredWidth {
                SmoothedAnimation { duration: Style.shortAnimationDuration }
            }

            onClicked: {
                clipboardHelper.text = root.link;
                clipboardHelper.selectAll();
                clipboardHelper.copy();
                clipboardHelper.clear();
                copiedTimer.restart();
            }

            TextEdit {
                id: clipboardHelper
                visible: false
            }

            Timer {
                id: copiedTimer
                objectName: "copiedTimer"
                interval: Style.veryLongAnimationDuration
            }
        }

        Button {
            id: moreButton
            objectName: "moreButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare && !root.isInternalLinkShare
            enabled: visible && root.rootStackView !== null
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            icon.color: "transparent"
            Accessible.name: qsTr("Share options")
            onClicked: root.showDetailsPage()
        }
    }

    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            id: shareDetailsPage

            backgroundsVisible: root.backgroundsVisible
            accentColor: root.accentColor
            fileDetails: root.fileDetails
            shareModelData: model
            canCreateLinkShares: root.canCreateLinkShares
            serverAllowsResharing: root.serverAllowsResharing

            onCloseShareDetails: root.rootStackView.pop(root.rootStackView.initialItem, StackView.PopTransition)

            onToggleAllowEditing: (enable) => root.toggleAllowEditing(enable)
            onToggleAllowResharing: (enable) => root.toggleAllowResharing(enable)
            onToggleHideDownload: (enable) => root.toggleHideDownload(enable)
            onTogglePasswordProtect: (enable) => root.togglePasswordProtect(enable)
            onToggleExpirationDate: (enable) => root.toggleExpirationDate(enable)
            onPermissionModeChanged: (mode) => root.permissionModeChanged(mode)
            onSetLinkShareLabel: (label) => root.setLinkShareLabel(label)
            onSetExpireDate: (milliseconds) => root.setExpireDate(milliseconds)
            onSetPassword: (password) => root.setPassword(password)
            onSetNote: (note) => root.setNote(note)

            onDeleteShare: {
                root.deleteShare();
                closeShareDetails();
            }
            onCreateNewLinkShare: {
                root.createNewLinkShare();
                closeShareDetails();
            }

            Connections {
                target: root
                function onResetMenu() { shareDetailsPage.resetMenu(); }
                function onResetPasswordField() { shareDetailsPage.resetPasswordField(); }
                function onShowPasswordSetError(message) { shareDetailsPage.showPasswordSetError(message); }
            }
        }
    }
}
