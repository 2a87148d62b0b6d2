import QtQuick
import QtQuick.Controls
import Style
import com.brelmont.desktopclient
import "../../tray"

// The rows of an activity list, sorted, with keyboard navigation, an animated way back to the top and a picture
// while there is nothing to show. Also the list of the file details view (isFileActivityList).
ScrollView {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property color accentColor: Style.accentColor
    property bool scrollingToTop: false

    signal openFile(url filePath)
    signal activityItemClicked(int index)

    function scrollToTop() {
        scrollingToTop = true;
    }

    function positionAtTop() {
        scrollingToTop = false;
        activityList.currentIndex = -1;
        activityList.positionViewAtBeginning();
    }

    padding: 0
    rightPadding: verticalScrollBar.width
    // A list long enough to scroll keeps a strip below its rows for "Scroll to top", so that the button never
    // covers a row's time or buttons. Judged by the view's own height, which the strip does not change.
    bottomPadding: activityList.contentHeight > controlRoot.height
                   ? scrollToTopButton.implicitHeight + 2 * Style.smallSpacing : 0
    focus: false

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical: ScrollBar {
        id: verticalScrollBar
        parent: controlRoot
        x: controlRoot.width - width
        y: controlRoot.topPadding
        height: controlRoot.availableHeight
        width: Math.max(implicitWidth, Style.minimumScrollBarWidth)
        minimumSize: Style.minimumScrollBarThumbSize
        policy: ScrollBar.AlwaysOn
    }

    // The first child: the scroll view scrolls the list itself.
    ListView {
        id: activityList
        objectName: "activityListView"

        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")

        keyNavigationEnabled: true
        clip: true
        spacing: 0
        currentIndex: -1
        interactive: true
        boundsBehavior: Flickable.StopAtBounds

        highlight: Rectangle {
            id: activityHover
            anchors.fill: activityList.currentItem
            color: palette.highlight
            radius: Style.mediumRoundedButtonRadius
            visible: activityList.activeFocus && activityList.currentIndex !== -1
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlightRangeMode: ListView.ApplyRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: controlRoot.height

        // A turn of the wheel ends an animated scroll to the top at once. The handler takes the events it sees,
        // so it listens only while that scroll runs; otherwise the wheel scrolls the list.
        WheelHandler {
            id: wheelHandler
            target: null
            enabled: controlRoot.scrollingToTop
            onWheel: controlRoot.scrollingToTop = false
        }

        model: SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ActivityItem {
            width: activityList.width
            isFileActivityList: controlRoot.isFileActivityList
            iconSize: controlRoot.iconSize
            flickable: activityList
            activityModel: controlRoot.model
            accentColor: controlRoot.accentColor

            onHoveredChanged: {
                if (!hovered) {
                    return;
                }
                // The row under the pointer becomes current without the view scrolling to it.
                activityList.preferredHighlightBegin = -activityList.height;
                activityList.preferredHighlightEnd = activityList.height * 2;
                activityList.currentIndex = index;
                activityList.preferredHighlightBegin = 0;
                activityList.preferredHighlightEnd = controlRoot.height;
                forceActiveFocus();
            }

            onClicked: {
                if (model.isCurrentUserFileActivity && model.openablePath) {
                    controlRoot.openFile(ActivitiesWindowActions.localFileUrl(model.openablePath));
                } else {
                    controlRoot.activityItemClicked(model.activityIndex);
                }
            }
        }
    }

    Timer {
        id: scrollToTopTimer
        interval: Style.activityListScrollToTopTimerInterval
        repeat: true
        running: controlRoot.scrollingToTop
        onTriggered: {
            if (activityList.atYBeginning) {
                controlRoot.scrollingToTop = false;
                return;
            }
            // The last few pixels go at once: a flick can end a hair short of the top, and flicking again would
            // go on for ever.
            if (activityList.contentY - activityList.originY <= Style.activityListScrollToTopSnapDistance) {
                controlRoot.positionAtTop();
                return;
            }
            activityList.flick(0, Style.activityListScrollToTopVelocity);
        }
    }

    Button {
        id: scrollToTopButton
        objectName: "scrollToTopButton"
        parent: controlRoot
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: verticalScrollBar.width + Style.smallSpacing
        anchors.bottomMargin: Style.smallSpacing
        padding: Style.smallSpacing
        visible: !activityList.atYBeginning && controlRoot.bottomPadding > 0
        icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + palette.buttonText
        icon.width: 18
        icon.height: 18
        display: AbstractButton.IconOnly
        Accessible.name: qsTr("Scroll to top")
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Scroll to top")
        onClicked: controlRoot.scrollToTop()
    }

    Column {
        id: placeholderColumn
        objectName: "noActivitiesPlaceholder"
        parent: controlRoot
        width: controlRoot.width * 0.8
        anchors.centerIn: parent
        visible: activityList.count === 0
        spacing: Style.standardSpacing

        Image {
            width: parent.width
            height: Style.trayListItemIconSize * 2
            fillMode: Image.PreserveAspectFit
            source: "image://svgimage-custom-color/activity.svg/" + palette.windowText
            sourceSize.width: Style.trayListItemIconSize * 2
            sourceSize.height: Style.trayListItemIconSize * 2
        }

        EnforcedPlainTextLabel {
            objectName: "noActivitiesLabel"
            width: parent.width
            text: qsTr("No activities yet")
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
