import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient

// The status row of an account: the state icon, the status line, the progress of a running sync, the detail
// line, and the one button that fits the state ("Sync now", "Resolve conflicts" or "Open browser").
RowLayout {
    id: root

    property var syncStatusModel: null
    // A tray user (hasLocalFolder, isConnected, needsToSignTermsOfService, forceSyncNow, openServer).
    property var user: null
    property var activityListModel: null
    property color accentColor: Style.bmBlue

    // Without a model of the tray's, a summary of the view's own that never has an account.
    readonly property var model: syncStatusModel ? syncStatusModel : ownSummary
    readonly property bool hasUser: user !== null && user !== undefined
    readonly property bool hasActivityModel: activityListModel !== null && activityListModel !== undefined
    readonly property bool canSync: hasUser && hasActivityModel && !model.syncing
                                    && user.hasLocalFolder && user.isConnected

    spacing: Style.trayHorizontalMargin

    SyncStatusSummary {
        id: ownSummary
    }

    BMBusyIndicator {
        id: syncIcon
        objectName: "syncStatusIcon"

        readonly property int size: Style.trayListItemIconSize * 0.6
        readonly property int whiteSpace: Style.trayListItemIconSize - size

        Layout.preferredWidth: size
        Layout.preferredHeight: size
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: Style.trayHorizontalMargin
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        padding: 0
        imageSource: root.model.syncIcon
        imageSourceSizeWidth: size
        imageSourceSizeHeight: size
        running: false
    }

    ColumnLayout {
        id: syncProgressLayout

        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 8
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: 8
        Layout.fillWidth: true
        Layout.fillHeight: true

        EnforcedPlainTextLabel {
            id: syncProgressText
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: root.model.syncStatusString
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Style.topLinePixelSize
            font.bold: true
            wrapMode: Text.Wrap
        }

        Loader {
            id: syncProgressBarLoader
            objectName: "syncProgressBarLoader"
            Layout.fillWidth: true
            active: root.model.syncing && root.model.totalFiles > 0
            visible: active
            sourceComponent: BMProgressBar {
                id: syncProgressBar
                objectName: "syncProgressBar"
                implicitHeight: Style.progressBarPreferredHeight
                value: root.model.syncProgress
                fillColor: root.accentColor
            }
        }

        EnforcedPlainTextLabel {
            id: syncProgressDetailText
            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: root.model.syncStatusDetailString
            visible: root.model.syncStatusDetailString !== ""
            font.pixelSize: Style.subLinePixelSize
            wrapMode: Text.Wrap
        }
    }

    Button {
        id: syncNowButton
        objectName: "syncNowButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Sync now")
        // Also while a conflict waits: the other files still sync when asked.
        visible: root.canSync && !root.model.needsSandboxReapproval
        enabled: visible
        onClicked: {
            if (!root.model.syncing) {
                root.user.forceSyncNow();
            }
        }
    }

    Button {
        id: resolveConflictsButton
        objectName: "resolveConflictsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        // One conflict is named as its own row names it.
        text: root.hasActivityModel && root.activityListModel.conflictCount === 1 ? qsTr("Resolve conflict")
                                                                                  : qsTr("Resolve conflicts")
        visible: root.canSync && root.activityListModel.hasSyncConflicts
        enabled: visible
        onClicked: ActivitiesWindowActions.createResolveConflictsDialog(root.activityListModel.allConflicts)
    }

    Button {
        id: openBrowserButton
        objectName: "openBrowserButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open browser")
        visible: root.hasUser && root.user.needsToSignTermsOfService === true
        enabled: visible
        onClicked: root.user.openServer()
    }
}
