import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brelmont.desktopclient
import "qrc:/qml/src/gui"
import "qrc:/qml/src/gui/tray"

// The shared controls and the theme's icons on one page, for a person to look at.
Rectangle {
    id: window
    width: 1100
    height: 860
    color: palette.window

    // The controls take the application's palette through the theme, as the program's windows do.
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.alternateBase: Theme.systemPalette.alternateBase
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.light: Theme.systemPalette.light
    palette.midlight: Theme.systemPalette.midlight
    palette.mid: Theme.systemPalette.mid
    palette.dark: Theme.systemPalette.dark
    palette.shadow: Theme.systemPalette.shadow
    palette.placeholderText: Theme.systemPalette.placeholderText

    // Set by the test: the names of the one-colour icons and of the full-colour ones.
    property var glyphNames: []
    property var coloredNames: []

    function openMenu() {
        menu.open();
    }

    QtObject {
        id: sampleUser
        property string name: "Ada Example"
        property string server: "cloud.example.org"
        property string avatar: "qrc:/client/theme/colored/vorlan-icon.svg"
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 24

        ColumnLayout {
            Layout.preferredWidth: 460
            Layout.fillHeight: true
            spacing: 14

            WindowAccountHeader {
                Layout.fillWidth: true
                title: "Activities"
            }
            WindowAccountHeader {
                Layout.fillWidth: true
                title: "Search"
                user: sampleUser
            }
            ErrorBox {
                Layout.fillWidth: true
                text: "The server could not be reached. Check the network and try again."
            }
            ErrorBox {
                Layout.fillWidth: true
                showCloseButton: true
                text: "Sharing failed: the link needs a password."
            }
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: "Server text shown as typed: <b>not bold</b> <a href='https://example.org'>no link</a>"
                wrapMode: Text.WordWrap
            }
            RowLayout {
                spacing: 16
                BMBusyIndicator {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    running: false
                }
                BMProgressBar {
                    Layout.preferredWidth: 200
                    value: 0.6
                }
                Button {
                    text: "Menu"
                    onClicked: menu.open()
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 140

                AutoSizingMenu {
                    id: menu
                    MenuItem { text: "Open in browser" }
                    MenuItem { text: "Copy the private link" }
                    MenuItem { text: "Dismiss" }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                color: Style.currentUserHeaderColor
                EnforcedPlainTextLabel {
                    anchors.centerIn: parent
                    text: "Header colour of the current account"
                    color: Style.currentUserHeaderTextColor
                }
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10

            EnforcedPlainTextLabel {
                text: "One-colour icons, recoloured to the window text"
                font.bold: true
            }
            GridLayout {
                columns: 12
                rowSpacing: 8
                columnSpacing: 8
                Repeater {
                    model: window.glyphNames
                    Image {
                        required property string modelData
                        source: "image://svgimage-custom-color/" + modelData + "/" + palette.windowText
                        sourceSize.width: 32
                        cache: false
                        sourceSize.height: 32
                        ToolTip.text: modelData
                    }
                }
            }
            EnforcedPlainTextLabel {
                text: "Recoloured to the brand colour"
                font.bold: true
            }
            GridLayout {
                columns: 12
                rowSpacing: 8
                columnSpacing: 8
                Repeater {
                    model: window.glyphNames
                    Image {
                        required property string modelData
                        source: "image://svgimage-custom-color/" + modelData + "/" + Style.bmBlue
                        sourceSize.width: 24
                        cache: false
                        sourceSize.height: 24
                    }
                }
            }
            EnforcedPlainTextLabel {
                text: "Full-colour icons"
                font.bold: true
            }
            // A flow, not a grid: the wide word mark would widen a whole grid column and leave a gap above it.
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: window.coloredNames
                    Image {
                        required property string modelData
                        source: "qrc:/client/theme/colored/" + modelData
                        sourceSize.height: 32
                        cache: false
                        fillMode: Image.PreserveAspectFit
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
