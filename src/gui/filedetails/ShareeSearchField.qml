import QtQuick
import QtQuick.Controls
import Style
import com.brelmont.desktopclient as BM
import "../common"
import "../tray"

// The search for recipients: the server is asked once typing pauses, the matches open below the field.
BMContextMenuTextField {
    id: root

    signal shareeSelected(var sharee)

    property var accountState: null
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    property BM.ShareeModel shareeModel: BM.ShareeModel {
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        searchString: root.text
        shareeBlocklist: root.shareeBlocklist
    }

    readonly property int horizontalPaddingOffset: Style.trayHorizontalMargin
    readonly property double iconsScaleFactor: 0.6

    function triggerSuggestionsVisibility() {
        if (shareeListView.count > 0) {
            shareeListPopup.open();
        } else {
            shareeListPopup.close();
        }
    }

    function selectSharee(index) {
        const item = shareeListView.itemAtIndex(index);
        if (!item || !item.enabled) {
            return;
        }
        if (item.shareeType === BM.sharee.LookupServerSearch) {
            shareeListView.currentIndex = -1;
            shareeModel.searchGlobally();
            return;
        }
        root.shareeSelected(item.sharee);
        shareeListPopup.close();
        root.clear();
    }

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    placeholderTextColor: palette.placeholderText
    verticalAlignment: Qt.AlignVCenter
    implicitHeight: Math.max(Style.confloReplyTextFieldPreferredHeight, contentHeight)

    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalPaddingOffset
    rightPadding: clearTextButton.width + clearTextButton.anchors.rightMargin + horizontalPaddingOffset

    onActiveFocusChanged: triggerSuggestionsVisibility()
    onTextChanged: triggerSuggestionsVisibility()

    Keys.onPressed: (event) => {
        if (shareeListPopup.visible) {
            if (event.key === Qt.Key_Escape) {
                shareeListPopup.close();
                shareeListView.currentIndex = -1;
                event.accepted = true;
            } else if (event.key === Qt.Key_Up) {
                shareeListView.decrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Down) {
                shareeListView.incrementCurrentIndex();
                event.accepted = true;
            } else if ((event.key === Qt.Key_Enter || event.key === Qt.Key_Return) && shareeListView.currentIndex > -1) {
                root.selectSharee(shareeListView.currentIndex);
                event.accepted = true;
            }
        } else if (event.key === Qt.Key_Down) {
            triggerSuggestionsVisibility();
            event.accepted = true;
        }
    }

    Image {
        id: searchIcon
        objectName: "searchIcon"
        anchors {
            top: parent.top
            left: parent.left
            bottom: parent.bottom
            margins: 4
        }
        width: height
        visible: !root.isShareeFetchOngoing
        smooth: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/search.svg/" + root.palette.placeholderText
        sourceSize: Qt.size(parent.height * root.iconsScaleFactor, parent.height * root.iconsScaleFactor)
    }

    BMBusyIndicator {
        id: busyIndicator
        objectName: "busyIndicator"
        anchors {
            top: parent.top
            left: parent.left
            bottom: parent.bottom
            margins: 4
        }
        width: height
        color: root.palette.placeholderText
        visible: root.isShareeFetchOngoing
        running: visible
    }

    Image {
        id: clearTextButton
        objectName: "clearTextButton"
        anchors {
            top: parent.top
            right: parent.right
            bottom: parent.bottom
            margins: 4
        }
        width: height
        visible: root.text
        smooth: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/clear.svg/" + root.palette.placeholderText
        sourceSize: Qt.size(parent.height * root.iconsScaleFactor, parent.height * root.iconsScaleFactor)

        TapHandler {
            onTapped: root.clear()
        }
    }

    Popup {
        id: shareeListPopup
        objectName: "shareeListPopup"
        width: root.width
        y: root.height

        contentItem: ScrollView {
            id: shareeListScrollView
            clip: true
            implicitHeight: Math.min(shareeListView.contentHeight,
                (root.Window.window ? root.Window.window.height : shareeListView.contentHeight) - shareeListPopup.y
                - shareeListPopup.topPadding - shareeListPopup.bottomPadding * 2)
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: shareeListView.contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            ListView {
                id: shareeListView
                objectName: "shareeListView"
                spacing: 0
                currentIndex: -1
                interactive: true
                highlight: Rectangle {
                    width: shareeListView.currentItem ? shareeListView.currentItem.width : 0
                    height: shareeListView.currentItem ? shareeListView.currentItem.height : 0
                    color: root.palette.highlight
                }
                highlightFollowsCurrentItem: true
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: 0
                preferredHighlightEnd: shareeListScrollView.height

                onCountChanged: root.triggerSuggestionsVisibility()

                model: root.shareeModel

                delegate: ShareeDelegate {
                    readonly property var sharee: model.sharee
                    readonly property int shareeType: model.type

                    width: shareeListView.contentItem.width
                    enabled: shareeType !== BM.sharee.LookupServerSearchResults
                    hoverEnabled: enabled

                    onHoveredChanged: {
                        if (!hovered) {
                            return;
                        }
                        // Hovering picks the row without scrolling the list.
                        shareeListView.preferredHighlightBegin = -shareeListScrollView.height;
                        shareeListView.preferredHighlightEnd = shareeListScrollView.height * 2;
                        shareeListView.currentIndex = index;
                        shareeListView.preferredHighlightBegin = 0;
                        shareeListView.preferredHighlightEnd = shareeListScrollView.height;
                    }
                    onClicked: root.selectSharee(index)
                }
            }
        }
    }
}
