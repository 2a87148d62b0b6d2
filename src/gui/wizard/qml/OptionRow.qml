import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// A selectable row: a radio mark, a bold title and an optional description of at most two lines.
Rectangle {
    id: row

    property string title: ""
    property string description: ""
    property bool selected: false

    signal clicked()

    // The chosen option's ring and dot: the primary buttons' blue, made lighter on a dark window, where it would
    // hardly show.
    readonly property color markColour: Style.darkMode ? Qt.lighter(Style.wizardPrimaryButtonBackground, 1.7)
                                                       : Style.wizardPrimaryButtonBackground

    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.checked: selected
    implicitHeight: description.length > 0 ? 56 : 42
    radius: 4
    color: mouseArea.containsMouse && row.enabled ? Style.wizardHoverBackground : "transparent"
    border.width: 1
    border.color: row.selected ? Style.wizardPrimaryButtonBackground : Style.wizardRowBorder
    opacity: row.enabled ? 1.0 : 0.5

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        Rectangle {
            objectName: "optionRowMark"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 16
            implicitHeight: 16
            radius: 8
            color: "transparent"
            border.width: 2
            // The ring of an option not chosen is drawn in the secondary text's colour: a border's grey would hardly
            // show on the row, in either palette.
            border.color: row.selected ? row.markColour : Style.wizardSecondaryText

            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                visible: row.selected
                color: row.markColour
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Label {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font.bold: true
                color: Style.wizardPrimaryText
                elide: Text.ElideRight
            }
            Label {
                objectName: "optionRowDescription"
                Layout.fillWidth: true
                visible: row.description.length > 0
                text: row.description
                textFormat: Text.PlainText
                color: Style.wizardSecondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: Style.hoverEffectsEnabled
        cursorShape: row.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (row.enabled) {
                row.clicked();
            }
        }
    }
}
