// The change notifications of a folder tree on Linux: inotify, with one watch per folder of the tree, placed as
// folders appear.
#include "folderwatcher.h"
#include "folderwatcher_p.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Quarn {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

std::atomic<int> FolderWatcherPrivate::watchLimitForTests { -1 };

namespace {
    // Every write into a file is seen, also one through a descriptor its program keeps open (a log, a database)
    // and a truncation by name. A file written many times in a row is reported at its first write and then at
    // most once per modification interval (see noteModified); writes into the files the sync itself writes while
    // it writes them (its journal, the journal's companions, a download's temporary file) are not reported.
    constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
        | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    // The folder above the root: tells at once when the root is removed or moved away, also while a program
    // still holds the root open (the root's own watch reports its deletion only once nobody does).
    constexpr uint32_t parentMask = IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW;
    // Between attempts to watch a root that is missing or cannot be read.
    constexpr int retryIntervalMs = 2000;
    // A report is sent at the latest after this many paths, also while notifications keep coming.
    constexpr qsizetype maxPendingPaths = 4096;
    // After a report the thread lets the kernel gather notifications this long before it waits for them again.
    // The kernel wakes a waiting reader on every notification, at the cost of the program that changed the file: a
    // burst of changes (the sync creates, writes, closes and renames every file it brings and writes its journal)
    // then wakes this thread once per while instead of once per change. The kernel's queue holds 16384 notifications by default, far more than a while brings.
    constexpr int gatherMs = 25;

    // The files the sync writes in place within the folder while it runs, by name: its journal with the files
    // the database keeps beside it (".sync_<id>.db", "-wal", "-shm"; the older "._sync_" and ".rodid_journal.db"
    // names) and a download's temporary file (".<name>.~<1 to 8 hex digits>"). The sync never takes them for
    // content of the folder, so their writes say nothing it needs.
    bool isSyncWorkFile(QStringView name)
    {
        if (!name.startsWith(QLatin1Char('.'))) {
            return false;
        }
        if (name.contains(QLatin1String(".db"))
            && (name.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String(".rodid_journal.db"), Qt::CaseInsensitive))) {
            return true;
        }
        const qsizetype marker = name.lastIndexOf(QLatin1String(".~"));
        const QStringView digits = marker > 1 ? name.mid(marker + 2) : QStringView();
        return !digits.isEmpty() && digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        });
    }

    int systemWatchLimit()
    {
        QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        return file.readAll().trimmed().toInt();
    }

    QString errorText(int error)
    {
        return QString::fromLocal8Bit(std::strerror(error));
    }
} // namespace

class WatcherThread : public QThread
{
    Q_OBJECT

public:
    WatcherThread(const QString &root, int modificationIntervalMs)
        : _root(QDir::cleanPath(root))
        , _rootName(QFileInfo(_root).fileName())
        , _watchLimitForTests(FolderWatcherPrivate::watchLimitForTests.load())
        , _modificationIntervalMs(std::max(0, modificationIntervalMs))
    {
        _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        _clock.start();
    }

    ~WatcherThread() override
    {
        closeInotify();
        if (_wakeFd >= 0) {
            ::close(_wakeFd);
        }
    }

    // Any thread.
    void requestStop()
    {
        _done = 1;
        wake();
    }

    void requestLostChanges()
    {
        _injectOverflow = 1;
        wake();
    }

    void requestWatches(const QStringList &paths)
    {
        {
            std::lock_guard lock(_requestedMutex);
            _requestedWatches.append(paths);
        }
        wake();
    }

signals:
    // The paths changed since the last report, each once, in the order they were first seen; the folders that
    // arrived (made or moved in) among them, whose contents nobody notified.
    void changed(const QStringList &paths, const QStringList &arrivedFolders);
    void lostChanges();
    void ready();
    void failed(const QString &message);
    // The root is gone (removed, moved away, no longer a folder); once per absence.
    void rootLost();
    // The root is there again and watched.
    void rootFound();
    void watchLimitReached(int limit);

protected:
    void run() override
    {
        if (_wakeFd < 0) {
            emit failed(tr("The folder watcher could not start: %1").arg(errorText(errno)));
            return;
        }
        bool initFailureReported = false;
        while (!_done) {
            _inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (_inotifyFd < 0) {
                const int error = errno;
                qCWarning(lcFolderWatcher) << "inotify_init1 failed:" << errorText(error);
                if (!initFailureReported) {
                    initFailureReported = true;
                    emit failed(tr("The folder watcher could not start: %1").arg(errorText(error)));
                }
            } else {
                watchCycle();
                closeInotify();
            }
            if (!_done) {
                waitForWake(retryIntervalMs);
            }
        }
    }

private:
    void wake()
    {
        if (_wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(_wakeFd, &one, sizeof(one));
        }
    }

    // Sleeps until woken or the time is over; handles an injected overflow only inside a cycle.
    void waitForWake(int timeoutMs)
    {
        pollfd fd { _wakeFd, POLLIN, 0 };
        if (::poll(&fd, 1, timeoutMs) > 0) {
            uint64_t value = 0;
            [[maybe_unused]] const auto got = ::read(_wakeFd, &value, sizeof(value));
        }
    }

    void closeInotify()
    {
        if (_inotifyFd >= 0) {
            ::close(_inotifyFd);
            _inotifyFd = -1;
        }
        _watches.clear();
        _rootWatch = -1;
        _parentWatch = -1;
    }

    bool addWatch(const QString &directory)
    {
        int wd = -1;
        int error = 0;
        if (_watchLimitForTests >= 0 && _watches.size() >= _watchLimitForTests) {
            error = ENOSPC;
        } else {
            wd = inotify_add_watch(_inotifyFd, QFile::encodeName(directory).constData(), watchMask);
            error = errno;
        }
        if (wd < 0) {
            if (error == ENOSPC) {
                if (!_limitReported) {
                    _limitReported = true;
                    const int limit = _watchLimitForTests >= 0 ? _watchLimitForTests : systemWatchLimit();
                    qCWarning(lcFolderWatcher) << "No more folders can be watched, the limit is" << limit
                                               << "; not watched:" << directory;
                    emit watchLimitReached(limit);
                }
            } else if (error != ENOENT && error != ENOTDIR) {
                qCWarning(lcFolderWatcher) << "Failed to watch" << directory << ", error:" << errorText(error);
            }
            return false;
        }
        _watches.insert(wd, directory);
        return true;
    }

    // Watches the folder and every folder below it; links are not followed.
    bool addWatchesRecursively(const QString &top)
    {
        if (!addWatch(top)) {
            return false;
        }
        QStringList pending { top };
        while (!pending.isEmpty() && !_done) {
            const auto directory = pending.takeLast();
            const auto children = QDir(directory).entryList(
                QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::NoSort);
            for (const auto &child : children) {
                const auto path = directory + QLatin1Char('/') + child;
                if (addWatch(path)) {
                    pending << path;
                }
            }
        }
        return true;
    }

    void removeWatchesBelow(const QString &top)
    {
        const auto prefix = top + QLatin1Char('/');
        for (auto it = _watches.begin(); it != _watches.end();) {
            if (it.value() == top || it.value().startsWith(prefix)) {
                inotify_rm_watch(_inotifyFd, it.key());
                it = _watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Notifications were dropped: whatever changed meanwhile is found by looking at the whole tree, and
    // folders made meanwhile get their watches now.
    void handleOverflow()
    {
        qCDebug(lcFolderWatcher) << "The buffer for changes overflowed! Triggering a generic change";
        reportPending();
        emit lostChanges();
        addWatchesRecursively(_root);
        note(_root + QLatin1Char('/'), true);
        reportPending();
    }

    // A file written is notified several times (made, written, closed, its times set, renamed), and a program
    // writes many files at once: the changes of one wake-up go to the watcher's thread together, each path
    // once, instead of one queued call per notification.
    void note(const QString &path, bool arrivedFolder = false)
    {
        if (arrivedFolder) {
            _pendingFolders.append(path);
        }
        // The writes the path waits to tell are told with this report; the next one is an interval away.
        if (!_modifiedLater.isEmpty()) {
            _modifiedLater.remove(path);
        }
        if (_pendingSeen.contains(path)) {
            return;
        }
        _pendingSeen.insert(path);
        _pending.append(path);
        const auto now = _clock.elapsed();
        _reportedAt.insert(path, now);
        _reports.emplace_back(now, path);
        forgetOldReports(now);
    }

    // A write into a file. The first since the path was last reported is reported at once; the ones that
    // follow within the interval are gathered into one report when it ends. A program that keeps writing its
    // file (a log, a download manager) thus costs one report per interval, and its last write is told at most
    // an interval late. The interval is longer than the watcher's time for repeated batches: the gathered
    // report always comes late enough not to be taken for a repeat of the one before.
    void noteModified(const QString &path, QStringView name)
    {
        // A report under way tells this write as well.
        if (_pendingSeen.contains(path) || isSyncWorkFile(name)) {
            return;
        }
        const auto now = _clock.elapsed();
        const auto last = _reportedAt.constFind(path);
        if (last != _reportedAt.constEnd() && now - *last < _modificationIntervalMs) {
            if (!_modifiedLater.contains(path)) {
                _modifiedLater.insert(path, *last + _modificationIntervalMs);
            }
            return;
        }
        note(path);
    }

    // Notes the gathered writes whose interval has ended; the time until the next one ends, -1 when none waits.
    int noteDueModifications()
    {
        if (_modifiedLater.isEmpty()) {
            return -1;
        }
        const auto now = _clock.elapsed();
        QStringList due;
        qint64 next = -1;
        for (auto it = _modifiedLater.cbegin(); it != _modifiedLater.cend(); ++it) {
            if (it.value() <= now) {
                due.append(it.key());
            } else if (next < 0 || it.value() < next) {
                next = it.value();
            }
        }
        for (const auto &path : std::as_const(due)) {
            note(path);
        }
        return next < 0 ? -1 : int(std::max<qint64>(next - now, 1));
    }

    // The report times are kept for one interval only.
    void forgetOldReports(qint64 now)
    {
        while (!_reports.empty() && now - _reports.front().first >= _modificationIntervalMs) {
            const auto &[time, path] = _reports.front();
            const auto it = _reportedAt.find(path);
            if (it != _reportedAt.end() && *it == time && !_modifiedLater.contains(path)) {
                _reportedAt.erase(it);
            }
            _reports.pop_front();
        }
    }

    void reportPending()
    {
        if (_pending.isEmpty()) {
            return;
        }
        _pendingSeen.clear();
        emit changed(std::exchange(_pending, {}), std::exchange(_pendingFolders, {}));
    }

    // Told once when the root goes; the attempts to watch it again every retry interval say nothing more.
    void reportRootLost()
    {
        if (_rootMissing) {
            return;
        }
        _rootMissing = true;
        qCWarning(lcFolderWatcher) << "The watched folder is gone:" << _root << "; watching it again once it is back";
        emit rootLost();
    }

    void watchCycle()
    {
        // A cycle watches the whole tree: the folders asked for before are among it.
        {
            std::lock_guard lock(_requestedMutex);
            _requestedWatches.clear();
        }
        if (!QFileInfo(_root).isDir()) {
            reportRootLost();
            return;
        }
        if (!addWatchesRecursively(_root)) {
            if (!QFileInfo(_root).isDir()) {
                reportRootLost();
            } else {
                qCWarning(lcFolderWatcher) << "Failed to watch" << _root;
            }
            return;
        }
        _rootWatch = _watches.key(_root, -1);
        const auto parent = QFileInfo(_root).path();
        if (parent != _root) {
            _parentWatch = inotify_add_watch(_inotifyFd, QFile::encodeName(parent).constData(), parentMask);
        }
        if (std::exchange(_rootMissing, false)) {
            qCInfo(lcFolderWatcher) << "The watched folder is back:" << _root;
            emit rootFound();
        }
        emit ready();

        alignas(inotify_event) char buffer[64 * 1024];
        while (!_done) {
            const int timeoutMs = noteDueModifications();
            reportPending();
            pollfd fds[2] = { { _inotifyFd, POLLIN, 0 }, { _wakeFd, POLLIN, 0 } };
            if (::poll(fds, 2, timeoutMs) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                qCWarning(lcFolderWatcher) << "poll failed:" << errorText(errno);
                return;
            }
            if ((fds[1].revents & POLLIN) && !takeWake()) {
                return;
            }
            if (!(fds[0].revents & POLLIN)) {
                continue;
            }
            for (;;) {
                const auto length = ::read(_inotifyFd, buffer, sizeof(buffer));
                if (length < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    if (errno != EAGAIN) {
                        qCWarning(lcFolderWatcher) << "Reading changes failed:" << errorText(errno);
                        reportPending();
                        return;
                    }
                    break;
                }
                if (!handleEvents(buffer, length)) {
                    // The root went away: watch it again once it is back.
                    reportPending();
                    reportRootLost();
                    return;
                }
                if (_pending.size() >= maxPendingPaths) {
                    reportPending();
                }
            }
            reportPending();
            if (!gatherWhile()) {
                return;
            }
        }
    }

    // Waits the gathering while, or less when woken; false when the thread is to stop.
    bool gatherWhile()
    {
        pollfd fd { _wakeFd, POLLIN, 0 };
        return ::poll(&fd, 1, gatherMs) <= 0 || takeWake();
    }

    // A wake-up inside a cycle: false when the thread is to stop; an injected overflow is handled here.
    bool takeWake()
    {
        uint64_t value = 0;
        [[maybe_unused]] const auto got = ::read(_wakeFd, &value, sizeof(value));
        if (_done) {
            qCDebug(lcFolderWatcher) << "Received stop event, aborting folder watcher thread";
            return false;
        }
        if (_injectOverflow.exchange(0)) {
            handleOverflow();
        }
        addRequestedWatches();
        return true;
    }

    // Folders made without a notification: watched as the folders that arrive are, their contents not reported.
    void addRequestedWatches()
    {
        QStringList requested;
        {
            std::lock_guard lock(_requestedMutex);
            requested.swap(_requestedWatches);
        }
        const auto prefix = _root + QLatin1Char('/');
        for (const auto &path : std::as_const(requested)) {
            const auto clean = QDir::cleanPath(path);
            if (clean.startsWith(prefix) && !_done) {
                addWatchesRecursively(clean);
            }
        }
    }

    // False when the root itself is gone or moved.
    bool handleEvents(const char *buffer, ssize_t length)
    {
        bool rootAlive = true;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event)) + event->len;

            if (event->mask & IN_Q_OVERFLOW) {
                handleOverflow();
                continue;
            }
            if (event->wd == _parentWatch && _parentWatch >= 0) {
                if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && event->len
                    && QFile::decodeName(event->name) == _rootName) {
                    rootAlive = false;
                }
                if (event->mask & IN_IGNORED) {
                    _parentWatch = -1;
                }
                continue;
            }
            const auto it = _watches.constFind(event->wd);
            if (event->mask & IN_IGNORED) {
                if (event->wd == _rootWatch) {
                    rootAlive = false;
                }
                _watches.remove(event->wd);
                continue;
            }
            if (it == _watches.constEnd()) {
                continue;
            }
            const auto directory = it.value();
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // A folder below the root is reported by its parent's watch.
                if (event->wd == _rootWatch) {
                    rootAlive = false;
                }
                continue;
            }
            const auto name = event->len ? QFile::decodeName(event->name) : QString();
            const auto path = name.isEmpty() ? directory : directory + QLatin1Char('/') + name;
            if ((event->mask & (IN_ALL_EVENTS & ~IN_MODIFY)) == 0) {
                noteModified(path, name);
                continue;
            }
            bool arrived = false;
            if (event->mask & IN_ISDIR) {
                if (event->mask & IN_MOVED_FROM) {
                    removeWatchesBelow(path);
                }
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    addWatchesRecursively(path);
                    arrived = true;
                }
            }
            note(path, arrived);
        }
        return rootAlive;
    }

    const QString _root;
    const QString _rootName;
    const int _watchLimitForTests;
    const int _modificationIntervalMs;
    int _inotifyFd = -1;
    int _wakeFd = -1;
    int _rootWatch = -1;
    int _parentWatch = -1;
    bool _limitReported = false;
    bool _rootMissing = false;
    QHash<int, QString> _watches;
    QStringList _pending;
    QSet<QString> _pendingSeen;
    QStringList _pendingFolders;
    // Since the thread started, in ms.
    QElapsedTimer _clock;
    // When each path was last reported, for one interval; in the order of the reports.
    QHash<QString, qint64> _reportedAt;
    std::deque<std::pair<qint64, QString>> _reports;
    // Paths written since they were last reported, with the time their gathered report is due.
    QHash<QString, qint64> _modifiedLater;
    std::atomic<int> _done { 0 };
    std::atomic<int> _injectOverflow { 0 };
    std::mutex _requestedMutex;
    QStringList _requestedWatches;
};

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _thread(std::make_unique<WatcherThread>(path, parent->timings().modificationIntervalMs))
{
    connect(_thread.get(), &WatcherThread::changed, _parent,
        [parent = _parent](const QStringList &paths, const QStringList &arrivedFolders) {
            parent->changesReported(paths, arrivedFolders);
        });
    connect(_thread.get(), &WatcherThread::lostChanges, _parent, &FolderWatcher::lostChanges);
    connect(_thread.get(), &WatcherThread::ready, this, [this] { _ready = 1; });
    connect(_thread.get(), &WatcherThread::failed, _parent, &FolderWatcher::backendFailed);
    connect(_thread.get(), &WatcherThread::watchLimitReached, _parent, &FolderWatcher::watchLimitReached);
    // Not ready while the root is gone: nothing below it is watched.
    connect(_thread.get(), &WatcherThread::rootLost, this, [this] { _ready = 0; });
    connect(_thread.get(), &WatcherThread::rootLost, _parent, &FolderWatcher::rootMissing);
    connect(_thread.get(), &WatcherThread::rootFound, _parent, &FolderWatcher::rootAvailable);
    _thread->start();
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    _thread->requestStop();
    _thread->wait();
}

void FolderWatcherPrivate::injectLostChanges()
{
    _thread->requestLostChanges();
}

void FolderWatcherPrivate::watchFolders(const QStringList &paths)
{
    _thread->requestWatches(paths);
}

} // namespace Quarn

#include "folderwatcher_linux.moc"
