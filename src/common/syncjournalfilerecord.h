#pragma once

#include "pinstate.h"
#include "remotepermissions.h"
#include "rodid.h"
#include "rodidlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace Quarn {

// Lock state of a file as the server reports it.
struct RODID_EXPORT SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    qint64 _lockOwnerType = 0;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

// Quota of a folder; -1 when the server sent none.
struct RODID_EXPORT FolderQuota
{
    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;
};

// What the client knew about one file or folder after it was last synchronised.
class RODID_EXPORT SyncJournalFileRecord
{
public:
    // Every member exchanged with other's: no buffer is allocated, copied or freed.
    void swap(SyncJournalFileRecord &other) noexcept;

    bool isValid() const { return !_path.isEmpty(); }
    bool isDirectory() const;
    bool isFile() const;
    bool isVirtualFile() const;
    bool isE2eEncrypted() const;
    QString path() const { return QString::fromUtf8(_path); }
    QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }
    QDateTime modDateTime() const;
    // The leading decimal digits of the file id.
    QByteArray numericFileId() const;

    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    ROdidEnums::ItemType _type = ROdidEnums::ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus
        = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

// Compares what identifies the synchronised state; lock, share, encryption, live-photo and quota
// members take no part.
RODID_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

// One entry of the error blacklist: an item whose last synchronisation attempt failed. The journal
// only keeps these; the retry policy belongs to their callers.
class RODID_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    // Stored as an integer: never renumber.
    enum Category {
        Normal = 0,
        // The server has no space left.
        InsufficientRemoteStorage = 1,
    };

    // A lookup that found nothing gives an invalid record; so does a row from before attempts were timed.
    bool isValid() const;

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    // Seconds since the epoch (UTC).
    qint64 _lastTryTime = 0;
    // Seconds after the last attempt during which the item is skipped.
    qint64 _ignoreDuration = 0;
    QString _path;
    QString _renameTarget;
    QByteArray _requestId;
};

// The base version of a conflict copy or of a case-clash copy.
class RODID_EXPORT ConflictRecord
{
public:
    bool isValid() const { return !_path.isEmpty(); }

    // UTF-8 path of the copy; the key.
    QByteArray _path;
    QByteArray _baseFileId;
    // -1: no base time known.
    qint64 _baseModtime = -1;
    QByteArray _baseEtag;
    // UTF-8 path of the file the copy was made from.
    QByteArray _initialBasePath;
    // Of a case-clash copy: the checksum header of its content as it came down; empty when not known.
    QByteArray _contentChecksum;
};

} // namespace Quarn

// A folder's records grow in place (every member moves as its bytes do), not by a move of every record.
Q_DECLARE_TYPEINFO(Quarn::SyncJournalFileLockInfo, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(Quarn::SyncJournalFileRecord, Q_RELOCATABLE_TYPE);

Q_DECLARE_METATYPE(Quarn::ConflictRecord)
