/*
 * Gives the tray menu its fallback behaviour in a process without a tray. Queries are answered
 * from the shared user model and the account registry, while requests to pause or to show a window
 * end in an info line in the log.
 */
#include "traymenuhost.h"

#include "accountmanager.h"
#include "usermodel.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcTrayMenuHost, "brelmont.gui.traymenu", QtInfoMsg)

TrayMenuHost::~TrayMenuHost() = default;

UserModel *TrayMenuHost::userModel() const
{
    return UserModel::instance();
}

bool TrayMenuHost::enableAddAccount() const
{
    // Read from the registry on each call, so the answer follows accounts being added or removed.
    return AccountManager::instance()->accounts().isEmpty();
}

TrayMenuHost::SyncControlState TrayMenuHost::syncControlState() const
{
    return SyncControlState::Unavailable;
}

void TrayMenuHost::setSyncIsPaused(bool paused)
{
    qCInfo(lcTrayMenuHost) << "No tray to pause or resume the folders:" << paused;
}

void TrayMenuHost::setIsOpen(bool isOpen)
{
    // Dropped without a log line, unlike the other requests: no open state is kept here.
    Q_UNUSED(isOpen)
}

void TrayMenuHost::showWindow(WindowPosition position)
{
    qCInfo(lcTrayMenuHost) << "No tray window to show" << position;
}

void TrayMenuHost::showActivitiesWindow(int userIndex)
{
    qCInfo(lcTrayMenuHost) << "No tray to show the activities of account" << userIndex;
}

void TrayMenuHost::showUserStatusWindow(int userIndex)
{
    qCInfo(lcTrayMenuHost) << "No tray to show the online status of account" << userIndex;
}

void TrayMenuHost::showAssistantWindow(int userIndex)
{
    qCInfo(lcTrayMenuHost) << "No tray to show the assistant of account" << userIndex;
}

void TrayMenuHost::showSearchWindow(int userIndex)
{
    qCInfo(lcTrayMenuHost) << "No tray to show the search of account" << userIndex;
}

} // namespace Quarn
