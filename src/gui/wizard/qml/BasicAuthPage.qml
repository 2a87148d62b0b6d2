import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../../tray"

// User name and password, or the password of a public share.
Item {
    id: page

    required property var controller

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Style.wizardSectionSpacing

        EnforcedPlainTextLabel {
            objectName: "basicAuthTitle"
            Layout.fillWidth: true
            text: page.controller.publicShareSetup ? qsTr("Connect public share") : qsTr("Enter credentials")
            font.bold: true
            font.pixelSize: 20
            wrapMode: Text.Wrap
        }
        EnforcedPlainTextLabel {
            objectName: "basicAuthHint"
            Layout.fillWidth: true
            text: page.controller.publicShareSetup ? qsTr("Enter the share password if the link is password protected.")
                                                   : qsTr("Enter the username and password for this server.")
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }
        EnforcedPlainTextLabel {
            objectName: "basicAuthNotice"
            Layout.fillWidth: true
            visible: page.controller.connectionNotice.length > 0
            text: page.controller.connectionNotice
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }
        WizardTextField {
            objectName: "basicAuthUser"
            Layout.fillWidth: true
            placeholderText: qsTr("Username")
            text: page.controller.basicAuthUser
            enabled: !page.controller.busy
            onTextEdited: page.controller.basicAuthUser = text
            onAccepted: page.controller.submitBasicAuth()
        }
        WizardTextField {
            objectName: "basicAuthPassword"
            Layout.fillWidth: true
            placeholderText: qsTr("Password")
            echoMode: TextInput.Password
            text: page.controller.basicAuthPassword
            enabled: !page.controller.busy
            onTextEdited: page.controller.basicAuthPassword = text
            onAccepted: page.controller.submitBasicAuth()
        }
        WizardErrorText {
            Layout.fillWidth: true
            message: page.controller.errorText
        }
        WizardBusyRow {
            Layout.fillWidth: true
            controller: page.controller
        }
    }
}
