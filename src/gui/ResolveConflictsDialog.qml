import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import com.brelmont.desktopclient
import Style
import "./tray"

// Settles many sync conflicts at once: one row per conflict, the local and the server version side by side.
ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    // The tray disposes of its windows; without it the window goes by itself.
    function dispose() {
        if (typeof Systray !== "undefined" && Systray) {
            Systray.destroyDialog(conflictsDialog);
        } else {
            conflictsDialog.destroy();
        }
    }

    flags: Qt.Window | Qt.Dialog
    visible: true
    title: qsTr("Solve sync conflicts")

    width: Style.minimumWidthResolveConflictsDialog
    height: Style.minimumHeightResolveConflictsDialog
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function(close) {
        conflictsDialog.dispose();
        close.accepted = true;
    }

    Rectangle {
        anchors.fill: parent
        color: palette.base
    }

    SyncConflictsModel {
        id: realModel
        objectName: "syncConflictsModel"
        conflictActivities: conflictsDialog.allConflicts
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 5
        spacing: 15

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: qsTr("%1 files in conflict", "indicate the number of conflicts to resolve", conflictList.count).arg(conflictList.count)
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.topMargin: -15
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                id: selectAllConflictingCheckBox
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                implicitWidth: 100
                leftPadding: 0
                text: qsTr("All local versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            CheckBox {
                id: selectAllExistingCheckBox
                objectName: "allServerVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                implicitWidth: 100
                leftPadding: 0
                text: qsTr("All server versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            implicitHeight: 1
            color: palette.dark
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: conflictList
                objectName: "conflictList"
                model: realModel

                delegate: ConflictDelegate {
                    width: conflictList.contentItem.width
                    height: 100
                }
            }
        }

        DialogButtonBox {
            Layout.fillWidth: true

            Button {
                objectName: "resolveButton"
                text: qsTr("Resolve conflicts")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }

            onAccepted: {
                realModel.applySolution();
                conflictsDialog.dispose();
            }
            onRejected: conflictsDialog.dispose()
        }
    }
}
