#include "propagateremotedelete.h"

#include "account.h"
#include "asserts.h"
#include "discoveryphase.h"
#include "logger.h"
#include "propagatedownload.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "remotefoldercheck.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

#include <utility>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "brelmont.sync.propagator.remotedelete", QtInfoMsg)

PropagateRemoteDelete::PropagateRemoteDelete(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_path;
    qCInfo(lcPermanentLog) << "delete" << _item->_path << _item->_discoveryTrace;

    if (propagator()->_abortPending) {
        return;
    }

    if (_item->isDirectory() && propagator()->hasMoveOutOfFolderNotMade(_item->_path)) {
        doneMoveOutNotMade();
        return;
    }

    if (_item->_e2eMangledName.isEmpty() && !_item->isEncrypted()) {
        if (_item->isDirectory() && changedOnServerSinceLastSync()) {
            // The ETag discovery saw is not the one of the last sync: something below the folder changed on the
            // server. The folder goes only when a listing shows that all of it is still as the journal knows it.
            qCInfo(lcPropagateRemoteDelete)
                << "changed on the server since the last sync, listing it first" << _item->_path;
            _checkedAgain = true;
            propagator()->_activeJobList.append(this);
            checkFolderAgain();
            return;
        }
        createDeleteJob(_item->_path);
        return;
    }

    if (!_item->_e2eMangledName.isEmpty()) {
        // inside an encrypted folder: the folder's metadata names the item
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
    } else {
        // the encrypted top folder itself
        _deleteEncryptedHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    }
    connect(_deleteEncryptedHelper, &BasePropagateRemoteDeleteEncrypted::finished, this,
        &PropagateRemoteDelete::slotEncryptedDeleteFinished);
    propagator()->_activeJobList.append(this);
    _deleteEncryptedHelper->start();
}

void PropagateRemoteDelete::slotEncryptedDeleteFinished(bool success)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    if (success) {
        done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        return;
    }

    auto status = SyncFileItem::NormalError;
    const auto networkError = _deleteEncryptedHelper->networkError();
    if (networkError != QNetworkReply::NoError && networkError != QNetworkReply::ContentNotFoundError) {
        status = classifyNetworkError(networkError, _item->_httpResultCode, &p->_anotherSyncNeeded);
    }
    QString error = _deleteEncryptedHelper->errorString();
    if (error.isEmpty()) {
        error = tr("Could not delete %1 in the end-to-end encrypted folder.").arg(_item->_path);
    }
    done(status, error, ErrorCategory::GenericError);
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename, const QByteArray &etag)
{
    auto *p = propagator();
    QString remoteFilename = filename;
    const auto &vfs = p->syncOptions()._vfs;
    if (_item->_type == ROdidEnums::ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix
        && !vfs->fileSuffix().isEmpty() && remoteFilename.endsWith(vfs->fileSuffix())) {
        // the server knows the placeholder without its suffix
        remoteFilename.chop(vfs->fileSuffix().size());
    }

    const bool wantsPermanentDeletion
        = _item->_synchronizationOptions == SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_path << "remote" << remoteFilename
                                    << "wantsPermanentDeletion" << (wantsPermanentDeletion ? "true" : "false");

    const QString remotePath = p->fullRemotePath(remoteFilename);
    QMap<QByteArray, QByteArray> headers;
    if (_item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
        // The lock names the resource the request goes to: the full server path, not the one below the sync root.
        const QUrl resource = Utility::concatUrlPath(p->account()->davUrl(), remotePath);
        headers[QByteArrayLiteral("If")] = QByteArrayLiteral("<") + resource.toEncoded()
            + QByteArrayLiteral("> (<opaquelocktoken:") + _item->_lockToken.toUtf8() + QByteArrayLiteral(">)");
    }

    if (const QByteArray expected = etag.isEmpty() ? _item->_etag : etag; !expected.isEmpty()) {
        // Removed only as it was seen: a folder whose content changed on the server since then, or a file written
        // there meanwhile, stays.
        headers[QByteArrayLiteral("If-Match")] = '"' + expected + '"';
    }

    _job = new DeleteJob(p->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job, &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

QString PropagateRemoteDelete::journalPathOf(const QString &path) const
{
    return _item->_initialPath + path.mid(_item->_path.size());
}

bool PropagateRemoteDelete::changedOnServerSinceLastSync() const
{
    SyncJournalFileRecord record;
    if (!propagator()->_journal->getFileRecord(_item->_initialPath, &record)) {
        return true;
    }
    // A folder recorded without an etag of the server's was never listed as it is there now.
    return !record.isValid() || record._etag != _item->_etag
        || (_item->isDirectory() && (record._etag.isEmpty() || record._etag == "_invalid_"));
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    if (_check) {
        _check->abort();
    }
    if (_probe) {
        disconnect(_probe, nullptr, this, nullptr);
        abortRequest(_probe, Synchronous);
    }
    abortRequest(_job, abortType);
}

void PropagateRemoteDelete::checkFolderAgain()
{
    auto *check = new RemoteFolderCheck(
        propagator(), _item->_path, [this](const QString &path) { return journalPathOf(path); }, this);
    _check = check;
    connect(check, &RemoteFolderCheck::finished, this, [this, check](RemoteFolderCheck::Outcome outcome) {
        _check = nullptr;
        check->deleteLater();
        propagator()->_activeJobList.removeOne(this);
        switch (outcome) {
        case RemoteFolderCheck::Outcome::Gone:
            finishRemoved();
            return;
        case RemoteFolderCheck::Outcome::Changed:
            doneChangedOnServer();
            return;
        case RemoteFolderCheck::Outcome::Unchanged:
            // what changed its ETag was this client's own doing
            qCInfo(lcPropagateRemoteDelete) << "nothing new below" << _item->_path << "on the server, removing it";
            createDeleteJob(_item->_path, check->listedEtag());
            return;
        }
    });
    check->start();
}

void PropagateRemoteDelete::doneChangedOnServer()
{
    // Nothing is removed, and the next run (which the server's change brings about) lists it again and decides
    // anew with what is there now.
    qCInfo(lcPropagateRemoteDelete) << "not removed, changed on the server since discovery" << _item->_path;
    // The folders above it are recorded under the names this run gave them (a folder above moved in this run):
    // those are the ones the next run must list to come to it.
    leaveToTheNextRun();
    // That next run comes now: the server's change was seen already, and no poll of the server would start it.
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError,
        tr("%1 changed on the server since it was examined; it is not deleted there now and will be looked at again "
           "in the next sync.")
            .arg(_item->_path),
        ErrorCategory::GenericError);
}

void PropagateRemoteDelete::doneMoveOutNotMade()
{
    // What was moved out of the folder here is still in it on the server, and nowhere else there: removed now, it
    // would be gone from the server (and from the other devices) while only this one holds it. The folder stays
    // until a later run makes the moves; what kept them from being made brings that run about.
    qCInfo(lcPropagateRemoteDelete) << "not removed, a move out of it was not made" << _item->_path;
    leaveToTheNextRun();
    done(SyncFileItem::SoftError,
        tr("%1 is not deleted on the server yet: what was moved out of it is not at its new place there; the next "
           "sync tries again.")
            .arg(_item->_path),
        ErrorCategory::GenericError);
}

void PropagateRemoteDelete::leaveToTheNextRun()
{
    auto *journal = propagator()->_journal;
    if (_item->_initialPath != _item->_path && !journal->deleteFileRecord(_item->_initialPath, true)) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_initialPath;
    }
    journal->schedulePathForRemoteDiscovery(_item->_path);
}

void PropagateRemoteDelete::doneFailed(
    SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    if (_item->_initialPath != _item->_path) {
        // Below a folder moved in this run: its records follow the folder to the new name, where the next run meets
        // the item and removes it again as it was seen. That run lists the folder again, and the folders above it;
        // a file's record keeps the ETag it was seen with.
        const QString &path = _item->_path;
        propagator()->_journal->schedulePathForRemoteDiscovery(
            _item->isDirectory() ? path : path.left(path.lastIndexOf(QLatin1Char('/'))));
    }
    done(status, errorString, category);
}

void PropagateRemoteDelete::doneRemovalForbidden()
{
    // The server keeps the item whatever this client asks: it is taken from the server again, as if new there.
    qCInfo(lcPropagateRemoteDelete) << "the server does not allow removing" << _item->_path << ", restoring it";
    auto *p = propagator();
    if (!p->_journal->deleteFileRecord(_item->_initialPath, true)) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_initialPath;
    }
    p->_journal->schedulePathForRemoteDiscovery(_item->_path);
    p->_journal->commit(QStringLiteral("Remote Remove refused"));
    p->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError,
        tr("The server does not allow deleting %1; it is restored here in the next sync.").arg(_item->_path),
        ErrorCategory::GenericError);
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    auto *p = propagator();
    QNetworkReply *reply = takeRemoteReply(_job);
    if (!reply) {
        return;
    }
    const QNetworkReply::NetworkError err = reply->error();

    if (_item->_httpResultCode == 412 && !std::exchange(_checkedAgain, true)) {
        // One more look: an item gone meanwhile is removed as asked for (a server may answer a condition on a
        // missing item so), and a folder's ETag changes with anything below it, also with this run's own moves
        // out of it, which its listing tells from changes of others.
        qCInfo(lcPropagateRemoteDelete) << "changed on the server since discovery, looking again" << _item->_path;
        p->_activeJobList.append(this);
        if (_item->isDirectory()) {
            checkFolderAgain();
            return;
        }
        auto *probe = new RequestEtagJob(p->account(), p->fullRemotePath(_item->_path), this);
        connect(probe, &RequestEtagJob::finishedWithResult, this, [this](const HttpResult<QByteArray> &result) {
            propagator()->_activeJobList.removeOne(this);
            if (!result && result.error().code == 404) {
                finishRemoved();
            } else {
                doneChangedOnServer();
            }
        });
        _probe = probe;
        probe->start();
        return;
    }
    if (_item->_httpResultCode == 412) {
        doneChangedOnServer();
        return;
    }

    if (_item->_httpResultCode == 403) {
        doneRemovalForbidden();
        return;
    }

    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const auto status = classifyNetworkError(err, _item->_httpResultCode, &p->_anotherSyncNeeded);
        doneFailed(status, _job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }

    // Gone from the server either way: that is what was asked for.
    if (_item->_httpResultCode != 204 && _item->_httpResultCode != 404) {
        doneFailed(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(_item->_httpResultCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    finishRemoved();
}

void PropagateRemoteDelete::finishRemoved()
{
    auto *p = propagator();
    if (!p->_journal->deleteFileRecord(_item->_initialPath, _item->isDirectory())) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << _item->_initialPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_initialPath),
            ErrorCategory::GenericError);
        return;
    }
    p->_journal->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success);
}

} // namespace Quarn
