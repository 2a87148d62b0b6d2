import QtQuick
import QtTest
import "qrc:/qml/src/gui/filedetails"

TestCase {
    id: testCase
    name: "ShareeSearchField"
    when: windowShown
    visible: true
    width: 400
    height: 300

    Component {
        id: fieldComponent
        ShareeSearchField {
            width: 300
        }
    }

    function test_placeholderFollowsEnabled() {
        const field = createTemporaryObject(fieldComponent, testCase);
        compare(field.placeholderText, "Search for users or groups…");
        field.enabled = false;
        compare(field.placeholderText, "Sharing is not available for this folder");
    }

    function test_clearButtonAndIcons() {
        const field = createTemporaryObject(fieldComponent, testCase);
        const clearButton = findChild(field, "clearTextButton");
        const searchIcon = findChild(field, "searchIcon");
        const busy = findChild(field, "busyIndicator");
        verify(!clearButton.visible);
        verify(searchIcon.visible);
        verify(!busy.visible);
        verify(searchIcon.source.toString().startsWith("image://svgimage-custom-color/search.svg/"));

        field.text = "bob";
        compare(field.shareeModel.searchString, "bob");
        verify(clearButton.visible);
        mouseClick(clearButton);
        compare(field.text, "");
        verify(!clearButton.visible);
    }

    function test_noAccountNoSuggestions() {
        const field = createTemporaryObject(fieldComponent, testCase);
        field.forceActiveFocus();
        field.text = "bob";
        field.shareeModel.fetch();
        const popup = findChild(field, "shareeListPopup");
        verify(!popup.visible);
        compare(field.isShareeFetchOngoing, false);
        // Down with the list hidden is taken by the field and opens nothing while there are no matches.
        keyClick(Qt.Key_Down);
        verify(!popup.visible);
    }
}
