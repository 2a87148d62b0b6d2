import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../../tray"

// The proxy of the new account. It edits a working copy, loaded from the controller each time it opens and
// written back only on Done.
WizardDialog {
    id: dialog

    required property var controller

    property int workingMode: 0
    property int workingType: 0
    property string workingHost: ""
    property int workingPort: 8080
    property bool workingAuthentication: false
    property string workingUser: ""
    property string workingPassword: ""
    readonly property bool workingCopyValid: workingMode !== 2
        || (workingHost.length > 0 && (!workingAuthentication || (workingUser.length > 0 && workingPassword.length > 0)))

    objectName: "proxySettingsDialog"
    width: 420
    title: qsTr("Proxy settings")

    function load() {
        workingMode = controller.proxyMode;
        workingType = controller.manualProxyType;
        workingHost = controller.proxyHost;
        workingPort = controller.proxyPort;
        workingAuthentication = controller.proxyAuthenticationRequired;
        workingUser = controller.proxyUser;
        workingPassword = controller.proxyPassword;
    }

    function save() {
        controller.proxyMode = workingMode;
        if (workingMode === 2) {
            controller.manualProxyType = workingType;
        }
        controller.proxyHost = workingHost;
        controller.proxyPort = workingPort;
        controller.proxyAuthenticationRequired = workingAuthentication;
        controller.proxyUser = workingUser;
        controller.proxyPassword = workingPassword;
    }

    onAboutToShow: load()

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RadioButton {
            objectName: "proxyNone"
            text: qsTr("No proxy")
            checked: dialog.workingMode === 0
            onClicked: dialog.workingMode = 0
        }
        RadioButton {
            objectName: "proxySystem"
            text: qsTr("Use system proxy")
            checked: dialog.workingMode === 1
            onClicked: dialog.workingMode = 1
        }
        RadioButton {
            objectName: "proxyManual"
            text: qsTr("Manually specify proxy")
            checked: dialog.workingMode === 2
            onClicked: dialog.workingMode = 2
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            visible: dialog.workingMode === 2
            spacing: 8

            WizardComboBox {
                objectName: "proxyType"
                Layout.fillWidth: true
                Accessible.name: qsTr("Proxy type")
                model: [qsTr("HTTP(S) proxy"), qsTr("SOCKS5 proxy")]
                currentIndex: dialog.workingType
                onActivated: index => dialog.workingType = index
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                WizardTextField {
                    objectName: "proxyHost"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Hostname of proxy server")
                    text: dialog.workingHost
                    onTextEdited: dialog.workingHost = text
                }
                SpinBox {
                    objectName: "proxyPort"
                    from: 1
                    to: 65535
                    editable: true
                    value: dialog.workingPort
                    Accessible.name: qsTr("Proxy port")
                    textFromValue: (value, locale) => String(value)
                    valueFromText: (text, locale) => parseInt(text) || 1
                    onValueModified: dialog.workingPort = value
                }
            }
            CheckBox {
                objectName: "proxyAuthentication"
                text: qsTr("Proxy server requires authentication")
                checked: dialog.workingAuthentication
                onToggled: dialog.workingAuthentication = checked
            }
            WizardTextField {
                objectName: "proxyUser"
                Layout.fillWidth: true
                visible: dialog.workingAuthentication
                placeholderText: qsTr("Username for proxy server")
                text: dialog.workingUser
                onTextEdited: dialog.workingUser = text
            }
            WizardTextField {
                objectName: "proxyPassword"
                Layout.fillWidth: true
                visible: dialog.workingAuthentication
                placeholderText: qsTr("Password for proxy server")
                echoMode: TextInput.Password
                text: dialog.workingPassword
                onTextEdited: dialog.workingPassword = text
            }
            EnforcedPlainTextLabel {
                objectName: "proxyLocalhostWarning"
                Layout.fillWidth: true
                visible: dialog.controller.showProxyLocalhostWarning
                text: qsTr("Note: proxy settings have no effects for accounts on localhost")
                color: Style.wizardSecondaryText
                wrapMode: Text.Wrap
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            WizardButton {
                objectName: "proxyCancel"
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }
            WizardButton {
                objectName: "proxyDone"
                primary: true
                text: qsTr("Done")
                enabled: dialog.workingCopyValid
                onClicked: {
                    dialog.save();
                    dialog.close();
                }
            }
        }
    }
}
