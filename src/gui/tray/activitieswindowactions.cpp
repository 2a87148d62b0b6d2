#include "activitieswindowactions.h"

#include "callstatechecker.h"
#include "guiutility.h"
#include "qmlregistration.h"
#include "syncstatussummary.h"
#include "trayhost.h"

#include <QLoggingCategory>
#include <QQmlEngine>

#include <mutex>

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

void registerActivitiesWindowQmlTypes()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        qRegisterMetaType<SyncStatusSummary *>("SyncStatusSummary*");
        qmlRegisterType<SyncStatusSummary>(desktopClientQmlModule, 1, 0, "SyncStatusSummary");
        qmlRegisterType<CallStateChecker>(desktopClientQmlModule, 1, 0, "CallStateChecker");
        qmlRegisterSingletonType<ActivitiesWindowActions>(desktopClientQmlModule, 1, 0, "ActivitiesWindowActions",
            [](QQmlEngine *, QJSEngine *) -> QObject * { return new ActivitiesWindowActions; });
    });
}

} // namespace Quarn
