#pragma once

#include "cloudfilesplatform.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/types.h>

struct fuse;
struct fuse_file_info;

namespace Quarn::CloudFiles {

// The connection of one sync root: a user-space file system mounted over the root that passes every
// operation through to the real folder underneath (reached through a descriptor opened before the
// mount), and raises the client's callbacks for reads of dehydrated files and listings of folders not
// yet populated. Requests are served by a few worker threads; callbacks run on threads of their own.
class FuseMount : public std::enable_shared_from_this<FuseMount>
{
public:
    FuseMount(ConnectionKey key, const QString &rootPath, int rootFd, const CallbackRegistration *callbackTable,
        void *callbackContext, quint32 flags, const ConnectOptions &options);
    ~FuseMount();
    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;

    Result<void, Error> mount();
    // Fails every waiting request, stops the workers and unmounts.
    void unmount();

    ConnectionKey key() const { return _key; }
    const QString &rootPath() const { return _rootPath; }
    // A path to relativePath ("" for the root) that does not pass through the mount.
    QByteArray underlyingPath(const QByteArray &relativePath) const;

    Result<void, Error> transferData(
        TransferKey transfer, Status status, const char *buffer, qint64 offset, qint64 length);
    Result<void, Error> transferPlaceholders(TransferKey transfer, Status status,
        QList<PlaceholderCreateRecord> &records, quint32 transferFlags, quint32 *entriesProcessed);
    Result<void, Error> reportProgress(TransferKey transfer, qint64 total, qint64 completed);

    // The file-system operations; `relativePath` is relative to the root, "." for the root itself.
    struct Caller
    {
        qint64 processId = 0;
        bool isSelf = false;
    };
    static Caller caller();
    // descriptor, when given: the file the caller holds open, which decides instead of whatever the name stands
    // for now; when another file has taken the name, no data can reach the caller's file and the answer is -EIO.
    int ensureHydrated(
        const QByteArray &relativePath, const Caller &caller, qint64 offset, qint64 length, int descriptor = -1);
    // onlyIfPending: answer -ENOENT when the folder needs no population (the caller looks a name up).
    int ensurePopulated(const QByteArray &relativePath, const Caller &caller, bool onlyIfPending = false);
    // Opens a locked dehydrated file for the mount's own use; -1 with errno set on failure.
    int openLocked(const QByteArray &relativePath, int flags);
    int rootFd() const { return _rootFd; }
    quint32 flags() const { return _flags; }

    // A file opened through the mount; those the kernel never released go with the mount.
    struct OpenFile;
    void addOpenFile(OpenFile *file);
    void releaseOpenFile(OpenFile *file);

private:
    struct Fetch
    {
        TransferKey key = 0;
        ino_t inode = 0;
        qint64 processId = 0;
        QByteArray relativePath;
        qint64 size = 0;
        qint64 hydratedUpTo = 0;
        bool done = false;
        bool ok = false;
        bool isListing = false;
        qint64 progressTotal = 0;
        qint64 progressCompleted = 0;
    };
    using FetchPtr = std::shared_ptr<Fetch>;

    CallbackFunction callbackFor(CallbackType type) const;
    void raiseCallback(CallbackType type, const FetchPtr &fetch, const Caller &caller, qint64 offset, qint64 length);
    // Called with _mutex held.
    void finishLocked(const FetchPtr &fetch, bool ok);
    void callbackReturned(TransferKey key);
    int waitFor(std::unique_lock<std::mutex> &lock, const FetchPtr &fetch, qint64 needed);
    int waitForAnswer(std::unique_lock<std::mutex> &lock, const FetchPtr &fetch, qint64 needed);
    void setWorkerWaiting(bool waiting);
    void workerLoop();

    const ConnectionKey _key;
    const QString _rootPath;
    const int _rootFd;
    std::vector<CallbackRegistration> _callbacks;
    void *const _callbackContext;
    const quint32 _flags;
    const ConnectOptions _options;

    struct fuse *_fuse = nullptr;
    int _stopFd = -1;
    std::mutex _workersMutex;
    std::vector<std::thread> _workers;
    int _waitingWorkers = 0;
    bool _noMoreWorkers = false;
    std::atomic<bool> _stopping { false };

    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<ino_t, FetchPtr> _fetchByInode;
    std::map<QByteArray, FetchPtr> _listingByPath;
    std::map<TransferKey, FetchPtr> _byKey;
    // When the client last left a request of a file unanswered: the kernel retries a failed read at once,
    // which must not wait out the whole time again.
    std::map<ino_t, std::chrono::steady_clock::time_point> _timedOut;
    // When a request of a file failed, and for whom: the kernel retries a failed read of that process at
    // once, which must not start the same download again.
    struct Failure
    {
        std::chrono::steady_clock::time_point when;
        qint64 processId = 0;
    };
    std::map<ino_t, Failure> _failed;

    std::mutex _unlockMutex;
    std::mutex _filesMutex;
    std::set<OpenFile *> _openFiles;
    TransferKey _nextTransferKey = 0x7a000;
};

} // namespace Quarn::CloudFiles
