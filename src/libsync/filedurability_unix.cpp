#include "filedurability.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QtConcurrentRun>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileDurability, "brelmont.sync.filesystem.durability", QtInfoMsg)

namespace {

// 0 or the errno of the failing step. A file system that cannot sync this kind of file has nothing to lose either.
int syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
        (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NOFOLLOW) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    int result = 0;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        result = errno;
    }
    ::close(fd);
    return result;
}

// 0 or the errno: renames without ever replacing what stands at to.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // a file system without the flag: a hard link is refused just as atomically when the name is taken
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST) {
        return errno;
    }
    // nor hard links: look, then move
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        return EEXIST;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

void setError(QString *error, int code)
{
    if (error) {
        *error = qt_error_string(code);
    }
}

} // namespace

// Shared with the write-out task, which may outlive its owner by one call.
struct FileWriteBehind::State
{
    explicit State(int descriptor)
        : fd(descriptor)
    {
    }
    ~State()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Q_DISABLE_COPY_MOVE(State)

    // Starts the write-out up to the latest end until there is less than a step left, or the owner is gone.
    static void run(const std::shared_ptr<State> &state)
    {
        for (;;) {
            qint64 from = 0;
            qint64 to = 0;
            {
                QMutexLocker locker(&state->mutex);
                if (state->stopped || state->fd < 0 || state->end - state->started < step()) {
                    state->running = false;
                    return;
                }
                from = state->started;
                to = state->end;
            }
            bool ok = true;
#ifdef Q_OS_LINUX
            // Only starts the write-out; a file system that cannot is no failure, the flush still comes.
            ok = ::sync_file_range(state->fd, from, to - from, SYNC_FILE_RANGE_WRITE) == 0;
            if (!ok) {
                qCDebug(lcFileDurability) << "No write-behind:" << qt_error_string(errno);
            }
#endif
            QMutexLocker locker(&state->mutex);
            state->started = to;
            if (!ok) {
                state->stopped = true;
            }
        }
    }

    const int fd;
    QMutex mutex;
    qint64 end = 0;
    qint64 started = 0;
    bool running = false;
    bool stopped = false;
};

FileWriteBehind::FileWriteBehind(int fd)
    : _state(std::make_shared<State>(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1))
{
}

FileWriteBehind::~FileWriteBehind()
{
    QMutexLocker locker(&_state->mutex);
    _state->stopped = true;
}

void FileWriteBehind::written(qint64 end)
{
    QMutexLocker locker(&_state->mutex);
    _state->end = std::max(_state->end, end);
    if (_state->running || _state->stopped || _state->fd < 0 || _state->end - _state->started < step()) {
        return;
    }
    _state->running = true;
    (void)QtConcurrent::run([state = _state] { State::run(state); });
}

bool flushFileContentToDisk(const QString &path)
{
    return syncPath(path, false) == 0;
}

bool moveNewFileIntoPlace(const QString &origin, const QString &destination, QString *error)
{
    // the content is on the disk before the name points at it
    if (const int code = syncPath(origin, false)) {
        setError(error, code);
        return false;
    }
    if (const int code = renameNoReplace(QFile::encodeName(origin), QFile::encodeName(destination))) {
        setError(error, code);
        return false;
    }
    // the new name on the disk too; the file is in place whatever this answers
    const QString destinationFolder = QFileInfo(destination).absolutePath();
    const QString originFolder = QFileInfo(origin).absolutePath();
    for (const auto &folder : { destinationFolder, originFolder }) {
        if (const int code = syncPath(folder, true)) {
            qCWarning(lcFileDurability) << "Could not sync folder" << folder << qt_error_string(code);
        }
        if (originFolder == destinationFolder) {
            break;
        }
    }
    return true;
}

} // namespace Quarn
