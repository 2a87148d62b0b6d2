import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../tray"

// The page of one file: its icon, name, size, age, lock and tags, and the Activity and Sharing tabs.
Page {
    id: root

    signal closeButtonClicked

    property var accountState: null
    property string localPath: ""
    // The sync folder that holds the file; the details and the share model take it rather than look for it.
    property string folderAlias: ""
    property int intendedPadding: Style.standardSpacing * 2
    property int iconSize: 32
    property StackView rootStackView: null
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.bmBlue
    // What asks for a tab (the tray); its showFileDetailsPage(path, page) switches tabs.
    property var pageRequests: typeof Systray !== "undefined" ? Systray : null

    property FileDetails fileDetails: FileDetails {
        id: fileDetails
        localPath: root.localPath
        folderAlias: root.folderAlias
    }

    readonly property var fileTagModel: fileDetails.fileTagModel
    readonly property int totalTags: fileTagModel ? fileTagModel.totalTags : 0
    readonly property int maxTags: fileTagModel ? fileTagModel.maxTags : 0

    // A model made for a new path shows three tags too.
    onFileTagModelChanged: {
        if (fileTagModel && tagRepeater.completed) {
            fileTagModel.maxTags = 3;
        }
    }

    // The tray's page numbers: Activity 0, Sharing 1.
    readonly property int activityPage: 0
    readonly property int sharingPage: 1

    Connections {
        target: root.pageRequests
        ignoreUnknownSignals: true
        function onShowFileDetailsPage(fileLocalPath, page) {
            if (!root.fileDetails.sharingAvailable && page === root.sharingPage) {
                return;
            }
            if (fileLocalPath === root.localPath) {
                swipeView.currentIndex = page === root.sharingPage ? shareViewLoader.swipeIndex
                                                                   : fileActivityView.swipeIndex;
            }
        }
    }

    topPadding: intendedPadding
    bottomPadding: intendedPadding

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: ColumnLayout {
        spacing: root.intendedPadding

        GridLayout {
            id: headerGridLayout
            objectName: "fileDetailsHeader"

            readonly property bool showFileLockedString: root.fileDetails.lockExpireString !== ""
            readonly property int textRightMargin: root.showCloseButton ? root.intendedPadding : 0

            Layout.fillWidth: true
            Layout.topMargin: root.topPadding
            columns: root.showCloseButton ? 3 : 2
            rows: 2 + (showFileLockedString ? 1 : 0) + (root.totalTags > 0 ? 1 : 0)
            rowSpacing: Style.standardSpacing / 2
            columnSpacing: Style.standardSpacing

            Image {
                id: fileIcon
                objectName: "fileIcon"
                Layout.rowSpan: headerGridLayout.rows
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.leftMargin: root.intendedPadding
                Layout.fillHeight: true
                verticalAlignment: Image.AlignVCenter
                horizontalAlignment: Image.AlignHCenter
                source: root.fileDetails.iconUrl
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                fillMode: Image.PreserveAspectFit
            }

            EnforcedPlainTextLabel {
                objectName: "fileNameLabel"
                Layout.fillWidth: true
                Layout.rightMargin: headerGridLayout.textRightMargin
                text: root.fileDetails.name
                font.bold: true
                wrapMode: Text.Wrap
            }

            Button {
                objectName: "fileDetailsCloseButton"
                Layout.rowSpan: headerGridLayout.rows
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                Layout.alignment: Qt.AlignCenter
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                icon.color: "transparent"
                visible: root.showCloseButton
                Accessible.name: qsTr("Dismiss")
                onClicked: root.closeButtonClicked()
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsLabel"
                Layout.fillWidth: true
                Layout.rightMargin: headerGridLayout.textRightMargin
                text: root.fileDetails.exists ? `${root.fileDetails.sizeString} · ${root.fileDetails.lastChangedString}`
                                              : root.fileDetails.sizeString
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.rightMargin: headerGridLayout.textRightMargin
                spacing: Style.standardSpacing
                visible: headerGridLayout.showFileLockedString

                EnforcedPlainTextLabel {
                    objectName: "fileLockLabel"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: root.fileDetails.lockExpireString
                    wrapMode: Text.Wrap
                }

                // Lifts the user's own lock, such as the one of editing the file locally.
                Button {
                    objectName: "fileUnlockButton"
                    Layout.alignment: Qt.AlignVCenter
                    text: qsTr("Unlock file")
                    visible: root.fileDetails.canUnlock
                    onClicked: root.fileDetails.unlock()
                }
            }

            Row {
                id: tagRow
                objectName: "fileTagRow"
                Layout.fillWidth: true
                Layout.rightMargin: headerGridLayout.textRightMargin
                spacing: Style.smallSpacing
                visible: root.totalTags > 0

                Repeater {
                    id: tagRepeater

                    property bool completed: false

                    model: root.fileTagModel
                    delegate: FileTag {
                        readonly property real availableWidth: (tagRow.width - tagRow.spacing - overflowTag.width) / 3
                        width: Math.min(implicitWidth, availableWidth - tagRow.spacing)
                        text: model.display
                    }
                    // Three tags show; the rest are counted on the overflow tag.
                    Component.onCompleted: {
                        completed = true;
                        if (root.fileTagModel) {
                            root.fileTagModel.maxTags = 3;
                        }
                    }
                }

                FileTag {
                    id: overflowTag
                    objectName: "overflowTag"
                    visible: root.totalTags > root.maxTags
                    text: "+" + (root.totalTags - root.maxTags)

                    HoverHandler {
                        id: overflowHover
                    }
                    PlainToolTip {
                        objectName: "overflowToolTip"
                        visible: overflowHover.hovered
                        text: root.fileTagModel ? root.fileTagModel.overflowTagsString : ""
                    }
                }
            }
        }

        TabBar {
            id: tabBar
            objectName: "fileDetailsTabBar"
            // A path no longer there has neither activities nor shares to fetch.
            visible: root.fileDetails.exists
            Layout.fillWidth: true
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding
            padding: 0
            background: null
            currentIndex: swipeView.currentIndex

            BMTabButton {
                objectName: "activityTab"
                svgCustomColorSource: "image://svgimage-custom-color/activity.svg"
                text: qsTr("Activity")
                checked: swipeView.currentIndex === fileActivityView.swipeIndex
                onClicked: swipeView.currentIndex = fileActivityView.swipeIndex
            }

            BMTabButton {
                objectName: "sharingTab"
                svgCustomColorSource: "image://svgimage-custom-color/share.svg"
                text: qsTr("Sharing")
                checked: swipeView.currentIndex === shareViewLoader.swipeIndex
                onClicked: swipeView.currentIndex = shareViewLoader.swipeIndex
                visible: root.fileDetails.sharingAvailable
                width: visible ? implicitWidth : 0
                height: visible ? implicitHeight : 0
            }
        }
    }

    SwipeView {
        id: swipeView
        objectName: "fileDetailsSwipeView"
        anchors.fill: parent
        clip: true
        visible: root.fileDetails.exists

        FileActivityView {
            id: fileActivityView
            readonly property int swipeIndex: SwipeView.index
            delegateHorizontalPadding: root.intendedPadding
            accountState: root.accountState
            localPath: root.localPath
            iconSize: root.iconSize
        }

        Loader {
            id: shareViewLoader
            objectName: "shareViewLoader"
            readonly property int swipeIndex: SwipeView.index
            active: root.fileDetails.sharingAvailable && root.fileDetails.exists
            sourceComponent: ShareView {
                anchors.fill: parent
                accountState: root.accountState
                localPath: root.localPath
                folderAlias: root.folderAlias
                fileDetails: root.fileDetails
                horizontalPadding: root.intendedPadding
                iconSize: root.iconSize
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
        }
    }
}
