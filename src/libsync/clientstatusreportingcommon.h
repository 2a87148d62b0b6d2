#pragma once

#include "vorlansynclib.h"

#include <QByteArray>

namespace Quarn {

class Account;

// Failure events counted for the server's diagnostics. The numbers are stored in the per-account database:
// never renumber them.
enum ClientStatusReportingStatus : int {
    DownloadConflictCaseClash = 0,
    DownloadConflictInvalidCharacters,
    DownloadServerError,
    DownloadHydrationFailure,
    E2eeGeneralError,
    UploadServerError,
    UploadVirusDetected,
    StatusCount,
};

// The name a status is reported under; empty (with a warning) for a value outside the list.
VORLANSYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

// The file of the account's database of these events.
VORLANSYNC_EXPORT QString clientStatusDatabasePath(const Account *account);
// Removes the account's database of these events, with the files beside it; false when some remain.
VORLANSYNC_EXPORT bool removeClientStatusDatabase(const Account *account);

} // namespace Quarn
