#pragma once

// Frees a process hung on a mount of its own, as an administrator does, so that a failed test leaves nothing
// behind.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

// Severs the connection of the mount on top at the path and takes the mount away.
inline void abortConnectionAt(const QString &mountPoint)
{
    const auto detach = qScopeGuard([&mountPoint] {
        if (::geteuid() == 0)
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        else
            QProcess::execute(
                QStringLiteral("fusermount3"), { QStringLiteral("-u"), QStringLiteral("-z"), mountPoint });
    });
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return;
    QByteArray device;
    for (const auto &line : table.readAll().split('\n')) {
        const auto fields = line.split(' ');
        if (fields.size() > 4 && fields.at(4) == QFile::encodeName(mountPoint))
            device = fields.at(2);
    }
    const QString minor = QString::fromLatin1(device.mid(device.indexOf(':') + 1));
    QFile abort(QStringLiteral("/sys/fs/fuse/connections/%1/abort").arg(minor));
    if (!device.isEmpty() && abort.open(QIODevice::WriteOnly))
        abort.write("1");
}
