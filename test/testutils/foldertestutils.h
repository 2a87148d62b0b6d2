#pragma once

// Shared by the tests of the sync folder object: its sync runs, plug-ins and stored definitions.

#include "accountstate.h"
#include "activity.h"
#include "folder.h"
#include "requestetagjob.h"

#include "accountstatetestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"

#include <QList>
#include <QMetaObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>

namespace FolderTest {

using ManualAccountState = ::ManualAccountState;

// One run, started as the folder manager does, until syncFinished; an undefined result when none came.
inline Quarn::SyncResult runOnce(Quarn::Folder &folder)
{
    QSignalSpy finished(&folder, &Quarn::Folder::syncFinished);
    folder.startSync();
    if (!finished.wait(60000)) {
        return {};
    }
    return finished.first().first().value<Quarn::SyncResult>();
}

#ifdef VFS_PLUGIN_DIR
// Where the build puts the virtual-file plug-ins, and the suffix of the suffix backend's placeholders.
inline const QString pluginDir = QStringLiteral(VFS_PLUGIN_DIR);
#endif
inline const QString placeholderSuffix = QStringLiteral(".Vorlan_virtual");

// The settings groups that hold a definition of the alias.
inline QStringList storedGroups(Quarn::AccountState &state, const QString &alias)
{
    const auto settings = state.settings();
    QStringList groups;
    for (const auto &group : Quarn::FolderDefinition::settingsGroups()) {
        settings->beginGroup(group);
        if (settings->childGroups().contains(alias)) {
            groups << group;
        }
        settings->endGroup();
    }
    return groups;
}

} // namespace FolderTest
