#pragma once

#include "rodidlib.h"

#include <QMetaType>
#include <QString>

namespace Quarn {

// A local path's state as the file manager shows it.
class RODID_EXPORT SyncFileStatus
{
public:
    // Sent to the file manager as status words: never renumber.
    enum SyncFileStatusTag {
        TagNone = 0,
        TagSyncing = 1,
        TagWarning = 2,
        TagUpToDate = 3,
        TagError = 4,
        TagExcluded = 5,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag)
        : _tag(tag)
    {
    }

    void set(SyncFileStatusTag tag) { _tag = tag; }
    SyncFileStatusTag tag() const { return _tag; }
    void setShared(bool isShared) { _shared = isShared; }
    bool shared() const { return _shared; }

    QString toSocketAPIString() const;

    friend bool operator==(const SyncFileStatus &a, const SyncFileStatus &b)
    {
        return a._tag == b._tag && a._shared == b._shared;
    }

private:
    SyncFileStatusTag _tag = TagNone;
    bool _shared = false;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::SyncFileStatus)
