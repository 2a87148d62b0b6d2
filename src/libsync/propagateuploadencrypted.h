#pragma once

#include "account.h"
#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace Quarn {

class CorvelPropagator;

// Prepares one upload into an end-to-end encrypted folder: fetches the parent's metadata, finds or creates the
// item's entry, encrypts a file into a temporary copy, adds the entry to the metadata and uploads it while the
// folder stays locked. finalized then names the local data to send and its remote (mangled) name; the user sends
// it with folderToken in the "e2e-token" header and ends with unlockFolder. The wrapper never sends the file.
//
// A failure after the folder was locked unlocks it with a roll-back of the metadata before error is emitted.
class VORLANSYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    // remoteParentPath: the parent's mangled path relative to the sync root, or its plain path
    PropagateUploadEncrypted(
        CorvelPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item, QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    void start();

    // Whether the account can encrypt at all: the server offers end-to-end encryption and the account's identity
    // (key pair and certificate) is set up. Without it nothing may go into an encrypted folder.
    [[nodiscard]] static bool canEncrypt(const AccountPtr &account);

    // The lock token of the parent folder; empty before start and while the folder is not locked.
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] bool isUnlockRunning() const;

    // Releases the folder's lock; folderUnlocked follows (200 on success, the failing status otherwise, 204 when
    // nothing was locked). With Failure the server rolls back what was written under the lock.
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result
        = EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);

    // Removes the encrypted temporary copy made for a file; nothing for a folder or when none was made.
    void removeEncryptedTemporaryFile();

    // For tests: the encrypted copy of the last file, empty for a folder.
    [[nodiscard]] QString encryptedTemporaryFile() const { return _createdTemporaryFile; }

Q_SIGNALS:
    // The metadata with the item's entry is on the server and the parent folder is still locked.
    // path: local data to send; filename: remote name relative to the sync root; size: bytes to send
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    // Unlocks (with roll-back) when the folder is held, then emits error once.
    void fail();
    // The remote name relative to the sync root of an entry of the parent folder.
    [[nodiscard]] QString remoteName(const QString &encryptedName) const;

    CorvelPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QString _remoteParentAbsolutePath;
    QString _completeFileName;
    QString _createdTemporaryFile;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _uploadingMetadata = false;
    bool _failed = false;
};

} // namespace Quarn
