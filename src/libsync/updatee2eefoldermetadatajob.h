#pragma once

#include "corvelpropagator.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace Quarn {

// Rewrites the metadata document of one end-to-end encrypted folder on the server: fetches it, moves its
// file-drop entries into the file list and uploads it again in the newest version the server supports.
// Transfers no file. Ends once through finished with Success or FatalError and fills in the item.
class VORLANSYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT
public:
    // encryptedRemotePath: the folder's path relative to the remote sync root
    explicit UpdateE2eeFolderMetadataJob(
        CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &encryptedRemotePath);
    ~UpdateE2eeFolderMetadataJob() override;

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override;

Q_SIGNALS:
    void fileDropMetadataParsedAndAdjusted(const Quarn::FolderMetadata *metadata);

private Q_SLOTS:
    void start();
    void slotFetchMetadataJobFinished(int httpReturnCode, const QString &message);
    void slotUpdateMetadataFinished(int httpReturnCode, const QString &message);
    void unlockFolder(Quarn::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

private:
    // The journal record of the outermost encrypted folder above (or at) this folder; false when there is none.
    bool topFolderRecord(SyncJournalFileRecord *record) const;
    void finishWith(SyncFileItem::Status status);

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // HTTP status of the handler's last unlock, when one was reported
    std::optional<int> _lastUnlockStatus;
    bool _uploadRequested = false;
    bool _finishedEmitted = false;
};

} // namespace Quarn

Q_DECLARE_METATYPE(const Quarn::FolderMetadata *)
