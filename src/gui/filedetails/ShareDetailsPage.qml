import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../"
import "../tray"

// The page that edits one share: label, permissions, download, password, expiry and note. A change shows once
// the server accepted it; until then its control waits.
Page {
    id: root

    signal closeShareDetails
    signal deleteShare
    signal createNewLinkShare

    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal toggleNoteToRecipient(bool enable)
    signal permissionModeChanged(int mode)

    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    property bool backgroundsVisible: true
    property color accentColor: Style.bmBlue
    property FileDetails fileDetails: null
    property var shareModelData: ({})
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property var share: shareModelData.share ?? ({})
    readonly property string iconUrl: shareModelData.iconUrl ?? ""
    readonly property string avatarUrl: shareModelData.avatarUrl ?? ""
    readonly property string text: shareModelData.display ?? ""
    readonly property string link: shareModelData.link ?? ""
    readonly property string note: shareModelData.note ?? ""
    readonly property string password: shareModelData.password ?? ""
    // QML integers are 32 bits: milliseconds stay variants.
    readonly property var expireDate: shareModelData.expireDate
    readonly property var maximumExpireDate: shareModelData.enforcedMaximumExpireDate
    readonly property string linkShareLabel: shareModelData.linkShareLabel ?? ""

    readonly property bool resharingAllowed: shareModelData.resharingAllowed ?? false
    readonly property bool editingAllowed: shareModelData.editingAllowed ?? false
    readonly property bool hideDownload: shareModelData.hideDownload ?? false
    readonly property bool noteEnabled: shareModelData.noteEnabled ?? false
    readonly property bool expireDateEnabled: shareModelData.expireDateEnabled ?? false
    readonly property bool expireDateEnforced: shareModelData.expireDateEnforced ?? false
    readonly property bool passwordProtectEnabled: shareModelData.passwordProtectEnabled ?? false
    readonly property bool passwordEnforced: shareModelData.passwordEnforced ?? false
    readonly property bool isSharePermissionChangeInProgress: shareModelData.isSharePermissionChangeInProgress ?? false
    readonly property bool isHideDownloadInProgress: shareModelData.isHideDownloadInProgress ?? false
    readonly property int currentPermissionMode: shareModelData.currentPermissionMode ?? ShareModel.ModeViewOnly

    readonly property bool isLinkShare: shareModelData.shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareModelData.shareType === ShareModel.ShareTypeEmail
    readonly property bool shareSupportsPassword: isLinkShare || isEmailShare
    readonly property bool isFolderItem: shareModelData.sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: shareModelData.sharedItemType === ShareModel.SharedItemTypeEncryptedFile
                                            || shareModelData.sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
                                            || shareModelData.sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder

    readonly property string passwordPlaceholder: "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"

    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForLinkShareLabelChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForNoteChange: false

    property string passwordErrorMessage: ""
    property bool passwordErrorShown: false

    function showPasswordSetError(message) {
        passwordErrorMessage = message !== "" ? message : qsTr("An error occurred setting the share password.");
        passwordErrorShown = true;
    }

    function resetNoteField() {
        noteTextEdit.text = note;
        waitingForNoteChange = false;
    }
    function resetLinkShareLabelField() {
        linkShareLabelTextField.text = linkShareLabel;
        waitingForLinkShareLabelChange = false;
    }
    function resetPasswordField() {
        passwordTextField.text = password !== "" ? password : passwordPlaceholder;
        waitingForPasswordChange = false;
    }
    function resetExpireDateField() {
        // Re-rendered even for the same date: the server may answer a clamped date equal to the old one.
        const milliseconds = expireDate !== undefined && expireDate > 0 ? expireDate : 0;
        if (milliseconds > 0) {
            expireDateField.dateInMs = milliseconds;
        }
        expireDateField.updateText();
        waitingForExpireDateChange = false;
    }
    function resetNoteEnabledField() {
        noteEnabledBox.checked = noteEnabled;
    }
    function resetExpireDateEnabledField() {
        expireDateEnabledBox.checked = expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }
    function resetPasswordProtectEnabledField() {
        passwordProtectEnabledBox.checked = passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }
    function resetMenu() {
        resetNoteField();
        resetPasswordField();
        resetLinkShareLabelField();
        resetExpireDateField();
        resetNoteEnabledField();
        resetExpireDateEnabledField();
        resetPasswordProtectEnabledField();
    }

    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onLinkShareLabelChanged: resetLinkShareLabelField()
    onExpireDateChanged: resetExpireDateField()
    onNoteEnabledChanged: resetNoteEnabledField()
    onExpireDateEnabledChanged: resetExpireDateEnabledField()
    onPasswordProtectEnabledChanged: resetPasswordProtectEnabledField()
    // A rename can move the page to another row: everything is read again.
    onShareChanged: resetMenu()
    Component.onCompleted: resetMenu()

    padding: Style.standardSpacing * 2
    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: GridLayout {
        columns: 3
        rows: 2
        columnSpacing: Style.standardSpacing

        Image {
            Layout.rowSpan: 2
            Layout.leftMargin: Style.standardSpacing * 2
            Layout.topMargin: Style.standardSpacing * 2
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.preferredHeight: Style.trayListItemIconSize
            source: root.fileDetails ? root.fileDetails.iconUrl : ""
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "shareDetailsTitle"
            Layout.fillWidth: true
            Layout.topMargin: Style.standardSpacing * 2
            text: qsTr("Edit share")
            font.bold: true
            elide: Text.ElideRight
        }

        Button {
            objectName: "shareDetailsCloseButton"
            Layout.rowSpan: 2
            Layout.rightMargin: Style.standardSpacing * 2
            Layout.topMargin: Style.standardSpacing * 2
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            icon.color: "transparent"
            Accessible.name: qsTr("Dismiss")
            onClicked: root.closeShareDetails()
        }

        EnforcedPlainTextLabel {
            objectName: "shareDetailsFileName"
            Layout.fillWidth: true
            text: root.fileDetails ? root.fileDetails.name : ""
            elide: Text.ElideRight
        }
    }

    footer: Button {
        objectName: "copyShareLinkButton"
        visible: root.isLinkShare
        height: visible ? implicitHeight : 0
        padding: Style.standardSpacing
        text: copiedTimer.running ? qsTr("Share link copied!") : qsTr("Copy share link")
        icon.source: "image://svgimage-custom-color/copy.svg/" + palette.brightText
        icon.width: Style.activityListButtonIconSize
        icon.height: Style.activityListButtonIconSize
        icon.color: "transparent"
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
            interval: Style.veryLongAnimationDuration
        }
    }

    contentItem: ScrollView {
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        clip: true

        ColumnLayout {
            id: moreMenu
            width: parent.width
            spacing: Style.smallSpacing

            RowLayout {
                Layout.fillWidth: true
                visible: root.isLinkShare

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/label.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                BMInputTextField {
                    id: linkShareLabelTextField
                    objectName: "linkShareLabelField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Share label")
                    enabled: root.isLinkShare && !root.waitingForLinkShareLabelChange
                    onAccepted: {
                        if (text === root.linkShareLabel) {
                            return;
                        }
                        root.setLinkShareLabel(text);
                        root.waitingForLinkShareLabelChange = true;
                    }
                    BMBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForLinkShareLabelChange
                        running: visible
                    }
                }
            }

            CheckBox {
                id: allowEditingBox
                objectName: "allowEditingBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                text: qsTr("Allow upload and editing")
                checked: root.editingAllowed
                enabled: !root.isSharePermissionChangeInProgress
                onClicked: root.toggleAllowEditing(checked)
                BMBusyIndicator {
                    anchors.right: parent.right
                    height: parent.height
                    width: height
                    visible: root.isSharePermissionChangeInProgress
                    running: visible
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: root.isFolderItem && !root.isEncryptedItem
                enabled: !root.isSharePermissionChangeInProgress
                spacing: 0

                RadioButton {
                    objectName: "viewOnlyButton"
                    Layout.fillWidth: true
                    text: qsTr("View only")
                    checked: root.currentPermissionMode === ShareModel.ModeViewOnly
                    onClicked: root.permissionModeChanged(ShareModel.ModeViewOnly)
                }
                RadioButton {
                    objectName: "uploadEditingButton"
                    Layout.fillWidth: true
                    text: qsTr("Allow upload and editing")
                    checked: root.currentPermissionMode === ShareModel.ModeUploadAndEditing
                    onClicked: root.permissionModeChanged(ShareModel.ModeUploadAndEditing)
                }
                RadioButton {
                    objectName: "fileDropButton"
                    Layout.fillWidth: true
                    text: qsTr("File drop (upload only)")
                    checked: root.currentPermissionMode === ShareModel.ModeFileDropOnly
                    onClicked: root.permissionModeChanged(ShareModel.ModeFileDropOnly)
                }
                CheckBox {
                    objectName: "allowResharingBox"
                    Layout.fillWidth: true
                    text: qsTr("Allow resharing")
                    checked: root.resharingAllowed
                    visible: root.serverAllowsResharing
                    enabled: visible
                    onClicked: root.toggleAllowResharing(checked)
                }
                BMBusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.isSharePermissionChangeInProgress
                    running: visible
                }
            }

            CheckBox {
                objectName: "hideDownloadBox"
                Layout.fillWidth: true
                visible: root.isLinkShare
                text: qsTr("Hide download")
                checked: root.hideDownload
                enabled: !root.isHideDownloadInProgress
                onClicked: root.toggleHideDownload(checked)
                BMBusyIndicator {
                    anchors.right: parent.right
                    height: parent.height
                    width: height
                    visible: root.isHideDownloadInProgress
                    running: visible
                }
            }

            CheckBox {
                id: passwordProtectEnabledBox
                objectName: "passwordProtectBox"
                Layout.fillWidth: true
                visible: root.shareSupportsPassword
                text: qsTr("Password protection")
                checked: root.passwordProtectEnabled
                enabled: !root.passwordEnforced && !root.waitingForPasswordProtectEnabledChange
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.shareSupportsPassword && root.passwordProtectEnabled

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/lock-https.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                BMInputTextField {
                    id: passwordTextField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    enabled: root.passwordProtectEnabled && !root.waitingForPasswordChange
                    onAccepted: {
                        if (text === root.password || text === root.passwordPlaceholder) {
                            return;
                        }
                        root.passwordErrorShown = false;
                        root.setPassword(text);
                        root.waitingForPasswordChange = true;
                    }
                    BMBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForPasswordChange
                        running: visible
                    }
                }
            }

            ErrorBox {
                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                visible: root.passwordProtectEnabled && root.passwordErrorShown
                text: root.passwordErrorMessage
            }

            CheckBox {
                id: expireDateEnabledBox
                objectName: "expireDateBox"
                Layout.fillWidth: true
                text: qsTr("Set expiration date")
                checked: root.expireDateEnabled
                enabled: !root.expireDateEnforced && !root.waitingForExpireDateEnabledChange
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.expireDateEnabled

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/calendar.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                BMInputDateField {
                    id: expireDateField
                    objectName: "expireDateField"
                    Layout.fillWidth: true
                    enabled: root.expireDateEnabled && !root.waitingForExpireDateChange
                    maximumDateMs: root.maximumExpireDate !== undefined ? root.maximumExpireDate : 0
                    minimumDateMs: {
                        const now = new Date();
                        return Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + 1);
                    }
                    onUserAcceptedDate: {
                        if (!validInput) {
                            return;
                        }
                        root.setExpireDate(dateInMs);
                        root.waitingForExpireDateChange = true;
                    }
                    BMBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForExpireDateChange
                        running: visible
                    }
                }
            }

            CheckBox {
                id: noteEnabledBox
                objectName: "noteBox"
                Layout.fillWidth: true
                text: qsTr("Note to recipient")
                checked: root.noteEnabled
                enabled: !root.waitingForNoteChange
                onClicked: {
                    if (!checked && root.note !== "") {
                        root.setNote("");
                        root.waitingForNoteChange = true;
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: noteEnabledBox.checked

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    Layout.alignment: Qt.AlignTop
                    source: "image://svgimage-custom-color/comment.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }
                BMInputTextArea {
                    id: noteTextEdit
                    objectName: "noteField"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Style.confloReplyTextFieldPreferredHeight
                    placeholderText: qsTr("Enter a note for the recipient")
                    enabled: !root.waitingForNoteChange
                    onEditingFinished: {
                        if (text === "" || text === root.note) {
                            return;
                        }
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }
                }
            }

            Button {
                objectName: "unshareButton"
                Layout.fillWidth: true
                flat: true
                text: qsTr("Unshare")
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                icon.color: "transparent"
                onClicked: root.deleteShare()
            }

            Button {
                objectName: "addAnotherLinkButton"
                Layout.fillWidth: true
                flat: true
                visible: root.isLinkShare && root.canCreateLinkShares
                text: qsTr("Add another link")
                icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                icon.color: "transparent"
                onClicked: root.createNewLinkShare()
            }
        }
    }
}
