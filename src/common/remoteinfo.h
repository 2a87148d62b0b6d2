#pragma once

#include "pinstate.h"
#include "remotepermissions.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

namespace Quarn {

// One entry of a server directory listing.
//
// Discovery holds every entry of a folder at once, so the fields that nearly every entry leaves at their defaults
// (lock, direct download, live photo, encrypted name, folder quota) live in one part allocated apart, and only once
// one of them is written with a value other than its default. Their accessors read the default while it is absent.
// A string's default is the null string, so an empty one the listing gave is kept as it came. A copy shares that
// part until either side writes to it.
struct RemoteInfo
{
    // A null name marks the record of an entry the server does not have; an empty name is valid.
    bool isValid() const { return !name.isNull(); }

    QString name;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    qint64 modtime = 0;
    qint64 size = 0;
    qint64 folderSize = 0;
    bool isDirectory = false;
    bool isE2eEncrypted = false;
    // Never set by the listing; left to discovery.
    bool discoveryFlag = false;
    bool sharedByMe = false;

    // The server's name is not UTF-8 and cannot be stored here: name holds U+FFFD for the bytes that are not,
    // and no other field is known. Such an entry is never synchronised.
    bool nameIsNotUtf8 = false;
    // The same for a name that holds a line break; name is then the server's name as it is.
    bool nameHoldsLineBreak = false;
    // The server's name is "." or ".." or holds a "/" (escaped in its listing): it names no one entry here. name is
    // the server's name as decoded; nothing of it is synchronised.
    bool nameIsNotOneEntry = false;
    // A field of the entry is longer than any server sends (see LsColJob::FieldBounds): the entry holds nothing but
    // its name and type, and nothing of it is synchronised.
    bool fieldTooLong = false;

    // Whether a field of the part allocated apart may hold a value other than its default.
    bool mayHoldRareFields() const { return bool(_rare); }

    QString e2eMangledName() const { return _rare ? _rare->e2eMangledName : QString(); }
    void setE2eMangledName(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->e2eMangledName = value;
    }

    QString directDownloadUrl() const { return _rare ? _rare->directDownloadUrl : QString(); }
    void setDirectDownloadUrl(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->directDownloadUrl = value;
    }

    QString directDownloadCookies() const { return _rare ? _rare->directDownloadCookies : QString(); }
    void setDirectDownloadCookies(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->directDownloadCookies = value;
    }

    SyncFileItemEnums::LockStatus lockStatus() const
    {
        return _rare ? _rare->lockStatus : SyncFileItemEnums::LockStatus::UnlockedItem;
    }
    void setLockStatus(SyncFileItemEnums::LockStatus value)
    {
        if (auto rare = rareToWrite(value == SyncFileItemEnums::LockStatus::UnlockedItem))
            rare->lockStatus = value;
    }

    QString lockOwnerDisplayName() const { return _rare ? _rare->lockOwnerDisplayName : QString(); }
    void setLockOwnerDisplayName(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->lockOwnerDisplayName = value;
    }

    QString lockOwnerId() const { return _rare ? _rare->lockOwnerId : QString(); }
    void setLockOwnerId(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->lockOwnerId = value;
    }

    SyncFileItemEnums::LockOwnerType lockOwnerType() const
    {
        return _rare ? _rare->lockOwnerType : SyncFileItemEnums::LockOwnerType::UserLock;
    }
    void setLockOwnerType(SyncFileItemEnums::LockOwnerType value)
    {
        if (auto rare = rareToWrite(value == SyncFileItemEnums::LockOwnerType::UserLock))
            rare->lockOwnerType = value;
    }

    QString lockOwnerEditor() const { return _rare ? _rare->lockOwnerEditor : QString(); }
    void setLockOwnerEditor(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->lockOwnerEditor = value;
    }

    qint64 lockTime() const { return _rare ? _rare->lockTime : 0; }
    void setLockTime(qint64 value)
    {
        if (auto rare = rareToWrite(value == 0))
            rare->lockTime = value;
    }

    qint64 lockTimeout() const { return _rare ? _rare->lockTimeout : 0; }
    void setLockTimeout(qint64 value)
    {
        if (auto rare = rareToWrite(value == 0))
            rare->lockTimeout = value;
    }

    QString lockToken() const { return _rare ? _rare->lockToken : QString(); }
    void setLockToken(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->lockToken = value;
    }

    bool isLivePhoto() const { return _rare && _rare->isLivePhoto; }
    void setIsLivePhoto(bool value)
    {
        if (auto rare = rareToWrite(!value))
            rare->isLivePhoto = value;
    }

    QString livePhotoFile() const { return _rare ? _rare->livePhotoFile : QString(); }
    void setLivePhotoFile(const QString &value)
    {
        if (auto rare = rareToWrite(value.isNull()))
            rare->livePhotoFile = value;
    }

    FolderQuota folderQuota() const { return _rare ? _rare->folderQuota : FolderQuota {}; }
    void setFolderQuota(const FolderQuota &value)
    {
        if (auto rare = rareToWrite(
                value.bytesUsed == FolderQuota {}.bytesUsed && value.bytesAvailable == FolderQuota {}.bytesAvailable))
            rare->folderQuota = value;
    }

private:
    struct Rare : QSharedData
    {
        QString e2eMangledName;
        QString directDownloadUrl;
        QString directDownloadCookies;
        SyncFileItemEnums::LockStatus lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
        SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
        bool isLivePhoto = false;
        QString lockOwnerDisplayName;
        QString lockOwnerId;
        QString lockOwnerEditor;
        qint64 lockTime = 0;
        qint64 lockTimeout = 0;
        QString lockToken;
        QString livePhotoFile;
        FolderQuota folderQuota;
    };

    // The part to write a value to, made on the first value other than the default; null while there is nothing
    // to keep (a default written to an absent part changes nothing).
    Rare *rareToWrite(bool isDefault)
    {
        if (!_rare) {
            if (isDefault)
                return nullptr;
            _rare = new Rare;
        }
        return _rare.data();
    }

    QSharedDataPointer<Rare> _rare;
};

} // namespace Quarn

// A large listing grows in place, not by a copy of every entry beside the old ones.
Q_DECLARE_TYPEINFO(Quarn::RemoteInfo, Q_RELOCATABLE_TYPE);
