#pragma once

#include "filesystembase.h"
#include "vorlansynclib.h"

#include <QFuture>
#include <QSharedPointer>
#include <QString>

namespace Quarn {

class SyncEngine;
class SyncJournalDb;

// The start of a run of an engine, with what the run reads first got ready ahead: while the owner still prepares
// the run (sets the account up, asks the server about itself, reads its settings), the journal of earlier runs is
// opened on another thread and the system's list of file locks is read; once the engine is set up, the server's
// listing of the sync folder is sent. The console and the tray start their runs through one of these, made for the
// run it starts.
class VORLANSYNC_EXPORT SyncRunStart
{
public:
    // Opens the journal on another thread when it has a file and is not open yet (a new one is made by the run, and
    // only once the server answered), and starts reading the lock list of localPath, which ends with "/".
    SyncRunStart(SyncJournalDb &journal, const QString &localPath);
    // The opening ends before the journal can go.
    ~SyncRunStart();
    Q_DISABLE_COPY_MOVE(SyncRunStart)

    // Hands the engine the lock list and, for a run of the whole folder, sends its listing of the sync folder. The
    // engine's account must be set up as the run needs it. Once per start.
    void sendAhead(SyncEngine &engine);
    // Waits for the journal's opening while the event loop goes on serving the requests under way.
    void waitForJournalServingRequests();

private:
    QFuture<void> _journalOpening;
#ifdef Q_OS_UNIX
    QSharedPointer<FileSystem::LockList> _lockList;
#endif
};

} // namespace Quarn
