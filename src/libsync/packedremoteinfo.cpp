#include "packedremoteinfo.h"

#include <cstring>
#include <limits>

namespace Quarn {

namespace {
// The fixed part of a spilled entry; the ETag, file id and checksum header follow it, each as its length (or
// nullLength) and its bytes.
struct RecordHead
{
    qint64 modtime;
    qint64 size;
    qint64 folderSize;
    RemotePermissions remotePerm;
    quint8 flags;
};
constexpr quint32 nullLength = std::numeric_limits<quint32>::max();

void appendPart(QByteArray &record, const QByteArray &part)
{
    const quint32 length = part.isNull() ? nullLength : quint32(part.size());
    record.append(reinterpret_cast<const char *>(&length), sizeof(length));
    record.append(part);
}

bool readPart(QByteArrayView &rest, QByteArray *part)
{
    quint32 length = 0;
    if (rest.size() < qsizetype(sizeof(length))) {
        return false;
    }
    std::memcpy(&length, rest.data(), sizeof(length));
    rest = rest.sliced(sizeof(length));
    if (length == nullLength) {
        *part = QByteArray();
        return true;
    }
    if (qsizetype(length) > rest.size()) {
        return false;
    }
    *part = rest.first(length).toByteArray();
    rest = rest.sliced(length);
    return true;
}
} // namespace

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
    _flags = flagsOf(info);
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

quint8 PackedRemoteInfo::flagsOf(const RemoteInfo &info)
{
    return (info.isDirectory ? IsDirectory : 0) | (info.isE2eEncrypted ? IsE2eEncrypted : 0)
        | (info.discoveryFlag ? DiscoveryFlag : 0) | (info.sharedByMe ? SharedByMe : 0)
        | (info.nameIsNotUtf8 ? NameIsNotUtf8 : 0) | (info.nameHoldsLineBreak ? NameHoldsLineBreak : 0)
        | (info.nameIsNotOneEntry ? NameIsNotOneEntry : 0);
}

void PackedRemoteInfo::setFlags(RemoteInfo *info, quint8 flags)
{
    info->isDirectory = flags & IsDirectory;
    info->isE2eEncrypted = flags & IsE2eEncrypted;
    info->discoveryFlag = flags & DiscoveryFlag;
    info->sharedByMe = flags & SharedByMe;
    info->nameIsNotUtf8 = flags & NameIsNotUtf8;
    info->nameHoldsLineBreak = flags & NameHoldsLineBreak;
    info->nameIsNotOneEntry = flags & NameIsNotOneEntry;
}

QByteArray PackedRemoteInfo::toRecord(const RemoteInfo &info)
{
    if (info.mayHoldRareFields()) {
        return {};
    }
    RecordHead head;
    std::memset(&head, 0, sizeof(head));
    head.modtime = info.modtime;
    head.size = info.size;
    head.folderSize = info.folderSize;
    head.remotePerm = info.remotePerm;
    head.flags = flagsOf(info);
    QByteArray record;
    record.reserve(
        sizeof(head) + 3 * sizeof(quint32) + info.etag.size() + info.fileId.size() + info.checksumHeader.size());
    record.append(reinterpret_cast<const char *>(&head), sizeof(head));
    appendPart(record, info.etag);
    appendPart(record, info.fileId);
    appendPart(record, info.checksumHeader);
    return record;
}

bool PackedRemoteInfo::fromRecord(const QString &name, QByteArrayView record, RemoteInfo *info)
{
    RecordHead head;
    if (record.size() < qsizetype(sizeof(head))) {
        return false;
    }
    std::memcpy(&head, record.data(), sizeof(head));
    QByteArrayView rest = record.sliced(sizeof(head));
    *info = RemoteInfo();
    if (!readPart(rest, &info->etag) || !readPart(rest, &info->fileId) || !readPart(rest, &info->checksumHeader)
        || !rest.isEmpty()) {
        return false;
    }
    info->name = name;
    info->modtime = head.modtime;
    info->size = head.size;
    info->folderSize = head.folderSize;
    info->remotePerm = head.remotePerm;
    setFlags(info, head.flags);
    return true;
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
    setFlags(&info, _flags);
    return info;
}

} // namespace Quarn
