#include "packedremoteinfo.h"

#include <limits>

namespace Quarn {

PackedRemoteInfo::PackedRemoteInfo(const RemoteInfo &info)
{
    const qsizetype nameBytes = info.name.size() * qsizetype(sizeof(char16_t));
    const auto totalSize = nameBytes + info.etag.size() + info.fileId.size() + info.checksumHeader.size();
    if (info.mayHoldRareFields() || totalSize >= qsizetype(std::numeric_limits<quint32>::max())) {
        _whole = QSharedPointer<const RemoteInfo>::create(info);
        return;
    }
    _strings.reserve(totalSize);
    _strings.append(reinterpret_cast<const char *>(info.name.constData()), nameBytes);
    _etagStart = quint32(_strings.size());
    _strings.append(info.etag);
    _fileIdStart = quint32(_strings.size());
    _strings.append(info.fileId);
    _checksumStart = quint32(_strings.size());
    _strings.append(info.checksumHeader);
    _nullStrings = (info.name.isNull() ? NullName : 0) | (info.etag.isNull() ? NullEtag : 0)
        | (info.fileId.isNull() ? NullFileId : 0) | (info.checksumHeader.isNull() ? NullChecksum : 0);
    _flags = (info.isDirectory ? IsDirectory : 0) | (info.isE2eEncrypted ? IsE2eEncrypted : 0)
        | (info.discoveryFlag ? DiscoveryFlag : 0) | (info.sharedByMe ? SharedByMe : 0)
        | (info.nameIsNotUtf8 ? NameIsNotUtf8 : 0) | (info.nameHoldsLineBreak ? NameHoldsLineBreak : 0)
        | (info.nameIsNotOneEntry ? NameIsNotOneEntry : 0);
    _remotePerm = info.remotePerm;
    _modtime = info.modtime;
    _size = info.size;
    _folderSize = info.folderSize;
}

QByteArray PackedRemoteInfo::slice(quint32 from, quint32 to, quint8 nullMark) const
{
    if (from == to) {
        // null and empty told apart as they came
        return (_nullStrings & nullMark) ? QByteArray() : QByteArray("");
    }
    return _strings.sliced(from, to - from);
}

QStringView PackedRemoteInfo::name() const
{
    if (_whole) {
        return _whole->name;
    }
    // The block of a QByteArray is aligned for any scalar, so its UTF-16 start is too.
    return QStringView(reinterpret_cast<const char16_t *>(_strings.constData()), _etagStart / sizeof(char16_t));
}

RemoteInfo PackedRemoteInfo::unpack() const
{
    if (_whole) {
        return *_whole;
    }
    RemoteInfo info;
    if (!(_nullStrings & NullName)) {
        // an empty name is valid and must not read as null
        info.name = _etagStart == 0 ? QStringLiteral("") : name().toString();
    }
    info.etag = slice(_etagStart, _fileIdStart, NullEtag);
    info.fileId = slice(_fileIdStart, _checksumStart, NullFileId);
    info.checksumHeader = slice(_checksumStart, quint32(_strings.size()), NullChecksum);
    info.remotePerm = _remotePerm;
    info.modtime = _modtime;
    info.size = _size;
    info.folderSize = _folderSize;
    info.isDirectory = _flags & IsDirectory;
    info.isE2eEncrypted = _flags & IsE2eEncrypted;
    info.discoveryFlag = _flags & DiscoveryFlag;
    info.sharedByMe = _flags & SharedByMe;
    info.nameIsNotUtf8 = _flags & NameIsNotUtf8;
    info.nameHoldsLineBreak = _flags & NameHoldsLineBreak;
    info.nameIsNotOneEntry = _flags & NameIsNotOneEntry;
    return info;
}

} // namespace Quarn
