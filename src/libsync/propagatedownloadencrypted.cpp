/*
 * Finds the key data for one encrypted file and later uses it to decrypt the download. start hands
 * the metadata fetch to a handler, whose fetchFinished signal leads to
 * slotFetchMetadataJobFinished; the entry that matches there is copied to _encryptedInfo.
 * decryptFile reads key and initialization vector from that copy, so it has to wait for
 * fileMetadataFound. _lookupFinished closes the lookup after one signal, while decryptFile reports
 * through its return value and _errorString.
 */
#include "propagatedownloadencrypted.h"

#include "account.h"
#include "corvelpropagator.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "brelmont.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(
    CorvelPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _localParentPath(localParentPath)
    , _item(std::move(item))
    , _info(_item->_path)
{
    const QString root = Utility::noLeadingSlashPath(_propagator->remotePath());
    // An item without a mangled name falls back to its plain path. With root "Docs/" and mangled
    // name "Enc/abc123" the full path is "Docs/Enc/abc123", its last slash is at 8, and the parent
    // becomes "Docs/Enc".
    const QString remoteFile = _item->_e2eMangledName.isEmpty() ? _item->_path : _item->_e2eMangledName;
    const QString remotePath = root + remoteFile;
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    _remoteParentPath = slash < 0 ? QString() : remotePath.left(slash);
}

PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

// The flag is set before the signal, so a fetch result that arrives while receivers run, or later,
// finds the lookup closed.
void PropagateDownloadEncrypted::emitFailed()
{
    if (_lookupFinished) {
        return;
    }
    _lookupFinished = true;
    Q_EMIT failed();
}

void PropagateDownloadEncrypted::start()
{
    const QString rootPath = _propagator->remotePath();
    const QString parentRelative = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentPath, rootPath);
    SyncJournalFileRecord rootRecord;
    // A failed query and a missing record end the same way. This failure is emitted from inside
    // start, so receivers must be connected before start is called.
    if (!_propagator->_journal->getRootE2eFolderRecord(parentRelative, &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcPropagateDownloadEncrypted) << "No encrypted top folder recorded above" << parentRelative;
        emitFailed();
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _propagator->account(), _remoteParentPath, rootPath, _propagator->_journal, rootRecord.path());
    // Connected before the fetch begins, so that its result cannot be missed.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (_lookupFinished) {
        return;
    }
    // Anything but 200 ends the lookup. The reason goes to the log only; _errorString is not
    // filled in this phase.
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName() << message;
        emitFailed();
        return;
    }

    qCDebug(lcPropagateDownloadEncrypted)
        << "Metadata Received reading" << _item->_instruction << _item->_path << _item->_e2eMangledName;

    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata()
                                                          : QSharedPointer<FolderMetadata>();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName();
        emitFailed();
        return;
    }

    // Entries are compared by bare name, so only the last path segment counts: "Enc/abc123" gives
    // "abc123".
    const QString encryptedName = _item->_e2eMangledName.section(QLatin1Char('/'), -1);
    const auto files = metadata->files();
    for (const auto &file : files) {
        // Without the empty check, an item that has no mangled name would match an entry whose
        // encrypted name is empty.
        if (!encryptedName.isEmpty() && file.encryptedFilename == encryptedName) {
            // Stored before the signal, because receivers may read encryptedInfo() at once.
            _encryptedInfo = file;
            qCDebug(lcPropagateDownloadEncrypted)
                << "Found matching encrypted metadata for file, starting download" << _info.fileName();
            _lookupFinished = true;
            Q_EMIT fileMetadataFound();
            return;
        }
    }

    qCCritical(lcPropagateDownloadEncrypted)
        << "Failed to find matching encrypted metadata for file, starting download of remote file" << _info.fileName();
    emitFailed();
}

bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    const QString tmpFileName = createDownloadTmpFileName(_item->_path) + QStringLiteral("_dec");
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << tmpFileName;
    // Closing flushes buffered data, so decryption reads the complete cipher text from disk.
    tmpFile.close();

    QFile output(_propagator->fullLocalPath(tmpFileName));
    const bool decrypted = EncryptionHelper::fileDecryption(
        _encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &tmpFile, &output);
    // Both files are closed before the removal, since Windows does not delete a file that is still
    // open.
    if (!decrypted) {
        tmpFile.close();
        output.close();
        // The plain text is only written once the tag verified; whatever is under the name is not the file.
        if (output.exists()) {
            FileSystem::remove(output.fileName());
        }
        _errorString = tr("The file %1 could not be decrypted: its content does not match its encryption data.")
                           .arg(QDir::toNativeSeparators(_item->_path));
        qCWarning(lcPropagateDownloadEncrypted) << "Decryption of" << _item->_path << "failed";
        return false;
    }

    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output.fileName();
    tmpFile.close();
    output.close();

    // Must come before setFileName: remove acts on the current name, so switching first would
    // delete the plain copy instead of the encrypted file.
    if (!tmpFile.remove()) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << tmpFile.errorString();
        _errorString = tmpFile.errorString();
        // the plain copy is not handed on: leave only the encrypted file, which the caller knows of
        FileSystem::remove(output.fileName());
        return false;
    }
    tmpFile.setFileName(output.fileName());
    return true;
}

} // namespace Quarn
