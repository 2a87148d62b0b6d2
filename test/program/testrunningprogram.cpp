// The program as it runs after a start: the application object made the way the program's entry point makes it,
// with its own GUI root, tray, folder manager and account registry, and nothing in their place. The user's way
// through it against the test server: the first start's account wizard, another account from the tray's menu
// while one exists, and the folders of both accounts syncing.

#include "accountmanager.h"
#include "accountsettings.h"
#include "activitylistmodel.h"
#include "application.h"
#include "configfile.h"
#include "corvelgui.h"
#include "errortimes.h"
#include "filedetails/sharemodel.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusmodel.h"
#include "folderwizard.h"
#include "invalidfilenamedialog.h"
#include "pinstate.h"
#include "programfolders.h"
#include "syncconflictsmodel.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "userprompt.h"
#include "vfs.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/corvelsetupwizard.h"

#include "accountstatetestutils.h"
#include "brelmonttestserver.h"
#include "logintestutils.h"
#include "programtestutils.h"
#include "traymenutestutils.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWizard>

#include <unistd.h>

using namespace Quarn;
using namespace ProgramTest;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 30000;
constexpr int syncWaitMs = 60000;

QTemporaryDir *home = nullptr;

QString configDir()
{
    return home->filePath(u"config"_s);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts of the items of that name that the user sees in the window.
QStringList shownTexts(QQuickItem *item, const QString &name)
{
    QStringList texts;
    if (!item->isVisible()) {
        return texts;
    }
    if (item->objectName() == name) {
        texts << item->property("text").toString();
    }
    for (auto *child : item->childItems()) {
        texts << shownTexts(child, name);
    }
    return texts;
}

// The activity rows the window shows, from the top: the title of each, a blank and its time.
QStringList shownRowsWithTimes(QQuickWindow *window)
{
    QList<QPair<qreal, QString>> rows;
    const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        if (!item->isVisible()) {
            return;
        }
        if (item->objectName() == u"activityTitle"_s) {
            QString time;
            for (auto *sibling : item->parentItem()->childItems()) {
                if (sibling->objectName() == u"activityDateTime"_s) {
                    time = sibling->property("text").toString();
                }
            }
            rows.append({ item->mapToScene({}).y(), item->property("text").toString() + u" "_s + time });
        }
        for (auto *child : item->childItems()) {
            visit(child);
        }
    };
    visit(window->contentItem());
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList texts;
    for (const auto &row : std::as_const(rows)) {
        texts << row.second;
    }
    return texts;
}

// A dialog of that kind the program shows, or none.
template<typename Dialog> Dialog *shownDialog()
{
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// The shown child of that kind and name (any name when empty) below parent, or none.
template<typename Widget> Widget *shownChild(QWidget *parent, const QString &name)
{
    if (!parent) {
        return nullptr;
    }
    for (auto *child : parent->findChildren<Widget *>()) {
        if (child->isVisible() && (name.isEmpty() || child->objectName() == name)) {
            return child;
        }
    }
    return nullptr;
}

// Takes the place of the desktop's default applications; a file is opened from a worker thread.
class OpenedFiles : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    OpenedFiles() { QDesktopServices::setUrlHandler(u"file"_s, this, "open"); }
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(u"file"_s); }
public Q_SLOTS:
    void open(const QUrl &url)
    {
        QMetaObject::invokeMethod(this, [this, url] { urls.append(url); }, Qt::QueuedConnection);
    }
};

} // namespace

class TestRunningProgram : public QObject
{
    Q_OBJECT

    Application *_app = nullptr;
    QStringList _prompts;

    // Photos with a file and notes.txt in alice's server folder, and a folder of her whole account at local that has
    // brought the file awaited down; the user then unticks Photos in that folder's selective sync.
    static void syncWholeAccountThenLeaveOutPhotos(BrelmontTestServer &server, const QString &local,
        const QString &awaited, const QByteArray &content, QPointer<AccountState> &state, QPointer<Folder> &whole)
    {
        QCOMPARE(asAlice(server, "MKCOL", u"Photos"_s).status, 201);
        QCOMPARE(asAlice(server, "PUT", u"Photos/beach.jpg"_s, "sand").status, 201);
        QCOMPARE(asAlice(server, "PUT", u"notes.txt"_s, "notes").status, 201);
        state = addConnectedAccount(server);
        whole = addFolder(state.data(), local);
        QVERIFY(whole);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + u"/"_s + awaited), content, syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!whole->isBusy(), syncWaitMs);
        whole->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Photos/"_s });
    }

private Q_SLOTS:
    void initTestCase()
    {
        _app = qobject_cast<Application *>(QCoreApplication::instance());
        QVERIFY(_app);
        QVERIFY(!_app->isRunning());
        QVERIFY(_app->gui());
    }

    // The first start without an account opens the account wizard by itself; the user logs in through the
    // browser and picks a folder. While that account exists, "Add account" in the tray's menu opens the wizard
    // again for a second user. Afterwards the server's files of each user reach that user's local folder, and
    // the local files of each reach that user on the server.
    void secondAccountThroughTheWizardSyncsBesideTheFirst()
    {
        BrelmontTestServer::Options options;
        options.users = QStringList { u"alice:secret"_s, u"bob:hunter2"_s };
        BrelmontTestServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // The server shares, so the file-details window has its Sharing tab.
        QVERIFY(server.setConfig({ { u"root_login_page"_s, true },
            { u"capabilities"_s,
                QJsonObject { { u"files_sharing"_s, QJsonObject { { u"api_enabled"_s, true } } } } } }));
        const QMap<QString, QString> passwords { { u"alice"_s, u"secret"_s }, { u"bob"_s, u"hunter2"_s } };
        const auto put = [&](const QString &user, const QString &name) {
            const auto reply = server.request("PUT", server.davUrl(user).resolved(QUrl(name)),
                (user + u" wrote "_s + name).toUtf8(), {}, user, passwords.value(user));
            return reply.status == 201;
        };
        const auto onServer = [&](const QString &user, const QString &name) {
            const auto reply
                = server.request("GET", server.davUrl(user).resolved(QUrl(name)), {}, {}, user, passwords.value(user));
            return reply.status == 200 ? reply.body : QByteArray();
        };
        QVERIFY(put(u"alice"_s, u"alice-one.txt"_s));
        QVERIFY(put(u"bob"_s, u"bob-one.txt"_s));
        LoginTest::BrowserCatcher browser;
        auto forget = qScopeGuard([] {
            auto *registry = AccountManager::instance();
            for (const auto &state : registry->accounts()) {
                registry->deleteAccount(state.data());
            }
        });

        // What the user does in the wizard's window: the server's address, the grant in the browser, a local
        // folder and "Done".
        const auto runWizard = [&](const QString &user, const QString &localFolder, bool goesBackToTheProposal) {
            QPointer<CorvelSetupWizard> wizard = CorvelSetupWizard::current();
            QVERIFY(wizard);
            auto *window = wizard->window();
            QVERIFY(window);
            QTRY_VERIFY(window->isVisible());
            auto *field = shownItem(window->contentItem(), u"serverUrlField"_s);
            QVERIFY(field);
            // The address field has the keyboard: the user types at once.
            QTRY_COMPARE(QGuiApplication::focusWindow(), window);
            QTRY_VERIFY(field->hasActiveFocus());
            field->setProperty("text", server.url().toString());
            QVERIFY(QMetaObject::invokeMethod(field, "textEdited"));
            auto *logIn = shownItem(window->contentItem(), u"serverLogIn"_s);
            QVERIFY(logIn && logIn->isEnabled());
            const auto opened = browser.opened.size();
            QVERIFY(QMetaObject::invokeMethod(logIn, "clicked"));
            auto *controller = wizard->controller();
            QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::BrowserAuthStep, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), opened + 1, waitMs);
            QCOMPARE(browser.opened.last().host(), server.url().host());
            QTRY_VERIFY(controller->authPolling());
            QVERIFY(LoginTest::grantLogin(server, user));
            controller->pollNow();
            QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::SyncOptionsStep, waitMs);
            if (goesBackToTheProposal) {
                // "Choose" picks another folder, then goes back to the one proposed, which is not made yet.
                const auto proposed = controller->localSyncFolder();
                QVERIFY(!proposed.isEmpty() && !QFileInfo::exists(proposed));
                const auto elsewhere = home->filePath(u"elsewhere"_s);
                QVERIFY(QDir().mkpath(elsewhere));
                auto *choose = shownItem(window->contentItem(), u"chooseLocalFolder"_s);
                QVERIFY(choose && choose->isEnabled());
                const auto chooseTyping = [&](const QString &typed, const QString &offered) {
                    QVERIFY(QMetaObject::invokeMethod(choose, "clicked"));
                    QFileDialog *dialog = nullptr;
                    QTRY_VERIFY((dialog = shownDialog<QFileDialog>()));
                    QPointer<QFileDialog> open = dialog;
                    auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
                    QVERIFY(name);
                    QCOMPARE(QDir(dialog->directory().absoluteFilePath(name->text())).absolutePath(), offered);
                    name->setText(typed);
                    QTest::keyClick(name, Qt::Key_Return);
                    QTRY_VERIFY(!open || !open->isVisible());
                };
                // At first the dialog offers the proposal: its name typed in, in the folder above it.
                chooseTyping(elsewhere, proposed);
                if (QTest::currentTestFailed()) {
                    return;
                }
                QCOMPARE(controller->localSyncFolder(), elsewhere);
                chooseTyping(proposed, elsewhere);
                if (QTest::currentTestFailed()) {
                    return;
                }
                QCOMPARE(controller->localSyncFolder(), proposed);
                QCOMPARE(controller->localSyncFolderError(), QString());
                QVERIFY(!QFileInfo::exists(proposed));
            }
            // As picked in the folder dialog.
            controller->chooseLocalSyncFolderPath(localFolder);
            auto *done = shownItem(window->contentItem(), u"wizardPrimary"_s);
            QVERIFY(done);
            QCOMPARE(done->property("text").toString(), u"Done"_s);
            QTRY_VERIFY(done->isEnabled());
            // "Done" opens the tray's window of the new account, where its first sync shows; no tray menu, nor the
            // settings window.
            QSignalSpy settingsAsked(Systray::instance(), &Systray::openSettings);
            QVERIFY(QMetaObject::invokeMethod(done, "clicked"));
            QTRY_VERIFY_WITH_TIMEOUT(!wizard, waitMs);
            QCoreApplication::processEvents();
            QCOMPARE(settingsAsked.size(), 0);
            QVERIFY(!Systray::instance()->isOpen());
            QVERIFY(!QApplication::activePopupWidget());
            const auto accounts = AccountManager::instance()->accounts();
            QVERIFY(!accounts.isEmpty());
            QPointer<QQuickWindow> trayWindow = Systray::instance()->activitiesWindow(accounts.constLast()->account()->id());
            QVERIFY(trayWindow);
            QTRY_VERIFY(trayWindow->isVisible());
            QCOMPARE(accounts.constLast()->account()->davUser(), user);
            trayWindow->close();
        };
        const auto aliceFolder = home->filePath(u"alice-files"_s);
        const auto bobFolder = home->filePath(u"bob-files"_s);

        // The first start without an account.
        QTRY_VERIFY_WITH_TIMEOUT(CorvelSetupWizard::current(), waitMs);
        runWizard(u"alice"_s, aliceFolder, false);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(
            readAll(aliceFolder + u"/alice-one.txt"_s), QByteArray("alice wrote alice-one.txt"), syncWaitMs);

        // "Add account" in the settings window: the wizard opens above that window, over its middle, and takes
        // the keyboard.
        QWidget *settings = openSettings();
        QVERIFY(settings);
        settings->activateWindow();
        QTRY_COMPARE(QGuiApplication::focusWindow(), settings->windowHandle());
        addAccountAction(settings)->trigger();
        QTRY_VERIFY(CorvelSetupWizard::current() && CorvelSetupWizard::current()->window());
        {
            auto *window = CorvelSetupWizard::current()->window();
            QTRY_VERIFY(window->isVisible());
            QCOMPARE(window->transientParent(), settings->windowHandle());
            QVERIFY2(settings->frameGeometry().contains(window->geometry().center()),
                qPrintable(u"wizard at %1,%2"_s.arg(window->x()).arg(window->y())));
            QTRY_COMPARE(QGuiApplication::focusWindow(), window);
            window->close();
            QTRY_VERIFY(!CorvelSetupWizard::current());
        }
        settings->close();

        // One account exists: the tray's menu adds another.
        QVERIFY(put(u"alice"_s, u"alice-two.txt"_s));
        QAction *add = nullptr;
        for (auto *action : Systray::instance()->contextMenuForTests()->actions()) {
            if (action->isVisible() && action->isEnabled() && action->text() == u"Add account"_s) {
                add = action;
            }
        }
        QVERIFY(add);
        add->trigger();
        runWizard(u"bob"_s, bobFolder, true);
        if (QTest::currentTestFailed()) {
            return;
        }

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 2);
        QStringList users;
        for (const auto &state : accounts) {
            users << state->account()->davUser();
        }
        users.sort();
        QCOMPARE(users, (QStringList { u"alice"_s, u"bob"_s }));
        QCOMPARE(FolderMan::instance()->map().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(
            readAll(bobFolder + u"/bob-one.txt"_s), QByteArray("bob wrote bob-one.txt"), syncWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            readAll(aliceFolder + u"/alice-two.txt"_s), QByteArray("alice wrote alice-two.txt"), syncWaitMs);
        // Each folder holds its own user's files only.
        QVERIFY(!QFile::exists(bobFolder + u"/alice-one.txt"_s));
        QVERIFY(!QFile::exists(aliceFolder + u"/bob-one.txt"_s));

        // A local file of each reaches its own user on the server.
        QVERIFY(writeFile(aliceFolder + u"/from-alice.txt"_s, "local alice"));
        QVERIFY(writeFile(bobFolder + u"/from-bob.txt"_s, "local bob"));
        QTRY_COMPARE_WITH_TIMEOUT(onServer(u"alice"_s, u"from-alice.txt"_s), QByteArray("local alice"), syncWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(onServer(u"bob"_s, u"from-bob.txt"_s), QByteArray("local bob"), syncWaitMs);
        QVERIFY(onServer(u"bob"_s, u"from-alice.txt"_s).isEmpty());

        // The tray's accounts model, which the GUI root made, reads the program's folders: each user has its own.
        for (const auto &state : accounts) {
            auto *user = UserModel::instance()->findUserForAccount(state.data());
            QVERIFY(user);
            QVERIFY(user->hasLocalFolder());
        }
        // So does the share list of the file-details window, handed them by the window's file details: alice's file
        // lists its shares from the server under its server path.
        auto *tray = Systray::instance();
        const auto sharedFile = aliceFolder + u"/alice-one.txt"_s;
        tray->createShareDialog(sharedFile);
        QCOMPARE(tray->fileDetailsWindows().size(), 1);
        QPointer<QQuickWindow> details = tray->fileDetailsWindows().constFirst();
        const auto closeDetails = qScopeGuard([details] {
            if (details) {
                details->close();
                details->deleteLater();
            }
        });
        // The share view's own model, which it shows.
        const auto shareModelOf = [](QQuickItem *root) {
            QList<QQuickItem *> items { root };
            while (!items.isEmpty()) {
                auto *item = items.takeFirst();
                if (auto *model = qvariant_cast<ShareModel *>(item->property("shareModel"))) {
                    return model;
                }
                items << item->childItems();
            }
            return static_cast<ShareModel *>(nullptr);
        };
        ShareModel *shares = nullptr;
        QTRY_VERIFY((shares = shareModelOf(details->contentItem())));
        QCOMPARE(shares->syncFolders(), static_cast<SyncFolders *>(FolderMan::instance()));
        QTRY_VERIFY_WITH_TIMEOUT(shares->hasInitialShareFetchCompleted() && !shares->fetchOngoing(), syncWaitMs);
        QCOMPARE(shares->sharePath(), u"/alice-one.txt"_s);
        QVERIFY(shares->rowCount() > 0);
    }

    // However the account wizard ends, the accounts' folders go on syncing as before it opened: closed as a window
    // manager closes it (its title bar's ×), by Escape or "Cancel", its window or the wizard itself gone, from the
    // tray's menu or from Settings, on its first page or after the login; a file written afterwards reaches the
    // server.
    void closedAccountWizardLeavesSyncingOn_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("afterLogin");
        QTest::addColumn<QString>("end");
        for (const auto &opener : { u"tray menu"_s, u"settings"_s }) {
            for (const bool afterLogin : { false, true }) {
                // "Cancel" is a button of the folder's page. The window also goes with the engine it was made in,
                // and the wizard with its owner, without an answer.
                const auto ends = afterLogin
                    ? QStringList { u"window manager"_s, u"Escape"_s, u"Cancel"_s }
                    : QStringList { u"window manager"_s, u"Escape"_s, u"window destroyed"_s, u"wizard gone"_s };
                for (const auto &end : ends) {
                    QTest::addRow(
                        "%s, %s, %s", qPrintable(opener), afterLogin ? "sync options" : "server page", qPrintable(end))
                        << opener << afterLogin << end;
                }
            }
        }
    }

    void closedAccountWizardLeavesSyncingOn()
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
        const auto local = home->filePath(u"through-the-wizard-"_s + QString::fromLatin1(QTest::currentDataTag()));
        QPointer<Folder> folder;
        addSyncedFolder(state.data(), local, folder, syncWaitMs);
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
        add->trigger();
        QTRY_VERIFY(CorvelSetupWizard::current() && CorvelSetupWizard::current()->window());
        QPointer<CorvelSetupWizard> wizard = CorvelSetupWizard::current();
        QPointer<QQuickWindow> window = wizard->window();
        QTRY_VERIFY(window->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), window.data());
        if (afterLogin) {
            logInToSyncOptions(wizard, server, waitMs);
            if (QTest::currentTestFailed()) {
                return;
            }
        }

        if (end == u"window manager"_s) {
            // What the window system delivers when the title bar's × is clicked.
            QCloseEvent close;
            QCoreApplication::sendEvent(window.data(), &close);
        } else if (end == u"window destroyed"_s) {
            delete window.data();
        } else if (end == u"wizard gone"_s) {
            delete wizard.data();
        } else if (end == u"Escape"_s) {
            QTest::keyClick(window.data(), Qt::Key_Escape);
        } else {
            auto *cancel = shownItem(window->contentItem(), u"wizardBack"_s);
            QVERIFY(cancel);
            QCOMPARE(cancel->property("text").toString(), u"Cancel"_s);
            QVERIFY(QMetaObject::invokeMethod(cancel, "clicked"));
        }
        QTRY_VERIFY(!wizard);
        QTRY_VERIFY(!window || !window->isVisible());
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(FolderMan::instance()->isSyncEnabled());

        // A file written now is uploaded by the run the change asks for.
        writeAndSeeUploaded(
            server, folder, local, u"after-the-wizard.txt"_s, "written after the wizard closed", syncWaitMs);
    }

    // The account's connection settings, opened from its page in Settings: neither limit box offers a limit that is
    // none. A new account has no limit, and "Limit to" offers a limit, which the account then has.
    void connectionSettingsOfferLimitsThatLimit()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        QPointer<QWidget> settings = openSettings();
        QVERIFY(settings);
        const auto closeSettings = closeAtEnd(settings);
        QPushButton *button = nullptr;
        QTRY_VERIFY((button = shownChild<QPushButton>(settings, u"connectionSettingsButton"_s)));
        button->click();
        QPointer<QDialog> dialog;
        QTRY_VERIFY((dialog = shownChild<QDialog>(settings, u"connectionSettingsDialog"_s)));
        const auto closeDialog = qScopeGuard([&dialog] {
            if (dialog) {
                dialog->close();
            }
        });
        for (const auto &direction : { u"download"_s, u"upload"_s }) {
            auto *noLimit = dialog->findChild<QRadioButton *>(
                u"no"_s + direction.at(0).toUpper() + direction.mid(1) + u"LimitRadioButton"_s);
            auto *limit = dialog->findChild<QRadioButton *>(direction + u"LimitRadioButton"_s);
            auto *box = dialog->findChild<QSpinBox *>(direction + u"SpinBox"_s);
            QVERIFY(noLimit && limit && box);
            QVERIFY(noLimit->isChecked());
            QVERIFY(!box->isVisible());
            QCOMPARE(box->minimum(), 1);
            limit->click();
            QVERIFY(box->isVisible());
            QVERIFY2(box->value() >= 1, qPrintable(direction));
        }
        const auto account = state->account();
        QCOMPARE(account->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(account->downloadLimit(), 80u);
        QCOMPARE(account->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(account->uploadLimit(), 10u);
    }

    // "Add Folder Sync Connection" from the account's page in Settings, beside a folder that syncs the whole
    // account: the folder dialog's "Cancel" closes the dialog only; a folder typed in that is not made yet is taken
    // (and made with the connection); a server folder the user left out of the first folder's selective sync may
    // get this connection, which then brings its files down.
    void folderWizardTakesANewFolderAndOneLeftOut()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QPointer<AccountState> state;
        QPointer<Folder> whole;
        const auto wholeLocal = home->filePath(u"whole-account"_s);
        syncWholeAccountThenLeaveOutPhotos(server, wholeLocal, u"notes.txt"_s, "notes", state, whole);
        const auto forget = forgetAtEnd(state);
        if (QTest::currentTestFailed()) {
            return;
        }

        QPointer<QWidget> settings = openSettings();
        QVERIFY(settings);
        const auto closeSettings = closeAtEnd(settings);
        AccountSettings *page = nullptr;
        QTRY_VERIFY((page = shownChild<AccountSettings>(settings, QString())));
        QVERIFY(QMetaObject::invokeMethod(page, "slotAddFolder"));
        QPointer<FolderWizard> wizard = page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        const auto closeWizard = qScopeGuard([&wizard] {
            if (wizard) {
                wizard->reject();
            }
        });
        QTRY_VERIFY(wizard->isVisible());

        // The folder dialog opens by itself; its "Cancel" leaves the wizard where it was.
        QPointer<QFileDialog> chooser;
        QTRY_VERIFY((chooser = shownDialog<QFileDialog>()));
        chooser->reject();
        QTRY_VERIFY(!chooser || !chooser->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(wizard && wizard->isVisible());
        QCOMPARE(wizard->currentId(), int(FolderWizard::Page_Source));
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());

        // "Choose" again, and a folder not made yet typed into one that exists.
        const auto newLocal = home->filePath(u"photos-here"_s);
        QVERIFY(!QFileInfo::exists(newLocal));
        wizard->findChild<QPushButton *>(u"localFolderChooseBtn"_s)->click();
        QTRY_VERIFY((chooser = shownDialog<QFileDialog>()));
        auto *name = chooser->findChild<QLineEdit *>(u"fileNameEdit"_s);
        QVERIFY(name);
        name->setText(newLocal);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(!chooser || !chooser->isVisible());
        QVERIFY(!shownDialog<QMessageBox>());
        QCOMPARE(QDir::fromNativeSeparators(wizard->field(u"sourceFolder"_s).toString()), newLocal);
        QTRY_VERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        wizard->next();

        // Photos, which the whole account's folder leaves out, can be chosen.
        QCOMPARE(wizard->currentId(), int(FolderWizard::Page_Target));
        auto *tree = wizard->findChild<QTreeWidget *>(u"folderTreeWidget"_s);
        QVERIFY(tree);
        QTreeWidgetItem *photos = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto *root = tree->topLevelItem(0);
                for (int i = 0; root && i < root->childCount(); ++i) {
                    if (root->child(i)->data(0, Qt::UserRole).toString() == u"Photos"_s) {
                        photos = root->child(i);
                    }
                }
                return photos != nullptr;
            }(),
            waitMs);
        tree->setCurrentItem(photos);
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        wizard->next();
        QCOMPARE(wizard->currentId(), int(FolderWizard::Page_SelectiveSync));
        wizard->button(QWizard::FinishButton)->click();
        QTRY_VERIFY(!wizard);

        // The new connection, its folder made, brings Photos down; the first folder still leaves it out.
        QList<Folder *> folders;
        for (auto *folder : FolderMan::instance()->map()) {
            if (folder->accountState() == state.data()) {
                folders << folder;
            }
        }
        QCOMPARE(folders.size(), 2);
        QVERIFY(FolderMan::instance()->isSyncEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(newLocal + u"/beach.jpg"_s), QByteArray("sand"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(wholeLocal + u"/Photos/beach.jpg"_s), syncWaitMs);
        for (auto *folder : std::as_const(folders)) {
            QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
        }
    }

    // A server folder that a folder sync connection of its own syncs, beside a connection of the whole account that
    // left it out: on the account's page in Settings it shows unticked, greyed and named as synced by the other
    // folder, and ticking it does nothing; whatever the first connection's list says (here it ticks it again), a
    // file put on the server there reaches the nested folder only. Removing the nested connection gives the folder
    // back to the tree, tickable and still unticked, and the first connection still leaves it out.
    void aFolderWithAConnectionOfItsOwnIsSyncedOnce()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QPointer<AccountState> state;
        QPointer<Folder> whole;
        const auto wholeLocal = home->filePath(u"whole-once"_s);
        syncWholeAccountThenLeaveOutPhotos(server, wholeLocal, u"Photos/beach.jpg"_s, "sand", state, whole);
        const auto forget = forgetAtEnd(state);
        if (QTest::currentTestFailed()) {
            return;
        }

        // Photos gets a connection of its own.
        const auto nestedLocal = home->filePath(u"photos-once"_s);
        QVERIFY(QDir().mkpath(nestedLocal));
        FolderDefinition definition;
        definition.alias = u"photos-once"_s;
        definition.localPath = nestedLocal;
        definition.targetPath = u"/Photos"_s;
        definition.journalPath = definition.defaultJournalPath(state->account());
        QPointer<Folder> nested = FolderMan::instance()->addFolder(state.data(), definition);
        QVERIFY(nested);
        FolderMan::instance()->syncNow(whole->alias());
        FolderMan::instance()->syncNow(nested->alias());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(nestedLocal + u"/beach.jpg"_s), QByteArray("sand"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(wholeLocal + u"/Photos"_s), syncWaitMs);

        QPointer<QWidget> settings = openSettings();
        QVERIFY(settings);
        const auto closeSettings = closeAtEnd(settings);
        AccountSettings *page = nullptr;
        QTRY_VERIFY((page = shownChild<AccountSettings>(settings, QString())));
        auto *view = page->findChild<QTreeView *>(u"_folderList"_s);
        QVERIFY(view);
        auto *model = view->model();
        const auto photosNode = [&] {
            for (int row = 0; row < model->rowCount(); ++row) {
                const auto folderRow = model->index(row, 0);
                if (folderRow.data(FolderStatusModel::AliasRole).toString() != whole->alias()) {
                    continue;
                }
                view->setExpanded(folderRow, true);
                for (int sub = 0; sub < model->rowCount(folderRow); ++sub) {
                    const auto node = model->index(sub, 0, folderRow);
                    if (node.data().toString().startsWith(u"Photos"_s)) {
                        return QPersistentModelIndex(node);
                    }
                }
            }
            return QPersistentModelIndex();
        };
        QPersistentModelIndex photos;
        QTRY_VERIFY_WITH_TIMEOUT((photos = photosNode()).isValid(), waitMs);
        const auto where = QDir::toNativeSeparators(nested->cleanPath());
        QCOMPARE(photos.data().toString(),
            u"Photos (4 B) - Synced to %1 by a folder sync connection of its own"_s.arg(where));
        QCOMPARE(photos.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(!(photos.flags() & Qt::ItemIsEnabled));
        // what a click on its box would ask of the tree
        QVERIFY(!model->setData(photos, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(photos.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

        // The first connection's list ticks Photos again; a file put there on the server reaches one folder.
        whole->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        QCOMPARE(asAlice(server, "PUT", u"Photos/new.jpg"_s, "from the other device").status, 201);
        QSignalSpy wholeRan(whole.data(), &Folder::syncFinished);
        QSignalSpy nestedRan(nested.data(), &Folder::syncFinished);
        FolderMan::instance()->syncNow(whole->alias());
        FolderMan::instance()->syncNow(nested->alias());
        QTRY_VERIFY_WITH_TIMEOUT(!wholeRan.isEmpty() && !nestedRan.isEmpty(), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!whole->isBusy() && !nested->isBusy(), syncWaitMs);
        QCOMPARE(readAll(nestedLocal + u"/new.jpg"_s), QByteArray("from the other device"));
        QVERIFY(!QFileInfo::exists(wholeLocal + u"/Photos"_s));
        QCOMPARE(asAlice(server, "GET", u"Photos/beach.jpg"_s).body, QByteArray("sand"));

        // The nested connection removed from its row's menu: Photos is back in the tree, unticked.
        UserPrompt::setAnswerer([](const UserPrompt::Question &question) {
            return question.title == u"Confirm Folder Sync Connection Removal"_s ? QMessageBox::Yes : QMessageBox::Ok;
        });
        const auto answerDefaults = qScopeGuard(
            [] { UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; }); });
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(FolderStatusModel::AliasRole).toString() == nested->alias()) {
                view->setCurrentIndex(model->index(row, 0));
            }
        }
        QVERIFY(QMetaObject::invokeMethod(page, "slotRemoveCurrentFolder"));
        QTRY_VERIFY_WITH_TIMEOUT(!nested, syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            (photos = photosNode()).isValid() && photos.data().toString() == u"Photos (25 B)"_s, waitMs);
        QCOMPARE(photos.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(photos.flags() & Qt::ItemIsEnabled);
        QVERIFY(photos.flags() & Qt::ItemIsUserCheckable);
        QSignalSpy ranAgain(whole.data(), &Folder::syncFinished);
        FolderMan::instance()->syncNow(whole->alias());
        QTRY_VERIFY_WITH_TIMEOUT(!ranAgain.isEmpty(), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!whole->isBusy(), syncWaitMs);
        QVERIFY(!QFileInfo::exists(wholeLocal + u"/Photos"_s));
        QCOMPARE(readAll(nestedLocal + u"/new.jpg"_s), QByteArray("from the other device"));
    }

    // A run that finds two files changed here and on the server leaves two conflicts in the account's activity
    // list. Their action opens the tray's "Solve sync conflicts" window, whose rows name each file with the sizes
    // of both versions; the local version ticked in one row and "Resolve conflicts" put it in place of the
    // server's, which the next run uploads, while the other conflict stays.
    void conflictsWindowSettlesTheConflictsOfARun()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto put = [&](const QString &name, const QByteArray &content) {
            const auto status = server.request("PUT", server.davUrl().resolved(QUrl(name)), content, {}, u"alice"_s,
                                          u"secret"_s)
                                    .status;
            return status == 201 || status == 204;
        };
        QVERIFY(put(u"a.txt"_s, "a as it was"));
        QVERIFY(put(u"b.txt"_s, "b as it was"));

        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);

        const auto local = home->filePath(u"conflicts"_s);
        auto *folders = FolderMan::instance();
        QPointer<Folder> folder = addFolder(state.data(), local);
        QVERIFY(folder);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + u"/b.txt"_s), QByteArray("b as it was"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        // Both sides change both files while no run goes.
        folders->setSyncEnabled(false);
        QVERIFY(put(u"a.txt"_s, "a from the server"));
        QVERIFY(put(u"b.txt"_s, "b from the server, longer"));
        QVERIFY(writeFile(local + u"/a.txt"_s, "a here"));
        QVERIFY(writeFile(local + u"/b.txt"_s, "b here"));
        folders->setSyncEnabled(true);
        folders->syncNow(folder->alias());
        const auto conflictCopies = [&] {
            return QDir(local).entryList({ u"*(conflicted copy*"_s }, QDir::Files, QDir::Name);
        };
        QTRY_COMPARE_WITH_TIMEOUT(conflictCopies().size(), 2, syncWaitMs);

        auto *user = UserModel::instance()->findUserForAccount(state.data());
        QVERIFY(user);
        auto *activities = user->getActivityModel();
        QTRY_COMPARE_WITH_TIMEOUT(activities->allConflicts().size(), 2, syncWaitMs);
        const auto list = activities->activityList();
        const auto conflictRow = std::find_if(list.cbegin(), list.cend(),
            [](const Activity &activity) { return activity.syncFileItemStatus == SyncFileItem::Conflict; });
        QVERIFY(conflictRow != list.cend());

        QPointer<QQuickWindow> window;
        SyncConflictsModel *model = nullptr;
        const auto conflictsWindowShown = [&] {
            for (auto *shown : QGuiApplication::topLevelWindows()) {
                auto *quick = qobject_cast<QQuickWindow *>(shown);
                model = quick ? quick->findChild<SyncConflictsModel *>(u"syncConflictsModel"_s) : nullptr;
                if (model && quick->isVisible()) {
                    window = quick;
                    return true;
                }
            }
            return false;
        };
        // The row's own "Resolve conflict" is about its own file alone.
        QCOMPARE(conflictRow->links.size(), 1);
        QCOMPARE(conflictRow->links.constFirst().label, u"Resolve conflict"_s);
        activities->slotTriggerAction(int(conflictRow - list.cbegin()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(conflictsWindowShown(), waitMs);
        QCOMPARE(model->rowCount(), 1);
        const auto ownFile
            = model->data(model->index(0), int(SyncConflictsModel::SyncConflictRoles::ExistingFileName)).toString();
        QVERIFY2(conflictRow->file.startsWith(QFileInfo(ownFile).completeBaseName() + u" ("_s),
            qPrintable(ownFile + u" for "_s + conflictRow->file));
        window->close();
        QTRY_VERIFY(!window || !window->isVisible());
        window = nullptr;
        model = nullptr;

        // A click on the row itself, with more than one conflict, opens them all.
        activities->slotTriggerDefaultAction(int(conflictRow - list.cbegin()));
        QTRY_VERIFY_WITH_TIMEOUT(conflictsWindowShown(), waitMs);
        QCOMPARE(window->title(), u"Solve sync conflicts"_s);
        QCOMPARE(model->rowCount(), 2);
        const auto value = [model](int row, SyncConflictsModel::SyncConflictRoles role) {
            return model->data(model->index(row), int(role)).toString();
        };
        const QLocale locale;
        const auto size = [&locale](qint64 bytes) { return locale.formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat); };
        QMap<QString, int> rows;
        for (int row = 0; row < 2; ++row) {
            rows.insert(value(row, SyncConflictsModel::SyncConflictRoles::ExistingFileName), row);
        }
        QCOMPARE(rows.keys(), (QList<QString> { u"a.txt"_s, u"b.txt"_s }));
        const auto a = rows.value(u"a.txt"_s);
        const auto b = rows.value(u"b.txt"_s);
        QCOMPARE(value(a, SyncConflictsModel::SyncConflictRoles::ExistingSize), size(17));
        QCOMPARE(value(a, SyncConflictsModel::SyncConflictRoles::ConflictSize), size(6));
        QCOMPARE(value(b, SyncConflictsModel::SyncConflictRoles::ExistingSize), size(25));
        QCOMPARE(value(b, SyncConflictsModel::SyncConflictRoles::ConflictSize), size(6));
        QVERIFY(!value(a, SyncConflictsModel::SyncConflictRoles::ConflictDate).isEmpty());
        // Each row says where its file lies: the sync folder below the home folder.
        QCOMPARE(value(a, SyncConflictsModel::SyncConflictRoles::ExistingFolder), u"conflicts"_s);
        QCOMPARE(model->conflictCountText(), u"2 files in conflict"_s);

        // The local version of a.txt, and "Resolve conflicts".
        QVERIFY(model->setData(model->index(a), true, int(SyncConflictsModel::SyncConflictRoles::ConflictSelected)));
        auto *resolve = shownItem(window->contentItem(), u"resolveButton"_s);
        QVERIFY(resolve);
        QCOMPARE(resolve->property("text").toString(), u"Resolve conflicts"_s);
        QVERIFY(QMetaObject::invokeMethod(resolve, "clicked"));
        QTRY_VERIFY(!window || !window->isVisible());
        QCOMPARE(readAll(local + u"/a.txt"_s), QByteArray("a here"));
        QCOMPARE(conflictCopies().size(), 1);
        QVERIFY(conflictCopies().constFirst().startsWith(u"b "_s));
        QCOMPARE(readAll(local + u"/b.txt"_s), QByteArray("b from the server, longer"));
        QTRY_COMPARE_WITH_TIMEOUT(onServer(server, u"a.txt"_s), QByteArray("a here"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
    }

    // A file changed here and on the server in a folder below the sync folder: its local edit goes into a conflict
    // copy beside it. From the end of the run that made the copy, and at the end of every run after it (one asked
    // for with "Sync now", one for a change elsewhere, neither of which reads that folder again), the account's
    // activities window names the conflict in its status row, offers "Resolve conflict" and lists the copy. Kept
    // as the server has it through that button's window, the conflict goes: the next run ends with "All synced!".
    void conflictCopyStaysInTheTrayUntilResolved()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto request = [&](const QByteArray &verb, const QString &name, const QByteArray &content = {}) {
            return server.request(verb, server.davUrl().resolved(QUrl(name)), content, {}, u"alice"_s, u"secret"_s);
        };
        QCOMPARE(request("MKCOL", u"sub"_s).status, 201);
        QCOMPARE(request("PUT", u"sub/f.txt"_s, "as synced").status, 201);

        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        // As the connection check reports the server: the status row has its buttons for a connected account only.
        static_cast<ConnectableAccountState *>(state.data())->connectNow();
        const auto local = home->filePath(u"kept-conflict"_s);
        auto *folders = FolderMan::instance();
        QPointer<Folder> folder = addFolder(state.data(), local);
        QVERIFY(folder);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + u"/sub/f.txt"_s), QByteArray("as synced"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        auto *user = UserModel::instance()->findUserForAccount(state.data());
        QVERIFY(user);
        auto *activities = user->getActivityModel();
        auto *tray = Systray::instance();
        tray->showActivitiesWindow(tray->userIndexForAccount(state.data()));
        QPointer<QQuickWindow> window = tray->activitiesWindow(state->account()->id());
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] {
            if (window) {
                window->close();
            }
        });
        QTRY_VERIFY(window->isVisible());

        const auto conflictCopies
            = [&] { return QDir(local + u"/sub"_s).entryList({ u"*(conflicted copy*"_s }, QDir::Files, QDir::Name); };
        // What the window shows as each run that went through ends, and whether the conflict copy is on the disk
        // then. At that moment the status row holds the run's result: the folder starts no other run before its
        // end is reported.
        struct Shown
        {
            int run = 0;
            bool copyOnDisk = false;
            QString status;
            QString button;
            QStringList conflictRows;
        };
        QList<Shown> ends;
        int runsStarted = 0;
        const QList<QMetaObject::Connection> recording {
            connect(folder.data(), &Folder::syncStarted, this, [&] { ++runsStarted; }),
            connect(folder.data(), &Folder::syncFinished, this,
                [&](const SyncResult &result) {
                    if (result.status() != SyncResult::Success && result.status() != SyncResult::Problem) {
                        return;
                    }
                    Shown shown;
                    shown.run = runsStarted;
                    shown.copyOnDisk = !conflictCopies().isEmpty();
                    const auto statusLine = shownTexts(window->contentItem(), u"syncStatusText"_s);
                    shown.status = statusLine.isEmpty() ? QString() : statusLine.constFirst();
                    if (auto *button = shownItem(window->contentItem(), u"resolveConflictsButton"_s)) {
                        shown.button = button->property("text").toString();
                    }
                    for (const auto &activity : activities->activityList()) {
                        if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
                            shown.conflictRows << activity.file;
                        }
                    }
                    ends << shown;
                }),
        };
        const auto stopRecording = qScopeGuard([&recording] {
            for (const auto &connection : recording) {
                disconnect(connection);
            }
        });
        // Every run that ended while the copy was on the disk showed it.
        const auto everyEndShowedTheConflict = [&](const QString &copy) {
            for (const auto &shown : std::as_const(ends)) {
                if (!shown.copyOnDisk) {
                    continue;
                }
                QCOMPARE(shown.status, u"One file has a sync conflict"_s);
                QCOMPARE(shown.button, u"Resolve conflict"_s);
                QCOMPARE(shown.conflictRows, QStringList { copy });
            }
        };

        // Both sides change the file while no run goes.
        folders->setSyncEnabled(false);
        QCOMPARE(request("PUT", u"sub/f.txt"_s, "changed on the server").status, 204);
        QVERIFY(writeFile(local + u"/sub/f.txt"_s, "changed here, too"));
        folders->setSyncEnabled(true);
        folders->syncNow(folder->alias());
        QTRY_VERIFY_WITH_TIMEOUT(!ends.isEmpty() && ends.constLast().copyOnDisk, syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
        QCOMPARE(readAll(local + u"/sub/f.txt"_s), QByteArray("changed on the server"));
        QCOMPARE(conflictCopies().size(), 1);
        // The waiting conflict leaves "Sync now" for everything else once the run is over (the row hides it while
        // the status says a run goes, which it may still say as the run's end is reported).
        QTRY_VERIFY_WITH_TIMEOUT(shownItem(window->contentItem(), u"syncNowButton"_s), syncWaitMs);
        QVERIFY(shownItem(window->contentItem(), u"resolveConflictsButton"_s));
        const auto copy = u"sub/"_s + conflictCopies().constFirst();
        everyEndShowedTheConflict(copy);
        if (QTest::currentTestFailed()) {
            return;
        }

        // "Sync now" of the status row, and a run for a file made elsewhere in the folder.
        const auto endsBefore = ends.size();
        QQuickItem *syncNow = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (syncNow = shownItem(window->contentItem(), u"syncNowButton"_s)) && syncNow->isEnabled(), syncWaitMs);
        QVERIFY(QMetaObject::invokeMethod(syncNow, "clicked"));
        QTRY_VERIFY_WITH_TIMEOUT(ends.size() > endsBefore, syncWaitMs);
        QVERIFY(writeFile(local + u"/elsewhere.txt"_s, "new"));
        QTRY_COMPARE_WITH_TIMEOUT(request("GET", u"elsewhere.txt"_s).body, QByteArray("new"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
        everyEndShowedTheConflict(copy);
        if (QTest::currentTestFailed()) {
            return;
        }

        // "Resolve conflict" in the status row opens the window of the conflicts; the server's version is kept, the
        // copy deleted as the user confirms.
        QStringList asked;
        UserPrompt::setAnswerer([&asked](const UserPrompt::Question &question) {
            asked << question.title;
            return question.title == u"Confirm deletion"_s ? QMessageBox::Yes : QMessageBox::Ok;
        });
        const auto answerDefaults = qScopeGuard(
            [] { UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; }); });
        auto *resolveInRow = shownItem(window->contentItem(), u"resolveConflictsButton"_s);
        QVERIFY(resolveInRow);
        QVERIFY(QMetaObject::invokeMethod(resolveInRow, "clicked"));
        QPointer<QQuickWindow> conflictsWindow;
        SyncConflictsModel *model = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (auto *shown : QGuiApplication::topLevelWindows()) {
                    auto *quick = qobject_cast<QQuickWindow *>(shown);
                    model = quick ? quick->findChild<SyncConflictsModel *>(u"syncConflictsModel"_s) : nullptr;
                    if (model && quick->isVisible()) {
                        conflictsWindow = quick;
                        return true;
                    }
                }
                return false;
            }(),
            waitMs);
        QCOMPARE(model->rowCount(), 1);
        QVERIFY(model->setData(model->index(0), true, int(SyncConflictsModel::SyncConflictRoles::ExistingSelected)));
        auto *resolve = shownItem(conflictsWindow->contentItem(), u"resolveButton"_s);
        QVERIFY(resolve);
        QVERIFY(QMetaObject::invokeMethod(resolve, "clicked"));
        QTRY_VERIFY(!conflictsWindow || !conflictsWindow->isVisible());
        QCOMPARE(asked, QStringList { u"Confirm deletion"_s });
        QCOMPARE(conflictCopies(), QStringList());
        QCOMPARE(readAll(local + u"/sub/f.txt"_s), QByteArray("changed on the server"));
        // The first run begun since then that goes through.
        const auto runsBeforeResolving = runsStarted;
        user->forceSyncNow();
        const auto laterEnd = [&] {
            return std::find_if(
                ends.cbegin(), ends.cend(), [&](const Shown &shown) { return shown.run > runsBeforeResolving; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(laterEnd() != ends.cend(), syncWaitMs);
        QVERIFY(!laterEnd()->copyOnDisk);
        QCOMPARE(laterEnd()->status, u"All synced!"_s);
        QCOMPARE(laterEnd()->button, QString());
        QCOMPARE(laterEnd()->conflictRows, QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
    }

    // A file opened from a link to edit it locally is locked on the server: another device's save is refused
    // while the lock lasts. The lock's row in the account's activities window lifts it with "Unlock file"; so,
    // after a second edit, does the button of the file details window, and the row goes with the lock. Each time
    // the server lets go, and the other device's save goes through. A lock lifted on the server itself takes its
    // row away at the next run.
    void editLocallyLockIsLiftedFromTheActivityRowTheFileDetailsAndTheServer()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto put = [&](const QString &name, const QByteArray &content) {
            return server.request("PUT", server.davUrl().resolved(QUrl(name)), content, {}, u"alice"_s, u"secret"_s)
                .status;
        };
        QCOMPARE(put(u"plan.txt"_s, "the plan"), 201);

        QPointer<AccountState> state = addConnectedAccount(server,
            { { u"files"_s, QVariantMap { { u"locking"_s, u"1.0"_s }, { u"api-feature-lock-type"_s, u"1.0"_s } } } });
        const auto account = state->account();
        const auto forget = forgetAtEnd(state);
        OpenedFiles opened;

        const auto local = home->filePath(u"edits"_s);
        auto *folders = FolderMan::instance();
        QPointer<Folder> folder = addFolder(state.data(), local);
        QVERIFY(folder);
        const auto file = local + u"/plan.txt"_s;
        QTRY_COMPARE_WITH_TIMEOUT(readAll(file), QByteArray("the plan"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        auto *user = UserModel::instance()->findUserForAccount(state.data());
        QVERIFY(user);
        auto *activities = user->getActivityModel();
        const auto lockRows = [activities] {
            int rows = 0;
            for (const auto &activity : activities->activityList()) {
                rows += activity.objectType == u"file_lock"_s ? 1 : 0;
            }
            return rows;
        };
        // The link the server's web page hands to the desktop, with a token it issued for the file.
        const auto editLocally = [&] {
            const auto reply = server.request("POST", server.url(u"__control/openlocaleditor"_s),
                QJsonDocument(QJsonObject { { u"user"_s, u"alice"_s }, { u"path"_s, u"/plan.txt"_s } }).toJson());
            const auto token = QJsonDocument::fromJson(reply.body).object().value(u"token"_s).toString();
            QVERIFY(!token.isEmpty());
            QUrl link(u"bm://open"_s);
            link.setPath(u"/"_s + account->userIdAtHostWithPort() + u"/plan.txt"_s);
            link.setQuery(u"token="_s + token);
            const auto openedBefore = opened.urls.size();
            QVERIFY(_app->handleUri(link));
            QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), openedBefore + 1, syncWaitMs);
            QCOMPARE(opened.urls.constLast(), QUrl::fromLocalFile(file));
            // The other device's save, without the lock's token.
            QCOMPARE(put(u"plan.txt"_s, "from the other device"), 423);
        };

        editLocally();
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(lockRows(), 1, waitMs);
        auto *tray = Systray::instance();
        tray->showActivitiesWindow(tray->userIndexForAccount(state.data()));
        QPointer<QQuickWindow> window = tray->activitiesWindow(account->id());
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] {
            if (window) {
                window->close();
            }
        });
        QTRY_VERIFY(window->isVisible());
        QQuickItem *unlockButton = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((unlockButton = shownItem(window->contentItem(), u"actionButton_Unlock file"_s)), waitMs);
        QCOMPARE(unlockButton->property("text").toString(), u"Unlock file"_s);
        QVERIFY(QMetaObject::invokeMethod(unlockButton, "clicked"));
        QTRY_COMPARE_WITH_TIMEOUT(put(u"plan.txt"_s, "from the other device"), 204, waitMs);
        QCOMPARE(lockRows(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(file), QByteArray("from the other device"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        // Edited again; this time lifted in the file's details.
        editLocally();
        if (QTest::currentTestFailed()) {
            return;
        }
        tray->createFileDetailsDialog(file);
        QCOMPARE(tray->fileDetailsWindows().size(), 1);
        QPointer<QQuickWindow> details = tray->fileDetailsWindows().constFirst();
        const auto closeDetails = qScopeGuard([details] {
            if (details) {
                details->close();
                details->deleteLater();
            }
        });
        QQuickItem *detailsUnlock = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((detailsUnlock = shownItem(details->contentItem(), u"fileUnlockButton"_s)), waitMs);
        auto *lockLabel = shownItem(details->contentItem(), u"fileLockLabel"_s);
        QVERIFY(lockLabel);
        QVERIFY2(lockLabel->property("text").toString().startsWith(u"Locked by "_s),
            qPrintable(lockLabel->property("text").toString()));
        QVERIFY(QMetaObject::invokeMethod(detailsUnlock, "clicked"));
        QTRY_COMPARE_WITH_TIMEOUT(put(u"plan.txt"_s, "the other device again"), 204, waitMs);
        // The details show the file free.
        QTRY_VERIFY_WITH_TIMEOUT(!shownItem(details->contentItem(), u"fileLockLabel"_s), waitMs);
        QVERIFY(!shownItem(details->contentItem(), u"fileUnlockButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
        // The second lock's row, its lock lifted in the details, is gone from the activities window too.
        QTRY_COMPARE_WITH_TIMEOUT(lockRows(), 0, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!shownItem(window->contentItem(), u"actionButton_Unlock file"_s), waitMs);

        // Edited a third time; the lock is lifted on the server (from its web page), and the next run sees the file
        // free: the row goes with the lock.
        editLocally();
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(lockRows(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(shownItem(window->contentItem(), u"actionButton_Unlock file"_s), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
        QCOMPARE(server
                     .request("UNLOCK", server.davUrl().resolved(QUrl(u"plan.txt"_s)), {}, { { "X-User-Lock", "1" } },
                         u"alice"_s, u"secret"_s)
                     .status,
            200);
        // The run asked for now starts after the lock went.
        folders->syncNow(folder->alias());
        QTRY_COMPARE_WITH_TIMEOUT(lockRows(), 0, syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!shownItem(window->contentItem(), u"actionButton_Unlock file"_s), waitMs);
        QCOMPARE(put(u"plan.txt"_s, "the other device, a third time"), 204);
    }
    // Renames here and on the server: each row names both names. File details opened from the row a file had
    // before it was renamed say that it is no longer there, with nothing fetched for the old name.
    void renamesSayWhereThingsWentAndDetailsOfAGoneNameSaySo()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto request = [&](const QByteArray &verb, const QString &name, const QByteArray &content = {},
                                 const QList<QPair<QByteArray, QByteArray>> &headers = {}) {
            return server.request(verb, server.davUrl().resolved(QUrl(name)), content, headers, u"alice"_s, u"secret"_s)
                .status;
        };
        const auto move = [&](const QString &from, const QString &to) {
            return request("MOVE", from, {}, { { "Destination", server.davUrl().resolved(QUrl(to)).toEncoded() } });
        };
        QCOMPARE(request("PUT", u"Budget.ods"_s, "the budget"), 201);
        QCOMPARE(request("PUT", u"Notes.txt"_s, "the notes"), 201);
        QCOMPARE(request("MKCOL", u"Alpha"_s), 201);
        QCOMPARE(request("PUT", u"Alpha/inside.txt"_s, "inside"), 201);

        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        const auto local = home->filePath(u"moves"_s);
        auto *folders = FolderMan::instance();
        QPointer<Folder> folder = addFolder(state.data(), local);
        QVERIFY(folder);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + u"/Alpha/inside.txt"_s), QByteArray("inside"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        // The row of the first run's download offers the file's details.
        auto *user = UserModel::instance()->findUserForAccount(state.data());
        QVERIFY(user);
        auto *activities = user->getActivityModel();
        const auto list = activities->activityList();
        const auto older = std::find_if(list.cbegin(), list.cend(),
            [](const Activity &activity) { return activity.message == u"Synced Budget.ods"_s; });
        QVERIFY(older != list.cend());
        const auto row = activities->index(int(older - list.cbegin()));
        QVERIFY(row.data(ActivityListModel::ShowFileDetailsRole).toBool());
        const auto gone = row.data(ActivityListModel::OpenablePathRole).toString();
        QCOMPARE(gone, local + u"/Budget.ods"_s);

        folders->setSyncEnabled(false);
        QVERIFY(QFile::rename(local + u"/Budget.ods"_s, local + u"/Budget 2025.ods"_s));
        QCOMPARE(move(u"Alpha"_s, u"AlphaRenamed"_s), 201);
        QCOMPARE(move(u"Notes.txt"_s, u"notes.txt"_s), 201);
        folders->setSyncEnabled(true);
        folders->syncNow(folder->alias());
        QTRY_COMPARE_WITH_TIMEOUT(request("GET", u"Budget%202025.ods"_s), 200, syncWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + u"/AlphaRenamed/inside.txt"_s), QByteArray("inside"), syncWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + u"/notes.txt"_s), QByteArray("the notes"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        auto *tray = Systray::instance();
        tray->showActivitiesWindow(tray->userIndexForAccount(state.data()));
        QPointer<QQuickWindow> window = tray->activitiesWindow(state->account()->id());
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] {
            if (window) {
                window->close();
            }
        });
        QTRY_VERIFY(window->isVisible());
        for (const auto &row : { u"You renamed Budget.ods to Budget 2025.ods"_s, u"Alpha was renamed to AlphaRenamed"_s,
                 u"Notes.txt was renamed to notes.txt"_s }) {
            QTRY_VERIFY2_WITH_TIMEOUT(shownTexts(window->contentItem(), u"activityTitle"_s).contains(row),
                qPrintable(row + u" not in: "_s + shownTexts(window->contentItem(), u"activityTitle"_s).join(u" | "_s)),
                waitMs);
        }

        // The file menu of the first run's row, shown while the file was there, opens the details of its name.
        const auto detailsBefore = tray->fileDetailsWindows().size();
        tray->presentShareViewInTray(gone);
        QCOMPARE(tray->fileDetailsWindows().size(), detailsBefore + 1);
        QPointer<QQuickWindow> details = tray->fileDetailsWindows().constLast();
        const auto closeDetails = qScopeGuard([details] {
            if (details) {
                details->close();
                details->deleteLater();
            }
        });
        QTRY_VERIFY(details->isVisible());
        QTRY_COMPARE(shownTexts(details->contentItem(), u"fileDetailsLabel"_s),
            QStringList { u"This file is no longer here: it was moved, renamed or removed."_s });
        QCOMPARE(shownTexts(details->contentItem(), u"fileNameLabel"_s), QStringList { u"Budget.ods"_s });
        // No tab: the server knows nothing under the old name, and no error of asking it shows.
        QVERIFY(!shownItem(details->contentItem(), u"fileDetailsTabBar"_s));
        QVERIFY(!shownItem(details->contentItem(), u"fileDetailsSwipeView"_s));
    }

    // A file whose name on the server holds a line break cannot be made here: its row in the activities window
    // offers "Rename file", whose window says what is wrong with the name. The name typed there is the file's new
    // name on the server, and the next run brings the file.
    void serverNameWithALineBreakIsRenamedFromItsRow()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto status = [&](const QByteArray &verb, const QString &encodedName, const QByteArray &content = {}) {
            return server
                .request(verb, server.davUrl().resolved(QUrl(encodedName)), content, {}, u"alice"_s, u"secret"_s)
                .status;
        };
        QCOMPARE(status("PUT", u"two%0Alines.txt"_s, "the notes"), 201);

        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        const auto local = home->filePath(u"renames"_s);
        QPointer<Folder> folder = addFolder(state.data(), local);
        QVERIFY(folder);

        auto *tray = Systray::instance();
        tray->showActivitiesWindow(tray->userIndexForAccount(state.data()));
        QPointer<QQuickWindow> window = tray->activitiesWindow(state->account()->id());
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] {
            if (window) {
                window->close();
            }
        });
        QQuickItem *rename = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((rename = shownItem(window->contentItem(), u"actionButton_Rename file"_s)), waitMs);
        // The row names the file as the logs do: the line break written out, not a break in the row's text.
        QVERIFY2(shownTexts(window->contentItem(), u"activityTitle"_s).contains(u"two\\nlines.txt"_s),
            qPrintable(shownTexts(window->contentItem(), u"activityTitle"_s).join(u" | "_s)));
        QVERIFY(QMetaObject::invokeMethod(rename, "clicked"));
        InvalidFilenameDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog<InvalidFilenameDialog>()));
        QPointer<InvalidFilenameDialog> guard = dialog;
        const auto closeDialog = qScopeGuard([guard] {
            if (guard) {
                guard->close();
            }
        });
        // The window keeps a width one reads at a glance: its long lines wrap.
        QVERIFY2(dialog->width() <= 720, qPrintable(QString::number(dialog->width())));
        // The window names what this system does not take: the line break, shown as the logs show it.
        QCOMPARE(dialog->findChild<QLabel *>(u"descriptionLabel"_s)->text(),
            u"The file \"two\\nlines.txt\" could not be synced because the name contains characters which are not "
            "allowed on this system."_s);
        QCOMPARE(dialog->findChild<QLabel *>(u"explanationLabel"_s)->text(),
            u"The following character is not allowed on the system: line break (\\n)"_s);
        // The field offers the name with a space for the line break, which one line could not show; "Rename file"
        // takes it as it is.
        auto *field = dialog->findChild<QLineEdit *>(u"filenameLineEdit"_s);
        QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), waitMs);
        QCOMPARE(field->text(), u"two lines.txt"_s);
        auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        QCOMPARE(ok->text(), u"Rename file"_s);
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!guard || !guard->isVisible(), waitMs);
        QCOMPARE(status("GET", u"two%20lines.txt"_s), 200);
        QCOMPARE(status("GET", u"two%0Alines.txt"_s), 404);
        // The run the rename asked for brings the file, and the row goes.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(local + u"/two lines.txt"_s), QByteArray("the notes"), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!shownItem(window->contentItem(), u"actionButton_Rename file"_s), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
    }

    // On a virtual-files folder a server folder is first listed when another program lists it through the mount.
    // A name there that cannot be made here has no placeholder, and gets the row it gets in any folder ("Rename
    // file" for a line break); the window no longer says that all is synced.
    void aNameTheMountsListingLeavesOutGetsItsRow()
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto status = [&](const QByteArray &verb, const QString &encodedName, const QByteArray &content = {}) {
            return server
                .request(verb, server.davUrl().resolved(QUrl(encodedName)), content, {}, u"alice"_s, u"secret"_s)
                .status;
        };
        QCOMPARE(status("MKCOL", u"sub"_s), 201);
        QCOMPARE(status("PUT", u"sub/plain.txt"_s, "plain"), 201);
        QCOMPARE(status("PUT", u"sub/two%0Alines.txt"_s, "the notes"), 201);
        // As the program's entry point finds its plug-ins; the other tests' folders are made without them.
        const auto before = QCoreApplication::libraryPaths();
        addProgramLibraryFolders();
        const auto restore = qScopeGuard([before] { QCoreApplication::setLibraryPaths(before); });

        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        const auto local = home->filePath(u"mounted"_s);
        QVERIFY(QDir().mkpath(local));
        FolderDefinition definition;
        definition.alias = u"mounted"_s;
        definition.localPath = local;
        definition.targetPath = u"/"_s;
        definition.journalPath = definition.defaultJournalPath(state->account());
        definition.virtualFilesMode = Vfs::WindowsCfApi;
        auto *folders = FolderMan::instance();
        QPointer<Folder> folder = folders->addFolder(state.data(), definition);
        QVERIFY(folder);
        QVERIFY(folder->virtualFilesEnabled());
        // As the wizard sets a new virtual-files folder up: the first run makes "sub" and nothing below it.
        folder->setRootPinState(PinState::OnlineOnly);
        folders->setSyncEnabled(true);
        folders->syncNow(folder->alias());
        const auto typeOf = [&folder](const QString &path) {
            SyncJournalFileRecord record;
            return folder->journalDb()->getFileRecord(path, &record) && record.isValid() ? record._type
                                                                                         : ROdidEnums::ItemTypeSkip;
        };
        QTRY_COMPARE_WITH_TIMEOUT(typeOf(u"sub"_s), ROdidEnums::ItemTypeVirtualDirectory, syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        auto *tray = Systray::instance();
        tray->showActivitiesWindow(tray->userIndexForAccount(state.data()));
        QPointer<QQuickWindow> window = tray->activitiesWindow(state->account()->id());
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] {
            if (window) {
                window->close();
            }
        });
        QVERIFY(!shownItem(window->contentItem(), u"actionButton_Rename file"_s));

        // Another program lists the folder; the backend answers it while the test waits in the event loop.
        QProcess ls;
        QSignalSpy listed(&ls, &QProcess::finished);
        ls.start(u"ls"_s, { local + u"/sub"_s });
        QVERIFY(listed.wait(90000));
        QCOMPARE(ls.exitCode(), 0);
        QCOMPARE(ls.readAllStandardOutput(), QByteArray("plain.txt\n"));

        QTRY_VERIFY_WITH_TIMEOUT(shownItem(window->contentItem(), u"actionButton_Rename file"_s), syncWaitMs);
        const auto titles = shownTexts(window->contentItem(), u"activityTitle"_s);
        QVERIFY2(titles.contains(u"sub/two\\nlines.txt"_s) || titles.contains(u"two\\nlines.txt"_s),
            qPrintable(titles.join(u" | "_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
        QCOMPARE(shownTexts(window->contentItem(), u"syncStatusText"_s),
            QStringList { u"Some files could not be synced!"_s });
        QCOMPARE(typeOf(u"sub/plain.txt"_s), ROdidEnums::ItemTypeVirtualFile);
    }

    // Under "Limit to 200 KBytes/s" a read through a virtual-files folder's mount is held to the limit, as a run's
    // download is: half a megabyte moves in quotas of one second, the last at least two seconds after the first.
    void aReadThroughTheMountKeepsToTheDownloadLimit()
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QByteArray content(500'000, 'x');
        for (qsizetype i = 0; i < content.size(); i += 997) {
            content[i] = char('a' + i % 26);
        }
        QCOMPARE(
            server.request("PUT", server.davUrl().resolved(QUrl(u"big.bin"_s)), content, {}, u"alice"_s, u"secret"_s)
                .status,
            201);
        const auto before = QCoreApplication::libraryPaths();
        addProgramLibraryFolders();
        const auto restore = qScopeGuard([before] { QCoreApplication::setLibraryPaths(before); });
        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        // as the account's network settings store "Limit to 200 KBytes/s"
        state->account()->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        state->account()->setDownloadLimit(200);
        const auto local = home->filePath(u"limited"_s);
        QVERIFY(QDir().mkpath(local));
        FolderDefinition definition;
        definition.alias = u"limited"_s;
        definition.localPath = local;
        definition.targetPath = u"/"_s;
        definition.journalPath = definition.defaultJournalPath(state->account());
        definition.virtualFilesMode = Vfs::WindowsCfApi;
        auto *folders = FolderMan::instance();
        QPointer<Folder> folder = folders->addFolder(state.data(), definition);
        QVERIFY(folder);
        folder->setRootPinState(PinState::OnlineOnly);
        folders->setSyncEnabled(true);
        folders->syncNow(folder->alias());
        QTRY_VERIFY_WITH_TIMEOUT(folder->vfs().isDehydratedPlaceholder(local + u"/big.bin"_s), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        QElapsedTimer spent;
        spent.start();
        QProcess cat;
        QSignalSpy read(&cat, &QProcess::finished);
        cat.start(u"cat"_s, { local + u"/big.bin"_s });
        QVERIFY(read.wait(90000));
        QCOMPARE(cat.exitCode(), 0);
        QCOMPARE(cat.readAllStandardOutput(), content);
        QVERIFY2(spent.elapsed() >= 1900, qPrintable(QString::number(spent.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!folder->vfs().isHydrating(), waitMs);
    }

    // "Limit to 100 KBytes/s" holds for everything the account downloads together: a read through a virtual-files
    // folder's mount while a run of another of its folders downloads is not given a limit of its own beside the
    // run's. The quotas come once a second, each transfer an equal share, so that over the wall time of both the
    // bytes are at most one second's quota ahead of the limit (a tenth more for the timer's slack).
    void aReadThroughTheMountAndARunShareTheDownloadLimit()
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto put = [&server](const QString &path, const QByteArray &content) {
            return server.request("PUT", server.davUrl().resolved(QUrl(path)), content, {}, u"alice"_s, u"secret"_s)
                .status;
        };
        const auto makeContent = [](char seed) {
            QByteArray content(400'000, seed);
            for (qsizetype i = 0; i < content.size(); i += 991) {
                content[i] = char('a' + i % 26);
            }
            return content;
        };
        const QByteArray mounted = makeContent('m');
        const QByteArray fetched = makeContent('r');
        QCOMPARE(server.request("MKCOL", server.davUrl().resolved(QUrl(u"mounted"_s)), {}, {}, u"alice"_s, u"secret"_s)
                     .status,
            201);
        QCOMPARE(server.request("MKCOL", server.davUrl().resolved(QUrl(u"classic"_s)), {}, {}, u"alice"_s, u"secret"_s)
                     .status,
            201);
        QCOMPARE(put(u"mounted/big.bin"_s, mounted), 201);
        const auto before = QCoreApplication::libraryPaths();
        addProgramLibraryFolders();
        const auto restore = qScopeGuard([before] { QCoreApplication::setLibraryPaths(before); });
        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        // as the account's network settings store "Limit to 100 KBytes/s"
        state->account()->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        state->account()->setDownloadLimit(100);
        constexpr qint64 limit = 100'000;

        auto *folders = FolderMan::instance();
        const auto addFolderOf = [&](const QString &name, Vfs::Mode mode) {
            const auto local = home->filePath(u"shared-limit-"_s + name);
            QDir().mkpath(local);
            FolderDefinition definition;
            definition.alias = u"shared-limit-"_s + name;
            definition.localPath = local;
            definition.targetPath = u"/"_s + name;
            definition.journalPath = definition.defaultJournalPath(state->account());
            definition.virtualFilesMode = mode;
            return QPointer<Folder>(folders->addFolder(state.data(), definition));
        };
        QPointer<Folder> mount = addFolderOf(u"mounted"_s, Vfs::WindowsCfApi);
        QVERIFY(mount);
        mount->setRootPinState(PinState::OnlineOnly);
        QPointer<Folder> classic = addFolderOf(u"classic"_s, Vfs::Off);
        QVERIFY(classic);
        QSignalSpy classicRuns(classic.data(), &Folder::syncFinished);
        folders->setSyncEnabled(true);
        folders->syncNow(mount->alias());
        folders->syncNow(classic->alias());
        const auto mountedFile = mount->path() + u"big.bin"_s;
        QTRY_VERIFY_WITH_TIMEOUT(mount->vfs().isDehydratedPlaceholder(mountedFile), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!classicRuns.isEmpty(), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!mount->isBusy() && !classic->isBusy(), syncWaitMs);

        // The run's download first: no run starts while a read through a mount of the account is under way.
        QCOMPARE(put(u"classic/run.bin"_s, fetched), 201);
        QElapsedTimer spent;
        spent.start();
        folders->forceSyncForFolder(classic);
        const auto downloading = [&classic] {
            return !QDir(classic->path()).entryList({ u".run.bin.~*"_s }, QDir::Files | QDir::Hidden).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(downloading(), syncWaitMs);
        QProcess cat;
        QSignalSpy read(&cat, &QProcess::finished);
        cat.start(u"cat"_s, { mountedFile });
        QVERIFY(read.wait(90000));
        QCOMPARE(cat.exitCode(), 0);
        QCOMPARE(cat.readAllStandardOutput(), mounted);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(classic->path() + u"run.bin"_s), fetched, syncWaitMs);
        const qint64 elapsedMs = spent.elapsed();
        const qint64 moved = mounted.size() + fetched.size();
        QVERIFY2(moved * 1000 <= limit * (elapsedMs * 11 / 10 + 1000),
            qPrintable(u"%1 bytes in %2 ms"_s.arg(moved).arg(elapsedMs)));
        QTRY_VERIFY_WITH_TIMEOUT(!mount->vfs().isHydrating() && !classic->isBusy(), waitMs);
    }

    // A run that meets more failing files than an account keeps error rows for shows the rows it keeps and one row
    // that counts the others; the next run counts them again, as many as before.
    // The program starts again on the same configuration and journal: the rows of what the first run after the
    // start meets again keep the times they had (a name the server lists with a line break, left out since three
    // hours before, another since one hour before), and the newer stands above, whichever the run meets first.
    void rowsKeepTheirTimesOverARestart()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto put = [&](const QString &encodedName) {
            return server.request("PUT", server.davUrl().resolved(QUrl(encodedName)), "x", {}, u"alice"_s, u"secret"_s)
                .status;
        };
        QCOMPARE(put(u"z%0Aolder.txt"_s), 201);
        const qint64 started = QDateTime::currentSecsSinceEpoch();
        qint64 clock = started - 3 * 3600;
        ErrorTimes::setClock([&clock] { return clock; });
        const auto realClock = qScopeGuard([] { ErrorTimes::setClock({}); });

        QPointer<AccountState> state = addConnectedAccount(server);
        auto forget = qScopeGuard([&state] {
            if (state) {
                AccountManager::instance()->deleteAccount(state.data());
            }
        });
        const auto account = state->account();
        const auto local = home->filePath(u"row-times"_s);
        auto *folders = FolderMan::instance();
        QPointer<Folder> folder = addFolder(state.data(), local);
        QVERIFY(folder);
        const auto rowOf = [](AccountState *of, const QString &file) {
            auto *user = UserModel::instance()->findUserForAccount(of);
            if (!user) {
                return false;
            }
            const auto rows = user->getActivityModel()->errorActivities();
            return std::any_of(rows.cbegin(), rows.cend(), [&](const Activity &row) { return row.file == file; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(state.data(), u"z\nolder.txt"_s), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);
        clock = started - 3600;
        QCOMPARE(put(u"a%0Anewer.txt"_s), 201);
        folders->forceSyncForFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(state.data(), u"a\nnewer.txt"_s), syncWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        // The program ends: its folders go from memory, their journals stay, and so does the account's user; what
        // the configuration holds of the account and its folder stays as it was stored.
        ErrorTimes::setClock({});
        AccountManager::instance()->save(false);
        QMap<QString, QVariant> stored;
        {
            auto settings = ConfigFile::settingsWithGroup(u"Accounts/"_s + account->id());
            for (const auto &key : settings->allKeys()) {
                stored.insert(key, settings->value(key));
            }
        }
        QVERIFY(!stored.isEmpty());
        Q_EMIT AccountManager::instance()->removeAccountFolders(state.data());
        QTRY_VERIFY(!folder);
        AccountManager::instance()->removeAccountState(state.data());
        QTRY_VERIFY(!UserModel::instance()->findUserForAccount(state.data()));
        {
            auto settings = ConfigFile::settingsWithGroup(u"Accounts/"_s + account->id());
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                settings->setValue(it.key(), it.value());
            }
        }
        // It starts again: the account with its credentials read anew, its folder from the configuration, whose
        // first run goes at once.
        account->setCredentials(new QuietCredentials(u"alice"_s, u"secret"_s));
        state = new ConnectableAccountState(account);
        AccountManager::instance()->addAccountState(state.data());
        static_cast<ConnectableAccountState *>(state.data())->set(AccountState::Connected);
        QCOMPARE(folders->setupFolders(), 1);
        folder = folders->folder(QFileInfo(local).fileName());
        QVERIFY(folder);
        QSignalSpy finished(folder.data(), &Folder::syncFinished);
        folders->setSyncEnabled(true);
        folders->syncNow(folder->alias());
        auto *user = UserModel::instance()->findUserForAccount(state.data());
        QVERIFY(user);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), syncWaitMs);
        QVERIFY(rowOf(state.data(), u"z\nolder.txt"_s));
        QVERIFY(rowOf(state.data(), u"a\nnewer.txt"_s));

        auto *tray = Systray::instance();
        tray->showActivitiesWindow(tray->userIndexForAccount(state.data()));
        QPointer<QQuickWindow> window = tray->activitiesWindow(account->id());
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] {
            if (window) {
                window->close();
            }
        });
        // (the server's own activities may stand among them)
        const auto leftOut = [&window] {
            auto rows = shownRowsWithTimes(window);
            rows.removeIf([](const QString &row) { return !row.contains(u"\\n"_s); });
            return rows;
        };
        const QStringList expected { u"a\\nnewer.txt 1h"_s, u"z\\nolder.txt 3h"_s };
        QTRY_VERIFY2_WITH_TIMEOUT(leftOut() == expected, qPrintable(shownRowsWithTimes(window).join(u" | "_s)), waitMs);
    }

    void errorsPastTheBoundAreCountedInOneRow()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        for (const auto &name : { u"one%0Aa.txt"_s, u"two%0Ab.txt"_s, u"three%0Ac.txt"_s, u"four%0Ad.txt"_s }) {
            QCOMPARE(
                server.request("PUT", server.davUrl().resolved(QUrl(name)), "x", {}, u"alice"_s, u"secret"_s).status,
                201);
        }
        ActivityListModel::setMaxErrorRows(2);
        const auto bound
            = qScopeGuard([] { ActivityListModel::setMaxErrorRows(ActivityListModel::defaultMaxErrorRows); });
        QPointer<AccountState> state = addConnectedAccount(server);
        const auto forget = forgetAtEnd(state);
        QPointer<Folder> folder = addFolder(state.data(), home->filePath(u"bounded"_s));
        QVERIFY(folder);
        auto *tray = Systray::instance();
        tray->showActivitiesWindow(tray->userIndexForAccount(state.data()));
        QPointer<QQuickWindow> window = tray->activitiesWindow(state->account()->id());
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] {
            if (window) {
                window->close();
            }
        });
        const auto titles = [&window] { return shownTexts(window->contentItem(), u"activityTitle"_s); };
        const auto broken = [&titles] {
            const auto shown = titles();
            return std::count_if(
                shown.cbegin(), shown.cend(), [](const QString &title) { return title.contains(u"\\n"_s); });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            titles().contains(u"… and 2 more errors"_s), qPrintable(titles().join(u" | "_s)), syncWaitMs);
        QCOMPARE(broken(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), syncWaitMs);

        QSignalSpy finished(folder.data(), &Folder::syncFinished);
        FolderMan::instance()->forceSyncForFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), syncWaitMs);
        QCOMPARE(broken(), 2);
        QVERIFY2(titles().contains(u"… and 2 more errors"_s), qPrintable(titles().join(u" | "_s)));
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    home = &dir;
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
    // No update check leaves this process.
    QDir().mkpath(configDir());
    {
        QSettings settings(configDir() + u"/vorlan.cfg"_s, QSettings::IniFormat);
        settings.setValue(u"skipUpdateCheck"_s, true);
    }
    // As the program's entry point sets up its windows.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    QQuickStyle::setStyle(u"Fusion"_s);
    // Every message box is answered with its default.
    UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; });

    QByteArray program("testrunningprogram");
    QByteArray confdirOption("--confdir");
    QByteArray confdir = configDir().toLocal8Bit();
    char *arguments[] = { program.data(), confdirOption.data(), confdir.data(), nullptr };
    int count = 3;
    Application app(count, arguments);
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    TestRunningProgram test;
    const int result = QTest::qExec(&test, argc, argv);
    // The program ends as the tray's "Quit" ends it: through its event loop, which takes its windows down first.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    QApplication::exec();
    UserPrompt::setAnswerer({});
    return result;
}

#include "testrunningprogram.moc"
