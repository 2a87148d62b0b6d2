import QtQuick
import QtQuick.Layouts

// The buttons of the browser login: cancel, copy the link, open it in the browser.
RowLayout {
    id: footer

    required property var controller

    spacing: 8

    WizardButton {
        objectName: "browserAuthCancel"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: qsTranslate("AccountWizardWindow", "Cancel")
        enabled: !footer.controller.busy
        onClicked: footer.controller.cancel()
    }
    WizardButton {
        objectName: "browserAuthCopyLink"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        text: qsTranslate("AccountWizardWindow", "Copy link")
        iconSource: "image://svgimage-custom-color/copy.svg/" + palette.buttonText
        enabled: !footer.controller.busy && footer.controller.loginUrl.toString().length > 0
        onClicked: footer.controller.copyLoginLink()
    }
    WizardButton {
        objectName: "browserAuthOpen"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        primary: true
        text: qsTranslate("AccountWizardWindow", "Open")
        textSuffix: "↗"
        enabled: !footer.controller.busy
        onClicked: footer.controller.openBrowserLogin()
    }
}
