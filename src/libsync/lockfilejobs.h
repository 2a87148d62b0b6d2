#pragma once

#include "abstractnetworkjob.h"
#include "pinstate.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

class QXmlStreamReader;

namespace Quarn {

class SyncJournalDb;

// Locks or unlocks one file on the server and records the lock the server reports in the journal;
// a file locked by somebody else (or by an application) is made read-only locally.
class VORLANSYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    static constexpr int LOCKED_HTTP_ERROR_CODE = 423;
    static constexpr int PRECONDITION_FAILED_ERROR_CODE = 412;

    // path: relative to the DAV root, starting with remoteSyncPathWithTrailingSlash
    explicit LockFileJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
        const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
        SyncFileItemEnums::LockStatus requestedLockState, SyncFileItemEnums::LockOwnerType lockOwnerType,
        QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;

    SyncJournalFileRecord handleReply();
    void resetState();
    void decodeStartElement(const QString &name, QXmlStreamReader &reader);
    void setFileRecordLocked(SyncJournalFileRecord &record) const;
    [[nodiscard]] QString relativePath() const;

    SyncJournalDb *_journal = nullptr;
    SyncFileItemEnums::LockStatus _requestedLockState = SyncFileItemEnums::LockStatus::LockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _userDisplayName;
    QString _editorName;
    QString _userId;
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;
};

} // namespace Quarn
