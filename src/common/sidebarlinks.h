#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QString>

namespace Quarn {

/**
 * The file manager's side-bar links to folders and the file that gives a folder its icon.
 *
 * Here a link is a line of the GTK bookmarks file ("file:///path name"), told apart by its target and its
 * name; the icon file is a ".directory" file with the client's icon name. Folders carry no attributes.
 */
namespace SidebarLinks {
// The folder that holds the links, asked of the system each time; false when it does not tell.
RODID_EXPORT bool queryLinksFolder(QString *folder);
// How a link is named in messages.
RODID_EXPORT QString linkPath(const QString &linksFolder, const QString &name);
// Adds a link with that name to the target unless it is there already.
RODID_EXPORT bool createLink(const QString &linksFolder, const QString &name, const QString &target);
RODID_EXPORT bool linkExists(const QString &linksFolder, const QString &name, const QString &target);
RODID_EXPORT bool renameLink(
    const QString &linksFolder, const QString &oldName, const QString &newName, const QString &target);
RODID_EXPORT bool removeLink(const QString &linksFolder, const QString &name, const QString &target);

// The name of the icon file inside a folder.
RODID_EXPORT QString folderIconFileName();
RODID_EXPORT QByteArray folderIconFileContent(const QString &displayName);
// Marks the folder as one with a custom icon and hides the icon file where the system asks for that.
RODID_EXPORT void markFolderIconFile(const QString &folder, const QString &iconFile);
RODID_EXPORT bool unmarkFolder(const QString &folder);
} // namespace SidebarLinks

} // namespace Quarn
