#pragma once

#include "account.h"
#include "foldermetadata.h"
#include "rootencryptedfolderinfo.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QJsonDocument;
class QNetworkReply;

namespace Quarn {

class SyncJournalDb;

// The fetch, lock, upload and unlock cycle of one encrypted folder's metadata document.
// Destroying the handler never unlocks the folder.
class VORLANSYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

public:
    enum class FetchMode {
        NonEmptyMetadata = 0,
        AllowEmptyMetadata = 1,
    };
    Q_ENUM(FetchMode)

    enum class UploadMode {
        DoNotKeepLock = 0,
        KeepLock = 1,
    };
    Q_ENUM(UploadMode)

    enum class UnlockFolderWithResult {
        Success = 0,
        Failure = 1,
    };
    Q_ENUM(UnlockFolderWithResult)

    explicit EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
        const QString &remoteFolderRoot, SyncJournalDb *journalDb, const QString &pathForTopLevelFolder,
        QObject *parent = nullptr);

    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const { return _folderMetadata; }

    void fetchMetadata(
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void uploadMetadata(UploadMode uploadMode = UploadMode::DoNotKeepLock);
    void unlockFolder(UnlockFolderWithResult result = UnlockFolderWithResult::Success);

    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id);
    void setFolderToken(const QByteArray &token) { _folderToken = token; }

    [[nodiscard]] const QByteArray &folderId() const { return _folderId; }
    [[nodiscard]] const QByteArray &folderToken() const { return _folderToken; }
    [[nodiscard]] bool isFolderLocked() const { return _isFolderLocked; }
    [[nodiscard]] bool isUnlockRunning() const { return _isUnlockRunning; }

    // The highest counter this process has accepted for a folder of the account (0 when none).
    [[nodiscard]] static quint64 highestCounterSeen(const AccountPtr &account, const QByteArray &folderId);
    // The lowest counter a document of the folder may carry: the highest one accepted before, by this process or,
    // as the journal keeps it, by an earlier one. A document with a lower counter is a rollback.
    [[nodiscard]] static quint64 counterFloor(
        const AccountPtr &account, SyncJournalDb *journal, const QByteArray &folderId);
    // Raises the folder's floor to the counter of a document that was read and verified. Counters of documents
    // this client uploads are not recorded: the server may still roll such a change back with its lock.
    static void recordAcceptedCounter(
        const AccountPtr &account, SyncJournalDb *journal, const QByteArray &folderId, quint64 counter);

Q_SIGNALS:
    void fetchFinished(int code, const QString &message = {});
    void uploadFinished(int code, const QString &message = {});
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    void startFetchMetadata();
    void lockFolder();
    void startUploadMetadata();
    void handleMetadataReply(const QJsonDocument &json, int statusCode, const QByteArray &signature);
    // Whether the journal records this folder as written in version 2 or later.
    [[nodiscard]] bool journalRecordsVersion2() const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QString _folderRelativePath;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    FetchMode _fetchMode = FetchMode::NonEmptyMetadata;
    UploadMode _uploadMode = UploadMode::DoNotKeepLock;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    int _uploadErrorCode = 200;
    // The read job whose reply is being handled; reply handling is refused for any other sender.
    QObject *_metadataReadJob = nullptr;
};

} // namespace Quarn
