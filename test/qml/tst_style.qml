import QtQuick
import QtTest
import Style
import com.brelmont.desktopclient

TestCase {
    name: "Style"

    // The sizes of the style grow with the default font, to at most twice themselves.
    function test_variableSizeFollowsTheFont() {
        const expected = { 12: 448, 100: 800 };
        verify(expected[testFontPixelSize] !== undefined, "a font size of the table");
        compare(Style.pixelSize, testFontPixelSize);
        compare(Style.variableSize(400), expected[testFontPixelSize]);
        compare(Style.trayWindowWidth, Math.floor(expected[testFontPixelSize]));
        compare(Style.topLinePixelSize, testFontPixelSize);
        compare(Style.subLinePixelSize, testFontPixelSize - 2);
        compare(Style.wizardHeaderTitleFontPixelSize, testFontPixelSize + 8);
    }

    // With no account the colours are the branding's.
    function test_colorsWithoutAccount() {
        compare(UserModel.currentUser, null);
        verify(Qt.colorEqual(Style.bmBlue, Theme.wizardHeaderBackgroundColor));
        verify(Qt.colorEqual(Style.bmBlue, "#576790"));
        verify(Qt.colorEqual(Style.accentColor, Theme.wizardHeaderBackgroundColor));
        verify(Qt.colorEqual(Style.currentUserHeaderColor, Theme.wizardHeaderBackgroundColor));
        verify(Qt.colorEqual(Style.currentUserHeaderTextColor, Theme.wizardHeaderTitleColor));
        compare(Style.darkMode, Theme.darkMode);
        compare(Style.stateOnlineImageSource, Theme.stateOnlineImageSource);
        compare(String(Style.stateOnlineImageSource), "qrc:/client/theme/colored/state-ok.svg");
    }

    function test_colorWithoutTransparency() {
        const opaque = Style.colorWithoutTransparency(Qt.rgba(0.2, 0.4, 0.6, 0.3));
        verify(Qt.colorEqual(opaque, Qt.rgba(0.2, 0.4, 0.6, 1)), opaque);
    }

    // The remaining names the windows use, at their values.
    function test_namedValues() {
        const expectedAvatar = { 12: 33, 100: 60 };
        compare(Style.trayAccountPopupAvatarSize, expectedAvatar[testFontPixelSize]);
        compare(Style.wizardHeaderAvatarSize, Style.trayAccountPopupAvatarSize);
        compare(Style.halfTrayWindowRadius, 5);
        compare(Style.halfTrayWindowRadius * 2, Style.trayWindowRadius);
        compare(Style.trayModalWidth, 380);
        compare(Style.trayModalHeight, 490);
        compare(Style.hoverEffectsEnabled, true);
        compare(Style.infoBoxBorderWidth, 1);
        verify(Qt.colorEqual(Style.infoBoxBackgroundColor, Qt.rgba(0, 0.51, 0.79, 0.1)), Style.infoBoxBackgroundColor);
        verify(Qt.colorEqual(Style.infoBoxBorderColor, Qt.rgba(0, 0.51, 0.79, 1)), Style.infoBoxBorderColor);
        compare(Style.subheaderFontPtSize, Style.defaultFontPtSize + 2);
        compare(Style.headerFontPtSize, Style.defaultFontPtSize + 4);
        compare(Style.titleFontPtSize, Style.defaultFontPtSize + 8);
        verify(Qt.colorEqual(Style.bmHeaderTextColor, Theme.wizardHeaderTitleColor));
        const expectedHeader = Style.darkMode ? Qt.lighter(Style.currentUserHeaderColor, 2)
                                              : Qt.darker(Style.currentUserHeaderColor, 1.5);
        verify(Qt.colorEqual(Style.adjustedCurrentUserHeaderColor, expectedHeader), Style.adjustedCurrentUserHeaderColor);
        verify(!Qt.colorEqual(Style.adjustedCurrentUserHeaderColor, Style.currentUserHeaderColor));
    }
}
