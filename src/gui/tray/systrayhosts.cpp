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

SystrayMenuHost::SystrayMenuHost(Systray *tray)
    : _tray(tray)
{
    connect(this, &TrayMenuHost::openAccountWizard, tray, &Systray::openAccountWizard);
    connect(this, &TrayMenuHost::openSettings, tray, &Systray::openSettings);
    connect(this, &TrayMenuHost::shutdown, tray, &Systray::shutdown);
}

bool SystrayMenuHost::enableAddAccount() const
{
    return _tray->enableAddAccount();
}

TrayMenuHost::SyncControlState SystrayMenuHost::syncControlState() const
{
    // Both enumerations list the same values in the same order.
    return static_cast<SyncControlState>(_tray->syncControlState());
}

void SystrayMenuHost::setSyncIsPaused(bool paused)
{
    _tray->setSyncIsPaused(paused);
}

void SystrayMenuHost::setIsOpen(bool isOpen)
{
    _tray->setIsOpen(isOpen);
}

void SystrayMenuHost::showWindow(WindowPosition position)
{
    _tray->showWindow(static_cast<Systray::WindowPosition>(position));
}

void SystrayMenuHost::showActivitiesWindow(int userIndex)
{
    _tray->showActivitiesWindow(userIndex);
}

void SystrayMenuHost::showUserStatusWindow(int userIndex)
{
    _tray->showUserStatusWindow(userIndex);
}

void SystrayMenuHost::showAssistantWindow(int userIndex)
{
    _tray->showAssistantWindow(userIndex);
}

void SystrayMenuHost::showSearchWindow(int userIndex)
{
    _tray->showSearchWindow(userIndex);
}

SystrayHosts::SystrayHosts(Systray *tray)
    : _menuHost(tray)
    , _windowHost(tray)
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
