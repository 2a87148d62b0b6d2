#pragma once

#include "discoveryphase.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

namespace Quarn {

// One local folder listed on the global thread pool for a directory job, and kept until the job takes it: a folder
// can be listed before its job exists.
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

Q_SIGNALS:
    // The listing is done (in any state); emitted once.
    void done();

private:
    void finish(State state);

    QString _localPath;
    State _state = State::Running;
    QString _errorString;
    bool _childIgnored = false;
    bool _retryLater = false;
    QVector<LocalInfo> _entries;
    SpilledLocalEntries _spilled;
    qsizetype _entryCount = 0;
    QList<SyncFileItemPtr> _ignoredItems;
};

} // namespace Quarn
