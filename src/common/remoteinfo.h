#pragma once

#include "pinstate.h"
#include "remotepermissions.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QString>

namespace Quarn {

// One entry of a server directory listing.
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
    QString e2eMangledName;
    bool sharedByMe = false;

    QString directDownloadUrl;
    QString directDownloadCookies;

    SyncFileItemEnums::LockStatus lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString lockOwnerEditor;
    qint64 lockTime = 0;
    qint64 lockTimeout = 0;
    QString lockToken;

    bool isLivePhoto = false;
    QString livePhotoFile;

    // The server's name is not UTF-8 and cannot be stored here: name holds U+FFFD for the bytes that are not,
    // and no other field is known. Such an entry is never synchronised.
    bool nameIsNotUtf8 = false;
    // The same for a name that holds a line break; name is then the server's name as it is.
    bool nameHoldsLineBreak = false;
    // The server's name is "." or ".." or holds a "/" (escaped in its listing): it names no one entry here. name is
    // the server's name as decoded; nothing of it is synchronised.
    bool nameIsNotOneEntry = false;

    FolderQuota folderQuota;
};

} // namespace Quarn

// A large listing grows in place, not by a copy of every entry beside the old ones.
Q_DECLARE_TYPEINFO(Quarn::RemoteInfo, Q_RELOCATABLE_TYPE);
