/*
 * Shared half of the file functions: path building, tests on entries, and removal, renaming and
 * read-only changes. Paths ending in ".lnk" are tested through the platform's entry and permission
 * functions, others through QFileInfo, with the caller's object reused if it fits. Operations that
 * can fail return false and fill the error text if the caller passed a place for it.
 */
#include "filesystembase.h"
#include "filesystembase_p.h"
#include "trash.h"

#include <QDir>
#include <QFile>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileSystem, "brelmont.sync.filesystem", QtInfoMsg)

namespace {
// The cached answers of a file information object are only good for its own path.
QFileInfo infoFor(const QString &path, const QFileInfo &given)
{
    // Compares the text of the paths, so "/a//b" does not match "/a/b" and is looked up anew. The
    // default empty object matches no real path.
    return given.filePath() == path ? given : QFileInfo(path);
}

// perms::unknown, which the Unix permission readers return for a missing entry, has every bit set,
// so it passes each test.
bool hasPerm(std::filesystem::perms set, std::filesystem::perms bit)
{
    return (set & bit) != std::filesystem::perms::none;
}

// "rwxr-x---": owner, group and others.
QString permissionLetters(std::filesystem::perms p)
{
    using std::filesystem::perms;
    // Must stay in the same order as the letters below, which are picked by the same index; 0640
    // gives "rw-r-----".
    const perms bits[] = { perms::owner_read, perms::owner_write, perms::owner_exec, perms::group_read,
        perms::group_write, perms::group_exec, perms::others_read, perms::others_write, perms::others_exec };
    const char letters[] = "rwxrwxrwx";
    QString result;
    for (int i = 0; i < 9; ++i) {
        result += hasPerm(p, bits[i]) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    }
    return result;
}
} // namespace

QString FileSystem::pathtoUNC(const QString &str)
{
    if (str.isEmpty()) {
        return str;
    }
    QString path = str;
    // Done before the prefix tests, so that "//server/share" is recognised as a network path too.
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Network paths and paths that carry a prefix already stay as they are.
    if (path.startsWith(QLatin1String("\\\\"))) {
        return path;
    }
    if (path.startsWith(QLatin1Char('\\'))) {
        // The path brings the fourth character of the prefix itself: "\dir" becomes "\\?\dir",
        // while "C:/dir" takes the full prefix below and becomes "\\?\C:\dir".
        return QLatin1String("\\\\?") + path;
    }
    return QLatin1String("\\\\?\\") + path;
}

QString FileSystem::joinPath(const QString &path, const QString &file)
{
    if (path.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty path; returning file=" << file;
        return QDir::toNativeSeparators(file);
    }
    if (file.isEmpty()) {
        qCWarning(lcFileSystem) << "joinPath called with an empty file; returning path=" << path;
        return QDir::toNativeSeparators(path);
    }
    // back() needs a non-empty string, which the first check guarantees. Either kind of separator
    // at the end is accepted, so none is doubled.
    const QChar last = path.back();
    if (last == QLatin1Char('/') || last == QLatin1Char('\\')) {
        return QDir::toNativeSeparators(path + file);
    }
    return QDir::toNativeSeparators(path + QDir::separator() + file);
}

bool FileSystem::isLnkFile(const QString &filename)
{
    // Case matters: "a.LNK" is handled as an ordinary file.
    return filename.endsWith(QLatin1String(".lnk"));
}

// For ".lnk" names the entry itself counts, so a dangling symbolic link exists; for other names
// QFileInfo follows the link and reports false.
bool FileSystem::fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return Platform::entryInfo(filename).exists;
    }
    return infoFor(filename, fileInfo).exists();
}

bool FileSystem::isDir(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        const auto entry = Platform::entryInfo(filename);
        return entry.exists && entry.isDir;
    }
    return infoFor(filename, fileInfo).isDir();
}

bool FileSystem::isFile(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        // A shortcut that does not exist (yet) counts as a file.
        const auto entry = Platform::entryInfo(filename);
        return !(entry.exists && entry.isDir);
    }
    return infoFor(filename, fileInfo).isFile();
}

bool FileSystem::isSymLink(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return isJunction(filename);
    }
    return infoFor(filename, fileInfo).isSymLink();
}

bool FileSystem::isReadable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        // Looks at the owner's permission bit, whereas QFileInfo below answers for the current
        // user.
        return hasPerm(filePermissionsWin(filename), std::filesystem::perms::owner_read);
    }
    return infoFor(filename, fileInfo).isReadable();
}

bool FileSystem::isWritable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        return hasPerm(filePermissionsWin(filename), std::filesystem::perms::owner_write);
    }
    return infoFor(filename, fileInfo).isWritable();
}

bool FileSystem::remove(const QString &fileName, QString *errorString)
{
    const QString path = longWinPath(fileName);
    // Windows refuses to delete a read-only file, so the write permission is restored first. If
    // the deletion then fails, the file stays writable.
    setFileReadOnly(path, false);
    // Only logs. The removal is still tried, and for a missing entry it fails, so the caller gets
    // false and the system's error text.
    if (!Platform::entryInfo(path).exists) {
        qCWarning(lcFileSystem) << path << "has been already deleted";
    }

    // The platform call writes through its pointer without a null check, so it gets a local
    // string.
    QString error;
    if (Platform::removeFile(path, &error)) {
        return true;
    }
    if (errorString) {
        *errorString = error;
    }
    qCWarning(lcFileSystem) << error << path;
    qCInfo(lcFileSystem) << "permissions of" << path << permissionLetters(filePermissionsWin(path)) << "/ itself"
                         << permissionLetters(filePermissionsWinSymlinkSafe(path));
    return false;
}

bool FileSystem::rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    QString error;
    // On Unix a regular file bound for another volume is copied and its original removed; a folder
    // fails there.
    if (Platform::moveNoReplace(originFileName, destinationFileName, &error)) {
        return true;
    }
    qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                            << "failed: " << error;
    if (errorString) {
        *errorString = error;
    }
    return false;
}

bool FileSystem::moveToTrash(const QString &filename, QString *errorString)
{
    return Trash::moveToTrash(filename, errorString);
}

bool FileSystem::isExcludeFile(const QString &filePath)
{
    // The suffix tests include the slash, so "/a/Exclude.lst" matches but "/a/myexclude.lst" does
    // not.
    return filePath.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
        || filePath.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
}

bool FileSystem::setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    if (!isLnkFile(filename)) {
        // An owner who can already write needs no change: 0644 returns false untouched, while 0444
        // is made writable and returns true. True means the change was requested, as
        // setFileReadOnly reports no result.
        if (!readonly && (QFile::permissions(filename) & QFileDevice::WriteOwner)) {
            return false;
        }
        setFileReadOnly(filename, readonly);
        return true;
    }
    // The same decision for ".lnk" names, with the owner's bit read through filePermissionsWin.
    if (readonly || !hasPerm(filePermissionsWin(filename), std::filesystem::perms::owner_write)) {
        setFileReadOnly(filename, readonly);
        return true;
    }
    return false;
}

} // namespace Quarn
