#pragma once

#include "vorlansynclib.h"

#include <QByteArray>

namespace Quarn {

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

} // namespace Quarn
