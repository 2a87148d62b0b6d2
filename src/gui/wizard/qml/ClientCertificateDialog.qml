import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../../tray"

// A PKCS#12 client certificate for the connection; it stays open while the certificate cannot be loaded.
WizardDialog {
    id: dialog

    required property var controller

    objectName: "clientCertificateDialog"
    width: 420
    title: qsTr("Client certificate")

    ColumnLayout {
        anchors.fill: parent
        spacing: Style.wizardSectionSpacing

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Select a PKCS#12 certificate file and enter its password.")
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            WizardTextField {
                objectName: "certificatePath"
                Layout.fillWidth: true
                readOnly: true
                placeholderText: qsTr("Certificate file")
                text: dialog.controller.clientCertificatePath
            }
            WizardButton {
                objectName: "certificateChoose"
                text: qsTr("Choose")
                onClicked: dialog.controller.chooseClientCertificate()
            }
        }
        WizardTextField {
            objectName: "certificatePassword"
            Layout.fillWidth: true
            placeholderText: qsTr("Certificate password")
            echoMode: TextInput.Password
            text: dialog.controller.clientCertificatePassword
            onTextEdited: dialog.controller.clientCertificatePassword = text
        }
        WizardErrorText {
            objectName: "certificateError"
            Layout.fillWidth: true
            message: dialog.controller.clientCertificateError
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            WizardButton {
                objectName: "certificateCancel"
                text: qsTr("Cancel")
                onClicked: {
                    dialog.controller.clearClientCertificateInput();
                    dialog.close();
                }
            }
            WizardButton {
                objectName: "certificateConnect"
                primary: true
                text: qsTr("Connect")
                enabled: dialog.controller.clientCertificateValid
                onClicked: {
                    if (dialog.controller.submitClientCertificate()) {
                        dialog.close();
                    }
                }
            }
        }
    }
}
