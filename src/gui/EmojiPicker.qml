import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient as BM
import "./tray"
import "./common"

// Picks an emoji: an optional search field, a strip of category tabs and a scrolling grid. A click on an emoji
// emits chosen() with its text and puts it first in the history.
ColumnLayout {
    id: picker

    property bool showSearch: false
    property int visibleRows: 8
    property string searchText: ""

    // The current category (or the history) while nothing is searched, else every catalogue emoji whose
    // shortname holds the search in lower case or whose text holds it as typed.
    readonly property var filteredModel: {
        const model = emojiModel.model;
        if (searchText === "") {
            return model;
        }
        const needle = searchText.toLowerCase();
        const lists = [emojiModel.people, emojiModel.nature, emojiModel.food, emojiModel.activity,
                       emojiModel.travel, emojiModel.objects, emojiModel.symbols, emojiModel.flags];
        const result = [];
        for (const list of lists) {
            for (const emoji of list) {
                const shortname = emoji.shortname ? emoji.shortname.toLowerCase() : "";
                const unicode = emoji.unicode ? emoji.unicode : "";
                if (shortname.includes(needle) || unicode.includes(searchText)) {
                    result.push(emoji);
                }
            }
        }
        return result;
    }

    signal chosen(string emoji)

    spacing: 0

    BM.EmojiModel {
        id: emojiModel
    }

    FontMetrics {
        id: metrics
    }

    BMContextMenuTextField {
        id: searchField
        objectName: "emojiSearchField"
        visible: picker.showSearch
        Layout.fillWidth: true
        Layout.preferredHeight: picker.showSearch ? 32 : 0
        Layout.margins: picker.showSearch ? Style.smallSpacing : 0
        placeholderText: qsTr("Search emoji")
        text: picker.searchText
        onTextChanged: picker.searchText = text
        topPadding: 0
        bottomPadding: 0
        leftPadding: Style.standardSpacing
        rightPadding: Style.standardSpacing
        font.pixelSize: Style.pixelSize + 2
        verticalAlignment: TextInput.AlignVCenter

        background: Rectangle {
            radius: Style.mediumRoundedButtonRadius
            color: palette.base
            border.width: Style.normalBorderWidth
            border.color: searchField.activeFocus ? Style.bmBlue : palette.dark
        }
    }

    ListView {
        id: headerLayout
        objectName: "emojiCategoryTabs"
        Layout.fillWidth: true
        Layout.margins: 1
        Layout.preferredHeight: visible ? implicitHeight : 0
        implicitWidth: contentItem.childrenRect.width
        implicitHeight: metrics.height * 2
        visible: picker.searchText === ""
        orientation: ListView.Horizontal
        currentIndex: 0
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: tab
            required property int index
            required property string emoji
            required property string label

            width: metrics.height * 2
            height: headerLayout.height
            Accessible.name: label

            contentItem: EnforcedPlainTextLabel {
                objectName: "emojiTabLabel"
                text: tab.emoji
                font.family: Style.emojiFontFamily
                font.pixelSize: Math.round(metrics.height * 1.4)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                color: palette.highlight
                radius: Style.slightlyRoundedButtonRadius
                visible: tab.ListView.isCurrentItem || tab.highlighted || tab.checked || tab.down || tab.hovered

                Rectangle {
                    visible: tab.ListView.isCurrentItem
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: Style.thickBorderWidth
                    color: palette.dark
                }
            }

            onClicked: emojiModel.setCategory(label)
        }
    }

    Rectangle {
        color: palette.dark
        Layout.fillWidth: true
        implicitHeight: picker.searchText === "" ? Style.normalBorderWidth : 0
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: metrics.height * picker.visibleRows
        Layout.margins: Style.normalBorderWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        GridView {
            id: emojiView
            objectName: "emojiGrid"
            anchors.fill: parent
            cellWidth: metrics.height * 2
            cellHeight: metrics.height * 2
            boundsBehavior: Flickable.DragOverBounds
            model: picker.filteredModel

            delegate: ItemDelegate {
                id: cell
                required property var modelData
                // An entry of the history may hold no emoji record: it shows as an empty cell.
                readonly property string unicode: modelData && typeof modelData.unicode === "string"
                                                  ? modelData.unicode : ""
                readonly property string shortname: modelData && typeof modelData.shortname === "string"
                                                    ? modelData.shortname : ""

                width: metrics.height * 2
                height: metrics.height * 2
                Accessible.name: shortname

                contentItem: EnforcedPlainTextLabel {
                    objectName: "emojiCellLabel"
                    text: cell.unicode
                    font.family: Style.emojiFontFamily
                    font.pixelSize: Math.round(metrics.height * 1.4)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: shortname

                background: Rectangle {
                    color: palette.highlight
                    radius: Style.slightlyRoundedButtonRadius
                    visible: cell.highlighted || cell.checked || cell.down || cell.hovered
                }

                onClicked: {
                    picker.chosen(unicode);
                    emojiModel.emojiUsed(modelData);
                }
            }

            EnforcedPlainTextLabel {
                objectName: "emojiPlaceholder"
                anchors.centerIn: parent
                width: parent.width * 0.8
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.bold: true
                text: picker.searchText === "" ? qsTr("No recent emojis") : qsTr("No emojis found")
                visible: emojiView.count === 0
            }
        }
    }
}
