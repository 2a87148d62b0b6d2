#pragma once

// Stand-ins for the GUI tests of the activity list and the tray models: an account state that only changes when
// the test says so, and an activity host that records what would be opened; the folders are a FakeSyncFolders.

#include "accountstate.h"
#include "activityhost.h"

#include "accountstatetestutils.h"
#include "fakesyncfolders.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

// Records what would be opened in the browser or the file manager.
class RecordingActivityHost : public Quarn::ActivityHost
{
public:
    bool windowOpen = false;
    QList<QUrl> browsed;
    QStringList revealed;

    bool isAnyWindowOpen() const override { return windowOpen; }
    void openUrlInBrowser(const QUrl &url) override { browsed << url; }
    void revealLocalPath(const QString &localPath) override { revealed << localPath; }
};
