#include "propagateremotemove.h"

#include "account.h"
#include "asserts.h"
#include "discoverymoves.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "brelmont.sync.propagator.remotemove", QtInfoMsg)

namespace {
QString parentFolderOf(const QString &path)
{
    return QFileInfo(path).path();
}
} // namespace

PropagateRemoteMove::PropagateRemoteMove(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagatorJob::JobParallelism PropagateRemoteMove::parallelism() const
{
    return _item->isDirectory() ? WaitForFinished : PropagateItemJob::parallelism();
}

void PropagateRemoteMove::start()
{
    using ROdidEnums::ItemTypeDirectory;
    using ROdidEnums::ItemTypeFile;
    using ROdidEnums::ItemTypeVirtualFile;
    using ROdidEnums::ItemTypeVirtualFileDehydration;
    using ROdidEnums::ItemTypeVirtualFileDownload;

    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }

    const QString origin = p->moves().pathAfterMovesCarriedOut(_item->_path);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;

    if (origin == _item->_renameTarget) {
        // The move of a parent folder has moved this item on the server already.
        if (!_item->_e2eMangledName.isEmpty()) {
            const qsizetype slash = _item->_path.lastIndexOf(QLatin1Char('/'));
            const QString parentPath = slash >= 0 ? _item->_path.left(slash) : QString();
            SyncJournalFileRecord parentRecord;
            if (!p->_journal->getFileRecord(parentPath, &parentRecord)) {
                done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
                return;
            }
            const QString remoteParentPath
                = parentRecord._e2eMangledName.isEmpty() ? parentPath : parentRecord.e2eMangledName();
            const qsizetype mangledSlash = _item->_e2eMangledName.lastIndexOf(QLatin1Char('/'));
            const QString encryptedName = mangledSlash >= 0 ? _item->_e2eMangledName.mid(mangledSlash + 1) : QString();
            if (!encryptedName.isEmpty()) {
                _item->_e2eMangledName = remoteParentPath + QLatin1Char('/') + encryptedName;
            }
        }
        finalize();
        return;
    }

    QString remoteSource = p->fullRemotePath(origin);
    QString remoteDestination
        = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_item->_renameTarget));

    const auto itype = _item->_type;
    ROD_ASSERT(itype != ItemTypeVirtualFileDownload && itype != ItemTypeVirtualFileDehydration);

    const auto &vfs = p->syncOptions()._vfs;
    if (vfs && vfs->mode() == Vfs::WithSuffix && !vfs->fileSuffix().isEmpty() && itype != ItemTypeDirectory) {
        // The server never sees the suffix of a placeholder.
        const QString suffix = vfs->fileSuffix();
        const bool sourceHadSuffix = remoteSource.endsWith(suffix);
        const bool destinationHadSuffix = remoteDestination.endsWith(suffix);
        if (sourceHadSuffix) {
            remoteSource.chop(suffix.size());
        }
        if (destinationHadSuffix) {
            remoteDestination.chop(suffix.size());
        }

        // A rename together with a change of hydration: the rename goes to the server, the suffix change is
        // undone locally.
        const QString target = _item->_renameTarget;
        QString alternative = target;
        if (itype == ItemTypeFile) {
            ROD_ASSERT(!sourceHadSuffix && !destinationHadSuffix);
            alternative = target + suffix;
        } else if (itype == ItemTypeVirtualFile) {
            ROD_ASSERT(sourceHadSuffix && destinationHadSuffix);
            if (alternative.endsWith(suffix)) {
                alternative.chop(suffix.size());
            }
        }
        const QString localTarget = p->fullLocalPath(target);
        const QString localAlternative = p->fullLocalPath(alternative);
        if (!FileSystem::fileExists(localTarget) && FileSystem::fileExists(localAlternative)) {
            QString error;
            Q_EMIT p->touchedFile(localAlternative);
            Q_EMIT p->touchedFile(localTarget);
            // never over an entry that appeared meanwhile
            if (!FileSystem::rename(localAlternative, localTarget, &error)) {
                done(SyncFileItem::NormalError,
                    tr("Could not rename %1 to %2, error: %3").arg(alternative, target, error),
                    ErrorCategory::GenericError);
                return;
            }
            qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternative << "to" << target;
        }
    }

    qCDebug(lcPropagateRemoteMove) << remoteSource << remoteDestination;

    // "Overwrite: F": an entry that exists at the new name on the server is never replaced; the server answers 412.
    const QUrl sourceUrl = Utility::concatUrlPath(p->account()->davUrl(), remoteSource);
    _job = new MoveJob(p->account(), sourceUrl, remoteDestination, { { "Overwrite", "F" } }, this);
    connect(_job, &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    p->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    abortRequest(_job, abortType);
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    auto *p = propagator();
    QNetworkReply *reply = takeRemoteReply(_job);
    if (!reply) {
        return;
    }
    const QNetworkReply::NetworkError err = reply->error();

    if (err != QNetworkReply::NoError) {
        const auto status = classifyNetworkError(err, _item->_httpResultCode, &p->_anotherSyncNeeded);

        // The server did not take the move: the local entry gets its old name back, unless something took it.
        // What the run found below it on the server (the other device's work, moved or made there) was to be
        // carried out under the new name and is not: the next run lists the old name and the folders above it
        // again, whose records this run wrote or would write with the server's ETags.
        p->_journal->schedulePathForRemoteDiscovery(_item->_initialPath);
        const QString targetFile = p->fullLocalPath(_item->_renameTarget);
        const QString oldFile = p->fullLocalPath(_item->_initialPath);
        QString restoreError;
        bool restored = false;
        if (_item->_httpResultCode == 409 && !QFileInfo::exists(parentFolderOf(oldFile))
            && FileSystem::fileExists(targetFile)) {
            // The destination's folder is gone on the server (the other device moved or removed it), and the folder
            // the entry came from was moved away here: it is made again, so that the entry goes back to where the
            // server keeps it. Left at its new name, every later run would try the same move and fail; back at its
            // old one, the next run finds the server's layout and settles, whatever was moved away here is found
            // again where it went.
            if (!QDir().mkpath(parentFolderOf(oldFile))) {
                qCWarning(lcPropagateRemoteMove) << "Could not make the folder again" << parentFolderOf(oldFile);
            }
        }
        {
            FileSystem::FilePermissionsRestore keepOldFolderWritable(
                parentFolderOf(oldFile), FileSystem::FolderPermissions::ReadWrite);
            FileSystem::FilePermissionsRestore keepTargetFolderWritable(
                parentFolderOf(targetFile), FileSystem::FolderPermissions::ReadWrite);
            Q_EMIT p->touchedFile(targetFile);
            Q_EMIT p->touchedFile(oldFile);
            restored = FileSystem::rename(targetFile, oldFile, &restoreError);
        }
        if (!restored) {
            qCWarning(lcPropagateRemoteMove)
                << "Could not MOVE file" << oldFile << " to" << targetFile << " with error:" << _job->errorString()
                << " and failed to restore it !" << restoreError;
        } else {
            qCWarning(lcPropagateRemoteMove)
                << "Could not MOVE file" << oldFile << " to" << targetFile << " with error:" << _job->errorString()
                << " and successfully restored it.";
            SyncFileItem restoredItem(*_item);
            restoredItem._renameTarget = _item->_initialPath;
            const auto result = p->updateMetadata(restoredItem, Vfs::AllMetadata);
            if (doneIfMetadataUpdateFailed(result, restoredItem._path)) {
                return;
            }
            p->_journal->commit(QStringLiteral("Remote Rename"));
        }
        done(status, _job->errorString(), ErrorCategory::GenericError);
        return;
    }

    if (_item->_httpResultCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpResultCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    finalize();
}

void PropagateRemoteMove::finalize()
{
    auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;

    SyncJournalFileRecord oldRecord;
    if (!p->_journal->getFileRecord(_item->_initialPath, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << _item->_initialPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_initialPath),
            ErrorCategory::GenericError);
        return;
    }
    const auto pinState = vfs ? vfs->pinState(_item->_initialPath) : Optional<PinState>();

    const QString targetFile = p->fullLocalPath(_item->_renameTarget);
    // The server holds the item under its new name only: the old name's record goes also when the local file
    // has left the new name meanwhile (moved back, or on). Kept, it would tell the next run that the server
    // deleted the old name, and a file the user put back there would be removed.
    if (!p->_journal->deleteFileRecord(_item->_initialPath)) {
        qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << _item->_initialPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_initialPath),
            ErrorCategory::GenericError);
        return;
    }
    if (vfs && !vfs->setPinState(_item->_initialPath, PinState::Inherited)) {
        qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << _item->_initialPath << "to inherited";
    }

    SyncFileItem newItem(*_item);
    newItem._lockToken.clear();
    newItem._lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    if (_item->isDirectory()) {
        // The server's etag of a folder stands for all that is in it, and what is in it comes later in the run: the
        // folder's directory job records the etag when everything below went well. Until then the next run lists
        // the folder again, so that a transfer below it that fails is not forgotten.
        newItem._etag = "_invalid_";
    }
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove)
                << "File sizes differ on server vs sync journal: " << newItem._size << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }
    const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
    // a failed update counts only while the moved file is there
    if ((result || QFileInfo::exists(targetFile)) && doneIfMetadataUpdateFailed(result, newItem._path)) {
        return;
    }

    if (pinState && *pinState != PinState::Inherited && vfs && !vfs->setPinState(newItem._renameTarget, *pinState)
        && FileSystem::fileExists(targetFile)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory()) {
        const QString movedFrom = p->moves().pathAfterMovesCarriedOut(_item->_initialPath);
        p->moveDownloadsWithFolder(movedFrom, _item->_renameTarget);
        p->_journal->moveCaseClashConflictRecordsBelow(movedFrom, _item->_renameTarget);
        p->moves().noteFolderMoveCarriedOut(_item->_path, _item->_renameTarget);
        if (!adjustSelectiveSync(p->_journal, _item->_path, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
    }

    p->_journal->commit(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success);
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from_, const QString &to_)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        return false;
    }
    ROD_ASSERT(!from_.endsWith(QLatin1String("/")));
    ROD_ASSERT(!to_.endsWith(QLatin1String("/")));
    const QString from = from_ + QLatin1Char('/');
    const QString to = to_ + QLatin1Char('/');

    bool changed = false;
    for (auto &entry : list) {
        if (entry.startsWith(from)) {
            entry.replace(0, from.size(), to);
            changed = true;
        }
    }
    if (changed) {
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    }
    return true;
}

} // namespace Quarn
