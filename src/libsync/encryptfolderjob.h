#pragma once

#include "account.h"
#include "pinstate.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

namespace Quarn {

class CorvelPropagator;
class EncryptedFolderMetadataHandler;
class FolderMetadata;
class SyncJournalDb;

// Turns an empty folder on the server into an end-to-end encrypted one: sets the server's encryption flag,
// marks the folder encrypted in the journal and uploads the folder's first metadata document under a lock.
// Reports once through finished; it does not delete itself.
class VORLANSYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    // journalPath may be empty; path is then used for every journal access as well. propagator and item are
    // null outside a sync run.
    explicit EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
        const QString &journalPath, const QString &remoteRoot, const QByteArray &fileId,
        CorvelPropagator *propagator = nullptr, SyncFileItemPtr item = {}, QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();

    [[nodiscard]] QString errorString() const;

Q_SIGNALS:
    // status is a Status; on Error the encryption status is NotEncrypted
    void finished(int status, Quarn::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private Q_SLOTS:
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);
    void slotSetEncryptionFlag();

private:
    [[nodiscard]] QString folderJournalPath() const;
    [[nodiscard]] QString relativePath() const;
    // The encryption status of a folder whose first document the server's API version calls for.
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus serverEncryptionStatus() const;
    void markFolderEncryptedInJournal(const QByteArray &folderId);
    void uploadMetadata();
    void slotMetadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata);
    void slotHandlerFetchFinished(int statusCode, const QString &message);
    void finish(Status status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QString _journalPath;
    QString _remoteRoot;
    QByteArray _fileId;
    QString _errorString;
    CorvelPropagator *_propagator = nullptr;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // HTTP status of the handler's unlock, when one was reported
    std::optional<int> _unlockStatus;
    bool _uploadRunning = false;
    bool _finished = false;
};

} // namespace Quarn
