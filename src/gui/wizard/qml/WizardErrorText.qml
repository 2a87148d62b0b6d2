import QtQuick
import QtQuick.Layouts
import "../../tray"

// The error of the controller's last step, as plain text, while there is one.
EnforcedPlainTextLabel {
    objectName: "wizardErrorText"
    property string message: ""

    visible: message.length > 0
    text: message
    color: "#d93025"
    wrapMode: Text.Wrap
}
