/*
 * Works with system calls that take a folder's descriptor and a name instead of a whole path. open
 * turns a path into that pair once, the other methods act relative to the descriptor, and the
 * destructor closes it. Names given by callers pass isEntryName before they reach the system.
 * Methods that add, rename or remove entries hold a WritableFolder on the holding folder
 * meanwhile, and remove hands over to the recursive removeEntry, which gathers its reasons in a
 * list.
 */
#include "localitemhandle.h"

#include "renamenoreplace_unix.h"
#include "resolvedpath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcLocalItemHandle, "brelmont.gui.localitemhandle", QtInfoMsg)

namespace {

// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
// from programs started later.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void setError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
}

// A name of one entry: no separator, nothing that leads up or stays.
bool isEntryName(const QString &name)
{
    // A null character has to be refused because the system calls take C strings: a name of "a",
    // null, "b" would act on the entry "a".
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Any failure of fstatat counts as Missing, not only an absent entry. The link test relies on
// AT_SYMLINK_NOFOLLOW: without it the target's type would be reported and Link never returned.
LocalItemHandle::Kind kindAt(int folder, const QByteArray &name)
{
    struct stat st = {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LocalItemHandle::Kind::Missing;
    }
    if (S_ISLNK(st.st_mode)) {
        return LocalItemHandle::Kind::Link;
    }
    if (S_ISDIR(st.st_mode)) {
        return LocalItemHandle::Kind::Folder;
    }
    if (S_ISREG(st.st_mode)) {
        return LocalItemHandle::Kind::File;
    }
    return LocalItemHandle::Kind::Other;
}

// Lets the owner change a folder for as long as it lives, and puts its mode back afterwards.
class WritableFolder
{
public:
    explicit WritableFolder(int folder)
        : _folder(folder)
    {
        struct stat st = {};
        if (::fstat(folder, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
            // Keeps the permission bits with setuid, setgid and sticky, but not the file type. A
            // folder of mode 0555 is stored as 0555, becomes 0755 while the object lives and goes
            // back to 0555.
            _mode = st.st_mode & 07777;
            if (::fchmod(folder, _mode | S_IRWXU) != 0) {
                // Nothing was changed, so the destructor must not set a mode either.
                _mode = -1;
            }
        }
    }
    ~WritableFolder()
    {
        if (_mode >= 0) {
            ::fchmod(_folder, mode_t(_mode));
        }
    }
    WritableFolder(const WritableFolder &) = delete;
    WritableFolder &operator=(const WritableFolder &) = delete;

private:
    // Borrowed: the descriptor is not closed here.
    int _folder;
    // -1 means that there is no mode to put back, as when the owner already had all three rights.
    int _mode = -1;
};

QString removeError(const QString &path, int error)
{
    return QCoreApplication::translate("FileSystem", "Could not remove %1: %2")
        .arg(QDir::toNativeSeparators(path), systemError(error));
}

// Which mount an open file lies on: its device, and the mount's id where the system tells it (a bind mount of
// the same file system has a device of the same number).
struct MountIdentity
{
    dev_t device = 0;
    quint64 mountId = 0;
    bool operator==(const MountIdentity &) const = default;
};

std::optional<MountIdentity> mountIdentity(int fd)
{
#if defined(STATX_MNT_ID)
    struct statx info = {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) == 0) {
        // The mask tells whether the kernel filled in the mount id. If it did not, the id is 0 and
        // the comparison rests on the device alone.
        return MountIdentity { makedev(info.stx_dev_major, info.stx_dev_minor),
            (info.stx_mask & STATX_MNT_ID) ? quint64(info.stx_mnt_id) : 0 };
    }
#endif
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        return {};
    }
    return MountIdentity { st.st_dev, 0 };
}

// Removes the entry of the folder, a folder with everything below it; nothing below is reached but through the
// handles of the folders that hold it. A folder on which another file system is mounted is not entered: what
// that file system holds is not this tree's.
bool removeEntry(int folder, const QByteArray &name, const QString &shownPath, QStringList *errors)
{
    // Removing an entry needs write and search rights on the folder that holds it, not on the
    // entry. In a nested call the caller has normally granted them already, and then this object
    // does nothing.
    WritableFolder writable(folder);
    // Opening doubles as the type test: only a real folder gives a descriptor, while O_NOFOLLOW
    // keeps a link from being entered.
    const int entry = ::openat(folder, name.constData(), folderFlags | O_NOFOLLOW);
    if (entry >= 0) {
        const auto outer = mountIdentity(folder);
        const auto inner = mountIdentity(entry);
        // An identity that cannot be read is treated like a different one: in doubt the folder is
        // not entered.
        if (!outer || !inner || !(*outer == *inner)) {
            ::close(entry);
            qCWarning(lcLocalItemHandle) << "Not entering a mount point:" << shownPath;
            errors->append(QCoreApplication::translate("FileSystem",
                "%1 was not removed: another file system is mounted there, and what it holds stays")
                               .arg(QDir::toNativeSeparators(shownPath)));
            return false;
        }
    }
    if (entry < 0) {
        const int openError = errno;
        // These two codes say that the entry is no folder or is a link, so it can be unlinked.
        // With any other one, such as a missing entry or a denied right, nothing is attempted.
        if (openError != ENOTDIR && openError != ELOOP) {
            errors->append(removeError(shownPath, openError));
            return false;
        }
        // A file, a link (to a folder too) or whatever else: the entry itself goes.
        if (::unlinkat(folder, name.constData(), 0) != 0) {
            errors->append(removeError(shownPath, errno));
            return false;
        }
        return true;
    }
    bool allRemoved = true;
    {
        WritableFolder writableEntry(entry);
        // The names first, then the removals: the listing is not changed under its own feet.
        QList<QByteArray> names;
        // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
        // duplicate. The original stays open for the removals below.
        const int listed = ::dup(entry);
        DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (!dir) {
            if (listed >= 0) {
                ::close(listed);
            }
            errors->append(removeError(shownPath, errno));
            ::close(entry);
            return false;
        }
        while (const dirent *child = ::readdir(dir)) {
            const QByteArray childName(child->d_name);
            if (childName != "." && childName != "..") {
                names.append(childName);
            }
        }
        ::closedir(dir);
        for (const auto &childName : std::as_const(names)) {
            // A failure does not end the loop: the remaining children are still removed, and each
            // one that stays adds its own reason.
            if (!removeEntry(entry, childName, shownPath + QLatin1Char('/') + QFile::decodeName(childName), errors)) {
                allRemoved = false;
            }
        }
    }
    ::close(entry);
    // The folder cannot be empty now, and the reasons are already in the list, so none is added
    // for the folder itself.
    if (!allRemoved) {
        return false;
    }
    // The system removes only an empty folder here, so an entry created since the listing makes
    // this fail instead of being lost.
    if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0) {
        errors->append(removeError(shownPath, errno));
        return false;
    }
    return true;
}

} // namespace

LocalItemHandle::~LocalItemHandle()
{
    if (_folder >= 0) {
        ::close(_folder);
    }
}

LocalItemHandle LocalItemHandle::open(const QString &path, const QString &root, QString *error)
{
    LocalItemHandle handle;
    // Cleaning drops doubled and trailing slashes: "/data//a/" becomes "/data/a", with the folder
    // "/data" and the name "a". For "/a" the slash is at 0 and the folder is "/"; a bare "/"
    // leaves an empty name and is refused.
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const auto slash = cleaned.lastIndexOf(QLatin1Char('/'));
    if (!QDir::isAbsolutePath(cleaned) || slash < 0 || !isEntryName(cleaned.mid(slash + 1))) {
        setError(error, QStringLiteral("%1 names no entry of a folder").arg(path));
        return handle;
    }
    const QString folderPath = slash == 0 ? QStringLiteral("/") : cleaned.left(slash);
    int folder = -1;
    if (root.isEmpty()) {
        folder = ::open(QFile::encodeName(folderPath).constData(), folderFlags);
        if (folder < 0) {
            setError(error, QStringLiteral("Could not open %1: %2").arg(folderPath, systemError(errno)));
            return handle;
        }
    } else {
        const QString rootLocation = ResolvedPath::location(root);
        const QString folderLocation = ResolvedPath::location(folderPath);
        // Both locations are compared, not the paths as given. The check also has to come before
        // the walk, which cuts off the root by its length.
        if (rootLocation.isEmpty() || !QFileInfo(folderLocation).isDir()
            || !ResolvedPath::isAtOrBelow(folderLocation, rootLocation)) {
            setError(error, QStringLiteral("%1 does not lie in %2").arg(cleaned, root));
            return handle;
        }
        folder = ::open(QFile::encodeName(rootLocation).constData(), folderFlags);
        if (folder < 0) {
            setError(error, QStringLiteral("Could not open %1: %2").arg(rootLocation, systemError(errno)));
            return handle;
        }
        // Down from the root, one folder at a time, none of them a link: the walk cannot leave the root.
        const auto below = folderLocation.mid(rootLocation.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const auto &part : below) {
            const int next = isEntryName(part) ? ::openat(folder, QFile::encodeName(part).constData(), folderFlags | O_NOFOLLOW) : -1;
            // Saved before close, which may set errno itself.
            const int openError = errno;
            ::close(folder);
            // At most one descriptor is open at a time: the parent is closed as soon as the next
            // folder has been tried.
            folder = next;
            if (folder < 0) {
                setError(error, QStringLiteral("Could not open %1 below %2: %3").arg(part, rootLocation, systemError(openError)));
                qCWarning(lcLocalItemHandle) << "The way to" << cleaned << "changed while it was opened:" << part;
                return handle;
            }
        }
    }
    handle._folder = folder;
    handle._path = cleaned;
    handle._name = cleaned.mid(slash + 1);
    return handle;
}

LocalItemHandle::Kind LocalItemHandle::kindOf(const QString &name) const
{
    if (!isValid() || !isEntryName(name)) {
        return Kind::Missing;
    }
    return kindAt(_folder, QFile::encodeName(name));
}

bool LocalItemHandle::remove(QStringList *errors) const
{
    QStringList own;
    // removeEntry writes to the list without testing for null, so it gets a local one when the
    // caller wants no reasons.
    auto *reasons = errors ? errors : &own;
    if (!isValid()) {
        reasons->append(QCoreApplication::translate("FileSystem", "Could not remove %1").arg(QDir::toNativeSeparators(_path)));
        return false;
    }
    const bool removed = removeEntry(_folder, QFile::encodeName(_name), _path, reasons);
    if (!removed) {
        qCWarning(lcLocalItemHandle) << "Could not remove" << _path << *reasons;
    }
    return removed;
}

bool LocalItemHandle::rename(const QString &newName, QString *error) const
{
    if (!isValid() || !isEntryName(newName)) {
        setError(error, QCoreApplication::translate("FileSystem", "Invalid name: %1").arg(newName));
        return false;
    }
    WritableFolder writable(_folder);
    // The result is 0 on success and otherwise an error number, which systemError turns into text.
    if (const int failure = FileSystem::renameWithoutReplacing(
            _folder, QFile::encodeName(_name), _folder, QFile::encodeName(newName), FileSystem::systemRenameCalls())) {
        setError(error, systemError(failure));
        return false;
    }
    return true;
}

bool LocalItemHandle::renameReplacing(const QString &newName, QString *error) const
{
    if (!isValid() || !isEntryName(newName)) {
        setError(error, QCoreApplication::translate("FileSystem", "Invalid name: %1").arg(newName));
        return false;
    }
    WritableFolder writable(_folder);
    // renameat replaces an existing entry in one step, so the new name is at no moment without an
    // entry.
    if (::renameat(_folder, QFile::encodeName(_name).constData(), _folder, QFile::encodeName(newName).constData()) != 0) {
        setError(error, systemError(errno));
        return false;
    }
    return true;
}

qint64 LocalItemHandle::modTimeOf(const QString &name) const
{
    struct stat st = {};
    if (!isValid() || !isEntryName(name)
        || ::fstatat(_folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    // Whole seconds only; the fraction is dropped.
    return st.st_mtim.tv_sec;
}

bool LocalItemHandle::setModTimeOf(const QString &name, qint64 seconds) const
{
    if (!isValid() || !isEntryName(name)) {
        return false;
    }
    // The first element is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time, set with no fraction of a second.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { static_cast<time_t>(seconds), 0 } };
    return ::utimensat(_folder, QFile::encodeName(name).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool LocalItemHandle::moveTo(const QString &target, QString *error) const
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(target));
    const auto slash = cleaned.lastIndexOf(QLatin1Char('/'));
    if (!isValid() || !QDir::isAbsolutePath(cleaned) || slash < 0 || !isEntryName(cleaned.mid(slash + 1))) {
        setError(error, QCoreApplication::translate("FileSystem", "Invalid name: %1").arg(target));
        return false;
    }
    // Splits the target as open does, so "/b" has the folder "/" and the name "b".
    const QString targetFolderPath = slash == 0 ? QStringLiteral("/") : cleaned.left(slash);
    const int targetFolder = ::open(QFile::encodeName(targetFolderPath).constData(), folderFlags);
    if (targetFolder < 0) {
        setError(error, systemError(errno));
        return false;
    }
    int failure = 0;
    {
        // The block puts the holding folder's mode back right after the move, whether it worked or
        // not. The error is kept in failure, so the calls that follow cannot overwrite it.
        WritableFolder writable(_folder);
        failure = FileSystem::renameWithoutReplacing(_folder, QFile::encodeName(_name), targetFolder,
            QFile::encodeName(cleaned.mid(slash + 1)), FileSystem::systemRenameCalls());
    }
    ::close(targetFolder);
    if (failure != 0) {
        setError(error, systemError(failure));
    }
    return failure == 0;
}

} // namespace Quarn
