#include "localdirectorylisting.h"

#include <QThreadPool>

namespace Quarn {

LocalDirectoryListing::LocalDirectoryListing(
    DiscoveryPhase *phase, const QString &localPath, const QString &journalPath, QObject *parent)
    : QObject(parent)
    , _phase(phase)
    , _localPath(localPath)
    , _journalPath(journalPath)
    , _journalWriteCountAtStart(phase->journalWriteCount())
{
    auto *job = new DiscoverySingleLocalDirectoryJob(phase->_account, phase->_localRoot + localPath,
        phase->_options._vfs.data(), phase->_filesystemPermissionsReliable, nullptr);
    _journalRecords = QSharedPointer<DiscoveryJournalRecords>::create();
    job->setJournalRead(phase->journalReader(), journalPath.toUtf8(), _journalRecords);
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
    connect(job, &DiscoverySingleLocalDirectoryJob::finished, this, [this](const QVector<LocalInfo> &entries) {
        _entries = entries;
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
    QThreadPool::globalInstance()->start(job);
}

std::optional<DiscoveryJournalRecords> LocalDirectoryListing::takeJournalRecords()
{
    if (_state != State::Listed || !_journalRecords || !_journalRecords->read
        || _phase->journalWriteCount() != _journalWriteCountAtStart) {
        return std::nullopt;
    }
    auto records = std::move(*_journalRecords);
    _journalRecords.reset();
    return records;
}

void LocalDirectoryListing::finish(State state)
{
    if (_state != State::Running) {
        return;
    }
    _state = state;
    Q_EMIT done();
}

} // namespace Quarn
