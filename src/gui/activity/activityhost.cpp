#include "activityhost.h"

#include "fileopener.h"
#include "guiutility.h"

namespace Quarn {

namespace {
ActivityHost *installedHost = nullptr;
} // namespace

ActivityHost::~ActivityHost()
{
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

ActivityHost *ActivityHost::instance()
{
    static ActivityHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void ActivityHost::setInstance(ActivityHost *host)
{
    installedHost = host;
}

bool ActivityHost::isAnyWindowOpen() const
{
    return false;
}

void ActivityHost::openUrlInBrowser(const QUrl &url)
{
    Utility::openBrowser(url);
}

void ActivityHost::revealLocalPath(const QString &localPath)
{
    revealInFileManager(localPath);
}

void ActivityHost::createResolveConflictsDialog(const ActivityList &) { }
void ActivityHost::openConflictDialog(const Activity &) { }
void ActivityHost::openCaseClashDialog(const Activity &) { }
void ActivityHost::openInvalidFilenameDialog(const Activity &) { }

} // namespace Quarn
