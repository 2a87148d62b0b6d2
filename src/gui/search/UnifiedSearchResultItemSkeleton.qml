import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style

// A placeholder row with the geometry of a result row: a round icon and two pills, with one band sweeping
// across all three.
RowLayout {
    id: unifiedSearchResultSkeletonItemDetails

    property int iconWidth: Style.unifiedSearchResultIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color baseGradientColor: palette.light
    property int animationRectangleWidth: Style.trayWindowWidth

    height: Style.trayWindowHeaderHeight
    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    // One shape: the base with its band, drawn only through the mask.
    component Shape: Item {
        id: shape
        property real radius: 0
        property Item row: null
        property color baseColor: "transparent"
        property int bandWidth: 0

        Rectangle {
            id: base
            anchors.fill: parent
            color: shape.baseColor
            clip: true
            visible: false

            Loader {
                // The row's origin in the loader's coordinates, so that the bands of the three shapes read as one.
                x: shape.row ? mapFromItem(shape.row, 0, 0).x : 0
                height: base.height
                sourceComponent: UnifiedSearchResultItemSkeletonGradientRectangle {
                    width: shape.bandWidth
                    height: base.height
                }
            }
        }

        Rectangle {
            id: mask
            anchors.fill: parent
            color: "white"
            radius: Math.min(shape.radius, Math.min(width, height) / 2)
            visible: false
        }

        OpacityMask {
            anchors.fill: parent
            source: base
            maskSource: mask
        }
    }

    Item {
        id: unifiedSearchResultSkeletonThumbnailContainer
        property int whiteSpace: Style.trayListItemIconSize - unifiedSearchResultSkeletonItemDetails.iconWidth

        Layout.preferredWidth: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)

        Shape {
            objectName: "unifiedSearchResultSkeletonThumbnail"
            row: unifiedSearchResultSkeletonItemDetails
            baseColor: unifiedSearchResultSkeletonItemDetails.baseGradientColor
            bandWidth: unifiedSearchResultSkeletonItemDetails.animationRectangleWidth
            anchors.fill: parent
            radius: 100
        }
    }

    Column {
        id: unifiedSearchResultSkeletonTextContainer
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing

        Item {
            height: unifiedSearchResultSkeletonItemDetails.titleFontSize
            width: parent.width
            Shape {
                objectName: "unifiedSearchResultSkeletonTitleText"
            row: unifiedSearchResultSkeletonItemDetails
            baseColor: unifiedSearchResultSkeletonItemDetails.baseGradientColor
            bandWidth: unifiedSearchResultSkeletonItemDetails.animationRectangleWidth
                anchors.fill: parent
                radius: Style.veryRoundedButtonRadius
            }
        }

        Item {
            height: unifiedSearchResultSkeletonItemDetails.sublineFontSize
            width: parent.width
            Shape {
                objectName: "unifiedSearchResultSkeletonTextSubline"
            row: unifiedSearchResultSkeletonItemDetails
            baseColor: unifiedSearchResultSkeletonItemDetails.baseGradientColor
            bandWidth: unifiedSearchResultSkeletonItemDetails.animationRectangleWidth
                anchors.fill: parent
                radius: Style.veryRoundedButtonRadius
            }
        }
    }
}
