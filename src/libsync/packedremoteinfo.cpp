#include "packedremoteinfo.h"

namespace Quarn {

PackedRemoteInfo::PackedRemoteInfo(const RemoteInfo &info)
{
    // the name's code units as bytes; a null name's view is null too
    const QByteArrayView nameBytes = info.name.isNull()
        ? QByteArrayView()
        : QByteArrayView(reinterpret_cast<const char *>(info.name.constData()),
            info.name.size() * qsizetype(sizeof(char16_t)));
    const std::array<QByteArrayView, PackedStrings::Count> parts
        = { nameBytes, info.etag, info.fileId, info.checksumHeader };
    if (info.mayHoldRareFields() || !PackedStrings::fits(parts)) {
        _whole = new Whole;
        _whole->info = info;
        return;
    }
    _strings = PackedStrings(parts);
    _flags = (info.isDirectory ? IsDirectory : 0) | (info.isE2eEncrypted ? IsE2eEncrypted : 0)
        | (info.discoveryFlag ? DiscoveryFlag : 0) | (info.sharedByMe ? SharedByMe : 0)
        | (info.nameIsNotUtf8 ? NameIsNotUtf8 : 0) | (info.nameHoldsLineBreak ? NameHoldsLineBreak : 0)
        | (info.nameIsNotOneEntry ? NameIsNotOneEntry : 0);
    _remotePerm = info.remotePerm;
    _modtime = info.modtime;
    _size = info.size;
    _folderSize = info.folderSize;
}

QStringView PackedRemoteInfo::name() const
{
    if (_whole) {
        return _whole->info.name;
    }
    // The name is the first part, which starts aligned for UTF-16.
    const auto bytes = _strings.view(Name);
    return QStringView(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / qsizetype(sizeof(char16_t)));
}

RemoteInfo PackedRemoteInfo::unpack() const
{
    if (_whole) {
        return _whole->info;
    }
    RemoteInfo info;
    if (!_strings.isNull(Name)) {
        // an empty name is valid and must not read as null
        const auto view = name();
        info.name = view.isEmpty() ? QStringLiteral("") : view.toString();
    }
    info.etag = _strings.bytes(Etag);
    info.fileId = _strings.bytes(FileId);
    info.checksumHeader = _strings.bytes(Checksum);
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
