#include "propagateremotedelete.h"

#include "account.h"
#include "asserts.h"
#include "logger.h"
#include "propagatedownload.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QLoggingCategory>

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

    if (_item->_e2eMangledName.isEmpty() && !_item->isEncrypted()) {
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

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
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

    _job = new DeleteJob(p->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job, &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    abortRequest(_job, abortType);
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    auto *p = propagator();
    QNetworkReply *reply = takeRemoteReply(_job);
    if (!reply) {
        return;
    }
    const QNetworkReply::NetworkError err = reply->error();

    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const auto status = classifyNetworkError(err, _item->_httpResultCode, &p->_anotherSyncNeeded);
        done(status, _job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }

    // Gone from the server either way: that is what was asked for.
    if (_item->_httpResultCode != 204 && _item->_httpResultCode != 404) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(_item->_httpResultCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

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
