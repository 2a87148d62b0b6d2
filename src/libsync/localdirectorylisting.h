#pragma once

#include "discoveryphase.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

namespace Quarn {

// One local folder listed on the global thread pool for a directory job, together with the journal records of its
// direct children, and kept until the job takes it: a folder can be listed before its job exists.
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
    };
    Q_ENUM(State)

    // Starts at once. localPath and journalPath are relative to the sync folder.
    LocalDirectoryListing(
        DiscoveryPhase *phase, const QString &localPath, const QString &journalPath, QObject *parent = nullptr);

    [[nodiscard]] const QString &localPath() const { return _localPath; }
    [[nodiscard]] const QString &journalPath() const { return _journalPath; }
    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] bool isDone() const { return _state != State::Running; }
    [[nodiscard]] const QString &errorString() const { return _errorString; }
    // An entry was left out by the listing itself.
    [[nodiscard]] bool childIgnored() const { return _childIgnored; }

    // What the listing found; valid once done.
    QVector<LocalInfo> takeEntries() { return std::move(_entries); }
    [[nodiscard]] qsizetype entryCount() const { return _entries.size(); }
    // Entries left out by the listing as ignored items, named by their full local path.
    QList<SyncFileItemPtr> takeIgnoredItems() { return std::move(_ignoredItems); }
    // The journal records of the direct children with their names, unless the read failed or the journal's file
    // records were written since the listing started (they must be read again then).
    std::optional<DiscoveryJournalRecords> takeJournalRecords();

Q_SIGNALS:
    // The listing is done (in any state); emitted once.
    void done();

private:
    void finish(State state);

    DiscoveryPhase *_phase;
    QString _localPath;
    QString _journalPath;
    State _state = State::Running;
    QString _errorString;
    bool _childIgnored = false;
    QVector<LocalInfo> _entries;
    QList<SyncFileItemPtr> _ignoredItems;
    QSharedPointer<DiscoveryJournalRecords> _journalRecords;
    quint64 _journalWriteCountAtStart = 0;
};

} // namespace Quarn
