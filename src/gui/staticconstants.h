#pragma once

#include <QString>

// Request paths, synthetic share ids and settings keys that the GUI reads again and again. They are made once
// before main() and never change; all but the notifications path point at text in the program's read-only data,
// so making, copying and reading them allocates nothing. None ends with a slash: a reader that appends an id
// adds the separator itself.

namespace Quarn {

// For the fetch of the server's notifications.
namespace NotificationsApi {
extern const QString notificationsPath; // "ocs/v2.php/apps/notifications/api/v2/notifications"
}

// For the share model and the share job: the ids of the share rows that stand for a link not made yet (a plain
// link share, the file's internal link, a secure file drop link) and the sharing API's path.
namespace SharesApi {
extern const QString placeholderLinkShareId;
extern const QString internalLinkShareId;
extern const QString secureFileDropPlaceholderLinkShareId;
extern const QString sharesPath; // "ocs/v2.php/apps/files_sharing/api/v1/shares"
} // namespace SharesApi

// For the updater: its keys in the "Updater" group of the settings file.
namespace UpdaterSettings {
extern const QString updateAvailableKey; // the downloaded installer's path
extern const QString updateTargetVersionKey; // the downloaded update's version
extern const QString updateTargetVersionStringKey; // the same version as shown to the user
extern const QString autoUpdateAttemptedKey; // set once an installation was started
} // namespace UpdaterSettings

} // namespace Quarn
