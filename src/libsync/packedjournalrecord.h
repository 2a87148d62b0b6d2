#pragma once

#include "packedstrings.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QByteArrayView>
#include <QExplicitlySharedDataPointer>
#include <QSharedData>

namespace Quarn {

// A journal record as discovery holds it while a folder's children wait for their turn in the merge: a folder
// of many thousand files holds every one of them at once. The path, ETag, file id and checksum header share one
// allocation and the numbers stay in place. The fields that nearly every record leaves at their defaults (lock,
// live photo, encrypted name, folder quota) are not held apart: a record that sets any of them is kept whole
// instead. unpack() gives back the record exactly as it was packed.
class VORLANSYNC_EXPORT PackedJournalRecord
{
public:
    PackedJournalRecord() = default;
    explicit PackedJournalRecord(const SyncJournalFileRecord &record);

    [[nodiscard]] SyncJournalFileRecord unpack() const;

    // the record's path, UTF-8
    [[nodiscard]] QByteArrayView path() const;
    [[nodiscard]] ROdidEnums::ItemType type() const
    {
        return _whole ? _whole->record._type : static_cast<ROdidEnums::ItemType>(_type);
    }
    void setType(ROdidEnums::ItemType type);

private:
    enum Part { Path, Etag, FileId, Checksum };
    struct Whole : QSharedData
    {
        SyncJournalFileRecord record;
    };

    PackedStrings _strings;
    // the record whole when it sets a field the packed form leaves out; the other fields are unused then
    QExplicitlySharedDataPointer<Whole> _whole;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    qint64 _localSeenAt = 0;
    qint64 _fileSize = 0;
    qint64 _lastShareStateFetchedTimestamp = 0;
    RemotePermissions _remotePerm;
    quint8 _type = ROdidEnums::ItemTypeSkip;
    quint8 _e2eEncryptionStatus = quint8(EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
    bool _ignoredChildrenRemote = false;
    bool _isShared = false;
    bool _sharedByMe = false;
};

} // namespace Quarn

// A large folder's records grow in place, not by a copy of every record beside the old ones.
Q_DECLARE_TYPEINFO(Quarn::PackedJournalRecord, Q_RELOCATABLE_TYPE);
