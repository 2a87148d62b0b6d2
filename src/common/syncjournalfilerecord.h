#pragma once

#include "pinstate.h"
#include "remotepermissions.h"
#include "rodid.h"
#include "rodidlib.h"

#include <QByteArray>
#include <QDateTime>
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

} // namespace Quarn
