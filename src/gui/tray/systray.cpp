/*
 * Runs the desktop client's tray icon and the QML windows that belong to it. One instance exists,
 * made by createInstance before anyone calls instance. setTrayEngine must have run before a window
 * can open, since the openers load their components in that one engine and give up without it.
 * Activities, assistant and search windows are registered by account id and closed with their
 * account, while file details dialogs sit in a list that raiseFileDetailsDialogs tidies. Placement
 * is worked out by static functions over a PlacementInput snapshot, and pausing acts on the
 * folders straight from the menu.
 */
#include "systray.h"

#include "accountmanager.h"
#include "configfile.h"
#include "fileopener.h"
#include "folder.h"
#include "guiutility.h"
#include "registry.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "syncfolders.h"
#include "theme.h"
#include "tray/accountavatarimageprovider.h"
#include "tray/desktopnotificationbody.h"
#include "tray/imageprovider.h"
#include "tray/nativetraymenu.h"
#include "tray/syncstatussummary.h"
#include "tray/trayimageprovider.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "windowplacement.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>


namespace Quarn {

// Info is the lowest level on by default, so the qCDebug lines below stay silent until a logging
// rule turns them on.
Q_LOGGING_CATEGORY(lcSystray, "brelmont.gui.systray", QtInfoMsg)

namespace {
// Set by createInstance and cleared by the destructor, so exists answers correctly before the tray
// is made and after it is gone.
Systray *trayInstance = nullptr;

const QUrl activitiesWindowSource(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml"));
const QUrl assistantWindowSource(QStringLiteral("qrc:/qml/src/gui/tray/AssistantWindow.qml"));
const QUrl userStatusWindowSource(QStringLiteral("qrc:/qml/src/gui/UserStatusWindow.qml"));
const QUrl fileDetailsWindowSource(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"));
const QUrl fileActionsWindowSource(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml"));
const QUrl governanceLabelsDialogSource(QStringLiteral("qrc:/qml/src/gui/governance/GovernanceLabelsDialog.qml"));
const QUrl resolveConflictsDialogSource(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml"));
const QUrl callNotificationDialogSource(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"));
const QUrl editFileLocallyLoadingDialogSource(QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml"));
const QUrl encryptionTokenDiscoveryDialogSource(
    QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml"));
// The search window is a type of its own module, loaded by name.
const QByteArray searchWindowDocument = QByteArrayLiteral("import com.brelmont.desktopclient.search\nSearchWindow {}\n");

constexpr int notificationSpacing = 20;
constexpr int balloonMilliseconds = 10000;

void showRaiseActivate(QQuickWindow *window)
{
    window->show();
    window->raise();
    window->requestActivate();
    // Wayland lets the compositor decide, and it may keep the focus where it is.
    if (QGuiApplication::platformName().contains(QStringLiteral("wayland"), Qt::CaseInsensitive)) {
        qCInfo(lcSystray) << "Asked for the focus of" << window->title() << "- the compositor may refuse it";
    }
}

// The tray icon's centre and the taskbar's edge, or the corner of the rectangle that a position asks for. The
// corners lie on the rectangle itself, so that a screen right of or below another gets its own corner.
std::pair<QPoint, Systray::TaskBarPosition> anchorFor(
    const Systray::PlacementInput &input, Systray::NotificationPosition position, const QRect &rect)
{
    using P = Systray::NotificationPosition;
    using E = Systray::TaskBarPosition;
    // x + width instead of QRect::right, which is one less: a rectangle at 0 that is 1920 wide
    // gives 1920 here and 1919 there. The point serves only to choose a half of the screen, so the
    // extra pixel shifts no window.
    const auto right = rect.x() + rect.width();
    const auto bottom = rect.y() + rect.height();
    switch (position) {
    case P::TopLeft:
        return { rect.topLeft(), E::Top };
    case P::TopRight:
        return { QPoint(right, rect.y()), E::Top };
    case P::BottomLeft:
        return { QPoint(rect.x(), bottom), E::Bottom };
    case P::BottomRight:
        return { QPoint(right, bottom), E::Bottom };
    case P::Default:
        break;
    }
    // Only Default uses the real icon and taskbar; the corner positions pretend the taskbar lies
    // at the top or bottom, which makes the callers pick that corner.
    return { input.trayIconCenter, input.taskbarEdge };
}

// A component of the tray engine that loaded; warns with its error string (and, when asked, its list of
// errors) and gives false when it did not.
bool componentReady(QQmlComponent &component, bool listErrors)
{
    // A component that is still loading counts as a failure too, so sources have to load at once,
    // as the qrc ones and setData do.
    if (!component.isError() && component.isReady()) {
        return true;
    }
    qCWarning(lcSystray) << component.errorString();
    if (listErrors) {
        qCWarning(lcSystray) << component.errors();
    }
    return false;
}

// A new window of the tray from its component with the initial properties; null, with the warning and the
// created object and companion deleted later, when the object is not a window.
QQuickWindow *createTrayWindow(
    QQmlComponent &component, const QVariantMap &properties, const char *notWindowWarning, QObject *companion = nullptr)
{
    // The properties are set before creation completes, so the required ones among them are
    // satisfied. The new object belongs to the caller; without a parent it lives until something
    // deletes it.
    auto *object = component.createWithInitialProperties(properties);
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        qCWarning(lcSystray) << notWindowWarning;
        if (object) {
            object->deleteLater();
        }
        if (companion) {
            companion->deleteLater();
        }
    }
    return window;
}
} // namespace

// Has to run once, before the first call of instance, and stops the program on a second call.
// Deleting the tray is left to the caller.
Systray *Systray::createInstance(SyncFolders *folders)
{
    if (trayInstance) {
        // One tray icon, one set of tray windows: a second tray would answer the same clicks twice.
        qFatal("Systray::createInstance: the tray was made already");
    }
    trayInstance = new Systray(folders);
    return trayInstance;
}

Systray *Systray::instance()
{
    if (!trayInstance) {
        // No caller can go on without it: the program stops here rather than at the first use of null.
        qFatal("Systray::instance: the tray is asked for before the GUI root made it");
    }
    return trayInstance;
}

bool Systray::exists()
{
    return trayInstance != nullptr;
}

Systray::Systray(SyncFolders *folders)
    : QSystemTrayIcon(nullptr)
    , _folders(folders)
{
    TrayHost::setInstance(this);
    auto *accounts = AccountManager::instance();
    // The menu's first entry depends on whether accounts exist, so the menu is built anew whenever
    // one is added or removed.
    connect(accounts, &AccountManager::accountAdded, this, &Systray::setupContextMenu);
    connect(accounts, &AccountManager::accountRemoved, this, &Systray::setupContextMenu);
    connect(accounts, &AccountManager::accountRemoved, this, &Systray::closeWindowsOfAccount);
    setupContextMenu();
    // A newly added account opens no menu of itself: the tray's menu opens where the user clicks, when they click.
}

// The menu was made without a parent and setContextMenu does not take it over, so it is deleted
// here. Deleting null does nothing, which covers a tray that never got an engine.
Systray::~Systray()
{
    if (trayInstance == this) {
        trayInstance = nullptr;
    }
    delete _contextMenu.data();
    delete _trayEngine.data();
}

QQmlApplicationEngine *Systray::trayEngine() const
{
    return _trayEngine;
}

// Counts the popup and visible activities windows; assistant, search and file windows do not
// count. A closed activities window stays in the registry hidden, hence the visibility test, and
// an entry can be null.
bool Systray::isAnyWindowOpen() const
{
    if (_isOpen) {
        return true;
    }
    return std::any_of(_activitiesWindows.cbegin(), _activitiesWindows.cend(),
        [](const QPointer<QQuickWindow> &window) { return window && window->isVisible(); });
}

// --- folders ------------------------------------------------------------------------------------------------

namespace {
// The tray outlives the program's folders at the end: none then.
QList<Folder *> allFolders(const SyncFolders *folders)
{
    return folders ? folders->liveFolders() : QList<Folder *>();
}
} // namespace

// With three folders: none paused gives Pause, one or two give PauseAndResume, all three give
// Resume. No folders at all is tested first, because zero paused would otherwise read as Pause.
Systray::SyncControlState Systray::syncControlState() const
{
    const auto folders = allFolders(_folders);
    if (folders.isEmpty()) {
        return SyncControlState::Unavailable;
    }
    const auto paused = std::count_if(folders.cbegin(), folders.cend(), [](Folder *f) { return f->syncPaused(); });
    if (paused == 0) {
        return SyncControlState::Pause;
    }
    return paused == folders.size() ? SyncControlState::Resume : SyncControlState::PauseAndResume;
}

bool Systray::severalSyncFolders() const
{
    return allFolders(_folders).size() > 1;
}

// Touches only folders whose account the AccountManager knows. Resuming just clears the pause
// here; pausing also ends a run in progress.
void Systray::setPauseOnAllFolders(bool pause)
{
    QList<AccountState *> accounts;
    for (const auto &account : AccountManager::instance()->accounts()) {
        accounts << account.data();
    }
    for (auto *folder : allFolders(_folders)) {
        if (!accounts.contains(folder->accountState())) {
            continue;
        }
        // Marked paused before the run is ended, so the folder already counts as paused when its
        // run stops.
        folder->setSyncPaused(pause);
        if (pause) {
            folder->slotTerminateSync();
        }
    }
}

void Systray::slotPauseAllFolders()
{
    setPauseOnAllFolders(true);
}

void Systray::slotUnpauseAllFolders()
{
    setPauseOnAllFolders(false);
}

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    if (syncIsPaused) {
        slotPauseAllFolders();
    } else {
        slotUnpauseAllFolders();
    }
}

// --- properties ---------------------------------------------------------------------------------------------

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

// True also makes the placement functions return without moving anything, which leaves the place
// to the window manager.
bool Systray::useNormalWindow() const
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return true;
    }
    return ConfigFile().showMainDialogAsNormalWindow();
}

bool Systray::enableAddAccount() const
{
    return AccountManager::instance()->accounts().isEmpty();
}

UserModel *Systray::userModel() const
{
    return UserModel::instance();
}

// -1 stands for no account. showActivitiesWindow takes a negative index as the current user, so a
// caller has to test the result before passing it on there.
int Systray::userIndexForAccount(AccountState *account) const
{
    return account ? UserModel::instance()->findUserIdForAccount(account) : -1;
}

void Systray::requestSettings()
{
    Q_EMIT openSettings();
}

void Systray::requestAccountWizard()
{
    Q_EMIT openAccountWizard();
}

void Systray::requestShutdown()
{
    Q_EMIT shutdown();
}

void Systray::revealLocalPath(const QString &localPath)
{
    revealInFileManager(localPath);
}

// Announces every call, also one that changes nothing; showTrayPopup and hideWindow test _isOpen
// before they come here.
void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    Q_EMIT isOpenChanged();
}

// --- context menu -------------------------------------------------------------------------------------------

QMenu *Systray::contextMenuForTests() const
{
    return _contextMenu;
}

void Systray::setupContextMenu()
{
    // Deleted later, not now, so that a slot still running on behalf of the old menu can finish.
    if (_contextMenu) {
        _contextMenu->deleteLater();
    }
    _contextMenu = new QMenu;
    setContextMenu(_contextMenu);

    if (!AccountManager::instance()->accounts().isEmpty()) {
        _contextMenu->addAction(tr("Open %1 Desktop").arg(Theme::instance()->appName()), this, [this] {
            showActivitiesWindow(-1);
        });
    }
    // Another account can be added while accounts exist, too.
    _contextMenu->addAction(tr("Add account"), this, &Systray::openAccountWizard);
    // Both actions are kept in variables because the aboutToShow handler sets their text and
    // visibility afresh; the wording for a single folder is only a start.
    auto *pauseAction = _contextMenu->addAction(pauseSyncText(false), this, &Systray::slotPauseAllFolders);
    auto *resumeAction = _contextMenu->addAction(resumeSyncText(false), this, &Systray::slotUnpauseAllFolders);
    _contextMenu->addAction(tr("Settings"), this, &Systray::openSettings);
    _contextMenu->addAction(tr("Help"), this, &Systray::openHelp);
    _contextMenu->addAction(quitText(), this, &Systray::shutdown);

    // The menu is the context object, so the connection ends with it and never touches the actions
    // of a deleted menu. Direct delivery matters: the entries have to be right before the menu is
    // drawn.
    connect(_contextMenu, &QMenu::aboutToShow, _contextMenu,
        [this, pauseAction, resumeAction] { updateSyncControlActions(pauseAction, resumeAction); }, Qt::DirectConnection);
}

void Systray::updateSyncControlActions(QAction *pauseAction, QAction *resumeAction) const
{
    // With one folder paused and one not, both entries show; with no folders, neither does. The
    // wording follows the number of folders, not the number paused.
    const auto folders = allFolders(_folders);
    const auto anyPaused = std::any_of(folders.cbegin(), folders.cend(), [](Folder *f) { return f->syncPaused(); });
    const auto anyRunning = std::any_of(folders.cbegin(), folders.cend(), [](Folder *f) { return !f->syncPaused(); });
    const auto several = severalSyncFolders();

    pauseAction->setVisible(anyRunning);
    pauseAction->setEnabled(anyRunning);
    pauseAction->setText(pauseSyncText(several));
    resumeAction->setVisible(anyPaused);
    resumeAction->setEnabled(anyPaused);
    resumeAction->setText(resumeSyncText(several));
}

// --- popup, messages, browser -------------------------------------------------------------------------------

void Systray::showWindow(WindowPosition)
{
    Q_EMIT openSettings();
}

void Systray::showTrayPopup(WindowPosition position)
{
    if (_isOpen) {
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showWindow(position);
        return;
    }
    // _isOpen is set only when the menu did come up; setting it regardless would make the next
    // click return at the first test.
    if (showNativeTrayMenu(this, geometry(), position)) {
        setIsOpen(true);
    }
}

// Does nothing while the popup is closed, so the window functions call it without asking first.
void Systray::hideWindow()
{
    if (!_isOpen) {
        return;
    }
    closeNativeTrayMenu();
    setIsOpen(false);
}

void Systray::create()
{
    hideWindow();
    Q_EMIT activated(QSystemTrayIcon::Unknown);
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    // Server and chat text in the body shows as written, also where the desktop reads the body as markup.
    QSystemTrayIcon::showMessage(DesktopNotificationBody::bounded(title), DesktopNotificationBody::forDesktop(message),
        icon, balloonMilliseconds);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &)
{
    // The announcement only tells: its page is the updater's to offer, not a click on a balloon's.
    showMessage(title, message, QSystemTrayIcon::Information);
}

void Systray::showConfloMessage(
    const QString &title, const QString &message, const QString &, const QString &, const AccountStatePtr &)
{
    showMessage(title, message, QSystemTrayIcon::Information);
}

void Systray::openUrlInBrowser(const QUrl &url) const
{
    Utility::openBrowser(url);
}

// --- engine -------------------------------------------------------------------------------------------------

void Systray::setTrayEngine(QQmlApplicationEngine *trayEngine)
{
    // An earlier engine goes first. The engine passed in is only the parent of the one made here,
    // which therefore dies with it at the latest.
    delete _trayEngine.data();
    _trayEngine = new QQmlApplicationEngine(trayEngine);
    // Set before any QML is loaded, as Qt requires. The engine does not own the factory, so the
    // member has to outlive it; the destructor deletes the engine while the members still exist.
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    _trayEngine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));

    // The engine takes over the providers. Image URLs in QML refer to them by these names, so
    // changing a name here breaks the images there.
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    // The accounts' own avatars and the fallbacks load at once: a window that shows only those needs no loader
    // thread, which the engine would keep for the rest of the program's life.
    AccountAvatarImageProvider::installOn(_trayEngine);
    _trayEngine->addImageProvider(TrayImageProvider::providerName(), new TrayImageProvider);
}

// --- placement ----------------------------------------------------------------------------------------------

Systray::TaskBarPosition Systray::taskbarOrientation() const
{
    using namespace Utility;
    // StuckRects3 is asked first and StuckRects2 only when it is missing; without either key the
    // taskbar is taken to be at the bottom.
    auto key = QStringLiteral(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StuckRects3)");
    if (!registryKeyExists(HKEY_CURRENT_USER, key)) {
        key = QStringLiteral(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StuckRects2)");
    }
    if (!registryKeyExists(HKEY_CURRENT_USER, key)) {
        return TaskBarPosition::Bottom;
    }
    switch (registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Settings")).toInt()) {
    case 0:
        return TaskBarPosition::Left;
    case 1:
        return TaskBarPosition::Top;
    case 2:
        return TaskBarPosition::Right;
    default:
        return TaskBarPosition::Bottom;
    }
}

// Follows the mouse cursor, not the tray icon. When the cursor lies on no screen the primary one
// is used; that is null when there is no screen, so the functions that dereference the result test
// it.
QScreen *Systray::currentScreen() const
{
    if (auto *screen = QGuiApplication::screenAt(QCursor::pos())) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

QRect Systray::currentScreenRect() const
{
    const auto *screen = currentScreen();
    return screen ? screen->geometry() : QRect();
}

// Leaves out the taskbar and similar panels, unlike currentScreenRect. Without a screen both give
// an invalid rectangle.
QRect Systray::currentAvailableScreenRect() const
{
    const auto *screen = currentScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// A platform that does not report the icon's place gives an invalid rectangle; the mouse position
// then stands in for it.
QPoint Systray::calcTrayIconCenter() const
{
    const auto trayIconRect = geometry();
    if (trayIconRect.isValid()) {
        return trayIconRect.center();
    }
    auto *screen = currentScreen();
    return screen ? QCursor::pos(screen) : QCursor::pos();
}

// Reads the screen, the icon and the taskbar once, so that the static functions work on plain
// numbers and the same input gives the same place.
Systray::PlacementInput Systray::placementInput() const
{
    return { currentScreenRect(), currentAvailableScreenRect(), calcTrayIconCenter(), taskbarOrientation() };
}

QPoint Systray::computeNotificationReferencePoint(int spacing, NotificationPosition position) const
{
    return notificationReferencePoint(placementInput(), spacing, position);
}

QPoint Systray::computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const
{
    return notificationPosition(placementInput(), width, height, spacing, position);
}

QRect Systray::moveRectIntoScreen(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const
{
    return rectMovedIntoScreen(currentScreenRect(), spacing, topLeft, bottomRight);
}

// Finds the point where the notification's corner nearest the taskbar goes, spacing pixels inside
// the available area. With an area of 1920 x 1040 at 0,0, the icon at 1800,1060, a bottom taskbar
// and spacing 20, right is 1919 and bottom 1039, so the point is 1899,1019.
QPoint Systray::notificationReferencePoint(const PlacementInput &input, int spacing, NotificationPosition position)
{
    const auto &r = input.availableRect;
    const auto [center, edge] = anchorFor(input, position, r);
    qCDebug(lcSystray) << "screenRect:" << r << "taskbarScreenEdge:" << edge << "trayIconCenter:" << center;

    // The half along the taskbar decides the side: left or right for a top or bottom taskbar,
    // upper or lower for one at the side.
    const auto leftHalf = center.x() < r.center().x();
    const auto upperHalf = center.y() < r.center().y();
    switch (edge) {
    case TaskBarPosition::Bottom:
        return { leftHalf ? r.left() + spacing : r.right() - spacing, r.bottom() - spacing };
    case TaskBarPosition::Left:
        return { r.left() + spacing, upperHalf ? r.top() + spacing : r.bottom() - spacing };
    case TaskBarPosition::Top:
        return { leftHalf ? r.left() + spacing : r.right() - spacing, r.top() + spacing };
    case TaskBarPosition::Right:
        return { r.right() - spacing, upperHalf ? r.top() + spacing : r.bottom() - spacing };
    }
    return {};
}

QPoint Systray::notificationPosition(
    const PlacementInput &input, int width, int height, int spacing, NotificationPosition position)
{
    const auto p = notificationReferencePoint(input, spacing, position);
    const auto &s = input.screenRect;
    const auto [center, edge] = anchorFor(input, position, s);
    const auto leftHalf = center.x() < s.center().x();
    const auto upperHalf = center.y() < s.center().y();

    // Turns the point into a top left corner by subtracting width or height where the window lies
    // left of or above it. Going on with the point 1899,1019 and a window of 400 x 300, the corner
    // is 1499,719.
    QPoint topLeft;
    switch (edge) {
    case TaskBarPosition::Bottom:
        topLeft = leftHalf ? QPoint(p.x(), p.y() - height) : QPoint(p.x() - width, p.y() - height);
        break;
    case TaskBarPosition::Left:
        topLeft = upperHalf ? p : QPoint(p.x(), p.y() - height);
        break;
    case TaskBarPosition::Top:
        topLeft = leftHalf ? p : QPoint(p.x() - width, p.y());
        break;
    case TaskBarPosition::Right:
        topLeft = upperHalf ? QPoint(p.x() - width, p.y()) : QPoint(p.x() - width, p.y() - height);
        break;
    }
    // Made from two points, of which the second is inclusive, so the rectangle is one pixel wider
    // and higher than the window: 401 x 301 for one of 400 x 300. Only its top left corner is used
    // in the end.
    const QRect reference(topLeft, topLeft + QPoint(width, height));
    const auto adjusted = rectMovedIntoScreen(s, spacing, reference.topLeft(), reference.bottomRight());
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge << "screenRect:" << s << "windowRect (reference)" << reference
                       << "windowRect (adjusted)" << adjusted << "referencePoint" << p;
    return adjusted.topLeft();
}

// Shifts without resizing, and only along an axis that hangs over. On a screen from 0 to 1919 with
// spacing 20, a rectangle from 1700 to 2100 moves by 1919 - 20 - 2100 = -201 and ends at 1899. One
// that lies inside stays, even closer to the edge than spacing. Left and top are tested first, so
// a rectangle larger than the screen may still hang over on the other side.
QRect Systray::rectMovedIntoScreen(const QRect &screenRect, int spacing, const QPoint &topLeft, const QPoint &bottomRight)
{
    const QRect rect(topLeft, bottomRight);
    const auto &s = screenRect;
    auto dx = 0;
    if (rect.left() < s.left()) {
        dx = spacing + s.left() - rect.left();
    } else if (rect.right() > s.right()) {
        dx = s.right() - spacing - rect.right();
    }
    auto dy = 0;
    if (rect.top() < s.top()) {
        dy = spacing + s.top() - rect.top();
    } else if (rect.bottom() > s.bottom()) {
        dy = s.bottom() - spacing - rect.bottom();
    }
    return rect.translated(dx, dy);
}

// XDG_CURRENT_DESKTOP can list several names, such as ubuntu:GNOME, so the name is searched for
// within the value. The comparison minds case.
bool Systray::placesAtGnomeCorner(const QString &currentDesktop)
{
    return currentDesktop.contains(QStringLiteral("GNOME"), Qt::CaseSensitive);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    // The area centred on is that of the screen under the cursor, the same one set here. For an
    // area of 1920 x 1040 at 0,0 and a window of 400 x 300 the corner is 959,519 less 200,150,
    // which is 759,369.
    window->setScreen(currentScreen());
    const auto halfHeight = window->geometry().height() / 2;
    const auto halfWidth = window->geometry().width() / 2;
    window->setPosition(currentAvailableScreenRect().center() - QPoint(halfWidth, halfHeight));
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    window->setScreen(currentScreen());
    QPoint position;
    const auto environment = QProcessEnvironment::systemEnvironment();
    // Three cases: a known icon place anchors the window to the tray; a GNOME desktop gets its top
    // right corner without spacing; anywhere else the window is centred.
    if (geometry().isValid()) {
        position = computeNotificationPosition(window->width(), window->height(), notificationSpacing,
            NotificationPosition::Default);
    } else if (environment.contains(QStringLiteral("XDG_CURRENT_DESKTOP"))
        && placesAtGnomeCorner(environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")))) {
        position = computeNotificationPosition(window->width(), window->height(), 0, NotificationPosition::TopRight);
    } else {
        positionWindowAtScreenCenter(window);
        // The centring has set the position already; going on would overwrite it with the empty
        // one.
        return;
    }
    window->setPosition(position);
}

// --- window functions ---------------------------------------------------------------------------------------

void Systray::forceWindowInit(QQuickWindow *window) const
{
    if (!window) {
        return;
    }
    window->show();
    window->hide();
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window) {
        return;
    }
    // destroy frees the platform window at once, while the object itself waits for the event loop,
    // so that a handler of the window still running can return.
    window->destroy();
    window->deleteLater();
}

// --- per-account windows ------------------------------------------------------------------------------------

User *Systray::userForWindow(int userIndex, const char *invalidIndexMessage) const
{
    // A negative index means the current user. The result is null when the model has no user
    // there, with a warning only when a message is given.
    auto *model = UserModel::instance();
    const auto index = userIndex < 0 ? model->currentUserId() : userIndex;
    auto *user = model->userAt(index);
    if (!user && invalidIndexMessage) {
        qCWarning(lcSystray).noquote() << invalidIndexMessage << index;
    }
    return user;
}

void Systray::presentWindow(QQuickWindow *window)
{
    // The order matters: the step aside compares the centred position with those of other windows,
    // and showing last keeps the window from jumping in view.
    positionWindowAtScreenCenter(window);
    stepAsideFromOtherWindows(window);
    showTrayWindow(window);
}

void Systray::stepAsideFromOtherWindows(QQuickWindow *window) const
{
    // Two accounts' windows opened one after the other would lie exactly over each other: the later one moves down
    // and right by a title bar's height until it is the only one at its place.
    constexpr int step = 32;
    if (!window || useNormalWindow()) {
        return;
    }
    const auto takenBySomeOther = [this, window] {
        for (const auto *registry : { &_activitiesWindows, &_assistantWindows, &_searchWindows }) {
            for (const auto &other : *registry) {
                // Only visible windows at exactly the same point count, so one the user has moved
                // by a pixel is no longer in the way.
                if (other && other != window && other->isVisible() && other->position() == window->position()) {
                    return true;
                }
            }
        }
        return false;
    };
    const auto area = currentAvailableScreenRect();
    // A first window at 759,369 sends a second to 791,401 and a third to 823,433. The search ends
    // when a place is free or the next would leave the available area, in which case the window
    // stays where it is.
    while (takenBySomeOther()) {
        const auto next = window->position() + QPoint(step, step);
        if (area.isValid() && !area.contains(QRect(next, window->size()))) {
            return;
        }
        window->setPosition(next);
    }
}

void Systray::showTrayWindow(QQuickWindow *window)
{
    showRaiseActivate(window);
}

void Systray::registerWindow(QHash<QString, QPointer<QQuickWindow>> &registry, const QString &accountId, QQuickWindow *window)
{
    registry.insert(accountId, window);
    window->setIcon(Theme::instance()->applicationIcon());
    // The handler holds the registry by reference, so that must be a member of the tray, not a
    // local. It removes by id without looking at the window, which closeWindowsOfAccount has to
    // allow for.
    connect(window, &QObject::destroyed, this, [&registry, accountId] { registry.remove(accountId); });
}

void Systray::closeWindowsOfAccount(AccountState *removed)
{
    if (!removed || !removed->account()) {
        return;
    }
    // The registry hands a removed account's id to the next account: a window kept under that id would show the
    // removed account (its list, its state) as the new one's.
    const auto accountId = removed->account()->id();
    for (auto *registry : { &_activitiesWindows, &_assistantWindows, &_searchWindows }) {
        // take removes the entry at once, so an account added later under the same id finds no
        // window.
        if (const QPointer<QQuickWindow> window = registry->take(accountId)) {
            // The deletion comes later; its destroyed handler would remove by id and could drop
            // the window that the next account has registered meanwhile.
            disconnect(window, &QObject::destroyed, this, nullptr);
            window->close();
            window->deleteLater();
        }
    }
}

void Systray::showActivitiesWindow(int userIndex)
{
    auto *user = userForWindow(userIndex, "Invalid user index for activities window:");
    if (!user) {
        return;
    }
    const auto accountState = user->accountState();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open activities window without an account state";
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open activities window as no tray engine was available";
        return;
    }
    const auto accountId = accountState->account()->id();
    // Each account's window is made once and kept when closed, to be shown again: a second opening takes some
    // 10-20 ms, where a new window would make its items, its graphics context and its first frame again; the
    // list's model is the account's and is kept anyway, and a hidden window holds no thread (the windows are
    // drawn on the program's own thread). The one engine of the tray is kept too: each file is compiled once.
    if (auto window = _activitiesWindows.value(accountId)) {
        // The kept window holds its own summary, reached through the property it was created with.
        // Loading again rereads the folders, so the reopened window starts from their latest
        // results.
        if (auto *summary = qobject_cast<SyncStatusSummary *>(window->property("syncStatusModel").value<QObject *>())) {
            summary->loadAccountState(accountState);
        }
        presentWindow(window);
        user->slotRefresh();
        return;
    }

    QQmlComponent component(_trayEngine, activitiesWindowSource);
    if (!componentReady(component, true)) {
        return;
    }
    // Made before the window, which needs it as an initial property. createTrayWindow deletes it
    // when no window results; otherwise the destroyed connection below ties its life to the
    // window's, with the tray as parent in the meantime.
    auto *summary = new SyncStatusSummary(_folders.data(), this);
    summary->loadAccountState(accountState);
    const QVariantMap accountMap {
        { QStringLiteral("avatar"), user->avatarUrl() },
        { QStringLiteral("name"), user->name() },
        { QStringLiteral("server"), user->serverShortened() },
        { QStringLiteral("accentColor"), user->accentColor() },
    };
    auto *window = createTrayWindow(component,
        {
            { QStringLiteral("account"), accountMap },
            { QStringLiteral("activityUser"), QVariant::fromValue(static_cast<QObject *>(user)) },
            { QStringLiteral("activityModel"), QVariant::fromValue(static_cast<QObject *>(user->getActivityModel())) },
            { QStringLiteral("syncStatusModel"), QVariant::fromValue(static_cast<QObject *>(summary)) },
        },
        "Activities window resulted in creation of object that was not a window!", summary);
    if (!window) {
        return;
    }
    registerWindow(_activitiesWindows, accountId, window);
    connect(window, &QObject::destroyed, summary, &QObject::deleteLater);
    presentWindow(window);
    user->slotRefresh();
}

void Systray::showAccountMenu(QObject *user, const QPoint &globalPosition)
{
    // An object that is null or no User gives index -1, with which the free function is still
    // asked; the warning follows when it refuses.
    const auto *shown = qobject_cast<User *>(user);
    const auto index = shown ? UserModel::instance()->findUserIdForAccount(shown->accountState().data()) : -1;
    // The qualification is needed: inside the class the plain name finds this method, not the free
    // function.
    if (!Quarn::showAccountMenu(this, index, globalPosition)) {
        qCWarning(lcSystray) << "No account menu for the window's account" << index;
    }
}

void Systray::showAssistantWindow(int userIndex)
{
    auto *model = UserModel::instance();
    const auto index = userIndex < 0 ? model->currentUserId() : userIndex;
    auto *user = model->userAt(index);
    if (!user || !user->isAssistantEnabled()) {
        qCWarning(lcSystray) << "Not opening assistant window for account without assistant support:" << index;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open assistant window as no tray engine was available";
        return;
    }
    const auto accountId = user->account()->id();
    if (auto window = _assistantWindows.value(accountId)) {
        presentWindow(window);
        return;
    }
    QQmlComponent component(_trayEngine, assistantWindowSource);
    if (!componentReady(component, true)) {
        return;
    }
    // The window gets the resolved index, since userIndex may be negative for the current user.
    auto *window = createTrayWindow(component,
        {
            { QStringLiteral("userIndex"), index },
            { QStringLiteral("currentUser"), QVariant::fromValue(static_cast<QObject *>(user)) },
        },
        "Assistant window resulted in creation of object that was not a window!");
    if (!window) {
        return;
    }
    registerWindow(_assistantWindows, accountId, window);
    presentWindow(window);
}

void Systray::showSearchWindow(int userIndex)
{
    auto *user = userForWindow(userIndex, "Invalid user index for search window:");
    if (!user) {
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open search window as no tray engine was available";
        return;
    }
    const auto accountState = user->accountState();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open search window without an account state";
        return;
    }
    const auto accountId = accountState->account()->id();
    if (auto window = _searchWindows.value(accountId)) {
        presentWindow(window);
        return;
    }
    QQmlComponent component(_trayEngine);
    // setData compiles the small document from memory. The URL names no file that is read: it
    // serves as base for relative names and shows up in error messages.
    component.setData(searchWindowDocument, QUrl(QStringLiteral("qrc:/qml/src/gui/tray/SearchWindowLoader.qml")));
    if (!componentReady(component, true)) {
        return;
    }
    // The account state is the parent, so the results go with the account at the latest; normally
    // they go with the window.
    auto *searchModel = new UnifiedSearchResultsListModel(accountState.data(), _folders.data(), accountState.data());
    const QVariantMap accountMap {
        { QStringLiteral("avatar"), user->avatarUrl() },
        { QStringLiteral("name"), user->name() },
        { QStringLiteral("server"), user->serverShortened() },
    };
    auto *window = createTrayWindow(component,
        {
            { QStringLiteral("account"), accountMap },
            { QStringLiteral("searchModel"), QVariant::fromValue(static_cast<QObject *>(searchModel)) },
        },
        "Search window resulted in creation of object that was not a window!", searchModel);
    if (!window) {
        return;
    }
    registerWindow(_searchWindows, accountId, window);
    // Several ends compete for the model: the window's destruction, its hiding and the account's
    // end. The guard becomes null once the model is deleted, so the lambda below does not touch a
    // dead one.
    QPointer<UnifiedSearchResultsListModel> guardedModel(searchModel);
    connect(window, &QObject::destroyed, searchModel, &QObject::deleteLater);
    // A search window is not kept for later: hiding it ends it, with its results.
    connect(window, &QWindow::visibleChanged, window, [window, guardedModel](bool visible) {
        // The signal also comes when the window is first shown, which must not end it.
        if (visible) {
            return;
        }
        if (guardedModel) {
            guardedModel->deleteLater();
        }
        window->deleteLater();
    });
    // Closing hides the window, which leads to the handler above and so to its deletion.
    connect(accountState.data(), &QObject::destroyed, window, &QWindow::close);
    presentWindow(window);
}

// One window serves all accounts, so it is not in the registries by account id. Unlike the
// per-account openers it takes no negative index: the index is used on the model as it is.
void Systray::showUserStatusWindow(int userIndex)
{
    auto *model = UserModel::instance();
    if (userIndex < 0 || userIndex >= model->rowCount()) {
        qCWarning(lcSystray) << "Invalid user index for user status window:" << userIndex;
        return;
    }
    if (!model->isUserConnected(userIndex)
        || !model->data(model->index(userIndex), UserModel::ServerHasUserStatusRole).toBool()) {
        qCDebug(lcSystray) << "Not opening user status window for disconnected or unsupported account:" << userIndex;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open user status window as no tray engine was available";
        return;
    }
    if (_userStatusWindow) {
        _userStatusWindow->setProperty("userIndex", userIndex);
        presentWindow(_userStatusWindow);
        return;
    }
    QQmlComponent component(_trayEngine, userStatusWindowSource);
    if (!componentReady(component, true)) {
        return;
    }
    auto *window = createTrayWindow(component, { { QStringLiteral("userIndex"), userIndex } },
        "User status window resulted in creation of object that was not a window!");
    if (!window) {
        return;
    }
    _userStatusWindow = window;
    window->setIcon(Theme::instance()->applicationIcon());
    presentWindow(window);
}

// Null when the account has no window. A window that was closed but kept is returned as well, so
// callers who care have to ask isVisible.
QQuickWindow *Systray::activitiesWindow(const QString &accountId) const
{
    return _activitiesWindows.value(accountId);
}

QQuickWindow *Systray::assistantWindow(const QString &accountId) const
{
    return _assistantWindows.value(accountId);
}

QQuickWindow *Systray::searchWindow(const QString &accountId) const
{
    return _searchWindows.value(accountId);
}

QQuickWindow *Systray::userStatusWindow() const
{
    return _userStatusWindow;
}

// --- file dialogs -------------------------------------------------------------------------------------------

QList<QQuickWindow *> Systray::fileDetailsWindows() const
{
    QList<QQuickWindow *> result;
    for (const auto &window : _fileDetailsDialogs) {
        if (window) {
            result << window.data();
        }
    }
    return result;
}

bool Systray::raiseFileDetailsDialogs(const QString &localPath)
{
    if (_fileDetailsDialogs.isEmpty()) {
        return false;
    }
    for (auto it = _fileDetailsDialogs.begin(); it != _fileDetailsDialogs.end();) {
        QQuickWindow *window = *it;
        if (!window) {
            it = _fileDetailsDialogs.erase(it);
        } else if (!window->isVisible()) {
            // A dialog that was closed is only hidden; it is not reused, so it is destroyed before
            // its entry goes.
            destroyDialog(window);
            it = _fileDetailsDialogs.erase(it);
        } else if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            showTrayWindow(window);
            ++it;
        } else {
            // Left open, but no longer raised by a tray click.
            it = _fileDetailsDialogs.erase(it);
        }
    }
    return !_fileDetailsDialogs.isEmpty();
}

bool Systray::raiseDialogs()
{
    return raiseFileDetailsDialogs();
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    // Raising comes before the folder lookup, so an open dialog is found without a folder or an
    // engine.
    if (raiseFileDetailsDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    if (auto *folder = folderForDialog("file details dialog", localPath)) {
        openFileDetailsDialog(localPath, folder);
    }
}

void Systray::openFileDetailsDialog(const QString &localPath, Folder *folder)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
    QQmlComponent component(_trayEngine, fileDetailsWindowSource);
    if (!componentReady(component, false)) {
        return;
    }
    auto *window = createTrayWindow(component,
        {
            { QStringLiteral("accountState"), QVariant::fromValue(folder->accountState()) },
            { QStringLiteral("localPath"), localPath },
            // The details and the share model take the folder by its alias rather than look for it again.
            { QStringLiteral("folderAlias"), folder->alias() },
            // The window switches tabs on the tray's page requests.
            { QStringLiteral("pageRequests"), QVariant::fromValue(static_cast<QObject *>(this)) },
        },
        "File details dialog window resulted in creation of object that was not a window!");
    if (!window) {
        return;
    }
    _fileDetailsDialogs << window;
    placeOverOpener(window);
    showTrayWindow(window);
}

void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    // Sent after the dialog is made, because a new dialog can hear the tray's page requests only
    // once it exists. The signal is not aimed at one dialog, so the path tells which file is
    // meant.
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

// For callers that know the folder already, which spares the lookup by path. A null folder matters
// only when no open dialog shows the file.
void Systray::createShareDialogInFolder(const QString &localPath, Folder *folder)
{
    if (raiseFileDetailsDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
    } else if (folder) {
        openFileDetailsDialog(localPath, folder);
    } else {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
    }
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file details dialog for " << localPath;
    createShareDialog(localPath);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    createFileActionsDialog(localPath);
}

Folder *Systray::folderForDialog(const char *dialog, const QString &localPath) const
{
    const auto cannotOpen = QStringLiteral("Could not open %1 for").arg(QLatin1String(dialog));
    if (!_trayEngine) {
        qCWarning(lcSystray) << qPrintable(cannotOpen) << localPath << "as no tray engine was available";
        return nullptr;
    }
    // Both a missing folder collection, as at the end of the program, and a path without a folder
    // end up as null with one warning.
    const auto found = _folders ? _folders->folderForPath(localPath) : std::nullopt;
    auto *folder = found ? found->folder.data() : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << qPrintable(cannotOpen) << localPath << "no responsible folder found";
    }
    return folder;
}

void Systray::createFileActionsDialog(const QString &localPath)
{
    if (auto *folder = folderForDialog("file actions dialog", localPath)) {
        createFileActionsDialogWithAccountState(localPath, folder->accountState(), {}, {});
    }
}

void Systray::createFileActionsDialogWithAccountState(
    const QString &localPath, AccountState *accountState, const QString &fileId, const QString &remoteItemPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
    QQmlComponent component(_trayEngine, fileActionsWindowSource);
    if (!componentReady(component, true)) {
        return;
    }
    // Each call makes a window of its own, which no registry or list keeps. The short name is the
    // last part of the path: Docs/a.txt gives a.txt.
    auto *window = createTrayWindow(component,
        {
            { QStringLiteral("accountState"), QVariant::fromValue(accountState) },
            { QStringLiteral("fileId"), fileId },
            { QStringLiteral("remoteItemPath"), remoteItemPath },
            { QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName() },
            { QStringLiteral("localPath"), localPath },
        },
        "File Actions dialog window resulted in creation of object that was not a window!");
    if (window) {
        showTrayWindow(window);
    }
}

namespace {
// A dialog that belongs to no window of the tray: a child of the application, gone only when it destroys itself.
void openApplicationDialog(QQmlEngine *engine, const QUrl &source, const QVariantMap &initialProperties)
{
    if (!engine) {
        return;
    }
    QQmlComponent component(engine, source);
    if (!componentReady(component, false)) {
        return;
    }
    auto *object = component.createWithInitialProperties(initialProperties);
    if (!object) {
        return;
    }
    object->setParent(qApp);
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        showRaiseActivate(window);
    }
}
} // namespace

void Systray::createGovernanceLabelsDialog(const AccountPtr &account, const QString &fileName, const QString &fileId)
{
    openApplicationDialog(_trayEngine, governanceLabelsDialogSource,
        {
            { QStringLiteral("fileName"), fileName },
            { QStringLiteral("account"), QVariant::fromValue(account) },
            { QStringLiteral("fileId"), fileId },
        });
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    openApplicationDialog(
        _trayEngine, resolveConflictsDialogSource, { { QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts) } });
}

// --- call and progress dialogs ------------------------------------------------------------------------------

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    // The id is entered only at the end, so a dialog whose component did not load can be tried
    // again for the same call.
    if (!_trayEngine || _callsAlreadyNotified.contains(callNotification.id)) {
        return;
    }
    const auto &data = callNotification.confloNotificationData;
    // QML reads a map's entries as properties, so the keys here are the names the dialog uses;
    // renaming one breaks it without a compile error.
    const QVariantMap confloData {
        { QStringLiteral("conversationToken"), data.conversationToken },
        { QStringLiteral("messageId"), data.messageId },
        { QStringLiteral("messageSent"), data.messageSent },
        { QStringLiteral("userAvatar"), data.userAvatar },
    };
    QVariantList links;
    for (const auto &link : callNotification.links) {
        links << QVariantMap {
            { QStringLiteral("imageSource"), link.imageSource },
            { QStringLiteral("imageSourceHovered"), link.imageSourceHovered },
            { QStringLiteral("label"), link.label },
            { QStringLiteral("link"), link.link },
            { QStringLiteral("primary"), link.primary },
            { QStringLiteral("verb"), link.verb },
        };
    }
    QQmlComponent component(_trayEngine, callNotificationDialogSource);
    if (!componentReady(component, false)) {
        return;
    }
    // The dialog shows and destroys itself.
    component.createWithInitialProperties({
        { QStringLiteral("accountState"), QVariant::fromValue(accountState.data()) },
        { QStringLiteral("confloNotificationData"), confloData },
        { QStringLiteral("links"), links },
        { QStringLiteral("subject"), callNotification.subject },
        { QStringLiteral("link"), callNotification.link },
    });
    _callsAlreadyNotified.insert(callNotification.id);
}

namespace {
// Opens the one dialog of its kind unless it is open already.
void openSingleDialog(QQmlEngine *engine, QPointer<QObject> &dialog, const QUrl &source, const QVariantMap &properties,
    const char *openingMessage)
{
    // A second request leaves the open dialog as it is, with its first properties. When the dialog
    // destroys itself the pointer turns null, and the next request opens a new one.
    if (dialog) {
        return;
    }
    qCDebug(lcSystray) << openingMessage;
    if (!engine) {
        return;
    }
    QQmlComponent component(engine, source);
    if (!componentReady(component, false)) {
        return;
    }
    dialog = component.createWithInitialProperties(properties);
}

void closeSingleDialog(QPointer<QObject> &dialog, const char *closingMessage)
{
    if (!dialog) {
        return;
    }
    qCDebug(lcSystray) << closingMessage;
    dialog->deleteLater();
    // Cleared at once, as the deletion comes later: an opening in between must not mistake the
    // dying dialog for an open one.
    dialog.clear();
}
} // namespace

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    openSingleDialog(_trayEngine, _editFileLocallyLoadingDialog, editFileLocallyLoadingDialogSource,
        { { QStringLiteral("fileName"), fileName } }, "Opening a file local editing dialog...");
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    closeSingleDialog(_editFileLocallyLoadingDialog, "Closing a file local editing dialog...");
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    openSingleDialog(_trayEngine, _encryptionTokenDiscoveryDialog, encryptionTokenDiscoveryDialogSource, {},
        "Opening an encryption token discovery dialog...");
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    closeSingleDialog(_encryptionTokenDiscoveryDialog, "Closing an encryption token discovery dialog...");
}

QObject *Systray::editFileLocallyLoadingDialog() const
{
    return _editFileLocallyLoadingDialog;
}

QObject *Systray::encryptionTokenDiscoveryDialog() const
{
    return _encryptionTokenDiscoveryDialog;
}

} // namespace Quarn
