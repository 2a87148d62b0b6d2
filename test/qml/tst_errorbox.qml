import QtQuick
import QtTest
import Style
import "qrc:/qml/src/gui"

TestCase {
    id: testCase
    name: "ErrorBox"
    when: windowShown
    // Layouts, animations and mouse clicks need the controls on screen.
    visible: true
    width: 400
    height: 300

    Component {
        id: boxComponent
        ErrorBox {
            width: 300
        }
    }

    SignalSpy {
        id: closeSpy
        signalName: "closeButtonClicked"
    }

    function test_messageOnlyWithoutCloseButton() {
        const box = createTemporaryObject(boxComponent, testCase, { text: "The server refused the share." });
        const message = findChild(box, "errorBoxMessage");
        verify(!findChild(box, "errorBoxCloseButton").visible);
        verify(!findChild(box, "errorBoxTitle").visible);
        verify(message.visible);
        compare(message.text, "The server refused the share.");

        // The stripe at the left, in the box's colour, and the message beside it.
        const stripe = findChild(box, "errorBoxStripe");
        compare(stripe.x, 0);
        compare(stripe.width, Style.errorBoxStripeWidth);
        compare(stripe.height, box.height);
        verify(Qt.colorEqual(stripe.color, Style.errorBoxBackgroundColor));
        compare(message.mapToItem(box, 0, 0).x, Style.standardSpacing + Style.errorBoxStripeWidth);
        compare(findChild(box, "errorBoxFill").opacity, 0.2);
        compare(box.implicitHeight, message.implicitHeight + 2 * Style.standardSpacing);
    }

    function test_closeButton() {
        const box = createTemporaryObject(boxComponent, testCase, { text: "Gone", showCloseButton: true });
        closeSpy.target = box;
        closeSpy.clear();
        const closeButton = findChild(box, "errorBoxCloseButton");
        const title = findChild(box, "errorBoxTitle");
        verify(closeButton.visible);
        verify(title.visible);
        compare(title.text, "Error");
        compare(closeButton.width, Style.iconButtonWidth);
        compare(String(closeButton.icon.source), "image://svgimage-custom-color/close.svg/" + closeButton.palette.buttonText);

        mouseClick(closeButton);
        compare(closeSpy.count, 1);
    }

    function test_longMessagesWrap() {
        const box = createTemporaryObject(boxComponent, testCase,
                                          { text: "A long message that has to wrap onto several lines inside the box. ".repeat(4) });
        const message = findChild(box, "errorBoxMessage");
        tryVerify(() => message.lineCount > 1, 5000, "the message wraps");
        verify(message.width <= box.width - 2 * Style.standardSpacing - Style.errorBoxStripeWidth);
        // The box grows with the wrapped lines.
        tryVerify(() => box.implicitHeight === message.implicitHeight + 2 * Style.standardSpacing, 5000,
                  box.implicitHeight + " for a message of " + message.implicitHeight);
    }

    function test_serverTextStaysPlain() {
        failOnWarning(/.*/);
        const box = createTemporaryObject(boxComponent, testCase, { text: "<img src=\"https://example.org/x.png\">" });
        const message = findChild(box, "errorBoxMessage");
        compare(message.textFormat, Text.PlainText);
        compare(message.text, "<img src=\"https://example.org/x.png\">");
    }
}
