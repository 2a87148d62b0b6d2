import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Style
import "./tray"

// One conflict: its name and folder over the local and the server version.
Item {
    id: root

    required property string existingFileName
    required property string existingFolder
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model

    implicitHeight: column.implicitHeight + 8

    ColumnLayout {
        id: column
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 2

        EnforcedPlainTextLabel {
            id: existingFileNameLabel
            objectName: "conflictFileName"
            Layout.fillWidth: true
            text: root.existingFileName
            elide: Text.ElideMiddle
            font.bold: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            objectName: "conflictFolder"
            Layout.fillWidth: true
            text: root.existingFolder
            elide: Text.ElideMiddle
            color: palette.windowText
            opacity: 0.7
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog - 2
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4

            ConflictItemFileInfo {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.conflictSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemDateLabel: root.conflictDate
                itemFileSizeLabel: root.conflictSize
                onSelectedChanged: function(checked) { root.model.conflictSelected = checked; }
            }

            ConflictItemFileInfo {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.existingSelected
                itemPreviewUrl: root.existingPreviewUrl
                itemVersionLabel: qsTr("Server version")
                itemDateLabel: root.existingDate
                itemFileSizeLabel: root.existingSize
                onSelectedChanged: function(checked) { root.model.existingSelected = checked; }
            }
        }
    }
}
