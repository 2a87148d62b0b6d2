#pragma once

#include <QLoggingCategory>

// The logging categories that more than one file of the GUI writes to, each declared once here and defined in
// guiloggingcategories.cpp.
namespace Quarn {
// The program's start-up, its GUI root and the tray's seams.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)
// The activity lists and the pictures of their rows.
Q_DECLARE_LOGGING_CATEGORY(lcActivity)
// Desktop notifications and the server's notification actions.
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)
// Opening and revealing local files.
Q_DECLARE_LOGGING_CATEGORY(lcFileOpener)
} // namespace Quarn
