#pragma once

#include "account.h"
#include "bandwidthmanager.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QFile;

namespace Quarn {

class EncryptedFolderMetadataHandler;
class GETFileJob;
class SyncJournalDb;
class Vfs;

// The download of one file for one on-demand request of the operating system. The job streams the server's bytes
// into a local socket that the waiting request handler reads; a second socket carries a cancellation notice.
//
// Per request two local servers listen, the data server under dataServerName() and the cancellation server under
// cancellationServerName(): the request id, and the request id followed by ":cancellation", inside the socket
// folder (a private folder of the backend, so that no other user can connect to or squat a name). Only the job
// writes: the file's contents from offset 0 to the end without framing on the data socket, and "cancelled" on the
// cancellation socket when the request is cancelled. The end of the stream is announced by finished().
//
// A file of an end-to-end encrypted folder is found in its folder's metadata by its mangled name and downloaded
// with the decrypting download. Its plain text is held back in a private file until the whole body has arrived
// and its tag has been checked: a program never reads bytes whose authenticity is not established.
//
// The job never deletes itself: the backend finalizes it (which updates the journal) and deletes it.
class HydrationJob : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error = 1,
        Cancelled = 2,
    };
    Q_ENUM(Status)

    explicit HydrationJob(QObject *parent = nullptr);
    ~HydrationJob() override;

    void setAccount(const AccountPtr &account) { _account = account; }
    // Stored without a leading slash.
    void setRemoteRootPath(const QString &path);
    void setLocalRootPath(const QString &path) { _localRootPath = path; }
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    void setRequestId(const QString &requestId) { _requestId = requestId; }
    void setRelativePath(const QString &path) { _relativePath = path; }
    void setIsEncrypted(bool encrypted) { _isEncrypted = encrypted; }
    void setMangledName(const QString &name) { _mangledName = name; }
    void setFileSize(qint64 size) { _fileSize = size; }
    // Folder the local servers live in; empty: Qt's default place for local sockets.
    void setSocketDirectory(const QString &directory) { _socketDirectory = directory; }
    // A job whose download makes no progress for this long is cancelled; 0 disables the limit.
    void setInactivityTimeout(int milliseconds) { _inactivityTimeoutMs = milliseconds; }
    // The download registers with this manager (set before the start): it is held to the account's download limit
    // together with every other download of the account. None: it moves freely.
    void setBandwidthManager(BandwidthManager *manager) { _bandwidthManager = manager; }

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString requestId() const { return _requestId; }
    [[nodiscard]] QString relativePath() const { return _relativePath; }
    [[nodiscard]] QString localRootPath() const { return _localRootPath; }
    [[nodiscard]] QString remoteRootPath() const { return _remoteRootPath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] bool isEncrypted() const { return _isEncrypted; }
    [[nodiscard]] QString mangledName() const { return _mangledName; }
    [[nodiscard]] qint64 fileSize() const { return _fileSize; }
    [[nodiscard]] Status status() const { return _status; }
    [[nodiscard]] int networkError() const { return _networkError; }
    [[nodiscard]] int httpStatusCode() const { return _httpStatusCode; }
    [[nodiscard]] QString errorText() const { return _errorText; }

    // The full names of the two local servers of a request in a socket folder.
    [[nodiscard]] static QString dataServerName(const QString &socketDirectory, const QString &requestId);
    [[nodiscard]] static QString cancellationServerName(const QString &socketDirectory, const QString &requestId);

    // Opens the cancellation server, then the data server; a failure finishes the job with Error.
    void start();
    // Aborts the download, tells the client through the cancellation socket and finishes with Cancelled, also after
    // the job has finished already.
    void cancel();
    // After the client has handed the data on: records the file as hydrated (or as still virtual after a failure);
    // after a cancellation replaces the partly written file by a fresh placeholder made by vfs.
    void finalize(Vfs *vfs);

signals:
    void finished(Quarn::HydrationJob *job);

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    bool listen(QLocalServer *server, const QString &name);
    void onDataServerNewConnection();
    void onCancellationServerNewConnection();
    void handleNewConnection();
    void handleNewConnectionForEncryptedFile();
    void onGetFinished();
    // Takes the download job over and starts it, its progress keeping the inactivity timer off.
    void startDownload(GETFileJob *job);
    // Hands the checked plain text of an encrypted file to the data socket, a piece at a time.
    void streamVerifiedData();
    void onInactivityTimeout();
    void finishWithStatus(Status status);

    AccountPtr _account;
    QString _remoteRootPath;
    QString _localRootPath;
    SyncJournalDb *_journal = nullptr;
    QString _requestId;
    QString _relativePath;
    bool _isEncrypted = false;
    QString _mangledName;
    qint64 _fileSize = 0;
    QString _socketDirectory;
    int _inactivityTimeoutMs = 120000;
    QPointer<BandwidthManager> _bandwidthManager;

    QLocalServer *_dataServer = nullptr;
    QLocalServer *_cancellationServer = nullptr;
    QPointer<QLocalSocket> _dataSocket;
    QPointer<QLocalSocket> _cancellationSocket;
    QPointer<GETFileJob> _downloadJob;
    QTimer _inactivityTimer;
    // Bytes the download handed to the data socket.
    qint64 _bytesDelivered = 0;
    Status _status = Success;
    int _networkError = 0;
    int _httpStatusCode = 0;
    QString _errorText;
    bool _cancelled = false;
    bool _finishEmitted = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
    // The plain text of an encrypted file until its tag has been checked.
    QFile *_verifiedData = nullptr;
    bool _streamingVerifiedData = false;
};

} // namespace Quarn
