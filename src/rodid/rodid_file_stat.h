#pragma once

#include "remotepermissions.h"
#include "rodid.h"
#include "rodidlib.h"

#include <QByteArray>

// One local directory entry, or what a stat of one path found.
struct RODID_EXPORT rodid_file_stat_s
{
    rodid_file_stat_s();
    ~rodid_file_stat_s();
    rodid_file_stat_s(const rodid_file_stat_s &other);
    rodid_file_stat_s(rodid_file_stat_s &&other) noexcept;
    rodid_file_stat_s &operator=(const rodid_file_stat_s &other);
    rodid_file_stat_s &operator=(rodid_file_stat_s &&other) noexcept;

    // Seconds since 1970-01-01 UTC, rounded down.
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    // The local reading leaves it null.
    Quarn::RemotePermissions remotePerm;
    // Discovery drops entries that keep the default type.
    ROdidEnums::ItemType type : 5 = ROdidEnums::ItemTypeSkip;
    bool isHidden : 1 = false;
    // A virtual-file backend found no placeholder metadata on the entry.
    bool metadataMissing : 1 = false;
    // Discovery takes it as "permissions need repair"; the local reading never sets it.
    bool spareFlag : 1 = false;
    // The entry's name (not a path) as the file system gives its bytes: UTF-8 unless the name is
    // not valid UTF-8, in which case the raw bytes are kept so that the caller can tell.
    QByteArray path;
};
