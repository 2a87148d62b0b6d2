/*
 * Passes the wizard's questions and orders on to the folder manager. The accessor decides who
 * answers: the installed host if there is one, otherwise a default object whose methods forward to
 * FolderMan with little logic of their own.
 */
#include "wizardfolderhost.h"

#include "folderman.h"

namespace Quarn {

namespace {
// Not owned and not cleared when the host dies: whoever installs a host must call
// setInstance(nullptr) before destroying it.
WizardFolderHost *installedHost = nullptr;
} // namespace

WizardFolderHost::~WizardFolderHost() = default;

WizardFolderHost *WizardFolderHost::instance()
{
    static WizardFolderHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void WizardFolderHost::setInstance(WizardFolderHost *host)
{
    installedHost = host;
}

QString WizardFolderHost::findGoodPathForNewSyncFolder(
    const QString &basePath, const QUrl &serverUrl, bool allowExisting) const
{
    return FolderMan::findGoodPathForNewSyncFolder(basePath, serverUrl,
        allowExisting ? FolderMan::NewFolderPathPolicy::AllowExistingPath
                      : FolderMan::NewFolderPathPolicy::OnlyNewPath);
}

QString WizardFolderHost::checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl) const
{
    // The call returns a pair; the text in its second part is what the wizard shows, and the first
    // part is dropped.
    return FolderMan::instance()->checkPathValidityForNewFolder(path, serverUrl).second;
}

bool WizardFolderHost::ignoreHiddenFiles() const
{
    return FolderMan::instance()->ignoreHiddenFiles();
}

bool WizardFolderHost::showsFoldersInNavigationPane() const
{
    return FolderMan::instance()->navigationPaneHelper().showInExplorerNavigationPane();
}

void WizardFolderHost::setSyncEnabled(bool enabled)
{
    FolderMan::instance()->setSyncEnabled(enabled);
}

Folder *WizardFolderHost::addFolder(AccountState *accountState, const FolderDefinition &definition)
{
    return FolderMan::instance()->addFolder(accountState, definition);
}

void WizardFolderHost::scheduleAllFolders()
{
    FolderMan::instance()->scheduleAllFolders();
}

} // namespace Quarn
