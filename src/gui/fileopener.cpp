#include "fileopener.h"
#include "fileopener_p.h"
#include "guiloggingcategories.h"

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
    // launchers, shortcuts and settings that act when opened
    "lnk", "url", "website", "scf", "reg", "inf", "msc", "chm", "hlp", "settingcontent-ms", "library-ms",
    "searchconnector-ms", "desktop", "appimage", "command", "tool", "workflow", "action", "app",
    // archives that a runtime starts
    "jar", "jnlp", "apk", "xapk", "apks", "aab",
    // scripts of this system
    "sh", "bash", "zsh", "ksh", "csh", "tcsh", "fish", "py", "pyw", "pyc", "pyo", "pl", "rb", "lua", "tcl",
    "applescript", "scpt",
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
};

const TypeFamilies &families()
{
    static const TypeFamilies families = [] {
        const QMimeDatabase mimeDb;
        return TypeFamilies { canonicalNames(mimeDb, runnableTypeNames), canonicalNames(mimeDb, dataTypeNames) };
    }();
    return families;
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

bool isProgramOrLauncher(const QString &localPath)
{
    const QFileInfo info(QFileInfo(localPath).canonicalFilePath());
    if (info.isFile() && info.isExecutable()) {
        return true;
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
    for (const auto &type : { byName, byContent }) {
        if (isRunnableType(type)) {
            qCInfo(lcFileOpener) << "Taken for a program:" << localPath << type.name();
            return true;
        }
    }
    // Everything else is a document or data: archives, databases, disc images, random bytes. Its default
    // application opens it.
    return false;
}

} // namespace Quarn
