#pragma once

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "corvelpropagator.h"
#include "getfilejob.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include "checksums.h"
#include "foldermetadata.h"

#include <functional>
#include <memory>

class QIODevice;

namespace Quarn {

class BackgroundChecksums;
class BackgroundFileWriter;
class PropagateDownloadEncrypted;
struct FileState;
class OwnLocalChange;
namespace EncryptionHelper {
class StreamingDecryptor;
}

// The item status of a failed transfer request: a closed connection is an ordinary error; any other transport
// failure ends the run; among server answers, 503 ends the run only for a service-unavailable exception that is
// not a temporarily unavailable storage, 412 is a soft error and 423 a locked file (which also asks for another
// sync run through anotherSyncNeeded, when given); every other answer is an ordinary error.
VORLANSYNC_EXPORT SyncFileItem::Status classifyNetworkError(QNetworkReply::NetworkError nerror, int httpCode,
    bool *anotherSyncNeeded = nullptr, const QByteArray &errorBody = QByteArray());

// The checksum header a download reply vouches for its body with: the best of "KQ-Checksum", else "Content-MD5".
VORLANSYNC_EXPORT QByteArray transmissionChecksumHeader(QNetworkReply *reply);

// The ETag of a transfer reply: "KQ-ETag" when the server sent one, else "ETag"; both normalised by parseEtag.
VORLANSYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

// The hidden sibling a download is written to before it replaces its target: "dir/.name.~1f3a" for "dir/name".
// The name part is cut so that the result stays within the usual 255-character limit of a file name.
VORLANSYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);

// The propagation job of one item whose content comes from the server: downloads it into a hidden temporary file
// beside the target (resuming a partial one of an earlier run while the server's ETag is unchanged), validates it
// and moves it into place; also creates and dehydrates placeholders, and settles conflicts whose two sides have
// the same content without a transfer.
class VORLANSYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(CorvelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDownloadFile() override;

    bool isLikelyFinishedQuickly() override;
    [[nodiscard]] qint64 committedDiskSpace() const override;
    // A folder standing where the file goes is removed (or moved aside) first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    // Called with the target's path after the last look at the local file and before the download replaces it.
    // Only tests set one, to change the local file at that moment; unset, nothing is called.
    void setBeforeReplaceHook(std::function<void(const QString &target)> hook) { _beforeReplaceHook = std::move(hook); }
    // Called with the target's path once the download is complete, before the last look at the local folder.
    // Only tests set one, to change the folder at that moment; unset, nothing is called.
    void setBeforeSecondLookHook(std::function<void(const QString &target)> hook)
    {
        _beforeSecondLookHook = std::move(hook);
    }

public Q_SLOTS:
    void start() override;
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

protected:
    void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError) override;

private Q_SLOTS:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void validateTransmissionChecksum();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    void downloadFinished();
    void updateMetadata(bool isConflict);
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, Quarn::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(
        QNetworkReply *reply, const QByteArray &originalChecksumHeader, const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);

private:
    void startAfterIsEncryptedIsChecked();
    // The GET ended with a transport error or a status other than 200 and 206: the job ends, or starts again
    // without the direct-download URL.
    void getFailed(GETFileJob *job, QNetworkReply::NetworkError err, int status);
    // Whether the temporary file holds the whole body: as long as the server announced and, while the answer is of
    // the listed version (listedEtag), the size the listing gave. The job has ended when not.
    bool bodyIsComplete(GETFileJob *job, const QByteArray &listedEtag);
    // false when the job has ended
    bool removeExistingFolder();
    // The local folder where the file goes loses what the journal shows unchanged: those files and the recorded
    // folders they leave empty go (the server removed them with the folder), their records too; what was changed
    // or made here stays. True when the folder itself is gone then.
    bool removeUnchangedBelowFolderInTheWay();
    // After the folder in the file's way became a conflict copy: the journal forgets the folder and what was below.
    void forgetRecordsBelow();
    void makeParentFolderModifiable(const QString &path);
    void restoreParentFolderReadOnly();
    // The read-only state a downloaded file gets from its lock and its server permissions. withTokenLock: a token
    // lock of this user leaves the file writable.
    void applyReadOnlyState(const QString &path, bool withTokenLock);
    // Ends the job after a failure in the completion steps, with the temporary file removed.
    void removeTmpFileAndEnd(SyncFileItem::Status status, const QString &error);
    // Keeps the temporary file open until it is moved into place, so that it can be found after a move.
    void anchorTmpFile();
    // True when the temporary file has left its name (a folder above it was moved while the file downloaded); it is
    // then removed where it is now, when that lies in the sync folder.
    bool removeMovedTmpFile();
    // The steps of downloadFinished, each false (or the job ended) when the download goes no further.
    // The server's modification time on the temporary file, as the file system keeps it.
    bool settleModificationTime();
    // The temporary file takes the permissions of the file it replaces, and becomes a placeholder like it.
    bool takeOverTargetAttributes(const QString &fn);
    // The download takes its name in the run's index of local spellings, where the drive ignores letter case: a
    // download of the name in another spelling meets it from then on.
    void claimLocalName();
    // The other spelling the file under the download's name took since the first look (renamed there while the
    // download ran); empty when it kept its name, or no file stood there.
    QString spellingTakenMeanwhile();
    void doneCaseClash();
    // A case-clash copy this client made of the item, while another spelling stood here, is done with once the
    // item comes down to its own name: holding what came down, it goes; changed since, it is kept as a conflict
    // copy (keptAsConflict). Its record goes either way. False when the job ended here.
    bool settleCaseClashCopy(bool *keptAsConflict);
    // The journal's record of the item's name, kept by the run before, goes: no local file stands under that
    // spelling.
    void forgetRecordOfClashedName();
    // What stands at the target goes aside as a conflict copy (or, a folder of unchanged files, goes).
    bool moveConflictAside(const QString &fn);
    // Nothing stands at the target: the download moves there on the thread pool, movedIntoFreePlace takes it on.
    void moveIntoFreePlace(const QString &fn, bool isConflict);
    void movedIntoFreePlace(const QString &fn, bool isConflict, const QString &moveError);
    // The download replaces the target, which must still be what was seen last (seenTarget).
    void replaceTarget(const QString &fn, const FileState &seenTarget, bool isConflict);
    // The swap put the download in place: what it replaced is dropped, or kept as a conflict copy when it changed.
    void swappedIntoPlace(
        const QString &fn, const FileState &seenTarget, const OwnLocalChange &swap, QString &renameError);
    // The download is at the target: its attributes, its placeholder's pin state, then its metadata.
    void finishMove(const QString &fn, bool isConflict);
    // The suffix placeholder the download replaces goes, and its pin state goes to the file.
    bool takeOverVirtualFile();
    // The direct-download URL when it may be used: http or https on the account's own server.
    [[nodiscard]] QUrl usableDirectDownloadUrl() const;

    qint64 _resumeStart = 0;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    QFile _tmpFile;
    // the temporary file, open for as long as it is this job's: the system follows it through moves of its folders
    QFile _tmpFileAnchor;
    bool _deleteExisting = false;
    bool _isEncrypted = false;
    ConflictRecord _conflictRecord;
    QElapsedTimer _elapsedTimer;
    // finds the file's key before the transfer and decrypts it after; only in encrypted folders
    PropagateDownloadEncrypted *_encryptedDownload = nullptr;
    QString _parentFolderPath;
    bool _restoreParentReadOnly = false;
    // the digests the GET computed of the temporary file's bytes as they arrived; null when the file is read back
    std::unique_ptr<BackgroundChecksums> _checksums;
    QByteArray _transmissionChecksumHeader;
    std::function<void(const QString &)> _beforeReplaceHook;
    std::function<void(const QString &)> _beforeSecondLookHook;
    // the name the download claimed in the run's index (empty: none), and whether a file stood under it then
    QString _claimedFolder;
    QString _claimedName;
    bool _nameThereAtFirstLook = false;
};

} // namespace Quarn
