import QtQuick
import QtQuick.Controls
import Style

// A flat progress bar: a framed track and a bar of the fill colour.
ProgressBar {
    id: control

    property color fillColor: Style.bmBlue

    background: Rectangle {
        objectName: "progressBarBackground"
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarBackgroundHeight
        radius: Style.progressBarRadius
        color: control.palette.base
        border.color: control.palette.dark
        border.width: Style.progressBarBackgroundBorderWidth
    }

    contentItem: Item {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarContentHeight

        Rectangle {
            objectName: "progressBarContent"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: Style.progressBarRadius
            color: control.fillColor
            border.width: Style.progressBarContentBorderWidth
            border.color: control.fillColor
        }
    }
}
