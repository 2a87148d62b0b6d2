#pragma once

#include "account.h"
#include "brelmontsslcertificate.h"
#include "clientsideencryptiontypes.h"
#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>

namespace Quarn {

class Sharee;
class SyncJournalDb;

// Changes who can read an end-to-end encrypted folder: adds a user (with the user's certificate) to or removes one
// from the users of a top encrypted folder's metadata, which gives the folder a new metadata key, and then
// re-encrypts the metadata of every folder nested in it with that key, one sub job after the other, all under
// the single lock the top folder's upload took. The lock is released once, after the last sub job.
// Reports through finished; 200 is success.
class VORLANSYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT

public:
    enum Operation : qint32 {
        Invalid = -1,
        Add = 0,
        Remove = 1,
        // a nested folder's metadata, with the keys and the lock token of the parent job; sub jobs only
        ReEncrypt = 2,
    };
    Q_ENUM(Operation)

    // The creator's payload, handed back untouched through userData.
    struct UserData
    {
        QSharedPointer<Sharee> sharee;
        qint32 desiredPermissions = 0;
        QString password;
    };

    explicit UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
        const QString &syncFolderRemotePath, Operation operation, const QString &path = {},
        const QString &folderUserId = {}, const QString &folderUserDisplayName = {},
        const QSslCertificate &certificate = QSslCertificate {}, QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    // With keepLock, a job whose folder has no nested folders reports 200 and leaves the folder locked; its
    // creator releases it with unlockFolder and the job then deletes itself.
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] UserData userData() const { return _userData; }
    // the handler's current lock token (not the one handed in)
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;

    // The sub jobs that have not yet finished successfully.
    [[nodiscard]] QList<UpdateE2eeFolderUsersMetadataJob *> subJobs() const { return _subJobs; }

    // The path a sub job gets for a nested folder, which is also the key of its sync item: the folder's path on
    // the server below the sync folder's remote root (its encrypted name where it has one), made full and
    // without leading slash.
    [[nodiscard]] static QString subJobPath(
        const QString &syncFolderRemotePath, const QString &serverPathBelowSyncRoot);

public Q_SLOTS:
    void start(bool keepLock = false);
    void setUserData(const Quarn::UpdateE2eeFolderUsersMetadataJob::UserData &userData);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    // Items of nested folders to update when their metadata has been re-encrypted, keyed by the folder's full
    // remote path without leading slash (the form path() gives for a sub job).
    void setSubJobSyncItems(const QHash<QString, Quarn::SyncFileItemPtr> &subJobSyncItems);

Q_SIGNALS:
    void certificateReady();
    void finished(int code, const QString &message = {});
    void folderUnlocked();

private Q_SLOTS:
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotSubJobFinished(int code, const QString &message = {});
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotUpdateMetadataFinished(int code, const QString &message = {});
    void slotCertificatesFetchedFromServer(const QHash<QString, Quarn::BrelmontSslCertificate> &results);
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate);

private:
    // false when no sub job could be made because the metadata is unusable (the folder is then being unlocked)
    [[nodiscard]] bool scheduleSubJobs();
    void startUpdate();
    void subJobsFinished(bool success);
    void startNextSubJob();
    [[nodiscard]] QString relativePath() const;
    [[nodiscard]] QString errorText() const;
    // Ends a job that failed after the lock was taken: unlocks with rollback and reports this failure, or the
    // unlock's when that fails too.
    void unlockAfterFailure(int code, const QString &message);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    // in the journal's order, so a folder goes before the folders inside it
    QList<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    UserData _userData;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;
    // the failure that made this job unlock, reported instead of the unlock's success
    int _failureCode = 0;
    QString _failureMessage;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::UpdateE2eeFolderUsersMetadataJob::UserData)
