import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import com.brelmont.desktopclient
import com.brelmont.desktopclient as BM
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
    // The system's colours, followed when they change: light text, boxes and buttons on a dark desktop too.
    color: palette.window
    palette.window: BM.Theme.systemPalette.window
    palette.windowText: BM.Theme.systemPalette.windowText
    palette.base: BM.Theme.systemPalette.base
    palette.alternateBase: BM.Theme.systemPalette.alternateBase
    palette.text: BM.Theme.systemPalette.text
    palette.button: BM.Theme.systemPalette.button
    palette.buttonText: BM.Theme.systemPalette.buttonText
    palette.brightText: BM.Theme.systemPalette.brightText
    palette.highlight: BM.Theme.systemPalette.highlight
    palette.highlightedText: BM.Theme.systemPalette.highlightedText
    palette.light: BM.Theme.systemPalette.light
    palette.midlight: BM.Theme.systemPalette.midlight
    palette.mid: BM.Theme.systemPalette.mid
    palette.dark: BM.Theme.systemPalette.dark
    palette.shadow: BM.Theme.systemPalette.shadow
    palette.placeholderText: BM.Theme.systemPalette.placeholderText
    visible: true
    title: qsTr("Solve sync conflicts")

    // Opens tall enough for a few rows, within the screen; the user may make it larger or smaller.
    readonly property int shownRows: Math.max(1, Math.min(conflictList.count, 4))
    width: Style.minimumWidthResolveConflictsDialog
    // The parts above and below the list, with the column's spacing (15) between its five parts and its margins.
    readonly property int fixedPartsHeight: headerColumn.implicitHeight + choiceRow.implicitHeight + 1
                                            + buttonBox.implicitHeight + 4 * 15 + 15
    height: Math.max(Style.minimumHeightResolveConflictsDialog,
                     Math.min(fixedPartsHeight + shownRows * (Style.resolveConflictsRowHeight + Style.standardSpacing),
                              Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight * 0.8 : 10000))
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function(close) {
        conflictsDialog.dispose();
        close.accepted = true;
    }

    // The window's colour, so that the boxes to tick (drawn in the base colour) stand out in a dark palette too.
    Rectangle {
        anchors.fill: parent
        color: palette.window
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

        ColumnLayout {
            id: headerColumn
            Layout.fillWidth: true
            spacing: 0

            EnforcedPlainTextLabel {
                objectName: "conflictCount"
                Layout.fillWidth: true
                text: realModel.conflictCountText
                font.bold: true
                font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
                wrapMode: Text.WordWrap
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            }
        }

        RowLayout {
            id: choiceRow
            Layout.fillWidth: true

            TickBox {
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

            TickBox {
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

                spacing: Style.standardSpacing
                delegate: ConflictDelegate {
                    width: conflictList.width
                }
            }
        }

        DialogButtonBox {
            id: buttonBox
            Layout.fillWidth: true
            // The window's own colours, in a dark palette too.
            background: Rectangle {
                color: palette.window
            }

            Button {
                objectName: "resolveButton"
                text: realModel.conflictActivities.length === 1 ? qsTr("Resolve conflict") : qsTr("Resolve conflicts")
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
