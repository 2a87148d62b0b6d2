#include "fileopener.h"
#include "fileopener_p.h"
#include "guiloggingcategories.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>

namespace Quarn {

void revealInFileManager(const QString &localPath)
{
    const QFileInfo info(localPath);
    // Absolute, with links resolved; empty for a path that does not exist.
    const QString canonicalPath = info.canonicalFilePath();
    if (canonicalPath.isEmpty()) {
        qCInfo(lcFileOpener) << "Not showing a path that does not exist:" << localPath;
        return;
    }
    FileOpener::showInFileManager(canonicalPath, QFileInfo(canonicalPath).isDir());
}

namespace {

// Types whose files the desktop runs, and every type derived from them: executables and libraries, programs of
// other systems, installers and packages, archives a runtime starts, launchers and shortcuts. Scripts derive
// from "application/x-executable" in the shared type database (shell, Python, Perl, Ruby, Lua, JavaScript).
const char *const runnableTypeNames[] = {
    // programs and libraries
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-pef-executable",
    "application/x-java",
    // programs and scripts of other systems, which a loader or an interpreter registered here runs
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msdos-program",
    "application/x-dosexec",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-shortcut",
    "application/x-ms-application",
    "application/x-bat",
    "application/hta",
    "text/vbscript",
    "text/x-ms-regedit",
    // installers and packages
    "application/x-msi",
    "application/x-ms-installer",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-xpinstall",
    "application/vnd.symbian.install",
    "application/x-shar",
    // archives that a runtime starts
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.android.package-archive",
    // launchers and self-running images
    "application/x-desktop",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    // scripts, also where the database does not derive them from the executable type
    "application/x-shellscript",
    "text/x-python",
    "application/x-perl",
    "application/x-ruby",
    "text/x-tcl",
};
// Types the file associations of a Windows-program loader name: their opener is that loader.
const auto loaderTypePrefix = QStringLiteral("application/x-wine-extension-");

// Names of programs, scripts, installers, launchers and runtime archives, mostly of other systems, that a loader
// or an interpreter registered on this desktop runs, also where the type database knows no type for them.
const char *const runnableSuffixes[] = {
    // programs and libraries of Windows and DOS
    "exe", "com", "scr", "pif", "cpl", "dll", "ocx", "sys", "drv", "efi",
    // scripts and script hosts of Windows
    "bat", "cmd", "btm", "ps1", "psm1", "psd1", "ps1xml", "psc1", "pssc", "vbs", "vbe", "vb", "js", "jse", "wsf",
    "wsh", "ws", "wsc", "sct", "hta", "msh", "msh1", "msh2", "mshxml", "msh1xml", "msh2xml",
    // installers and packages
    "msi", "msp", "mst", "msu", "msix", "msixbundle", "appx", "appxbundle", "appinstaller", "application",
    "appref-ms", "xbap", "gadget", "vsix", "deb", "rpm", "snap", "flatpak", "flatpakref", "flatpakrepo", "pkg",
    "mpkg", "xpi", "crx", "run",
    // connection launchers that start a session with what they name
    "rdp", "ica",
    // launchers, shortcuts and settings that act when opened
    "lnk", "url", "website", "scf", "reg", "inf", "msc", "chm", "hlp", "settingcontent-ms", "library-ms",
    "searchconnector-ms", "desktop", "appimage", "command", "tool", "workflow", "action", "app",
    // archives that a runtime starts
    "jar", "jnlp", "apk", "xapk", "apks", "aab", "love", "pyz", "pyzw",
    // scripts of this system
    "sh", "bash", "zsh", "ksh", "csh", "tcsh", "fish", "py", "pyw", "pyc", "pyo", "pl", "rb", "lua", "tcl",
    "applescript", "scpt",
};

// Programs of DOS and Windows, which the type database takes any file for that begins with "MZ".
const char *const dosProgramTypeNames[] = {
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msdos-program",
    "application/x-dosexec",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
};

// Data that derive from a script type without being one: the desktop shows them, it never runs them.
const char *const dataTypeNames[] = {
    "application/json",
};

// The names in the database's own spelling: an alias names the type it stands for.
template <std::size_t N>
QSet<QString> canonicalNames(const QMimeDatabase &mimeDb, const char *const (&names)[N])
{
    QSet<QString> result;
    for (const auto *name : names) {
        const auto type = mimeDb.mimeTypeForName(QString::fromLatin1(name));
        result.insert(type.isValid() ? type.name() : QString::fromLatin1(name));
    }
    return result;
}

struct TypeFamilies
{
    QSet<QString> runnable;
    QSet<QString> data;
    QSet<QString> dosPrograms;
};

const TypeFamilies &families()
{
    static const TypeFamilies families = [] {
        const QMimeDatabase mimeDb;
        return TypeFamilies { canonicalNames(mimeDb, runnableTypeNames), canonicalNames(mimeDb, dataTypeNames),
            canonicalNames(mimeDb, dosProgramTypeNames) };
    }();
    return families;
}

// Whether the file begins as text: its first 4 KiB are UTF-8 without NUL or control characters beyond tabs,
// line and page breaks. Every real program of DOS or Windows has NUL bytes in its header (the offsets and
// sizes of its image), so a text that happens to begin with "MZ" is told from one.
bool beginsAsText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray start = file.read(4096);
    for (const char c : std::as_const(start)) {
        const auto byte = quint8(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || byte == 0x7f) {
            return false;
        }
    }
    // A character cut at the end of the piece read is no fault.
    for (int cut = 0; cut < 3 && !start.isEmpty(); ++cut) {
        if (start.isValidUtf8()) {
            return true;
        }
        start.chop(1);
    }
    return start.isValidUtf8();
}

bool isRunnableName(const QMimeDatabase &mimeDb, const QString &name, QSet<QString> &seen)
{
    if (seen.contains(name)) {
        return false;
    }
    seen.insert(name);
    const auto &known = families();
    if (known.runnable.contains(name) || name.startsWith(loaderTypePrefix)) {
        return true;
    }
    if (known.data.contains(name)) {
        return false;
    }
    const auto type = mimeDb.mimeTypeForName(name);
    if (type.isValid() && type.name() != name) {
        return isRunnableName(mimeDb, type.name(), seen);
    }
    const auto parents = type.parentMimeTypes();
    return std::any_of(parents.cbegin(), parents.cend(),
        [&](const QString &parent) { return isRunnableName(mimeDb, parent, seen); });
}

} // namespace

bool isRunnableType(const QMimeType &type)
{
    if (!type.isValid()) {
        return false;
    }
    const QMimeDatabase mimeDb;
    QSet<QString> seen;
    if (isRunnableName(mimeDb, type.name(), seen)) {
        return true;
    }
    const auto aliases = type.aliases();
    return std::any_of(aliases.cbegin(), aliases.cend(), [&](const QString &alias) {
        return families().runnable.contains(alias) || alias.startsWith(loaderTypePrefix);
    });
}

bool hasRunnableName(const QString &fileName)
{
    // Other systems ignore trailing dots and blanks of a name: "run.bat." runs as "run.bat" does.
    QString name = fileName;
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) {
        name.chop(1);
    }
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    const auto suffix = name.mid(dot + 1).toLower();
    static const QSet<QString> suffixes = [] {
        QSet<QString> result;
        for (const auto *known : runnableSuffixes) {
            result.insert(QString::fromLatin1(known));
        }
        return result;
    }();
    return suffixes.contains(suffix);
}

bool hasNoOwnPermissions(const QString &fileSystemType)
{
    static const QSet<QString> types = { QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("umsdos"),
        QStringLiteral("fat"), QStringLiteral("exfat"), QStringLiteral("fuse.exfat"), QStringLiteral("ntfs"),
        QStringLiteral("ntfs3"), QStringLiteral("fuse.ntfs-3g"), QStringLiteral("fuseblk") };
    return types.contains(fileSystemType.toLower());
}

bool isProgramOrLauncher(const QString &localPath)
{
    return isProgramOrLauncher(localPath, MountTable::entries());
}

bool isProgramOrLauncher(const QString &localPath, const QList<MountTable::Entry> &mounts)
{
    const QFileInfo info(QFileInfo(localPath).canonicalFilePath());
    if (info.isFile() && info.isExecutable()) {
        const auto mount = MountTable::mountOf(info.filePath(), mounts);
        if (!mount || !hasNoOwnPermissions(mount->type)) {
            return true;
        }
        qCInfo(lcFileOpener) << "The executable bit says nothing on" << mount->type << "; judging by name and content:"
                             << localPath;
    }
    // By the name as given and by the name it leads to.
    for (const auto &name : { QFileInfo(localPath).fileName(), info.fileName() }) {
        if (hasRunnableName(name)) {
            qCInfo(lcFileOpener) << "Named like a program:" << localPath;
            return true;
        }
    }
    const QMimeDatabase mimeDb;
    // By name and by content apart: a script named like a document is still a script, and the desktop may go
    // by either when it picks the opener.
    const auto byName = mimeDb.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    const auto byContent = mimeDb.mimeTypeForFile(info, QMimeDatabase::MatchContent);
    if (isRunnableType(byName)) {
        qCInfo(lcFileOpener) << "Taken for a program by its name:" << localPath << byName.name();
        return true;
    }
    if (isRunnableType(byContent)) {
        if (families().dosPrograms.contains(byContent.name()) && beginsAsText(info.filePath())) {
            // Only "MZ" at its start: text, not a program.
            return false;
        }
        qCInfo(lcFileOpener) << "Taken for a program by its content:" << localPath << byContent.name();
        return true;
    }
    // Everything else is a document or data: archives, databases, disc images, random bytes. Its default
    // application opens it.
    return false;
}

} // namespace Quarn
