#include "systrayhosts.h"

#include "tray/systray.h"

#include <QQmlApplicationEngine>

namespace Quarn {

SystrayWindowHost::SystrayWindowHost(Systray *tray)
    : _tray(tray)
{
}

QQmlEngine *SystrayWindowHost::trayEngine() const
{
    return _tray->trayEngine();
}

void SystrayWindowHost::setIsOpen(bool isOpen)
{
    _tray->setIsOpen(isOpen);
}

SystrayTrayHost::SystrayTrayHost(Systray *tray)
    : _tray(tray)
{
}

bool SystrayTrayHost::hasTray() const
{
    return true;
}

void SystrayTrayHost::openSettings()
{
    Q_EMIT _tray->openSettings();
}

void SystrayTrayHost::showConfloMessage(const QString &subject, const QString &message, const QString &token,
    const QString &messageId, AccountState *accountState)
{
    _tray->showConfloMessage(subject, message, messageId, token, AccountStatePtr(accountState));
}

void SystrayTrayHost::createCallDialog(const Activity &callNotification, AccountState *accountState)
{
    _tray->createCallDialog(callNotification, AccountStatePtr(accountState));
}

SystrayActivityHost::SystrayActivityHost(Systray *tray)
    : _tray(tray)
{
}

bool SystrayActivityHost::isAnyWindowOpen() const
{
    return _tray->isAnyWindowOpen();
}

void SystrayActivityHost::openUrlInBrowser(const QUrl &url)
{
    _tray->openUrlInBrowser(url);
}

void SystrayActivityHost::createResolveConflictsDialog(const ActivityList &conflicts)
{
    _tray->createResolveConflictsDialog(conflicts);
}

SystrayEditLocallyHost::SystrayEditLocallyHost(Systray *tray)
    : _tray(tray)
{
}

void SystrayEditLocallyHost::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    _tray->createEditFileLocallyLoadingDialog(fileName);
}

void SystrayEditLocallyHost::destroyEditFileLocallyLoadingDialog()
{
    _tray->destroyEditFileLocallyLoadingDialog();
}

void SystrayEditLocallyHost::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    _tray->showMessage(title, message, icon);
}

SystrayHosts::SystrayHosts(Systray *tray)
    : _windowHost(tray)
    , _trayHost(tray)
    , _activityHost(tray)
    , _editLocallyHost(tray)
{
    TrayWindowHost::setInstance(&_windowHost);
    TrayHost::setInstance(&_trayHost);
    ActivityHost::setInstance(&_activityHost);
    EditLocallyHost::setInstance(&_editLocallyHost);
}

// Each host's own destructor takes it out again where it is still the installed one.
SystrayHosts::~SystrayHosts()
{
    if (TrayWindowHost::instance() == &_windowHost) {
        TrayWindowHost::setInstance(nullptr);
    }
}

} // namespace Quarn
