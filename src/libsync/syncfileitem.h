#pragma once

#include "pinstate.h"
#include "remotepermissions.h"
#include "rodid.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace Quarn {

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QList<SyncFileItemPtr>;

namespace EncryptionStatusEnums {
// Journal encryption status to the in-memory one; the journal's "v1.2 invalid" marker reads as plain encrypted.
VORLANSYNC_EXPORT ItemEncryptionStatus itemStatusFromJournalStatus(JournalDbEncryptionStatus status);
// In-memory encryption status to the one stored in the journal.
VORLANSYNC_EXPORT JournalDbEncryptionStatus journalStatusFromItemStatus(ItemEncryptionStatus status);
// The encryption status that the server's end-to-end encryption API version calls for.
VORLANSYNC_EXPORT ItemEncryptionStatus itemStatusForApiVersion(double apiVersion);
} // namespace EncryptionStatusEnums

// The record of one file or folder in one sync run. Discovery creates it, the propagator writes the outcome
// into it and it finally becomes a journal record. A plain value: no locking, used on the sync thread only.
class VORLANSYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    enum Direction {
        None = 0,
        // local to server
        Up = 1,
        // server to local
        Down = 2,
    };
    Q_ENUM(Direction)

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)

    enum class SynchronizationOptions {
        NormalSynchronization = 0,
        // the user asked for a permanent deletion on the server
        WantsPermanentDeletion = 1,
        // a local deletion goes to the trash
        MoveToClientTrashBin = 2,
    };
    Q_ENUM(SynchronizationOptions)

    SyncFileItem()
        : _type(ROdidEnums::ItemTypeSkip)
        , _direction(None)
        , _ignoredChildrenRemote(false)
        , _inErrorBlacklist(false)
        , _blacklistOnError(false)
        , _status(NoStatus)
        , _isRestoration(false)
        , _excludedBySelectiveSync(false)
    {
    }

    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &record);
    // properties: the PROPFIND properties of one resource by local name; a missing key reads as empty.
    static SyncFileItemPtr fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);

    // The journal record of the item under its destination, with the inode of localFileName when it can be read.
    [[nodiscard]] SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &record);

    // The rename target when there is one, else the path.
    [[nodiscard]] QString destination() const { return _renameTarget.isEmpty() ? _path : _renameTarget; }
    [[nodiscard]] bool isEmpty() const { return _path.isEmpty(); }
    [[nodiscard]] bool isDirectory() const
    {
        return _type == ROdidEnums::ItemTypeDirectory || _type == ROdidEnums::ItemTypeVirtualDirectory;
    }
    [[nodiscard]] bool isEncrypted() const
    {
        return _encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    // Whether the item needs a propagation job. Only the exact instructions none, ignore, metadata update and
    // error need none; instructions combined with other flags do.
    [[nodiscard]] bool needsPropagation() const
    {
        switch (_instruction) {
        case ROdidEnums::RODID_INSTRUCTION_NONE:
        case ROdidEnums::RODID_INSTRUCTION_IGNORE:
        case ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA:
        case ROdidEnums::RODID_INSTRUCTION_ERROR:
            return false;
        default:
            return true;
        }
    }
    // Whether a job that finished with the status failed (the run goes on, the item is retried later).
    [[nodiscard]] static bool isErrorStatus(Status status)
    {
        switch (status) {
        case FatalError:
        case NormalError:
        case SoftError:
        case DetailError:
        case BlacklistedError:
            return true;
        default:
            return false;
        }
    }
    [[nodiscard]] bool hasErrorStatus() const
    {
        return _status == FatalError || _status == NormalError || _status == SoftError || !_errorString.isEmpty();
    }
    [[nodiscard]] bool showInIssuesTab() const { return hasErrorStatus() || _status == Conflict; }
    [[nodiscard]] bool showInProtocolTab() const
    {
        return (!showInIssuesTab() || _status == Restoration)
            && !(_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT && _status == Success);
    }

    // Run order: by destination, a folder directly before its contents ("/" sorts before every other character
    // at the first difference), code unit by code unit, no case folding.
    friend VORLANSYNC_EXPORT bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);

    // path relative to the sync root, "/"-separated, no leading "/"
    QString _path;
    // new path of a rename or move; empty when the item is not renamed
    QString _renameTarget;
    // the path before renames of this run were applied (the name the journal and the server know)
    QString _initialPath;
    // the encrypted name on the server of an item inside an end-to-end encrypted folder
    QString _e2eMangledName;

    ROdidEnums::ItemType _type : 4;
    Direction _direction : 4;
    bool _ignoredChildrenRemote : 2;
    // the journal holds an error-blacklist entry for this path
    bool _inErrorBlacklist : 2;
    // an error of this item goes into the error blacklist whatever its status and HTTP result code
    bool _blacklistOnError : 2;

    Status _status : 5;
    // the item restores a state the user was not allowed to change; _errorString then holds the message shown
    // when the restoration succeeded
    bool _isRestoration : 2;
    bool _excludedBySelectiveSync : 2;

    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // the encryption status the server's end-to-end encryption support corresponds to
    EncryptionStatusEnums::ItemEncryptionStatus _serverEncryptionCapability
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // the encryption status of the folder as found on the server
    EncryptionStatusEnums::ItemEncryptionStatus _remoteEncryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // HTTP status of the last request for the item; 0 when none
    quint16 _httpResultCode = 0;
    RemotePermissions _remotePerm;
    QString _errorString;
    // When the error the item reports began, in seconds since the epoch: the failed try a blacklisted item waits
    // out, or the run that first met an error that lasts (a name left out, an entry refused); 0 when not known
    // or not such an error.
    qint64 _errorSince = 0;
    QString _serverExceptionName;
    QString _serverExceptionMessage;
    QByteArray _responseTimestamp;
    // "X-Request-ID" of the last request
    QByteArray _requestId;
    // how many files the operation stands for; progress totals add it
    int _affectedCount = 1;
    ROdidEnums::SyncInstructions _instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
    // seconds since the epoch
    qint64 _modtime = 0;
    QByteArray _etag;
    qint64 _size = 0;
    quint64 _inode = 0;
    QByteArray _fileId;
    // checksum type, ":" and the value
    QByteArray _checksumHeader;
    // size and modification time that the journal recorded for the item before this run
    qint64 _otherSize = 0;
    qint64 _otherModtime = 0;
    QString _directDownloadUrl;
    QString _directDownloadCookies;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    bool _isShared = false;
    // milliseconds since the epoch
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    // a file drop into this encrypted folder was seen; its encrypted metadata must be updated
    bool _isFileDropDetected = false;
    // the encrypted folder's metadata must be migrated to the current version
    bool _encryptedMetadataNeedUpdate = false;
    bool _hasInvalidNameChild = false;
    bool _hasCaseClashChild = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    // the local read-only state no longer matches the remote permissions and must be applied again
    bool _localPermissionsInvalid = false;
    // a folder taken on without its walk having read what it holds here: the next run reads it from the disk
    bool _localContentUnread = false;
    // the attributes discovery compared for this name, for the log
    QString _discoveryTrace;
    SynchronizationOptions _synchronizationOptions = SynchronizationOptions::NormalSynchronization;
    FolderQuota _folderQuota;

    // Size and modification time of the local file as discovery saw it (0 when there was no local file).
    // Propagation compares the disk against these to notice changes made since discovery, and a conflict
    // copy is made of this version. Not the journal's earlier values: those are _otherSize/_otherModtime.
    qint64 _localSizeAtDiscovery = 0;
    qint64 _localModtimeAtDiscovery = 0;
};

inline bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2)
{
    return *item1 < *item2;
}

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::SyncFileItem)
Q_DECLARE_METATYPE(Quarn::SyncFileItemPtr)
Q_DECLARE_METATYPE(Quarn::SyncFileItemVector)
