import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../../tray"

// The body of the browser login: what to do in the browser, the progress, and the error of the last attempt.
Item {
    id: page

    required property var controller
    property string descriptionText: ""

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width
        spacing: 12

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "image://svgimage-custom-color/public.svg/" + Style.wizardPrimaryButtonBackground
            sourceSize.width: 72
            sourceSize.height: 72
        }
        EnforcedPlainTextLabel {
            objectName: "browserAuthTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Switch to your browser")
            font.bold: true
            font.pixelSize: 20
            wrapMode: Text.Wrap
        }
        EnforcedPlainTextLabel {
            objectName: "browserAuthDescription"
            Layout.fillWidth: true
            visible: page.descriptionText.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: page.descriptionText
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }
        BMBusyIndicator {
            objectName: "browserAuthBusy"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            visible: running
            running: page.controller.busy || page.controller.authPolling
        }
        EnforcedPlainTextLabel {
            objectName: "browserAuthNotice"
            Layout.fillWidth: true
            visible: page.controller.connectionNotice.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: page.controller.connectionNotice
            color: Style.wizardSecondaryText
            wrapMode: Text.Wrap
        }
        EnforcedPlainTextLabel {
            objectName: "browserAuthError"
            Layout.fillWidth: true
            visible: page.controller.errorText.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: page.controller.errorText
            color: "#d93025"
            wrapMode: Text.Wrap
        }
    }
}
