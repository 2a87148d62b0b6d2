import QtQuick
import QtTest
import "qrc:/qml/src/gui/tray"

TestCase {
    id: testCase
    name: "BMBusyIndicator"
    when: windowShown
    // Layouts, animations and mouse clicks need the controls on screen.
    visible: true
    width: 200
    height: 200

    Component {
        id: busyComponent
        BMBusyIndicator {
            width: 48
            height: 48
        }
    }

    function test_recolouredSourceGetsTheColour() {
        const busy = createTemporaryObject(busyComponent, testCase, { color: "#ff0000", running: false });
        const image = findChild(busy, "busyIndicatorImage");
        compare(String(image.source), "image://svgimage-custom-color/change.svg/#ff0000");
        compare(image.sourceSize.width, 64);
        tryCompare(image, "status", Image.Ready);
    }

    function test_otherSourcesAreLeftAlone() {
        const busy = createTemporaryObject(busyComponent, testCase,
                                          { color: "#ff0000", imageSource: "qrc:/client/theme/colored/state-sync.svg" });
        compare(String(findChild(busy, "busyIndicatorImage").source), "qrc:/client/theme/colored/state-sync.svg");
    }

    // The image turns on the render side, so the pictures tell: they change while the indicator runs, and
    // stopping puts the image back upright.
    function test_rotationStartsOverWhenRunningChanges() {
        const busy = createTemporaryObject(busyComponent, testCase, { running: false, color: "black" });
        const image = findChild(busy, "busyIndicatorImage");
        tryCompare(image, "status", Image.Ready);
        waitForRendering(busy);
        const upright = grabImage(busy);

        busy.running = true;
        tryVerify(() => !grabImage(busy).equals(upright), 5000, "the image turns");
        busy.running = false;
        compare(image.rotation, 0);
        tryVerify(() => grabImage(busy).equals(upright), 5000, "the image stands upright again");

        image.rotation = 120;
        busy.running = true;
        compare(image.rotation, 0);
    }
}
