/*
 * Maintains a sync folder's icon file and its link in the file manager's links folder. Setup
 * touches only the icon, while removal and migration also handle the link, whose name comes from
 * the last part of the folder's path passed through the display name rule. SidebarLinks does the
 * work on links and supplies the icon file's name and content. Nothing here returns an error:
 * failures end up in the log.
 */
#include "favlinks.h"

#include "sidebarlinks.h"
#include "vorlanversion.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcFavLinks, "brelmont.sync.utility", QtInfoMsg)

const QLatin1String productName(VORLAN_APPLICATION_NAME);

// The folder's own name; backslashes separate too, as in paths that came from Windows.
QString ownName(const QString &folder)
{
    // A missing separator gives -1, so a bare name is returned whole. In "C:\sync\Brelmont2" the
    // last backslash is at 7 and the name starts at 8. A path that ends in a separator gives an
    // empty name.
    const auto separator = std::max(folder.lastIndexOf(QLatin1Char('/')), folder.lastIndexOf(QLatin1Char('\\')));
    return folder.mid(separator + 1);
}

// Tests the character that ends just before end and stores where it begins, so that a caller can
// walk backwards over a run of digits. The start is written even when the answer is false and is
// of use only after true; with end 0 it becomes -1.
bool isDecimalDigitBefore(const QString &text, qsizetype end, qsizetype *start)
{
    // Digits outside the basic plane take two UTF-16 units, which must be tested and skipped
    // together.
    if (end > 1 && text.at(end - 1).isLowSurrogate() && text.at(end - 2).isHighSurrogate()) {
        *start = end - 2;
        return QChar::isDigit(QChar::surrogateToUcs4(text.at(end - 2), text.at(end - 1)));
    }
    *start = end - 1;
    return end > 0 && text.at(end - 1).isDigit();
}
} // namespace

QString Utility::systemPathToLinks()
{
    // Initialised on the first call only, so an empty result from a failed query also stays for
    // the life of the process.
    static const QString links = [] {
        QString folder;
        if (!SidebarLinks::queryLinksFolder(&folder)) {
            qCWarning(lcFavLinks) << "SHGetKnownFolderPath failed.";
            return QString();
        }
        return QDir::fromNativeSeparators(folder);
    }();
    return links;
}

QString Utility::syncFolderDisplayName(const QString &folderName, const QString &productName)
{
    if (!folderName.startsWith(QLatin1String("Brelmont"))) {
        qCWarning(lcFavLinks) << "Nothings needs to be rename for" << folderName;
        return folderName;
    }
    // Walks back over the trailing digits, then drops everything before them: "Brelmont Files 12"
    // keeps "12", and plain "Brelmont" becomes the product name alone. The prefix holds no digit,
    // so the walk stops at index 8 at the latest.
    qsizetype digitsStart = folderName.size();
    qsizetype previous = 0;
    while (isDecimalDigitBefore(folderName, digitsStart, &previous))
        digitsStart = previous;
    return productName + folderName.mid(digitsStart);
}

void Utility::setupDesktopIni(const QString &folder, const QString &displayName)
{
    const QString fileName = folder + QLatin1Char('/') + SidebarLinks::folderIconFileName();
    QFile file(fileName);
    if (file.exists()) {
        if (displayName.isEmpty()) {
            qCWarning(lcFavLinks) << fileName << "already exists, not overwriting it to set the folder icon.";
            return;
        }
        // Without its first bytes the file cannot be told from a user's custom one, so it is left
        // alone.
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcFavLinks) << "Cannot read" << fileName << "to check encoding; skipping icon migration.";
            return;
        }
        // A file shorter than two bytes matches neither mark and is replaced like any other. It is
        // closed here because it is opened again for writing below.
        const QByteArray start = file.read(2);
        file.close();
        // A byte-order mark: the file manager wrote this one for a custom icon of the user's.
        if (start == QByteArrayView("\xFF\xFE") || start == QByteArrayView("\xFE\xFF")) {
            qCWarning(lcFavLinks) << fileName << "is UTF-16 encoded (Windows Explorer custom icon), preserving it.";
            return;
        }
    }

    qCDebug(lcFavLinks) << "Creating" << fileName << "to set a folder icon in Explorer.";
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(SidebarLinks::folderIconFileContent(displayName));
        file.close();
    } else {
        qCWarning(lcFavLinks) << "Cannot write" << fileName << file.errorString();
    }
    SidebarLinks::markFolderIconFile(folder, fileName);
}

// Passes no display name, so an icon file that already exists is kept.
void Utility::setupFavLink(const QString &folder)
{
    // The side-bar entry is the folder manager's, which names it and keeps one per folder.
    setupDesktopIni(folder);
}

void Utility::removeFavLink(const QString &folder)
{
    // Each step only logs its failure, so a missing icon file does not keep the link from being
    // removed.
    if (!QFile::remove(folder + QLatin1Char('/') + SidebarLinks::folderIconFileName())) {
        qCWarning(lcFavLinks) << "Remove Desktop.ini from" << folder
                              << " has failed. Make sure it exists and is not locked by another process.";
    }
    if (!SidebarLinks::unmarkFolder(folder))
        qCWarning(lcFavLinks) << "Remove system file attribute failed for:" << folder;

    QString links;
    // Asks the system directly instead of using the answer cached by systemPathToLinks.
    if (!SidebarLinks::queryLinksFolder(&links)) {
        qCWarning(lcFavLinks) << "SHGetKnownFolderPath for " << folder << "has failed.";
        return;
    }
    links = QDir::fromNativeSeparators(links);
    const QString name = syncFolderDisplayName(ownName(folder), productName);
    const QString link = SidebarLinks::linkPath(links, name);
    qCDebug(lcFavLinks) << "Removing favorite link from" << folder << "to" << link;
    if (!SidebarLinks::removeLink(links, name, folder))
        qCWarning(lcFavLinks) << "Removing a favorite link from" << folder << "to" << link << "failed.";
}

void Utility::migrateFavLink(const QString &folder)
{
    const QString name = ownName(folder);
    const QString newName = syncFolderDisplayName(name, productName);
    // Comes before the links folder is looked up, so the icon file is handled even if that lookup
    // fails. With a display name given, an existing icon file is rewritten unless it starts with a
    // UTF-16 mark.
    setupDesktopIni(folder, newName);

    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCWarning(lcFavLinks) << "SHGetKnownFolderPath for links has failed.";
        return;
    }
    const QString oldLink = SidebarLinks::linkPath(links, name);
    const QString newLink = SidebarLinks::linkPath(links, newName);
    // A link already under the new name ends the migration, and the old link is not renamed.
    if (SidebarLinks::linkExists(links, newName, folder)) {
        qCWarning(lcFavLinks) << "New lnk file already exists" << newLink;
        return;
    }
    qCDebug(lcFavLinks) << "Renaming favorite link from" << oldLink << "to" << newLink;
    if (!SidebarLinks::renameLink(links, name, newName, folder))
        qCWarning(lcFavLinks) << "renaming" << oldLink << "to" << newLink << "failed!";
}

} // namespace Quarn
