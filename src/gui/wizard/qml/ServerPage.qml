import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../../tray"

// The server step: the address of the server or of a share, or one of the preset servers.
Item {
    id: page

    required property var controller

    // The address is what the user types first: the field has the keyboard when the page opens.
    Component.onCompleted: {
        if (serverField.visible && !serverField.readOnly) {
            serverField.forceActiveFocus();
        }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Style.wizardSectionSpacing

        EnforcedPlainTextLabel {
            objectName: "serverPageTitle"
            Layout.fillWidth: true
            text: qsTr("Log in to %1").arg(page.controller.appName)
            font.bold: true
            font.pixelSize: 20
            wrapMode: Text.Wrap
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Enter the link to your %1 web interface from the browser or the link to a folder shared with you.")
                  .arg(page.controller.appName)
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }
        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("Server address")
            font.bold: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            WizardTextField {
                id: serverField
                objectName: "serverUrlField"
                Layout.fillWidth: true
                visible: !page.controller.overrideServerSelectionRequired
                text: page.controller.serverUrl
                enabled: !page.controller.busy
                readOnly: !page.controller.serverUrlEditable
                placeholderText: page.controller.serverUrlPlaceholder
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onTextEdited: page.controller.serverUrl = text
                onAccepted: page.controller.submitServerUrl()
            }
            WizardComboBox {
                objectName: "serverSelector"
                Layout.fillWidth: true
                visible: page.controller.overrideServerSelectionRequired
                model: page.controller.overrideServerNames
                currentIndex: page.controller.overrideServerIndex
                enabled: !page.controller.busy
                onActivated: index => page.controller.overrideServerIndex = index
                popup.y: height
                popup.height: Math.min(popup.contentItem.implicitHeight, 6 * 32)
            }
            WizardButton {
                objectName: "serverLogIn"
                primary: true
                text: qsTr("Log in")
                enabled: !page.controller.busy
                onClicked: page.controller.submitServerUrl()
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
    }
}
