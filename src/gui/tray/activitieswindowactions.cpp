#include "activitieswindowactions.h"

#include "guiutility.h"
#include "trayhost.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcActivitiesWindow, "brelmont.gui.activitieswindow", QtInfoMsg)

QUrl ActivitiesWindowActions::localFileUrl(const QString &localPath) const
{
    return localPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(localPath);
}

void ActivitiesWindowActions::openLocalFile(const QUrl &url)
{
    if (!url.isLocalFile()) {
        qCWarning(lcActivitiesWindow) << "Not a local file, not opened:" << url;
        return;
    }
    TrayHost::instance()->revealLocalPath(url.toLocalFile());
}

void ActivitiesWindowActions::openUrlInBrowser(const QUrl &url)
{
    Utility::openBrowser(url);
}

void ActivitiesWindowActions::createResolveConflictsDialog(const ActivityList &conflicts)
{
    TrayHost::instance()->createResolveConflictsDialog(conflicts);
}

} // namespace Quarn
