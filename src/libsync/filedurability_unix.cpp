#include "filedurability.h"

#include "renamenoreplace_unix.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QWaitCondition>
#include <QtConcurrentRun>

#include <algorithm>
#include <map>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileDurability, "brelmont.sync.filesystem.durability", QtInfoMsg)

namespace {

// The system reports a write error of a file to one flush only. The flushes that run while a download is still
// being written must not take such an error away from the flush before the move into place: what they found is
// kept here, per file, until that flush asks.
class EarlyFlushes
{
public:
    using Key = std::pair<dev_t, ino_t>;

    static EarlyFlushes &instance()
    {
        static EarlyFlushes flushes;
        return flushes;
    }

    void begin(const Key &key)
    {
        QMutexLocker locker(&_mutex);
        ++_entries[key].running;
    }

    void end(const Key &key, bool ok)
    {
        QMutexLocker locker(&_mutex);
        auto &entry = _entries[key];
        --entry.running;
        entry.failed = entry.failed || !ok;
        if (entry.running == 0 && !entry.failed) {
            _entries.erase(key);
        }
        _settled.wakeAll();
    }

    // Waits for the early flushes of the file under way; false once when one of them failed.
    bool settle(const Key &key)
    {
        QMutexLocker locker(&_mutex);
        for (;;) {
            const auto it = _entries.find(key);
            if (it == _entries.end()) {
                return true;
            }
            if (it->second.running == 0) {
                const bool failed = it->second.failed;
                _entries.erase(it);
                return !failed;
            }
            _settled.wait(&_mutex);
        }
    }

private:
    struct Entry
    {
        int running = 0;
        bool failed = false;
    };
    QMutex _mutex;
    QWaitCondition _settled;
    std::map<Key, Entry> _entries;
};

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
    struct stat st;
    if (!folder && ::fstat(fd, &st) == 0 && !EarlyFlushes::instance().settle({ st.st_dev, st.st_ino }) && result == 0) {
        // an early flush took the error
        result = EIO;
    }
    ::close(fd);
    return result;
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
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            key = { st.st_dev, st.st_ino };
            canFlush = true;
        }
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
            // The disk may keep what it was given in a cache of its own, which the final flush would then have to
            // empty all at once: a flush now and then keeps that part small, while the bytes still arrive.
            if (ok && state->canFlush && to - state->flushed >= durableStep()) {
                auto &flushes = EarlyFlushes::instance();
                flushes.begin(state->key);
                const bool flushed = ::fdatasync(state->fd) == 0;
                if (!flushed) {
                    qCWarning(lcFileDurability) << "Flush failed:" << qt_error_string(errno);
                }
                flushes.end(state->key, flushed);
                state->flushed = to;
            }
            QMutexLocker locker(&state->mutex);
            state->started = to;
            if (!ok) {
                state->stopped = true;
            }
        }
    }

    const int fd;
    EarlyFlushes::Key key;
    bool canFlush = false;
    // only the running task touches it
    qint64 flushed = 0;
    QMutex mutex;
    qint64 end = 0;
    qint64 started = 0;
    bool running = false;
    bool stopped = false;
};

int duplicateFileDescriptor(int fd)
{
    return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

FileWriteBehind::FileWriteBehind(int fd)
    : _state(std::make_shared<State>(duplicateFileDescriptor(fd)))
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
    if (const int code = FileSystem::renameWithoutReplacing(
            QFile::encodeName(origin), QFile::encodeName(destination), FileSystem::systemRenameCalls())) {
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

FileState fileState(const QString &path)
{
    FileState state;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return state;
    }
    state.exists = true;
    state.directory = S_ISDIR(st.st_mode);
    state.device = quint64(st.st_dev);
    state.inode = quint64(st.st_ino);
    state.size = qint64(st.st_size);
    state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return state;
}

bool exchangeFiles(const QString &first, const QString &second, QString *error)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD, QFile::encodeName(second).constData(),
            RENAME_EXCHANGE)
        != 0) {
        setError(error, errno);
        return false;
    }
    return true;
}

} // namespace Quarn
