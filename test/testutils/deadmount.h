#pragma once

// Dead mounts, as a process that served a user-space file system and was killed leaves them: made by hand for a
// test, recognised, and taken away so that a failed test leaves none behind.

#include "mountabort.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Whether a look at the path fails with "Transport endpoint is not connected".
inline bool answersNotConnected(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOTCONN;
}

// Mounts a user-space file system of that source and type whose device is closed at once (only root may): the
// mount stays, dead, as a killed process leaves it.
inline bool mountDead(const QString &mountPoint, const QByteArray &source, const QByteArray &type)
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0)
        return false;
    const QByteArray options = "fd=" + QByteArray::number(device) + ",rootmode=40000,user_id=0,group_id=0";
    const bool mounted = ::mount(source.constData(), QFile::encodeName(mountPoint).constData(), type.constData(),
                             MS_NOSUID | MS_NODEV, options.constData())
        == 0;
    ::close(device);
    return mounted;
}

// Takes away the dead mounts at the point.
inline void detachDeadMounts(const QString &mountPoint)
{
    for (int i = 0; i < 8 && answersNotConnected(mountPoint); ++i)
        abortConnectionAt(mountPoint);
}
