import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../.."

// Logging in again in the browser for an account that is set up already.
WizardStyledWindow {
    id: window

    required property var controller

    minimizable: true
    title: ""
    width: Style.accountWizardWindowWidth
    height: Style.accountWizardCompactHeight
    minimumWidth: Style.accountWizardWindowWidth
    minimumHeight: Style.accountWizardCompactHeight

    onClosing: {
        if (!window.controller.finished) {
            window.controller.cancel();
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.controller.cancel()
    }

    WizardDialogFrame {
        anchors.fill: parent

        body: BrowserAuthPage {
            anchors.fill: parent
            controller: window.controller
            descriptionText: window.controller.infoText
        }
        footer: BrowserAuthFooter {
            Layout.fillWidth: true
            controller: window.controller
        }
    }
}
