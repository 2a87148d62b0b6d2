/*
 * Brings the side-bar entries in line with the live folders by comparing what was written earlier,
 * remembered in the settings by folder id, with what is wanted now. A change of visibility gives
 * the folders new or null ids and starts a single-shot timer. When it fires,
 * updateCloudStorageRegistry() reads the record, adds, replaces or removes links, and stores the
 * record again.
 */
#include "navigationpanehelper.h"

#include "configfile.h"
#include "favlinks.h"
#include "folder.h"
#include "sidebarlinks.h"
#include "syncfolders.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>
#include <QUuid>

namespace Quarn {

Q_LOGGING_CATEGORY(lcNavPane, "brelmont.gui.folder.navigationpane", QtInfoMsg)

namespace {

// The entries this program wrote, by the id of their folder: the bookmarks file has no room for a mark of its
// own, so the settings remember which of its lines are ours.
const QLatin1String ownEntriesGroup("SidebarEntries");

// Name and target as they were written. Both are needed to find the link again once the folder has
// another name or path.
struct Entry
{
    QString name;
    QString target;
};

QHash<QUuid, Entry> readOwnEntries()
{
    QHash<QUuid, Entry> entries;
    auto settings = ConfigFile::settingsWithGroup(ownEntriesGroup);
    for (const auto &key : settings->childKeys()) {
        const auto value = settings->value(key).toStringList();
        const QUuid id(key);
        // A key that is no valid id parses to a null QUuid. Such keys, and values without exactly
        // two strings, are skipped here and so vanish from the settings at the next
        // writeOwnEntries().
        if (id.isNull() || value.size() != 2) {
            continue;
        }
        entries.insert(id, { value.at(0), value.at(1) });
    }
    return entries;
}

void writeOwnEntries(const QHash<QUuid, Entry> &entries)
{
    auto settings = ConfigFile::settingsWithGroup(ownEntriesGroup);
    // Removing the empty key clears the whole group, so ids that have left the hash do not linger.
    settings->remove(QString());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        settings->setValue(it.key().toString(QUuid::WithBraces), QStringList { it->name, it->target });
    }
    settings->sync();
}

} // namespace

NavigationPaneHelper::NavigationPaneHelper(SyncFolders *folders)
    : _folders(folders)
{
    const bool show = ConfigFile().showInExplorerNavigationPane();
    // Inverted, so that setting it below counts as a change and the first update always runs.
    _showInExplorerNavigationPane = !show;
    _updateCloudStorageRegistryTimer.setSingleShot(true);
    connect(&_updateCloudStorageRegistryTimer, &QTimer::timeout, this,
        &NavigationPaneHelper::updateCloudStorageRegistry);
    setShowInExplorerNavigationPane(show);
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    if (_showInExplorerNavigationPane == show) {
        return;
    }
    _showInExplorerNavigationPane = show;
    for (auto *folder : _folders->liveFolders()) {
        // A null id is how a folder says it wants no entry: updateCloudStorageRegistry() passes
        // over it.
        folder->setNavigationPaneClsid(show ? QUuid::createUuid() : QUuid());
        folder->saveToSettings();
    }
    scheduleUpdateCloudStorageRegistry();
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
    // A running timer is not restarted, so steady calls cannot keep putting the write off: calls
    // at 0 ms and 300 ms are both served at 500 ms.
    if (!_updateCloudStorageRegistryTimer.isActive()) {
        _updateCloudStorageRegistryTimer.start(500);
    }
}

void NavigationPaneHelper::updateCloudStorageRegistry()
{
    const auto links = Utility::systemPathToLinks();
    // Leaving before the record is touched keeps the remembered entries for a later run.
    if (links.isEmpty()) {
        qCWarning(lcNavPane) << "The file manager's side bar is unknown; no entries written";
        return;
    }

    auto entries = readOwnEntries();
    // Starts as a copy of the whole record. Each folder with an id takes its own out, and what is
    // left has no owner and is removed below. With the entries switched off nothing is taken out,
    // so the whole record goes.
    auto unused = entries;
    if (_showInExplorerNavigationPane) {
        for (auto *folder : _folders->liveFolders()) {
            const auto id = folder->navigationPaneClsid();
            if (id.isNull()) {
                continue;
            }
            const Entry wanted { folder->sidebarDisplayName(), folder->cleanPath() };
            unused.remove(id);
            const auto previous = entries.constFind(id);
            // The old link is removed by its old name and target, because the link itself carries
            // no id. The iterator must not be used after the insert below, which may invalidate
            // it.
            if (previous != entries.cend() && (previous->name != wanted.name || previous->target != wanted.target)) {
                SidebarLinks::removeLink(links, previous->name, previous->target);
            }
            qCDebug(lcNavPane) << "Folder" << folder->cleanPath() << "will use shortcutname" << wanted.name;
            qCDebug(lcNavPane) << "side bar: saving path" << wanted.target << "to id" << id;
            if (!SidebarLinks::createLink(links, wanted.name, wanted.target)) {
                qCWarning(lcNavPane) << "Could not write the side-bar entry of" << wanted.target;
                // The id has already left unused, so a record from an earlier run survives this
                // failure and the next update tries again.
                continue;
            }
            entries.insert(id, wanted);
        }
    }
    for (auto it = unused.cbegin(); it != unused.cend(); ++it) {
        qCInfo(lcNavPane) << "side bar: now unused, removing own entry" << it.key();
        // A line the user shares with an entry of ours stays: only exact name and target go.
        SidebarLinks::removeLink(links, it->name, it->target);
        // The loop walks unused, a separate hash, so removing from entries does not disturb its
        // iterator.
        entries.remove(it.key());
    }
    writeOwnEntries(entries);
    qCInfo(lcNavPane) << "side bar entries written:" << entries.size();
}

} // namespace Quarn
