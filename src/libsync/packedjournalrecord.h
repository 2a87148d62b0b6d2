#pragma once

#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSharedPointer>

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
    [[nodiscard]] ROdidEnums::ItemType type() const { return _whole ? _whole->_type : _type; }
    void setType(ROdidEnums::ItemType type);

private:
    [[nodiscard]] QByteArray slice(quint32 from, quint32 to, quint8 nullMark) const;

    // path, ETag, file id and checksum header one after the other; each of the last three starts where the one
    // before it ends
    QByteArray _strings;
    quint32 _etagStart = 0;
    quint32 _fileIdStart = 0;
    quint32 _checksumStart = 0;
    RemotePermissions _remotePerm;
    ROdidEnums::ItemType _type = ROdidEnums::ItemTypeSkip;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus
        = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    bool _ignoredChildrenRemote = false;
    bool _isShared = false;
    bool _sharedByMe = false;
    // which of the strings were null rather than empty
    quint8 _nullStrings = 0;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    qint64 _fileSize = 0;
    qint64 _lastShareStateFetchedTimestamp = 0;
    // the record whole when it sets a field the packed form leaves out; the fields above are unused then
    QSharedPointer<const SyncJournalFileRecord> _whole;
};

} // namespace Quarn

// A large folder's records grow in place, not by a copy of every record beside the old ones.
Q_DECLARE_TYPEINFO(Quarn::PackedJournalRecord, Q_RELOCATABLE_TYPE);
