#pragma once

#include "corvelpropagator.h"

#include <QByteArray>
#include <QString>

namespace Quarn {

// The free-space limit given by the text of "CORVEL_FREE_SPACE_BYTES": any decimal integer is taken as it is,
// anything else gives 1000000000.
VORLANSYNC_EXPORT qint64 freeSpaceLimitFrom(const QByteArray &text);
// The critical limit given by the text of "CORVEL_CRITICAL_FREE_SPACE_BYTES" (default 512000000), bounded to the
// range from 0 to the free-space limit.
VORLANSYNC_EXPORT qint64 criticalFreeSpaceLimitFrom(const QByteArray &text, qint64 freeLimit);

} // namespace Quarn
