import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import com.brelmont.desktopclient
import "../../tray"

// The content of an activity row: the picture (a thumbnail with the activity icon as a badge, or the icon alone),
// the title with its time, the file menu and dismiss buttons, and a second line with the information text, the
// sent reply and the action buttons.
RowLayout {
    id: root

    required property color adaptiveTextColor
    property var activityData: ({})
    property var activityModel: null
    property bool showDismissButton: false
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    property bool confloReplyButtonVisible: true

    readonly property bool childHovered: fileMenuButton.hovered || dismissActionButton.hovered
    readonly property bool hasThumbnail: activityData.thumbnail !== undefined && activityData.thumbnail !== null
    readonly property bool thumbnailIsMimeTypeIcon: hasThumbnail && activityData.thumbnail.isMimeTypeIcon === true
    readonly property bool thumbnailIsUserAvatar: hasThumbnail && activityData.thumbnail.isUserAvatar === true
    readonly property string activityType: activityData.type || ""
    readonly property string titleText: activityType === "Activity" || activityType === "Notification"
                                        ? (activityData.subject || "") : (activityData.message || "")
    readonly property string informationText: activityType === "Sync" || activityType === "File"
                                              ? (activityData.subject || "")
                                              : activityType === "Notification" ? (activityData.message || "") : ""
    readonly property var actionLinks: activityData.linksForActionButtons || []

    signal dismissButtonClicked()
    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.trayHorizontalMargin

    Item {
        id: thumbnailItem
        objectName: "activityPicture"

        readonly property int imageWidth: width * (1 - Style.thumbnailImageSizeReduction)
        readonly property int imageHeight: height * (1 - Style.thumbnailImageSizeReduction)
        readonly property int thumbnailRadius: root.thumbnailIsUserAvatar ? width / 2 : 3

        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.thumbnailIsMimeTypeIcon ? root.iconSize * 0.9 : root.iconSize
        Layout.alignment: Qt.AlignTop | Qt.AlignLeft

        Loader {
            id: thumbnailImageLoader
            objectName: "thumbnailLoader"
            anchors.fill: parent
            active: root.hasThumbnail

            sourceComponent: Item {
                readonly property real paintedWidth: root.thumbnailIsMimeTypeIcon ? thumbnailImage.paintedWidth * 0.8
                                                                                  : thumbnailImage.paintedWidth
                readonly property real paintedHeight: root.thumbnailIsMimeTypeIcon ? thumbnailImage.paintedHeight * 0.55
                                                                                   : thumbnailImage.paintedHeight
                anchors.fill: parent

                Image {
                    id: thumbnailImage
                    objectName: "thumbnailImage"
                    width: thumbnailItem.imageWidth
                    height: thumbnailItem.imageHeight
                    anchors.centerIn: parent
                    source: root.hasThumbnail ? root.activityData.thumbnail.source : ""
                    fillMode: Image.PreserveAspectFit
                    cache: true
                    sourceSize.width: 64
                    sourceSize.height: 64
                    visible: false
                }

                Rectangle {
                    id: thumbnailMask
                    anchors.fill: thumbnailImage
                    radius: thumbnailItem.thumbnailRadius
                    visible: false
                }

                OpacityMask {
                    objectName: "thumbnailMask"
                    anchors.fill: thumbnailImage
                    source: thumbnailImage
                    maskSource: thumbnailMask
                }
            }
        }

        Image {
            id: activityIcon
            objectName: "activityIcon"

            readonly property int badgeSize: thumbnailItem.width * 0.4
            readonly property var thumbnailPainted: thumbnailImageLoader.item

            width: root.hasThumbnail ? badgeSize : thumbnailItem.imageWidth
            height: root.hasThumbnail ? badgeSize : thumbnailItem.imageHeight * 0.9
            anchors.verticalCenter: root.hasThumbnail ? undefined : parent.verticalCenter
            anchors.left: root.hasThumbnail ? undefined : parent.left
            anchors.right: root.hasThumbnail ? parent.right : undefined
            anchors.bottom: root.hasThumbnail ? parent.bottom : undefined
            // The badge overlaps the lower right corner of the painted thumbnail, not of its box.
            anchors.rightMargin: root.hasThumbnail && thumbnailPainted
                                 ? (thumbnailItem.width - thumbnailPainted.paintedWidth) / 2 - badgeSize / 4
                                 : 0
            anchors.bottomMargin: root.hasThumbnail && thumbnailPainted
                                  ? (thumbnailItem.height - thumbnailPainted.paintedHeight) / 2 - badgeSize / 4
                                  : 0
            source: (root.activityData.icon || "") !== "" ? root.activityData.icon + "/" + root.adaptiveTextColor : ""
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
            mipmap: true
        }
    }

    ColumnLayout {
        id: textColumn
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: Style.extraSmallSpacing

        RowLayout {
            id: topLine
            Layout.fillWidth: true
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                id: activityTextTitle
                objectName: "activityTitle"
                Layout.fillWidth: true
                text: root.titleText
                visible: text !== ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
                color: root.adaptiveTextColor
            }

            EnforcedPlainTextLabel {
                id: activityTextDateTime
                objectName: "activityDateTime"
                Layout.minimumWidth: implicitWidth
                text: root.activityData.dateTime || ""
                visible: text !== ""
                font.pixelSize: Style.subLinePixelSize
                color: root.adaptiveTextColor
            }

            // The row's buttons keep a slot of one button's width even when the row has none, so that the times
            // of all rows stand in one column.
            RowLayout {
                id: trailingButtons
                objectName: "activityTrailingButtons"
                spacing: 0
                readonly property int shownButtons: (fileMenuButton.visible ? 1 : 0) + (dismissActionButton.visible ? 1 : 0)
                Layout.preferredWidth: Style.activityListButtonWidth * Math.max(1, shownButtons)
                // Neither a long title nor an empty slot narrows it.
                Layout.minimumWidth: Layout.preferredWidth
                Layout.maximumWidth: Layout.preferredWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                Layout.alignment: Qt.AlignTop

                ActivityFileMenuButton {
                    id: fileMenuButton
                    objectName: "activityFileMenuButton"
                    Layout.preferredWidth: Style.activityListButtonWidth
                    Layout.preferredHeight: Style.activityListButtonHeight
                    visible: root.activityData.showFileDetails === true
                    filePath: root.activityData.openablePath || ""
                    serverHasIntegration: root.activityData.serverHasIntegration === true
                    itemFontPixelSize: Style.topLinePixelSize
                    buttonWidth: Style.activityListButtonWidth
                    buttonHeight: Style.activityListButtonHeight
                    buttonIconSize: Style.activityListButtonIconSize
                    iconColor: root.adaptiveTextColor
                    onFileDetailsRequested: (filePath) => {
                        if (typeof Systray !== "undefined" && Systray) {
                            Systray.presentShareViewInTray(filePath);
                        }
                    }
                    onFileActionsRequested: (filePath) => {
                        if (typeof Systray !== "undefined" && Systray) {
                            Systray.presentFileActionsViewInSystray(filePath);
                        }
                    }
                }

                Button {
                    id: dismissActionButton
                    objectName: "dismissButton"
                    Layout.preferredWidth: Style.activityListButtonWidth
                    Layout.preferredHeight: Style.activityListButtonHeight
                    visible: root.showDismissButton
                    display: AbstractButton.IconOnly
                    flat: true
                    icon.name: "dialog-close-symbolic"
                    icon.source: "image://svgimage-custom-color/clear.svg/" + root.adaptiveTextColor
                    icon.width: Style.activityListButtonIconSize
                    icon.height: Style.activityListButtonIconSize
                    Accessible.name: qsTr("Dismiss")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Dismiss")
                    onClicked: root.dismissButtonClicked()
                }
            }
        }

        RowLayout {
            id: secondLine
            objectName: "activitySecondLine"
            Layout.fillWidth: true
            spacing: Style.smallSpacing
            visible: activityTextInfo.visible || confloReplyMessageSent.visible || activityActions.visible

            EnforcedPlainTextLabel {
                id: activityTextInfo
                objectName: "activityInformation"
                Layout.fillWidth: true
                // As high as the line, whose height the buttons beside may set: its lines start at the top.
                Layout.fillHeight: true
                verticalAlignment: Text.AlignTop
                text: root.informationText
                visible: text !== ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.subLinePixelSize
                color: root.adaptiveTextColor
            }

            EnforcedPlainTextLabel {
                id: confloReplyMessageSent
                objectName: "sentReply"
                Layout.maximumWidth: secondLine.width / 2
                Layout.fillHeight: true
                verticalAlignment: Text.AlignTop
                text: root.activityData.messageSent || ""
                visible: text !== ""
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
                color: root.adaptiveTextColor
            }

            ActivityItemActions {
                id: activityActions
                objectName: "activityActions"
                Layout.preferredHeight: Style.standardPrimaryButtonHeight
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                visible: !root.isFileActivityList && root.actionLinks.length > 0
                linksForActionButtons: root.actionLinks
                confloReplyButtonVisible: root.confloReplyButtonVisible
                onTriggerAction: (actionIndex) => root.triggerAction(actionIndex)
                onShowReplyField: root.showReplyField()
            }
        }
    }
}
