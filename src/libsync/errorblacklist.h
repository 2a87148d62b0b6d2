#pragma once

#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QByteArray>

namespace Quarn {

class SyncJournalDb;

// How long a failing path is skipped, in seconds. Each failure multiplies the wait by five within these bounds.
struct ErrorBlacklistBounds
{
    qint64 minimum = 25;
    qint64 maximum = 24 * 60 * 60;
};

// The bounds from the texts of "CORVEL_BLACKLIST_TIME_MIN" and "CORVEL_BLACKLIST_TIME_MAX": the minimum is
// never below 25 s, the maximum is one day unless a positive value is given, and never below the minimum.
VORLANSYNC_EXPORT ErrorBlacklistBounds errorBlacklistBoundsFrom(
    const QByteArray &minimumText, const QByteArray &maximumText);
// The bounds of this process, read from the environment at first use and then kept.
VORLANSYNC_EXPORT ErrorBlacklistBounds errorBlacklistBounds();

// The next blacklist row for a failed item, following the old row of its path (an invalid one when there is
// none). now: seconds since the epoch (UTC).
VORLANSYNC_EXPORT SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old,
    const SyncFileItem &item, const ErrorBlacklistBounds &bounds, qint64 now);
// The same with the process's bounds and the current time.
VORLANSYNC_EXPORT SyncJournalErrorBlacklistRecord createBlacklistEntry(
    const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item);

// Records a failed item in the journal's error blacklist, or removes the row when the failure is not one to
// blacklist. A repeated failure of a path that was blacklisted before becomes BlacklistedError; a repeated
// soft error becomes NormalError.
VORLANSYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

} // namespace Quarn
