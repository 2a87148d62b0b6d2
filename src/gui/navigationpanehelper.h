#pragma once

#include <QObject>
#include <QTimer>

namespace Quarn {

class SyncFolders;

/**
 * Shows every sync folder as an entry of the file manager's side bar, named after the folder, and removes the
 * entries again when they are no longer wanted. Here an entry is a line of the GTK bookmarks file; the helper
 * writes and removes only the lines of its own folders and leaves every other line alone. Bursts of changes
 * are written once, 500 ms after the first.
 */
class NavigationPaneHelper : public QObject
{
    Q_OBJECT
public:
    explicit NavigationPaneHelper(SyncFolders *folders);

    [[nodiscard]] bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    void setShowInExplorerNavigationPane(bool show);

    // Rewrites the entries 500 ms from now, unless a rewrite is already due.
    void scheduleUpdateCloudStorageRegistry();

private:
    void updateCloudStorageRegistry();

    SyncFolders *_folders;
    bool _showInExplorerNavigationPane;
    QTimer _updateCloudStorageRegistryTimer;
};

} // namespace Quarn
