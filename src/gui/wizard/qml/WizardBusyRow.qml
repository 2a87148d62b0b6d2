import QtQuick
import QtQuick.Layouts
import Style
import "../../tray"

// The progress of the controller's work: a busy indicator with the status text, while busy.
RowLayout {
    id: busyRow

    required property var controller

    objectName: "wizardBusyRow"
    visible: controller.busy && controller.authStatusText.length > 0
    spacing: 8

    BMBusyIndicator {
        Layout.preferredWidth: 20
        Layout.preferredHeight: 20
        running: busyRow.visible
    }
    EnforcedPlainTextLabel {
        objectName: "wizardStatusText"
        Layout.fillWidth: true
        text: busyRow.controller.authStatusText
        color: Style.wizardSecondaryText
        wrapMode: Text.Wrap
    }
}
