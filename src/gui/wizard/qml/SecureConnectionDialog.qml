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

    // The buttons side by side, each as wide as its text.
    readonly property real buttonsRowWidth: cancelButton.implicitWidth + certificateButton.implicitWidth
                                            + buttons.columnSpacing
                                            + (withoutTlsButton.visible ? withoutTlsButton.implicitWidth
                                                                          + buttons.columnSpacing : 0)
    readonly property real roomWidth: parent ? parent.width - 24 : 420

    objectName: "secureConnectionDialog"
    // Wide enough for the buttons side by side, as far as the window allows; in a window too narrow for them they
    // stand one above the other. The height follows the wrapped text and the buttons.
    width: Math.min(roomWidth, Math.max(420, buttonsRowWidth + leftPadding + rightPadding))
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
        GridLayout {
            id: buttons
            objectName: "secureConnectionButtons"
            Layout.fillWidth: true
            columns: dialog.buttonsRowWidth <= dialog.availableWidth ? 3 : 1
            columnSpacing: 8
            rowSpacing: 8

            WizardButton {
                id: cancelButton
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
                id: withoutTlsButton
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
                id: certificateButton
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
