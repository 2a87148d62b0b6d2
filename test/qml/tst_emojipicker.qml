import QtQuick
import QtQuick.Layouts
import QtTest
import Style
import com.brelmont.desktopclient as BM
import "qrc:/qml/src/gui"

TestCase {
    id: testCase
    name: "EmojiPicker"
    when: windowShown
    visible: true
    width: 480
    height: 420

    Component {
        id: pickerComponent
        EmojiPicker {
            width: 420
            height: 360
        }
    }

    // Reads the history the pickers write.
    BM.EmojiModel {
        id: store
    }

    SignalSpy {
        id: chosenSpy
        signalName: "chosen"
    }

    function init() {
        userStatusControl.clearSettings();
        chosenSpy.clear();
    }

    function shortnames(list) {
        const names = [];
        for (let i = 0; i < list.length; ++i) {
            names.push(list[i].shortname);
        }
        return names;
    }

    function test_newPickerShowsTheEmptyHistory() {
        const picker = createTemporaryObject(pickerComponent, testCase);
        const grid = findChild(picker, "emojiGrid");
        const placeholder = findChild(picker, "emojiPlaceholder");
        compare(grid.count, 0);
        verify(placeholder.visible);
        compare(placeholder.text, "No recent emojis");
        verify(placeholder.font.bold);
        // Without search field it takes no room.
        const field = findChild(picker, "emojiSearchField");
        verify(!field.visible);
        compare(field.Layout.preferredHeight, 0);
        const tabs = findChild(picker, "emojiCategoryTabs");
        compare(tabs.count, 9);
        verify(tabs.visible);
    }

    function test_search_data() {
        return [
            { tag: "frown", search: "frown", names: [":frowning2:", ":slight_frown:", ":frowning:", ":person_frowning:"] },
            { tag: "hash through the text", search: "#", names: [":hash:"] },
            { tag: "trailing blank", search: "frown ", names: [] },
            { tag: "horse racing emoji", search: "\u{1F3C7}",
              names: [":horse_racing:", ":horse_racing_tone1:", ":horse_racing_tone2:", ":horse_racing_tone3:",
                      ":horse_racing_tone4:", ":horse_racing_tone5:"] },
        ];
    }

    function test_search(data) {
        const picker = createTemporaryObject(pickerComponent, testCase, { showSearch: true });
        const field = findChild(picker, "emojiSearchField");
        verify(field.visible);
        compare(field.placeholderText, "Search emoji");
        field.text = data.search;
        compare(picker.searchText, data.search);
        compare(shortnames(picker.filteredModel), data.names);
        const grid = findChild(picker, "emojiGrid");
        compare(grid.count, data.names.length);
        // Tabs and separator make way while searching.
        verify(!findChild(picker, "emojiCategoryTabs").visible);
        const placeholder = findChild(picker, "emojiPlaceholder");
        compare(placeholder.visible, data.names.length === 0);
        compare(placeholder.text, "No emojis found");
    }

    function test_searchCounts_data() {
        return [
            { tag: "a colon: everything", search: ":", count: 1421 },
            { tag: "one regional indicator", search: "\u{1F1EB}", count: 15 },
        ];
    }

    function test_searchCounts(data) {
        const picker = createTemporaryObject(pickerComponent, testCase);
        picker.searchText = data.search;
        compare(picker.filteredModel.length, data.count);
    }

    function test_searchIgnoresCase() {
        const picker = createTemporaryObject(pickerComponent, testCase);
        picker.searchText = "smile";
        const lower = shortnames(picker.filteredModel);
        verify(lower.length > 3);
        picker.searchText = "SMILE";
        compare(shortnames(picker.filteredModel), lower);
        // The catalogue's order: people before nature.
        compare(lower[0], ":smiley:");
    }

    function test_clickChoosesAndRemembers() {
        const picker = createTemporaryObject(pickerComponent, testCase);
        chosenSpy.target = picker;
        let historyWhenChosen = null;
        picker.chosen.connect(() => { historyWhenChosen = shortnames(store.history); });
        picker.searchText = "#";
        const grid = findChild(picker, "emojiGrid");
        tryCompare(grid, "count", 1);
        waitForRendering(grid);
        mouseClick(grid.itemAtIndex(0));
        compare(chosenSpy.count, 1);
        compare(chosenSpy.signalArguments[0][0], "#\u20E3");
        compare(historyWhenChosen, []);
        compare(shortnames(store.history), [":hash:"]);

        // Cleared, the picker shows the history again, and a new picker shows it too.
        picker.searchText = "";
        tryCompare(grid, "count", 1);
        const other = createTemporaryObject(pickerComponent, testCase);
        compare(findChild(other, "emojiGrid").count, 1);
    }

    function test_tabs() {
        const picker = createTemporaryObject(pickerComponent, testCase);
        const tabs = findChild(picker, "emojiCategoryTabs");
        const grid = findChild(picker, "emojiGrid");
        waitForRendering(tabs);
        const flagsTab = tabs.itemAtIndex(8);
        compare(flagsTab.label, "flags");
        compare(flagsTab.emoji, "\u{1F3C1}");
        mouseClick(flagsTab);
        tryCompare(grid, "count", 257);
        // The current tab stays the first.
        compare(tabs.currentIndex, 0);

        picker.searchText = "fr";
        verify(!tabs.visible);
        compare(tabs.Layout.preferredHeight, 0);
        picker.searchText = "";
        verify(tabs.visible);
        tryCompare(grid, "count", 257);
        compare(picker.filteredModel[0].shortname, ":flag_ac:");
    }
}
