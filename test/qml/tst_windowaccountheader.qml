import QtQuick
import QtTest
import Style
import com.brelmont.desktopclient
import "qrc:/qml/src/gui"

TestCase {
    id: testCase
    name: "WindowAccountHeader"
    when: windowShown
    // Layouts, animations and mouse clicks need the controls on screen.
    visible: true
    width: 600
    height: 200

    Component {
        id: headerComponent
        WindowAccountHeader {
            width: 500
        }
    }

    // What the header reads of a tray user.
    component FakeUser: QtObject {
        property string name: "Ada Example"
        property string server: "cloud.example.org"
        property string avatar: "qrc:/client/theme/colored/vorlan-icon.svg"
    }

    Component {
        id: userComponent
        FakeUser {}
    }

    function test_withoutUserTheTitleTakesTheWidth() {
        const header = createTemporaryObject(headerComponent, testCase, { title: "Activities" });
        const title = findChild(header, "windowAccountHeaderTitle");
        compare(title.text, "Activities");
        verify(!findChild(header, "windowAccountHeaderAccount").visible);
        compare(title.x, 0);
        compare(title.width, header.width);
        compare(header.implicitHeight, title.implicitHeight);
        // No account, no picture to load; the fallback stands ready for the theme's mode.
        compare(header.avatarSource, Theme.darkMode ? "image://account-avatars/fallbackWhite"
                                                    : "image://account-avatars/fallbackBlack");
    }

    function test_accountOnTheRight() {
        const user = createTemporaryObject(userComponent, testCase);
        const header = createTemporaryObject(headerComponent, testCase, { title: "Search", user: user });
        const title = findChild(header, "windowAccountHeaderTitle");
        const account = findChild(header, "windowAccountHeaderAccount");
        verify(account.visible);
        compare(account.x + account.width, header.width);
        compare(title.x + title.width + Style.wizardHeaderSpacing, account.x);
        compare(findChild(header, "windowAccountHeaderName").text, "Ada Example");
        compare(findChild(header, "windowAccountHeaderServer").text, "cloud.example.org");
        compare(header.implicitHeight, Math.max(title.implicitHeight, account.implicitHeight));
        compare(header.avatarSource, user.avatar);
    }

    function test_longAccountNamesAreCapped() {
        const user = createTemporaryObject(userComponent, testCase, { name: "A very long account name ".repeat(6) });
        const header = createTemporaryObject(headerComponent, testCase, { title: "Assistant", user: user });
        const name = findChild(header, "windowAccountHeaderName");
        const cap = Math.round(header.width * 0.55) - Style.wizardHeaderAvatarSize - Style.wizardHeaderRowSpacing;
        compare(name.width, cap);
        verify(name.truncated);
        // The title keeps what is left.
        verify(findChild(header, "windowAccountHeaderTitle").width > 0);
    }
}
