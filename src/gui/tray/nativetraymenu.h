#pragma once

#include "trayhost.h"
#include "userstatusconnector.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariantList>

class QMenu;

namespace Quarn {

// The menu that opens next to the tray icon when it is clicked: one submenu per account (its alert, online
// status, local folder, assistant, search, web apps, newest notifications with their actions, recent activity),
// then "Add account", pause and resume of all folders, "Settings" and "Quit". At most one is shown at a time; it
// is built anew on every showing and deletes itself once hidden. GUI thread only.

// Pops the menu up beside the tray icon (Center: in the middle of the screen). False when nothing is shown: no
// host, or a Wayland session, where the host's window is shown instead.
bool showNativeTrayMenu(TrayHost *host, const QRect &trayIconGeometry,
    TrayHost::WindowPosition position = TrayHost::WindowPosition::Default);
// Pops one account's menu up at the position (global coordinates), as a window's account header asks for it: the
// same menu as the account's submenu of the tray's menu. False for an index of no account.
bool showAccountMenu(TrayHost *host, int userIndex, const QPoint &position);
// Closes the menu that is shown, if any.
void closeNativeTrayMenu();

// The pieces the menu is made of, for the tray's tests.
namespace NativeTrayMenu {

// Every menu and submenu is this wide; entry texts are elided to fit.
inline constexpr int menuWidth = 320;
inline constexpr int entryTextWidth = 280;
inline constexpr int submenuTextWidth = 262;

// The menu that is shown now, or null.
[[nodiscard]] QMenu *currentMenu();

// Fills the top-level menu from the host's accounts and state.
void buildNativeTrayMenu(QMenu *menu, TrayHost *host);
// Fills one account's submenu; onShow: the submenu is about to open (a connected account then asks for fresh
// previews instead of being rebuilt).
void buildAccountMenu(QMenu *menu, TrayHost *host, int userIndex, bool onShow);
// Fills the apps submenu of an account; true when the account has apps.
bool buildAppsMenu(QMenu *menu, TrayHost *host, int userIndex);

// Where the menu pops up for the tray icon's rectangle, on the screen under it (or under the cursor).
[[nodiscard]] QPoint nativeTrayMenuPosition(
    const QMenu *menu, const QRect &trayIconGeometry, TrayHost::WindowPosition position);
// The same arithmetic over a given screen area, menu size and anchor (the tray icon's centre or the cursor):
// hanging from the top for an anchor in the upper half, standing on the bottom otherwise, kept inside the area.
[[nodiscard]] QPoint menuPosition(
    const QRect &availableGeometry, const QSize &menuSize, const QPoint &anchor, TrayHost::WindowPosition position);

// The status message when there is one, else the name of the online status.
[[nodiscard]] QString userStatusText(UserStatus::OnlineStatus status, const QString &message);
[[nodiscard]] bool isWaylandSession();

} // namespace NativeTrayMenu

} // namespace Quarn
