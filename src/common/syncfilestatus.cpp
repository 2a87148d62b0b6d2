#include "syncfilestatus.h"

namespace Quarn {

QString SyncFileStatus::toSocketAPIString() const
{
    QString status;
    switch (_tag) {
    case TagNone:
        // Nothing is known, so the shared flag is not told either.
        return QStringLiteral("NOP");
    case TagSyncing:
        status = QStringLiteral("SYNC");
        break;
    case TagWarning:
    case TagExcluded:
        status = QStringLiteral("IGNORE");
        break;
    case TagUpToDate:
        status = QStringLiteral("OK");
        break;
    case TagError:
        status = QStringLiteral("ERROR");
        break;
    }
    if (_shared)
        status += QStringLiteral("+SWM");
    return status;
}

} // namespace Quarn
