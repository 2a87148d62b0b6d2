#include "applicationhost.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcApplicationHost, "brelmont.gui.application", QtInfoMsg)

namespace {
ApplicationHost defaultHost;
ApplicationHost *installedHost = nullptr;
} // namespace

ApplicationHost::~ApplicationHost() = default;

ApplicationHost *ApplicationHost::instance()
{
    return installedHost ? installedHost : &defaultHost;
}

void ApplicationHost::setInstance(ApplicationHost *host)
{
    installedHost = host;
}

bool ApplicationHost::hasTray() const
{
    return false;
}

void ApplicationHost::showTrayMessage(const QString &title, const QString &text, bool isWarning)
{
    Q_UNUSED(isWarning)
    qCInfo(lcApplicationHost) << "No tray for the message" << title << text;
}

bool ApplicationHost::editLocally(const QUrl &url)
{
    qCWarning(lcApplicationHost) << "Edit locally is not available for" << url.toString(QUrl::RemoveQuery);
    return false;
}

bool ApplicationHost::runLoginFlowWizard(const QUrl &serverUrl, std::function<void(int)> done)
{
    Q_UNUSED(done)
    qCWarning(lcApplicationHost) << "No account wizard to sign in to" << serverUrl.toString();
    return false;
}

void ApplicationHost::showMainDialog()
{
    qCInfo(lcApplicationHost) << "No main window to show";
}

void ApplicationHost::openSettingsDialog(std::function<void(int)> done)
{
    Q_UNUSED(done)
    qCInfo(lcApplicationHost) << "No settings window to show";
}

void ApplicationHost::openNewAccountWizard(std::function<void(int)> done)
{
    Q_UNUSED(done)
    qCInfo(lcApplicationHost) << "No account wizard to show";
}

void ApplicationHost::toggleLogBrowser()
{
    qCInfo(lcApplicationHost) << "No log window to show";
}

void ApplicationHost::showTrayPopup() { }

void ApplicationHost::reshowTrayIcon() { }

} // namespace Quarn
