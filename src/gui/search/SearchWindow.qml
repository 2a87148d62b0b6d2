import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient as BM
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"

// The search window of one account: a field whose every edit goes to the account's search model, and below it
// the view the model's state names.
ApplicationWindow {
    id: root

    property var account: null
    property var searchModel: null

    readonly property string headline: qsTr("Search")
    readonly property int searchState: searchModel ? searchModel.searchState : BM.UnifiedSearchResultsListModel.Placeholder
    readonly property bool isSearchInProgress: searchModel ? searchModel.isSearchInProgress : false
    readonly property bool canEditSearch: searchModel ? searchModel.canEditSearch : false
    readonly property bool isAccountConnected: searchModel ? searchModel.isAccountConnected : false

    title: ""
    width: Style.searchWindowWidth
    height: Style.searchWindowHeight
    minimumWidth: Style.wizardStandaloneWindowMinimumWidth
    minimumHeight: Style.wizardStandaloneWindowMinimumHeight
    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowSystemMenuHint | Qt.WindowCloseButtonHint
    color: Style.wizardWindowBackground
    background: Rectangle { color: Style.wizardWindowBackground }
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    palette.window: Style.wizardWindowBackground
    palette.base: Style.wizardFieldBackground
    palette.button: Style.wizardFieldBackground
    palette.mid: Style.wizardDisabledText
    palette.placeholderText: Style.wizardPlaceholderText
    palette.windowText: Style.wizardPrimaryText
    palette.text: Style.wizardPrimaryText
    palette.buttonText: Style.wizardPrimaryText
    palette.disabled.windowText: Style.wizardDisabledText
    palette.disabled.text: Style.wizardDisabledText
    palette.disabled.buttonText: Style.wizardDisabledText

    // Several requests within one turn of the event loop end in one call.
    function requestFocusSearchInput() {
        focusTimer.restart()
    }

    function focusSearchInput() {
        if (root.visible && searchInput.enabled) {
            searchInput.forceActiveFocus()
        }
    }

    Timer {
        id: focusTimer
        interval: 0
        onTriggered: root.focusSearchInput()
    }

    Component.onCompleted: requestFocusSearchInput()
    onVisibleChanged: if (visible) requestFocusSearchInput()

    Shortcut {
        sequences: [StandardKey.Cancel]
        context: Qt.WindowShortcut
        onActivated: root.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Style.wizardWindowMargin
        anchors.rightMargin: Style.wizardWindowMargin
        anchors.bottomMargin: Style.wizardWindowMargin
        anchors.topMargin: Style.wizardWindowTopMargin
        spacing: Style.wizardSectionSpacing

        WindowAccountHeader {
            Layout.fillWidth: true
            title: root.headline
            user: root.account
        }

        UnifiedSearchInputContainer {
            id: searchInput
            objectName: "searchInput"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.unifiedSearchInputContainerHeight

            enabled: root.searchModel !== null
            readOnly: !root.canEditSearch
            text: root.searchModel ? root.searchModel.searchTerm : ""
            placeholderText: root.account !== null && !root.isAccountConnected
                             ? qsTr("Search is available when this account is connected")
                             : qsTr("Search files, messages, events …")
            isSearchInProgress: root.isSearchInProgress

            onTextEdited: if (root.searchModel) root.searchModel.searchTerm = text
            onClearText: if (root.searchModel) root.searchModel.searchTerm = ""
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.normalBorderWidth
            color: Style.wizardRowBorder
        }

        Item {
            id: resultsArea
            objectName: "resultsArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ErrorBox {
                id: errorBox
                objectName: "errorBox"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                visible: root.searchState === BM.UnifiedSearchResultsListModel.SearchError
                text: root.searchModel ? root.searchModel.errorString : ""
            }

            UnifiedSearchPlaceholderView {
                objectName: "placeholderView"
                anchors.fill: parent
                visible: root.searchState === BM.UnifiedSearchResultsListModel.Placeholder
            }

            UnifiedSearchResultNothingFound {
                objectName: "nothingFoundView"
                anchors.fill: parent
                visible: root.searchState === BM.UnifiedSearchResultsListModel.NothingFound
                text: root.searchModel ? root.searchModel.searchTerm : ""
            }

            Loader {
                id: skeletonLoader
                objectName: "skeletonLoader"
                anchors.fill: parent
                anchors.margins: Style.smallSpacing
                active: root.searchState === BM.UnifiedSearchResultsListModel.Skeleton
                asynchronous: true
                sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                    anchors.fill: parent
                    spacing: searchResultsListView.spacing
                    animationRectangleWidth: root.width
                }
            }

            ScrollView {
                id: searchResultsScrollView
                objectName: "searchResultsScrollView"
                anchors.fill: parent
                visible: root.searchState === BM.UnifiedSearchResultsListModel.Results
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.AsNeeded

                ListView {
                    id: searchResultsListView
                    objectName: "searchResultsListView"
                    model: root.searchModel
                    spacing: Style.smallSpacing
                    clip: true
                    keyNavigationEnabled: true
                    reuseItems: true

                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Search results list")

                    delegate: UnifiedSearchResultListItem {
                        id: listItem
                        width: searchResultsListView.width
                        isSearchInProgress: root.isSearchInProgress
                        currentFetchMoreInProgressProviderId: root.searchModel ? root.searchModel.currentFetchMoreInProgressProviderId : ""
                        fetchMoreTriggerClicked: root.searchModel ? root.searchModel.fetchMoreTriggerClicked : function(providerId) {}
                        resultClicked: root.searchModel ? root.searchModel.resultClicked : function(providerId, resourceUrl) {}
                        ListView.onPooled: isPooled = true
                        ListView.onReused: isPooled = false
                    }

                    section.property: "providerName"
                    section.criteria: ViewSection.FullString
                    section.delegate: UnifiedSearchResultSectionItem {
                        width: searchResultsListView.width
                    }
                }
            }
        }
    }
}
