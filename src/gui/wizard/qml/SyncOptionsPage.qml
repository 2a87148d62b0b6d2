import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../../tray"

// How the first folder of the account is synchronised and where it lives.
Item {
    id: page

    required property var controller

    function serverLabel() {
        if (controller.serverDisplayName.length > 0) {
            return controller.serverDisplayName;
        }
        return controller.serverUrl.replace(/^https?:\/\//, "").replace(/\/$/, "");
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Style.wizardSectionSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Item {
                Layout.preferredWidth: 80
                Layout.preferredHeight: 80

                Rectangle {
                    objectName: "avatarPlaceholder"
                    anchors.fill: parent
                    radius: width / 2
                    visible: avatar.status !== Image.Ready
                    color: Style.wizardPrimaryButtonBackground

                    Label {
                        objectName: "avatarLetter"
                        anchors.centerIn: parent
                        text: page.controller.userInitial
                        textFormat: Text.PlainText
                        color: Style.wizardPrimaryButtonText
                        font.pixelSize: 32
                        font.bold: true
                    }
                }
                Image {
                    id: avatar
                    objectName: "avatarImage"
                    anchors.fill: parent
                    source: page.controller.avatarUrl
                    cache: false
                    fillMode: Image.PreserveAspectFit
                    visible: status === Image.Ready
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                EnforcedPlainTextLabel {
                    objectName: "syncOptionsUser"
                    Layout.fillWidth: true
                    text: page.controller.userDisplayName
                    font.bold: true
                    font.pixelSize: 18
                    elide: Text.ElideRight
                }
                EnforcedPlainTextLabel {
                    objectName: "syncOptionsServer"
                    Layout.fillWidth: true
                    text: page.serverLabel()
                    color: Style.wizardSecondaryText
                    elide: Text.ElideMiddle
                }
            }
        }

        OptionRow {
            objectName: "virtualFilesOption"
            Layout.fillWidth: true
            visible: page.controller.canUseVirtualFiles
            title: page.controller.isUsingFileProvider ? qsTr("File Provider") : qsTr("Virtual files")
            description: qsTr("Download files on-demand")
            selected: page.controller.syncMode === AccountWizardController.VirtualFiles
            onClicked: page.controller.setSyncMode(AccountWizardController.VirtualFiles)
        }
        OptionRow {
            objectName: "syncEverythingOption"
            Layout.fillWidth: true
            enabled: page.controller.canUseRegularSync
            title: qsTr("Synchronize everything")
            description: page.controller.syncEverythingDescription
            selected: page.controller.syncMode === AccountWizardController.SyncEverything
            onClicked: page.controller.setSyncMode(AccountWizardController.SyncEverything)
        }
        OptionRow {
            objectName: "selectiveSyncOption"
            Layout.fillWidth: true
            enabled: page.controller.canUseRegularSync
            title: qsTr("Choose what to sync")
            selected: page.controller.syncMode === AccountWizardController.SelectiveSync
            onClicked: page.controller.openSelectiveSync()
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: page.controller.localSyncFolderRequired
            spacing: 6

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Local sync folder")
                font.bold: true
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Rectangle {
                    objectName: "localFolderBox"
                    Layout.fillWidth: true
                    implicitHeight: 32
                    radius: 4
                    color: Style.wizardFieldBackground
                    border.width: 1
                    border.color: page.controller.localSyncFolderError.length > 0 ? "#d93025" : Style.wizardBorderColor

                    EnforcedPlainTextLabel {
                        objectName: "localFolderPath"
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        verticalAlignment: Text.AlignVCenter
                        text: page.controller.localSyncFolderDisplay
                        elide: Text.ElideMiddle
                    }
                }
                WizardButton {
                    objectName: "chooseLocalFolder"
                    text: qsTr("Choose")
                    enabled: page.controller.canUseRegularSync && !page.controller.busy
                    onClicked: page.controller.chooseLocalSyncFolder()
                }
            }
            EnforcedPlainTextLabel {
                objectName: "localFolderFreeSpace"
                Layout.fillWidth: true
                visible: text.length > 0
                text: page.controller.localSyncFolderFreeSpace
                color: Style.wizardSecondaryText
            }
            WizardErrorText {
                objectName: "localFolderError"
                Layout.fillWidth: true
                maximumLineCount: 2
                elide: Text.ElideRight
                message: page.controller.localSyncFolderError
            }
        }
        WizardErrorText {
            Layout.fillWidth: true
            message: page.controller.errorText
        }
        WizardBusyRow {
            Layout.fillWidth: true
            controller: page.controller
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
