import QtQuick
import Style
import "qrc:/qml/src/gui/tray"

// The header above one provider's rows: the provider's name.
EnforcedPlainTextLabel {
    required property string section

    text: section
    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding
    font.pixelSize: Style.unifiedSearchResultTitleFontSize
    wrapMode: Text.NoWrap
    elide: Text.ElideNone

    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(section)
}
