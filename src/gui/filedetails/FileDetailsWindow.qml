import QtQuick
import QtQuick.Controls
import com.brelmont.desktopclient as BM

// The stand-alone window of one file's details.
ApplicationWindow {
    id: root

    property var accountState: null
    property string localPath: ""
    // The sync folder that holds the file, as whoever opened the window found it.
    property string folderAlias: ""
    // What asks for a tab: the tray, or whoever opened the window.
    property var pageRequests: typeof Systray !== "undefined" ? Systray : null

    readonly property string trayWindowTitle: typeof Systray !== "undefined" && Systray ? Systray.windowTitle : Qt.application.name

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300

    // The system's colours, followed when they change.
    color: palette.window
    palette.window: BM.Theme.systemPalette.window
    palette.windowText: BM.Theme.systemPalette.windowText
    palette.base: BM.Theme.systemPalette.base
    palette.alternateBase: BM.Theme.systemPalette.alternateBase
    palette.text: BM.Theme.systemPalette.text
    palette.button: BM.Theme.systemPalette.button
    palette.buttonText: BM.Theme.systemPalette.buttonText
    palette.brightText: BM.Theme.systemPalette.brightText
    palette.highlight: BM.Theme.systemPalette.highlight
    palette.highlightedText: BM.Theme.systemPalette.highlightedText
    palette.light: BM.Theme.systemPalette.light
    palette.midlight: BM.Theme.systemPalette.midlight
    palette.mid: BM.Theme.systemPalette.mid
    palette.dark: BM.Theme.systemPalette.dark
    palette.shadow: BM.Theme.systemPalette.shadow
    palette.placeholderText: BM.Theme.systemPalette.placeholderText

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    //: %1 is the file name, %2 the application window title
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileDetails.name).arg(trayWindowTitle)

    FileDetailsView {
        id: fileDetailsView

        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
        folderAlias: root.folderAlias
        pageRequests: root.pageRequests
    }
}
