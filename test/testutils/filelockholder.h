#pragma once

// Shared by the tests that ask whether another program holds a file locked: that other program's open of the
// file, without a lock or with one of the locks that count.

#include <QFile>
#include <QMetaType>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace FileLockTest {

// How another open of the file holds it.
enum class Holder { OpenOnly, OfdWriteLock, OfdReadLock, FlockExclusive, FlockShared };

// Opens the file for reading and writing and takes the holder's lock; the caller closes *fd.
inline void holdFile(const QString &path, Holder holder, int *fd)
{
    *fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(*fd >= 0);
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    switch (holder) {
    case Holder::OpenOnly:
        break;
    case Holder::OfdWriteLock:
    case Holder::OfdReadLock:
        lock.l_type = holder == Holder::OfdWriteLock ? F_WRLCK : F_RDLCK;
        QCOMPARE(::fcntl(*fd, F_OFD_SETLK, &lock), 0);
        break;
    case Holder::FlockExclusive:
        QCOMPARE(::flock(*fd, LOCK_EX), 0);
        break;
    case Holder::FlockShared:
        QCOMPARE(::flock(*fd, LOCK_SH), 0);
        break;
    }
}

// A descriptor of the file that holds an open-file write lock on all of it, as another program's would; -1 when
// the file cannot be opened or locked. The caller closes it.
inline int openWithWriteLock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace FileLockTest

Q_DECLARE_METATYPE(FileLockTest::Holder)
