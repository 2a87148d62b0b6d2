#pragma once

#include "folderdefinition.h"

#include <QString>
#include <QUrl>

namespace Quarn {

class AccountState;
class Folder;

// What the account wizard needs of the folder manager to place the first sync folder of a new account: a
// proposal for its local path, the check of a path, the settings a new folder inherits and the creation of the
// folder itself. By default the folder manager answers; tests install their own.
class WizardFolderHost
{
public:
    virtual ~WizardFolderHost();

    // The installed host, or the default one; never null.
    static WizardFolderHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(WizardFolderHost *host);

    // A free local path for a new folder of the account at serverUrl, starting from basePath; with
    // allowExisting an existing folder that passes the checks will do.
    [[nodiscard]] virtual QString findGoodPathForNewSyncFolder(
        const QString &basePath, const QUrl &serverUrl, bool allowExisting) const;
    // What is wrong with the path for a new folder of the account at serverUrl; empty when it can be used.
    [[nodiscard]] virtual QString checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl) const;
    // Whether a new folder ignores hidden files, as the folders that exist do.
    [[nodiscard]] virtual bool ignoreHiddenFiles() const;
    // Whether new folders get an entry of their own in the file manager's navigation pane.
    [[nodiscard]] virtual bool showsFoldersInNavigationPane() const;
    virtual void setSyncEnabled(bool enabled);
    // The folder made from the definition for the account, or null when it cannot be made.
    virtual Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);
    virtual void scheduleAllFolders();
};

} // namespace Quarn
