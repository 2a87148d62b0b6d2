import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../"
import "../tray"

// The sharing tab: who shared the item with the user, the recipient search, the item's shares and the
// password question for new shares that need one.
ColumnLayout {
    id: root

    property string localPath: ""
    property string folderAlias: ""
    property var accountState: null
    property FileDetails fileDetails: FileDetails {}
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.bmBlue
    property StackView rootStackView: null
    // The model behind the view; a test hands in its own.
    property var shareModel: ownShareModel

    readonly property bool sharingPossible: shareModel !== null && shareModel.canShare && shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: shareModel !== null && shareModel.serverAllowsResharing
    readonly property bool loading: sharingPossible && (!shareModel
                                                        || shareModel.fetchOngoing
                                                        || !shareModel.hasInitialShareFetchCompleted
                                                        || waitingForSharesToChange)

    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    spacing: Style.standardSpacing

    ShareModel {
        id: ownShareModel
        syncFolders: root.fileDetails ? root.fileDetails.syncFolders : null
        accountState: root.shareModel === ownShareModel ? root.accountState : null
        localPath: root.shareModel === ownShareModel ? root.localPath : ""
        folderAlias: root.shareModel === ownShareModel ? root.folderAlias : ""
    }

    Connections {
        target: root.shareModel

        function onSharesChanged() {
            root.waitingForSharesToChange = false;
        }
        function onServerError(code, message) {
            errorBox.text = errorBox.text === "" ? message : errorBox.text + "\n\n" + message;
            errorBox.visible = true;
            root.waitingForSharesToChange = false;
        }
        function onPasswordSetError(shareId, code, message) {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false;
                root.stopWaitingForSharesToChangeOnPasswordError = false;
            }
        }
        function onRequestPasswordForLinkShare() {
            shareRequiresPasswordDialog.open();
        }
        function onRequestPasswordForEmailSharee(sharee) {
            shareRequiresPasswordDialog.sharee = sharee;
            shareRequiresPasswordDialog.open();
        }
    }

    ErrorBox {
        id: errorBox
        objectName: "shareErrorBox"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: false
        showCloseButton: true
        onCloseButtonClicked: {
            text = "";
            visible = false;
        }
    }

    GridLayout {
        id: ownerHeader
        objectName: "shareOwnerHeader"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.shareModel !== null && root.shareModel.displayShareOwner
        columns: 2
        rows: 2
        columnSpacing: Style.standardSpacing

        Image {
            Layout.rowSpan: 2
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            source: visible ? root.shareModel.shareOwnerAvatar : ""
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "shareOwnerLabel"
            Layout.fillWidth: true
            text: ownerHeader.visible ? qsTr("Shared with you by %1").arg(root.shareModel.shareOwnerDisplayName) : ""
            font.bold: true
            elide: Text.ElideRight
        }

        EnforcedPlainTextLabel {
            objectName: "shareOwnerExpiryLabel"
            Layout.fillWidth: true
            visible: ownerHeader.visible && root.shareModel.sharedWithMeExpires
            text: visible ? qsTr("Expires in %1").arg(root.shareModel.sharedWithMeRemainingTimeString) : ""
            elide: Text.ElideRight
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        objectName: "shareeSearchField"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading && !root.shareModel.isShareDisabledEncryptedFolder && !isShareeFetchOngoing
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails && root.fileDetails.isFolder
        shareeBlocklist: root.shareModel ? root.shareModel.sharees : []

        onShareeSelected: (sharee) => {
            root.waitingForSharesToChange = true;
            root.shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Loader {
        id: sharesViewLoader
        objectName: "sharesViewLoader"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        active: root.sharingPossible

        sourceComponent: Item {
            ScrollView {
                id: scrollView
                anchors.fill: parent
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                clip: true
                enabled: !root.loading

                ListView {
                    id: shareLinksListView
                    objectName: "shareLinksListView"
                    enabled: !root.loading
                    interactive: false

                    model: SortedShareModel {
                        sourceModel: root.shareModel
                    }

                    delegate: ShareDelegate {
                        width: shareLinksListView.contentItem.width
                        iconSize: root.iconSize
                        fileDetails: root.fileDetails
                        rootStackView: root.rootStackView
                        backgroundsVisible: root.backgroundsVisible
                        accentColor: root.accentColor
                        canCreateLinkShares: root.publicLinkSharingPossible
                        serverAllowsResharing: root.serverAllowsResharing

                        onCreateNewLinkShare: {
                            root.waitingForSharesToChange = true;
                            root.shareModel.createNewLinkShare();
                        }
                        onDeleteShare: {
                            root.waitingForSharesToChange = true;
                            root.shareModel.deleteShareFromQml(model.share);
                        }
                        onToggleAllowEditing: (enable) => root.shareModel.toggleShareAllowEditingFromQml(model.share, enable)
                        onToggleAllowResharing: (enable) => root.shareModel.toggleShareAllowResharingFromQml(model.share, enable)
                        onToggleHideDownload: (enable) => root.shareModel.toggleHideDownloadFromQml(model.share, enable)
                        onTogglePasswordProtect: (enable) => root.shareModel.toggleSharePasswordProtectFromQml(model.share, enable)
                        onToggleExpirationDate: (enable) => root.shareModel.toggleShareExpirationDateFromQml(model.share, enable)
                        onPermissionModeChanged: (mode) => root.shareModel.changePermissionModeFromQml(model.share, mode)
                        onSetLinkShareLabel: (label) => root.shareModel.setLinkShareLabelFromQml(model.share, label)
                        onSetExpireDate: (milliseconds) => root.shareModel.setShareExpireDateFromQml(model.share, milliseconds)
                        onSetPassword: (password) => root.shareModel.setSharePasswordFromQml(model.share, password)
                        onSetNote: (note) => root.shareModel.setShareNoteFromQml(model.share, note)

                        Connections {
                            target: root.shareModel
                            function onPasswordSetError(shareId, code, message) {
                                if (shareId === model.shareId) {
                                    resetPasswordField();
                                    showPasswordSetError(message);
                                }
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "sharesLoadingCover"
                anchors.fill: parent
                visible: root.loading
                color: Qt.rgba(palette.base.r, palette.base.g, palette.base.b, 0.5)
                radius: Style.progressBarRadius

                BMBusyIndicator {
                    anchors.centerIn: parent
                    color: palette.windowText
                    running: parent.visible
                }
            }
        }
    }

    ColumnLayout {
        objectName: "sharingDisabledTexts"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: !root.sharingPossible

        Item { Layout.fillHeight: true }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Sharing is disabled")
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: root.shareModel !== null && !root.shareModel.canShare
            text: qsTr("This item cannot be shared.")
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: root.shareModel !== null && !root.shareModel.sharingEnabled
            text: qsTr("Sharing is disabled.")
        }

        Item { Layout.fillHeight: true }
    }

    Dialog {
        id: shareRequiresPasswordDialog
        objectName: "sharePasswordDialog"

        property var sharee

        function discardDialog() {
            sharee = undefined;
            root.waitingForSharesToChange = false;
            close();
        }

        parent: root
        anchors.centerIn: parent
        width: root.width * 0.8
        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel

        onAboutToShow: dialogPasswordField.text = root.shareModel.generatePassword()

        onAccepted: {
            if (sharee) {
                root.shareModel.createNewUserGroupShareWithPasswordFromQml(sharee, dialogPasswordField.text);
                sharee = undefined;
            } else {
                root.shareModel.createNewLinkShareWithPassword(dialogPasswordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            dialogPasswordField.text = "";
        }
        onDiscarded: discardDialog()
        onRejected: discardDialog()

        BMInputTextField {
            id: dialogPasswordField
            objectName: "sharePasswordDialogField"
            anchors.left: parent.left
            anchors.right: parent.right
            placeholderText: qsTr("Share password")
            onAccepted: shareRequiresPasswordDialog.accept()
        }
    }
}
