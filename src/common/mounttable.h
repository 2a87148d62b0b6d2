#pragma once

#include "result.h"
#include "rodidlib.h"

#include <QList>
#include <QString>

namespace Quarn::MountTable {

// One mounted file system as the system's mount table lists it.
struct Entry
{
    // Absolute, as the kernel names it.
    QString mountPoint;
    // The type as the mount table names it: "ext4", "nfs4", "fuse.sshfs", ...
    QString type;
    // What is mounted: the device, or the name a user-space file system gives itself.
    QString source;
};

// Every mount of this process's view, in mount order: of several mounts at one point the last is on top.
RODID_EXPORT QList<Entry> entries();

// The mount that holds a canonical path: the one on top at the longest mount point that is the path or a
// folder above it; nothing when the table cannot be read.
RODID_EXPORT Optional<Entry> mountOf(const QString &canonicalPath, const QList<Entry> &table = entries());

// The mount that no longer answers ("Transport endpoint is not connected", its program ended) where a look at the
// folder meets it: the mount holding the folder, or one at a name in it. Nothing when every one answers.
RODID_EXPORT Optional<Entry> deadMountMet(const QString &folder, const QList<Entry> &table = entries());

// What the user reads about that mount: where it is and how to free it. Empty when no dead mount is met there.
RODID_EXPORT QString deadMountMessage(const QString &folder);

} // namespace Quarn::MountTable
