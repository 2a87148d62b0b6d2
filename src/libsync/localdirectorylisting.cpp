#include "localdirectorylisting.h"

#include <QThreadPool>

namespace Quarn {

LocalDirectoryListing::LocalDirectoryListing(DiscoveryPhase *phase, const QString &localPath, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
{
    auto *job = new DiscoverySingleLocalDirectoryJob(phase->_account, phase->_localRoot + localPath,
        phase->_options._vfs.data(), phase->_filesystemPermissionsReliable, nullptr);
    job->setEntriesHeldAtMost(phase->_options._entriesHeldAtMost);
    job->setBytesAtMost(phase->_options._bytesHeldAtMost, phase->_options._spillBytesAtMost);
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
