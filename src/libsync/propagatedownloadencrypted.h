#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <memory>

class QFile;

namespace Quarn {

class CorvelPropagator;

// Serves the download of one file of an end-to-end encrypted folder. Before the transfer it fetches the parent
// folder's metadata and finds the file's entry by its encrypted name (fileMetadataFound, or failed when there is
// none); after the transfer decryptFile turns the downloaded cipher text into a second, plain temporary file next
// to the item and removes the encrypted one. No folder lock is taken.
class VORLANSYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    // localParentPath: the item's parent folder relative to the sync root (kept for reference only)
    PropagateDownloadEncrypted(
        CorvelPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item, QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    void start();

    // Decrypts the downloaded file; the tag is checked before any plain text reaches the disk. On success the
    // encrypted file is gone and tmpFile names the decrypted one (a hidden sibling of the item). On failure no plain
    // text is left behind, tmpFile still names the encrypted file and errorString says why.
    bool decryptFile(QFile &tmpFile);
    [[nodiscard]] QString errorString() const { return _errorString; }

    // The file's entry of the folder metadata, once fileMetadataFound was emitted.
    [[nodiscard]] const FolderMetadata::EncryptedFile &encryptedInfo() const { return _encryptedInfo; }
    // The server folder whose metadata is fetched, without a leading "/".
    [[nodiscard]] QString remoteParentPath() const { return _remoteParentPath; }

Q_SIGNALS:
    void fileMetadataFound();
    void failed();

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    void emitFailed();

    CorvelPropagator *_propagator;
    QString _localParentPath;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteParentPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // the metadata phase ended (one of the two signals was emitted)
    bool _lookupFinished = false;
};

} // namespace Quarn
