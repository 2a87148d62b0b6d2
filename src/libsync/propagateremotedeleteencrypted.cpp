#include "propagateremotedeleteencrypted.h"

#include "corvelpropagator.h"
#include "foldermetadata.h"

#include <QFileInfo>

namespace Quarn {

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(
    CorvelPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    // The server-side path of the encrypted folder that lists the item.
    const QFileInfo info(_item->_e2eMangledName);
    qCDebug(lcPropagateRemoteDeleteEncrypted)
        << "Deleting nested encrypted item" << _item->_path << "from folder" << info.path();
    fetchMetadataForPath(info.path());
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncrypted)
            << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_e2eMangledName);
        return;
    }

    const auto metadata = folderMetadata();
    if (statusCode != 200 || !metadata || !metadata->isValid()) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Fetching the metadata failed with" << statusCode << message;
        storeMetadataError(statusCode, message, tr("Error fetching metadata."));
        taskFailed();
        return;
    }

    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata Received, preparing it for removal of the file";

    auto *p = propagator();
    const QString fileName = QFileInfo(p ? p->fullLocalPath(_item->_path) : _item->_path).fileName();
    if (metadata->removeEncryptedFile(fileName)) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata updated, sending to the server.";
    } else {
        // Nothing in the metadata names the item. The server takes writes into an encrypted folder only under its
        // lock, which comes with an upload: the unchanged document goes up and the DELETE carries the token.
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "No metadata entry for" << fileName << ", locking the folder";
    }
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        // Deleting now would leave an entry without data, or, worse, a document the server never took. The unlock
        // rolls back what was written and the item stays on the server for the next run.
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Uploading the metadata failed with" << statusCode << message;
        storeMetadataError(statusCode, message, tr("Failed to update the encrypted metadata."));
        taskFailed();
        return;
    }
    deleteRemoteItem(_item->_e2eMangledName);
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    emitFinished(!_isTaskFailed);
}

} // namespace Quarn
