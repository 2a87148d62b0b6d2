import QtQuick
import QtQuick.Controls
import Style

// A wizard button: filled in the accent colour when primary, with an optional icon and a suffix character
// after the text ("↗" for buttons that open the browser).
Button {
    id: button

    property bool primary: false
    property string iconSource: ""
    property bool iconBeforeText: true
    property string textSuffix: ""

    Accessible.name: textSuffix.length > 0 ? text + " " + textSuffix : text
    // At least 32 high, higher when a bigger font needs it.
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)
    icon.source: iconSource
    icon.color: primary ? Style.wizardPrimaryButtonText : Style.wizardPrimaryText
    display: iconSource.length > 0 ? AbstractButton.TextBesideIcon : AbstractButton.TextOnly

    contentItem: Item {
        implicitWidth: contentRow.implicitWidth
        implicitHeight: contentRow.implicitHeight

        Row {
            id: contentRow
            anchors.centerIn: parent
            spacing: 6
            layoutDirection: button.iconBeforeText ? Qt.LeftToRight : Qt.RightToLeft

            Image {
                visible: button.iconSource.length > 0
                source: button.iconSource
                sourceSize.width: 16
                sourceSize.height: 16
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: button.textSuffix.length > 0 ? button.text + " " + button.textSuffix : button.text
                textFormat: Text.PlainText
                color: button.primary ? Style.wizardPrimaryButtonText : Style.wizardPrimaryText
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        radius: 4
        opacity: button.enabled ? 1.0 : 0.5
        color: button.primary ? Style.wizardPrimaryButtonBackground
                              : (button.hovered ? Style.wizardHoverBackground : "transparent")
        border.width: button.primary ? 0 : 1
        border.color: Style.wizardBorderColor
    }
}
