import QtQuick
import QtQuick.Controls

// A label that shows its text as typed: server texts never render as rich text or follow links.
Label {
    id: label

    property bool _completed: false

    function _enforcePlainText() {
        if (textFormat !== Text.PlainText) {
            console.warn("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
            textFormat = Text.PlainText;
        }
    }

    textFormat: Text.PlainText

    onTextFormatChanged: {
        if (_completed) {
            _enforcePlainText();
        }
    }

    Component.onCompleted: {
        _completed = true;
        _enforcePlainText();
    }
}
