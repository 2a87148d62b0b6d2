/*
 * Turns one local item into an encrypted upload through a chain of asynchronous steps: start
 * requests the parent folder's metadata, the fetch slot encrypts the content and uploads the
 * changed metadata, and the upload slot announces what is to be sent. The steps share one metadata
 * handler, which also owns the folder lock, and two flags that tell the slots which phase they are
 * in and whether the run has already failed. Errors in these steps go through fail, which deletes
 * the encrypted copy and gives back a held lock before it reports. After finalized the lock stays
 * held until unlockFolder is called.
 */
#include "propagateuploadencrypted.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "common/utility.h"
#include "corvelpropagator.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "brelmont.sync.propagator.upload.encrypted", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(
    CorvelPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(std::move(item))
{
    // With a remote path of "/Docs" and a parent of "/a/b" this gives "Docs/a/b". With an empty
    // parent the joined "Docs/" loses its slash and becomes "Docs".
    _remoteParentAbsolutePath = Utility::noTrailingSlashPath(
        Utility::trailingSlashPath(Utility::noLeadingSlashPath(_propagator->remotePath())) + _remoteParentPath);
}

PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    // the copy holds nothing the sync needs once the upload is over, whichever way it ended
    removeEncryptedTemporaryFile();
}

bool PropagateUploadEncrypted::canEncrypt(const AccountPtr &account)
{
    // The order matters: the account and its e2e object are each tested for null before they are
    // dereferenced.
    return account && account->capabilities().clientSideEncryptionAvailable() && account->e2e()
        && account->e2e()->canEncrypt();
}

// Returns before the work is done; the outcome arrives as finalized or error. Since error can be
// emitted from inside this call when the root record is missing, receivers must be connected
// beforehand.
void PropagateUploadEncrypted::start()
{
    const QString rootRelative
        = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentAbsolutePath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    if (!_propagator->_journal->getRootE2eFolderRecord(rootRelative, &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "No encrypted root folder record for" << rootRelative;
        fail();
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentAbsolutePath, _propagator->remotePath(), _propagator->_journal, rootRecord.path());
    // Connected before the request goes out so that no result can be missed. This connection stays
    // in place during the metadata upload, when the same slot is used again.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

QByteArray PropagateUploadEncrypted::folderToken() const
{
    // The handler is null until start has found the root record, so the accessors have to check it
    // first.
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
}

void PropagateUploadEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    // With no handler there is no lock to release, and the answer is emitted synchronously, before
    // this call returns.
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(lcPropagateUploadEncrypted) << "Unlock without a started upload for" << _item->_path;
        Q_EMIT folderUnlocked(QByteArray(), 204);
        return;
    }
    // The unique connection keeps a second call from forwarding each folderUnlocked signal twice.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &PropagateUploadEncrypted::folderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void PropagateUploadEncrypted::removeEncryptedTemporaryFile()
{
    if (_createdTemporaryFile.isEmpty()) {
        return;
    }
    // A copy that has already disappeared counts as removed. If deletion fails, the path is kept
    // so that a later call, at the latest the destructor's, tries again.
    if (QFileInfo::exists(_createdTemporaryFile) && !QFile::remove(_createdTemporaryFile)) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not remove the encrypted copy" << _createdTemporaryFile;
        return;
    }
    _createdTemporaryFile.clear();
}

QString PropagateUploadEncrypted::remoteName(const QString &encryptedName) const
{
    // A parent "a1/b2" and the name "c3" give "a1/b2/c3"; for an empty parent the result is plain
    // "c3", without a leading slash.
    return _remoteParentPath.isEmpty() ? encryptedName : Utility::trailingSlashPath(_remoteParentPath) + encryptedName;
}

void PropagateUploadEncrypted::fail()
{
    if (_failed) {
        return;
    }
    // Set before anything else happens, so that handler signals arriving during the unlock are
    // ignored by both slots and error is not reported twice.
    _failed = true;
    removeEncryptedTemporaryFile();
    if (isFolderLocked() && !isUnlockRunning()) {
        // whatever was written under the lock is rolled back; the failure is reported once the lock is gone
        qCInfo(lcPropagateUploadEncrypted) << "Unlocking" << _encryptedFolderMetadataHandler->folderId()
                                           << "after a failed preparation of" << _item->_path;
        // error is emitted whatever the unlock status was; a status other than 200 only adds a
        // warning.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            [this](const QByteArray &folderId, int httpStatus) {
                if (httpStatus != 200) {
                    qCWarning(lcPropagateUploadEncrypted)
                        << "Failed to unlock encrypted folder" << folderId << "status" << httpStatus;
                }
                Q_EMIT error();
            });
        _encryptedFolderMetadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    Q_EMIT error();
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;
    if (_failed) {
        return;
    }
    // Once the upload phase has begun, any call of this slot means failure, whatever status it
    // carries.
    if (_uploadingMetadata) {
        // the handler reports a refused lock through its fetch signal
        qCWarning(lcPropagateUploadEncrypted) << "Locking the folder failed" << statusCode << message;
        fail();
        return;
    }
    if (statusCode != 200) {
        fail();
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted)
            << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        fail();
        return;
    }

    const QFileInfo info(_propagator->fullLocalPath(_item->_path));
    const QString fileName = info.fileName();

    FolderMetadata::EncryptedFile encryptedFile;
    bool found = false;
    const auto files = metadata->files();
    for (const auto &file : files) {
        // the last entry of the name wins
        if (file.originalFilename == fileName) {
            encryptedFile = file;
            found = true;
        }
    }
    // A known file keeps its key and its encrypted name, so a repeated upload goes to the same
    // remote name. Only a new one gets a random 16-byte key and a random name.
    if (!found) {
        encryptedFile.encryptionKey = EncryptionHelper::generateRandom(16);
        encryptedFile.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        encryptedFile.originalFilename = fileName;
        QString mimeType = QMimeDatabase().mimeTypeForFile(info).name();
        // Qt reports a directory as "inode/directory", while the metadata entry uses the type
        // common for WebDAV collections.
        if (mimeType == QStringLiteral("inode/directory")) {
            mimeType = QStringLiteral("httpd/unix-directory");
        }
        encryptedFile.mimetype = mimeType.toLocal8Bit();
    }
    // a new initialisation vector for every encryption, also of a known file
    encryptedFile.initializationVector = EncryptionHelper::generateRandom(16);

    _item->_e2eMangledName = remoteName(encryptedFile.encryptedFilename);
    _item->_remoteEncryptionStatus = metadata->existingMetadataEncryptionStatus();
    _item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
        _propagator->account()->capabilities().clientSideEncryptionVersion());

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    // A folder has no content to encrypt, so no temporary file is made and only the bare encrypted
    // name is stored.
    if (info.isDir()) {
        _completeFileName = encryptedFile.encryptedFilename;
    } else {
        // The copy must carry the encrypted name, because the remote name is later derived from
        // this path's file name.
        const QString output = QDir::tempPath() + QDir::separator() + encryptedFile.encryptedFilename;
        // A stale entry of that name (left by a crash, or planted) is replaced by a file of our own; the copy is
        // readable by its owner only.
        QFile::remove(output);
        QFile outputFile(output);
        if (!outputFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            qCWarning(lcPropagateUploadEncrypted)
                << "There was an error encrypting the file, aborting upload." << outputFile.errorString();
            fail();
            return;
        }
        outputFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        outputFile.close();
        // Recorded before encryption starts, so that fail also deletes a half-written copy. If the
        // open above fails, the path stays unset and nothing is deleted.
        _createdTemporaryFile = output;

        QFile input(info.absoluteFilePath());
        QByteArray tag;
        if (!EncryptionHelper::fileEncryption(
                encryptedFile.encryptionKey, encryptedFile.initializationVector, &input, &outputFile, tag)) {
            qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            fail();
            return;
        }
        // The tag exists only after encryption, which is why the entry is added to the metadata
        // after this step.
        encryptedFile.authenticationTag = tag;
        _completeFileName = output;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    if (!metadata->addEncryptedFile(encryptedFile)) {
        qCWarning(lcPropagateUploadEncrypted)
            << "There was an error encrypting the file, aborting upload. Invalid metadata file name.";
        fail();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    // Must be set before the upload call; otherwise a refused lock would be taken for a fetch
    // result and the item prepared again.
    _uploadingMetadata = true;
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (_failed) {
        return;
    }
    _uploadingMetadata = false;
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder"
                                              << _encryptedFolderMetadataHandler->folderId() << "with error" << message;
        fail();
        return;
    }

    // For a file "/tmp/c3" the path is "/tmp" and the name "c3". For a folder the bare "c3" has
    // the path ".", so "./c3" is emitted.
    const QFileInfo outputInfo(_completeFileName);
    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << outputInfo.path() << outputInfo.fileName()
                                        << outputInfo.size();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    // The encrypted copy is deleted along with this object, so the object has to live until the
    // data has been sent.
    Q_EMIT finalized(Utility::trailingSlashPath(outputInfo.path()) + outputInfo.fileName(),
        remoteName(outputInfo.fileName()), static_cast<quint64>(FileSystem::getSize(_completeFileName)));
}

} // namespace Quarn
