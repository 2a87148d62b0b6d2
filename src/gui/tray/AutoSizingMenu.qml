import QtQuick
import QtQuick.Controls

// A menu as wide as its widest entry. (This toolkit opens menus inside their window, not as a window of
// their own.)
Menu {
    id: menu

    width: {
        let result = 0;
        let padding = 0;
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i);
            if (!item) {
                continue;
            }
            result = Math.max(item.implicitWidth, result);
            padding = Math.max(item.padding, padding);
        }
        return result + padding * 2;
    }
}
