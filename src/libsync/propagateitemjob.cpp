/*
 * Carries the life cycle shared by jobs that propagate one sync item, while derived classes supply
 * the work in start. scheduleSelfOrChild moves a job from NotYetStarted to Running, and done moves
 * it to Finished, settles the item's status, updates the journal's blacklist and then informs the
 * propagator and the listeners. Several helpers may call done themselves, so a caller must return
 * once such a helper signals that the job has ended. The item and the propagator's active job list
 * are the state these steps share.
 */
#include "propagateitemjob.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "corvelpropagator.h"
#include "discoverymoves.h"
#include "errorblacklist.h"
#include "filesystem.h"
#include "syncjournaldb.h"

#include <QNetworkRequest>

namespace Quarn {

// The base class and _item have to be initialised before the body runs, because
// hasEncryptedAncestor reads the propagator and the item's path.
PropagateItemJob::PropagateItemJob(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // A job in an encrypted folder changes the folder's metadata: nothing after it may run meanwhile.
    _parallelism = (_item->isEncrypted() || hasEncryptedAncestor()) ? WaitForFinished : FullParallelism;
}

// Takes the raw pointer off the active list, which would otherwise dangle. removeAll also covers a
// job that was appended more than once.
PropagateItemJob::~PropagateItemJob()
{
    // null while the propagator itself is being torn down
    if (auto *p = propagator()) {
        p->_activeJobList.removeAll(this);
    }
}

// A missing propagator or journal, a failed look-up and an invalid record all count as "no
// encrypted ancestor".
bool PropagateItemJob::hasEncryptedAncestor() const
{
    auto *p = propagator();
    if (!p || !p->_journal) {
        return false;
    }
    SyncJournalFileRecord record;
    return p->_journal->findEncryptedAncestorForRecord(_item->_path, &record) && record.isValid()
        && record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    // Refuses a job that is running or finished, which keeps start to a single call.
    if (_state != NotYetStarted) {
        return false;
    }
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by"
                         << this;
    // Set before start, because start may reach done directly; setting it afterwards would
    // overwrite Finished with Running.
    _state = Running;
    // runs at once, so the job may have finished when this returns
    start();
    return true;
}

// The order matters: the client report looks at the status as passed in, then restoration and
// abort may rewrite it, and the blacklist, the signals and the final abort go by the rewritten
// one.
void PropagateItemJob::done(SyncFileItem::Status statusArg, const QString &errorString, ErrorCategory category)
{
    auto *p = propagator();
    _state = Finished;
    _item->_status = statusArg;

    // client status report
    if (p && p->account()) {
        const auto &account = p->account();
        const bool upload = _item->_direction == SyncFileItem::Up;
        const auto code = _item->_httpResultCode;
        // A name clash on upload reports nothing, and its HTTP code is not looked at either.
        if (_item->_status == SyncFileItem::FileNameClash) {
            if (!upload) {
                account->reportClientStatus(ClientStatusReportingStatus::DownloadConflictInvalidCharacters);
            }
        } else if (_item->_status == SyncFileItem::FileNameInvalid) {
            account->reportClientStatus(ClientStatusReportingStatus::DownloadConflictInvalidCharacters);
        } else if (code != 0 && code != 200 && code != 201 && code != 204) {
            // Codes 0, 200, 201 and 204 do not get here; a download that ended with 404 is
            // reported as DownloadServerError.
            if (!upload) {
                account->reportClientStatus(ClientStatusReportingStatus::DownloadServerError);
            } else if ((code == 400 || code == 415) && !_item->_serverExceptionName.isEmpty()
                && !_item->_serverExceptionMessage.isEmpty()
                && _item->_serverExceptionName.contains(QStringLiteral("UnsupportedMediaType"))
                && _item->_serverExceptionMessage.contains(QStringLiteral("virus"), Qt::CaseInsensitive)) {
                // Needs the code, the exception name and the message together: a 415 with
                // "UnsupportedMediaType" and "Virus found" counts, while a 415 with an empty
                // message is an UploadServerError.
                account->reportClientStatus(ClientStatusReportingStatus::UploadVirusDetected);
            } else {
                account->reportClientStatus(ClientStatusReportingStatus::UploadServerError);
            }
        }
    }

    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict) {
            _item->_status = SyncFileItem::Restoration;
        } else {
            //: %1 is the generic error string, the file restoration error (%2) will be appended here
            _item->_errorString = tr("%1. Restoration failed: %2").arg(_item->_errorString, errorString);
        }
    } else if (_item->_errorString.isEmpty()) {
        // An error text already in the item wins over the argument, which is why endStalled clears
        // the text before it calls done.
        _item->_errorString = errorString;
    }

    // A fatal error is softened too, so the check at the end of this method does not call abort
    // again during an abort.
    if (p && p->_abortPending
        && (_item->_status == SyncFileItem::FatalError || _item->_status == SyncFileItem::NormalError)) {
        // errors during an abort are the abort's doing
        _item->_status = SyncFileItem::SoftError;
    }

    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        if (p && p->_journal) {
            blacklistUpdate(p->_journal, *_item);
            if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME && _item->_direction == SyncFileItem::Down
                && !_item->_initialPath.isEmpty()) {
                // The server moved it away from where it still is here. The folders it left may be recorded as
                // the server lists them now, without it: the next run lists them again and finds the move anew.
                p->_journal->schedulePathForRemoteDiscovery(_item->_initialPath);
            }
        }
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        if (_item->_inErrorBlacklist && p && p->_journal) {
            p->_journal->wipeErrorBlacklistEntry(_item->_path);
            // A moved item may be listed under its old path as well, so both entries are wiped.
            if (!_item->_initialPath.isEmpty() && _item->_initialPath != _item->_path) {
                p->_journal->wipeErrorBlacklistEntry(_item->_initialPath);
            }
        }
        break;
    // Other statuses, such as Conflict or FileNameClash, leave the blacklist as it is.
    default:
        break;
    }

    if (p) {
        p->emitItemCompleted(_item, category);
    }
    // keep the item alive through the signal: the receiver may drop this job
    const SyncFileItemPtr item = _item;
    Q_EMIT finished(item->_status);

    // Uses only the locals item and p, since the job may be gone after the signal. The abort comes
    // last, so the failed item is reported before the run is stopped.
    if (item->_status == SyncFileItem::FatalError && p) {
        p->abort();
    }
}

std::optional<PropagateItemJob::MetadataUpdateFailure> PropagateItemJob::metadataUpdateFailure(
    const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &path)
{
    // Tested first, because the result holds a value to dereference only when it is not an error.
    if (!result) {
        return MetadataUpdateFailure { SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()) };
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        return MetadataUpdateFailure { SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(path) };
    }
    return std::nullopt;
}

void PropagateItemJob::endStalled()
{
    // A job that has not started or has already ended is left alone.
    if (_state != Running) {
        return;
    }
    qCWarning(lcPropagator) << "Nothing is under way any more for" << _item->_path << "by" << this
                            << ": its job ends with an error";
    // a late call could not reach the job once it is gone: nothing of it stays running
    abort(Synchronous);
    // Aborting a reply makes it emit finished, and the slot behind that may already have called
    // done; a second call would report the item twice.
    if (_state == Finished) {
        return;
    }
    // the row says why the item stopped, not what the job noted on its way
    _item->_errorString.clear();
    done(SyncFileItem::NormalError,
        tr("%1 was not synced: its sync stopped with nothing left under way. The next sync tries it again.")
            .arg(_item->_path),
        ErrorCategory::GenericError);
}

void PropagateItemJob::doneReplacedItemChangedOnServer()
{
    auto *p = propagator();
    qCInfo(lcPropagator) << "not replaced, changed on the server since discovery" << _item->_path;
    // The journal and the flag are updated before done, whose signal may lead to this job being
    // dropped.
    p->_journal->schedulePathForRemoteDiscovery(_item->_path);
    p->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError,
        tr("%1 changed on the server since it was examined; it is not replaced there now and will be looked at again "
           "in the next sync.")
            .arg(_item->_path),
        ErrorCategory::GenericError);
}

bool PropagateItemJob::renameLocallyAndReadParentRecord(
    QString *parentPath, SyncJournalFileRecord *parentRecord, QString *error)
{
    auto *p = propagator();
    // Without both paths, or when they are equal, there is nothing to rename and only the parent
    // is looked up.
    if (!_item->_initialPath.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_initialPath != _item->_renameTarget) {
        // The source is where the item lies now. If folder A became B earlier in the run, an item
        // going from A/x.txt to B/y.txt is renamed from B/x.txt.
        const QString from = p->fullLocalPath(p->moves().pathAfterMovesCarriedOut(_item->_initialPath));
        const QString to = p->fullLocalPath(_item->_renameTarget);
        if (!FileSystem::rename(from, to, error)) {
            return false;
        }
        Q_EMIT p->touchedFile(from);
        Q_EMIT p->touchedFile(to);
    }

    // "a/b/c.txt" has its last slash at 3 and gives "a/b"; "c.txt" gives -1 and so an empty
    // parent.
    const qsizetype slash = _item->_path.lastIndexOf(QLatin1Char('/'));
    *parentPath = slash > 0 ? _item->_path.left(slash) : QString();
    if (!parentPath->isEmpty() && !p->_journal->getFileRecord(*parentPath, parentRecord)) {
        // The empty text tells the caller that the look-up failed and not the rename. A rename
        // made above stays in place.
        error->clear();
        return false;
    }
    return true;
}

// A null job or reply is accepted, so abort may call this before any request exists. An
// asynchronous abort is still answered then, and its caller does not wait in vain.
void PropagateItemJob::abortRequest(AbstractNetworkJob *job, AbortType abortType)
{
    if (job && job->reply()) {
        job->reply()->abort();
    }
    if (abortType == Asynchronous) {
        Q_EMIT abortFinished();
    }
}

// Needs a live propagator. After a null return done has already run, so the caller must return
// without ending the job again.
QNetworkReply *PropagateItemJob::takeRemoteReply(AbstractNetworkJob *job)
{
    propagator()->_activeJobList.removeOne(this);
    ROD_ASSERT(job);
    QNetworkReply *reply = job ? job->reply() : nullptr;
    if (!reply) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return nullptr;
    }
    // Becomes 0 when no HTTP response arrived, for example after a failed connection; done does
    // not count 0 as a server error.
    _item->_httpResultCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimestamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    return reply;
}

bool PropagateItemJob::doneIfMetadataUpdateFailed(
    const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &path)
{
    const auto failure = metadataUpdateFailure(result, path);
    if (failure) {
        done(failure->status, failure->errorString, ErrorCategory::GenericError);
    }
    // Reads only the local result, because done may have led to the job being dropped. On true the
    // caller must stop.
    return failure.has_value();
}

} // namespace Quarn
