#pragma once

#include "rodidlib.h"

#include <QString>

namespace Quarn {

// A sync folder's icon and its link in the file manager's side bar.
namespace Utility {
// Gives the folder the client's icon. Its side-bar entry is made by the GUI's folder manager.
RODID_EXPORT void setupFavLink(const QString &folder);
// Removes the folder's icon file and a link that an older version made under the folder's display name.
RODID_EXPORT void removeFavLink(const QString &folder);
// Renames the link of a folder named after the maker's default to the folder's display name.
RODID_EXPORT void migrateFavLink(const QString &folder);
// Writes the folder's icon file; an existing one is kept unless a display name is given and the file is
// not one that the file manager wrote itself.
RODID_EXPORT void setupDesktopIni(const QString &folder, const QString &displayName = QString());
// "Brelmont<anything><digits>" becomes the product name followed by those digits; other names stay.
RODID_EXPORT QString syncFolderDisplayName(const QString &folderName, const QString &productName);
// The folder of the links with "/" separators, asked once per process; empty when the system does not tell.
RODID_EXPORT QString systemPathToLinks();
} // namespace Utility

} // namespace Quarn
