import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml/src/gui/tray"

TestCase {
    id: testCase
    name: "AutoSizingMenu"
    when: windowShown
    // Layouts, animations and mouse clicks need the controls on screen.
    visible: true
    width: 600
    height: 400

    Component {
        id: menuComponent
        AutoSizingMenu {
            MenuItem { text: "Open" }
            MenuItem { text: "Copy the link to this file" }
        }
    }

    Component {
        id: itemComponent
        MenuItem {}
    }

    function widestItem(menu) {
        let widest = 0;
        let padding = 0;
        for (let i = 0; i < menu.count; ++i) {
            widest = Math.max(widest, menu.itemAt(i).implicitWidth);
            padding = Math.max(padding, menu.itemAt(i).padding);
        }
        return widest + 2 * padding;
    }

    function test_asWideAsTheWidestEntry() {
        const menu = createTemporaryObject(menuComponent, testCase);
        menu.open();
        tryCompare(menu, "opened", true);
        verify(menu.width > 0);
        compare(menu.width, widestItem(menu));
        verify(menu.width >= menu.itemAt(1).implicitWidth);

        const narrow = menu.width;
        menu.addItem(createTemporaryObject(itemComponent, testCase,
                                           { text: "Resolve the conflict by keeping the server's version" }));
        verify(menu.width > narrow);
        compare(menu.width, widestItem(menu));
    }
}
