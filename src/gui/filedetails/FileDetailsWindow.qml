import QtQuick
import QtQuick.Controls

// The stand-alone window of one file's details.
ApplicationWindow {
    id: root

    property var accountState: null
    property string localPath: ""
    // What asks for a tab: the tray, or whoever opened the window.
    property var pageRequests: typeof Systray !== "undefined" ? Systray : null

    readonly property string trayWindowTitle: typeof Systray !== "undefined" && Systray ? Systray.windowTitle : Qt.application.name

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    //: %1 is the file name, %2 the application window title
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileName).arg(trayWindowTitle)

    FileDetailsView {
        id: fileDetailsView

        readonly property string fileName: initialItem ? initialItem.fileDetails.name : ""

        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
        pageRequests: root.pageRequests
    }
}
