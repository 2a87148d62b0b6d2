/*
 * Works on local files for the sync: permissions, metadata, comparison, recursive removal and the
 * matching of lock files to their documents. FilePermissionsRestore opens a protected entry for
 * the length of a scope, and setModTime and the removal code rely on it to put the old state back.
 * The comparisons build on getSize and getModTime. removeRecursively calls itself for folders and
 * removeEntry for files and links. For lock files, filePathLockFilePatternMatch names the pattern
 * of a file name, and lockFileTargetFilePath looks for the document and tells from the lock file's
 * existence whether it is locked.
 */
#include "filesystem.h"

#include "rodid_vio_local.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace Quarn {

namespace {
std::filesystem::path toFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

qint64 getSizeWithRodid(const QString &filename)
{
    rodid_file_stat_s stat;
    if (rodid_vio_local_stat(filename, &stat, true) == -1) {
        qCWarning(lcFileSystem) << "Could not get size for" << filename << "with rodid" << qt_error_string(errno);
        return 0;
    }
    return stat.size;
}

// Office applications name lock files by a prefix; the others by a suffix.
const QString officeLockPrefix = QStringLiteral(".~lock.");
const QString officeTempPrefix = QStringLiteral("~$");
const QString affinityLockSuffix = QStringLiteral("~lock~");

// Lock extension to the document extensions it can stand for, in the order lockFileTargetFilePath
// tries them. A new key also needs a pattern in adobeBaseNamePattern, or no document is found for
// it.
const QMap<QString, QStringList> adobeLockFileExtensionMap = {
    { QStringLiteral("idlk"), { QStringLiteral("indd"), QStringLiteral("icml") } },
    { QStringLiteral("prlock"), { QStringLiteral("prproj") } },
};

const QRegularExpression *adobeBaseNamePattern(const QString &lockExtension)
{
    // For idlk the base runs from the leading tilde to the last one: "~Plan~ab12(.idlk" gives
    // "Plan" and "~a~b~x1(.idlk" gives "a~b". The map is static, so the pointer returned into it
    // stays valid.
    static const QMap<QString, QRegularExpression> patterns = {
        { QStringLiteral("idlk"), QRegularExpression(QStringLiteral("^~(?<base>.+)~[^~]*\\(\\.idlk$")) },
        { QStringLiteral("prlock"), QRegularExpression(QStringLiteral("^(?<base>.+)\\.prlock$")) },
    };
    const auto it = patterns.constFind(lockExtension);
    return it == patterns.constEnd() ? nullptr : &it.value();
}

QString lowerSuffix(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// The last piece of the whole path split at dots, empty when the path holds no dot.
QString lastDotPiece(const QString &path)
{
    const auto pieces = path.split(QLatin1Char('.'));
    return pieces.size() < 2 ? QString() : pieces.last();
}

bool isAffinityLockFile(const QString &path)
{
    return path.endsWith(affinityLockSuffix);
}

bool isAutoCadLockFile(const QString &path)
{
    const QString suffix = lowerSuffix(path);
    return suffix == QLatin1String("dwl") || suffix == QLatin1String("dwl2");
}

bool isAdobeLockFile(const QString &path)
{
    return adobeLockFileExtensionMap.contains(lowerSuffix(path));
}

FileSystem::FileLockingInfo::Type lockStateOf(const QString &lockFilePath)
{
    // The state follows from the disk at the time of the call: a lock file that was just deleted
    // reads as Unlocked.
    return QFileInfo::exists(lockFilePath) ? FileSystem::FileLockingInfo::Type::Locked
                                           : FileSystem::FileLockingInfo::Type::Unlocked;
}
} // namespace

// Read-only folders

bool FileSystem::setFolderPermissions(
    const QString &path, FolderPermissions permissions, bool *permissionsChanged) noexcept
{
    if (permissionsChanged) {
        *permissionsChanged = false;
    }
    setFileReadOnly(path, permissions == FolderPermissions::ReadOnly);
    const bool result = setAclPermission(path, permissions);
    if (permissionsChanged) {
        *permissionsChanged = true;
    }
    return result;
}

// Gives path the temporary permissions until the object is destroyed. It has to be a named local
// variable whose scope encloses the work; a temporary would restore the old state at once.
FileSystem::FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions)
    : _path(path)
{
    try {
        const auto fsPath = toFsPath(path);
        _initialPermissions = isFolderReadOnly(fsPath) ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
        // Nothing is changed or rolled back when the wanted state is already there. In
        // removeRecursively the folder is made writable first, so the guards for its entries find
        // it open and do not switch it back and forth.
        if (temporaryPermissions != _initialPermissions) {
            setFolderPermissions(path, temporaryPermissions);
            _rollbackNeeded = true;
        }
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions" << e.what()
                                << "- path1:" << e.path1().c_str() << "- path2:" << e.path2().c_str();
    } catch (const std::system_error &e) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions" << e.what() << "- path:" << _path;
    } catch (...) {
        qCWarning(lcFileSystem) << "exception when modifying folder permissions -  path:" << _path;
    }
}

FileSystem::FilePermissionsRestore::~FilePermissionsRestore()
{
    // False when the wanted state was there already or an exception ended the constructor's work
    // early; setFolderPermissions is noexcept, so such an exception comes from the steps before
    // it.
    if (_rollbackNeeded) {
        setFolderPermissions(_path, _initialPermissions);
    }
}

// Metadata and comparison

qint64 FileSystem::getModTime(const QString &filename)
{
    rodid_file_stat_s stat;
    // A modification time of 0 counts as unread, and Qt is asked instead; its answer is returned
    // whatever it is.
    if (rodid_vio_local_stat(filename, &stat, true) != -1 && stat.modtime != 0) {
        return stat.modtime;
    }
    const qint64 result = Utility::qDateTimeToTime_t(QFileInfo(filename).fileTime(QFileDevice::FileModificationTime));
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename
                            << "with rodid, using QFileInfo:" << result;
    return result;
}

bool FileSystem::setModTime(const QString &filename, qint64 modTime)
{
    // Lives until the function returns, so the time is set while the file is writable and the old
    // permissions come back on both ways out.
    FilePermissionsRestore unprotect(filename, FolderPermissions::ReadWrite);
    const int rc = c_utimes(filename, modTime);
    if (rc != 0) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << errno;
        return false;
    }
    return true;
}

qint64 FileSystem::getSize(const QString &filename)
{
    if (isLnkFile(filename)) {
        // The shortcut file itself, never what it points at.
        return getSizeWithRodid(filename);
    }
    return QFileInfo(filename).size();
}

bool FileSystem::getInode(const QString &filename, quint64 *inode)
{
    rodid_file_stat_s stat;
    if (rodid_vio_local_stat(filename, &stat, true) == 0) {
        *inode = stat.inode;
        return true;
    }
    return false;
}

// Any difference in size or time counts, even against a recorded time of 0; verifyFileUnchanged
// waives the time in that case.
bool FileSystem::fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
}

// With 500 bytes then and now and a recorded time of 0 the file passes as unchanged; with 500
// against 501 bytes it does not, whatever the times say.
bool FileSystem::verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    const qint64 actualSize = getSize(fileName);
    const qint64 actualMtime = getModTime(fileName);
    // A size that differs is proof of a change even when the time cannot be read; only the time
    // comparison is waived when either time is unknown.
    if (actualSize == previousSize && (actualMtime == previousMtime || previousMtime <= 0 || actualMtime <= 0)) {
        return true;
    }
    qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                         << "size: " << previousSize << "<->" << actualSize << ", mtime: " << previousMtime << "<->"
                         << actualMtime;
    return false;
}

// False covers both different content and a failure to open or read, so it does not prove a
// difference.
bool FileSystem::fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }

    if (getSize(fn1) != getSize(fn2)) {
        return false;
    }

    constexpr qint64 bufferSize = 16 * 1024;
    QByteArray buffer1(bufferSize, Qt::Uninitialized);
    QByteArray buffer2(bufferSize, Qt::Uninitialized);
    // Two files of 40000 bytes are compared in blocks of 16384, 16384 and 7232 bytes; two empty
    // files skip the loop and are equal.
    while (!f1.atEnd()) {
        const qint64 r1 = f1.read(buffer1.data(), bufferSize);
        const qint64 r2 = f2.read(buffer2.data(), bufferSize);
        // A read error or a file that changed length while being read is no proof of equality.
        if (r1 <= 0 || r1 != r2 || std::memcmp(buffer1.constData(), buffer2.constData(), size_t(r1)) != 0) {
            return false;
        }
    }
    // The loop ends with the first file; the second may have grown meanwhile and must be at its
    // end too.
    return f2.atEnd();
}

// Recursive removal

namespace {
// The path without separators at its end: "link/" would name what a link points at, "link" the link itself.
QString withoutTrailingSeparators(const QString &path)
{
    auto trimmed = path;
    while (trimmed.size() > 1 && (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\')))) {
        trimmed.chop(1);
    }
    return trimmed;
}

// A symbolic link or a junction, judged by the entry itself and never by what it points at.
bool isLinkEntry(const QString &path)
{
    return QFileInfo(path).isSymLink() || FileSystem::isSymLink(path) || FileSystem::isJunction(path);
}

// Removes one entry that is no folder of the tree (a file, or a link as the link), with its parent opened
// for the removal.
bool removeEntry(const QString &entry, const std::function<void(const QString &, bool)> &onDeleted,
    QStringList *errors, const std::function<void(const QString &, bool)> &onError,
    const std::function<bool(const QString &, QString *)> &deleteFile)
{
    QString removeError;
    bool removeOk = false;
    {
        // Lives for the inner block only, so what it changed on the parent is undone before the
        // callbacks below run.
        FileSystem::FilePermissionsRestore unprotectParent(
            QFileInfo(entry).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        // A caller's deleteFile replaces the normal removal for files and links; folders, once
        // emptied, are still removed by removeRecursively itself.
        removeOk = deleteFile ? deleteFile(entry, &removeError) : FileSystem::remove(entry, &removeError);
    }
    if (removeOk) {
        if (onDeleted) {
            onDeleted(entry, false);
        }
        return true;
    }
    if (errors) {
        errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                           .arg(QDir::toNativeSeparators(entry), removeError));
    }
    if (onError) {
        onError(entry, false);
    }
    qCWarning(lcFileSystem) << "Error removing " << entry << ':' << removeError;
    return false;
}
} // namespace

// Works depth first: the contents go before the folder, so onDeleted hears of the entries before
// the folder that held them. An entry that fails does not stop its siblings from being removed,
// but makes the result false.
bool FileSystem::removeRecursively(const QString &givenPath, const std::function<void(const QString &, bool)> &onDeleted,
    QStringList *errors, const std::function<void(const QString &, bool)> &onError,
    const std::function<bool(const QString &, QString *)> &deleteFile)
{
    const auto path = withoutTrailingSeparators(givenPath);
    // A link is the entry to remove, not a folder to empty: listing through it would delete what it points at,
    // outside the tree. Judged here, right before the listing, for the given path and every folder below it.
    if (isLinkEntry(path)) {
        return removeEntry(path, onDeleted, errors, onError, deleteFile);
    }

    // Entries can be removed only from a writable folder. A failure is reported but does not end
    // the attempt, so onError may have been called although the result is true.
    if (!setFolderPermissions(path, FolderPermissions::ReadWrite)) {
        if (onError) {
            onError(path, true);
        }
    }

    bool allRemoved = true;
    // Lists this folder alone; the recursion takes care of the levels below. Hidden and system
    // entries have to be included, since one left behind would make the removal of the folder
    // fail.
    QDirIterator di(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (di.hasNext()) {
        di.next();
        const QString entry = joinPath(path, di.fileName());
        bool removeOk = false;
        // Links to folders are removed as entries; their targets lie outside this tree.
        if (!isLinkEntry(entry) && isDir(entry)) {
            removeOk = removeRecursively(entry, onDeleted, errors, onError, deleteFile);
        } else {
            removeOk = removeEntry(entry, onDeleted, errors, onError, deleteFile);
        }
        if (!removeOk) {
            allRemoved = false;
        }
    }
    // A folder that still holds something is left alone without an error of its own; the entry
    // that failed was already reported. If a/b/c cannot be removed, a/b and a stay, while a/d
    // still goes.
    if (!allRemoved) {
        return false;
    }

    QString removeError;
    bool removeOk = false;
    {
        FilePermissionsRestore unprotectParent(QFileInfo(path).absolutePath(), FolderPermissions::ReadWrite);
        setFolderPermissions(path, FolderPermissions::ReadWrite);
        try {
            // std::filesystem::remove returns false for a path that no longer exists. The goal is
            // reached then, so this counts as removed and onDeleted is called too.
            if (!std::filesystem::remove(toFsPath(longWinPath(path)))) {
                qCWarning(lcFileSystem) << "File is already deleted" << path;
            }
            removeOk = true;
        } catch (const std::filesystem::filesystem_error &e) {
            removeError = QString::fromLatin1(e.what());
            qCWarning(lcFileSystem) << removeError << path;
        } catch (...) {
            removeError = QCoreApplication::translate("QObject", "Error deleting the file");
            qCWarning(lcFileSystem) << "Error deleting the file" << path;
        }
    }

    if (removeOk) {
        if (onDeleted) {
            onDeleted(path, true);
        }
        return true;
    }
    if (errors) {
        errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"")
                           .arg(QDir::toNativeSeparators(path)));
    }
    if (onError) {
        onError(path, true);
    }
    qCWarning(lcFileSystem) << "Error removing folder" << path << removeError;
    return false;
}

// Lock files

QString FileSystem::filePathLockFilePatternMatch(const QString &path)
{
    // Judges by the name alone, without touching the disk, and returns the matched prefix,
    // "~lock~" or the lock extension with its dot; an empty string means no lock file.
    // lockFileTargetFilePath can take this result as its second argument.
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;

    // The last part of the path (the watcher asks for every path a sync writes: no list of all the parts)
    QStringView trimmed(path);
    while (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    if (trimmed.isEmpty()) {
        return {};
    }
    // Without a slash lastIndexOf gives -1, and the name starts at 0: the whole text. Only this
    // last part counts, so a folder called "~$old" does not make the files in it lock files.
    const QString name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1).toString();

    for (const auto &prefix : { officeLockPrefix, officeTempPrefix }) {
        if (name.startsWith(prefix)) {
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
            return prefix;
        }
    }

    if (isAffinityLockFile(name)) {
        qCDebug(lcFileSystem) << "Found an Affinity lock file with suffix ~lock~ in path:" << path;
        return affinityLockSuffix;
    }

    if (isAutoCadLockFile(name)) {
        const QString suffix = lowerSuffix(name);
        qCDebug(lcFileSystem) << "Found an AutoCAD lock file with extension:" << suffix << "in path:" << path;
        // "plan.DWL2" gives ".dwl2": the extension comes back in lower case, however the file is
        // written.
        return QLatin1Char('.') + suffix;
    }

    const QString suffix = lowerSuffix(name);
    if (adobeLockFileExtensionMap.contains(suffix)) {
        const QString pattern = QLatin1Char('.') + suffix;
        qCDebug(lcFileSystem) << "Found an Adobe lock file with extension:" << pattern << "in path:" << path;
        return pattern;
    }

    return {};
}

QStringList FileSystem::findAllLockFilesInDir(const QString &dirPath)
{
    QStringList results;
    // Hidden files must be listed, as names with the prefix ".~lock." are hidden on Unix.
    // Subfolders are not searched.
    const auto entries = QDir(dirPath).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const auto &entry : entries) {
        if (!filePathLockFilePatternMatch(entry.filePath()).isEmpty()) {
            results.append(entry.filePath());
        }
    }
    return results;
}

FileSystem::FileLockingInfo FileSystem::lockFileTargetFilePath(
    const QString &lockFilePath, const QString &lockFileNamePattern)
{
    FileLockingInfo result;
    // An empty pattern is enough for the Affinity, AutoCAD and Adobe kinds, which the path itself
    // gives away; the office kinds need it to strip the prefix. An empty path in the result means
    // that no document was found.
    if (lockFileNamePattern.isEmpty() && !isAffinityLockFile(lockFilePath) && !isAutoCadLockFile(lockFilePath)
        && !isAdobeLockFile(lockFilePath)) {
        return result;
    }
    const QFileInfo lockFileInfo(lockFilePath);
    const QDir lockFileDir = lockFileInfo.dir();

    if (isAffinityLockFile(lockFilePath)) {
        QString documentName = lockFileInfo.fileName();
        // "photo.afphoto~lock~" loses six characters and becomes "photo.afphoto", the document
        // beside it.
        documentName.chop(affinityLockSuffix.size());
        // A file called just "~lock~" leaves no name, and the candidate would then be the folder,
        // which exists.
        if (documentName.isEmpty()) {
            return result;
        }
        const QString candidate = lockFileDir.absoluteFilePath(documentName);
        if (QFileInfo::exists(candidate)) {
            result.path = candidate;
            result.type = lockStateOf(lockFilePath);
        }
        return result;
    }

    if (isAutoCadLockFile(lockFilePath)) {
        // Cuts at the last dot, so "plan.v2.dwl" belongs to "plan.v2.dwg".
        const QString baseName = lockFileInfo.completeBaseName();
        if (baseName.isEmpty()) {
            return result;
        }
        const QString candidate = lockFileDir.absoluteFilePath(baseName + QStringLiteral(".dwg"));
        if (!QFileInfo::exists(candidate)) {
            return result;
        }
        result.path = candidate;
        if (QFileInfo::exists(lockFilePath)) {
            result.type = FileLockingInfo::Type::Locked;
        } else {
            // The drawing stays locked while its other lock file is still there.
            const QString otherSuffix
                = lowerSuffix(lockFilePath) == QLatin1String("dwl") ? QStringLiteral("dwl2") : QStringLiteral("dwl");
            const QString otherLockFile = lockFileDir.absoluteFilePath(baseName + QLatin1Char('.') + otherSuffix);
            // Unlocked takes both files to be gone. With plan.dwl deleted and plan.dwl2 still
            // present the path is returned, but type keeps its initial value.
            if (!QFileInfo::exists(otherLockFile)) {
                result.type = FileLockingInfo::Type::Unlocked;
            }
        }
        return result;
    }

    if (!isAdobeLockFile(lockFilePath)) {
        if (lockFileNamePattern.isEmpty()) {
            return result;
        }
        QString withoutPattern = lockFilePath;
        // Taking ".~lock." out of "/d/.~lock.report.odt#" leaves "/d/report.odt#"; the steps below
        // cut the last piece "odt#" to "odt" and search /d for "report.odt".
        withoutPattern.remove(lockFileNamePattern);

        auto pieces = withoutPattern.split(QLatin1Char('.'));
        if (pieces.size() < 2) {
            return result;
        }
        // Lock names may carry trailing marks after the extension (report.odt#).
        QString extension = pieces.last();
        extension.removeIf([](QChar c) {
            const char16_t u = c.unicode();
            return !((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'));
        });
        pieces.last() = extension;
        const QString assumedPath = pieces.join(QLatin1Char('.'));
        qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << assumedPath
                              << "Going to try to find matching file";

        auto pathPieces = assumedPath.split(QLatin1Char('/'));
        if (pathPieces.size() >= 2) {
            const QString assumedName = pathPieces.takeLast();
            const QDir folder(pathPieces.join(QLatin1Char('/')));
            const auto entries = folder.entryInfoList(QDir::Files, QDir::Unsorted);
            for (const auto &entry : entries) {
                const QString name = entry.fileName();
                // A lock file's name contains the document's, so "~$report.docx" would otherwise
                // match "report.docx" and be returned as the document.
                if (name.contains(officeLockPrefix) || name.contains(officeTempPrefix)) {
                    continue;
                }
                // Equality would not do, as Word leaves out the first two characters of longer
                // names: "~$port.docx" gives "port.docx", which is found in "report.docx".
                if (name.contains(assumedName)) {
                    result.path = entry.absoluteFilePath();
                    break;
                }
            }
        }
        if (result.path.isEmpty() || !QFileInfo::exists(result.path)) {
            result.path.clear();
            return result;
        }
        result.type = lockStateOf(lockFilePath);
        return result;
    }

    const QString lockFileName = lockFileInfo.fileName();
    const QString suffix = lowerSuffix(lockFileName);
    const auto extensions = adobeLockFileExtensionMap.value(suffix);
    const QRegularExpression *pattern = adobeBaseNamePattern(suffix);
    if (extensions.isEmpty() || !pattern) {
        return result;
    }
    const auto match = pattern->match(lockFileName);
    const QString baseName = match.hasMatch() ? match.captured(QStringLiteral("base")) : QString();
    if (baseName.isEmpty()) {
        return result;
    }
    // The first existing file wins: "~Plan~ab12(.idlk" tries Plan.indd, then Plan.icml.
    for (const auto &extension : extensions) {
        const QString candidate = lockFileDir.absoluteFilePath(baseName + QLatin1Char('.') + extension);
        if (QFileInfo::exists(candidate)) {
            result.path = candidate;
            break;
        }
    }
    if (result.path.isEmpty()) {
        return result;
    }
    result.type = lockStateOf(lockFilePath);
    return result;
}

bool FileSystem::isMatchingOfficeFileExtension(const QString &path)
{
    static const QStringList officeExtensions
        = { QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"),
              QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("odt"), QStringLiteral("odp") };
    return officeExtensions.contains(lastDotPiece(path));
}

bool FileSystem::isMatchingAdobeDocumentExtension(const QString &path)
{
    const QString extension = lastDotPiece(path).toLower();
    // Iterating a QMap yields its values, the document extensions: "indd" matches here, the lock
    // extension "idlk" does not.
    for (const auto &documentExtensions : adobeLockFileExtensionMap) {
        if (documentExtensions.contains(extension)) {
            return true;
        }
    }
    return false;
}

bool FileSystem::isMatchingAutoCADDocumentExtension(const QString &path)
{
    // lowerSuffix makes "plan.DWG" match too; a name without an extension gives an empty text,
    // which does not.
    return lowerSuffix(path) == QLatin1String("dwg");
}

bool FileSystem::isMatchingAffinityDocumentExtension(const QString &path)
{
    static const QStringList affinityExtensions
        = { QStringLiteral("afphoto"), QStringLiteral("afdesign"), QStringLiteral("afpub"), QStringLiteral("af") };
    return affinityExtensions.contains(lowerSuffix(path));
}

} // namespace Quarn
