/*
 * Formats error codes, probes folders for write access and converts times; the system's wording
 * comes from systemErrorText(), defined with the platform code.
 */
#include "systemutility.h"

#include <QTemporaryFile>

#include <limits>

namespace Quarn {

namespace Utility {
// The system's own text for an error code.
QString systemErrorText(qint32 errorCode);
} // namespace Utility

QString Utility::formatWinError(qint32 errorCode)
{
    // Both places are filled in one pass, so a "%1" inside the system's text stays untouched. Code
    // 13 shows as "d".
    return QStringLiteral("WindowsError: %1: %2")
        .arg(QString::number(qlonglong(errorCode), 16), systemErrorText(errorCode));
}

bool Utility::canCreateFileInPath(const QString &path)
{
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QTemporaryFile testFile(folder + QStringLiteral("~$write-test-file-XXXXXX"));
    return testFile.open();
}

void Utility::UnixTimeToLargeIntegerFiletime(qint64 unixTime, qint64 *filetime)
{
    constexpr qint64 secondsFrom1601To1970 = 11644473600;
    constexpr qint64 intervalsPerSecond = 10000000;
    qint64 result = 0;
    // Unix time 0 gives 116444736000000000. On overflow in either step, the sign of the input
    // picks the limit.
    if (__builtin_add_overflow(unixTime, secondsFrom1601To1970, &result)
        || __builtin_mul_overflow(result, intervalsPerSecond, &result)) {
        result = unixTime < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    *filetime = result;
}

} // namespace Quarn
