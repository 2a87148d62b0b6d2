#include "staticconstants.h"

namespace Quarn {

// Converted from 8-bit text when the program starts; the others refer to their literal in place.
const QString NotificationsApi::notificationsPath
    = QString::fromLatin1("ocs/v2.php/apps/notifications/api/v2/notifications");

const QString SharesApi::placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
const QString SharesApi::internalLinkShareId = QStringLiteral("__internalLinkShareId__");
const QString SharesApi::secureFileDropPlaceholderLinkShareId
    = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");
const QString SharesApi::sharesPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");

const QString UpdaterSettings::updateAvailableKey = QStringLiteral("Updater/updateAvailable");
const QString UpdaterSettings::updateTargetVersionKey = QStringLiteral("Updater/updateTargetVersion");
const QString UpdaterSettings::updateTargetVersionStringKey = QStringLiteral("Updater/updateTargetVersionString");
const QString UpdaterSettings::autoUpdateAttemptedKey = QStringLiteral("Updater/autoUpdateAttempted");

} // namespace Quarn
