import QtQuick
import QtQuick.Controls

// A busy indicator whose content is a theme image turning once every three seconds.
BusyIndicator {
    id: root

    property color color: palette.windowText
    property string imageSource: "image://svgimage-custom-color/change.svg/"
    property int imageSourceSizeWidth: 64
    property int imageSourceSizeHeight: 64

    // Recoloured images take their colour from the end of the source.
    readonly property string effectiveImageSource: color.valid
                                                   && imageSource.startsWith("image://svgimage-custom-color/")
                                                   ? imageSource + color
                                                   : imageSource

    contentItem: Image {
        id: contentImage
        objectName: "busyIndicatorImage"
        anchors.centerIn: parent
        width: root.availableWidth
        height: root.availableHeight
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        source: root.effectiveImageSource
        sourceSize.width: root.imageSourceSizeWidth
        sourceSize.height: root.imageSourceSizeHeight
        fillMode: Image.PreserveAspectFit
        mipmap: true

        RotationAnimator {
            id: rotation
            target: contentImage
            running: root.running
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: 3000
            // After the animator has handed its last angle back: start and stop upright.
            onRunningChanged: contentImage.rotation = 0
        }
    }
}
