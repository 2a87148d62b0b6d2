#pragma once

// The new-folder side of a test's folders: every definition recorded, the folders made by the implementation it
// goes on to (such as the real folder manager; none by default), or refused.

#include "folder.h"
#include "folderdefinition.h"
#include "syncfolders.h"

#include <QList>
#include <QPointer>

class FakeNewFolders : public Quarn::NewFolders
{
public:
    // The implementation that paths, checks and addFolder go on to after they were recorded.
    Quarn::NewFolders *forwardTo = nullptr;
    // addFolder refuses every folder.
    bool refuseFolders = false;

    // --- what was asked
    QList<Quarn::FolderDefinition> definitions;
    QList<QPointer<Quarn::Folder>> addedFolders;

    Quarn::Folder *addFolder(Quarn::AccountState *accountState, const Quarn::FolderDefinition &definition) override
    {
        definitions << definition;
        auto *folder = refuseFolders || !forwardTo ? nullptr : forwardTo->addFolder(accountState, definition);
        if (folder) {
            addedFolders << folder;
        }
        return folder;
    }
    [[nodiscard]] QString findGoodPathForNewSyncFolder(
        const QString &basePath, const QUrl &serverUrl, NewFolderPathPolicy folderPolicy) const override
    {
        return forwardTo ? forwardTo->findGoodPathForNewSyncFolder(basePath, serverUrl, folderPolicy) : basePath;
    }
    [[nodiscard]] QPair<PathValidityResult, QString> checkPathValidityForNewFolder(
        const QString &path, const QUrl &serverUrl) const override
    {
        return forwardTo ? forwardTo->checkPathValidityForNewFolder(path, serverUrl)
                         : QPair<PathValidityResult, QString> { PathValidityResult::Valid, QString() };
    }
};
