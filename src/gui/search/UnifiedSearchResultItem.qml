import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import "qrc:/qml/src/gui/tray"

// The content of a result row: its icon or thumbnail, then the title over the subline.
RowLayout {
    id: unifiedSearchResultItemDetails

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false
    property int iconWidth: iconsIsThumbnail && icons !== "" ? Style.unifiedSearchResultIconWidth
                                                              : Style.unifiedSearchResultSmallIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize

    spacing: Style.trayHorizontalMargin

    Item {
        id: unifiedSearchResultImageContainer
        objectName: "unifiedSearchResultImageContainer"

        property int whiteSpace: Style.trayListItemIconSize - unifiedSearchResultItemDetails.iconWidth

        Layout.preferredWidth: unifiedSearchResultItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)

        Image {
            id: unifiedSearchResultThumbnail
            anchors.fill: parent
            asynchronous: true
            cache: true
            source: "image://tray-image-provider/" + unifiedSearchResultItemDetails.icons
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            sourceSize.width: Math.trunc(width)
            sourceSize.height: Math.trunc(height)
        }

        Rectangle {
            id: mask
            anchors.fill: unifiedSearchResultThumbnail
            visible: false
            radius: unifiedSearchResultItemDetails.isRounded ? width / 2 : 3
        }

        // The image reaches the mask through a texture of its own (an image served asynchronously does not show
        // through the mask directly); the texture hides the image itself.
        ShaderEffectSource {
            id: thumbnailTexture
            anchors.fill: unifiedSearchResultThumbnail
            sourceItem: unifiedSearchResultThumbnail
            hideSource: true
            visible: false
        }

        OpacityMask {
            id: imageData
            objectName: "imageData"
            anchors.fill: unifiedSearchResultThumbnail
            visible: unifiedSearchResultItemDetails.icons !== ""
            source: thumbnailTexture
            maskSource: mask
        }

        Image {
            id: unifiedSearchResultThumbnailPlaceholder
            objectName: "placeholderImage"
            anchors.fill: parent
            cache: true
            source: "image://tray-image-provider/" + unifiedSearchResultItemDetails.iconPlaceholder
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            sourceSize.width: unifiedSearchResultItemDetails.iconWidth
            sourceSize.height: unifiedSearchResultItemDetails.iconWidth
            visible: unifiedSearchResultItemDetails.iconPlaceholder !== "" && unifiedSearchResultItemDetails.icons === ""
        }
    }

    ListItemLineAndSubline {
        id: unifiedSearchResultTextContainer
        objectName: "textContainer"
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing
        lineText: unifiedSearchResultItemDetails.title.replace(/[\r\n]+/g, " ")
        sublineText: unifiedSearchResultItemDetails.subline.replace(/[\r\n]+/g, " ")
        lineFontSize: unifiedSearchResultItemDetails.titleFontSize
        sublineFontSize: unifiedSearchResultItemDetails.sublineFontSize
    }
}
