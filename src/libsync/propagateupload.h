#pragma once

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "corvelpropagator.h"
#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>

namespace Quarn {

class PropagateUploadEncrypted;
class SentBytesDigest;
class SyncJournalDb;

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadV1)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadNG)
Q_DECLARE_LOGGING_CATEGORY(lcPutJob)
Q_DECLARE_LOGGING_CATEGORY(lcPollJob)

// The exception name and message of a server error body (for HTTP 400, 403 and 415 only), found by plain byte
// search without consuming the body; empty values when the body does not have that form.
VORLANSYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

// The read-only body of an upload: a window of a local file, read under the bandwidth manager. It registers with
// the manager when it is made and leaves it when the window is used up or the device goes.
class VORLANSYNC_EXPORT UploadDevice : public QIODevice, public ThrottledTransfer
{
    Q_OBJECT
public:
    // size: the window's length; open() shortens it to what the file holds from start
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager);
    ~UploadDevice() override;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return _size; }
    [[nodiscard]] bool atEnd() const override;
    [[nodiscard]] qint64 bytesAvailable() const override;
    bool seek(qint64 pos) override;

    QObject *transferObject() override { return this; }
    void giveBandwidthQuota(qint64 bytes) override;
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;

    [[nodiscard]] bool isChoked() const { return _choked; }
    [[nodiscard]] bool isBandwidthLimited() const { return _bandwidthLimited; }
    [[nodiscard]] qint64 bandwidthQuota() const { return _bandwidthQuota; }
    [[nodiscard]] qint64 progressSent() const { return _progressSent; }

    // The file must still be in this state, the one its upload began with: opening it fails otherwise, and so
    // does the body once the file changes while it is read. Set before open().
    void setExpectedIdentity(const FileSystem::FileIdentity &identity) { _expected = identity; }
    // The bytes read go into the digest. When it knows the checksum they must have, the file's last bytes are held
    // back until the digest of everything before them agrees: a server is never given the whole of a body that
    // differs from the checksum the upload announced. Set before open().
    void setSentBytesDigest(SentBytesDigest *digest);
    // The body ended because the file changed while it was read, or its bytes differed from their checksum.
    [[nodiscard]] bool fileChanged() const { return _changed; }

public Q_SLOTS:
    void slotJobUploadProgress(qint64 sent, qint64 total);

Q_SIGNALS:
    // The body went as far as it may (fileChanged()), from within the read that failed: its request must end, and
    // with it the connection that still owes the server the rest of the body. A reader only told of the failed
    // read might send its next request on that connection.
    void changedWhileRead();

protected:
    qint64 writeData(const char *data, qint64 len) override;
    qint64 readData(char *data, qint64 maxlen) override;

private:
    void unregisterFromBandwidthManager();
    void postReadyRead();
    // Whether the file that was opened is still the one at the name, as it was.
    [[nodiscard]] bool isStillOpenedFile(const FileSystem::FileIdentity &now) const;
    qint64 failChanged();
    // The next bytes of the window from the file; its last bytes are held back for the digest's verdict.
    qint64 readFile(char *data, qint64 maxlen);
    // The bytes held back for the digest's verdict go out once it agrees.
    qint64 readHeldBack(char *data, qint64 maxlen);

    QFile _file;
    // the file's own name: the QFile opened on a descriptor no longer knows it
    QString _fileName;
    qint64 _start = 0;
    qint64 _size = 0;
    qint64 _read = 0;
    // the file as the device opened it: a file rewritten in place while it is read would give the server a body
    // that is partly the old content, partly the new; one put in its place would give it parts of two files
    FileSystem::FileIdentity _opened;
    FileSystem::FileIdentity _expected;
    bool _changed = false;
    QPointer<SentBytesDigest> _digest;
    // the file's last bytes, read, waiting for the digest's verdict
    QByteArray _heldBack;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    qint64 _progressSent = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
};

// One PUT with the given headers and body device. The job owns the device; it judges nothing: the creator reads
// the reply when finishedSignal arrives.
class VORLANSYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: below the account's WebDAV root
    PUTFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    PUTFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    [[nodiscard]] QString errorString() const override;

    [[nodiscard]] QIODevice *device() const { return _device; }
    // milliseconds since the request went out
    [[nodiscard]] qint64 msSinceStart() const { return _requestTimer.isValid() ? _requestTimer.elapsed() : 0; }

    int _chunk = 0;

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    // An upload device whose file changed ends the request.
    void abortWhenFileChanges();
    void abortRunningRequest();

    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

// Polls the status of an operation the server finishes asynchronously, and records the outcome in the shared item
// and the journal. The poll is repeated while the server answers "init" or "started", or while the connection
// ends without an HTTP status, within the bounds of its PollSchedule; a poll that runs out of them gives up with
// a SoftError and forgets its journal record, so that the next run looks at the file afresh.
class VORLANSYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: the absolute path on the account's host that the server named for the operation
    PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
        const QString &localPath, QObject *parent);

    void setSchedule(const PollSchedule &schedule) { _schedule = schedule; }
    [[nodiscard]] int attempts() const { return _attempts; }

    void start() override;

    // What one status document says, applied to the item. The document is the body of a poll reply; Pending
    // means "ask again". Exposed for tests and the fuzz target: no network, no journal.
    enum class DocumentVerdict {
        Pending,
        Done,
        Invalid,
    };
    Q_ENUM(DocumentVerdict)
    static DocumentVerdict applyStatusDocument(const QByteArray &body, SyncFileItem &item);

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;

Q_SIGNALS:
    // once, when the poll is over; the item carries the result
    void finishedSignal();

protected:
    bool finished() override;

private:
    // Schedules the next poll; false (and nothing scheduled) when the schedule's bounds are used up.
    bool pollAgainLater(int delayMs);
    void removePollInfo();

    PollSchedule _schedule;
    int _attempts = 0;
    QElapsedTimer _sinceFirstAttempt;
};

// The upload of one local file: everything before the first byte is sent (checks, checksums) and after the server
// has accepted the file (polling, journal), common to the two ways of sending the bytes.
class VORLANSYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        // path on the server relative to the sync root
        QString _file;
        // full local path of the bytes to send
        QString _path;
        qint64 _size = 0;
    };

    struct UploadStatus
    {
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QString message;
        ErrorCategory category = ErrorCategory::NoError;
    };

    // What a reply slot does first with the job that answered.
    enum ReplyStep {
        // off the list of this upload's running network jobs
        ForgetJob = 0x1,
        // off the propagator's list of active jobs
        LeaveActiveList = 0x2,
        // nothing more to do once the upload's result is out: a late reply changes nothing
        IgnoreWhenFinished = 0x4,
    };
    Q_DECLARE_FLAGS(ReplySteps, ReplyStep)

    PropagateUploadFileCommon(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // The server folder in the way is deleted before the upload (a folder turned into a file), as discovery saw it;
    // the upload itself then carries no "If-Match".
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    bool isLikelyFinishedQuickly() override { return _item->_size < CorvelPropagator::smallFileSize(); }

    // The headers every upload request starts from.
    [[nodiscard]] QMap<QByteArray, QByteArray> headers();

    // The "If" header value of a file locked with a lock token: the file named by its full, percent-encoded
    // server URL; empty when the item carries no token lock or is new.
    [[nodiscard]] QByteArray lockTokenIfHeader() const;

    // Raises the job's time-out for a request that finishes an upload of size bytes (three minutes per 10^9
    // bytes, at most half an hour); never lowers it below what it was, unless it was above half an hour.
    static void scaleJobTimeoutToSize(AbstractNetworkJob *job, qint64 size);

    // The encryption wrapper of an upload into an end-to-end encrypted folder; null otherwise.
    [[nodiscard]] PropagateUploadEncrypted *encryptedUpload() const { return _encryptedUpload; }

public Q_SLOTS:
    void start() override;
    // The wrapper has stored the file's metadata under the folder's lock: send the encrypted copy at path under
    // the remote name filename (relative to the sync root).
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);

protected:
    // In an encrypted folder the result waits until the folder's lock is released: a failure releases it with
    // a roll-back of the metadata written under it, and an unlock that fails after a success is reported.
    void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError) override;

    // The transfer itself; called once, after every check has passed.
    virtual void doStartUpload() = 0;
    // Whether this variant can send the bytes before the file's checksum is known, because only its last request
    // carries the checksum. Asked once, right before the checksums.
    [[nodiscard]] virtual bool canSendBeforeChecksum() const { return false; }
    // Whether a content checksum of that type goes with the upload as its transmission checksum.
    [[nodiscard]] bool contentChecksumIsTransmissionChecksum(const QByteArray &contentChecksumType) const;

    void startPollJob(const QString &path);
    void finalize();
    // The failure path of a transfer request: lock tokens, resettable errors, quota, invalid names.
    void commonErrorHandling(AbstractNetworkJob *job);
    // Records the reply's status, time stamp and request id in the item; a failed reply goes through the common
    // error handling, a 202 starts polling the job status. True when one of those took the reply.
    bool handleErrorOrPoll(AbstractNetworkJob *job);
    void checkResettingErrors();
    // Reports status and error once, after a synchronous abort of the running network jobs.
    void abortWithError(
        SyncFileItem::Status status, const QString &error, ErrorCategory category = ErrorCategory::GenericError);
    // Aborts the running network jobs that filter accepts; an asynchronous abort reports abortFinished once all
    // running ones have ended.
    void abortNetworkJobs(
        PropagatorJob::AbortType abortType, const std::function<bool(AbstractNetworkJob *job)> &filter);
    // A job of this upload: it is aborted with the upload and leaves the list when it is destroyed.
    void addJob(AbstractNetworkJob *job);

    // The preamble of a reply slot, for the job that sent the signal (cast to the slot's job type by the caller):
    // asserts that there is one, then takes the steps. False when the slot has nothing to do: no job, or, with
    // IgnoreWhenFinished, the upload has finished.
    bool takeReply(QObject *job, ReplySteps steps);
    // The device that sends size bytes of the file to upload from start on. Null when another program holds the
    // file locked (FileLocked) or it cannot be opened (SoftError, logged to category): the upload has ended then.
    std::unique_ptr<UploadDevice> openUploadDevice(qint64 start, qint64 size, const QLoggingCategory &(*category)());
    // The local file after a request of the upload was answered: when it is gone or changed since discovery,
    // another sync is asked for, and unless the server holds the whole file already (_finished) the upload ends
    // with SoftError. False when it ended.
    bool localFileStillUploadable();
    [[nodiscard]] bool fileChangedTooRecently() const;
    // Whether the local file is no longer the one whose upload began, though its size and modification time may
    // say it is: another file put in its place, a write whose time was put back, bytes sent that differ from the
    // checksum taken before.
    [[nodiscard]] bool localFileReplacedUnseen() const;
    // A transfer of bytes that may be of another version of the file is never continued: the next run starts it
    // afresh (and removes what the server keeps of it).
    void forgetTransferOfChangedFile();

    QList<AbstractNetworkJob *> _jobs;
    bool _finished = false;
    bool _deleteExisting = false;
    // the folder in the way was listed again after its removal was refused
    bool _existingCheckedAgain = false;
    bool _aborting = false;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksumHeader;
    PropagateUploadEncrypted *_encryptedUpload = nullptr;
    bool _isEncryptedUpload = false;
    UploadStatus _uploadStatus;
    // The server holds the file's new content: from then on an encrypted folder is unlocked without roll-back,
    // since metadata rolled back would no longer match the content.
    bool _contentStored = false;
    // The content checksum is computed while the bytes are sent, and only the request that finishes the upload
    // carries it: the variant reads it in the background and waits for it before that request.
    bool _checksumFollowsTransfer = false;
    // The local file and the file sent (the same but for an encrypted copy) when the upload began, before its
    // checksum was taken.
    FileSystem::FileIdentity _sourceIdentity;
    FileSystem::FileIdentity _uploadIdentity;
    // The checksum of what the request bodies read, held against the one the upload announces; null when the
    // upload has no checksum type.
    SentBytesDigest *_sentDigest = nullptr;
    // The server holds the upload, but the local file changed in a way its size and time do not show: its journal
    // record must not vouch for the file, so that the next run sends what is there.
    bool _recordMustNotVouch = false;

protected Q_SLOTS:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotOnErrorStartFolderUnlock(Quarn::SyncFileItem::Status status, const QString &errorString);
    void slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode);
    void slotJobDestroyed(QObject *job);
    void slotPollFinished();

private:
    void setupUnencryptedFile();
    void startUploadFile();
    // The folder in the file's way goes first, while the server still holds it with this ETag; the upload follows.
    void deleteExisting(const QByteArray &etag);
    // Its removal was refused: after one more look it goes when nothing in it is new or changed (this run's own
    // moves out of it changed its ETag), and otherwise stays, for the next run to decide anew.
    void existingChangedOnServer();
    // Whether the encrypted folder's lock must still be released before the result goes out.
    [[nodiscard]] bool needsFolderUnlock() const;
    void startFolderUnlock(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

    bool _folderUnlockStarted = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PropagateUploadFileCommon::ReplySteps)

// Uploads a file in one PUT, or, when it is larger than the chunk size, as numbered PUTs of chunks whose names
// carry a transfer id, the chunk count and the chunk index; the reply to the last one carries the file's ETag.
class VORLANSYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    // "<file>-chunking-<remote transfer id>-<chunk count>-<index>"
    static QString chunkFileName(const QString &file, quint32 remoteTransferId, int totalChunks, int index);

public Q_SLOTS:
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;

private Q_SLOTS:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    [[nodiscard]] qint64 chunkSize() const;
    [[nodiscard]] bool parallelChunksAllowed() const;

    int _firstChunk = 0;
    int _chunksStarted = 0;
    int _totalChunks = 0;
    quint32 _transferId = 0;
};

// Uploads a file as chunks into a folder of the server's upload area, one chunk at a time with a size that
// follows the measured throughput, and has the server assemble them with a MOVE of the folder's ".file". An
// interrupted upload of an unchanged file continues after the chunks the folder already holds.
class VORLANSYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    struct ChunkOnServer
    {
        qint64 size = 0;
        QString name;
    };

    // "<account URL>/remote.php/dav/uploads/<user>/<transfer id>"
    static QUrl chunkFolderUrl(const AccountPtr &account, quint32 transferId);
    // the chunk folder joined with the number, zero-padded to five digits at least
    static QUrl chunkFileUrl(const AccountPtr &account, quint32 transferId, qint64 chunk);
    // The next running chunk size after a chunk of chunkSize bytes took elapsedMs: halfway towards the size that
    // would have taken the target duration, within the bounds; unchanged when the target is 0 or less.
    static qint64 nextChunkSize(qint64 currentChunkSize, qint64 chunkSize, qint64 elapsedMs, qint64 targetDurationMs,
        qint64 minChunkSize, qint64 maxChunkSize);
    // The size of a chunk that would have taken the target duration, at the speed of a chunk of chunkSize bytes
    // that took elapsedMs; the largest 64-bit number where it would be larger.
    static qint64 predictedChunkSize(qint64 chunkSize, qint64 elapsedMs, qint64 targetDurationMs);

    Q_INVOKABLE void abort(Quarn::PropagatorJob::AbortType abortType) override;

protected:
    void doStartUpload() override;
    [[nodiscard]] bool canSendBeforeChecksum() const override;

private Q_SLOTS:
    void slotChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    void startNewUpload();
    void startNextChunk();
    void finishUpload();
    [[nodiscard]] QUrl chunkFolderUrl() const { return chunkFolderUrl(propagator()->account(), _transferId); }
    [[nodiscard]] QByteArray destinationHeaderValue() const;
    // The chunk folder is dropped without waiting for the answer.
    void deleteChunkFolderUntracked();
    // The assembly found the file's folder gone from the server (409): the transfer is dropped, its chunks removed
    // at once, and the file is left to the next run, which finds where the folder went.
    void abandonTransferOfMissingFolder();

    // The checksum computed beside the transfer, once every chunk is on the server: after a check that the file
    // is still the one sent, it goes into the item, the MOVE's headers and the upload info. False when the upload
    // failed because of that check.
    bool applyChecksum(const QByteArray &checksumType, const QByteArray &checksum);

    QMap<qint64, ChunkOnServer> _chunksOnServer;
    // every chunk is on the server; the assembly waits for the checksum
    bool _waitingForChecksum = false;
    bool _checksumArrived = false;
    // every chunk is on the server; the assembly waits for the digest of what they carried
    bool _waitingForSentDigest = false;
    QByteArray _checksumType;
    QByteArray _checksum;
    qint64 _sent = 0;
    quint32 _transferId = 0;
    int _nextChunk = 1;
    qint64 _pendingChunkSize = 0;
    bool _chunkDeleteFailed = false;
};

// Deletes the chunk folders of uploads that will not be resumed, without waiting for the answers. A transfer id
// of 0 names no folder. Does nothing when the server has no chunk folders.
VORLANSYNC_EXPORT void deleteAbandonedChunkFolders(const AccountPtr &account, const QList<uint> &transferIds);

} // namespace Quarn
