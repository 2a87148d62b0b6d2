/*
 * Converts sync items between three forms: the properties of a server listing, the item used
 * during a run, and the row kept in the journal. Listing data enters through fromProperties,
 * leaves for the journal through toSyncJournalFileRecordWithInode and comes back through
 * fromSyncJournalFileRecord. Encryption states pass through a pair of mapping functions on the
 * way, because journal and item use separate enums. The less-than operator orders items by
 * destination so that a folder is directly followed by its contents. The functions share no
 * mutable state, so they need no particular call order.
 */
#include "syncfileitem.h"

#include "abstractnetworkjob.h"
#include "checksums.h"
#include "filesystem.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileItem, "brelmont.sync.fileitem", QtInfoMsg)

namespace EncryptionStatusEnums {

// The mapping is not one to one: EncryptedMigratedV1_2Invalid is read as plain Encrypted. A row
// with that status, read into an item and written back, is therefore stored as Encrypted.
ItemEncryptionStatus itemStatusFromJournalStatus(JournalDbEncryptionStatus status)
{
    switch (status) {
    case JournalDbEncryptionStatus::NotEncrypted:
        return ItemEncryptionStatus::NotEncrypted;
    case JournalDbEncryptionStatus::Encrypted:
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
        return ItemEncryptionStatus::Encrypted;
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    // Reached only when the value matches no enumerator, which an enum cast from a stored number
    // can do. Such a value counts as not encrypted. With no default label in the switch, compiler
    // warnings can point out a newly added enumerator that has no case.
    return ItemEncryptionStatus::NotEncrypted;
}

// Each item status has exactly one journal status, so a status written here reads back unchanged
// through itemStatusFromJournalStatus. A new item status needs a case in both functions, or it is
// stored as NotEncrypted.
JournalDbEncryptionStatus journalStatusFromItemStatus(ItemEncryptionStatus status)
{
    switch (status) {
    case ItemEncryptionStatus::NotEncrypted:
        return JournalDbEncryptionStatus::NotEncrypted;
    case ItemEncryptionStatus::Encrypted:
        return JournalDbEncryptionStatus::Encrypted;
    case ItemEncryptionStatus::EncryptedMigratedV1_2:
        return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    case ItemEncryptionStatus::EncryptedMigratedV2_0:
        return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    }
    return JournalDbEncryptionStatus::NotEncrypted;
}

// The thresholds are tested from the highest down, since a version that meets a higher one also
// meets those below it. For example 2.1 gives EncryptedMigratedV2_0, 1.2 gives
// EncryptedMigratedV1_2, 1.1 gives Encrypted, and 0.9 gives NotEncrypted.
ItemEncryptionStatus itemStatusForApiVersion(double apiVersion)
{
    if (apiVersion >= 2.0) {
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    if (apiVersion >= 1.2) {
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    }
    if (apiVersion >= 1.0) {
        return ItemEncryptionStatus::Encrypted;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

} // namespace EncryptionStatusEnums

// Sorts '/' before every other character, which keeps a folder's subtree in one block. In plain
// character order "a-b" would fall between "a" and "a/b", because '-' is below '/'. Here the order
// is "a", "a/b", "a-b": for the last two the common prefix is 1 long, the next characters are '/'
// and '-', and the slash wins.
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    // Both destinations are compared in place; the temporaries share the members' data.
    const QString d1 = item1.destination();
    const QString d2 = item2.destination();
    const qsizetype length1 = d1.size();
    const qsizetype length2 = d2.size();
    const QChar *data1 = d1.constData();
    const QChar *data2 = d2.constData();

    qsizetype prefix = 0;
    const qsizetype shorter = std::min(length1, length2);
    while (prefix < shorter && data1[prefix] == data2[prefix]) {
        ++prefix;
    }
    // Tested before the other length so that equal paths give false in both directions, as sorting
    // requires of a strict ordering. It also covers a second path that is a prefix of the first:
    // "a/b" is not less than "a".
    if (prefix == length2) {
        return false;
    }
    // The first path is a true prefix of the second, so a parent folder comes ahead of what it
    // contains.
    if (prefix == length1) {
        return true;
    }
    // Both indexes are in range here, as neither path ended at the prefix, and the two characters
    // differ. At most one of them is a slash, so the order of the two slash tests does not matter.
    const char16_t c1 = data1[prefix].unicode();
    const char16_t c2 = data2[prefix].unicode();
    if (c1 == u'/') {
        return true;
    }
    if (c2 == u'/') {
        return false;
    }
    // Compares UTF-16 code units, so the order is case-sensitive and independent of the locale:
    // "B" sorts before "a".
    return c1 < c2;
}

// Rebuilds an item from what the journal remembers. The direction and instruction are not set,
// since a row describes a known state and not an action to take.
SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &record)
{
    auto item = SyncFileItemPtr::create();
    // A new item's strings are null: the record's null ones are left so, without a conversion or a copy each.
    const auto take = [](QString &into, const QString &from) {
        if (!from.isNull()) {
            into = from;
        }
    };
    if (!record._path.isNull()) {
        item->_path = record.path();
    }
    item->_inode = record._inode;
    item->_modtime = record._modtime;
    // Only the low four bits of the stored type are kept, so 0x12 would become 2.
    item->_type = static_cast<ROdidEnums::ItemType>(static_cast<int>(record._type) & 0xf);
    item->_etag = record._etag;
    item->_fileId = record._fileId;
    item->_size = record._fileSize;
    item->_remotePerm = record._remotePerm;
    item->_ignoredChildrenRemote = record._ignoredChildrenRemote;
    item->_checksumHeader = record._checksumHeader;
    if (!record._e2eMangledName.isNull()) {
        item->_e2eMangledName = record.e2eMangledName();
    }
    item->_encryptionStatus = EncryptionStatusEnums::itemStatusFromJournalStatus(record._e2eEncryptionStatus);
    // The journal's status also stands in for the server's capability, even when it is
    // NotEncrypted. fromProperties, in contrast, sets the capability only for encrypted entries.
    item->_serverEncryptionCapability = item->_encryptionStatus;
    const auto &lock = record._lockstate;
    item->_lockStatus
        = lock._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    take(item->_lockOwnerId, lock._lockOwnerId);
    take(item->_lockOwnerDisplayName, lock._lockOwnerDisplayName);
    item->_lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(lock._lockOwnerType);
    take(item->_lockOwnerEditor, lock._lockOwnerEditor);
    item->_lockTime = lock._lockTime;
    item->_lockTimeout = lock._lockTimeout;
    take(item->_lockToken, lock._lockToken);
    item->_sharedByMe = record._sharedByMe;
    item->_isShared = record._isShared;
    item->_lastShareStateFetchedTimestamp = record._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = record._isLivePhoto;
    take(item->_livePhotoFile, record._livePhotoFile);
    item->_folderQuota = record._folderQuota;
    return item;
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord record;
    // The row is filed under the destination, not under _path, so a renamed item is recorded where
    // it ends up.
    record._path = destination().toUtf8();
    record._modtime = _modtime;

    // The transient download and dehydration types describe a transfer, not a state to remember.
    record._type = _type;
    // A finished download leaves the content on disk, so the row says plain file; a dehydration
    // leaves a placeholder, so the row says virtual file. Other types are stored as they are.
    if (_type == ROdidEnums::ItemTypeVirtualFileDownload) {
        record._type = ROdidEnums::ItemTypeFile;
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong "
                              "record type in database"
                           << record._path;
    } else if (_type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        record._type = ROdidEnums::ItemTypeVirtualFile;
    }

    record._etag = _etag;
    record._fileId = _fileId;
    record._fileSize = _size;
    record._remotePerm = _remotePerm;
    record._isShared = _isShared;
    record._sharedByMe = _sharedByMe;
    record._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    record._ignoredChildrenRemote = _ignoredChildrenRemote;
    record._checksumHeader = _checksumHeader;
    record._e2eMangledName = _e2eMangledName.toUtf8();
    record._e2eEncryptionStatus = EncryptionStatusEnums::journalStatusFromItemStatus(_encryptionStatus);

    record._lockstate._locked = _lockStatus == SyncFileItemEnums::LockStatus::LockedItem;
    record._lockstate._lockOwnerDisplayName = _lockOwnerDisplayName;
    record._lockstate._lockOwnerId = _lockOwnerId;
    record._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockstate._lockOwnerEditor = _lockOwnerEditor;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;

    record._isLivePhoto = _isLivePhoto;
    record._livePhotoFile = _livePhotoFile;
    record._folderQuota = _folderQuota;

    // The item's inode is the starting value, and the lookup is then given the field to fill from
    // the file on disk. A failed lookup is only logged: the caller still gets a record and is not
    // told of the failure.
    record._inode = _inode;
    if (!FileSystem::getInode(localFileName, &record._inode)) {
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return record;
}

// Replaces the lock fields as a group and leaves the rest of the item alone. Null strings are
// assigned too, unlike in fromSyncJournalFileRecord: this item may already carry an earlier lock,
// whose owner or token must not outlive it.
void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &record)
{
    const auto &lock = record._lockstate;
    _lockStatus
        = lock._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerId = lock._lockOwnerId;
    _lockOwnerDisplayName = lock._lockOwnerDisplayName;
    _lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(lock._lockOwnerType);
    _lockOwnerEditor = lock._lockOwnerEditor;
    _lockTime = lock._lockTime;
    _lockTimeout = lock._lockTimeout;
    _lockToken = lock._lockToken;
}

namespace {
// Missing, empty or non-numeric text gives 0, so an absent property needs no check by the caller:
// "1800" gives 1800, "" gives 0.
qint64 unsignedOrZero(const QString &text)
{
    bool ok = false;
    const auto value = text.toULongLong(&ok);
    return ok ? static_cast<qint64>(value) : 0;
}

// Keeps negative numbers, which the unsigned variant turns into 0: "-3" stays -3. The quota values
// depend on this.
qint64 signedOrZero(const QString &text)
{
    bool ok = false;
    const auto value = text.toLongLong(&ok);
    return ok ? value : 0;
}
} // namespace

// Builds an item from one entry of a server listing. QMap::value returns an empty string for an
// absent key, so fields read without a contains test end up empty, zero or false when the server
// did not send them.
SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_path = filePath;
    item->_initialPath = filePath;

    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(QStringLiteral("collection"));
    item->_type = isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;

    // Sizes are read in full 64-bit width: files of 2 GiB and more are common.
    if (!isDirectory) {
        item->_size = signedOrZero(properties.value(QStringLiteral("size")));
    }

    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (properties.contains(QStringLiteral("permissions"))) {
        item->_remotePerm = RemotePermissions::fromServerString(
            properties.value(QStringLiteral("permissions")), algorithm, properties);
    }
    // Must follow the assignment of the permissions above, which replaces the whole set and would
    // drop this flag. _isShared is read only afterwards, so it is true whether the permission
    // string or the share types reported the share.
    if (!properties.value(QStringLiteral("share-types")).isEmpty()) {
        item->_remotePerm.setPermission(RemotePermissions::Shared);
    }
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::Shared);
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The property is a plain yes or no and carries no version, so an encrypted entry is given the
    // newest status. Any value other than "1", or none, means not encrypted.
    item->_encryptionStatus = properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
        : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (item->isEncrypted()) {
        item->_serverEncryptionCapability = item->_encryptionStatus;
    }

    item->_lockStatus = properties.value(QStringLiteral("lock")) == QLatin1String("1")
        ? SyncFileItemEnums::LockStatus::LockedItem
        : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockOwnerEditor = properties.value(QStringLiteral("lock-owner-editor"));
    item->_lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(
        unsignedOrZero(properties.value(QStringLiteral("lock-owner-type"))));
    item->_lockTime = unsignedOrZero(properties.value(QStringLiteral("lock-time")));
    item->_lockTimeout = unsignedOrZero(properties.value(QStringLiteral("lock-timeout")));
    item->_lockToken = properties.value(QStringLiteral("lock-token"));

    auto lastModified = properties.value(QStringLiteral("getlastmodified"));
    // Qt's RFC 2822 parser takes the zone as a numeric offset, so a time ending in "10:00:00 GMT"
    // is handed over as "10:00:00 +0000".
    lastModified.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
    const auto modified = QDateTime::fromString(lastModified, Qt::RFC2822Date);
    // An unreadable date, or one at or before the epoch, leaves _modtime at its initial value
    // instead of storing a zero or negative time.
    if (modified.isValid() && modified.toSecsSinceEpoch() > 0) {
        item->_modtime = modified.toSecsSinceEpoch();
    }

    if (properties.contains(QStringLiteral("getetag"))) {
        // The pointer refers to a temporary byte array that lives until the end of this statement,
        // so it must not be kept in a variable for later use.
        item->_etag = parseEtag(properties.value(QStringLiteral("getetag")).toUtf8().constData());
    }
    if (properties.contains(QStringLiteral("checksums"))) {
        item->_checksumHeader = findBestChecksum(properties.value(QStringLiteral("checksums")).toUtf8());
    }
    // The mere presence of the property marks the item as a live photo, even if its value is
    // empty.
    if (properties.contains(QStringLiteral("metadata-files-live-photo"))) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = properties.value(QStringLiteral("metadata-files-live-photo"));
    }

    // The quota is taken only when both numbers were sent, so used and available bytes always come
    // from the same listing. Files never get one.
    if (isDirectory && properties.contains(QStringLiteral("quota-used-bytes"))
        && properties.contains(QStringLiteral("quota-available-bytes"))) {
        item->_folderQuota.bytesUsed = signedOrZero(properties.value(QStringLiteral("quota-used-bytes")));
        item->_folderQuota.bytesAvailable = signedOrZero(properties.value(QStringLiteral("quota-available-bytes")));
    }

    // The item only describes what the server has; whether anything is transferred, and which way,
    // is left open here.
    item->_direction = None;
    item->_instruction = ROdidEnums::RODID_INSTRUCTION_NONE;
    return item;
}

} // namespace Quarn
