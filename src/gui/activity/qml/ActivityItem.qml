import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "../../tray"

// One row of the activity list: its content, the action buttons, and the reply field of a chat notification.
ItemDelegate {
    id: root

    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property var activityModel: null
    property color accentColor: Style.accentColor
    property bool isFileActivityList: false

    readonly property bool isChatActivity: model.isConversation === true
    readonly property bool isConfloReplyPossible: activityModel !== null && activityModel !== undefined
                                                  && (model.conversationToken || "") !== ""
    property bool isConfloReplyOptionVisible: (model.messageSent || "") !== ""
    // Sending hides the field; the "REPLY" button stays hidden, also when the reply failed.
    property bool replyFieldSent: false
    // The list paints its highlight under this row: the row's texts then take the highlighted text colour, the
    // partner of the highlight. Read off the highlight itself, so that text and highlight never disagree.
    readonly property bool highlightShown: ListView.isCurrentItem && ListView.view !== null
                                           && ListView.view.highlightItem !== null
                                           && ListView.view.highlightItem.visible

    padding: Style.standardSpacing

    Accessible.role: Accessible.ListItem
    Accessible.name: model.path !== "" && model.displayPath !== "" ? qsTr("Open %1 locally").arg(model.displayPath)
                                                                   : model.message
    Accessible.onPressAction: root.clicked()

    // The location is the server's path: a plain tool tip of the row's own.
    PlainToolTip {
        objectName: "activityLocationToolTip"
        visible: root.hovered && !activityContent.childHovered && (model.displayLocation || "") !== ""
        text: qsTr("In %1").arg(model.displayLocation)
        delay: Qt.styleHints.mousePressAndHoldInterval
    }

    background: null

    contentItem: ColumnLayout {
        id: contentLayout
        spacing: Style.smallSpacing

        ActivityItemContent {
            id: activityContent
            objectName: "activityItemContent"
            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight

            activityData: model
            activityModel: root.activityModel
            iconSize: root.iconSize
            showDismissButton: model.isDismissable === true
            isFileActivityList: root.isFileActivityList
            adaptiveTextColor: root.highlightShown ? palette.highlightedText : palette.windowText
            confloReplyButtonVisible: (model.messageSent || "") === "" && !root.isConfloReplyOptionVisible

            onDismissButtonClicked: root.activityModel.slotTriggerDismiss(model.activityIndex)
            onTriggerAction: (actionIndex) => root.activityModel.slotTriggerAction(model.activityIndex, actionIndex)
            onShowReplyField: root.isConfloReplyOptionVisible = true
        }

        Loader {
            id: confloReplyTextFieldLoader
            objectName: "confloReplyTextFieldLoader"
            active: root.isChatActivity && root.isConfloReplyPossible && (model.messageSent || "") === ""
            visible: active && root.isConfloReplyOptionVisible && !root.replyFieldSent

            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            Layout.preferredWidth: Style.confloReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.confloReplyTextFieldPreferredHeight

            sourceComponent: ConfloReplyTextField {
                objectName: "confloReplyTextField"
                accentColor: root.accentColor
                onSendReply: (reply) => {
                    if (root.activityModel) {
                        root.activityModel.sendReplyMessage(model.activityIndex, model.conversationToken, reply,
                                                            model.messageId);
                    }
                    root.replyFieldSent = true;
                }
            }
        }
    }
}
