#pragma once

#include "remoteinfo.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QSharedPointer>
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

    [[nodiscard]] bool isValid() const { return _whole ? _whole->isValid() : !(_nullStrings & NullName); }
    [[nodiscard]] QStringView name() const;
    [[nodiscard]] bool isDirectory() const { return _whole ? _whole->isDirectory : (_flags & IsDirectory); }
    [[nodiscard]] bool nameIsNotOneEntry() const
    {
        return _whole ? _whole->nameIsNotOneEntry : (_flags & NameIsNotOneEntry);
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
    };
    enum NullString : quint8 { NullName = 1, NullEtag = 2, NullFileId = 4, NullChecksum = 8 };

    [[nodiscard]] QByteArray slice(quint32 from, quint32 to, quint8 nullMark) const;

    // the name's UTF-16 code units, then the ETag, file id and checksum header; each of the last three starts
    // where the one before it ends
    QByteArray _strings;
    quint32 _etagStart = 0;
    quint32 _fileIdStart = 0;
    quint32 _checksumStart = 0;
    RemotePermissions _remotePerm;
    quint8 _flags = 0;
    // which of the strings were null rather than empty; a default-made entry has no name
    quint8 _nullStrings = NullName | NullEtag | NullFileId | NullChecksum;
    qint64 _modtime = 0;
    qint64 _size = 0;
    qint64 _folderSize = 0;
    // the entry whole when it may set a field the packed form leaves out; the fields above are unused then
    QSharedPointer<const RemoteInfo> _whole;
};

} // namespace Quarn

// A large listing grows in place, not by a copy of every entry beside the old ones.
Q_DECLARE_TYPEINFO(Quarn::PackedRemoteInfo, Q_RELOCATABLE_TYPE);
