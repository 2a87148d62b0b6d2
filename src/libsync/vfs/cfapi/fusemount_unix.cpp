#define FUSE_USE_VERSION 31

#include "fusemount_unix.h"
#include "cloudfilesplatform_p.h"

#include <QFile>
#include <QLoggingCategory>

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFuseMount, "brelmont.sync.vfs.cloudfiles.mount", QtInfoMsg)

namespace Quarn::CloudFiles {

using namespace detail;

struct FuseMount::OpenFile
{
    int fd = -1;
    std::atomic<bool> dehydrated { false };
    QByteArray relativePath;
};

namespace {

// Workers serve the requests; a worker that waits for the client is replaced, so that waiting readers
// never starve the other requests (the client's own among them) up to the limit.
constexpr int WorkerCount = 8;
constexpr int MaxWorkerCount = 128;
constexpr int SpareWorkers = 2;

FuseMount *self()
{
    return static_cast<FuseMount *>(fuse_get_context()->private_data);
}

QByteArray relative(const char *path)
{
    // Paths come as "/a/b"; the root is "/".
    if (!path || !path[0] || (path[0] == '/' && !path[1]))
        return QByteArrayLiteral(".");
    return QByteArray(path[0] == '/' ? path + 1 : path);
}

int err(int rc)
{
    return rc < 0 ? -errno : rc;
}

using OpenFile = FuseMount::OpenFile;

OpenFile *openFile(fuse_file_info *fi)
{
    return reinterpret_cast<OpenFile *>(fi->fh);
}

bool isOwnAttribute(const char *name)
{
    return std::strncmp(name, AttributePrefix, std::strlen(AttributePrefix)) == 0;
}

bool fileIsDehydrated(FuseMount *mount, const QByteArray &relativePath)
{
    const auto state = readState(mount->underlyingPath(relativePath == "." ? QByteArray() : relativePath));
    return state && !state->hydrated;
}

// The placeholder state of the file behind an open descriptor, whatever its name is now; NotACloudFile for
// plain data. A locked file denies its attributes even to its owner, who opens it up for the moment.
Result<PlaceholderState, Error> readDescriptorState(int fd)
{
    char buffer[256];
    ssize_t n = ::fgetxattr(fd, StateAttribute, buffer, sizeof(buffer));
    if (n < 0 && errno == EACCES) {
        struct stat st = {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(fd, (st.st_mode & 07777) | S_IRUSR) == 0) {
            n = ::fgetxattr(fd, StateAttribute, buffer, sizeof(buffer));
            const int savedErrno = errno;
            ::fchmod(fd, st.st_mode & 07777);
            errno = savedErrno;
        } else {
            errno = EACCES;
        }
    }
    if (n < 0) {
        if (errno == ENODATA)
            return Error { ErrorCode::NotACloudFile, QStringLiteral("No placeholder") };
        return Error { ErrorCode::IoError, QString::fromLocal8Bit(std::strerror(errno)) };
    }
    const auto state = PlaceholderState::parse(QByteArray(buffer, static_cast<int>(n)));
    if (!state)
        return Error { ErrorCode::IoError, QStringLiteral("Damaged placeholder state") };
    return *state;
}

// --- operations: everything goes to the real folder underneath, through the root descriptor

void *opInit(fuse_conn_info *, fuse_config *cfg)
{
    cfg->use_ino = 1;
    // The client changes entries underneath (placeholders, data): no caching of names or attributes.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    // Unlinking an open file must not leave hidden renamed files in the sync folder.
    cfg->hard_remove = 1;
    // Operations on open files work on their descriptors: they need no path, and so take no lock on the
    // name. A reader waiting for its data must not hold up the client removing or replacing the file, or
    // the client could never answer that reader.
    cfg->nullpath_ok = 1;
    return fuse_get_context()->private_data;
}

// A locked dehydrated file shows the mode it will have: the mount stands in for its contents.
void presentKeptMode(FuseMount *mount, const QByteArray &rel, struct stat *st)
{
    if (!S_ISREG(st->st_mode) || (st->st_mode & 07777) != 0)
        return;
    const auto state = readState(mount->underlyingPath(rel));
    if (state && state->lockedMode >= 0)
        st->st_mode = (st->st_mode & ~mode_t(07777)) | mode_t(state->lockedMode);
}

int opGetattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    FuseMount *mount = self();
    if (fi) {
        OpenFile *file = openFile(fi);
        if (::fstat(file->fd, st) != 0)
            return -errno;
        presentKeptMode(mount, file->relativePath, st);
        return 0;
    }
    const QByteArray rel = relative(path);
    if (::fstatat(mount->rootFd(), rel.constData(), st, AT_SYMLINK_NOFOLLOW) == 0) {
        presentKeptMode(mount, rel, st);
        return 0;
    }
    const int error = errno;
    // A name looked up in a folder whose entries are not there yet may be one of them.
    const auto slash = rel.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArrayLiteral(".") : rel.left(slash);
    if (error != ENOENT || rel == "." || mount->ensurePopulated(parent, FuseMount::caller(), true) != 0)
        return -error;
    if (::fstatat(mount->rootFd(), rel.constData(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    presentKeptMode(mount, rel, st);
    return 0;
}

int opReadlink(const char *path, char *buffer, size_t size)
{
    const ssize_t n = ::readlinkat(self()->rootFd(), relative(path).constData(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = 0;
    return 0;
}

int opMknod(const char *path, mode_t mode, dev_t device)
{
    return err(::mknodat(self()->rootFd(), relative(path).constData(), mode, device));
}

int opMkdir(const char *path, mode_t mode)
{
    return err(::mkdirat(self()->rootFd(), relative(path).constData(), mode));
}

int opUnlink(const char *path)
{
    return err(::unlinkat(self()->rootFd(), relative(path).constData(), 0));
}

int opRmdir(const char *path)
{
    return err(::unlinkat(self()->rootFd(), relative(path).constData(), AT_REMOVEDIR));
}

int opSymlink(const char *target, const char *path)
{
    return err(::symlinkat(target, self()->rootFd(), relative(path).constData()));
}

int opRename(const char *from, const char *to, unsigned int flags)
{
    const int fd = self()->rootFd();
    return err(static_cast<int>(
        ::syscall(SYS_renameat2, fd, relative(from).constData(), fd, relative(to).constData(), flags)));
}

int opLink(const char *from, const char *to)
{
    const int fd = self()->rootFd();
    return err(::linkat(fd, relative(from).constData(), fd, relative(to).constData(), 0));
}

int opChmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    FuseMount *mount = self();
    const QByteArray rel = fi ? openFile(fi)->relativePath : relative(path);
    // A locked file keeps its lock; the new mode is the one it gets with its contents.
    const QByteArray local = mount->underlyingPath(rel);
    if (const auto state = readState(local); state && state->lockedMode >= 0) {
        PlaceholderState changed = *state;
        changed.lockedMode = int(mode & 07777);
        return writeState(local, changed) ? 0 : -EIO;
    }
    if (fi)
        return err(::fchmod(openFile(fi)->fd, mode));
    return err(::fchmodat(mount->rootFd(), rel.constData(), mode, 0));
}

int opChown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
    if (fi)
        return err(::fchown(openFile(fi)->fd, uid, gid));
    return err(::fchownat(self()->rootFd(), relative(path).constData(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int opTruncate(const char *path, off_t size, fuse_file_info *fi)
{
    FuseMount *mount = self();
    const QByteArray rel = fi ? openFile(fi)->relativePath : relative(path);
    // Shortening a dehydrated file keeps part of its contents: another program needs them there first.
    if (size > 0 && fileIsDehydrated(mount, rel)) {
        const auto who = FuseMount::caller();
        if (!who.isSelf) {
            if (const int rc = mount->ensureHydrated(rel, who, 0, LLONG_MAX); rc != 0)
                return rc;
        }
    }
    int rc = 0;
    if (fi) {
        rc = err(::ftruncate(openFile(fi)->fd, size));
    } else {
        int fd = ::openat(mount->rootFd(), rel.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = mount->openLocked(rel, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -errno;
        rc = err(::ftruncate(fd, size));
        ::close(fd);
    }
    if (rc == 0 && size == 0 && fileIsDehydrated(mount, rel)) {
        // Nothing of the old contents is left: the file is whole.
        markHydrated(mount->underlyingPath(rel));
    }
    return rc;
}

int openCommon(const char *path, fuse_file_info *fi, bool create, mode_t mode)
{
    FuseMount *mount = self();
    const QByteArray rel = relative(path);
    const auto who = FuseMount::caller();
    const int access = fi->flags & O_ACCMODE;
    const bool truncates = (fi->flags & O_TRUNC) && access != O_RDONLY;
    bool dehydrated = !create && fileIsDehydrated(mount, rel);
    if (dehydrated && !who.isSelf && access != O_RDONLY && !truncates) {
        // A write in place needs the contents that are not written.
        if (const int rc = mount->ensureHydrated(rel, who, 0, LLONG_MAX); rc != 0)
            return rc;
        dehydrated = false;
    }
    const int flags = (fi->flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOFOLLOW;
    int fd = create ? ::openat(mount->rootFd(), rel.constData(), fi->flags | O_CLOEXEC | O_NOFOLLOW, mode)
                    : ::openat(mount->rootFd(), rel.constData(), flags);
    if (fd < 0 && errno == EACCES && !create)
        fd = mount->openLocked(rel, flags);
    if (fd < 0)
        return -errno;
    if (dehydrated && truncates) {
        markHydrated(mount->underlyingPath(rel));
        dehydrated = false;
    }
    auto *file = new OpenFile;
    file->fd = fd;
    file->dehydrated = dehydrated;
    file->relativePath = rel;
    mount->addOpenFile(file);
    fi->fh = reinterpret_cast<uint64_t>(file);
    fi->keep_cache = 0;
    // A close has nothing to wait for here. Without this, every close waits for a worker to answer: the client's
    // own closes too, and a client that dies with files open through its mount closes them after its workers are
    // gone, waiting for ever in the kernel with the mount stuck.
    fi->noflush = 1;
    return 0;
}

int opOpen(const char *path, fuse_file_info *fi)
{
    return openCommon(path, fi, false, 0);
}

int opCreate(const char *path, mode_t mode, fuse_file_info *fi)
{
    return openCommon(path, fi, true, mode);
}

int opRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    OpenFile *file = openFile(fi);
    if (file->dehydrated) {
        // The file behind this handle decides, never its name: the client may remove or replace the file
        // (a cancelled download puts a fresh placeholder in its place) while this handle still reads the old one.
        const int rc = self()->ensureHydrated(
            file->relativePath, FuseMount::caller(), offset, static_cast<qint64>(size), file->fd);
        if (rc != 0)
            return rc;
        if (const auto state = readDescriptorState(file->fd);
            state ? state->hydrated : state.error().code == ErrorCode::NotACloudFile)
            file->dehydrated = false;
    }
    const ssize_t n = ::pread(file->fd, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int opWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    const ssize_t n = ::pwrite(openFile(fi)->fd, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int opStatfs(const char *, struct statvfs *st)
{
    return err(::fstatvfs(self()->rootFd(), st));
}

int opFlush(const char *, fuse_file_info *)
{
    return 0;
}

int opRelease(const char *, fuse_file_info *fi)
{
    self()->releaseOpenFile(openFile(fi));
    return 0;
}

int opFsync(const char *, int dataOnly, fuse_file_info *fi)
{
    const int fd = openFile(fi)->fd;
    return err(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

// The placeholder state is the client's: other programs neither see nor change it.
int opSetxattr(const char *path, const char *name, const char *value, size_t size, int flags)
{
    if (isOwnAttribute(name) && !FuseMount::caller().isSelf)
        return -EPERM;
    const QByteArray local = self()->underlyingPath(relative(path) == "." ? QByteArray() : relative(path));
    return err(::lsetxattr(local.constData(), name, value, size, flags));
}

int opGetxattr(const char *path, const char *name, char *value, size_t size)
{
    if (isOwnAttribute(name) && !FuseMount::caller().isSelf)
        return -ENODATA;
    const QByteArray local = self()->underlyingPath(relative(path) == "." ? QByteArray() : relative(path));
    const ssize_t n = ::lgetxattr(local.constData(), name, value, size);
    return n < 0 ? -errno : static_cast<int>(n);
}

int opListxattr(const char *path, char *list, size_t size)
{
    const QByteArray local = self()->underlyingPath(relative(path) == "." ? QByteArray() : relative(path));
    const ssize_t n = ::llistxattr(local.constData(), nullptr, 0);
    if (n < 0)
        return -errno;
    QByteArray all(static_cast<int>(n), Qt::Uninitialized);
    const ssize_t got = ::llistxattr(local.constData(), all.data(), all.size());
    if (got < 0)
        return -errno;
    all.resize(static_cast<int>(got));
    const bool hide = !FuseMount::caller().isSelf;
    QByteArray shown;
    for (const auto &name : all.split('\0')) {
        if (name.isEmpty() || (hide && isOwnAttribute(name.constData())))
            continue;
        shown += name + '\0';
    }
    if (size == 0)
        return static_cast<int>(shown.size());
    if (size < static_cast<size_t>(shown.size()))
        return -ERANGE;
    std::memcpy(list, shown.constData(), shown.size());
    return static_cast<int>(shown.size());
}

int opRemovexattr(const char *path, const char *name)
{
    if (isOwnAttribute(name) && !FuseMount::caller().isSelf)
        return -EPERM;
    const QByteArray local = self()->underlyingPath(relative(path) == "." ? QByteArray() : relative(path));
    return err(::lremovexattr(local.constData(), name));
}

int opOpendir(const char *path, fuse_file_info *fi)
{
    FuseMount *mount = self();
    const QByteArray rel = relative(path);
    if (const int rc = mount->ensurePopulated(rel, FuseMount::caller()); rc != 0)
        return rc;
    const int fd = ::openat(mount->rootFd(), rel.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    fi->fh = reinterpret_cast<uint64_t>(dir);
    return 0;
}

int opReaddir(const char *, void *buffer, fuse_fill_dir_t filler, off_t, fuse_file_info *fi, fuse_readdir_flags)
{
    DIR *dir = reinterpret_cast<DIR *>(fi->fh);
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (filler(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return -ENOMEM;
    }
    return 0;
}

int opReleasedir(const char *, fuse_file_info *fi)
{
    ::closedir(reinterpret_cast<DIR *>(fi->fh));
    return 0;
}

int opUtimens(const char *path, const struct timespec times[2], fuse_file_info *fi)
{
    if (fi)
        return err(::futimens(openFile(fi)->fd, times));
    return err(::utimensat(self()->rootFd(), relative(path).constData(), times, AT_SYMLINK_NOFOLLOW));
}

int opFallocate(const char *, int mode, off_t offset, off_t length, fuse_file_info *fi)
{
    return err(::fallocate(openFile(fi)->fd, mode, offset, length));
}

fuse_operations makeOperations()
{
    fuse_operations ops = {};
    ops.init = opInit;
    ops.getattr = opGetattr;
    ops.readlink = opReadlink;
    ops.mknod = opMknod;
    ops.mkdir = opMkdir;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.symlink = opSymlink;
    ops.rename = opRename;
    ops.link = opLink;
    ops.chmod = opChmod;
    ops.chown = opChown;
    ops.truncate = opTruncate;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read = opRead;
    ops.write = opWrite;
    ops.statfs = opStatfs;
    ops.flush = opFlush;
    ops.release = opRelease;
    ops.fsync = opFsync;
    ops.setxattr = opSetxattr;
    ops.getxattr = opGetxattr;
    ops.listxattr = opListxattr;
    ops.removexattr = opRemovexattr;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.releasedir = opReleasedir;
    ops.utimens = opUtimens;
    ops.fallocate = opFallocate;
    return ops;
}

QString executableOf(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

} // namespace

FuseMount::FuseMount(ConnectionKey key, const QString &rootPath, int rootFd, const CallbackRegistration *callbackTable,
    void *callbackContext, quint32 flags, const ConnectOptions &options)
    : _key(key)
    , _rootPath(rootPath)
    , _rootFd(rootFd)
    , _callbackContext(callbackContext)
    , _flags(flags)
    , _options(options)
{
    for (auto *entry = callbackTable; entry && entry->type != CallbackType::None; ++entry)
        _callbacks.push_back(*entry);
}

FuseMount::~FuseMount()
{
    unmount();
    ::close(_rootFd);
}

QByteArray FuseMount::underlyingPath(const QByteArray &relativePath) const
{
    // The descriptor's magic link leads to the folder beneath the mount.
    const QByteArray base = "/proc/self/fd/" + QByteArray::number(_rootFd);
    if (relativePath.isEmpty() || relativePath == ".")
        return base + "/.";
    return base + '/' + relativePath;
}

FuseMount::Caller FuseMount::caller()
{
    // The kernel names the calling thread; its thread group is the process.
    Caller result;
    const pid_t tid = fuse_get_context()->pid;
    result.processId = tid;
    QFile status(QStringLiteral("/proc/%1/status").arg(tid));
    if (tid > 0 && status.open(QIODevice::ReadOnly)) {
        const auto lines = status.readAll().split('\n');
        for (const auto &line : lines) {
            if (line.startsWith("Tgid:")) {
                result.processId = line.mid(5).trimmed().toLongLong();
                break;
            }
        }
    }
    result.isSelf = tid > 0 && result.processId == ::getpid();
    return result;
}

Result<void, Error> FuseMount::mount()
{
    static const fuse_operations operations = makeOperations();
    QByteArray program = "vorlan";
    QByteArray dashO = "-o";
    QByteArray options = "default_permissions,fsname=vorlan,subtype=vorlan";
    char *argv[] = { program.data(), dashO.data(), options.data(), nullptr };
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    _fuse = fuse_new(&args, &operations, sizeof(operations), this);
    fuse_opt_free_args(&args);
    if (!_fuse)
        return Error { ErrorCode::MountFailed,
            QStringLiteral("Could not set up the file system for %1").arg(_rootPath) };
    const QByteArray mountPoint = QFile::encodeName(_rootPath);
    if (fuse_mount(_fuse, mountPoint.constData()) != 0) {
        fuse_destroy(_fuse);
        _fuse = nullptr;
        return Error { ErrorCode::MountFailed, QStringLiteral("Could not mount over %1").arg(_rootPath) };
    }
    const int deviceFd = fuse_session_fd(fuse_get_session(_fuse));
    ::fcntl(deviceFd, F_SETFL, ::fcntl(deviceFd, F_GETFL) | O_NONBLOCK);
    _stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::lock_guard lock(_workersMutex);
    for (int i = 0; i < WorkerCount; ++i)
        _workers.emplace_back([this] { workerLoop(); });
    return {};
}

void FuseMount::workerLoop()
{
    fuse_session *session = fuse_get_session(_fuse);
    fuse_buf buffer = {};
    pollfd fds[2] = { { fuse_session_fd(session), POLLIN, 0 }, { _stopFd, POLLIN, 0 } };
    while (!_stopping && !fuse_session_exited(session)) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        const int res = fuse_session_receive_buf(session, &buffer);
        if (res == -EAGAIN || res == -EINTR)
            continue;
        if (res <= 0)
            break;
        fuse_session_process_buf(session, &buffer);
    }
    ::free(buffer.mem);
}

void FuseMount::unmount()
{
    if (!_fuse)
        return;
    {
        std::unique_lock lock(_mutex);
        _stopping = true;
        auto pending = _byKey;
        for (const auto &[key, fetch] : pending)
            finishLocked(fetch, false);
    }
    _changed.notify_all();
    const uint64_t one = 1;
    if (::write(_stopFd, &one, sizeof(one)) != sizeof(one))
        qCWarning(lcFuseMount) << "Could not wake the workers of" << _rootPath;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(_workersMutex);
        _noMoreWorkers = true;
        workers.swap(_workers);
    }
    for (auto &worker : workers)
        worker.join();
    fuse_unmount(_fuse);
    fuse_destroy(_fuse);
    _fuse = nullptr;
    ::close(_stopFd);
    _stopFd = -1;
    std::lock_guard lock(_filesMutex);
    for (OpenFile *file : _openFiles) {
        ::close(file->fd);
        delete file;
    }
    _openFiles.clear();
}

void FuseMount::addOpenFile(OpenFile *file)
{
    std::lock_guard lock(_filesMutex);
    _openFiles.insert(file);
}

void FuseMount::releaseOpenFile(OpenFile *file)
{
    {
        std::lock_guard lock(_filesMutex);
        _openFiles.erase(file);
    }
    ::close(file->fd);
    delete file;
}

CallbackFunction FuseMount::callbackFor(CallbackType type) const
{
    for (const auto &entry : _callbacks) {
        if (entry.type == type)
            return entry.callback;
    }
    return nullptr;
}

void FuseMount::raiseCallback(CallbackType type, const FetchPtr &fetch, const Caller &who, qint64 offset, qint64 length)
{
    const CallbackFunction callback = callbackFor(type);
    if (!callback)
        return;
    CallbackInfo info;
    info.connectionKey = _key;
    info.callbackContext = _callbackContext;
    info.syncRootPath = _rootPath;
    info.normalizedPath = fetch->relativePath == "."
        ? _rootPath
        : _rootPath + QLatin1Char('/') + QFile::decodeName(fetch->relativePath);
    info.fileSize = fetch->size;
    info.transferKey = fetch->key;
    if (auto identity = readIdentity(underlyingPath(fetch->relativePath)))
        info.fileIdentity = *identity;
    if (_flags & ConnectRequireProcessInfo) {
        info.hasProcessInfo = true;
        info.processId = who.processId;
        info.applicationId = executableOf(who.processId);
    }
    CallbackParameters parameters;
    parameters.fetchData.requiredFileOffset = offset;
    parameters.fetchData.requiredLength = length;
    parameters.fetchPlaceholders.pattern = QStringLiteral("*");
    const bool answersRequest = type == CallbackType::FetchData || type == CallbackType::FetchPlaceholders;
    std::thread([mount = shared_from_this(), callback, info, parameters, answersRequest] {
        callback(info, parameters);
        if (answersRequest)
            mount->callbackReturned(info.transferKey);
    }).detach();
}

void FuseMount::finishLocked(const FetchPtr &fetch, bool ok)
{
    if (fetch->done)
        return;
    fetch->done = true;
    fetch->ok = ok;
    if (ok && !fetch->isListing) {
        // The data went into the file that was asked for; only that one is whole now.
        struct stat st = {};
        if (::fstatat(_rootFd, fetch->relativePath.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || st.st_ino != fetch->inode) {
            qCWarning(lcFuseMount) << "The file changed while it was hydrated:" << fetch->relativePath;
            fetch->ok = false;
        } else if (auto marked = markHydrated(underlyingPath(fetch->relativePath)); !marked) {
            qCWarning(lcFuseMount) << marked.error().message;
            fetch->ok = false;
        }
    }
    if (!fetch->ok && !fetch->isListing && !_stopping)
        _failed[fetch->inode] = Failure { std::chrono::steady_clock::now(), fetch->processId };
    if (auto it = _fetchByInode.find(fetch->inode); it != _fetchByInode.end() && it->second == fetch)
        _fetchByInode.erase(it);
    if (auto it = _listingByPath.find(fetch->relativePath); it != _listingByPath.end() && it->second == fetch)
        _listingByPath.erase(it);
    _byKey.erase(fetch->key);
    _changed.notify_all();
}

void FuseMount::callbackReturned(TransferKey key)
{
    std::unique_lock lock(_mutex);
    const auto it = _byKey.find(key);
    if (it == _byKey.end())
        return;
    const FetchPtr fetch = it->second;
    // A callback that returns has said all it will: what arrived decides. An empty file needs no data.
    finishLocked(fetch, !fetch->isListing && fetch->hydratedUpTo >= fetch->size);
}

void FuseMount::setWorkerWaiting(bool waiting)
{
    std::lock_guard lock(_workersMutex);
    _waitingWorkers += waiting ? 1 : -1;
    if (waiting && !_noMoreWorkers && int(_workers.size()) - _waitingWorkers < SpareWorkers
        && int(_workers.size()) < MaxWorkerCount)
        _workers.emplace_back([this] { workerLoop(); });
}

int FuseMount::waitFor(std::unique_lock<std::mutex> &lock, const FetchPtr &fetch, qint64 needed)
{
    setWorkerWaiting(true);
    const int result = waitForAnswer(lock, fetch, needed);
    setWorkerWaiting(false);
    return result;
}

int FuseMount::waitForAnswer(std::unique_lock<std::mutex> &lock, const FetchPtr &fetch, qint64 needed)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_options.fetchTimeoutMs);
    while (!fetch->done && fetch->hydratedUpTo < needed) {
        if (_changed.wait_until(lock, deadline) == std::cv_status::timeout && !fetch->done
            && fetch->hydratedUpTo < needed) {
            qCWarning(lcFuseMount) << "No answer in time for" << fetch->relativePath << "- giving up";
            const Caller nobody;
            raiseCallback(fetch->isListing ? CallbackType::CancelFetchPlaceholders : CallbackType::CancelFetchData,
                fetch, nobody, 0, fetch->size);
            finishLocked(fetch, false);
            if (!fetch->isListing)
                _timedOut[fetch->inode] = std::chrono::steady_clock::now();
            return -EIO;
        }
    }
    if (!fetch->isListing && fetch->hydratedUpTo >= needed)
        return 0;
    return fetch->ok ? 0 : -EIO;
}

int FuseMount::openLocked(const QByteArray &relativePath, int flags)
{
    // The mount's own user may be denied a locked file like everyone else; as its owner it opens the file
    // up for the moment of the open. The descriptor stays valid once the lock is back.
    const QByteArray local = underlyingPath(relativePath);
    const auto state = readState(local);
    if (!state || state->lockedMode < 0) {
        errno = EACCES;
        return -1;
    }
    std::lock_guard lock(_unlockMutex);
    if (::fchmodat(_rootFd, relativePath.constData(), mode_t(state->lockedMode) | S_IRUSR | S_IWUSR, 0) != 0) {
        errno = EACCES;
        return -1;
    }
    const int fd = ::openat(_rootFd, relativePath.constData(), flags);
    const int savedErrno = errno;
    ::fchmodat(_rootFd, relativePath.constData(), 0, 0);
    errno = savedErrno;
    return fd;
}

int FuseMount::ensureHydrated(
    const QByteArray &relativePath, const Caller &who, qint64 offset, qint64 length, int descriptor)
{
    const QByteArray rel = relativePath.isEmpty() ? QByteArrayLiteral(".") : relativePath;
    struct stat st = {};
    if (descriptor >= 0) {
        if (::fstat(descriptor, &st) != 0)
            return -errno;
    } else if (::fstatat(_rootFd, rel.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -errno;
    }
    const auto state = descriptor >= 0 ? readDescriptorState(descriptor) : readState(underlyingPath(rel));
    if (!state) {
        // No placeholder: plain data. Unreadable state: never hand out what may be holes.
        return state.error().code == ErrorCode::NotACloudFile ? 0 : -EIO;
    }
    if (state->hydrated || !S_ISREG(st.st_mode))
        return 0;
    if (who.isSelf)
        return (_flags & ConnectBlockSelfImplicitHydration) ? -EIO : 0;
    if (descriptor >= 0) {
        // Data are fetched for a name: when another file has taken it, or none has, no data will ever
        // arrive in this one, and its holes are no contents.
        struct stat atName = {};
        if (::fstatat(_rootFd, rel.constData(), &atName, AT_SYMLINK_NOFOLLOW) != 0 || atName.st_ino != st.st_ino
            || atName.st_dev != st.st_dev)
            return -EIO;
    }

    const qint64 end = length > qint64(st.st_size) - offset ? qint64(st.st_size) : offset + length;
    std::unique_lock lock(_mutex);
    if (_stopping)
        return -EIO;
    if (const auto timedOut = _timedOut.find(st.st_ino); timedOut != _timedOut.end()) {
        const auto quiet = std::chrono::milliseconds(std::min(_options.fetchTimeoutMs, 2000));
        if (std::chrono::steady_clock::now() - timedOut->second < quiet)
            return -EIO;
        _timedOut.erase(timedOut);
    }
    auto &slot = _fetchByInode[st.st_ino];
    if (!slot) {
        if (const auto failed = _failed.find(st.st_ino); failed != _failed.end()) {
            // The kernel retries a failed read at once on behalf of the same process: that process has its answer.
            const auto quiet = std::chrono::milliseconds(std::min(_options.fetchTimeoutMs, 2000));
            const bool retry = failed->second.processId == who.processId
                && std::chrono::steady_clock::now() - failed->second.when < quiet;
            _failed.erase(failed);
            if (retry) {
                _fetchByInode.erase(st.st_ino);
                return -EIO;
            }
        }
        auto fetch = std::make_shared<Fetch>();
        fetch->key = ++_nextTransferKey;
        fetch->inode = st.st_ino;
        fetch->processId = who.processId;
        fetch->relativePath = rel;
        fetch->size = st.st_size;
        slot = fetch;
        _byKey[fetch->key] = fetch;
        if (!callbackFor(CallbackType::FetchData)) {
            finishLocked(fetch, false);
            return -EIO;
        }
        raiseCallback(CallbackType::FetchData, fetch, who, offset, end - offset);
    }
    const FetchPtr fetch = slot;
    return waitFor(lock, fetch, end);
}

int FuseMount::ensurePopulated(const QByteArray &relativePath, const Caller &who, bool onlyIfPending)
{
    if (who.isSelf)
        return 0;
    const QByteArray rel = relativePath.isEmpty() ? QByteArrayLiteral(".") : relativePath;
    const auto state = readState(underlyingPath(rel));
    if (!state || state->populated)
        return onlyIfPending ? -ENOENT : 0;
    std::unique_lock lock(_mutex);
    if (_stopping)
        return -EIO;
    auto &slot = _listingByPath[rel];
    if (!slot) {
        auto fetch = std::make_shared<Fetch>();
        fetch->key = ++_nextTransferKey;
        fetch->relativePath = rel;
        fetch->isListing = true;
        slot = fetch;
        _byKey[fetch->key] = fetch;
        if (!callbackFor(CallbackType::FetchPlaceholders)) {
            finishLocked(fetch, false);
            return -EIO;
        }
        raiseCallback(CallbackType::FetchPlaceholders, fetch, who, 0, 0);
    }
    const FetchPtr fetch = slot;
    return waitFor(lock, fetch, LLONG_MAX);
}

Result<void, Error> FuseMount::transferData(
    TransferKey transfer, Status status, const char *buffer, qint64 offset, qint64 length)
{
    std::unique_lock lock(_mutex);
    const auto it = _byKey.find(transfer);
    if (it == _byKey.end() || it->second->isListing)
        return Error { ErrorCode::InvalidArgument,
            QStringLiteral("No data transfer %1 is waiting").arg(transfer, 0, 16) };
    const FetchPtr fetch = it->second;
    if (status != Status::Success) {
        finishLocked(fetch, false);
        return {};
    }
    if (offset < 0 || length < 0 || offset + length > fetch->size || (length > 0 && !buffer))
        return Error {
            ErrorCode::InvalidArgument,
            QStringLiteral("Data block %1+%2 does not fit a file of %3 bytes").arg(offset).arg(length).arg(fetch->size)
        };
    if (offset % TransferBlockSize != 0 || (length % TransferBlockSize != 0 && offset + length != fetch->size))
        return Error { ErrorCode::Unaligned,
            QStringLiteral("Data block %1+%2 is not aligned to %3 bytes and does not end the file")
                .arg(offset)
                .arg(length)
                .arg(TransferBlockSize) };
    const QByteArray local = underlyingPath(fetch->relativePath);
    lock.unlock();

    const QByteArray relativePath = fetch->relativePath;
    int fd = ::open(local.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openLocked(relativePath, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("Could not open for hydration"), local);
    struct stat st = {};
    int rc = ::fstat(fd, &st);
    if (rc == 0 && st.st_ino != fetch->inode) {
        // Another file has taken the name (a fresh placeholder after a cancellation): the data are not its,
        // and the file they were for can no longer receive them.
        ::close(fd);
        lock.lock();
        finishLocked(fetch, false);
        return Error { ErrorCode::IoError,
            QStringLiteral("%1 was replaced during its hydration").arg(QFile::decodeName(local)) };
    }
    qint64 written = 0;
    while (rc == 0 && written < length) {
        const ssize_t n = ::pwrite(fd, buffer + written, static_cast<size_t>(length - written), offset + written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = -1;
            break;
        }
        written += n;
    }
    const int savedErrno = errno;
    if (rc == 0) {
        // The data were there all along as far as anyone looking is concerned: the time stays.
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        ::futimens(fd, times);
    }
    ::close(fd);
    if (rc != 0)
        return errnoError(savedErrno, QStringLiteral("Could not write hydrated data to"), local);

    lock.lock();
    if (!fetch->done) {
        if (offset <= fetch->hydratedUpTo)
            fetch->hydratedUpTo = std::max(fetch->hydratedUpTo, offset + length);
        if (fetch->hydratedUpTo >= fetch->size)
            finishLocked(fetch, true);
        else
            _changed.notify_all();
    }
    return {};
}

Result<void, Error> FuseMount::transferPlaceholders(TransferKey transfer, Status status,
    QList<PlaceholderCreateRecord> &records, quint32 transferFlags, quint32 *entriesProcessed)
{
    std::unique_lock lock(_mutex);
    const auto it = _byKey.find(transfer);
    if (it == _byKey.end() || !it->second->isListing)
        return Error { ErrorCode::InvalidArgument, QStringLiteral("No listing %1 is waiting").arg(transfer, 0, 16) };
    const FetchPtr fetch = it->second;
    if (status != Status::Success) {
        for (auto &record : records)
            record.result = Status::Unsuccessful;
        finishLocked(fetch, false);
        return {};
    }
    const QByteArray local = underlyingPath(fetch->relativePath);
    lock.unlock();

    auto created = createPlaceholdersAt(local, records, entriesProcessed);
    if (transferFlags & TransferPlaceholdersDisableOnDemandPopulation) {
        if (const auto state = readState(local)) {
            PlaceholderState changed = *state;
            changed.populated = true;
            if (auto written = writeState(local, changed); !written && created)
                created = written.error();
        }
    }
    lock.lock();
    finishLocked(fetch, true);
    return created;
}

Result<void, Error> FuseMount::reportProgress(TransferKey transfer, qint64 total, qint64 completed)
{
    std::lock_guard lock(_mutex);
    const auto it = _byKey.find(transfer);
    if (it == _byKey.end())
        return Error { ErrorCode::InvalidArgument, QStringLiteral("No transfer %1 is running").arg(transfer, 0, 16) };
    if (total < 0 || completed < 0 || completed > total)
        return Error { ErrorCode::InvalidArgument,
            QStringLiteral("Progress %1 of %2 makes no sense").arg(completed).arg(total) };
    it->second->progressTotal = total;
    it->second->progressCompleted = completed;
    return {};
}

} // namespace Quarn::CloudFiles
