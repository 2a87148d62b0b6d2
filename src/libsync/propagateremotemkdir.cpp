#include "propagateremotemkdir.h"

#include "account.h"
#include "deletejob.h"
#include "filesystem.h"
#include "logger.h"
#include "lscoljob.h"
#include "networkjobs.h"
#include "propagatedownload.h"
#include "propfindjob.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "brelmont.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::finish(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    propagator()->_activeJobList.removeOne(this);
    done(status, errorString, category);
}

void PropagateRemoteMkdir::start()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }

    if (_item->isEncrypted() || hasEncryptedAncestor()) {
        // A plain folder there would be missing from the encrypted metadata; nothing is sent.
        qCWarning(lcPropagateRemoteMkdir) << "No folder creation in end-to-end encrypted folders:" << _item->_path;
        done(SyncFileItem::NormalError,
            tr("%1 lies in an end-to-end encrypted folder, which this client cannot change yet.").arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }

    p->_activeJobList.append(this);
    if (!_deleteExisting) {
        slotMkdir();
        return;
    }

    // A file of the folder's name goes first; whether it went is not examined: the MKCOL tells.
    qCInfo(lcPermanentLog) << "delete" << _item->_path;
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_item->_path), {}, this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotMkdir);
    job->start();
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (abortType == Asynchronous) {
        Q_EMIT abortFinished();
    }
}

void PropagateRemoteMkdir::slotMkdir()
{
    auto *p = propagator();

    if (!_item->_initialPath.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_initialPath != _item->_renameTarget) {
        const QString from = p->fullLocalPath(p->adjustRenamedPath(_item->_initialPath));
        const QString to = p->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(from, to, &renameError)) {
            finish(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        Q_EMIT p->touchedFile(from);
        Q_EMIT p->touchedFile(to);
    }

    const qsizetype slash = _item->_path.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash >= 0 ? _item->_path.left(slash) : QString();
    SyncJournalFileRecord parentRecord;
    if (!p->_journal->getFileRecord(parentPath, &parentRecord)) {
        finish(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }
    slotStartMkcolJob();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << _item->_path;
    auto *job = new MkColJob(p->account(), p->fullRemotePath(_item->_path), this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    QNetworkReply *reply = _job ? _job->reply() : nullptr;
    if (!reply) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }
    const QNetworkReply::NetworkError err = reply->error();
    _item->_httpResultCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimestamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();
    _item->_fileId = reply->rawHeader("KQ-FileId");

    // The request's error text belongs to the item only when the item fails with it.
    const QString jobErrorString = err == QNetworkReply::NoError ? QString() : _job->errorString();
    qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString << jobErrorString;

    const QString jobHttpReasonPhraseString = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString jobPath = _job->path();
    finalizeMkColJob(err, jobHttpReasonPhraseString, jobPath, jobErrorString);
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &jobHttpReasonPhraseString,
    const QString &jobPath, const QString &jobErrorString)
{
    auto *p = propagator();
    if (_item->_httpResultCode == 405) {
        // Something of this name exists; the properties tell whether it is a folder.
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
        readBackProperties(jobPath, true);
        return;
    }
    if (err != QNetworkReply::NoError) {
        const auto status = classifyNetworkError(err, _item->_httpResultCode, &p->_anotherSyncNeeded);
        done(status, jobErrorString, errorCategoryFromNetworkError(err));
        return;
    }
    if (_item->_httpResultCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpResultCode)
                .arg(jobHttpReasonPhraseString),
            ErrorCategory::GenericError);
        return;
    }
    readBackProperties(jobPath, false);
}

void PropagateRemoteMkdir::readBackProperties(const QString &jobPath, bool existedBefore)
{
    auto *p = propagator();
    p->_activeJobList.append(this);
    auto *propfind = new PropfindJob(p->account(), jobPath, this);
    const QByteArray kq = QByteArray(kqPropertyNamespace) + ':';
    const QByteArray bm = QByteArray(bmPropertyNamespace) + ':';
    QList<QByteArray> properties { kq + "share-types", kq + "permissions", bm + "is-mount-root" };
    if (existedBefore) {
        // a file has a length, a folder none
        properties << QByteArrayLiteral("getcontentlength");
    }
    propfind->setProperties(properties);
    connect(propfind, &PropfindJob::result, this,
        [this, existedBefore](const QVariantMap &values) { propertiesReceived(values, existedBefore); });
    connect(propfind, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        finish(SyncFileItem::NormalError, QString(),
            errorCategoryFromNetworkError(reply ? reply->error() : QNetworkReply::UnknownNetworkError));
    });
    propfind->start();
}

void PropagateRemoteMkdir::propertiesReceived(const QVariantMap &values, bool existedBefore)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    if (existedBefore && !values.value(QStringLiteral("getcontentlength")).toString().isEmpty()) {
        // A file stands where the folder should be: recording a folder would hide it from every later run.
        qCWarning(lcPropagateRemoteMkdir)
            << "A file exists on the server where the folder" << _item->_path << "should be created";
        done(SyncFileItem::NormalError,
            tr("The folder %1 cannot be created on the server because a file of that name exists there.")
                .arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }

    const auto algorithm = p->account()->serverHasMountRootProperty() ? RemotePermissions::ByMountRootProperty
                                                                      : RemotePermissions::WithoutMountRootProperty;
    _item->_remotePerm = RemotePermissions::fromServerString(
        values.value(QStringLiteral("permissions")).toString(), algorithm, values);
    _item->_sharedByMe = !values.value(QStringLiteral("share-types")).toString().isEmpty();
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::Shared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    success();
}

void PropagateRemoteMkdir::success()
{
    // The folder's record holds its file id but no etag: the next sync lists it.
    SyncFileItem itemCopy(*_item);
    itemCopy._etag.clear();
    const auto result = propagator()->updateMetadata(itemCopy, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success);
}

} // namespace Quarn
