/*
 * Keeps the placeholder state of files and folders in extended attributes, keeps the registered
 * sync roots in a JSON store, and starts and stops the mounts over connected roots. A path given
 * by a caller first passes through resolve(), which leads past a mount of this process to the real
 * folder, so the system calls behind it work on the real entries. State changes follow one
 * pattern: read the state, change a copy, write it back, and lock a dehydrated file last. Answers
 * to callbacks are looked up by connection key and handed to the mount. A root must be registered
 * before it is connected, and disconnected before it is unregistered.
 */
#include "cloudfilesplatform.h"
#include "cloudfilesplatform_p.h"
#include "fusemount_unix.h"
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCloudFiles, "brelmont.sync.vfs.cloudfiles", QtInfoMsg)

namespace Quarn::CloudFiles {

namespace detail {

// Turns an errno into the layer's own codes, which callers branch on. What is not listed, such as
// EACCES or EEXIST, ends as IoError. ENODATA has no code here because the attribute readers treat
// it as "no such state" before they come to this function.
Error errnoError(int error, const QString &what, const QByteArray &path)
{
    ErrorCode code = ErrorCode::IoError;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        code = ErrorCode::NotFound;
        break;
    case ENOTSUP:
        code = ErrorCode::NoExtendedAttributes;
        break;
    case EWOULDBLOCK:
    case EBUSY:
        code = ErrorCode::Busy;
        break;
    case EINVAL:
    case ENAMETOOLONG:
    case E2BIG:
    case ENOSPC:
        code = ErrorCode::InvalidArgument;
        break;
    default:
        break;
    }
    // A file system without extended attributes gets a text of its own, since the system's plain
    // message for ENOTSUP would not tell the user that the choice of folder is the cause.
    const QString message = error == ENOTSUP
        ? QStringLiteral("%1: the file system of %2 cannot keep extended attributes, which placeholders need")
              .arg(what, QFile::decodeName(path))
        : QStringLiteral("%1 %2: %3").arg(what, QFile::decodeName(path), qt_error_string(error));
    return Error { code, message };
}

// Writes space-separated name=value fields behind a version word. A pinned, dehydrated file marked
// at 1.5 s with 100 bytes and locked from mode 0644 gives "v1 pin=1 hyd=0 pop=1
// sync=1500000000:100 mode=644". The sync and mode fields are left out when they do not apply, and
// parse() takes their absence as "not in sync" and "not locked".
QByteArray PlaceholderState::serialize() const
{
    QByteArray out = "v1";
    out += " pin=" + QByteArray::number(static_cast<quint32>(pin));
    out += hydrated ? " hyd=1" : " hyd=0";
    out += populated ? " pop=1" : " pop=0";
    if (inSync)
        out += " sync=" + QByteArray::number(syncMtimeNs) + ':' + QByteArray::number(syncSize);
    // The mode is written in octal and parse() reads it with the same base; changing one side
    // alone would give files wrong permissions when they are unlocked. Mode 0 is a valid value,
    // hence the test against -1 and not against zero.
    if (lockedMode >= 0)
        out += " mode=" + QByteArray::number(lockedMode, 8);
    return out;
}

// The reverse of serialize(). Malformed or out-of-range values make the whole state invalid, which
// readState() reports as damaged, while a field with an unknown name is skipped. Fields that are
// absent keep the defaults of PlaceholderState.
Optional<PlaceholderState> PlaceholderState::parse(const QByteArray &data)
{
    const auto parts = data.split(' ');
    if (parts.isEmpty() || parts.first() != "v1")
        return {};
    PlaceholderState state;
    for (const auto &part : parts.mid(1)) {
        const auto eq = part.indexOf('=');
        if (eq < 0)
            return {};
        const QByteArray name = part.left(eq);
        const QByteArray value = part.mid(eq + 1);
        bool ok = true;
        if (name == "pin") {
            // A number above Inherit is refused before the cast, so that no PinState outside the
            // enumeration gets into the program.
            const uint pin = value.toUInt(&ok);
            if (!ok || pin > static_cast<uint>(PinState::Inherit))
                return {};
            state.pin = static_cast<PinState>(pin);
        } else if (name == "hyd") {
            state.hydrated = value == "1";
        } else if (name == "pop") {
            state.populated = value == "1";
        } else if (name == "sync") {
            // Without a colon left() and mid() still return something, so the position is checked
            // together with both conversions. inSync is set only after all three have passed.
            const auto colon = value.indexOf(':');
            bool ok2 = false;
            state.syncMtimeNs = value.left(colon).toLongLong(&ok);
            state.syncSize = value.mid(colon + 1).toLongLong(&ok2);
            if (colon < 0 || !ok || !ok2)
                return {};
            state.inSync = true;
        } else if (name == "mode") {
            // Only permission bits may come back from the attribute: 07777 is the largest mode
            // that lockFile() can have stored, and the value goes to chmod as it is.
            state.lockedMode = value.toInt(&ok, 8);
            if (!ok || state.lockedMode < 0 || state.lockedMode > 07777)
                return {};
        }
    }
    return state;
}

namespace {

// User attributes need read (or write) permission, which a locked file (mode 000) denies even to
// its owner. The owner may always change the mode, so it opens the file up for the moment.
template<typename Fn> auto withAccess(const QByteArray &path, bool write, Fn &&fn) -> decltype(fn())
{
    // The call is tried as it is first, so the mode is touched only when permission was the
    // obstacle. fn may run twice and must report failure by a negative result with errno set.
    auto result = fn();
    if (result >= 0 || errno != EACCES)
        return result;
    struct stat st = {};
    // Only the owner may change the mode, and a link is refused because chmod would follow it to
    // its target. errno is set back to EACCES so that the caller sees the first failure and not
    // that of lstat.
    if (::lstat(path.constData(), &st) != 0 || st.st_uid != ::geteuid() || S_ISLNK(st.st_mode)) {
        errno = EACCES;
        return result;
    }
    const mode_t original = st.st_mode & 07777;
    // Adds just the owner bits the call needs: a locked file goes from 0000 to 0400 for a read, or
    // to 0600 for a write, and back to 0000 afterwards. chmod leaves the modification time alone,
    // so the in-sync snapshot survives this.
    if (::chmod(path.constData(), original | (write ? S_IRUSR | S_IWUSR : S_IRUSR)) != 0) {
        errno = EACCES;
        return result;
    }
    result = fn();
    // The second chmod may overwrite errno, and callers read it right after this returns.
    const int savedErrno = errno;
    ::chmod(path.constData(), original);
    errno = savedErrno;
    return result;
}

// Reads one attribute into a buffer of at most maxSize bytes; a longer value fails with ERANGE
// instead of being cut. The error is the bare errno, so that callers can tell a missing attribute
// (ENODATA) from a real failure.
Result<QByteArray, int> getAttribute(const QByteArray &path, const char *name, qint64 maxSize)
{
    QByteArray buffer(static_cast<int>(maxSize), Qt::Uninitialized);
    const ssize_t n
        = withAccess(path, false, [&] { return ::lgetxattr(path.constData(), name, buffer.data(), buffer.size()); });
    if (n < 0)
        return errno;
    buffer.resize(static_cast<int>(n));
    return buffer;
}

// Creates the attribute or replaces it, as the flags are 0. The l-variant acts on a link itself
// and never on what it points to.
Result<void, int> setAttribute(const QByteArray &path, const char *name, const QByteArray &value)
{
    const int rc = withAccess(
        path, true, [&] { return ::lsetxattr(path.constData(), name, value.constData(), value.size(), 0); });
    if (rc != 0)
        return errno;
    return {};
}

} // namespace

Result<PlaceholderState, Error> readState(const QByteArray &localPath)
{
    // 256 bytes are ample: with a one-digit pin, two 64-bit numbers of up to 20 characters each
    // and a four-digit mode, the serialized state stays below 80 bytes. A new field must keep
    // within this limit or the state becomes unreadable.
    auto data = getAttribute(localPath, StateAttribute, 256);
    if (!data) {
        // NotACloudFile is a normal answer that several callers test for, to treat the entry as an
        // ordinary one; the other errors mean that the state could not be learned.
        if (data.error() == ENODATA)
            return Error { ErrorCode::NotACloudFile,
                QStringLiteral("%1 is no placeholder").arg(QFile::decodeName(localPath)) };
        return errnoError(data.error(), QStringLiteral("Could not read the placeholder state of"), localPath);
    }
    auto state = PlaceholderState::parse(*data);
    if (!state)
        return Error { ErrorCode::IoError,
            QStringLiteral("The placeholder state of %1 is damaged").arg(QFile::decodeName(localPath)) };
    return *state;
}

// Replaces the whole state. Callers change a copy of what readState() gave them, since a field
// they left at its default would otherwise lose its stored value, the locked mode included.
Result<void, Error> writeState(const QByteArray &localPath, const PlaceholderState &state)
{
    auto done = setAttribute(localPath, StateAttribute, state.serialize());
    if (!done)
        return errnoError(done.error(), QStringLiteral("Could not write the placeholder state of"), localPath);
    return {};
}

// A placeholder without an identity attribute yields an empty identity and no error; the sync
// root, for one, is marked without writing any.
Result<QByteArray, Error> readIdentity(const QByteArray &localPath)
{
    auto data = getAttribute(localPath, IdentityAttribute, MaxFileIdentityLength);
    if (!data) {
        if (data.error() == ENODATA)
            return QByteArray();
        return errnoError(data.error(), QStringLiteral("Could not read the file identity of"), localPath);
    }
    return *data;
}

Result<void, Error> writeIdentity(const QByteArray &localPath, const QByteArray &identity)
{
    // The limit equals the buffer size in readIdentity(), so whatever is accepted here can also be
    // read back.
    if (identity.size() > MaxFileIdentityLength)
        return Error { ErrorCode::InvalidArgument,
            QStringLiteral("The file identity for %1 is longer than %2 bytes")
                .arg(QFile::decodeName(localPath))
                .arg(MaxFileIdentityLength) };
    auto done = setAttribute(localPath, IdentityAttribute, identity);
    if (!done)
        return errnoError(done.error(), QStringLiteral("Could not write the file identity of"), localPath);
    return {};
}

// One number for the time with its full precision: 12 s and 5 ns become 12000000005. Whole seconds
// would miss an edit made within the same second as the mark.
static qint64 mtimeNs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// In sync is not a plain flag for files: the mark counts only while time and size are still those
// recorded. A file marked at 100 bytes and then grown to 120 is out of sync without anyone having
// written its state.
bool snapshotMatches(const PlaceholderState &state, const struct stat &st)
{
    if (!state.inSync)
        return false;
    if (S_ISDIR(st.st_mode))
        return true; // a folder's in-sync mark is its own; its times follow its entries
    return state.syncMtimeNs == mtimeNs(st) && state.syncSize == qint64(st.st_size);
}

// st must have been read after the last change to the entry's size or times, otherwise the
// snapshot is out of date at once and the file counts as edited. The caller still has to write the
// state.
void takeSnapshot(PlaceholderState &state, const struct stat &st)
{
    state.inSync = true;
    state.syncMtimeNs = mtimeNs(st);
    state.syncSize = st.st_size;
}

} // namespace detail

using namespace detail;

namespace {

// --- connections of this process

std::mutex connectionsMutex;
// Access needs connectionsMutex. The shared pointers let a thread go on using a mount after its
// entry has been erased.
std::map<ConnectionKey, std::shared_ptr<FuseMount>> &connections()
{
    // Never destroyed: a folder may disconnect after this plug-in's statics are gone (a folder manager that the
    // program ends only among its exit handlers), and must find its mount to take it down.
    static auto *map = new std::map<ConnectionKey, std::shared_ptr<FuseMount>>;
    return *map;
}
// Incremented before use, so the first connection gets 0x5101. Keys are not handed out again after
// a disconnect, which keeps a late answer from reaching a newer connection.
std::atomic<ConnectionKey> nextConnectionKey { 0x5100 };

// Works on the text alone, without looking at the disk, so it also serves paths that do not exist
// or lie behind a dead mount. Links are not resolved.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

bool isBelowOrSame(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    // The slash keeps a sibling with the same beginning out: "/data/cloud2" starts with
    // "/data/cloud" but not with "/data/cloud/". A root of "/" has its slash already.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// A path as the kernel should resolve it: below a root this process has connected, the way to the
// real folder underneath, past the mount.
struct Resolved
{
    QByteArray path;
    std::shared_ptr<FuseMount> mount; // keeps the root descriptor open while the path is used
    QByteArray relativePath; // below a connected root
};

// Chooses between the plain path and the way beneath a mount. With "/home/u/Cloud" connected,
// "/home/u/Cloud/a/b" has the relative path "a/b", and the root itself an empty one. The match is
// made by text, so a path that enters the root through a link elsewhere is not recognised. Callers
// keep the whole Resolved alive while they use its path.
Resolved resolve(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    std::lock_guard lock(connectionsMutex);
    for (const auto &[key, mount] : connections()) {
        if (isBelowOrSame(clean, mount->rootPath())) {
            const QByteArray relative = clean == mount->rootPath()
                ? QByteArray()
                : QFile::encodeName(clean.mid(mount->rootPath().size() + 1));
            return { mount->underlyingPath(relative), mount, relative };
        }
    }
    return { QFile::encodeName(clean), nullptr, {} };
}

// Returns null for an unknown key. The lock is released on return, so the caller talks to the
// mount without holding connectionsMutex; the returned pointer keeps the mount alive meanwhile.
std::shared_ptr<FuseMount> connectionFor(ConnectionKey key)
{
    std::lock_guard lock(connectionsMutex);
    const auto it = connections().find(key);
    return it == connections().end() ? nullptr : it->second;
}

// --- file helpers

// Opens a file for writing; a read-only file of the caller's own is opened up for the moment.
int openForWrite(const QByteArray &path, mode_t *restoreMode)
{
    *restoreMode = 0;
    int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    struct stat st = {};
    // The chmod below helps only the owner. O_NOFOLLOW has made the open of a link fail with ELOOP
    // rather than EACCES, so a link does not normally get this far.
    if (::lstat(path.constData(), &st) != 0 || st.st_uid != ::geteuid()) {
        errno = EACCES;
        return -1;
    }
    if (::chmod(path.constData(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return -1;
    fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    const int savedErrno = errno;
    // The mode was already changed, so it has to be put back here: the caller gets no descriptor
    // and will not call closeAfterWrite().
    if (fd < 0) {
        ::chmod(path.constData(), st.st_mode & 07777);
        errno = savedErrno;
        return -1;
    }
    *restoreMode = (st.st_mode & 07777) | S_IFREG;
    return fd;
}

// Every descriptor from openForWrite() ends here with the mode that came with it. The file-type
// bit S_IFREG in restoreMode makes it nonzero even for a locked file of mode 0000; without that
// bit such a file would be left writable. The mode is set through the descriptor, so a rename in
// between does no harm.
void closeAfterWrite(int fd, mode_t restoreMode)
{
    if (restoreMode)
        ::fchmod(fd, restoreMode & 07777);
    ::close(fd);
}

// Throws the contents away, keeping size, modification time and inode.
Result<void, Error> dropContents(const QByteArray &path)
{
    mode_t restore = 0;
    const int fd = openForWrite(path, &restore);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("Could not open for dehydration"), path);
    struct stat st = {};
    int rc = ::fstat(fd, &st);
    // Cutting to zero frees the blocks, and growing back to the old size leaves a single hole: a
    // file of 10000 bytes still reports 10000 but occupies no data blocks.
    if (rc == 0)
        rc = ::ftruncate(fd, 0);
    if (rc == 0)
        rc = ::ftruncate(fd, st.st_size);
    if (rc == 0) {
        // Both truncations move the modification time. With the old time put back to the
        // nanosecond, a snapshot that matched before still matches.
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        rc = ::futimens(fd, times);
    }
    const int savedErrno = errno;
    closeAfterWrite(fd, restore);
    if (rc != 0)
        return errnoError(savedErrno, QStringLiteral("Could not dehydrate"), path);
    return {};
}

// The names in the folder, without "." and "..".
Result<QList<QByteArray>, Error> entryNames(const QByteArray &folder)
{
    // All names are gathered before anything is done with them, so callers can remove entries or
    // descend without a directory stream open at each level. They stay raw bytes, and a name that
    // cannot be decoded still leads to its file.
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return errnoError(errno, QStringLiteral("Could not list"), folder);
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

// Keeps a record inside its base folder. "a/b.txt" passes; "/x", "../x", "a//b" and "a/" are
// refused, the last two because of an empty part. Folders in between are not created, so "a" must
// exist before "a/b.txt".
bool validRelativeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    const auto parts = name.split(QLatin1Char('/'));
    for (const auto &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// Times are whole seconds here, and only access and modification time are set. Call it before the
// stat that feeds takeSnapshot(), as it changes the time recorded there.
void setTimes(const QByteArray &path, const FsMetadata &metadata)
{
    const struct timespec times[2]
        = { { static_cast<time_t>(metadata.lastAccessTime), 0 }, { static_cast<time_t>(metadata.lastWriteTime), 0 } };
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

namespace detail {

Result<void, Error> lockFile(const QByteArray &path, PlaceholderState &state, const struct stat &st)
{
    // On a file that is locked already st holds mode 0000; storing that would lose the real mode
    // for good.
    if (state.lockedMode >= 0)
        return {};
    // The mode is written to the state before it is taken from the file. Stopped between the two
    // steps, the file is merely still open; in the other order its real mode would be known
    // nowhere.
    state.lockedMode = st.st_mode & 07777;
    if (auto done = writeState(path, state); !done)
        return done;
    if (::chmod(path.constData(), 0) != 0)
        return errnoError(errno, QStringLiteral("Could not lock"), path);
    return {};
}

Result<void, Error> unlockFile(const QByteArray &path, PlaceholderState &state)
{
    if (state.lockedMode < 0)
        return {};
    // The mode kept in the state is dropped only after the file has it back, so a failed chmod
    // leaves the state able to try again.
    if (::chmod(path.constData(), static_cast<mode_t>(state.lockedMode)) != 0)
        return errnoError(errno, QStringLiteral("Could not unlock"), path);
    state.lockedMode = -1;
    // Writes the whole state passed in, so changes the caller made to other fields, such as
    // hydrated in markHydrated(), are stored in the same step.
    return writeState(path, state);
}

Result<void, Error> markHydrated(const QByteArray &localPath)
{
    const auto state = readState(localPath);
    if (!state)
        return state.error();
    PlaceholderState changed = *state;
    changed.hydrated = true;
    // Fetched because a program asked for it, the file is no longer one to be kept online only: it stays here
    // until it is freed again. Left unpinned, the next look at the folder would throw the contents away.
    if (changed.pin == PinState::Unpinned)
        changed.pin = PinState::Unspecified;
    // unlockFile() writes the changed state itself; only a file that was not locked needs a write
    // of its own.
    if (changed.lockedMode >= 0)
        return unlockFile(localPath, changed);
    return writeState(localPath, changed);
}

Result<void, Error> createPlaceholdersAt(
    const QByteArray &localDirectory, QList<PlaceholderCreateRecord> &records, quint32 *entriesProcessed)
{
    quint32 processed = 0;
    Optional<Error> firstError;
    // Records are independent: a failure is logged, kept in the record's result, and the loop goes
    // on. The call returns the first error even when other records were created, so a caller that
    // wants the details looks at each result.
    for (auto &record : records) {
        record.result = Status::Unsuccessful;
        auto fail = [&](const Error &error) {
            qCWarning(lcCloudFiles) << "Could not create placeholder" << record.relativeFileName << ":"
                                    << error.message;
            if (!firstError)
                firstError = error;
        };
        if (!validRelativeName(record.relativeFileName)) {
            fail({ ErrorCode::InvalidArgument,
                QStringLiteral("Invalid placeholder name \"%1\"").arg(record.relativeFileName) });
            continue;
        }
        if (record.fileIdentity.size() > MaxFileIdentityLength) {
            fail({ ErrorCode::InvalidArgument,
                QStringLiteral("The file identity of %1 is too long").arg(record.relativeFileName) });
            continue;
        }
        const QByteArray path = localDirectory + '/' + QFile::encodeName(record.relativeFileName);
        const bool isDirectory = record.fsMetadata.fileAttributes & AttributeDirectory;
        PlaceholderState state;
        struct stat st = {};
        if (isDirectory) {
            if (::mkdir(path.constData(), 0777) != 0) {
                // An existing plain folder becomes the placeholder and keeps its entries.
                if (errno != EEXIST || ::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    fail(errnoError(EEXIST, QStringLiteral("Could not create the folder"), path));
                    continue;
                }
            }
            // Without the flag the folder counts as not yet listed, and its first listing asks the
            // client for the entries.
            state.populated = record.flags & CreateDisableOnDemandPopulation;
        } else {
            if (record.fsMetadata.fileSize < 0) {
                fail({ ErrorCode::InvalidArgument,
                    QStringLiteral("Negative size for %1").arg(record.relativeFileName) });
                continue;
            }
            // O_EXCL makes a record fail when its name is taken, so a local file is never replaced
            // by an empty placeholder. The mode 0666 less the umask is what lockFile() later keeps
            // as the real mode.
            const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                fail(errnoError(errno, QStringLiteral("Could not create the file"), path));
                continue;
            }
            // Gives the new file its full size without writing data: what a listing shows is
            // right, while the contents are one hole.
            const int rc = ::ftruncate(fd, record.fsMetadata.fileSize);
            const int savedErrno = errno;
            ::close(fd);
            if (rc != 0) {
                ::unlink(path.constData());
                fail(errnoError(savedErrno, QStringLiteral("Could not size the file"), path));
                continue;
            }
            state.hydrated = false;
        }
        // Times first, then the stat, then the snapshot: in another order the recorded time would
        // differ from the file's and the new placeholder would look edited at once.
        setTimes(path, record.fsMetadata);
        if (::lstat(path.constData(), &st) != 0) {
            fail(errnoError(errno, QStringLiteral("Could not read back"), path));
            continue;
        }
        if (record.flags & CreateMarkInSync)
            takeSnapshot(state, st);
        // The identity goes first because the state attribute is what makes an entry a
        // placeholder: whoever finds a state also finds the identity. Locking comes last, as it
        // stores the mode and then closes the file.
        auto written = writeIdentity(path, record.fileIdentity);
        if (written)
            written = writeState(path, state);
        if (written && !isDirectory)
            written = lockFile(path, state, st);
        if (!written) {
            // A file that could not be completed is taken away, since it would pass for an
            // ordinary file full of zeros. A folder stays, because it may have existed before with
            // entries of its own.
            if (!isDirectory)
                ::unlink(path.constData());
            fail(written.error());
            continue;
        }
        record.result = Status::Success;
        ++processed;
    }
    if (entriesProcessed)
        *entriesProcessed = processed;
    if (firstError)
        return *firstError;
    return {};
}

} // namespace detail

// --- registrations

QString registrationStorePath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as the base directory specification demands; otherwise
    // the store would depend on the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/vorlan/syncroots.json");
}

namespace {

// Guards the store within this process, while StoreLock does so between processes. Lock order:
// this one is taken before connectionsMutex, as connectSyncRoot() and unregisterSyncRoot() do;
// code that holds connectionsMutex must not ask for the registrations.
std::recursive_mutex registrationsMutex;

// Other processes of the client may change the registrations too: changes take the store's lock file.
class StoreLock
{
public:
    StoreLock()
    {
        // The lock sits on a file of its own because saving replaces the store by a rename: a lock
        // on the store would stay with the old file, and the next process would lock the new one
        // beside it.
        const QString lockPath = registrationStorePath() + QStringLiteral(".lock");
        QDir().mkpath(QFileInfo(lockPath).absolutePath());
        _fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (_fd >= 0) {
            // A signal may interrupt the wait for another process, in which case the call is
            // repeated.
            while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) { }
        }
    }
    ~StoreLock()
    {
        // Closing the descriptor releases the lock, as it does when the process ends, so a crash
        // leaves no lock behind. The lock file itself stays.
        if (_fd >= 0)
            ::close(_fd);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

private:
    int _fd = -1;
};

// No store yet means no roots. Entries without a path are dropped, as nothing could be matched
// against them. A caller that means to save the list again holds StoreLock from before this read,
// or a change by another process is lost.
QList<SyncRootInfo> loadRoots()
{
    QFile file(registrationStorePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto roots = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("roots")).toArray();
    QList<SyncRootInfo> result;
    for (const auto &value : roots) {
        const auto object = value.toObject();
        SyncRootInfo info;
        info.path = object.value(QStringLiteral("path")).toString();
        info.providerName = object.value(QStringLiteral("providerName")).toString();
        info.providerVersion = object.value(QStringLiteral("providerVersion")).toString();
        info.syncRootId = object.value(QStringLiteral("syncRootId")).toString();
        // The identity is arbitrary bytes, which a JSON string cannot carry, hence Base64 here and
        // in saveRoots().
        info.identity = QByteArray::fromBase64(object.value(QStringLiteral("identity")).toString().toLatin1());
        if (!info.path.isEmpty())
            result.append(info);
    }
    return result;
}

Result<void, Error> saveRoots(const QList<SyncRootInfo> &roots)
{
    QJsonArray array;
    for (const auto &info : roots) {
        array.append(
            QJsonObject { { QStringLiteral("path"), info.path }, { QStringLiteral("providerName"), info.providerName },
                { QStringLiteral("providerVersion"), info.providerVersion },
                { QStringLiteral("syncRootId"), info.syncRootId },
                { QStringLiteral("identity"), QString::fromLatin1(info.identity.toBase64()) } });
    }
    const QString storePath = registrationStorePath();
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader, which takes no
    // StoreLock, sees the old list or the new one, never half of one. A failed write also shows up
    // in commit().
    QSaveFile file(storePath);
    if (!file.open(QIODevice::WriteOnly)) {
        return Error { ErrorCode::IoError,
            QStringLiteral("Could not write %1: %2").arg(storePath, file.errorString()) };
    }
    file.write(QJsonDocument(QJsonObject { { QStringLiteral("roots"), array } }).toJson());
    if (!file.commit())
        return Error { ErrorCode::IoError,
            QStringLiteral("Could not write %1: %2").arg(storePath, file.errorString()) };
    return {};
}

// The canonical form of an existing folder; a root that is mounted over is canonical already.
Result<QString, Error> canonicalFolder(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    QFileInfo info(clean);
    if (!info.isDir())
        return Error { ErrorCode::NotFound, QStringLiteral("%1 is no folder").arg(path) };
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

// The root is a placeholder folder of its own whose entries are all local, so that it carries a pin state like
// every folder below it; a fresh root's pin is unspecified. A root registered again keeps its pin.
Result<void, Error> markRootAsPlaceholder(const QByteArray &localRoot)
{
    // No state at all is the normal case for a fresh root; a damaged or unreadable one stops the
    // registration rather than being overwritten with defaults.
    auto current = readState(localRoot);
    if (!current && current.error().code != ErrorCode::NotACloudFile)
        return current.error();
    PlaceholderState state = current ? *current : PlaceholderState {};
    struct stat st = {};
    if (::lstat(localRoot.constData(), &st) != 0)
        return errnoError(errno, QStringLiteral("Could not read"), localRoot);
    // Nothing to do for a root marked earlier. Otherwise only the fields set below change, and an
    // existing pin goes through as it was read.
    if (current && current->populated && current->inSync)
        return {};
    state.hydrated = true;
    state.populated = true;
    takeSnapshot(state, st);
    return writeState(localRoot, state);
}

// A dehydrated file holds none of its contents, or only the part a fetch that did not end brought: only the mount
// writes into it while it is locked. One that somebody opened up (its mode is no longer 0000) and wrote to since
// may hold something of theirs.
bool holdsNoData(const PlaceholderState &state, const struct stat &st)
{
    if (state.hydrated)
        return false;
    // Both signs are needed: the state alone may still record a locked mode although somebody has
    // since opened the file with chmod.
    const bool locked = state.lockedMode >= 0 && (st.st_mode & 07777) == 0;
    // For a file that was opened up, an untouched time and size or the absence of any blocks still
    // proves that nothing was written. Changed to 0644 and given ten bytes, it fails all three
    // tests and is kept.
    return locked || snapshotMatches(state, st) || st.st_blocks == 0;
}

// Failure only costs a warning, since the release of the other entries should go on. An attribute
// that is not there, or an entry already gone, is no failure.
void dropPlaceholderAttributes(const QByteArray &path)
{
    for (const char *attribute : { StateAttribute, IdentityAttribute }) {
        const int rc = withAccess(path, true, [&] { return ::lremovexattr(path.constData(), attribute); });
        if (rc != 0 && errno != ENODATA && errno != ENOENT)
            qCWarning(lcCloudFiles) << "Could not remove the placeholder state of" << QFile::decodeName(path)
                                    << qt_error_string(errno);
    }
}

// Removes the file; in a folder of the user's own that is read-only (a share without the right to add or remove)
// the folder is opened up for the moment.
bool removeFile(const QByteArray &folder, const QByteArray &path)
{
    if (::unlink(path.constData()) == 0)
        return true;
    struct stat st = {};
    // Removing an entry needs write and search permission on the folder, not on the file. A folder
    // of mode 0555 becomes 0755 for the one call and gets 0555 back.
    if (errno != EACCES || ::stat(folder.constData(), &st) != 0 || st.st_uid != ::geteuid()
        || ::chmod(folder.constData(), (st.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0) {
        return false;
    }
    const bool removed = ::unlink(path.constData()) == 0;
    const int savedErrno = errno;
    ::chmod(folder.constData(), st.st_mode & 07777);
    // The caller reports errno when this returns false, so it must be the one of unlink and not of
    // the chmod after it.
    errno = savedErrno;
    return removed;
}

// What one level reports to the folder above it. An empty folder also gives onlyPlaceholders =
// true, so removedAny is needed to tell "emptied just now" from "was empty before".
struct Released
{
    bool onlyPlaceholders = true; // nothing is left but what went
    bool removedAny = false;
};

// Without its sync root nothing supplies the contents of a placeholder any more: below the folder, the files that
// hold their data become ordinary files again (their own mode back, no placeholder state), and the placeholders
// that hold none go, as do the folders that held only such placeholders and those never listed.
Released releasePlaceholdersBelow(const QByteArray &folder)
{
    Released released;
    const auto names = entryNames(folder);
    // A folder that cannot be listed counts as holding something, so it and the folders above it
    // are kept.
    if (!names) {
        qCWarning(lcCloudFiles) << names.error().message;
        released.onlyPlaceholders = false;
        return released;
    }
    for (const auto &name : *names) {
        const QByteArray path = folder + '/' + name;
        struct stat st = {};
        // Links, sockets and the like are never placeholders; they stay, and so does the folder
        // around them.
        if (::lstat(path.constData(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
            released.onlyPlaceholders = false;
            continue;
        }
        // A state that cannot be read, damaged ones included, has the same effect as none: the
        // entry is treated as the user's own and not removed.
        const auto state = readState(path);
        if (S_ISDIR(st.st_mode)) {
            // Children come first, because whether this folder goes depends on what is left in it.
            // With one dehydrated and one hydrated file below, the first is removed, the second
            // stays, and the folder stays as a plain one. rmdir refuses a folder that is not
            // empty, so an entry added meanwhile also keeps it.
            const auto below = releasePlaceholdersBelow(path);
            if (state)
                dropPlaceholderAttributes(path);
            // An empty folder of the user's own stays.
            const bool goes = state && below.onlyPlaceholders && (below.removedAny || !state->populated)
                && ::rmdir(path.constData()) == 0;
            released.onlyPlaceholders = released.onlyPlaceholders && goes;
            released.removedAny = released.removedAny || goes;
            continue;
        }
        if (!state) {
            released.onlyPlaceholders = false;
            continue;
        }
        // Must come before the unlocking below: a file without contents that became readable would
        // look like a real file of zeros.
        if (holdsNoData(*state, st)) {
            if (removeFile(folder, path)) {
                released.removedAny = true;
            } else {
                // Locked it stays: readable, it would only show zeros.
                qCWarning(lcCloudFiles) << "Could not remove the placeholder" << QFile::decodeName(path)
                                        << qt_error_string(errno);
                released.onlyPlaceholders = false;
            }
            continue;
        }
        released.onlyPlaceholders = false;
        // A mode the user gave the file stays; a locked one is its own again.
        PlaceholderState unlocked = *state;
        // The state must still be there at this point, as it holds the mode to give back; the
        // attributes are dropped only afterwards.
        if ((st.st_mode & 07777) == 0) {
            if (auto done = unlockFile(path, unlocked); !done)
                qCWarning(lcCloudFiles) << done.error().message;
        }
        dropPlaceholderAttributes(path);
    }
    return released;
}

} // namespace

namespace {

// The mounts at exactly this point, the one on top last.
QList<MountTable::Entry> mountsAt(const QString &path)
{
    auto mounts = MountTable::entries();
    mounts.removeIf([&path](const MountTable::Entry &entry) { return entry.mountPoint != path; });
    return mounts;
}

// What the mount table names the file system that a connection mounts (its type and its name).
constexpr char OwnFileSystemType[] = "fuse.vorlan";
constexpr char OwnFileSystemName[] = "vorlan";

// Type and name must both match, so a FUSE mount of another program is not taken for ours.
bool isOwnMount(const MountTable::Entry &entry)
{
    return entry.type == QLatin1String(OwnFileSystemType) && entry.source == QLatin1String(OwnFileSystemName);
}

// A possible mount point reached through the folder above it, opened once: the mount table is judged at the point
// as the kernel names it through that folder, and a mount is taken away through the same folder, not through the
// path walked again, nor through a link at the name. What another program puts in place of either meanwhile leads
// to no other mount.
class MountPoint
{
public:
    explicit MountPoint(const QString &cleanPath)
    {
        const QFileInfo info(cleanPath);
        // The root directory "/" has no name; the point then stays empty and mounts() finds
        // nothing.
        _name = QFile::encodeName(info.fileName());
        if (_name.isEmpty())
            return;
        // O_PATH needs no read permission on the folder and is enough for what follows: asking for
        // its path and reaching a name below it.
        _folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (_folder < 0)
            return;
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(_folder);
        QByteArray target(PATH_MAX + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
        // readlink cuts a long target silently and adds no terminator. The buffer has one byte
        // more than PATH_MAX, and a result that fills it is discarded as possibly cut.
        if (length <= 0 || length >= target.size() || target.at(0) != '/')
            return;
        target.truncate(length);
        // A parent of "/home/u" and the name "Cloud" give "/home/u/Cloud"; a parent of "/" would
        // give "//Cloud" if joined the same way and then match no line of the mount table.
        _point = QFile::decodeName(target == "/" ? target + _name : target + '/' + _name);
    }
    ~MountPoint()
    {
        if (_folder >= 0)
            ::close(_folder);
    }
    Q_DISABLE_COPY_MOVE(MountPoint)

    // Empty when the folder above cannot be opened (a dead mount above it, or it is gone) or has no path.
    const QString &path() const { return _point; }
    QList<MountTable::Entry> mounts() const
    {
        return _point.isEmpty() ? QList<MountTable::Entry> {} : mountsAt(_point);
    }

    // Takes the mount on top away, lazily: what still holds a file in it keeps it until it lets go. False when no
    // mount stands there any more. Only root unmounts without the helper, which makes checks of its own.
    Result<bool, Error> detach() const
    {
        if (::geteuid() == 0) {
            const QByteArray through = "/proc/self/fd/" + QByteArray::number(_folder) + '/' + _name;
            if (::umount2(through.constData(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0)
                return true;
            // With a valid path EINVAL means that the target is no mount point: somebody else has
            // taken it away, which is no error for the callers, who look again.
            if (errno == EINVAL)
                return false;
            return errnoError(errno, QStringLiteral("Could not take away the mount over"), QFile::encodeName(_point));
        }
        // execute() also returns a nonzero value when the helper is not installed or crashes, so
        // those cases end in the same error.
        if (QProcess::execute(QStringLiteral("fusermount3"), { QStringLiteral("-u"), QStringLiteral("-z"), _point })
            != 0) {
            return Error { ErrorCode::MountFailed,
                QStringLiteral("Could not take away the mount over %1").arg(_point) };
        }
        return true;
    }

private:
    int _folder = -1;
    QByteArray _name;
    QString _point;
};

// A dead mount that is not ours to take away: the user learns which it is and how to free it.
Error deadMountError(const QString &path, const QString &mountPoint, const QString &type)
{
    return Error { ErrorCode::MountFailed,
        QStringLiteral("%1 cannot be reached: the file system (%2) mounted at %3 no longer answers (\"%4\"). Only "
                       "a dead mount that this program left over the folder itself is taken away by itself; free "
                       "this one with \"fusermount3 -u -z %3\" (as root: \"umount -l %3\") and start the program "
                       "again.")
            .arg(path, type, mountPoint, qt_error_string(ENOTCONN)) };
}

} // namespace

// Acts only when the path answers ENOTCONN; a folder that can be reached, or fails for another
// reason, is left as it is. Each round takes one mount off and looks again, and the limit of eight
// rounds ends a loop in which mounts keep coming back.
Result<bool, Error> clearDeadMount(const QString &path, const std::function<void(const QString &)> &beforeDetach)
{
    const QString clean = cleanAbsolute(path);
    const QByteArray local = QFile::encodeName(clean);
    bool cleared = false;
    // Mounts may lie on top of each other at one point; each dead one of ours goes.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st = {};
        if (::stat(local.constData(), &st) == 0 || errno != ENOTCONN)
            return cleared;
        // The dead point itself cannot be resolved; the folder above it can, unless the dead mount lies higher up.
        const MountPoint point(clean);
        const auto mounts = point.mounts();
        // The path is dead but nothing is mounted at it, so the dead mount lies over a folder
        // above. The error names that one as far as the table knows it, for it is what the user
        // has to free.
        if (mounts.isEmpty()) {
            const QString shown = point.path().isEmpty() ? clean : point.path();
            const auto holder = MountTable::mountOf(shown);
            return deadMountError(
                clean, holder ? holder->mountPoint : shown, holder ? holder->type : QStringLiteral("unknown"));
        }
        if (!isOwnMount(mounts.last()))
            return deadMountError(clean, point.path(), mounts.last().type);
        if (beforeDetach)
            beforeDetach(point.path());
        qCInfo(lcCloudFiles) << "Taking away the dead mount that a process that ended left over" << point.path();
        const auto detached = point.detach();
        if (!detached)
            return detached.error();
        // Else gone meanwhile, or something else stands at the name now: looked at again.
        cleared = cleared || *detached;
    }
    return Error { ErrorCode::MountFailed, QStringLiteral("Too many dead mounts over %1").arg(clean) };
}

// Checks come first, then the attributes on the folder, then the store. A failure on the way
// therefore leaves the list of roots as it was, and a folder that cannot hold attributes is never
// listed. Both locks are held from loading the list to saving it.
Result<void, Error> registerSyncRoot(const QString &path, const SyncRootRegistration &registration, quint32 flags)
{
    // What a connection of a process that ended left over the folder hides it; it goes first.
    if (auto cleared = clearDeadMount(path); !cleared)
        return cleared.error();
    auto root = canonicalFolder(path);
    if (!root)
        return root.error();
    if (registration.identity.size() > MaxFileIdentityLength)
        return Error { ErrorCode::InvalidArgument, QStringLiteral("The sync-root identity is too long") };

    std::lock_guard lock(registrationsMutex);
    const StoreLock storeLock;
    auto roots = loadRoots();
    int existing = -1;
    for (int i = 0; i < roots.size(); ++i) {
        if (roots[i].path == *root) {
            existing = i;
        } else if (isBelowOrSame(*root, roots[i].path) || isBelowOrSame(roots[i].path, *root)) {
            return Error { ErrorCode::NestedSyncRoot,
                QStringLiteral("%1 cannot be a sync root: it lies inside or around the sync root %2")
                    .arg(*root, roots[i].path) };
        }
    }
    if (existing >= 0 && !(flags & RegisterUpdate))
        return Error { ErrorCode::AlreadyRegistered, QStringLiteral("%1 is a sync root already").arg(*root) };

    // Placeholders cannot exist without extended attributes: find out now, not on the first file.
    const Resolved resolved = resolve(*root);
    if (::lsetxattr(resolved.path.constData(), SyncRootAttribute, registration.syncRootId.toUtf8().constData(),
            registration.syncRootId.toUtf8().size(), 0)
        != 0) {
        return errnoError(errno, QStringLiteral("Could not mark the sync root"), resolved.path);
    }
    if (auto marked = markRootAsPlaceholder(resolved.path); !marked)
        return marked.error();

    SyncRootInfo info { *root, registration.providerName, registration.providerVersion, registration.syncRootId,
        registration.identity };
    if (existing >= 0)
        roots[existing] = info;
    else
        roots.append(info);
    return saveRoots(roots);
}

Result<void, Error> unregisterSyncRoot(const QString &path)
{
    // A root whose folder was deleted has no canonical path; the cleaned text is used then, so
    // that its registration can still be removed.
    const QString clean = QFileInfo(cleanAbsolute(path)).canonicalFilePath().isEmpty()
        ? cleanAbsolute(path)
        : QFileInfo(cleanAbsolute(path)).canonicalFilePath();
    std::lock_guard lock(registrationsMutex);
    const StoreLock storeLock;
    auto roots = loadRoots();
    const auto it
        = std::find_if(roots.begin(), roots.end(), [&](const SyncRootInfo &info) { return info.path == clean; });
    if (it == roots.end())
        return Error { ErrorCode::NotRegistered, QStringLiteral("%1 is no sync root").arg(path) };
    // Refused because the release below works on the plain path: over a connected root it would go
    // through the mount, whereas without one it reaches the real files.
    if (isConnected(clean))
        return Error { ErrorCode::Busy, QStringLiteral("%1 is still connected").arg(path) };
    roots.erase(it);
    const QByteArray local = QFile::encodeName(clean);
    releasePlaceholdersBelow(local);
    // The root is no entry of its own listing, so releasePlaceholdersBelow() does not touch its
    // attributes. They go here, and the folder itself stays even if it is empty now.
    for (const char *attribute : { SyncRootAttribute, StateAttribute }) {
        if (::lremovexattr(local.constData(), attribute) != 0 && errno != ENODATA && errno != ENOENT)
            qCWarning(lcCloudFiles) << "Could not remove the sync-root mark of" << clean << qt_error_string(errno);
    }
    return saveRoots(roots);
}

QList<SyncRootInfo> registeredSyncRoots()
{
    std::lock_guard lock(registrationsMutex);
    return loadRoots();
}

// Roots never lie inside each other, so the first match is the only one. A copy is returned, which
// later registrations do not change.
Optional<SyncRootInfo> syncRootOf(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    for (const auto &info : registeredSyncRoots()) {
        if (isBelowOrSame(clean, info.path))
            return info;
    }
    return {};
}

// --- connections

namespace {

// A mount of ours over the root without a living connection is what a process that ended leaves.
Result<void, Error> clearStaleMount(const QString &root)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const MountPoint point(root);
        const auto mounts = point.mounts();
        if (mounts.isEmpty())
            return {};
        if (!isOwnMount(mounts.last())) {
            return Error { ErrorCode::MountFailed,
                QStringLiteral("%1 is covered by another file system (%2)").arg(root, mounts.last().type) };
        }
        qCInfo(lcCloudFiles) << "Clearing a stale mount over" << root;
        if (auto detached = point.detach(); !detached)
            return detached.error();
    }
    return Error { ErrorCode::MountFailed, QStringLiteral("Too many mounts over %1").arg(root) };
}

} // namespace

bool isConnected(const QString &syncRootPath)
{
    const QString clean = cleanAbsolute(syncRootPath);
    std::lock_guard lock(connectionsMutex);
    for (const auto &[key, mount] : connections()) {
        if (mount->rootPath() == clean)
            return true;
    }
    return false;
}

// Needs a registered root, given by the canonical path that registration stored, because the
// comparison is by cleaned text. registrationsMutex is held throughout, so two threads cannot
// connect the same root at once, nor can one unregister it meanwhile.
Result<ConnectionKey, Error> connectSyncRoot(const QString &path, const CallbackRegistration *callbackTable,
    void *callbackContext, quint32 flags, const ConnectOptions &options)
{
    const QString clean = cleanAbsolute(path);
    std::lock_guard registrationsLock(registrationsMutex);
    const auto roots = loadRoots();
    if (std::none_of(roots.begin(), roots.end(), [&](const SyncRootInfo &info) { return info.path == clean; }))
        return Error { ErrorCode::NotRegistered, QStringLiteral("%1 is no registered sync root").arg(path) };
    // Has to precede the clearing below, which could not tell this process's living mount from a
    // stale one and would take it away.
    if (isConnected(clean))
        return Error { ErrorCode::AlreadyConnected, QStringLiteral("%1 is connected already").arg(path) };
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return Error { ErrorCode::MountFailed,
            QStringLiteral("/dev/fuse is not available: %1").arg(qt_error_string(errno)) };

    // The dead mount goes first: until then the folder cannot be opened, and this step gives the
    // user the more helpful error when the mount is not ours.
    if (auto cleared = clearDeadMount(clean); !cleared)
        return cleared.error();
    if (auto cleared = clearStaleMount(clean); !cleared)
        return cleared.error();

    // The descriptor is opened before the mount covers the folder: through it the mount reaches the
    // real entries underneath.
    const QByteArray local = QFile::encodeName(clean);
    const int rootFd = ::open(local.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return errnoError(errno, QStringLiteral("Could not open the sync root"), local);

    const ConnectionKey key = ++nextConnectionKey;
    auto mount = std::make_shared<FuseMount>(key, clean, rootFd, callbackTable, callbackContext, flags, options);
    if (auto mounted = mount->mount(); !mounted)
        return mounted.error();
    {
        // Entered only after the mount has succeeded, so resolve() and the answer functions never
        // meet a connection that failed to come up.
        std::lock_guard lock(connectionsMutex);
        connections()[key] = mount;
    }
    qCInfo(lcCloudFiles) << "Connected sync root" << clean;
    return key;
}

// The entry is erased under the lock, so a second call with the same key gets NotConnected and the
// mount is taken down once. unmount() runs after the lock is released; threads that need
// connectionsMutex, such as those answering callbacks, are not held up by it.
Result<void, Error> disconnectSyncRoot(ConnectionKey key)
{
    std::shared_ptr<FuseMount> mount;
    {
        std::lock_guard lock(connectionsMutex);
        const auto it = connections().find(key);
        if (it == connections().end())
            return Error { ErrorCode::NotConnected, QStringLiteral("No connection with key %1").arg(key) };
        mount = it->second;
        connections().erase(it);
    }
    mount->unmount();
    qCInfo(lcCloudFiles) << "Disconnected sync root" << mount->rootPath();
    return {};
}

// --- placeholders

Result<void, Error> createPlaceholders(
    const QString &baseDirectory, QList<PlaceholderCreateRecord> &records, quint32 *entriesProcessed)
{
    const Resolved resolved = resolve(baseDirectory);
    struct stat st = {};
    // stat is used here and not lstat: the base folder may be reached through a link, while the
    // records' own names may not.
    if (::stat(resolved.path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (entriesProcessed)
            *entriesProcessed = 0;
        return Error { ErrorCode::NotFound, QStringLiteral("%1 is no folder").arg(baseDirectory) };
    }
    return createPlaceholdersAt(resolved.path, records, entriesProcessed);
}

// Also accepts an entry that is a placeholder already: its pin and other fields are kept, the
// identity is replaced. Flags about population count only for folders and dehydration only for
// files. A regular file converted without flags keeps its contents and counts as hydrated but not
// in sync.
Result<void, Error> convertToPlaceholder(const QString &path, const QByteArray &fileIdentity, quint32 convertFlags)
{
    const Resolved resolved = resolve(path);
    struct stat st = {};
    if (::lstat(resolved.path.constData(), &st) != 0)
        return errnoError(errno, QStringLiteral("Could not convert"), resolved.path);
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return Error { ErrorCode::InvalidArgument, QStringLiteral("%1 is neither file nor folder").arg(path) };
    if (fileIdentity.size() > MaxFileIdentityLength)
        return Error { ErrorCode::InvalidArgument, QStringLiteral("The file identity of %1 is too long").arg(path) };

    auto existing = readState(resolved.path);
    if (!existing && existing.error().code != ErrorCode::NotACloudFile)
        return existing.error();
    PlaceholderState state = existing ? *existing : PlaceholderState {};
    if (S_ISDIR(st.st_mode)) {
        if (convertFlags & ConvertEnableOnDemandPopulation)
            state.populated = false;
        if (convertFlags & ConvertAlwaysFull)
            state.populated = true;
    } else if (convertFlags & ConvertDehydrate) {
        // The caller must be sure that the contents exist elsewhere; unlike updatePlaceholder(),
        // this does not check for unsynced edits before throwing them away.
        if (auto dropped = dropContents(resolved.path); !dropped)
            return dropped;
        state.hydrated = false;
        ::lstat(resolved.path.constData(), &st);
    }
    if (convertFlags & ConvertMarkInSync)
        takeSnapshot(state, st);
    if (auto written = writeIdentity(resolved.path, fileIdentity); !written)
        return written;
    if (auto written = writeState(resolved.path, state); !written)
        return written;
    if (!state.hydrated)
        return lockFile(resolved.path, state, st);
    return {};
}

// Applies the changes in a fixed order: size, contents, times, identity, and only then the fresh
// stat, the snapshot, the state and the lock. The snapshot has to describe the file as the earlier
// steps left it.
Result<void, Error> updatePlaceholder(const QString &path, const FsMetadata *metadata, const QByteArray &fileIdentity,
    const QList<DehydrateRange> &dehydrateRanges, quint32 updateFlags)
{
    const Resolved resolved = resolve(path);
    struct stat st = {};
    if (::lstat(resolved.path.constData(), &st) != 0)
        return errnoError(errno, QStringLiteral("Could not update"), resolved.path);
    auto current = readState(resolved.path);
    if (!current)
        return current.error();
    PlaceholderState state = *current;
    const bool isDirectory = S_ISDIR(st.st_mode);
    // Judged before anything is touched, because the resize and the new times below would make any
    // file look edited.
    const bool wasInSync = snapshotMatches(state, st);
    if ((updateFlags & UpdateVerifyInSync) && !wasInSync)
        return Error { ErrorCode::Busy, QStringLiteral("%1 changed since it was marked in sync").arg(path) };

    // Either the flag or a list of ranges asks for dehydration; for a folder both are ignored. A
    // hydrated file with unsynced edits is refused unless UpdateMarkInSync says that the caller
    // vouches for its state.
    const bool dehydrate = !isDirectory && ((updateFlags & UpdateDehydrate) || !dehydrateRanges.isEmpty());
    if (dehydrate) {
        const qint64 size = metadata ? metadata->fileSize : qint64(st.st_size);
        for (const auto &range : dehydrateRanges) {
            // For a size of 10000, the range {0, 10000} passes, and so does {0, 0}, as a length
            // that is not positive counts as the whole file. {0, 4096} and a range starting at
            // 4096 are refused. The size compared is the new one if metadata is given.
            if (range.offset != 0 || (range.length > 0 && range.length < size))
                return Error { ErrorCode::InvalidArgument,
                    QStringLiteral("Only whole files can be dehydrated: %1").arg(path) };
        }
        // Dehydrating an edited file would throw the edit away.
        if (state.hydrated && !wasInSync && !(updateFlags & UpdateMarkInSync))
            return Error { ErrorCode::Busy, QStringLiteral("%1 holds changes that are not in sync").arg(path) };
    }

    if (metadata && !isDirectory && metadata->fileSize != qint64(st.st_size)) {
        if (metadata->fileSize < 0)
            return Error { ErrorCode::InvalidArgument, QStringLiteral("Negative size for %1").arg(path) };
        mode_t restore = 0;
        const int fd = openForWrite(resolved.path, &restore);
        if (fd < 0)
            return errnoError(errno, QStringLiteral("Could not resize"), resolved.path);
        const int rc = ::ftruncate(fd, metadata->fileSize);
        const int savedErrno = errno;
        closeAfterWrite(fd, restore);
        if (rc != 0)
            return errnoError(savedErrno, QStringLiteral("Could not resize"), resolved.path);
    }
    if (dehydrate) {
        if (auto dropped = dropContents(resolved.path); !dropped)
            return dropped;
        state.hydrated = false;
    }
    if (metadata)
        setTimes(resolved.path, *metadata);
    if (isDirectory) {
        if (updateFlags & UpdateEnableOnDemandPopulation)
            state.populated = false;
        if (updateFlags & UpdateDisableOnDemandPopulation)
            state.populated = true;
    }
    // An empty identity means "leave it as it is", so this function cannot clear one.
    if (!fileIdentity.isEmpty()) {
        if (auto written = writeIdentity(resolved.path, fileIdentity); !written)
            return written;
    }
    if (::lstat(resolved.path.constData(), &st) != 0)
        return errnoError(errno, QStringLiteral("Could not read back"), resolved.path);
    // Marking wins if both flags are set. With neither, the old snapshot stays, and a file whose
    // size or time was changed above then counts as out of sync by itself.
    if (updateFlags & UpdateMarkInSync)
        takeSnapshot(state, st);
    else if (updateFlags & UpdateClearInSync)
        state.inSync = false;
    if (auto written = writeState(resolved.path, state); !written)
        return written;
    // For a file locked before, lockFile() returns at once, so the stored mode is not overwritten
    // with 0000.
    if (!state.hydrated && !isDirectory)
        return lockFile(resolved.path, state, st);
    return {};
}

namespace {

// Sets the pin on the path itself (self), on everything below it (recurse), or both. A failing
// entry does not stop its siblings; the first error is returned at the end. A folder that is no
// placeholder ends the descent, as reading its state fails before its entries are listed.
Result<void, Error> setPinBelow(const QByteArray &path, PinState pin, bool self, bool recurse)
{
    if (self) {
        const auto state = readState(path);
        if (!state)
            return state.error();
        PlaceholderState changed = *state;
        changed.pin = pin;
        if (auto written = writeState(path, changed); !written)
            return written;
    }
    if (!recurse)
        return {};
    struct stat st = {};
    // Recursion reaches files too; for them the work is done once their own state is written.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    const auto names = entryNames(path);
    if (!names)
        return names.error();
    Optional<Error> firstError;
    for (const auto &name : *names) {
        const QByteArray child = path + '/' + name;
        auto done = setPinBelow(child, pin, true, true);
        // Entries that are no placeholders (yet) keep no pin state.
        if (!done && done.error().code != ErrorCode::NotACloudFile && !firstError)
            firstError = done.error();
    }
    if (firstError)
        return *firstError;
    return {};
}

} // namespace

Result<void, Error> setPinState(const QString &path, PinState state, quint32 setPinFlags)
{
    // A cast can bring any number in here. Written to the state, a value above Inherit would be
    // rejected by parse(), and the placeholder would count as damaged from then on.
    if (static_cast<quint32>(state) > static_cast<quint32>(PinState::Inherit))
        return Error { ErrorCode::InvalidArgument, QStringLiteral("Unknown pin state") };
    const Resolved resolved = resolve(path);
    // RecurseOnly implies recursion and wins over SetPinRecurse. It leaves out the path itself,
    // whose state is then not even read.
    const bool recurseOnly = setPinFlags & SetPinRecurseOnly;
    const bool recurse = recurseOnly || (setPinFlags & SetPinRecurse);
    if (recurseOnly) {
        // The path itself need not be a placeholder, but it must exist.
        struct stat st = {};
        if (::lstat(resolved.path.constData(), &st) != 0)
            return errnoError(errno, QStringLiteral("Could not set the pin state of"), resolved.path);
    }
    return setPinBelow(resolved.path, state, !recurseOnly, recurse);
}

Result<PlaceholderInfo, Error> placeholderInfo(const QString &path)
{
    const Resolved resolved = resolve(path);
    struct stat st = {};
    if (::lstat(resolved.path.constData(), &st) != 0)
        return errnoError(errno, QStringLiteral("Could not read"), resolved.path);
    auto state = readState(resolved.path);
    if (!state)
        return state.error();
    auto identity = readIdentity(resolved.path);
    if (!identity)
        return identity.error();
    PlaceholderInfo info;
    info.pinState = state->pin;
    // Computed anew on every call from the snapshot and the present stat, so an edit shows here
    // without any notification.
    info.inSyncState = snapshotMatches(*state, st) ? InSyncState::InSync : InSyncState::NotInSync;
    info.fileId = static_cast<qint64>(st.st_ino);
    info.fileIdentity = *identity;
    info.isDirectory = S_ISDIR(st.st_mode);
    // Each flag has a meaning for one kind only; the other kind gets true, so that a folder never
    // seems to lack contents nor a file to lack entries.
    info.hydrated = info.isDirectory || state->hydrated;
    info.populated = !info.isDirectory || state->populated;
    info.size = st.st_size;
    struct stat rootStat = {};
    if (resolved.mount) {
        if (::stat(resolved.mount->underlyingPath({}).constData(), &rootStat) == 0)
            info.syncRootFileId = static_cast<qint64>(rootStat.st_ino);
    } else {
        // The root is the nearest folder up the path that carries the sync-root mark.
        QByteArray candidate = resolved.path;
        while (!candidate.isEmpty()) {
            if (::lgetxattr(candidate.constData(), SyncRootAttribute, nullptr, 0) >= 0) {
                if (::stat(candidate.constData(), &rootStat) == 0)
                    info.syncRootFileId = static_cast<qint64>(rootStat.st_ino);
                break;
            }
            const auto slash = candidate.lastIndexOf('/');
            // Goes up one folder at a time: "/a/b", "/a", "/", then empty, which ends the loop.
            // The special case for "/" is needed because its last slash is at position 0, like
            // that of "/a".
            candidate = slash > 0 ? candidate.left(slash) : (candidate == "/" ? QByteArray() : QByteArray("/"));
        }
    }
    return info;
}

// Derives the bits from stat and state on each call; none are stored. An ordinary file gives
// AttributeNormal, an ordinary folder AttributeDirectory, and a pinned dehydrated file 0x481600:
// reparse point, sparse, offline, recall on access and pinned together.
Result<quint32, Error> fileAttributes(const QString &path)
{
    const Resolved resolved = resolve(path);
    struct stat st = {};
    if (::lstat(resolved.path.constData(), &st) != 0)
        return errnoError(errno, QStringLiteral("Could not read"), resolved.path);
    quint32 attributes = S_ISDIR(st.st_mode) ? quint32(AttributeDirectory) : 0;
    auto state = readState(resolved.path);
    if (!state) {
        if (state.error().code != ErrorCode::NotACloudFile)
            return state.error();
        return attributes ? attributes : quint32(AttributeNormal);
    }
    attributes |= AttributeReparsePoint;
    if (S_ISDIR(st.st_mode)) {
        if (!state->populated)
            attributes |= AttributeRecallOnOpen;
    } else if (!state->hydrated) {
        attributes |= AttributeSparseFile | AttributeOffline | AttributeRecallOnDataAccess;
    }
    if (state->pin == PinState::Pinned)
        attributes |= AttributePinned;
    else if (state->pin == PinState::Unpinned)
        attributes |= AttributeUnpinned;
    return attributes;
}

bool isDehydrated(const QString &path)
{
    const auto attributes = fileAttributes(path);
    // The sparse bit is set for dehydrated files only, so a folder that is not populated gives
    // false here.
    return attributes && (*attributes & AttributeSparseFile);
}

Result<Utility::Handle, Error> openWithExclusiveHandle(const QString &path)
{
    const Resolved resolved = resolve(path);
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW refuses a
    // link.
    const int fd = ::open(resolved.path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("Could not open"), resolved.path);
    // The lock is advisory: it excludes others who ask for the same lock, not programs that simply
    // read or write. It belongs to the open descriptor and ends when that is closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Error { ErrorCode::Busy, QStringLiteral("%1 is in use").arg(path) };
        return errnoError(error, QStringLiteral("Could not lock"), resolved.path);
    }
    return Utility::Handle(fd);
}

Result<Utility::Handle, Error> openFolderBeneathMount(const QString &path)
{
    const Resolved resolved = resolve(path);
    if (!resolved.mount)
        return Error { ErrorCode::NotConnected, QStringLiteral("%1 lies in no connected sync root").arg(path) };
    // Whatever is opened by name below the descriptor is looked up in the real folder, not in the mount.
    const int fd = ::open(resolved.path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("Could not open the folder"), resolved.path);
    return Utility::Handle(fd);
}

// --- answers to callbacks

Result<void, Error> transferData(
    ConnectionKey connection, TransferKey transfer, Status status, const char *buffer, qint64 offset, qint64 length)
{
    // The local shared pointer keeps the mount alive until the call is over, even if another
    // thread disconnects meanwhile.
    const auto mount = connectionFor(connection);
    if (!mount)
        return Error { ErrorCode::NotConnected, QStringLiteral("No connection with key %1").arg(connection) };
    return mount->transferData(transfer, status, buffer, offset, length);
}

Result<void, Error> transferPlaceholders(ConnectionKey connection, TransferKey transfer, Status status,
    QList<PlaceholderCreateRecord> &records, quint32 transferFlags, qint64 totalCount, quint32 *entriesProcessed)
{
    // Set to zero before the checks, so the caller finds a defined count on the early returns as
    // well.
    if (entriesProcessed)
        *entriesProcessed = 0;
    if (totalCount < records.size())
        return Error { ErrorCode::InvalidArgument, QStringLiteral("More placeholders than the total count") };
    const auto mount = connectionFor(connection);
    if (!mount)
        return Error { ErrorCode::NotConnected, QStringLiteral("No connection with key %1").arg(connection) };
    return mount->transferPlaceholders(transfer, status, records, transferFlags, entriesProcessed);
}

Result<void, Error> reportProgress(ConnectionKey connection, TransferKey transfer, qint64 total, qint64 completed)
{
    const auto mount = connectionFor(connection);
    if (!mount)
        return Error { ErrorCode::NotConnected, QStringLiteral("No connection with key %1").arg(connection) };
    return mount->reportProgress(transfer, total, completed);
}

} // namespace Quarn::CloudFiles
