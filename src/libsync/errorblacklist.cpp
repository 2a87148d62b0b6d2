/*
 * Works out how long a failing path is to be skipped and keeps that wait in the journal.
 * blacklistUpdate reads the old row of the path, lets createBlacklistEntry derive the next one
 * from it, stores the result and then may change the item's status. The long form of
 * createBlacklistEntry takes bounds and time as arguments, so its row depends on its inputs alone;
 * the short form fills them in from the environment and the system clock.
 */
#include "errorblacklist.h"

#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <limits>

namespace Quarn {

Q_LOGGING_CATEGORY(lcErrorBlacklist, "brelmont.sync.propagator", QtInfoMsg)

namespace {
constexpr qint64 minimumFloor = 25;
constexpr qint64 defaultMaximum = 24 * 60 * 60;
constexpr qint64 firewallMaximum = 60 * 60;

// Text that is no number gives 0, just like an unset variable, and errorBlacklistBoundsFrom then
// falls back to its own limits.
qint64 numberOrZero(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}
} // namespace

ErrorBlacklistBounds errorBlacklistBoundsFrom(const QByteArray &minimumText, const QByteArray &maximumText)
{
    ErrorBlacklistBounds bounds;
    bounds.minimum = std::max(minimumFloor, numberOrZero(minimumText));
    const qint64 maximum = numberOrZero(maximumText);
    // The outer max comes last so that the maximum cannot end below the minimum: a minimum of
    // 100000 with no maximum given yields 100000, not 86400.
    bounds.maximum = std::max(maximum > 0 ? maximum : defaultMaximum, bounds.minimum);
    return bounds;
}

ErrorBlacklistBounds errorBlacklistBounds()
{
    static const ErrorBlacklistBounds bounds
        = errorBlacklistBoundsFrom(qgetenv("CORVEL_BLACKLIST_TIME_MIN"), qgetenv("CORVEL_BLACKLIST_TIME_MAX"));
    return bounds;
}

SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
    const SyncFileItem &item, const ErrorBlacklistBounds &bounds, qint64 now)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._retryCount = old._retryCount + 1;
    entry._errorString = item._errorString;
    entry._lastTryModtime = item._modtime;
    entry._lastTryEtag = item._etag;
    entry._lastTryTime = now;
    entry._path = item._path;
    entry._renameTarget = item._renameTarget;
    entry._requestId = item._requestId;

    // Five times the last wait; a stored wait beyond the maximum (or a damaged row) cannot overflow.
    const qint64 previous = std::clamp<qint64>(old._ignoreDuration, 0, bounds.maximum);
    // With the default bounds a path that keeps failing waits 25, 125, 625, 3125, 15625, 78125 and
    // then 86400 seconds; the first 25 comes from the clamp below, as five times 0 is still 0.
    qint64 duration
        = previous > std::numeric_limits<qint64>::max() / 5 ? std::numeric_limits<qint64>::max() : previous * 5;

    const auto status = item._httpResultCode;
    if (status == 403) {
        qCWarning(lcErrorBlacklist) << "Probably firewall error: " << status << ", blacklisting up to 1h only";
        // A previous wait of 3125 s gives 15625 and is cut to 3600 here; a minimum above an hour
        // still wins in the clamp below.
        duration = std::min(duration, firewallMaximum);
    } else if (status == 413 || status == 415) {
        qCWarning(lcErrorBlacklist) << "Fatal Error condition" << status << ", maximum blacklist ignore time!";
        duration = bounds.maximum;
    }
    duration = std::clamp(duration, bounds.minimum, std::max(bounds.minimum, bounds.maximum));

    // A soft error is counted but not suppressed.
    if (item._status == SyncFileItem::SoftError) {
        // Set after the clamp, which would lift 0 to the minimum. The stored 0 also makes the next
        // hard failure start from the minimum again.
        duration = 0;
    }
    entry._ignoreDuration = duration;

    entry._errorCategory = status == 507 ? SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
                                         : SyncJournalErrorBlacklistRecord::Normal;
    return entry;
}

SyncJournalErrorBlacklistRecord createBlacklistEntry(
    const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
{
    return createBlacklistEntry(
        old, item, errorBlacklistBounds(), Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc()));
}

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    if (!journal) {
        return;
    }
    const SyncJournalErrorBlacklistRecord old = journal->errorBlacklistEntry(item._path);

    // Without the item's own flag, one of these three statuses must come with an HTTP code; other
    // results go on to clear the path's old row.
    const bool mayBlacklist = item._blacklistOnError
        || ((item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                || item._status == SyncFileItem::DetailError)
            && item._httpResultCode != 0);

    if (!mayBlacklist) {
        if (old.isValid()) {
            journal->wipeErrorBlacklistEntry(item._path);
        }
        return;
    }

    const SyncJournalErrorBlacklistRecord entry = createBlacklistEntry(old, item);
    journal->setErrorBlacklistEntry(entry);

    if (item._inErrorBlacklist && entry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcErrorBlacklist).nospace() << "blacklisting " << item._path << " for " << entry._ignoreDuration
                                           << ", retry count " << entry._retryCount;
        return;
    }

    // The first soft error has count 1 and stays soft; from the second on it is raised. The row is
    // already stored, so its wait remains 0.
    if (item._status == SyncFileItem::SoftError && entry._retryCount > 1) {
        qCWarning(lcErrorBlacklist).nospace()
            << "escalating soft error on " << item._path << " to normal error, " << item._httpResultCode;
        item._status = SyncFileItem::NormalError;
    }
}

} // namespace Quarn
