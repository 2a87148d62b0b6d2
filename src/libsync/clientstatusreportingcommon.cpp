/*
 * Maps each status to the fixed text it is stored under. These texts enter the hash that the
 * database compares when it opens, so changing one discards the counts collected so far.
 */
#include "clientstatusreportingcommon.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "brelmont.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    switch (status) {
    case DownloadConflictCaseClash:
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case DownloadConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case DownloadServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case DownloadHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case E2eeGeneralError:
        return QByteArrayLiteral("E2EeError.General");
    case UploadServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case UploadVirusDetected:
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    // Listed by name instead of a default branch, so that compilers which check enum switches can
    // point out a new status without a text.
    case StatusCount:
        break;
    }
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace Quarn
