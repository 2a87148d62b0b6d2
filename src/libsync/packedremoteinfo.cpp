#include "packedremoteinfo.h"

#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Quarn {

namespace {
// The fixed part of a spilled entry; the ETag, file id and checksum header follow it, each as its length (or
// nullLength) and its bytes. An entry that sets a rare field carries them after those: RareHead, then its texts as
// their UTF-16 code units, each as its length in bytes (or nullLength) and its bytes.
struct RecordHead
{
    qint64 modtime;
    qint64 size;
    qint64 folderSize;
    RemotePermissions remotePerm;
    quint8 flags;
    quint8 hasRareFields;
};
struct RareHead
{
    qint64 lockTime;
    qint64 lockTimeout;
    qint64 quotaBytesUsed;
    qint64 quotaBytesAvailable;
    qint32 lockStatus;
    qint32 lockOwnerType;
    quint8 isLivePhoto;
};
// Written and read back as raw bytes.
static_assert(std::is_trivially_copyable_v<RecordHead>);
constexpr quint32 nullLength = std::numeric_limits<quint32>::max();

void appendPart(QByteArray &record, QByteArrayView part)
{
    const quint32 length = part.isNull() ? nullLength : quint32(part.size());
    record.append(reinterpret_cast<const char *>(&length), sizeof(length));
    record.append(part);
}

QByteArrayView textBytes(const QString &text)
{
    return text.isNull()
        ? QByteArrayView()
        : QByteArrayView(reinterpret_cast<const char *>(text.constData()), text.size() * qsizetype(sizeof(char16_t)));
}

bool readBytes(QByteArrayView &rest, QByteArrayView *part)
{
    quint32 length = 0;
    if (rest.size() < qsizetype(sizeof(length))) {
        return false;
    }
    std::memcpy(&length, rest.data(), sizeof(length));
    rest = rest.sliced(sizeof(length));
    if (length == nullLength) {
        *part = QByteArrayView();
        return true;
    }
    if (qsizetype(length) > rest.size()) {
        return false;
    }
    // an empty part that is not null: a view of no bytes at a place
    *part = rest.first(length);
    rest = rest.sliced(length);
    return true;
}

bool readPart(QByteArrayView &rest, QByteArray *part)
{
    QByteArrayView bytes;
    if (!readBytes(rest, &bytes)) {
        return false;
    }
    *part = bytes.isNull() ? QByteArray() : bytes.isEmpty() ? QByteArray("") : bytes.toByteArray();
    return true;
}

bool readText(QByteArrayView &rest, QString *text)
{
    QByteArrayView bytes;
    if (!readBytes(rest, &bytes) || bytes.size() % qsizetype(sizeof(char16_t)) != 0) {
        return false;
    }
    if (bytes.isNull()) {
        *text = QString();
    } else if (bytes.isEmpty()) {
        *text = QStringLiteral("");
    } else {
        *text = QString(qsizetype(bytes.size() / qsizetype(sizeof(char16_t))), Qt::Uninitialized);
        std::memcpy(text->data(), bytes.data(), size_t(bytes.size()));
    }
    return true;
}

// the texts of the rare part in the order a record holds them
constexpr int rareTextCount = 8;
std::array<QString, rareTextCount> rareTexts(const RemoteInfo &info)
{
    return { info.e2eMangledName(), info.directDownloadUrl(), info.directDownloadCookies(), info.lockOwnerDisplayName(),
        info.lockOwnerId(), info.lockOwnerEditor(), info.lockToken(), info.livePhotoFile() };
}

void setRareTexts(RemoteInfo *info, const std::array<QString, rareTextCount> &texts)
{
    info->setE2eMangledName(texts[0]);
    info->setDirectDownloadUrl(texts[1]);
    info->setDirectDownloadCookies(texts[2]);
    info->setLockOwnerDisplayName(texts[3]);
    info->setLockOwnerId(texts[4]);
    info->setLockOwnerEditor(texts[5]);
    info->setLockToken(texts[6]);
    info->setLivePhotoFile(texts[7]);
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
        | (info.nameIsNotOneEntry ? NameIsNotOneEntry : 0) | (info.fieldTooLong ? FieldTooLong : 0);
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
    info->fieldTooLong = flags & FieldTooLong;
}

QByteArray PackedRemoteInfo::toRecord(const RemoteInfo &info)
{
    const bool rare = info.mayHoldRareFields();
    RecordHead head;
    // Its padding too, so that no stale memory goes into the file: every member is trivially copyable, and the
    // members are set below.
    std::memset(static_cast<void *>(&head), 0, sizeof(head));
    head.modtime = info.modtime;
    head.size = info.size;
    head.folderSize = info.folderSize;
    head.remotePerm = info.remotePerm;
    head.flags = flagsOf(info);
    head.hasRareFields = rare ? 1 : 0;
    std::array<QString, rareTextCount> texts;
    qsizetype rareSize = 0;
    if (rare) {
        texts = rareTexts(info);
        rareSize = sizeof(RareHead) + rareTextCount * sizeof(quint32);
        for (const auto &text : texts) {
            rareSize += text.size() * qsizetype(sizeof(char16_t));
        }
    }
    QByteArray record;
    record.reserve(sizeof(head) + 3 * sizeof(quint32) + info.etag.size() + info.fileId.size()
        + info.checksumHeader.size() + rareSize);
    record.append(reinterpret_cast<const char *>(&head), sizeof(head));
    appendPart(record, info.etag);
    appendPart(record, info.fileId);
    appendPart(record, info.checksumHeader);
    if (rare) {
        RareHead rareHead;
        std::memset(&rareHead, 0, sizeof(rareHead));
        rareHead.lockTime = info.lockTime();
        rareHead.lockTimeout = info.lockTimeout();
        rareHead.quotaBytesUsed = info.folderQuota().bytesUsed;
        rareHead.quotaBytesAvailable = info.folderQuota().bytesAvailable;
        rareHead.lockStatus = qint32(info.lockStatus());
        rareHead.lockOwnerType = qint32(info.lockOwnerType());
        rareHead.isLivePhoto = info.isLivePhoto() ? 1 : 0;
        record.append(reinterpret_cast<const char *>(&rareHead), sizeof(rareHead));
        for (const auto &text : texts) {
            appendPart(record, textBytes(text));
        }
    }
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
    if (!readPart(rest, &info->etag) || !readPart(rest, &info->fileId) || !readPart(rest, &info->checksumHeader)) {
        return false;
    }
    if (head.hasRareFields) {
        RareHead rareHead;
        if (rest.size() < qsizetype(sizeof(rareHead))) {
            return false;
        }
        std::memcpy(&rareHead, rest.data(), sizeof(rareHead));
        rest = rest.sliced(sizeof(rareHead));
        std::array<QString, rareTextCount> texts;
        for (auto &text : texts) {
            if (!readText(rest, &text)) {
                return false;
            }
        }
        setRareTexts(info, texts);
        info->setLockTime(rareHead.lockTime);
        info->setLockTimeout(rareHead.lockTimeout);
        info->setFolderQuota({ rareHead.quotaBytesUsed, rareHead.quotaBytesAvailable });
        info->setLockStatus(static_cast<SyncFileItemEnums::LockStatus>(rareHead.lockStatus));
        info->setLockOwnerType(static_cast<SyncFileItemEnums::LockOwnerType>(rareHead.lockOwnerType));
        info->setIsLivePhoto(rareHead.isLivePhoto != 0);
    }
    if (!rest.isEmpty()) {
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

qint64 PackedRemoteInfo::heldBytes() const
{
    qint64 bytes = sizeof(*this) + _strings.allocatedBytes();
    if (_whole) {
        const auto &info = _whole->info;
        // the entry, its byte strings and the rare part with its texts, each an allocation of its own
        constexpr qint64 allocation = 32;
        bytes += qint64(sizeof(Whole)) + allocation + info.name.size() * qint64(sizeof(char16_t)) + info.etag.size()
            + info.fileId.size() + info.checksumHeader.size() + 4 * allocation;
        if (info.mayHoldRareFields()) {
            bytes += 256;
            for (const auto &text : rareTexts(info)) {
                bytes += text.size() * qint64(sizeof(char16_t)) + (text.isEmpty() ? 0 : allocation);
            }
        }
    }
    return bytes;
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
