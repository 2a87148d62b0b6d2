import QtQuick
import QtTest
import "qrc:/qml/src/gui/tray"

TestCase {
    id: testCase
    name: "EnforcedPlainTextLabel"
    when: windowShown
    // Layouts, animations and mouse clicks need the controls on screen.
    visible: true
    width: 400
    height: 200

    readonly property string warning: "WARNING: this label was set to a non-plain text format. Resetting to plain text."
    readonly property string markup: "<b>bold</b> & <a href=\"https://example.org\">link</a>"

    Component {
        id: labelComponent
        EnforcedPlainTextLabel {}
    }

    TextMetrics {
        id: plainMetrics
    }

    function shownAsTyped(label) {
        compare(label.textFormat, Text.PlainText);
        compare(label.text, markup);
        plainMetrics.font = label.font;
        plainMetrics.text = markup;
        // Every character of the markup takes its room.
        fuzzyCompare(label.contentWidth, plainMetrics.advanceWidth, 1);
        compare(label.linkAt(label.contentWidth / 2, label.contentHeight / 2), "");
    }

    function test_formatChangedLater_data() {
        return [
            { tag: "rich text", format: Text.RichText },
            { tag: "styled text", format: Text.StyledText },
            { tag: "automatic", format: Text.AutoText },
            { tag: "markdown", format: Text.MarkdownText },
        ];
    }

    // The warning comes once, and the markup stays as typed.
    function test_formatChangedLater(data) {
        const label = createTemporaryObject(labelComponent, testCase, { text: markup });
        ignoreWarning(warning);
        failOnWarning(warning);
        label.textFormat = data.format;
        shownAsTyped(label);
    }

    function test_richTextFromTheStart() {
        ignoreWarning(warning);
        failOnWarning(warning);
        const label = createTemporaryObject(labelComponent, testCase, { text: markup, textFormat: Text.RichText });
        shownAsTyped(label);
    }

    function test_plainTextSaysNothing() {
        failOnWarning(/.*/);
        const label = createTemporaryObject(labelComponent, testCase, { text: markup });
        label.textFormat = Text.PlainText;
        shownAsTyped(label);
    }
}
