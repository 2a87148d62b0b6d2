#pragma once

#include "vorlansynclib.h"

#include "filesystembase.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace Quarn {

// The sync library's additions to the file functions of the base library.
namespace FileSystem {

// Read-only folders

// True when the owner may not write to the path (a link is judged by itself, not its target).
VORLANSYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path) noexcept;
// permissionsChanged, when given, tells whether the change was attempted.
VORLANSYNC_EXPORT bool setFolderPermissions(
    const QString &path, FolderPermissions permissions, bool *permissionsChanged = nullptr) noexcept;

// Lifts or sets the protection of one path for a scope and puts back what it found.
class VORLANSYNC_EXPORT FilePermissionsRestore
{
public:
    explicit FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions);
    ~FilePermissionsRestore();

    FilePermissionsRestore(const FilePermissionsRestore &) = delete;
    FilePermissionsRestore &operator=(const FilePermissionsRestore &) = delete;

private:
    QString _path;
    FolderPermissions _initialPermissions = ReadWrite;
    bool _rollbackNeeded = false;
};

// Metadata and comparison; times are whole seconds since 1970-01-01 UTC.

VORLANSYNC_EXPORT qint64 getModTime(const QString &filename);
VORLANSYNC_EXPORT bool setModTime(const QString &filename, qint64 modTime);
VORLANSYNC_EXPORT qint64 getSize(const QString &filename);
VORLANSYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);
VORLANSYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);
VORLANSYNC_EXPORT bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime);
VORLANSYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);

// Which file stands at a path, and its state: another file put in its place (by a rename) has another inode, and a
// write moves the change time even when the modification time is put back afterwards (cp -p, touch -r), as does
// any change of the file's own entry. Equal identities are the same file, unchanged in between.
struct VORLANSYNC_EXPORT FileIdentity
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Of the file at the path, a link followed as an open of the path would; exists is false when there is none.
VORLANSYNC_EXPORT FileIdentity fileIdentity(const QString &fileName);
// Of the open file fd.
VORLANSYNC_EXPORT FileIdentity fileIdentity(int fd);

// Where the file open as fd is now, after it or a folder above it was moved: empty when it was removed or the
// system does not tell.
VORLANSYNC_EXPORT QString currentPathOfOpenFile(int fd);

// Moves origin over destination, replacing it, and returns once the move is on disk.
// errorString must not be null.
VORLANSYNC_EXPORT bool uncheckedRenameReplace(
    const QString &originFileName, const QString &destinationFileName, QString *errorString);

// Removes a folder with everything below it; a folder whose content could not be removed
// completely stays. Each callback receives the path and whether it is a folder.
VORLANSYNC_EXPORT bool removeRecursively(const QString &path,
    const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr, QStringList *errors = nullptr,
    const std::function<void(const QString &path, bool isDir)> &onError = nullptr,
    const std::function<bool(const QString &path, QString *errorString)> &deleteFile = nullptr);

// Lock files that desktop applications keep beside an open document

struct VORLANSYNC_EXPORT FileLockingInfo
{
    enum class Type : int {
        Unset = -1,
        Locked = 0,
        Unlocked = 1,
    };
    QString path;
    Type type = Type::Unset;
};

// The pattern that makes the path a lock file, or empty. Looks at the name only.
VORLANSYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);
// The document a lock file belongs to; the lock file itself may be gone already.
VORLANSYNC_EXPORT FileLockingInfo lockFileTargetFilePath(
    const QString &lockFilePath, const QString &lockFileNamePattern);
VORLANSYNC_EXPORT QStringList findAllLockFilesInDir(const QString &dirPath);
VORLANSYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);
VORLANSYNC_EXPORT bool isMatchingAdobeDocumentExtension(const QString &path);
VORLANSYNC_EXPORT bool isMatchingAutoCADDocumentExtension(const QString &path);
VORLANSYNC_EXPORT bool isMatchingAffinityDocumentExtension(const QString &path);

} // namespace FileSystem
} // namespace Quarn
