#pragma once

// Stand-ins for the GUI tests of the activity list and the tray models: an account state that only changes when
// the test says so, and an activity host that knows the local files it is given.

#include "accountstate.h"
#include "activityhost.h"

#include "accountstatetestutils.h"

#include <QHash>
#include <QStringList>

// Knows the local files it is given, and records what was looked up.
class RecordingActivityHost : public Quarn::ActivityHost
{
public:
    QStringList lookedUp;
    QHash<QString, QString> localFiles; // server path -> local path

    QStringList findFileInLocalFolders(const QString &serverPath, const Quarn::AccountPtr &) const override
    {
        const_cast<RecordingActivityHost *>(this)->lookedUp << serverPath;
        return localFiles.contains(serverPath) ? QStringList { localFiles.value(serverPath) } : QStringList();
    }
};
