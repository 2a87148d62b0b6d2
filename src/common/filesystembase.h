#pragma once

#include "rodidlib.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>

#include <filesystem>
#include <mutex>
#include <optional>

class QFile;

namespace Quarn {

RODID_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

    // Stateless file functions shared by every layer. None of them throws.
    namespace FileSystem
{
    Q_NAMESPACE_EXPORT(RODID_EXPORT)

    // How isFileLocked opens the file; any other value is treated like Exclusive.
    enum class LockMode {
        Shared = 0,
        Exclusive = 1,
        SharedRead = 2,
    };
    Q_ENUM_NS(LockMode)

    enum FolderPermissions {
        ReadOnly = 0,
        ReadWrite = 1,
    };

    // Paths

    // The form of a path that the platform's file calls accept at any length; on this platform
    // every path already does, so it is returned as given.
    RODID_EXPORT QString longWinPath(const QString &inpath);
    // The prefixed long form of a Windows path ("\\?\C:\dir"), whatever platform runs.
    RODID_EXPORT QString pathtoUNC(const QString &str);
    RODID_EXPORT QString joinPath(const QString &path, const QString &file);
    // The name of the file system that holds the path, empty when it cannot be told.
    RODID_EXPORT QString fileSystemForPath(const QString &path);
    // Whether the folder looks names up without regard to letter case, as FAT, exFAT, most shares of Windows
    // servers and ext4 folders made case-folding do: asked of the drive itself, by looking one of the folder's
    // entries up under the other case of its Latin letters. Empty when the folder cannot be read or holds no
    // entry with such a letter.
    RODID_EXPORT std::optional<bool> foldsCase(const QString &folder);

    // Tests. A file information object is used only when its file path equals the given path.

    RODID_EXPORT bool isLnkFile(const QString &filename);
    RODID_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    RODID_EXPORT bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    RODID_EXPORT bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    RODID_EXPORT bool isSymLink(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    RODID_EXPORT bool isJunction(const QString &filename);
    RODID_EXPORT bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    RODID_EXPORT bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    RODID_EXPORT bool isFileHidden(const QString &filename);
    RODID_EXPORT void setFileHidden(const QString &filename, bool hidden);

    // File operations

    RODID_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);
    // Never replaces an existing target.
    RODID_EXPORT bool rename(
        const QString &originFileName, const QString &destinationFileName, QString *errorString = nullptr);
    RODID_EXPORT bool moveToTrash(const QString &filename, QString *errorString = nullptr);
    // Opens for reading while other processes may still rename, write or delete the file.
    RODID_EXPORT bool openAndSeekFileSharedRead(QFile * file, QString * error, qint64 seek);
    RODID_EXPORT bool isFileLocked(const QString &fileName, LockMode mode);
#ifdef Q_OS_UNIX
    // isFileLocked of the entry encodedName of the open folder directoryFd, which the caller found to be a regular
    // file: no walk of the folder's path. folderPath only names the entry in warnings.
    RODID_EXPORT bool isFileLockedAt(
        int directoryFd, const QByteArray &encodedName, const QString &folderPath, LockMode mode);

    // The files that held a lock of any kind when the system's list of locks was read, so that a listing tests
    // only those. Where that list may leave locks out (a file system that is not local, a process that does not
    // see every other process), it names nothing and every file must be tested.
    class RODID_EXPORT LockSnapshot
    {
    public:
        // For the files of the open folder directoryFd.
        static LockSnapshot take(int directoryFd);
        // Whether the file of this inode may be locked and needs its lock test; false only when the list was
        // usable and named no lock of it.
        [[nodiscard]] bool mayBeLocked(quint64 inode) const { return !_usable || _lockedInodes.contains(inode); }
        [[nodiscard]] bool isUsable() const { return _usable; }

    private:
        friend class LockList;
        bool _usable = false;
        QSet<quint64> _lockedInodes;
    };

    // The system's list of locks for the folder listings of one discovery run: read once, by the first listing
    // that needs it, and shared by the others, so that a run reads it once however many folders it lists. A lock
    // taken after that reading is left to the next run, as one taken after a folder's listing is.
    class RODID_EXPORT LockList
    {
    public:
        // The snapshot for the files of the open folder directoryFd, as LockSnapshot::take gives it but from the
        // list as this object read it. Safe to call from several threads at once.
        [[nodiscard]] LockSnapshot snapshotFor(int directoryFd);

    private:
        std::once_flag _read;
        bool _usable = false;
        QSet<quint64> _lockedInodes;
    };
#endif
    RODID_EXPORT bool isExcludeFile(const QString &filePath);

    // Permissions and read-only state

    RODID_EXPORT std::filesystem::perms filePermissionsWin(const QString &filename);
    RODID_EXPORT std::filesystem::perms filePermissionsWinSymlinkSafe(const QString &filename);
    RODID_EXPORT void setFilePermissionsWin(const QString &filename, std::filesystem::perms permissions);
    RODID_EXPORT void setFileReadOnly(const QString &filename, bool readonly);
    // Applies read-only always, writable only when the owner cannot write yet; true when applied.
    RODID_EXPORT bool setFileReadOnlyWeak(const QString &filename, bool readonly);
    RODID_EXPORT void setFolderMinimumPermissions(const QString &filename);
    RODID_EXPORT bool setAclPermission(const QString &path, FolderPermissions permissions);

} // namespace FileSystem
} // namespace Quarn
