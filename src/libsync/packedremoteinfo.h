#pragma once

#include "packedstrings.h"
#include "remoteinfo.h"
#include "vorlansynclib.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QStringView>

namespace Quarn {

// A server listing's entry as discovery holds it from the moment it is parsed until its name's turn in the merge:
// a folder of many thousand entries holds every one of them at once. The name (UTF-16, so that it compares as the
// merge orders names), ETag, file id and checksum header share one allocation and the numbers stay in place. An
// entry that sets a field nearly no entry sets (a lock, a direct download, a live photo, an encrypted name, a
// folder quota) is kept whole instead. unpack() gives back the entry exactly as it was packed; a default-made one
// stands for no entry.
class VORLANSYNC_EXPORT PackedRemoteInfo
{
public:
    PackedRemoteInfo() = default;
    explicit PackedRemoteInfo(const RemoteInfo &info);

    [[nodiscard]] RemoteInfo unpack() const;

    // An entry but its name as a spill keeps it beside the name, within the process, and back: every field, the
    // rare ones too.
    [[nodiscard]] static QByteArray toRecord(const RemoteInfo &info);
    // false for bytes that are no record
    static bool fromRecord(const QString &name, QByteArrayView record, RemoteInfo *info);

    // About the bytes the entry takes while it is held, its allocations' bookkeeping included.
    [[nodiscard]] qint64 heldBytes() const;

    [[nodiscard]] bool isValid() const { return _whole ? _whole->info.isValid() : !_strings.isNull(Name); }
    [[nodiscard]] QStringView name() const;
    [[nodiscard]] bool isDirectory() const { return _whole ? _whole->info.isDirectory : (_flags & IsDirectory); }
    [[nodiscard]] bool nameIsNotOneEntry() const
    {
        return _whole ? _whole->info.nameIsNotOneEntry : (_flags & NameIsNotOneEntry);
    }

private:
    enum Flag : quint8 {
        IsDirectory = 1,
        IsE2eEncrypted = 2,
        DiscoveryFlag = 4,
        SharedByMe = 8,
        NameIsNotUtf8 = 16,
        NameHoldsLineBreak = 32,
        NameIsNotOneEntry = 64,
        FieldTooLong = 128,
    };
    // the eight flags of an entry as _flags holds them, and back
    [[nodiscard]] static quint8 flagsOf(const RemoteInfo &info);
    static void setFlags(RemoteInfo *info, quint8 flags);

    // the parts of _strings; the name is held as its UTF-16 code units
    enum Part { Name, Etag, FileId, Checksum };
    struct Whole : QSharedData
    {
        RemoteInfo info;
    };

    PackedStrings _strings;
    // the entry whole when it may set a field the packed form leaves out; the other fields are unused then
    QExplicitlySharedDataPointer<Whole> _whole;
    qint64 _modtime = 0;
    qint64 _size = 0;
    qint64 _folderSize = 0;
    RemotePermissions _remotePerm;
    quint8 _flags = 0;
};

} // namespace Quarn

// A large listing grows in place, not by a copy of every entry beside the old ones.
Q_DECLARE_TYPEINFO(Quarn::PackedRemoteInfo, Q_RELOCATABLE_TYPE);
