#include "packedjournalrecord.h"

#include <limits>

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

    enum NullString : quint8 { NullPath = 1, NullEtag = 2, NullFileId = 4, NullChecksum = 8 };

} // namespace

PackedJournalRecord::PackedJournalRecord(const SyncJournalFileRecord &record)
{
    const auto totalSize = qsizetype(record._path.size()) + record._etag.size() + record._fileId.size()
        + record._checksumHeader.size();
    if (setsARareField(record) || totalSize >= qsizetype(std::numeric_limits<quint32>::max())) {
        _whole = QSharedPointer<const SyncJournalFileRecord>::create(record);
        return;
    }
    _strings.reserve(totalSize);
    _strings.append(record._path);
    _etagStart = quint32(_strings.size());
    _strings.append(record._etag);
    _fileIdStart = quint32(_strings.size());
    _strings.append(record._fileId);
    _checksumStart = quint32(_strings.size());
    _strings.append(record._checksumHeader);
    _nullStrings = (record._path.isNull() ? NullPath : 0) | (record._etag.isNull() ? NullEtag : 0)
        | (record._fileId.isNull() ? NullFileId : 0) | (record._checksumHeader.isNull() ? NullChecksum : 0);
    _remotePerm = record._remotePerm;
    _type = record._type;
    _e2eEncryptionStatus = record._e2eEncryptionStatus;
    _ignoredChildrenRemote = record._ignoredChildrenRemote;
    _isShared = record._isShared;
    _sharedByMe = record._sharedByMe;
    _inode = record._inode;
    _modtime = record._modtime;
    _fileSize = record._fileSize;
    _lastShareStateFetchedTimestamp = record._lastShareStateFetchedTimestamp;
}

QByteArray PackedJournalRecord::slice(quint32 from, quint32 to, quint8 nullMark) const
{
    if (from == to) {
        // null and empty told apart as they came
        return (_nullStrings & nullMark) ? QByteArray() : QByteArray("");
    }
    return _strings.sliced(from, to - from);
}

SyncJournalFileRecord PackedJournalRecord::unpack() const
{
    if (_whole) {
        return *_whole;
    }
    SyncJournalFileRecord record;
    record._path = slice(0, _etagStart, NullPath);
    record._etag = slice(_etagStart, _fileIdStart, NullEtag);
    record._fileId = slice(_fileIdStart, _checksumStart, NullFileId);
    record._checksumHeader = slice(_checksumStart, quint32(_strings.size()), NullChecksum);
    record._remotePerm = _remotePerm;
    record._type = _type;
    record._e2eEncryptionStatus = _e2eEncryptionStatus;
    record._ignoredChildrenRemote = _ignoredChildrenRemote;
    record._isShared = _isShared;
    record._sharedByMe = _sharedByMe;
    record._inode = _inode;
    record._modtime = _modtime;
    record._fileSize = _fileSize;
    record._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    return record;
}

QByteArrayView PackedJournalRecord::path() const
{
    if (_whole) {
        return _whole->_path;
    }
    return QByteArrayView(_strings).first(_etagStart);
}

void PackedJournalRecord::setType(ROdidEnums::ItemType type)
{
    if (!_whole) {
        _type = type;
        return;
    }
    auto record = *_whole;
    record._type = type;
    _whole = QSharedPointer<const SyncJournalFileRecord>::create(std::move(record));
}

} // namespace Quarn
