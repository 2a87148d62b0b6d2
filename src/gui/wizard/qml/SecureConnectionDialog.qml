import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../../tray"

// Asked when no secure connection to the server came about: cancel, put the address with "http://" in the field
// (nothing is sent until the user goes on), or add a client certificate.
WizardDialog {
    id: dialog

    required property var controller
    property string host: ""
    property bool retryHttpOnly: false

    objectName: "secureConnectionDialog"
    width: 420
    title: qsTr("Connect to %1?").arg(host)
    accessibleName: qsTr("Secure connection failed")

    ColumnLayout {
        anchors.fill: parent
        spacing: Style.wizardSectionSpacing

        EnforcedPlainTextLabel {
            objectName: "secureConnectionText"
            Layout.fillWidth: true
            text: dialog.retryHttpOnly
                  ? qsTr("No secure connection could be made to %1. A server that speaks only unencrypted http is reached at an address beginning with \"http://\"; your login and your files then travel unencrypted. A server that asks for a client certificate needs one added.").arg(dialog.host)
                  : qsTr("The secure connection failed. You can add a client certificate and try again.")
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            WizardButton {
                objectName: "secureConnectionCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                // Never narrower than its text.
                Layout.minimumWidth: implicitWidth
                primary: true
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }
            WizardButton {
                objectName: "secureConnectionWithoutTls"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                // Never narrower than its text.
                Layout.minimumWidth: implicitWidth
                visible: dialog.retryHttpOnly
                text: qsTr("Use http:// address")
                onClicked: {
                    dialog.close();
                    dialog.controller.retrySecureConnectionWithoutTls();
                }
            }
            WizardButton {
                objectName: "secureConnectionCertificate"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                // Never narrower than its text.
                Layout.minimumWidth: implicitWidth
                text: qsTr("Use client certificate")
                onClicked: {
                    dialog.close();
                    dialog.controller.useClientCertificateForSecureConnection();
                }
            }
        }
    }
}
