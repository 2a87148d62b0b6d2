import QtQuick
import QtQuick.Controls

// The stack of the file details: the file's page first, the share detail pages pushed above it.
StackView {
    id: root
    objectName: "fileDetailsStack"

    signal closeButtonClicked

    property alias accountState: fileDetailsPage.accountState
    property alias localPath: fileDetailsPage.localPath
    property alias folderAlias: fileDetailsPage.folderAlias
    property alias showCloseButton: fileDetailsPage.showCloseButton
    property alias accentColor: fileDetailsPage.accentColor
    property alias pageRequests: fileDetailsPage.pageRequests
    readonly property alias fileDetails: fileDetailsPage.fileDetails
    property bool backgroundsVisible: true

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    initialItem: FileDetailsPage {
        id: fileDetailsPage
        width: root.width
        height: root.height
        backgroundsVisible: root.backgroundsVisible
        rootStackView: root
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
