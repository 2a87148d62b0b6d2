import QtQuick
import com.brelmont.desktopclient

// A date typed in the user's short format, checked against its bounds as it is typed.
BMInputTextField {
    id: root

    signal userAcceptedDate

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs

    function updateText() {
        text = backend.dateString;
    }

    inputMethodHints: Qt.ImhDate
    validInput: backend.validDate
    text: backend.dateString

    // Every edit is read at once, so that the submit button knows whether the date is valid.
    onTextChanged: backend.dateString = text
    onAccepted: {
        backend.dateString = text;
        root.userAcceptedDate();
    }

    DateFieldBackend {
        id: backend
        objectName: "dateFieldBackend"
        // While the user types, the text is left as typed.
        onDateStringChanged: {
            if (!root.activeFocus) {
                root.updateText();
            }
        }
    }
}
