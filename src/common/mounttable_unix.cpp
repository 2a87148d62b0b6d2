/*
 * Reads the kernel's mount table and finds mounts in it by comparing path text. The one question
 * put to a mount itself is a stat, which fails with ENOTCONN when the program serving it is gone.
 * Nothing is cached: a look-up that is given no table reads the file afresh.
 */
#include "mounttable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace Quarn::MountTable {

namespace {

// The table escapes blanks, tabs, line breaks and backslashes as three octal digits.
QString unescapeField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // In "my\040disk" the digits 040 are octal for 32, a blank. A backslash without three
        // octal digits below 256 after it stays as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                out += static_cast<char>(code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QFile::decodeName(out);
}

bool holds(const QString &mountPoint, const QString &path)
{
    if (mountPoint == QLatin1String("/") || mountPoint == path)
        return true;
    // The slash keeps /mnt/dat from holding /mnt/data. The index is in range, since an equal path
    // has already returned and a longer one must follow.
    return path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/');
}

bool answersNotConnected(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOTCONN;
}

} // namespace

QList<Entry> entries()
{
    QList<Entry> result;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": the mount point is the
    // fifth field, the type and the source follow the separator after the optional fields.
    const auto lines = file.readAll().split('\n');
    for (const auto &line : lines) {
        const auto fields = line.split(' ');
        const auto separator = fields.indexOf("-");
        // In the example the separator has index 7, so the type is field 8 and the source field 9.
        // The empty piece after the last line break is dropped here too.
        if (fields.size() < 5 || separator < 5 || separator + 1 >= fields.size())
            continue;
        const QString source = separator + 2 < fields.size() ? unescapeField(fields[separator + 2]) : QString();
        result.append({ unescapeField(fields[4]), QString::fromLatin1(fields[separator + 1]), source });
    }
    return result;
}

Optional<Entry> mountOf(const QString &canonicalPath, const QList<Entry> &table)
{
    const Entry *found = nullptr;
    for (const auto &entry : table) {
        // With >= a later mount at the same point replaces an earlier one, which leaves the one on
        // top.
        if (holds(entry.mountPoint, canonicalPath) && (!found || entry.mountPoint.size() >= found->mountPoint.size()))
            found = &entry;
    }
    if (!found)
        return {};
    return *found;
}

Optional<Entry> deadMountMet(const QString &folder, const QList<Entry> &table)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (answersNotConnected(clean))
        return mountOf(clean, table);
    // A listing meets the names right in the folder; of several mounts at one name the one on top answers.
    for (auto it = table.crbegin(); it != table.crend(); ++it) {
        const QString &point = it->mountPoint;
        // Text decides before any stat: for /home/u the mount /home/u/x is asked, /home/u/x/y is
        // not.
        if (point != clean && holds(clean, point) && QFileInfo(point).path() == clean) {
            if (answersNotConnected(point))
                return *it;
        }
    }
    return {};
}

QString deadMountMessage(const QString &folder)
{
    const auto dead = deadMountMet(folder);
    if (!dead)
        return {};
    // One arg call fills in all values at once, so a "%3" within a mount point's name is not taken
    // for a placeholder.
    return QCoreApplication::translate("MountTable",
        "The file system (%1) mounted at %2 no longer answers (\"%3\"): the program that served it has ended. Free "
        "it with \"fusermount3 -u -z %2\" (as root: \"umount -l %2\"), then sync again.")
        .arg(dead->type, dead->mountPoint, qt_error_string(ENOTCONN));
}

} // namespace Quarn::MountTable
