#pragma once

#include "activity.h"

#include <QObject>
#include <QUrl>

namespace Quarn {

// What the activities window and the call dialog ask of the program besides their models: local files and web
// pages to open, and the dialog of all conflicts. Local files and the conflicts dialog go to the tray (TrayHost),
// which shows a local file in the file manager and never launches it; pages go through Utility::openBrowser, which
// lets only http and https pages reach the browser.
class ActivitiesWindowActions : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The URL of a local path, every character of the path kept ("#", "?" and "%" included).
    Q_INVOKABLE [[nodiscard]] QUrl localFileUrl(const QString &localPath) const;
    // A local file URL is revealed in the file manager; anything else is refused.
    Q_INVOKABLE void openLocalFile(const QUrl &url);
    Q_INVOKABLE void openUrlInBrowser(const QUrl &url);
    Q_INVOKABLE void createResolveConflictsDialog(const Quarn::ActivityList &conflicts);
};

} // namespace Quarn
