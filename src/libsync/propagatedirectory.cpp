#include "propagatedirectory.h"

#include "corvelpropagator.h"
#include "filesystem.h"
#include "propagatorjobs.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDirectory, "brelmont.sync.propagator.directory", QtInfoMsg)

PropagateDirectory::PropagateDirectory(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _firstJob(propagator->createJob(item))
    , _subJobs(propagator)
{
    if (_firstJob) {
        connect(_firstJob.get(), &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _firstJob->setAssociatedComposite(&_subJobs);
    }
    connect(&_subJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory() = default;

void PropagateDirectory::increaseAffectedCount()
{
    ROD_ASSERT(_firstJob);
    if (_firstJob) {
        _firstJob->_item->_affectedCount++;
    }
}

void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    // the folder's own removal job keeps the list of paths that go to the trash
    if (auto *remove = qobject_cast<PropagateLocalRemove *>(_firstJob.get())) {
        remove->addClientTrashPath(propagator()->fullLocalPath(item->_path));
    }
}

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    // a folder job that must finish first holds back its siblings while it runs
    if (_firstJob && _firstJob->parallelism() != FullParallelism) {
        return WaitForFinished;
    }
    if (_subJobs.parallelism() != FullParallelism) {
        return WaitForFinished;
    }
    return FullParallelism;
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished" << _item->_path;
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    if (_firstJob && _firstJob->_state == NotYetStarted) {
        const bool started = _firstJob->scheduleSelfOrChild();
        qCDebug(lcDirectory) << (started ? "folder first job has more work to do" : "folder first job is done");
        return started;
    }
    if (_firstJob && _firstJob->_state == Running) {
        // no child starts before the folder's own job has ended
        qCDebug(lcDirectory) << "first job is running";
        return false;
    }

    const bool started = _subJobs.scheduleSelfOrChild();
    qCDebug(lcDirectory) << (started ? "folder child jobs have more work to do" : "folder child jobs are done");
    return started;
}

void PropagateDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_firstJob) {
        // the folder's own job is always stopped at once
        _firstJob->abort(Synchronous);
    }
    if (abortType == Asynchronous) {
        connect(&_subJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished, Qt::UniqueConnection);
    }
    _subJobs.abort(abortType);
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    _firstJob.release()->deleteLater();

    if (status != SyncFileItem::Success && status != SyncFileItem::Restoration && status != SyncFileItem::Conflict) {
        if (_state != Finished) {
            // the folder's own job failed: its children are not attempted in this run
            scheduleSourcesOfMovesBelow();
            abort(Synchronous);
            _state = Finished;
            qCInfo(lcPropagator) << "PropagateDirectory::slotFirstJobFinished"
                                 << "emit finished" << status;
            Q_EMIT finished(status);
        }
        return;
    }

    propagator()->scheduleNextJob();
}

namespace {

// The items of the jobs and tasks of a composite that have not started yet, and of those below them.
void collectPendingItems(const PropagatorCompositeJob &composite, SyncFileItemVector &items)
{
    items.append(composite._pendingTasks);
    for (auto *job : composite._pendingJobs) {
        if (auto *directory = qobject_cast<PropagateDirectory *>(job)) {
            items.append(directory->_item);
            collectPendingItems(directory->_subJobs, items);
        } else if (auto *itemJob = qobject_cast<PropagateItemJob *>(job)) {
            items.append(itemJob->_item);
        }
    }
}

} // namespace

void PropagateDirectory::scheduleSourcesOfMovesBelow()
{
    auto *p = propagator();
    if (!p || !p->_journal) {
        return;
    }
    // A move into this folder from elsewhere is not made now. The folder it comes from may be recorded already
    // with the ETag the server lists for it, which no longer counts the moved item: the next run lists it again
    // and finds the move anew, rather than taking the item's server side from the journal. That run comes soon:
    // the server's change was seen already, nothing else may bring one about.
    const QString below = _item->_initialPath + QLatin1Char('/');
    SyncFileItemVector items;
    collectPendingItems(_subJobs, items);
    for (const auto &item : std::as_const(items)) {
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME && !item->_initialPath.isEmpty()
            && !item->_initialPath.startsWith(below)) {
            qCInfo(lcDirectory) << "move of" << item->_initialPath << "to" << item->destination()
                                << "not made: its source's folder is listed again in the next run";
            p->_journal->schedulePathForRemoteDiscovery(item->_initialPath);
            p->_anotherSyncNeeded = true;
        }
    }
}

bool PropagateDirectory::moveRecordsBelowOldName()
{
    auto *p = propagator();
    const QString below = _item->_initialPath + QLatin1Char('/');
    QStringList kept;
    for (const auto &removal : std::as_const(p->_pendingFolderRemovals)) {
        if (removal.startsWith(below)) {
            kept.append(removal);
        }
    }
    return p->moveRecordsLeftBelowMovedFolder(
        _item->_initialPath, _item->_renameTarget, CorvelPropagator::RecordOfTheFolder::Drop, kept);
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    // Once a renamed folder's move is made, nothing is left under its old name, whether or not all went well below
    // it: but for the records of a folder below that this run removes later.
    if (!_item->isEmpty() && _item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME
        && _item->_status == SyncFileItem::Success && _item->_initialPath != _item->_renameTarget) {
        if (!propagator()->_journal || !moveRecordsBelowOldName()) {
            qCWarning(lcDirectory) << "could not move the records below" << _item->_initialPath << "in the local DB";
            _state = Finished;
            status = _item->_status = SyncFileItem::FatalError;
            _item->_errorString = tr("Could not delete file %1 from local DB").arg(_item->_initialPath);
            qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                                 << "emit finished" << status;
            Q_EMIT finished(status);
            return;
        }
    }

    if (!_item->isEmpty() && status == SyncFileItem::Success) {
        auto *p = propagator();
        _item->_hasCaseClashChild = _item->_hasCaseClashChild || _subJobs._hasCaseClashChild;
        _item->_hasInvalidNameChild = _item->_hasInvalidNameChild || _subJobs._hasInvalidNameChild;

        if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
            const QString path = p->fullLocalPath(_item->destination());
            if (_item->_modtime <= 0) {
                status = _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("Error updating metadata due to invalid modification time");
                qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_path;
                // an invalid time is never written to the disk: the folder keeps the time it got when created
            } else {
                qCDebug(lcDirectory) << "setModTime" << path << _item->_modtime;
                FileSystem::setModTime(path, _item->_modtime);
            }
        }

        if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME
            || _item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
            || _item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA) {
            QStringList paths { p->fullLocalPath(_item->_path) };
            if (!_item->_renameTarget.isEmpty()) {
                paths << p->fullLocalPath(_item->_renameTarget);
            }
            const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite();
            for (const auto &path : std::as_const(paths)) {
                if (!FileSystem::fileExists(path)) {
                    continue;
                }
                if (!readOnly) {
                    qCDebug(lcDirectory) << "permissions changed: old permissions" << QFileInfo(path).permissions();
                }
                const bool changed = FileSystem::setFolderPermissions(path,
                    readOnly ? FileSystem::FolderPermissions::ReadOnly : FileSystem::FolderPermissions::ReadWrite);
                Q_EMIT p->touchedFile(path);
                if (!changed) {
                    _item->_status = SyncFileItem::NormalError;
                    qCWarning(lcDirectory) << "exception when checking parent folder access rights" << path;
                    _item->_errorString
                        = tr("The folder %1 cannot be made read-only: %2")
                              .arg(readOnly ? _item->_path : path, tr("its permissions could not be changed"));
                } else if (!readOnly) {
                    qCDebug(lcDirectory) << "applied new permissions" << QFileInfo(path).permissions();
                }
            }

            if (!_item->_hasCaseClashChild && !_item->_hasInvalidNameChild) {
                const auto result = p->updateMetadata(*_item);
                if (!result) {
                    status = _item->_status = SyncFileItem::FatalError;
                    _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
                    qCWarning(lcDirectory)
                        << "Error writing to the database for file" << _item->_path << "with" << result.error();
                } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                    _item->_status = SyncFileItem::SoftError;
                    _item->_errorString = tr("File is currently in use");
                }
            }
        }
    }
    _state = Finished;
    qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                         << "emit finished" << status;
    Q_EMIT finished(status);
}

} // namespace Quarn
