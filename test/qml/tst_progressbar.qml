import QtQuick
import QtTest
import Style
import "qrc:/qml/src/gui/tray"

TestCase {
    id: testCase
    name: "BMProgressBar"
    when: windowShown
    // Layouts, animations and mouse clicks need the controls on screen.
    visible: true
    width: 300
    height: 100

    Component {
        id: barComponent
        BMProgressBar {}
    }

    function test_fillFollowsTheValue_data() {
        return [
            { tag: "empty", value: 0 },
            { tag: "a quarter", value: 0.25 },
            { tag: "full", value: 1 },
        ];
    }

    function test_fillFollowsTheValue(data) {
        const bar = createTemporaryObject(barComponent, testCase, { value: data.value, width: 200 });
        const content = findChild(bar, "progressBarContent");
        compare(content.width, data.value * bar.contentItem.width);
        compare(content.height, Style.progressBarContentHeight);
        verify(Qt.colorEqual(content.color, Style.bmBlue));
    }

    function test_frame() {
        const bar = createTemporaryObject(barComponent, testCase, { value: 0.5, fillColor: "#00ff00" });
        const background = findChild(bar, "progressBarBackground");
        compare(bar.implicitWidth, Style.progressBarWidth);
        compare(background.implicitHeight, Style.progressBarBackgroundHeight);
        compare(background.radius, Style.progressBarRadius);
        verify(Qt.colorEqual(background.color, bar.palette.base));
        verify(Qt.colorEqual(findChild(bar, "progressBarContent").color, "#00ff00"));
    }
}
