// vorlan: the tray program that keeps local folders in sync with the server.

#include "accountmanager.h"
#include "application.h"
#include "desktoplauncher.h"
#include "guiloggingcategories.h"
#include "programfolders.h"
#include "provisioningoptions.h"
#include "systemutility.h"
#include "theme.h"
#include "updater.h"
#include "userprompt.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <QSystemTrayIcon>

using namespace Quarn;

namespace {
// Without a tray yet (a desktop that starts it late), wait a little before the event loop.
void waitForSystemTray(Application &app)
{
    if (qgetenv("QT_QPA_PLATFORMTHEME") == "appmenu-qt5" || QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    qCInfo(lcApplication) << "System tray is not available, waiting...";
    Utility::sleep(1);
    QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    if (desktop.isEmpty()) {
        desktop = qEnvironmentVariable("DESKTOP_SESSION").toLower();
    }
    if (desktop == QLatin1String("xfce")) {
        for (int failed = 1; !QSystemTrayIcon::isSystemTrayAvailable(); ++failed) {
            if (failed == 30) {
                qCWarning(lcApplication) << "System tray unavailable (xfce)";
                UserPrompt::ask(Application::noSystemTrayWarning());
                break;
            }
            Utility::sleep(1);
        }
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        app.tryTrayAgain();
    } else if (!app.backgroundMode() && !AccountManager::instance()->accounts().isEmpty()) {
        if (desktop == QLatin1String("ubuntu")) {
            qCInfo(lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        } else {
            qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
            app.showMainDialog();
            QTimer::singleShot(10000, &app, &Application::tryTrayAgain);
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    // Before anything can be started: no program this one starts inherits an app password.
    ProvisioningOptions::takeAppPasswordFromEnvironment();
    Utility::returnLargeBlocksWhenFreed();

    // Where QML comes from and how the windows are drawn: settings of this process only, the programs it starts
    // get the user's environment without them.
    DesktopLauncher::setUpThisProcess();
    // The virtual-file plug-ins: installed in the project's library folder, or built beside this program.
    addProgramLibraryFolders();

    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    if (const auto answered = Application::answerOnTheTerminal(argc, argv)) {
        return *answered;
    }
    Application app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    DesktopLauncher::install(&app);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }
    if (auto *updater = Updater::instance()) {
        updater->handleStartup();
    }
    if (app.isRunning()) {
        return app.forwardToRunningInstance();
    }
    if (app.runsGui()) {
        waitForSystemTray(app);
    }
    return QApplication::exec();
}
