#pragma once

#include "rodidlib.h"

#include <QRect>
#include <QString>

namespace Quarn {

// What the desktop session does for the client or tells about itself.
namespace Utility {
// Whether the client starts when the user logs on, from the user's own entry.
RODID_EXPORT bool hasLaunchOnStartup(const QString &appName);
// Whether an entry for all users starts the client at log-on.
RODID_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);
// Adds or removes the user's entry that starts the running executable at log-on.
RODID_EXPORT void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable);
RODID_EXPORT bool launchOnStartupRequiresApproval();

// Whether the panel that holds the tray icons is dark.
RODID_EXPORT bool hasDarkSystray();
// The taskbar's rectangle in screen coordinates, or a null rectangle when the desktop does not tell.
RODID_EXPORT QRect getTaskbarDimensions();
} // namespace Utility

} // namespace Quarn
