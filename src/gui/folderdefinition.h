#pragma once

#include "vfs.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

class QSettings;

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// The persisted description of one sync folder: where it lives on both sides, where its journal lies and how
// it is synchronised. Stored in the settings of its account, below one of three folder groups and its
// encoded alias.
class FolderDefinition
{
public:
    QString alias;
    // '/' separators, exactly one trailing '/'
    QString localPath;
    // normally a bare file name relative to localPath
    QString journalPath;
    // begins with '/', no trailing '/'; the server root is "/"
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // Not stored: the legacy "usePlaceholders" key switched virtual files on, and the folder is to move from
    // the suffix backend to the Cloud Files backend.
    bool vfsUpgradePending = false;
    QByteArray securityScopedBookmarkData;

    // Definitions with a higher "version" are left alone by the loader.
    static constexpr int maxSettingsVersion = 13;

    // The three groups of an account's settings that hold definitions.
    static QString foldersGroup() { return QStringLiteral("Folders"); }
    static QString multifoldersGroup() { return QStringLiteral("Multifolders"); }
    static QString foldersWithPlaceholdersGroup() { return QStringLiteral("FoldersWithPlaceholders"); }
    static QStringList settingsGroups();

    // The settings must be positioned in the alias group (stored name given); always true.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);
    // Writes the keys into the group the caller has entered.
    static void save(QSettings &settings, const FolderDefinition &folder);

    // The group a definition is written to: with placeholders (virtual files enabled, or the folder was read
    // from that group) "FoldersWithPlaceholders"; else "Folders" when it is to stay readable by older
    // versions or no other folder syncs the same local path; else "Multifolders".
    static QString settingsGroupFor(bool withPlaceholders, bool backwardsCompatible, bool localPathUsedOnlyByThis);
    // With the account's settings entered: removes the alias from all three groups.
    static void removeFromSettings(QSettings &accountSettings, const QString &alias);
    // With the account's settings entered: removes every older copy, writes the definition to the group and
    // forces the settings to disk.
    static void saveToSettings(QSettings &accountSettings, const QString &group, const FolderDefinition &folder);

    // The journal path resolved against the local path; an absolute journal path is returned unchanged.
    [[nodiscard]] QString absoluteJournalPath() const;
    // The journal file name for this folder of the account.
    [[nodiscard]] QString defaultJournalPath(const AccountPtr &account) const;

    static QString prepareLocalPath(const QString &path);
    static QString prepareTargetPath(const QString &path);
};

} // namespace Quarn
