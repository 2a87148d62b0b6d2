// The program as its entry point makes it, on a private X display run by a real window manager (openbox): its
// windows are managed, framed and closed as on a desktop. A window closed there goes the way the desktop takes
// it away, through the window manager (its title bar's ×, a pager's close) or by another client destroying its X
// window, and whatever the window held goes with it.

#include "accountmanager.h"
#include "accountsettings.h"
#include "application.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "folderwizard.h"
#include "tray/systray.h"
#include "userprompt.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/corvelsetupwizard.h"

#include "accountstatetestutils.h"
#include "brelmonttestserver.h"
#include "logintestutils.h"
#include "programtestutils.h"
#include "traymenutestutils.h"
#include "virtualdisplay.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>

using namespace Quarn;
using namespace ProgramTest;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 30000;
constexpr int syncWaitMs = 60000;

QTemporaryDir *home = nullptr;
// Why the cases cannot run here (no X server or no window manager to start), or empty.
QString *skipReason = nullptr;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    auto *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return value;
}

// Another client of the display, as a pager, a task bar or a tool that closes windows is: what it asks of a window
// reaches the program only through the X server and the window manager.
class OtherClient
{
public:
    OtherClient()
        : _connection(xcb_connect(qgetenv("DISPLAY").constData(), &_screenNumber))
    {
    }
    ~OtherClient() { xcb_disconnect(_connection); }
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    [[nodiscard]] bool connected() const { return xcb_connection_has_error(_connection) == 0; }

    xcb_window_t root() const
    {
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(_connection));
        for (int i = 0; i < _screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        return screens.data->root;
    }

    xcb_atom_t atomNamed(const char *name) const { return atom(_connection, name); }

    // The close a title bar's × or a pager asks for: the window manager is told, and it asks the window's program
    // to close it (WM_DELETE_WINDOW).
    void askWindowManagerToClose(xcb_window_t window)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(_connection, "_NET_CLOSE_WINDOW");
        message.data.data32[0] = XCB_CURRENT_TIME;
        // From a pager, which the window manager obeys whatever the window's focus.
        message.data.data32[1] = 2;
        xcb_send_event(_connection, 0, root(),
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&message));
        xcb_flush(_connection);
    }

    // What a tool that "closes" a window by destroying it does.
    bool destroy(xcb_window_t window)
    {
        return xcb_request_check(_connection, xcb_destroy_window_checked(_connection, window)) == nullptr;
    }

    // Whether the window manager manages the window: it lists it among its clients.
    bool manages(xcb_window_t window)
    {
        auto *reply = xcb_get_property_reply(_connection,
            xcb_get_property(_connection, 0, root(), atom(_connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        bool listed = false;
        if (reply && reply->format == 32) {
            const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
            const auto count = xcb_get_property_value_length(reply) / 4;
            listed = std::find(windows, windows + count, window) != windows + count;
        }
        std::free(reply);
        return listed;
    }

    // Whether the window manager has made the window the active one, as it does once it has mapped and framed it.
    bool isActive(xcb_window_t window)
    {
        auto *reply = xcb_get_property_reply(_connection,
            xcb_get_property(_connection, 0, root(), atom(_connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        const bool active = reply && xcb_get_property_value_length(reply) == 4
            && *static_cast<const xcb_window_t *>(xcb_get_property_value(reply)) == window;
        std::free(reply);
        return active;
    }

    // Whether a window manager runs: it names its window on the root window.
    bool windowManagerRuns()
    {
        auto *reply = xcb_get_property_reply(_connection,
            xcb_get_property(
                _connection, 0, root(), atom(_connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        const bool runs = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        return runs;
    }

    // Waits, without a busy loop, until the window manager has put up its window on the root window.
    bool waitForWindowManager(int timeoutMs)
    {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(_connection, root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(_connection);
        QElapsedTimer elapsed;
        elapsed.start();
        while (!windowManagerRuns()) {
            const auto left = timeoutMs - elapsed.elapsed();
            pollfd readable { xcb_get_file_descriptor(_connection), POLLIN, 0 };
            if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) {
                return windowManagerRuns();
            }
            while (auto *event = xcb_poll_for_event(_connection)) {
                std::free(event);
            }
        }
        return true;
    }

private:
    int _screenNumber = 0;
    xcb_connection_t *_connection;
};

// The window manager's requests to close a window (WM_DELETE_WINDOW) as the program's own connection to the
// display receives them, before the program acts on them.
class CloseRequestsReceived : public QAbstractNativeEventFilter
{
public:
    explicit CloseRequestsReceived(const OtherClient &display)
        : _protocols(display.atomNamed("WM_PROTOCOLS"))
        , _deleteWindow(display.atomNamed("WM_DELETE_WINDOW"))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CloseRequestsReceived() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    CloseRequestsReceived(const CloseRequestsReceived &) = delete;
    CloseRequestsReceived &operator=(const CloseRequestsReceived &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *request = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (request->format == 32 && request->type == _protocols && request->data.data32[0] == _deleteWindow) {
                if (received(request->window)) {
                    // One passed on late, after the window manager was asked again: the program has one request
                    // to act on, as from a single click.
                    return true;
                }
                _windows.push_back(request->window);
            }
        }
        return false;
    }

    [[nodiscard]] bool received(xcb_window_t window) const
    {
        return std::find(_windows.cbegin(), _windows.cend(), window) != _windows.cend();
    }

private:
    xcb_atom_t _protocols;
    xcb_atom_t _deleteWindow;
    std::vector<xcb_window_t> _windows;
};

} // namespace

class TestWindowManager : public QObject
{
    Q_OBJECT

    // Without an account the program opens the wizard by itself (at its start, and when a case's account goes): a
    // case ends it first, as a user who does not want it would, and begins with syncing on.
    static void endWizardOfNoAccount()
    {
        if (QPointer<CorvelSetupWizard> running = CorvelSetupWizard::current()) {
            running->finishWizard(0);
            QTRY_VERIFY(!running);
        }
        QVERIFY(FolderMan::instance()->isSyncEnabled());
    }

    // A case's start: the wizard of no account ended, and a folder of the account's whole server folder at local
    // synced once.
    static void syncFolderOnceWizardEnded(AccountState *state, const QString &local, QPointer<Folder> &folder)
    {
        endWizardOfNoAccount();
        if (QTest::currentTestFailed()) {
            return;
        }
        addSyncedFolder(state, local, folder, syncWaitMs);
    }

    // "Add account" opens the wizard, in a window of its own that the window manager has shown and given the
    // keyboard.
    static void openWizard(QAction *add, QPointer<CorvelSetupWizard> &wizard, QPointer<QQuickWindow> &window)
    {
        add->trigger();
        QTRY_VERIFY(CorvelSetupWizard::current() && CorvelSetupWizard::current()->window());
        wizard = CorvelSetupWizard::current();
        window = wizard->window();
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), window.data(), waitMs);
    }

    // Ends a window as the desktop does: through the window manager, or by another client destroying it. The
    // requests of a close through the window manager are watched for as long as `requests` lives.
    static void endWindow(QWindow *window, const QString &end, std::unique_ptr<CloseRequestsReceived> &requests)
    {
        OtherClient other;
        QVERIFY(other.connected());
        const auto id = static_cast<xcb_window_t>(window->winId());
        // The window manager answers for a window only once it manages it.
        QTRY_VERIFY_WITH_TIMEOUT(other.manages(id) && other.isActive(id), waitMs);
        if (end == u"window manager's close"_s) {
            // On a loaded machine openbox has been seen to let a pager's close request go now and then, before it
            // reached the program; the pager asks again, as a user clicks the × again. What the program does with
            // the first request the window manager passes on is what the cases judge.
            requests = std::make_unique<CloseRequestsReceived>(other);
            for (int asked = 0; asked < 5; ++asked) {
                other.askWindowManagerToClose(id);
                if (QTest::qWaitFor([&requests, id] { return requests->received(id); }, waitMs / 3)) {
                    break;
                }
            }
            QVERIFY2(requests->received(id), "the window manager never asked the program to close the window");
        } else {
            QVERIFY(other.destroy(id));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!skipReason->isEmpty()) {
            QSKIP(qPrintable(*skipReason));
        }
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        QVERIFY(OtherClient().windowManagerRuns());
        // The first start without an account.
        QTRY_VERIFY_WITH_TIMEOUT(CorvelSetupWizard::current(), waitMs);
    }

    // However the desktop takes the "Add account" wizard away, from the tray's menu or from Settings, on its first
    // page or after the login, the accounts' folders go on syncing: a file written afterwards reaches the server.
    void accountWizardTakenAwayLeavesSyncingOn_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("afterLogin");
        QTest::addColumn<QString>("end");
        for (const auto &opener : { u"tray menu"_s, u"settings"_s }) {
            for (const bool afterLogin : { false, true }) {
                for (const auto &end : { u"window manager's close"_s, u"X window destroyed"_s }) {
                    QTest::addRow(
                        "%s, %s, %s", qPrintable(opener), afterLogin ? "sync options" : "server page", qPrintable(end))
                        << opener << afterLogin << end;
                }
            }
        }
    }

    void accountWizardTakenAwayLeavesSyncingOn()
    {
        QFETCH(QString, opener);
        QFETCH(bool, afterLogin);
        QFETCH(QString, end);

        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.setConfig({ { u"root_login_page"_s, true } }));
        LoginTest::BrowserCatcher browser;
        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        const auto local = home->filePath(u"wizard-"_s + QString::fromLatin1(QTest::currentDataTag()));
        QPointer<Folder> folder;
        syncFolderOnceWizardEnded(state.data(), local, folder);
        if (QTest::currentTestFailed()) {
            return;
        }

        QPointer<QWidget> settings;
        const auto closeSettings = closeAtEnd(settings);
        if (opener == u"settings"_s) {
            settings = openSettings();
            QVERIFY(settings);
        }
        QAction *add = addAccountAction(settings);
        QVERIFY(add);
        QPointer<CorvelSetupWizard> wizard;
        QPointer<QQuickWindow> window;
        openWizard(add, wizard, window);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        if (afterLogin) {
            logInToSyncOptions(wizard, server, waitMs);
            if (QTest::currentTestFailed()) {
                return;
            }
        }

        std::unique_ptr<CloseRequestsReceived> closeRequests;
        endWindow(window, end, closeRequests);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!wizard, waitMs);
        QTRY_VERIFY(!window || !window->isVisible());
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(FolderMan::instance()->isSyncEnabled());

        // A file written now is uploaded by the run the change asks for.
        writeAndSeeUploaded(
            server, folder, local, u"after-the-wizard.txt"_s, "written after the wizard went", syncWaitMs);
        if (QTest::currentTestFailed()) {
            return;
        }

        // The wizard opens again, in a window of its own, and its Escape ends it as before.
        openWizard(add, wizard, window);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTest::keyClick(window.data(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!wizard, waitMs);
        QVERIFY(FolderMan::instance()->isSyncEnabled());
    }

    // The "Add Folder Sync Connection" wizard holds syncing while it is open; taken away by the desktop, it lets
    // go, and the account's folder syncs a file written afterwards.
    void folderWizardTakenAwayLeavesSyncingOn_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("window manager's close") << u"window manager's close"_s;
        QTest::newRow("X window destroyed") << u"X window destroyed"_s;
    }

    void folderWizardTakenAwayLeavesSyncingOn()
    {
        QFETCH(QString, end);

        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        const auto local = home->filePath(u"folder-wizard-"_s + QString::fromLatin1(QTest::currentDataTag()));
        QPointer<Folder> folder;
        syncFolderOnceWizardEnded(state.data(), local, folder);
        if (QTest::currentTestFailed()) {
            return;
        }

        QPointer<QWidget> settings = openSettings();
        QVERIFY(settings);
        const auto closeSettings = closeAtEnd(settings);
        // "Add Folder Sync Connection" of the account's page.
        AccountSettings *page = nullptr;
        QTRY_VERIFY([&] {
            for (auto *candidate : settings->findChildren<AccountSettings *>()) {
                if (candidate->isVisible()) {
                    page = candidate;
                }
            }
            return page != nullptr;
        }());
        QVERIFY(QMetaObject::invokeMethod(page, "slotAddFolder"));
        QPointer<FolderWizard> wizard = page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        QTRY_VERIFY(wizard->isVisible());
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        // The folder dialog it opens by itself is cancelled first, which leaves the wizard open.
        QPointer<QFileDialog> chooser;
        QTRY_VERIFY([&] {
            for (auto *widget : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible()) {
                    chooser = dialog;
                }
            }
            return chooser != nullptr;
        }());
        chooser->reject();
        QTRY_VERIFY(!chooser || !chooser->isVisible());
        QVERIFY(wizard && wizard->isVisible());
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        // Back to the wizard, which has the keyboard again: nothing blocks it any more.
        QTRY_VERIFY_WITH_TIMEOUT(wizard->windowHandle()->isExposed(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), wizard->windowHandle(), waitMs);

        std::unique_ptr<CloseRequestsReceived> closeRequests;
        endWindow(wizard->windowHandle(), end, closeRequests);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!wizard, waitMs);
        QVERIFY(FolderMan::instance()->isSyncEnabled());

        writeAndSeeUploaded(server, folder, local, u"after-the-folder-wizard.txt"_s,
            "written after the folder wizard went", syncWaitMs);
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    home = &dir;
    QString reason;
    skipReason = &reason;
    const QString runtime = dir.filePath(u"runtime"_s);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(u"xdg-config"_s).toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath(u"xdg-data"_s).toLocal8Bit());
    qputenv("HOME", dir.path().toLocal8Bit());
    // Downloads go ahead on a full build machine too.
    qputenv("CORVEL_FREE_SPACE_BYTES", "1000000");
    qputenv("CORVEL_CRITICAL_FREE_SPACE_BYTES", "1000000");
    const QString configDir = dir.filePath(u"config"_s);
    QDir().mkpath(configDir);
    {
        // No update check leaves this process.
        QSettings settings(configDir + u"/vorlan.cfg"_s, QSettings::IniFormat);
        settings.setValue(u"skipUpdateCheck"_s, true);
    }

    VirtualDisplay display;
    WindowManager windowManager;
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() || !display.start()) {
        reason = u"no Xvfb to run a private X display"_s;
    } else {
        setenv("DISPLAY", display.display().c_str(), 1);
        if (!WindowManager::available() || !windowManager.start() || !OtherClient().waitForWindowManager(waitMs)) {
            reason = u"no window manager (openbox) could be started on the display"_s;
        }
    }
    qputenv("QT_QPA_PLATFORM", reason.isEmpty() ? "xcb" : "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // As the program's entry point sets up its windows.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQuickStyle::setStyle(u"Fusion"_s);
    // Every message box is answered with its default.
    UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; });

    QByteArray program("testwindowmanager");
    QByteArray confdirOption("--confdir");
    QByteArray confdir = configDir.toLocal8Bit();
    char *arguments[] = { program.data(), confdirOption.data(), confdir.data(), nullptr };
    int count = 3;
    int result = 0;
    {
        Application app(count, arguments);
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        TestWindowManager test;
        result = QTest::qExec(&test, argc, argv);
        // The program ends as the tray's "Quit" ends it: through its event loop, which takes its windows down first.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        QApplication::exec();
    }
    UserPrompt::setAnswerer({});
    display.stop();
    return result;
}

#include "testwindowmanager.moc"
