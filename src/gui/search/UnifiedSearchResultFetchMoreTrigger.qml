import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "qrc:/qml/src/gui/tray"

// The content of a fetch-more row: "Load more results", or a busy indicator while that page is fetched.
ColumnLayout {
    id: unifiedSearchResultItemFetchMore

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false
    property int fontSize: Style.unifiedSearchResultTitleFontSize

    EnforcedPlainTextLabel {
        id: unifiedSearchResultItemFetchMoreText
        objectName: "fetchMoreText"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: Style.trayHorizontalMargin
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Load more results")
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font.pixelSize: unifiedSearchResultItemFetchMore.fontSize
        visible: !unifiedSearchResultItemFetchMore.isFetchMoreInProgress
    }

    BusyIndicator {
        id: unifiedSearchResultItemFetchMoreIconInProgress
        objectName: "fetchMoreBusyIndicator"
        Layout.preferredWidth: unifiedSearchResultItemFetchMore.height * 0.70
        Layout.preferredHeight: unifiedSearchResultItemFetchMore.height * 0.70
        Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
        visible: unifiedSearchResultItemFetchMore.isFetchMoreInProgress && unifiedSearchResultItemFetchMore.isWithinViewPort
        running: visible
    }
}
