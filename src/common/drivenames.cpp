/*
 * Learns by trial which names a folder's drive cannot store and answers later questions from two
 * flags. The probe creates short-lived files and reads the outcome from the calls' success or
 * errno. If even an ordinary name cannot be created, the file system's type picks the FAT rules or
 * the permissive default. Checking a name afterwards uses the flags alone and does not touch the
 * drive.
 */
#include "drivenames.h"

#include "filesystembase.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDriveNames, "brelmont.sync.drivenames", QtInfoMsg)

namespace {

// Names the sync leaves out as a download in progress (".<name>.~<hex digits>"), should one stay behind.
constexpr char probeName[] = ".vorlan-drive-probe.~0";
// The colon is the one reserved character tried; its outcome stands for the whole FAT set.
constexpr char probeNameWithColon[] = ".vorlan-drive-probe:.~0";

// Makes the file; false with errno set when the drive refuses it.
bool createProbe(const QByteArray &path)
{
    ::unlink(path.constData());
    // O_EXCL fails on an existing entry, even a dangling link, so a leftover of the same name has
    // to be unlinked first.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool exists(const QByteArray &path)
{
    struct stat st = {};
    return ::lstat(path.constData(), &st) == 0;
}

// Whether a creation that failed says nothing of the name: the folder, the drive or the user's quota refused it.
bool failedForAnotherReason(int error)
{
    // An error outside this list, such as EINVAL, counts as the drive's verdict on the name.
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT
        || error == EEXIST || error == EINTR || error == EIO || error == ENOTDIR;
}

} // namespace

DriveNames DriveNames::probe(const QString &folder)
{
    const QByteArray directory = QFile::encodeName(QDir::cleanPath(folder)) + '/';
    const QByteArray plain = directory + probeName;
    if (!createProbe(plain)) {
        // Saved at once, because the file system query below makes system calls that can overwrite
        // errno.
        const int error = errno;
        const QString fileSystem = FileSystem::fileSystemForPath(folder);
        const bool fat = fileSystem == QLatin1String("FAT32") || fileSystem == QLatin1String("exFAT");
        qCInfo(lcDriveNames) << "Cannot try names in" << folder << "-" << qt_error_string(error)
                             << "; the file system" << fileSystem << (fat ? "is" : "is not") << "of the FAT family";
        return fat ? fatFamily() : DriveNames();
    }

    DriveNames names;
    // Needs the plain file still in place: a driver that drops the dot finds that file under the
    // dotted name, one that keeps it finds nothing.
    names._dropsTrailingDot = exists(plain + '.');
    const QByteArray withColon = directory + probeNameWithColon;
    if (createProbe(withColon)) {
        ::unlink(withColon.constData());
    } else {
        names._refusesFatCharacters = !failedForAnotherReason(errno);
    }
    ::unlink(plain.constData());
    qCInfo(lcDriveNames) << "The drive of" << folder << (names._refusesFatCharacters ? "refuses" : "takes")
                         << "FAT's reserved characters and"
                         << (names._dropsTrailingDot ? "drops" : "keeps") << "a trailing dot";
    return names;
}

DriveNames DriveNames::fatFamily()
{
    return withRules(true, true);
}

DriveNames DriveNames::withRules(bool refusesFatCharacters, bool dropsTrailingDot)
{
    DriveNames names;
    names._refusesFatCharacters = refusesFatCharacters;
    names._dropsTrailingDot = dropsTrailingDot;
    return names;
}

QChar DriveNames::refusedCharacter(QStringView name) const
{
    if (_refusesFatCharacters) {
        for (const QChar character : name) {
            const char16_t code = character.unicode();
            if (code < 0x20 || code == u'"' || code == u'*' || code == u':' || code == u'<' || code == u'>'
                || code == u'?' || code == u'\\' || code == u'|') {
                return character;
            }
        }
    }
    // Reached only when no reserved character was found, so with both flags set "a:b." reports the
    // colon and "ab." the dot. The entries "." and ".." are exempt.
    if (_dropsTrailingDot && name.endsWith(u'.') && name != u"." && name != u"..") {
        return QLatin1Char('.');
    }
    return {};
}

QString DriveNames::displayCharacter(QChar character)
{
    if (character.unicode() < 0x20) {
        // Four hex digits, padded with zeros: 0x1f becomes "U+001F".
        return QStringLiteral("U+%1").arg(character.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    }
    return QString(character);
}

} // namespace Quarn
