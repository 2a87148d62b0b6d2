#pragma once

// A file system of a few hundred kilobytes of its own (a tmpfs, which only root may mount), for a folder that fills
// up for real: writes there fail as on a full disk. Unmounted when it goes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/statvfs.h>

class SmallFileSystem
{
public:
    // Mounts one of size bytes at path, which is made.
    SmallFileSystem(const QString &path, qint64 size)
        : _path(path)
    {
        if (!QDir().mkpath(path)) {
            _error = QStringLiteral("cannot make %1").arg(path);
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0700";
        _mounted
            = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
            == 0;
        if (!_mounted) {
            _error = QStringLiteral("cannot mount a small file system at %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    ~SmallFileSystem()
    {
        if (_mounted) {
            ::umount2(QFile::encodeName(_path).constData(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    [[nodiscard]] bool isMounted() const { return _mounted; }
    [[nodiscard]] const QString &errorString() const { return _error; }
    [[nodiscard]] const QString &path() const { return _path; }

    [[nodiscard]] qint64 freeBytes() const
    {
        struct statvfs stat = {};
        return ::statvfs(QFile::encodeName(_path).constData(), &stat) == 0
            ? qint64(stat.f_bavail) * qint64(stat.f_frsize)
            : -1;
    }

    // Takes every block left with a file of its own; true once nothing is free.
    bool fill()
    {
        QFile filler(_path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return false;
        }
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) { }
        filler.close();
        return freeBytes() == 0;
    }

private:
    QString _path;
    QString _error;
    bool _mounted = false;
};
