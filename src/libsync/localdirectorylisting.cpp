/*
 * Runs a directory listing on the global thread pool and, where it applies, a journal read of the
 * same folder on the phase's reader, and joins the two into a single done signal. Each side
 * records its result and then calls finishWhenAllIn, which waits for the slower one. The members
 * are touched on the listing's own thread through queued calls; only the JournalRead block is
 * shared between threads, under its mutex.
 */
#include "localdirectorylisting.h"

#include <QMetaObject>
#include <QThreadPool>

namespace Quarn {

LocalDirectoryListing::LocalDirectoryListing(DiscoveryPhase *phase, const QString &localPath, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
{
    auto *job = new DiscoverySingleLocalDirectoryJob(phase->settings().account, phase->settings().localRoot + localPath,
        phase->settings().options._vfs.data(), phase->settings().filesystemPermissionsReliable, nullptr);
    job->setEntriesHeldAtMost(phase->settings().options._entriesHeldAtMost);
    job->setBytesAtMost(phase->settings().options._bytesHeldAtMost, phase->settings().options._spillBytesAtMost);
#ifdef Q_OS_UNIX
    job->setLockList(phase->lockList());
#endif

    // The job reports from its pool thread; everything arrives here queued, in the order it was sent.
    connect(job, &DiscoverySingleLocalDirectoryJob::itemDiscovered, this,
        [this](const SyncFileItemPtr &item) { _ignoredItems.append(item); });
    connect(job, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool ignored) {
        if (ignored) {
            _childIgnored = true;
        }
    });
    // Results are stored before finish is called, because finish may emit done at once and its
    // receivers read them. The count is kept apart so that it outlives takeEntries.
    connect(job, &DiscoverySingleLocalDirectoryJob::finished, this, [this](const QVector<LocalInfo> &entries) {
        _entries = entries;
        _entryCount = _entries.size();
        finish(State::Listed);
    });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedSpilled, this, [this](const SpilledLocalEntries &spilled) {
        _spilled = spilled;
        _entryCount = spilled.entries->count();
        finish(State::Listed);
    });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &message) {
        _errorString = message;
        finish(State::FatalError);
    });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &message) {
        _errorString = message;
        finish(State::NonFatalError);
    });
    connect(job, &DiscoverySingleLocalDirectoryJob::finishedSpillFailed, this,
        [this](const QString &message, bool temporaryFolderAtFault) {
            _errorString = message;
            _retryLater = temporaryFolderAtFault;
            finish(State::SpillFailed);
        });
    QThreadPool::globalInstance()->start(job);

    SyncJournalDb *journal = phase->settings().journal;
    auto ended = phase->journalReadsEnded();
    // Without a journal read the pending flag stays false, and the directory job alone decides
    // when the listing is done.
    if (!journal || *ended || !phase->mergesInNameOrder()) {
        return;
    }
    _journalRead = QSharedPointer<JournalRead>::create();
    _journalReadPending = true;
    // The task shares ownership of the JournalRead block, so its mutex outlives the listing. The
    // raw listing pointer may be used only under that mutex and after wanted was found true.
    phase->journalReader()->start([read = _journalRead, ended, journal, path = localPath.toUtf8(),
                                      heldAtMost = phase->settings().options._entriesHeldAtMost, listing = this] {
        QMutexLocker locker(&read->mutex);
        if (!read->wanted) {
            return;
        }
        // Checked again because the reads may have ended while this task was queued. A skipped or
        // partial read leaves the records empty but is still reported below; otherwise done would
        // never come.
        if (!*ended) {
            auto records = journal->readFilesInPath(path, heldAtMost);
            if (records.readWhole()) {
                read->records = std::make_unique<SyncJournalDb::FolderRecords>(std::move(records));
            }
        }
        // The listing is there while the lock is held.
        QMetaObject::invokeMethod(listing, &LocalDirectoryListing::journalRecordsRead, Qt::QueuedConnection);
    });
}

// Taking the mutex waits for a read that is under way; one that has not begun finds wanted false
// and returns without touching this object.
LocalDirectoryListing::~LocalDirectoryListing()
{
    if (_journalRead) {
        QMutexLocker locker(&_journalRead->mutex);
        _journalRead->wanted = false;
    }
}

std::unique_ptr<SyncJournalDb::FolderRecords> LocalDirectoryListing::takeJournalRecords()
{
    if (!_journalRead || _journalReadPending) {
        return nullptr;
    }
    QMutexLocker locker(&_journalRead->mutex);
    // Moving leaves the pointer null, so a second call yields nothing.
    return std::move(_journalRead->records);
}

void LocalDirectoryListing::journalRecordsRead()
{
    _journalReadPending = false;
    finishWhenAllIn();
}

// The first outcome counts; later ones are ignored.
void LocalDirectoryListing::finish(State state)
{
    if (_listed) {
        return;
    }
    _listed = state;
    finishWhenAllIn();
}

// If the entries arrive first, _listed is Listed while _state stays Running; journalRecordsRead
// then clears the pending flag and this second call emits done. Once _state has changed, further
// calls return early.
void LocalDirectoryListing::finishWhenAllIn()
{
    if (_state != State::Running || !_listed || _journalReadPending) {
        return;
    }
    _state = *_listed;
    Q_EMIT done();
}

} // namespace Quarn
