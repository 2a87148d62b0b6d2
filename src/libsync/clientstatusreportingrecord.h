#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QtGlobal>

namespace Quarn {

// One stored status: how often it occurred and when it last did (milliseconds since the epoch, UTC).
struct VORLANSYNC_EXPORT ClientStatusReportingRecord
{
    QByteArray _name;
    int _status = -1;
    qint64 _count = 1;
    quint64 _lastOccurrence = 0;

    [[nodiscard]] bool isValid() const { return _status >= 0 && !_name.isEmpty() && _lastOccurrence > 0; }
};

} // namespace Quarn
