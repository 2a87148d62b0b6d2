.pragma library

// The text items under `root` (visual children, also those of pop-ups' content) whose text holds markup while
// their format is not plain text: server texts must show as typed, never as rich text.
function richTextItems(root) {
    const found = [];
    const visit = (item) => {
        if (!item) {
            return;
        }
        if (item.textFormat !== undefined && typeof item.text === "string" && item.text.indexOf("<") !== -1
                && item.textFormat !== 0 /* Text.PlainText, TextEdit.PlainText */) {
            found.push((item.objectName || String(item)) + " (format " + item.textFormat + "): " + item.text);
        }
        const children = item.children || [];
        for (let i = 0; i < children.length; ++i) {
            visit(children[i]);
        }
    };
    visit(root);
    return found;
}

// The number of text items under `root` that show exactly `text`.
function countShowing(root, text) {
    let count = 0;
    const visit = (item) => {
        if (!item) {
            return;
        }
        if (item.textFormat !== undefined && item.text === text) {
            ++count;
        }
        const children = item.children || [];
        for (let i = 0; i < children.length; ++i) {
            visit(children[i]);
        }
    };
    visit(root);
    return count;
}
