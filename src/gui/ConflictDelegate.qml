import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Style
import "./tray"

// One conflict: its name over the local and the server version.
Item {
    id: root

    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model

    EnforcedPlainTextLabel {
        id: existingFileNameLabel
        anchors.top: parent.top
        anchors.left: parent.left
        text: root.existingFileName
        font.bold: true
        font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
    }

    RowLayout {
        anchors.top: existingFileNameLabel.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8

        ConflictItemFileInfo {
            Layout.fillWidth: true
            Layout.fillHeight: true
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
            Layout.fillHeight: true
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
