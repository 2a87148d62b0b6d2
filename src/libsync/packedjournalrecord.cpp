#include "packedjournalrecord.h"

namespace Quarn {

namespace {

    // Whether record sets a field the packed form leaves out.
    bool setsARareField(const SyncJournalFileRecord &record)
    {
        const SyncJournalFileLockInfo noLock;
        const auto &lock = record._lockstate;
        const bool locked = lock._locked != noLock._locked || !lock._lockOwnerDisplayName.isNull()
            || !lock._lockOwnerId.isNull() || lock._lockOwnerType != noLock._lockOwnerType
            || !lock._lockOwnerEditor.isNull() || lock._lockTime != noLock._lockTime
            || lock._lockTimeout != noLock._lockTimeout || !lock._lockToken.isNull();
        const FolderQuota noQuota;
        return locked || !record._e2eMangledName.isNull() || record._isLivePhoto || !record._livePhotoFile.isNull()
            || record._folderQuota.bytesUsed != noQuota.bytesUsed
            || record._folderQuota.bytesAvailable != noQuota.bytesAvailable;
    }

} // namespace

PackedJournalRecord::PackedJournalRecord(const SyncJournalFileRecord &record)
{
    const std::array<QByteArrayView, PackedStrings::Count> parts
        = { record._path, record._etag, record._fileId, record._checksumHeader };
    if (setsARareField(record) || !PackedStrings::fits(parts)) {
        _whole = new Whole;
        _whole->record = record;
        return;
    }
    _strings = PackedStrings(parts);
    _remotePerm = record._remotePerm;
    _type = quint8(record._type);
    _e2eEncryptionStatus = quint8(record._e2eEncryptionStatus);
    _ignoredChildrenRemote = record._ignoredChildrenRemote;
    _isShared = record._isShared;
    _sharedByMe = record._sharedByMe;
    _inode = record._inode;
    _modtime = record._modtime;
    _localSeenAt = record._localSeenAt;
    _fileSize = record._fileSize;
    _lastShareStateFetchedTimestamp = record._lastShareStateFetchedTimestamp;
}

SyncJournalFileRecord PackedJournalRecord::unpack() const
{
    if (_whole) {
        return _whole->record;
    }
    SyncJournalFileRecord record;
    record._path = _strings.bytes(Path);
    record._etag = _strings.bytes(Etag);
    record._fileId = _strings.bytes(FileId);
    record._checksumHeader = _strings.bytes(Checksum);
    record._remotePerm = _remotePerm;
    record._type = static_cast<ROdidEnums::ItemType>(_type);
    record._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(_e2eEncryptionStatus);
    record._ignoredChildrenRemote = _ignoredChildrenRemote;
    record._isShared = _isShared;
    record._sharedByMe = _sharedByMe;
    record._inode = _inode;
    record._modtime = _modtime;
    record._localSeenAt = _localSeenAt;
    record._fileSize = _fileSize;
    record._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    return record;
}

QByteArrayView PackedJournalRecord::path() const
{
    if (_whole) {
        return _whole->record._path;
    }
    return _strings.view(Path);
}

void PackedJournalRecord::setType(ROdidEnums::ItemType type)
{
    if (!_whole) {
        _type = quint8(type);
        return;
    }
    // a copy of the record may share the whole one
    auto whole = new Whole;
    whole->record = _whole->record;
    whole->record._type = type;
    _whole = whole;
}

} // namespace Quarn
