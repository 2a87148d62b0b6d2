#pragma once

#include "discoveryphase.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

namespace Quarn {

// One local folder listed on the global thread pool for a directory job, and kept until the job takes it: a folder
// can be listed before its job exists. When the walk merges in name order, the journal's records of the folder of
// the same path are read meanwhile on the phase's journal reader, and the listing is done once both are.
class VORLANSYNC_EXPORT LocalDirectoryListing : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Running,
        Listed,
        // the run cannot go on
        FatalError,
        // the folder cannot be read; the run goes on without it
        NonFatalError,
        // the folder's entries cannot be put in order (see retryLater); the run goes on without it
        SpillFailed,
    };
    Q_ENUM(State)

    // Starts at once. localPath is relative to the sync folder.
    LocalDirectoryListing(DiscoveryPhase *phase, const QString &localPath, QObject *parent = nullptr);
    ~LocalDirectoryListing() override;

    [[nodiscard]] const QString &localPath() const { return _localPath; }
    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] bool isDone() const { return _state != State::Running; }
    [[nodiscard]] const QString &errorString() const { return _errorString; }
    // An entry was left out by the listing itself.
    [[nodiscard]] bool childIgnored() const { return _childIgnored; }
    // A spill failed for the folder for temporary files, which may change by itself.
    [[nodiscard]] bool retryLater() const { return _retryLater; }

    // What the listing found, in name order; valid once done. A folder of more entries than the phase holds comes
    // through a spill instead, and the entries are empty.
    QVector<LocalInfo> takeEntries() { return std::move(_entries); }
    SpilledLocalEntries takeSpilledEntries() { return std::move(_spilled); }
    [[nodiscard]] qsizetype entryCount() const { return _entryCount; }
    // Entries left out by the listing as ignored items, named by their full local path.
    QList<SyncFileItemPtr> takeIgnoredItems() { return std::move(_ignoredItems); }
    // The journal's records of the folder whose journal path is localPath, read whole; none when they were not
    // read or not whole. They are what the journal held when they were read (see SyncJournalDb::isCurrent).
    std::unique_ptr<SyncJournalDb::FolderRecords> takeJournalRecords();

Q_SIGNALS:
    // The listing is done (in any state); emitted once.
    void done();

private:
    // shared with the read on the journal reader, which a listing that goes stops before it starts or waits for
    struct JournalRead
    {
        QMutex mutex;
        bool wanted = true;
        std::unique_ptr<SyncJournalDb::FolderRecords> records;
    };

    void finish(State state);
    void journalRecordsRead();
    void finishWhenAllIn();

    QString _localPath;
    State _state = State::Running;
    // the listing's own outcome while the journal's records are still being read
    std::optional<State> _listed;
    QSharedPointer<JournalRead> _journalRead;
    bool _journalReadPending = false;
    QString _errorString;
    bool _childIgnored = false;
    bool _retryLater = false;
    QVector<LocalInfo> _entries;
    SpilledLocalEntries _spilled;
    qsizetype _entryCount = 0;
    QList<SyncFileItemPtr> _ignoredItems;
};

} // namespace Quarn
