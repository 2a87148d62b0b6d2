/*
 * Turns a sync folder's definition into settings keys and back, and keeps its paths in one form.
 * Loading decodes the alias, reads the keys with their defaults and normalises both paths; saving
 * removes the alias from the three folder groups first and then writes it to one. The journal's
 * name is worked out from the account and the paths, so these have to be set before it is asked
 * for.
 */
#include "folderdefinition.h"

#include "account.h"
#include "aliasencoding.h"
#include "creds/abstractcredentials.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFolderDefinition, "brelmont.gui.folder.definition", QtInfoMsg)

namespace {
    // These names are what is stored on disk: a renamed key would make existing definitions read
    // as if the value were missing.
    const auto localPathKey = QStringLiteral("localPath");
    const auto journalPathKey = QStringLiteral("journalPath");
    const auto targetPathKey = QStringLiteral("targetPath");
    const auto pausedKey = QStringLiteral("paused");
    const auto ignoreHiddenFilesKey = QStringLiteral("ignoreHiddenFiles");
    const auto virtualFilesModeKey = QStringLiteral("virtualFilesMode");
    const auto versionKey = QStringLiteral("version");
    const auto navigationPaneClsidKey = QStringLiteral("navigationPaneClsid");
    const auto bookmarkKey = QStringLiteral("securityScopedBookmarkData");
    const auto usePlaceholdersKey = QStringLiteral("usePlaceholders");
} // namespace

QStringList FolderDefinition::settingsGroups()
{
    return { foldersGroup(), multifoldersGroup(), foldersWithPlaceholdersGroup() };
}

bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    folder->alias = AliasEncoding::decode(alias);
    folder->localPath = settings.value(localPathKey).toString();
    folder->journalPath = settings.value(journalPathKey).toString();
    folder->targetPath = settings.value(targetPathKey).toString();
    folder->paused = settings.value(pausedKey).toBool();
    // A missing key means true here, unlike the false a new FolderDefinition starts with.
    folder->ignoreHiddenFiles = settings.value(ignoreHiddenFilesKey, true).toBool();
    folder->navigationPaneClsid = settings.value(navigationPaneClsidKey).toUuid();

    folder->virtualFilesMode = Vfs::Off;
    folder->vfsUpgradePending = false;
    const auto modeName = settings.value(virtualFilesModeKey).toString();
    if (modeName.isEmpty()) {
        // The legacy key counts only when no mode name is stored. It gives the suffix mode for now
        // and marks the folder for its upgrade.
        if (settings.value(usePlaceholdersKey, false).toBool()) {
            folder->virtualFilesMode = Vfs::WithSuffix;
            folder->vfsUpgradePending = true;
        }
    } else {
        const auto mode = Vfs::modeFromString(modeName);
        // No backend of the extended-attribute kind exists: such a folder runs without virtual files.
        if (mode && *mode != Vfs::XAttr) {
            folder->virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderDefinition) << "Unknown virtualFilesMode:" << modeName << "assuming 'off'";
        }
    }

    folder->securityScopedBookmarkData = settings.value(bookmarkKey).toByteArray();

    // Normalised last. An empty stored local path comes out as "/", so a caller who must tell a
    // missing path has to read the key itself.
    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(localPathKey, folder.localPath);
    settings.setValue(journalPathKey, folder.journalPath);
    settings.setValue(targetPathKey, folder.targetPath);
    settings.setValue(pausedKey, folder.paused);
    settings.setValue(ignoreHiddenFilesKey, folder.ignoreHiddenFiles);
    settings.setValue(virtualFilesModeKey, Vfs::modeToString(folder.virtualFilesMode));
    // Older versions cannot read a Cloud Files folder; the version keeps them away from it.
    settings.setValue(versionKey, folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);

    // An unset value removes its key, so nothing stale from an earlier save is read back.
    if (folder.navigationPaneClsid.isNull()) {
        settings.remove(navigationPaneClsidKey);
    } else {
        settings.setValue(navigationPaneClsidKey, folder.navigationPaneClsid);
    }
    if (folder.securityScopedBookmarkData.isEmpty()) {
        settings.remove(bookmarkKey);
    } else {
        settings.setValue(bookmarkKey, folder.securityScopedBookmarkData);
    }
}

QString FolderDefinition::settingsGroupFor(bool withPlaceholders, bool backwardsCompatible, bool localPathUsedOnlyByThis)
{
    // Placeholders win over the other two flags. A folder without them that shares its local path
    // and need not be readable by older versions goes to "Multifolders".
    if (withPlaceholders) {
        return foldersWithPlaceholdersGroup();
    }
    if (backwardsCompatible || localPathUsedOnlyByThis) {
        return foldersGroup();
    }
    return multifoldersGroup();
}

void FolderDefinition::removeFromSettings(QSettings &accountSettings, const QString &alias)
{
    // The groups hold aliases in their encoded form, so a plain alias could miss its entry.
    const auto encoded = AliasEncoding::encode(alias);
    for (const auto &group : settingsGroups()) {
        accountSettings.beginGroup(group);
        accountSettings.remove(encoded);
        accountSettings.endGroup();
    }
}

void FolderDefinition::saveToSettings(QSettings &accountSettings, const QString &group, const FolderDefinition &folder)
{
    // The group can change between two saves, for example once virtual files are switched on; a
    // copy left in the old group would be loaded as well.
    removeFromSettings(accountSettings, folder.alias);
    accountSettings.beginGroup(group);
    accountSettings.beginGroup(AliasEncoding::encode(folder.alias));
    save(accountSettings, folder);
    accountSettings.endGroup();
    accountSettings.endGroup();
    // sync() writes the file now, and the status logged next then tells whether that worked.
    accountSettings.sync();
    qCInfo(lcFolderDefinition) << "Saved folder" << folder.alias << "to settings, status" << accountSettings.status();
}

QString FolderDefinition::absoluteJournalPath() const
{
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    // Without an account or credentials the name is still made, from an empty user or address.
    const auto user = account && account->credentials() ? account->credentials()->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account ? account->url() : QUrl(), targetPath, user);
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    QString p = QDir::fromNativeSeparators(path);
    // "/home/u/Sync" becomes "/home/u/Sync/"; a path that already ends in "/" stays as it is.
    if (!p.endsWith(QLatin1Char('/'))) {
        p.append(QLatin1Char('/'));
    }
    return p;
}

QString FolderDefinition::prepareTargetPath(const QString &path)
{
    QString p = path;
    // "Photos/" loses its last "/" and gains a leading one: "/Photos". The root "/" is first
    // emptied and then restored, and an empty path becomes "/" too.
    if (p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    if (!p.startsWith(QLatin1Char('/'))) {
        p.prepend(QLatin1Char('/'));
    }
    return p;
}

} // namespace Quarn
