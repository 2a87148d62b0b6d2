#pragma once

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "foldermetadata.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <memory>

class QIODevice;

namespace Quarn {

class BackgroundChecksums;
class BackgroundFileWriter;
namespace EncryptionHelper {
class StreamingDecryptor;
}

// Fetches the content of one file with a GET and streams the body into a device that the caller owns and has
// opened for writing. A resumed download asks for the bytes after resumeStart and insists on the ETag the partial
// file came from. The job ends with finishedSignal exactly once and deletes itself afterwards; its own failures
// set errorStatus and errorString, anything else is left to the caller to classify from the reply.
class VORLANSYNC_EXPORT GETFileJob : public AbstractNetworkJob, public ThrottledTransfer
{
    Q_OBJECT
public:
    // path: below the account's WebDAV root
    GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        QObject *parent = nullptr);
    // A direct URL outside the WebDAV tree; it is requested without the account's credentials.
    GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    // Aborts a running reply and closes the device.
    void cancel();

    // start() registers with the manager; the manager may be destroyed before the job.
    void setBandwidthManager(BandwidthManager *bandwidthManager);
    QObject *transferObject() override { return this; }
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;
    void giveBandwidthQuota(qint64 quota) override;

    // How far the device has been written: at least the resume start.
    [[nodiscard]] qint64 currentDownloadPosition() const;

    [[nodiscard]] qint64 resumeStart() const { return _resumeStart; }
    [[nodiscard]] qint64 contentLength() const { return _contentLength; }
    [[nodiscard]] qint64 expectedContentLength() const { return _expectedContentLength; }
    void setExpectedContentLength(qint64 size) { _expectedContentLength = size; }
    [[nodiscard]] QByteArray etag() const { return _etag; }
    // Unix seconds; 0 when the reply had no Last-Modified
    [[nodiscard]] qint64 lastModified() const { return _lastModified; }
    [[nodiscard]] SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }
    void setErrorString(const QString &error) { _errorString = error; }
    [[nodiscard]] QString errorString() const override;

    // The size the body is expected to have, normally the file's size; set before start(). The body may exceed
    // it by bodySizeMargin() at most (a file that grew a little meanwhile); a larger body fails the job, whether
    // it arrives compressed or not, so that no server can fill the disk with an endless body.
    void setDecompressionThresholdBase(qint64 base);
    [[nodiscard]] qint64 decompressionThresholdBase() const { return _decompressionThresholdBase; }
    [[nodiscard]] static constexpr qint64 bodySizeMargin() { return 20 * 1024 * 1024; }

    // Digests the body on the thread pool as it is written to the device, in these types and in the type of the
    // reply's transmission checksum, so that nobody needs to read the file back for its checksums. Only a device
    // written from its start gets digests (not a resumed download). Set before start().
    void setComputeChecksums(const QByteArrayList &types);
    // After finishedSignal: the digests of exactly the bytes written to the device from its start, not finished
    // yet; null when there are none (not asked for, a resumed download, a failed write).
    [[nodiscard]] std::unique_ptr<BackgroundChecksums> takeChecksums();
    // For a caller that flushes the file afterwards (only a device that is an open file): the body is written on
    // the thread pool, so that receiving goes on while the system takes the bytes, and the written bytes start
    // their way to the disk while the body arrives. The job ends only once every byte is in the file. Set before
    // start(); the device is not written through its own interface then, its position stays where it was.
    void setWriteBehind(bool enabled);

Q_SIGNALS:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;
    // Takes body bytes; returns how many were consumed, negative or short on failure.
    virtual qint64 writeToDevice(const QByteArray &data);
    // Called once when an accepted body has been read to its end without an error; false fails the job (with the
    // status and text the override set, or a generic one).
    virtual bool bodyComplete() { return true; }

private Q_SLOTS:
    void slotReadyRead();
    void slotMetaDataChanged();
    void slotErrorOccurred(QNetworkReply::NetworkError error);

private:
    [[nodiscard]] QNetworkRequest makeRequest();
    void sendGet();
    // Moves up to maxBytes of the reply's body to the device; false when the job failed.
    bool writeBody(QNetworkReply *reply, qint64 maxBytes);
    // A body that broke off is continued by a request for the rest; true when one was sent.
    [[nodiscard]] bool canContinueBody() const;
    [[nodiscard]] bool isShortBody(QNetworkReply *reply) const;
    bool continueBody();
    // Sets the job's own status and text, and aborts the reply.
    void fail(const QString &error);
    void unregisterFromBandwidthManager();
    // Asks bodyComplete() once, when the body was read to its end without an error.
    void checkBodyComplete(QNetworkReply *reply);
    void emitFinishedOnce();
    [[nodiscard]] QUrl requestUrl() const;
    [[nodiscard]] qint64 readBufferSize() const;
    void startChecksums(QNetworkReply *reply);
    void startWriter();
    // False while body bytes are still on their way to the file (the writer's idle() brings the job back); a
    // failed write has failed the job once this answers true.
    bool writesSettled();
    void failWrite();

    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _expectedContentLength = -1;
    qint64 _resumeStart = 0;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _hasEmittedFinishedSignal = false;
    qint64 _lastModified = 0;
    bool _saveBodyToFile = false;
    qint64 _decompressionThresholdBase = 0;
    qint64 _contentLength = -1;
    // whether the body size is bounded (setDecompressionThresholdBase was called)
    bool _bodySizeBounded = false;
    // body bytes on the device after _resumeStart
    qint64 _bytesWritten = 0;
    // body bytes of the current reply read so far
    qint64 _replyBodyOffset = 0;
    // requests this job sent itself for the rest of a broken body
    int _continuations = 0;
    bool _bodyCompleteChecked = false;
    static constexpr int maxContinuations = 3;
    QByteArrayList _checksumTypes;
    std::unique_ptr<BackgroundChecksums> _checksums;
    bool _writeBehindWanted = false;
    // writes the body into the device when write-behind is wanted
    std::unique_ptr<BackgroundFileWriter> _writer;
};

// A GETFileJob for a file of an end-to-end encrypted folder: the body is the file's cipher text followed by the
// 16-byte tag, and what reaches the device is the plain text, decrypted while the body streams in. Pieces that
// would end inside the tag are held back until the body is complete, so the tag is always checked in one piece.
// The plain text reaches the device before the tag is known: a job that ends with an error status (a wrong tag,
// a body cut short) has written bytes that must not be used. Resuming is not supported (resume start 0).
class VORLANSYNC_EXPORT GETEncryptedFileJob : public GETFileJob
{
    Q_OBJECT
public:
    GETEncryptedFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        const FolderMetadata::EncryptedFile &encryptedFile, QObject *parent = nullptr);
    GETEncryptedFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        const FolderMetadata::EncryptedFile &encryptedFile, QObject *parent = nullptr);
    ~GETEncryptedFileJob() override = default;

    // The whole body arrived and its tag verified.
    [[nodiscard]] bool isDecryptionComplete() const;

protected:
    qint64 writeToDevice(const QByteArray &data) override;
    bool bodyComplete() override;

private:
    std::shared_ptr<EncryptionHelper::StreamingDecryptor> _decryptor;
    FolderMetadata::EncryptedFile _encryptedFile;
    QByteArray _tailBuffer;
    qint64 _bytesProcessed = 0;
    // size of the whole encrypted body, fixed when the decryptor is made
    qint64 _totalSize = 0;
};

} // namespace Quarn
