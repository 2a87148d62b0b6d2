/*
 * Implements the out-of-line part of the journal's record types: exchanging two records,
 * classifying one by its stored type, comparing two, and checking a blacklist entry. The
 * predicates read the public members at each call and cache nothing, so a changed member takes
 * effect at once. Nothing here locks, so callers must synchronise access to a record that several
 * threads use.
 */
#include "syncjournalfilerecord.h"

#include "utility.h"

namespace Quarn {

void SyncJournalFileRecord::swap(SyncJournalFileRecord &other) noexcept
{
    _path.swap(other._path);
    std::swap(_inode, other._inode);
    std::swap(_modtime, other._modtime);
    std::swap(_localSeenAt, other._localSeenAt);
    std::swap(_type, other._type);
    _etag.swap(other._etag);
    _fileId.swap(other._fileId);
    std::swap(_fileSize, other._fileSize);
    std::swap(_remotePerm, other._remotePerm);
    std::swap(_ignoredChildrenRemote, other._ignoredChildrenRemote);
    _checksumHeader.swap(other._checksumHeader);
    _e2eMangledName.swap(other._e2eMangledName);
    std::swap(_e2eEncryptionStatus, other._e2eEncryptionStatus);
    // The lock state is exchanged field by field; a field added to that struct needs its own line
    // here, or it stays behind with the old record.
    std::swap(_lockstate._locked, other._lockstate._locked);
    _lockstate._lockOwnerDisplayName.swap(other._lockstate._lockOwnerDisplayName);
    _lockstate._lockOwnerId.swap(other._lockstate._lockOwnerId);
    std::swap(_lockstate._lockOwnerType, other._lockstate._lockOwnerType);
    _lockstate._lockOwnerEditor.swap(other._lockstate._lockOwnerEditor);
    std::swap(_lockstate._lockTime, other._lockstate._lockTime);
    std::swap(_lockstate._lockTimeout, other._lockstate._lockTimeout);
    _lockstate._lockToken.swap(other._lockstate._lockToken);
    std::swap(_isShared, other._isShared);
    std::swap(_lastShareStateFetchedTimestamp, other._lastShareStateFetchedTimestamp);
    std::swap(_sharedByMe, other._sharedByMe);
    std::swap(_isLivePhoto, other._isLivePhoto);
    _livePhotoFile.swap(other._livePhotoFile);
    std::swap(_folderQuota, other._folderQuota);
}

bool SyncJournalFileRecord::isDirectory() const
{
    // A default record has ItemTypeSkip, for which this, isFile() and isVirtualFile() all return
    // false.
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
    // Tests against the one unencrypted status, so a status added to the enum later counts as
    // encrypted.
    return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
}

QDateTime SyncJournalFileRecord::modDateTime() const
{
    return Utility::qDateTimeFromTime_t(_modtime);
}

QByteArray SyncJournalFileRecord::numericFileId() const
{
    qsizetype digits = 0;
    // The size check must come first, as at() may not be called past the end. "0042ab" gives
    // "0042" with its zeros kept; "ab42" gives an empty result.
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
    // Either an etag or a modification time is enough: with a path and a try time of 50, an empty
    // etag and modtime 7 are valid, but modtime 0 is not.
    return !_path.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
}

} // namespace Quarn
