import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../../tray"

// The action buttons of a row, in the order of the list. "REPLY" opens the row's reply field instead of asking
// the server, and only while a reply is possible. The labels come from the server: shown as plain text.
RowLayout {
    id: root

    property var linksForActionButtons: []
    property bool confloReplyButtonVisible: true

    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.smallSpacing

    Repeater {
        id: actionsRepeater
        model: root.linksForActionButtons

        delegate: PlainTextButton {
            id: actionButton

            readonly property bool isReplyButton: modelData.verb === "REPLY"

            objectName: "actionButton_" + modelData.label
            Layout.preferredHeight: Style.standardPrimaryButtonHeight
            padding: Style.smallSpacing
            text: modelData.label
            display: AbstractButton.TextOnly
            visible: !isReplyButton || root.confloReplyButtonVisible
            onClicked: {
                if (isReplyButton) {
                    root.showReplyField();
                } else {
                    root.triggerAction(modelData.actionIndex);
                }
            }
        }
    }
}
