import QtQuick
import QtQuick.Controls
import Style
import "qrc:/qml/src/gui/tray"

// One entry of the results list: a result row or a provider's fetch-more row, with hover, tooltip and click.
MouseArea {
    id: unifiedSearchResultMouseArea

    property string currentFetchMoreInProgressProviderId: ""
    readonly property bool isFetchMoreTrigger: model.typeAsString === "FetchMoreTrigger"
    property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === model.providerId
    property bool isSearchInProgress: false
    property bool isPooled: false
    property var fetchMoreTriggerClicked: function(providerId) {}
    property var resultClicked: function(providerId, resourceUrl) {}

    readonly property string icons: Style.darkMode ? model.darkIcons : model.lightIcons
    readonly property bool iconsIsThumbnail: Style.darkMode ? model.darkIconsIsThumbnail : model.lightIconsIsThumbnail
    readonly property string iconPlaceholder: Style.darkMode ? model.darkImagePlaceholder : model.lightImagePlaceholder

    enabled: !isSearchInProgress
    hoverEnabled: enabled
    height: Style.unifiedSearchItemHeight

    Accessible.role: Accessible.ListItem
    Accessible.name: isFetchMoreTrigger ? qsTr("Load more results") : model.resultTitle
    Accessible.onPressAction: unifiedSearchResultMouseArea.activate()

    function activate() {
        if (!enabled) {
            return
        }
        if (isFetchMoreTrigger) {
            fetchMoreTriggerClicked(model.providerId)
        } else {
            resultClicked(model.providerId, model.resourceUrlRole)
        }
    }

    onClicked: activate()

    // The result's title and subline come from the server: a plain tool tip.
    PlainToolTip {
        objectName: "tooltip"
        visible: unifiedSearchResultMouseArea.containsMouse && unifiedSearchResultMouseArea.enabled
        text: unifiedSearchResultMouseArea.isFetchMoreTrigger
              ? qsTr("Load more results")
              : model.resultTitle + "\n\n" + model.subline
    }

    Rectangle {
        id: unifiedSearchResultHoverBackground
        anchors.fill: parent
        color: unifiedSearchResultMouseArea.containsMouse && unifiedSearchResultMouseArea.enabled
               ? palette.highlight : "transparent"
    }

    Loader {
        objectName: "resultLoader"
        anchors.fill: parent
        active: !unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            anchors.fill: parent
            title: model.resultTitle
            subline: model.subline
            icons: unifiedSearchResultMouseArea.icons
            iconsIsThumbnail: unifiedSearchResultMouseArea.iconsIsThumbnail
            iconPlaceholder: unifiedSearchResultMouseArea.iconPlaceholder
            isRounded: model.isRounded && unifiedSearchResultMouseArea.iconsIsThumbnail
        }
    }

    Loader {
        objectName: "fetchMoreLoader"
        anchors.fill: parent
        active: unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            anchors.fill: parent
            isFetchMoreInProgress: unifiedSearchResultMouseArea.isFetchMoreInProgress
            isWithinViewPort: !unifiedSearchResultMouseArea.isPooled
        }
    }
}
