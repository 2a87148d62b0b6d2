#pragma once

#include "corvelpropagator.h"
#include "errorcategory.h"
#include "filesystem.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <deque>

namespace Quarn {

class PutMultiFileJob;
class SentBytesDigest;
class UploadDevice;

// Uploads a queue of files in batches, one multi-file request per batch, and reports every item exactly once:
// with the server's verdict on the file, or with the reason it was not sent. A batch holds at most
// maxFilesPerBatch files and about SyncOptions::maxChunkSize bytes; its parts are streamed from the files.
class VORLANSYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        QString _relativePath;
        QString _localPath;
        qint64 _size = 0;
        // the file when its checksum was taken: what is sent must still be that
        FileSystem::FileIdentity _identity;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileInfo;
        // the file's full remote path; also the key of its result in the reply
        QString _remotePath;
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _partHeaders;
        // while its request runs: the part's body and the digest of what it read
        QPointer<UploadDevice> _device;
        QPointer<SentBytesDigest> _digest;
    };

    // What the server's reply says about one file.
    struct FileResult
    {
        bool stored = false;
        QByteArray etag;
        // "KQ-FileID" and "fileid"
        QByteArray kqFileId;
        QByteArray fileId;
        QString permissions;
        QString message;
        QByteArray mtimeAnswer;
    };

    // Files in one request: each holds its file open while the request runs.
    static constexpr int maxFilesPerBatch = 100;

    BulkPropagatorJob(CorvelPropagator *propagator, const std::deque<SyncFileItemPtr> &items);
    ~BulkPropagatorJob() override;

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override { return FullParallelism; }

    // The reply body as the object of results keyed by remote path; empty when it is not a JSON object.
    static QJsonObject parseReply(const QByteArray &body);
    static FileResult fileResult(const QJsonObject &result);

private Q_SLOTS:
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    struct RunningRequest
    {
        QPointer<PutMultiFileJob> job;
        QList<BulkUploadItem> files;
        // where each file's part begins in the body's payload, in the order of files
        QList<qint64> offsets;
    };

    void startUploadFile(const SyncFileItemPtr &item, UploadFileInfo fileToUpload);
    void computeTransmissionChecksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload);
    void computeMd5Checksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum,
        const QByteArray &md5Checksum);
    void doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload, const QByteArray &checksumHeader,
        const QByteArray &md5Checksum);
    // A file that leaves the batch before it was sent.
    void preparationFailed(
        const QString &preparedPath, const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    // The path left preparation; the batch goes out once no file of it is being prepared.
    void preparationEnded(const QString &preparedPath);
    void triggerUpload();
    void finishOneFile(const BulkUploadItem &file, PutMultiFileJob *job, const QJsonObject &result);
    // journal and placeholder after a stored file; false when the item was reported as failed
    // With recordMustNotVouch the record keeps the server's version without vouching for the local file, which
    // changed unseen by its size and time: the next run sends it.
    bool finalizeOneFile(const BulkUploadItem &file, bool recordMustNotVouch);
    // The local file is not the one whose bytes went, though its size and time may say it is.
    [[nodiscard]] static bool replacedUnseen(const BulkUploadItem &file);
    void checkResettingErrors(const SyncFileItemPtr &item);
    void done(
        const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    void handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status);
    bool handleBatchSize();
    void checkPropagationIsDone();
    [[nodiscard]] QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    [[nodiscard]] bool isFileTooRecent(const SyncFileItemPtr &item) const;
    // Repairs a modification time of 0 or less to now; false when that is not possible.
    bool repairModtime(const SyncFileItemPtr &item, const QString &localPath);

    std::deque<SyncFileItemPtr> _itemQueue;
    QList<RunningRequest> _runningRequests;
    QSet<QString> _filesInPreparation;
    QList<BulkUploadItem> _preparedFiles;
    qint64 _sentBytesCounter = 0;
    SyncFileItem::Status _overallStatus = SyncFileItem::NoStatus;
    int _batchSizeMark = 0;
    bool _takingBatch = false;
    bool _finishedEmitted = false;
};

} // namespace Quarn
