import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../.."
import "../../tray"

// One account's activities: the account header, its sync status, and the list of server activities,
// notifications, sync results and errors. The tray opens it with the account's values as properties.
WizardStyledWindow {
    id: root

    // "avatar", "name", "server" and "accentColor" of the account.
    property var account: null
    property var activityUser: null
    property var activityModel: null
    property var syncStatusModel: null
    readonly property string headline: qsTr("Activities")

    readonly property bool hasAccountAccent: account !== null && account !== undefined
                                             && account.accentColor !== undefined && account.accentColor !== ""

    function resetActivityList() {
        activityList.positionAtTop();
        newActivitiesButtonLoader.active = false;
    }

    // Each account's window says whose it is, in the title bar and the task switcher.
    title: root.account && root.account.name ? qsTr("%1 (%2) - Activities").arg(root.account.name).arg(root.account.server)
                                              : root.headline
    width: Style.activitiesWindowWidth
    height: Style.activitiesWindowHeight
    minimumWidth: Style.wizardStandaloneWindowMinimumWidth
    minimumHeight: Style.wizardStandaloneWindowMinimumHeight

    Component.onCompleted: resetActivityList()
    onVisibleChanged: {
        if (visible) {
            resetActivityList();
        }
    }
    onActiveChanged: {
        if (active) {
            resetActivityList();
        }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    Connections {
        target: root.activityModel
        ignoreUnknownSignals: true
        function onInteractiveActivityReceived() {
            if (!activityList.atYBeginning) {
                newActivitiesButtonLoader.active = true;
            }
        }
    }

    ColumnLayout {
        id: contentLayout
        anchors.fill: parent
        anchors.leftMargin: Style.wizardWindowMargin
        anchors.rightMargin: Style.wizardWindowMargin
        anchors.bottomMargin: Style.wizardWindowMargin
        anchors.topMargin: Style.wizardWindowTopMargin
        spacing: Style.wizardSectionSpacing

        WindowAccountHeader {
            id: accountHeader
            objectName: "activitiesWindowHeader"
            Layout.fillWidth: true
            title: root.headline
            user: root.account
            onAccountMenuRequested: (globalPosition) => {
                if (typeof Systray !== "undefined" && Systray && root.activityUser) {
                    Systray.showAccountMenu(root.activityUser, globalPosition);
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.normalBorderWidth
            color: Style.wizardRowBorder
        }

        SyncStatus {
            id: syncStatus
            objectName: "syncStatus"
            Layout.fillWidth: true
            accentColor: root.hasAccountAccent ? root.account.accentColor : Style.accentColor
            syncStatusModel: root.syncStatusModel
            user: root.activityUser
            activityListModel: root.activityModel
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.normalBorderWidth
            color: Style.wizardRowBorder
        }

        ActivityList {
            id: activityList
            objectName: "activityList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            activeFocusOnTab: true
            model: root.activityModel
            accentColor: syncStatus.accentColor

            onOpenFile: (filePath) => ActivitiesWindowActions.openLocalFile(filePath)
            onActivityItemClicked: (index) => {
                if (root.activityModel) {
                    root.activityModel.slotTriggerDefaultAction(index);
                }
            }
        }
    }

    Loader {
        id: newActivitiesButtonLoader
        objectName: "newActivitiesButtonLoader"
        // Centred over the top edge of the list, above its rows.
        x: contentLayout.x + activityList.x + (activityList.width - width) / 2
        y: contentLayout.y + activityList.y + Style.smallSpacing
        z: 1
        width: Style.newActivitiesButtonWidth
        height: Style.newActivitiesButtonHeight
        active: false

        sourceComponent: Button {
            id: newActivitiesButton
            objectName: "newActivitiesButton"
            hoverEnabled: true
            padding: Style.smallSpacing
            text: qsTr("New activities")
            icon.source: "image://svgimage-custom-color/expand-less-black.svg/" + Style.currentUserHeaderTextColor
            icon.width: 18
            icon.height: 18
            palette.buttonText: Style.currentUserHeaderTextColor
            background: Rectangle {
                radius: Style.mediumRoundedButtonRadius
                color: Style.currentUserHeaderColor
            }

            onClicked: {
                activityList.scrollToTop();
                newActivitiesButtonLoader.active = false;
            }

            onHoveredChanged: hovered ? disappearTimer.stop() : disappearTimer.restart()

            Timer {
                id: disappearTimer
                interval: Style.newActivityButtonDisappearTimeout
                running: !newActivitiesButton.hovered
                repeat: false
                onTriggered: fadeOut.start()
            }

            OpacityAnimator {
                id: fadeOut
                target: newActivitiesButton
                from: 1
                to: 0
                duration: Style.newActivityButtonDisappearFadeTimeout
                onFinished: newActivitiesButtonLoader.active = false
            }
        }
    }
}
