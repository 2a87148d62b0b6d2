/*
 * Manages the autostart entries of a freedesktop session and guesses from the GTK settings whether
 * the panel is dark. autostartFileName() turns the application name into the file name that the
 * queries and setLaunchOnStartup() share, and an invalid name ends each of them early. Entries and
 * GTK settings are read by the same small key file reader. Nothing is cached: each query reads the
 * files again, so outside changes show at once.
 */
#include "desktopshell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcDesktopShell, "brelmont.sync.utility", QtInfoMsg)

QString userConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QStringList systemConfigFolders()
{
    QStringList folders;
    const QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    for (const auto &folder : configDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative entries are invalid and ignored.
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    // Also reached when the variable holds nothing but relative entries.
    if (folders.isEmpty())
        folders.append(QStringLiteral("/etc/xdg"));
    return folders;
}

// The entry's file name, or an empty text for a name that is no plain file name.
QString autostartFileName(const QString &appName)
{
    // A slash would make the entry's path lead out of the autostart folder.
    if (appName.isEmpty() || appName.contains(QLatin1Char('/'))) {
        qCWarning(lcDesktopShell) << "Not a valid application name for a start-up entry:" << appName;
        return {};
    }
    return appName + QStringLiteral(".desktop");
}

// The keys of one section of a key file (desktop entries, GTK settings); later keys win.
QHash<QString, QString> readKeyFileSection(const QString &path, QLatin1String section)
{
    // A file that cannot be opened gives the same empty result as a missing section, so callers
    // that care must test for the file themselves. Values are returned as written, with their
    // escapes.
    QHash<QString, QString> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    bool inSection = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        // The first "=" splits, so a value may contain more of them. A line that starts with "="
        // has no key and is skipped.
        const auto equals = line.indexOf(QLatin1Char('='));
        if (!inSection || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        entries.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entries;
}

// An entry switched off by the user (hidden, or disabled through the desktop's own key) starts nothing.
bool entryLaunches(const QString &path)
{
    // Needed because a missing file reads as an empty entry, and an entry with neither key counts
    // as launching below.
    if (!QFileInfo(path).isFile())
        return false;
    const auto entry = readKeyFileSection(path, QLatin1String("Desktop Entry"));
    return entry.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && entry.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

QString escapeKeyFileValue(QString value)
{
    // Backslashes come first; otherwise those added by the following replacements would be
    // doubled.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    value.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return value;
}

// One quoted argument of an Exec line, so that blanks and shell characters in the path stay literal.
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        // These four keep a special meaning inside double quotes. The caller then passes the
        // result through escapeKeyFileValue(), which doubles the backslashes: "$" becomes "\$"
        // here and "\\$" in the file. A reader undoes the two layers in reverse order.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A single percent sign would start a field code in an Exec line.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString executablePath()
{
    // An AppImage runs from a mount that is gone after log-out: start the image itself.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty())
        return appImage;
    // applicationFilePath() needs an application object; without one, the link in /proc names the
    // running executable.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}
} // namespace

bool Utility::hasLaunchOnStartup(const QString &appName)
{
    const QString fileName = autostartFileName(appName);
    return !fileName.isEmpty() && entryLaunches(userConfigFolder() + QStringLiteral("/autostart/") + fileName);
}

bool Utility::hasSystemLaunchOnStartup(const QString &appName)
{
    const QString fileName = autostartFileName(appName);
    if (fileName.isEmpty())
        return false;
    const auto folders = systemConfigFolders();
    // One launching entry is enough, and the search stops there.
    return std::any_of(folders.cbegin(), folders.cend(),
        [&](const QString &folder) { return entryLaunches(folder + QStringLiteral("/autostart/") + fileName); });
}

// Enabling rewrites the whole entry, so keys changed by the user, such as Hidden, are lost.
// Disabling deletes the file. Failures are only logged; a caller that has to know can ask
// hasLaunchOnStartup() afterwards.
void Utility::setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable)
{
    const QString fileName = autostartFileName(appName);
    if (fileName.isEmpty())
        return;
    const QString folder = userConfigFolder() + QStringLiteral("/autostart");
    const QString path = folder + QLatin1Char('/') + fileName;

    if (!enable) {
        // A missing entry is already the wanted state and gives no warning.
        if (QFile::exists(path) && !QFile::remove(path))
            qCWarning(lcDesktopShell) << "Could not remove start-up entry" << path;
        return;
    }

    if (!QDir().mkpath(folder)) {
        qCWarning(lcDesktopShell) << "Could not create" << folder;
        return;
    }
    const QString name = guiName.isEmpty() ? appName : guiName;
    // The arg() call with three values fills all places in one pass, so a "%2" inside the name or
    // the path is not taken for a placeholder.
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=%1\n"
                                           "Exec=%2\n"
                                           "Icon=%3\n"
                                           "Terminal=false\n"
                                           "StartupNotify=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(escapeKeyFileValue(name), escapeKeyFileValue(quotedExecArgument(executablePath())),
                                    escapeKeyFileValue(appName.toLower()));
    // QSaveFile writes to a temporary file and replaces the entry on commit(), so a failed write
    // leaves the old entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit())
        qCWarning(lcDesktopShell) << "Could not write start-up entry" << path << file.errorString();
}

bool Utility::launchOnStartupRequiresApproval()
{
    return false;
}

bool Utility::hasDarkSystray()
{
    // Desktops have no common word for the panel's colour; the GTK settings are the closest that most keep.
    const auto settings
        = readKeyFileSection(userConfigFolder() + QStringLiteral("/gtk-3.0/settings.ini"), QLatin1String("Settings"));
    // An explicit wish for dark wins, then the theme's name decides, and only without a name does
    // an explicit "0" or "false" mean light. With "0" and a theme called "Foo-dark" the answer is
    // therefore dark.
    const QString preferDark = settings.value(QStringLiteral("gtk-application-prefer-dark-theme")).toLower();
    if (preferDark == QLatin1String("1") || preferDark == QLatin1String("true"))
        return true;
    const QString theme = settings.value(QStringLiteral("gtk-theme-name"));
    if (!theme.isEmpty())
        return theme.contains(QLatin1String("dark"), Qt::CaseInsensitive);
    if (preferDark == QLatin1String("0") || preferDark == QLatin1String("false"))
        return false;
    // Nothing said: dark, as most panels are.
    return true;
}

QRect Utility::getTaskbarDimensions()
{
    // No desktop-neutral way tells where the panel is.
    return {};
}

} // namespace Quarn
