import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../tray"

// The activity tab: the server's activities of the file, oldest first.
ListView {
    id: root

    property alias localPath: activityModel.localPath
    property alias accountState: activityModel.accountState
    property int delegateHorizontalPadding: 0
    property int iconSize: 32
    readonly property bool isFileActivityList: true

    clip: true
    spacing: Style.smallSpacing
    ScrollBar.vertical: ScrollBar {}

    model: FileActivityListModel {
        id: activityModel
    }

    delegate: RowLayout {
        width: root.width - root.delegateHorizontalPadding * 2
        x: root.delegateHorizontalPadding
        spacing: Style.standardSpacing

        Image {
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            Layout.alignment: Qt.AlignTop
            source: model.icon ? model.icon + (String(model.icon).startsWith("image://svgimage-custom-color/") ? "/" + palette.windowText : "") : ""
            sourceSize.width: root.iconSize
            sourceSize.height: root.iconSize
            fillMode: Image.PreserveAspectFit
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Style.extraSmallSpacing

            EnforcedPlainTextLabel {
                objectName: "activitySubject"
                Layout.fillWidth: true
                text: model.subject ?? ""
                wrapMode: Text.Wrap
                font.bold: true
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                visible: text !== ""
                text: model.message ?? ""
                wrapMode: Text.Wrap
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                visible: text !== ""
                text: model.dateTime ?? ""
                color: palette.placeholderText
                font.pixelSize: Style.subLinePixelSize
            }
        }
    }
}
