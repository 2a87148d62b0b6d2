/*
 * Builds and pops up the tray's menu and the menu of a single account as QMenus of a fixed width,
 * with texts elided to fit. Showing either one first closes the menu registered in shownMenu, and
 * a menu deletes itself after hiding. Account menus are filled from the user model when built;
 * opening one for a connected account asks the model for a new activity preview. Entries remember
 * an account by its row in the model, so the tray's menu is rebuilt as a whole when rows come or
 * go.
 */
#include "nativetraymenu.h"

#include "accountmanager.h"
#include "nativetraymenuicons.h"
#include "theme.h"
#include "trayaccountappsmodel.h"
#include "usermodel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QTextDocument>
#include <QTimer>

namespace Quarn {

namespace {

using namespace TrayMenuIcons;
using NativeTrayMenu::entryTextWidth;
using NativeTrayMenu::submenuTextWidth;

// Holds the one top-level menu that is registered as open. The QPointer turns null by itself when
// the menu is deleted, so a null test is all a caller needs.
QPointer<QMenu> &shownMenu()
{
    static QPointer<QMenu> menu;
    return menu;
}

// Whether a submenu was last filled for a connected account.
constexpr auto builtConnectedProperty = "vorlanBuiltConnected";
// The smallest width left to an entry's own text beside its date.
constexpr int minimumDatedTextWidth = 32;

// The context is given by the caller, so an entry here can share the translation of a text that
// belongs to another class or QML file.
QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

// Menu texts come from the server too: an ampersand is shown, never taken as a mnemonic.
QString asMenuText(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Tool tips would take a text that looks like markup as rich text: always shown as it is.
QString asToolTip(const QString &text)
{
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// The width an entry's text has in the menu: what the style leaves of the menu's width beside the frame, the
// icon column, the margins and (submenu) the arrow; at most the given width. Entries are as wide as the widest,
// and one wider than the menu would have its end and arrow cut off.
int textRoom(const QMenu *menu, bool submenu, int atMost)
{
    const auto *style = menu->style();
    QStyleOptionMenuItem option;
    option.initFrom(menu);
    option.menuItemType = submenu ? QStyleOptionMenuItem::SubMenu : QStyleOptionMenuItem::Normal;
    option.maxIconWidth = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu) + 4;
    option.font = menu->font();
    option.fontMetrics = QFontMetrics(menu->font());
    const auto height = std::max(option.fontMetrics.height(), option.maxIconWidth);
    // Measured with a text as wide as the menu: a style may give a short entry a width of its own.
    const auto probe = NativeTrayMenu::menuWidth;
    // The style answers with the width of a whole entry; less the probe, that is what it adds
    // around the text. If menuWidth were 300, the answer 350 and the frame 2, the additions would
    // be 50 and the text would get 300 - 2 - 50 - 1 = 247 pixels, or atMost if that is smaller.
    const auto entry
        = style->sizeFromContents(QStyle::CT_MenuItem, &option, QSize(probe, height), menu).width() - probe;
    const auto frame = 2
        * (style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu)
            + style->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu));
    // A pixel to spare: the menu measures a text's bounding box, the elision its advance.
    return std::min(atMost, NativeTrayMenu::menuWidth - frame - entry - 1);
}

// textRoom calculates with this fixed width, so a menu must be prepared before it is shown. QMenu
// hides tool tips unless told otherwise, and they are where a shortened entry shows its full text.
void prepareMenu(QMenu *menu)
{
    menu->setFixedWidth(NativeTrayMenu::menuWidth);
    menu->setToolTipsVisible(true);
}

void clearMenu(QMenu *menu)
{
    // QMenu::clear does not delete submenus: each is a child of the menu and owns its own menu
    // action. They are collected and deleted here, or every refill would leave the old ones
    // behind, still connected to the user model.
    const auto submenus = menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    menu->clear();
    qDeleteAll(submenus);
}

void setLabel(QAction *action, const QString &label, const QString &fullText)
{
    // Ampersands are doubled only now, after eliding, so that the width was measured on the text
    // as drawn: "R&D" is set as "R&&D" and shows as "R&D".
    action->setText(asMenuText(label));
    // The two differ only when the label was shortened; then the tool tip carries the whole text.
    if (label != fullText) {
        action->setToolTip(asToolTip(fullText));
    }
}

// The menu owns the returned action and deletes it in the next clearMenu, so no caller may keep it
// beyond a refill.
QAction *addEntry(QMenu *menu, const QIcon &icon, const QString &text)
{
    auto *action = menu->addAction(QString());
    if (!icon.isNull()) {
        action->setIcon(icon);
    }
    setLabel(action,
        QFontMetrics(menu->font()).elidedText(text, Qt::ElideRight, textRoom(menu, false, entryTextWidth)), text);
    return action;
}

QMenu *addSubmenu(QMenu *menu, const QIcon &icon, const QString &text)
{
    // The menu must be the direct parent: clearMenu finds the submenus to delete among the menu's
    // direct children.
    auto *submenu = new QMenu(menu);
    auto *action = submenu->menuAction();
    if (!icon.isNull()) {
        action->setIcon(icon);
    }
    setLabel(action,
        QFontMetrics(menu->font()).elidedText(text, Qt::ElideRight, textRoom(menu, true, submenuTextWidth)), text);
    menu->addAction(action);
    return submenu;
}

// A header is an ordinary entry that is disabled, so it can be read but not chosen.
void addSectionHeader(QMenu *menu, const QString &text)
{
    auto *action = addEntry(menu, {}, text);
    action->setEnabled(false);
    action->setIconVisibleInMenu(false);
}

// The entry's text with its date after it; a long text is shortened so that the date stays whole.
QString datedLabel(const QMenu *menu, const QString &text, const QString &date, int width)
{
    const QFontMetrics metrics(menu->font());
    const auto full = date.isEmpty() ? text : text + QStringLiteral(" - ") + date;
    if (text.isEmpty() || date.isEmpty()) {
        return metrics.elidedText(full, Qt::ElideRight, width);
    }
    const auto suffix = QStringLiteral(" - ") + date;
    // The date is taken off first and the text gets the rest: of 240 pixels, a suffix of 60 leaves
    // 180. A suffix of 220 would leave 20, and there the minimum gives the text 32.
    const auto textWidth = std::max(minimumDatedTextWidth, width - metrics.horizontalAdvance(suffix));
    return metrics.elidedText(text, Qt::ElideRight, textWidth) + suffix;
}

// Joins text and date exactly as datedLabel does. setLabel compares the two results, and a
// different join would give a tool tip to entries that were not shortened.
QString datedFullText(const QString &text, const QString &date)
{
    return date.isEmpty() ? text : text + QStringLiteral(" - ") + date;
}

QAction *addDatedAction(QMenu *menu, const QIcon &icon, const QString &text, const QString &date)
{
    auto *action = menu->addAction(QString());
    if (!icon.isNull()) {
        action->setIcon(icon);
    }
    setLabel(action, datedLabel(menu, text, date, textRoom(menu, false, entryTextWidth)), datedFullText(text, date));
    return action;
}

QMenu *addDatedMenu(QMenu *menu, const QIcon &icon, const QString &text, const QString &date)
{
    auto *submenu = new QMenu(menu);
    auto *action = submenu->menuAction();
    if (!icon.isNull()) {
        action->setIcon(icon);
    }
    setLabel(action, datedLabel(menu, text, date, textRoom(menu, true, submenuTextWidth)), datedFullText(text, date));
    menu->addAction(action);
    return submenu;
}

// Runs what an entry does. The tray outlives every menu it shows.
template<typename Function> void onTriggered(QAction *action, TrayHost *host, Function function)
{
    // The action is sender and context at once, so the connection ends with it. The host is handed
    // over on the click; the functions themselves capture only values such as a row or a URL,
    // nothing that a rebuild of the menu could delete.
    QObject::connect(action, &QAction::triggered, action, [host, function] { function(host); });
}

void openSettingsLater(TrayHost *host)
{
    closeNativeTrayMenu();
    // The request runs from the event loop, after the click and the closing of the menu have been
    // handled. Its context is the application, not the action, because the action may be gone with
    // its menu by then.
    QTimer::singleShot(0, QCoreApplication::instance(), [host] { host->requestSettings(); });
}

void addLocalFolderEntry(QMenu *menu, TrayHost *host, int userIndex, const QSize &size, const QPalette &palette)
{
    auto *entry = addEntry(menu, tintedBlackThemeIcon(QStringLiteral("folder.svg"), size, palette),
        tr("TrayFoldersMenuButton", "Local folder"));
    onTriggered(entry, host, [userIndex](TrayHost *host) {
        closeNativeTrayMenu();
        auto *model = host->userModel();
        if (!model) {
            return;
        }
        // The folder call takes no row and works on the current user, so the account is made
        // current first. It stays the current one afterwards.
        model->setCurrentUserId(userIndex);
        if (const auto *user = model->currentUser(); user && user->hasLocalFolder()) {
            model->openCurrentAccountLocalFolder();
        }
    });
}

void addSyncControlAction(QMenu *menu, TrayHost *host, bool pause, const QSize &size, const QPalette &palette)
{
    auto *action = addEntry(menu,
        tintedThemeIcon(pause ? QStringLiteral("pause.svg") : QStringLiteral("play.svg"), size, palette),
        pause ? TrayHost::pauseSyncText(host->severalSyncFolders())
              : TrayHost::resumeSyncText(host->severalSyncFolders()));
    // Both entries can be in the menu at the same time. The object names tell them apart whatever
    // the language of their texts.
    action->setObjectName(pause ? QStringLiteral("trayPauseSyncAction") : QStringLiteral("trayResumeSyncAction"));
    onTriggered(action, host, [pause](TrayHost *host) {
        closeNativeTrayMenu();
        host->setSyncIsPaused(pause);
    });
}

void showActivities(TrayHost *host, int userIndex)
{
    closeNativeTrayMenu();
    host->showActivitiesWindow(userIndex);
}

void addNotificationActions(
    QMenu *submenu, TrayHost *host, int userIndex, int activityIndex, const QVariantList &actions)
{
    for (const auto &value : actions) {
        const auto action = value.toMap();
        const auto label = action.value(QStringLiteral("label")).toString();
        if (label.isEmpty()) {
            continue;
        }
        auto *entry = addEntry(submenu, {}, label);
        const auto actionType = action.value(QStringLiteral("actionType")).toString();
        // The index comes from the model's data and is not counted in this loop: actions without a
        // label are skipped, and a count of the entries added would then point at the wrong
        // action.
        const auto actionIndex = action.value(QStringLiteral("actionIndex")).toInt();
        onTriggered(entry, host, [userIndex, activityIndex, actionType, actionIndex](TrayHost *host) {
            if (actionType == QLatin1String("dismiss")) {
                if (auto *model = host->userModel()) {
                    model->dismissNotification(userIndex, activityIndex);
                }
            } else if (actionType == QLatin1String("openActivities")) {
                showActivities(host, userIndex);
            } else {
                closeNativeTrayMenu();
                if (auto *model = host->userModel()) {
                    model->triggerNotificationAction(userIndex, activityIndex, actionIndex);
                }
            }
        });
    }
}

// Without notifications the section leaves no trace, neither header nor separator, unlike the
// recent activities, whose header is always there.
void addNotificationsSection(QMenu *menu, TrayHost *host, int userIndex, const QVariantList &entries)
{
    if (entries.isEmpty()) {
        return;
    }
    addSectionHeader(menu, tr("TrayAccountPopup", "Notifications"));
    for (const auto &value : entries) {
        const auto entry = value.toMap();
        const auto title = entry.value(QStringLiteral("title")).toString();
        if (title.isEmpty()) {
            continue;
        }
        const auto subtitle = entry.value(QStringLiteral("subtitle")).toString();
        // Both values go into one arg call. With two chained calls, a title that holds "%1" itself
        // would have the subtitle put into it.
        const auto text = subtitle.isEmpty() ? title : QStringLiteral("%1: %2").arg(title, subtitle);
        const auto date = entry.value(QStringLiteral("dateTime")).toString();
        const auto actions = entry.value(QStringLiteral("actions")).toList();
        const auto opensSettings = entry.value(QStringLiteral("opensSettings")).toBool();
        const auto open = [userIndex, opensSettings](TrayHost *host) {
            if (opensSettings) {
                openSettingsLater(host);
            } else {
                showActivities(host, userIndex);
            }
        };
        if (!actions.isEmpty()) {
            // An entry that opens a submenu does nothing else when clicked, so what a plain entry
            // would do on a click is offered as "Open" at the top of the submenu.
            auto *submenu = addDatedMenu(menu, activityIcon(entry), text, date);
            prepareMenu(submenu);
            onTriggered(addEntry(submenu, {}, tr("TrayAccountPopup", "Open")), host, open);
            submenu->addSeparator();
            addNotificationActions(
                submenu, host, userIndex, entry.value(QStringLiteral("activityIndex")).toInt(), actions);
        } else {
            onTriggered(addDatedAction(menu, activityIcon(entry), text, date), host, open);
        }
    }
    menu->addSeparator();
}

void addRecentActivitySection(
    QMenu *menu, TrayHost *host, int userIndex, const QVariantList &entries, const QSize &size, const QPalette &palette)
{
    addSectionHeader(menu, tr("TrayAccountPopup", "Recent activity"));
    // Each activity and the "More activity…" entry lead to the same place, the account's
    // activities window; no single activity is picked out there.
    const auto open = [userIndex](TrayHost *host) { showActivities(host, userIndex); };
    if (entries.isEmpty()) {
        auto *none = addEntry(menu, tintedBlackThemeIcon(QStringLiteral("activity.svg"), size, palette),
            tr("TrayAccountPopup", "No recent activity"));
        none->setEnabled(false);
    }
    for (const auto &value : entries) {
        const auto entry = value.toMap();
        const auto subtitle = entry.value(QStringLiteral("subtitle")).toString();
        if (subtitle.isEmpty()) {
            continue;
        }
        onTriggered(addDatedAction(menu, activityIcon(entry), subtitle, entry.value(QStringLiteral("dateTime")).toString()),
            host, open);
    }
    onTriggered(addEntry(menu, {}, tr("TrayAccountPopup", "More activity…")), host, open);
}

} // namespace

// Returns true only if a menu was popped up. On Wayland the result is false although the host's
// window was shown instead.
bool showNativeTrayMenu(TrayHost *host, const QRect &trayIconGeometry, TrayHost::WindowPosition position)
{
    if (!host) {
        return false;
    }
    // A Wayland client can neither place a window at a global position nor rely on the global
    // cursor position, and nativeTrayMenuPosition needs both.
    if (NativeTrayMenu::isWaylandSession()) {
        host->showWindow(TrayHost::WindowPosition::Default);
        return false;
    }
    // Must come before the new menu is registered: closing runs the old menu's aboutToHide
    // handler, and once shownMenu points elsewhere nothing here could close the old one any more.
    closeNativeTrayMenu();
    auto *menu = new QMenu;
    shownMenu() = menu;
    NativeTrayMenu::buildNativeTrayMenu(menu, host);
    // An account that comes or goes while the menu is open is in it, or out of it, at once.
    if (auto *model = host->userModel()) {
        const auto rebuild = [menu, host] { NativeTrayMenu::buildNativeTrayMenu(menu, host); };
        // Queued, so that the rebuild starts after the model has finished its change and does not
        // delete submenus in the middle of a signal. The menu is the context: a rebuild still
        // waiting when the menu is deleted is dropped.
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, menu, rebuild, Qt::QueuedConnection);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, menu, rebuild, Qt::QueuedConnection);
        QObject::connect(model, &QAbstractItemModel::modelReset, menu, rebuild, Qt::QueuedConnection);
    }
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, host] {
        // By now another menu may be registered, and its entry must not be cleared.
        if (shownMenu() == menu) {
            shownMenu() = nullptr;
        }
        host->setIsOpen(false);
        // QMenu hides before it triggers the chosen action. Deleting the menu at once would
        // destroy that action before its function has run.
        menu->deleteLater();
    });
    // The position depends on the menu's size, so it is worked out only after the menu was filled.
    // popup returns at once, while the menu is still open.
    menu->popup(NativeTrayMenu::nativeTrayMenuPosition(menu, trayIconGeometry, position));
    return true;
}

bool showAccountMenu(TrayHost *host, int userIndex, const QPoint &position)
{
    if (!host || !host->userModel() || userIndex < 0 || userIndex >= host->userModel()->rowCount()) {
        return false;
    }
    closeNativeTrayMenu();
    auto *menu = new QMenu;
    shownMenu() = menu;
    // Filled here from what the model already holds. popup then emits aboutToShow, which calls
    // buildAccountMenu again with onShow set; that connection must therefore be made before popup.
    NativeTrayMenu::buildAccountMenu(menu, host, userIndex, false);
    // The account's newest activities and notifications come in while it is open, as in the tray's menu.
    QObject::connect(menu, &QMenu::aboutToShow, menu,
        [menu, host, userIndex] { NativeTrayMenu::buildAccountMenu(menu, host, userIndex, true); });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        if (shownMenu() == menu) {
            shownMenu() = nullptr;
        }
        menu->deleteLater();
    });
    menu->popup(position);
    return true;
}

// Does nothing when no menu is registered, so every entry may call it. After an ordinary click
// that is the usual case, as QMenu has already hidden itself. Closing also leads to the menu's
// deletion, through its aboutToHide handler.
void closeNativeTrayMenu()
{
    if (auto menu = shownMenu()) {
        menu->close();
    }
}

namespace NativeTrayMenu {

QMenu *currentMenu()
{
    return shownMenu();
}

void buildNativeTrayMenu(QMenu *menu, TrayHost *host)
{
    // Preparing and clearing first lets the same menu be filled again while it is open, as the row
    // signals do.
    prepareMenu(menu);
    clearMenu(menu);
    if (!host) {
        return;
    }
    const auto size = menuIconSize(menu);
    const auto palette = menuPalette(menu);
    if (auto *model = host->userModel(); model && model->rowCount() > 0) {
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto index = model->index(row);
            const auto title = QStringLiteral("%1 (%2)").arg(
                index.data(UserModel::NameRole).toString(), index.data(UserModel::ServerRole).toString());
            const auto image = model->iconImage(row);
            auto *submenu = addSubmenu(
                menu, image.isNull() ? Theme::instance()->applicationIcon() : QIcon(QPixmap::fromImage(image)), title);
            prepareMenu(submenu);
            buildAccountMenu(submenu, host, row, false);
            QObject::connect(submenu, &QMenu::aboutToShow, submenu,
                [submenu, host, row] { buildAccountMenu(submenu, host, row, true); });
            // The submenu is the context, so the connection ends when clearMenu deletes it.
            QObject::connect(model, &QAbstractItemModel::dataChanged, submenu,
                [submenu, host, row](
                    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                    const auto touched = roles.isEmpty() || roles.contains(UserModel::RecentActivitiesRole)
                        || roles.contains(UserModel::TrayNotificationsRole) || roles.contains(UserModel::IsConnectedRole);
                    // Qt reports changed rows as a range and all roles as an empty list. A change
                    // of rows 1 to 3 refills the visible submenu of row 2, but not that of row 4;
                    // a hidden submenu is left alone.
                    if (submenu->isVisible() && topLeft.row() <= row && row <= bottomRight.row() && touched) {
                        // Filled with onShow false on purpose: with true, a connected account
                        // would ask for its preview again, and a reply that changes the model
                        // would lead back here without end.
                        buildAccountMenu(submenu, host, row, false);
                    }
                });
        }
        menu->addSeparator();
    }
    // Another account can be set up while accounts exist, too.
    auto *add = addEntry(menu, tintedThemeIcon(QStringLiteral("add.svg"), size, palette), tr("Quarn::Systray", "Add account"));
    onTriggered(add, host, [](TrayHost *host) {
        closeNativeTrayMenu();
        host->requestAccountWizard();
    });
    switch (host->syncControlState()) {
    case TrayHost::SyncControlState::Pause:
        addSyncControlAction(menu, host, true, size, palette);
        break;
    case TrayHost::SyncControlState::Resume:
        addSyncControlAction(menu, host, false, size, palette);
        break;
    case TrayHost::SyncControlState::PauseAndResume:
        addSyncControlAction(menu, host, true, size, palette);
        addSyncControlAction(menu, host, false, size, palette);
        break;
    case TrayHost::SyncControlState::Unavailable:
        break;
    }
    onTriggered(addEntry(menu, tintedThemeIcon(QStringLiteral("settings.svg"), size, palette), tr("Quarn::Systray", "Settings")),
        host, openSettingsLater);
    onTriggered(addEntry(menu, tintedThemeIcon(QStringLiteral("close.svg"), size, palette), TrayHost::quitText()), host,
        [](TrayHost *host) {
            closeNativeTrayMenu();
            host->requestShutdown();
        });
}

// With onShow false, the menu is emptied and filled from the model. With true, it is about to
// open: a connected account's menu is kept and only a new preview is asked for, while an offline
// account's is filled anew. A row that does not exist leaves the menu empty in the first case and
// untouched in the second.
void buildAccountMenu(QMenu *menu, TrayHost *host, int userIndex, bool onShow)
{
    if (!onShow) {
        prepareMenu(menu);
        clearMenu(menu);
    }
    auto *model = host ? host->userModel() : nullptr;
    if (!model || userIndex < 0 || userIndex >= model->rowCount()) {
        return;
    }
    const auto index = model->index(userIndex);
    const auto connected = index.data(UserModel::IsConnectedRole).toBool();
    const auto canLogout = index.data(UserModel::CanLogoutRole).toBool();
    if (onShow && connected) {
        // A submenu filled while the account was still offline is filled anew before it opens.
        if (menu->property(builtConnectedProperty).toBool()) {
            model->fetchActivityPreview(userIndex);
            return;
        }
        buildAccountMenu(menu, host, userIndex, false);
        model->fetchActivityPreview(userIndex);
        return;
    }
    const auto size = menuIconSize(menu);
    const auto palette = menuPalette(menu);
    // Kept on the menu itself, since each account's menu has its own state. On the next opening it
    // shows whether the entries still are those of an offline account.
    menu->setProperty(builtConnectedProperty, connected);
    if (!connected) {
        if (onShow) {
            // On opening, nothing has been cleared yet, and the entries of a formerly connected
            // account would stay above the offline ones.
            clearMenu(menu);
        }
        addLocalFolderEntry(menu, host, userIndex, size, palette);
        if (canLogout) {
            menu->addSeparator();
            onTriggered(addEntry(menu, {}, tr("Quarn::AccountSettings", "Log in")), host, [userIndex](TrayHost *host) {
                closeNativeTrayMenu();
                if (auto *model = host->userModel()) {
                    model->login(userIndex);
                }
            });
        }
        return;
    }

    // An account without an alert gives an empty map and so an empty title, and no entry is added.
    const auto alertTitle = index.data(UserModel::AccountAlertRole).toMap().value(QStringLiteral("title")).toString();
    if (!alertTitle.isEmpty()) {
        onTriggered(addEntry(menu, colorAwareThemeIcon(QStringLiteral("warning.svg")),
                        tr("TrayAccountPopup", "Resolve: %1").arg(alertTitle)),
            host, [userIndex](TrayHost *host) { showActivities(host, userIndex); });
    }
    if (index.data(UserModel::ServerHasUserStatusRole).toBool()) {
        addSectionHeader(menu, tr("TrayAccountPopup", "User status"));
        const auto status = index.data(UserModel::StatusRole).value<UserStatus::OnlineStatus>();
        auto *entry = addEntry(menu, iconFromUrl(index.data(UserModel::StatusIconRole).toUrl()),
            userStatusText(status, index.data(UserModel::StatusMessageRole).toString()));
        onTriggered(entry, host, [userIndex](TrayHost *host) {
            closeNativeTrayMenu();
            host->showUserStatusWindow(userIndex);
        });
    }
    // QMenu does not draw a separator that has nothing before it, so this one needs no condition
    // for an account with neither alert nor status.
    menu->addSeparator();
    addLocalFolderEntry(menu, host, userIndex, size, palette);
    if (index.data(UserModel::AssistantEnabledRole).toBool()) {
        onTriggered(addEntry(menu, tintedBlackThemeIcon(QStringLiteral("bm-assistant-app.svg"), size, palette),
                        tr("MainWindow", "Assistant")),
            host, [userIndex](TrayHost *host) {
                closeNativeTrayMenu();
                host->showAssistantWindow(userIndex);
            });
    }
    onTriggered(addEntry(menu, tintedBlackThemeIcon(QStringLiteral("search.svg"), size, palette),
                    tr("TrayAccountPopup", "Search")),
        host, [userIndex](TrayHost *host) {
            closeNativeTrayMenu();
            host->showSearchWindow(userIndex);
        });
    auto *apps = addSubmenu(menu, tintedBlackThemeIcon(QStringLiteral("more-apps.svg"), size, palette),
        tr("TrayWindowHeader", "Apps"));
    prepareMenu(apps);
    // buildAppsMenu fills the submenu and tells whether there are apps; without any, the entry
    // stays visible but cannot be opened.
    apps->menuAction()->setEnabled(buildAppsMenu(apps, host, userIndex));
    menu->addSeparator();
    addNotificationsSection(menu, host, userIndex, index.data(UserModel::TrayNotificationsRole).toList());
    addRecentActivitySection(menu, host, userIndex, index.data(UserModel::RecentActivitiesRole).toList(), size, palette);
}

bool buildAppsMenu(QMenu *menu, TrayHost *host, int userIndex)
{
    prepareMenu(menu);
    clearMenu(menu);
    auto *apps = TrayAccountAppsModel::instance();
    // The apps model is one shared instance that shows one account at a time. Its data is copied
    // into the entries right here, because filling the next account's menu points it at another
    // account.
    apps->setUserId(userIndex);
    const auto rows = apps->rowCount();
    const auto accounts = AccountManager::instance()->accounts();
    // The row of the user model is also used as the position in the account manager's list, so
    // both must keep the same order. A row outside the list gives an empty state.
    const auto accountState = userIndex >= 0 && userIndex < accounts.size() ? accounts.at(userIndex) : AccountStatePtr();
    const auto size = menuIconSize(menu);
    const auto palette = menuPalette(menu);
    for (int row = 0; row < rows; ++row) {
        const auto index = apps->index(row);
        const auto url = index.data(TrayAccountAppsModel::UrlRole).toUrl();
        const QUrl iconUrl(index.data(TrayAccountAppsModel::IconUrlRole).toString());
        auto icon = iconFromUrl(iconUrl);
        icon = icon.isNull() ? tintedBlackThemeIcon(QStringLiteral("more-apps.svg"), size, palette)
                             : retintIcon(icon, size, palette);
        auto *entry = addEntry(menu, icon, index.data(TrayAccountAppsModel::NameRole).toString());
        loadRemoteIcon(entry, accountState, iconUrl, size, palette);
        // The URL is captured, not the row: at the click the shared model may already hold another
        // account's apps.
        onTriggered(entry, host, [url](TrayHost *) {
            closeNativeTrayMenu();
            TrayAccountAppsModel::instance()->openAppUrl(url);
        });
    }
    if (menu->isEmpty()) {
        addEntry(menu, {}, tr("TrayAccountPopup", "No apps available"))->setEnabled(false);
    }
    return rows > 0;
}

QPoint nativeTrayMenuPosition(const QMenu *menu, const QRect &trayIconGeometry, TrayHost::WindowPosition position)
{
    const auto cursor = QCursor::pos();
    const auto usable = trayIconGeometry.isValid() && !trayIconGeometry.isNull();
    // The screen is that of the tray icon, else that of the cursor, else the primary one. Without
    // any screen the cursor's position is returned as it is.
    auto *screen = QGuiApplication::screenAt(cursor);
    if (usable) {
        if (auto *atIcon = QGuiApplication::screenAt(trayIconGeometry.center())) {
            screen = atIcon;
        }
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return cursor;
    }
    return menuPosition(
        screen->availableGeometry(), menu->sizeHint(), usable ? trayIconGeometry.center() : cursor, position);
}

// Example: in an area of 1920 x 1040 at the origin, a 300 x 400 menu is anchored at (1900, 1060).
// Centred on the anchor, x is 1750; the anchor lies in the lower half, so y is 1039 + 1 - 400 =
// 640. The right end, 2050, is past the area, so x becomes 1620.
QPoint menuPosition(
    const QRect &availableGeometry, const QSize &menuSize, const QPoint &anchor, TrayHost::WindowPosition position)
{
    const auto &area = availableGeometry;
    const auto w = menuSize.width();
    const auto h = menuSize.height();
    int x = 0;
    int y = 0;
    if (position == TrayHost::WindowPosition::Center) {
        x = area.center().x() - w / 2;
        y = area.center().y() - h / 2;
    } else {
        x = anchor.x() - w / 2;
        // QRect::bottom() is the last row inside the area, top + height - 1; hence the 1 added
        // here and in the checks below.
        y = anchor.y() < area.center().y() ? area.top() : area.bottom() + 1 - h;
    }
    if (x + w > area.right() + 1) {
        x = area.right() - w + 1;
    }
    // Left and top are checked last and so win for a menu larger than the area: 2000 wide in 1920,
    // x first becomes -80 and then 0, and the menu's beginning stays visible.
    if (x < area.left()) {
        x = area.left();
    }
    if (y + h > area.bottom() + 1) {
        y = area.bottom() - h + 1;
    }
    if (y < area.top()) {
        y = area.top();
    }
    return { x, y };
}

QString userStatusText(UserStatus::OnlineStatus status, const QString &message)
{
    // The user's own message goes before the name of the status; one of white space only counts as
    // none.
    if (const auto trimmed = message.trimmed(); !trimmed.isEmpty()) {
        return trimmed;
    }
    switch (status) {
    case UserStatus::OnlineStatus::DoNotDisturb:
        return tr("UserStatusWindow", "Do not disturb");
    case UserStatus::OnlineStatus::Away:
        return tr("UserStatusWindow", "Away");
    case UserStatus::OnlineStatus::Busy:
        return tr("UserStatusWindow", "Busy");
    case UserStatus::OnlineStatus::Offline:
        return tr("Quarn::SyncStatusSummary", "Offline");
    case UserStatus::OnlineStatus::Invisible:
        return tr("UserStatusWindow", "Invisible");
    // Online leaves the switch for the common return, which also serves a value outside the
    // enumeration.
    case UserStatus::OnlineStatus::Online:
        break;
    }
    return tr("UserStatusWindow", "Online");
}

bool isWaylandSession()
{
    // This asks for the platform plugin Qt runs on, whose name may have an addition, as in
    // "wayland-egl". A program running through XWayland reports "xcb" and gets the native menu.
    return QGuiApplication::platformName().contains(QLatin1String("wayland"), Qt::CaseInsensitive);
}

} // namespace NativeTrayMenu

} // namespace Quarn
