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
}
