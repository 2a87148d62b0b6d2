#include "syncjournalfilerecord.h"

#include "utility.h"

namespace Quarn {

bool SyncJournalFileRecord::isDirectory() const
{
    return _type == ROdidEnums::ItemTypeDirectory || _type == ROdidEnums::ItemTypeVirtualDirectory;
}

bool SyncJournalFileRecord::isFile() const
{
    return _type == ROdidEnums::ItemTypeFile || _type == ROdidEnums::ItemTypeVirtualFileDehydration;
}

bool SyncJournalFileRecord::isVirtualFile() const
{
    return _type == ROdidEnums::ItemTypeVirtualFile || _type == ROdidEnums::ItemTypeVirtualFileDownload;
}

bool SyncJournalFileRecord::isE2eEncrypted() const
{
    return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
}

QDateTime SyncJournalFileRecord::modDateTime() const
{
    return Utility::qDateTimeFromTime_t(_modtime);
}

QByteArray SyncJournalFileRecord::numericFileId() const
{
    qsizetype digits = 0;
    while (digits < _fileId.size() && _fileId.at(digits) >= '0' && _fileId.at(digits) <= '9')
        ++digits;
    return _fileId.left(digits);
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime && lhs._type == rhs._type
        && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId && lhs._fileSize == rhs._fileSize
        && lhs._remotePerm == rhs._remotePerm && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote
        && lhs._checksumHeader == rhs._checksumHeader;
}

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    return !_path.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
}

} // namespace Quarn
