import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../tray"

// One recipient of the sharee search: its icon, when it has one, and its name as plain text.
ItemDelegate {
    id: root

    text: model.display

    contentItem: RowLayout {
        height: visible ? implicitHeight : 0

        Loader {
            id: iconLoader
            objectName: "shareeIconLoader"
            Layout.preferredWidth: shareeLabel.height
            Layout.preferredHeight: shareeLabel.height
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            active: model.icon !== ""

            sourceComponent: Image {
                width: iconLoader.width
                height: iconLoader.height
                source: model.icon
                sourceSize.width: width
                sourceSize.height: height
                smooth: true
                antialiasing: true
                mipmap: true
                fillMode: Image.PreserveAspectFit
            }
        }

        EnforcedPlainTextLabel {
            id: shareeLabel
            objectName: "shareeLabel"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            text: model.display
            elide: Text.ElideRight
        }
    }
}
