#pragma once

#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

namespace Quarn {

// When the errors that last from run to run began. A name left out, an entry the server lists that cannot be
// synced, a copy set aside: every run meets them again, and each keeps the time the first of those runs met it,
// in the folder's journal, so that what the user sees of it says when it happened, after a restart too. A run
// that looked at the whole folder forgets the errors it no longer met; any run forgets those of the paths it
// synced or found failing otherwise.
class VORLANSYNC_EXPORT ErrorTimes
{
public:
    // As many paths as keep a time; the errors past them have none.
    static constexpr int maxEntries = 10000;

    // Whether the item reports an error that lasts until something changes, rather than a try that failed.
    static bool lasts(const SyncFileItem &item);
    // The clock of the times noted, in seconds since the epoch; the system's when none is set.
    static void setClock(std::function<qint64()> clock);

    // A run starts: the times the journal holds.
    void begin(SyncJournalDb *journal);
    // An item of the run completed: an error that lasts gets its time (SyncFileItem::_errorSince), another item
    // lets go of its path's.
    void noteCompleted(SyncFileItem &item);
    // The run looked at the whole folder; the paths of outside lie where it did not look.
    void coveredWholeFolder(const QSet<QString> &outside);
    // The run ended: the times it leaves to the next runs go to the journal.
    void end(SyncJournalDb *journal);

private:
    static qint64 now();

    QHash<QString, SyncJournalDb::ErrorTime> _stored;
    QHash<QString, SyncJournalDb::ErrorTime> _before;
    QHash<QString, SyncJournalDb::ErrorTime> _met;
    QSet<QString> _outside;
    bool _known = true;
    bool _wholeFolder = false;
    bool _begun = false;
};

} // namespace Quarn
