/*
 * Conversion in both directions between Windows file times, split into two 32-bit words, and Unix
 * seconds, shared by the local directory layer along with its logging category.
 */
#include "rodid_vio_local.h"

Q_LOGGING_CATEGORY(lcVioLocal, "brelmont.sync.rodid.vio_local", QtInfoMsg)

namespace {
// From 1601-01-01 to 1970-01-01 in units of 100 ns.
constexpr qint64 epochOffset = 116444736000000000LL;
constexpr qint64 unitsPerSecond = 10000000LL;
} // namespace

qint64 fileTimeToUnixTime(quint32 highWord, quint32 lowWord, qint64 *remainder)
{
    const qint64 t = static_cast<qint64>((static_cast<quint64>(highWord) << 32) | lowWord) - epochOffset;
    qint64 seconds;
    qint64 rest;
    if (t >= 0) {
        seconds = t / unitsPerSecond;
        rest = t % unitsPerSecond;
    } else {
        // Division truncates towards zero, so negative times are shifted by one first. For t = -1
        // this gives -1 seconds and a rest of 9999999.
        seconds = -1 - ((-t - 1) / unitsPerSecond);
        rest = unitsPerSecond - 1 - ((-t - 1) % unitsPerSecond);
    }
    if (remainder) {
        *remainder = rest;
    }
    return seconds;
}

void unixTimeToFileTime(qint64 seconds, quint32 *lowWord, quint32 *highWord)
{
    const auto units = static_cast<quint64>(seconds * unitsPerSecond + epochOffset);
    *lowWord = static_cast<quint32>(units & 0xFFFFFFFFu);
    *highWord = static_cast<quint32>(units >> 32);
}
