#pragma once

// The steps the suites of the running program share: alice's account connected to the test server, a folder of
// her whole server folder synced, the settings window and the account wizard opened as the user opens them, the
// login in that wizard, and what alice has on the server.

#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "tray/systray.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/corvelsetupwizard.h"

#include "brelmonttestserver.h"
#include "logintestutils.h"
#include "quietaccount.h"
#include "traymenutestutils.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QVariantMap>

namespace ProgramTest {

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The item of that name that the user sees in the window (hidden ones do not count).
inline QQuickItem *shownItem(QQuickItem *item, const QString &name)
{
    if (!item->isVisible()) {
        return nullptr;
    }
    if (item->objectName() == name) {
        return item;
    }
    for (auto *child : item->childItems()) {
        if (auto *found = shownItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// A WebDAV request of alice's on her files on the server.
inline BrelmontTestServer::Reply asAlice(
    BrelmontTestServer &server, const QByteArray &verb, const QString &name, const QByteArray &content = {})
{
    return server.request(verb, server.davUrl().resolved(QUrl(name)), content, {}, QStringLiteral("alice"),
        QStringLiteral("secret"));
}

// The content of alice's file of that name on the server, or empty where she has none.
inline QByteArray onServer(BrelmontTestServer &server, const QString &name)
{
    const auto reply = asAlice(server, "GET", name);
    return reply.status == 200 ? reply.body : QByteArray();
}

// An account of alice on the server, connected from the start: the registry hands out its id, and the account is
// then the test's.
inline QPointer<Quarn::AccountState> addConnectedAccount(
    BrelmontTestServer &server, const QVariantMap &capabilities = {})
{
    auto *registry = Quarn::AccountManager::instance();
    auto account = Quarn::AccountManager::createAccount();
    account->setUrl(server.url());
    account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setDavUser(QStringLiteral("alice"));
    if (!capabilities.isEmpty()) {
        account->setCapabilities(capabilities);
    }
    registry->removeAccountState(registry->addAccount(account));
    QPointer<Quarn::AccountState> state = new ConnectableAccountState(account);
    registry->addAccountState(state.data());
    static_cast<ManualAccountState *>(state.data())->set(Quarn::AccountState::Connected);
    return state;
}

// Deletes the account, where it is still there, when the case ends.
[[nodiscard]] inline auto forgetAtEnd(const QPointer<Quarn::AccountState> &state)
{
    return qScopeGuard([state] {
        if (state) {
            Quarn::AccountManager::instance()->deleteAccount(state.data());
        }
    });
}

// Closes the window, where it is still there, when the case ends.
template<typename Window> [[nodiscard]] auto closeAtEnd(QPointer<Window> &window)
{
    return qScopeGuard([&window] {
        if (window) {
            window->close();
        }
    });
}

// A folder of the account's whole server folder at local, its alias the local folder's name; its first run is
// asked for.
inline QPointer<Quarn::Folder> addFolder(Quarn::AccountState *state, const QString &local)
{
    if (!QDir().mkpath(local)) {
        return {};
    }
    Quarn::FolderDefinition definition;
    definition.alias = QFileInfo(local).fileName();
    definition.localPath = local;
    definition.targetPath = QStringLiteral("/");
    definition.journalPath = definition.defaultJournalPath(state->account());
    auto *folders = Quarn::FolderMan::instance();
    QPointer<Quarn::Folder> folder = folders->addFolder(state, definition);
    if (folder) {
        folders->setSyncEnabled(true);
        folders->syncNow(folder->alias());
    }
    return folder;
}

// addFolder, and its first run done.
inline void addSyncedFolder(
    Quarn::AccountState *state, const QString &local, QPointer<Quarn::Folder> &folder, int timeoutMs)
{
    folder = addFolder(state, local);
    QVERIFY(folder);
    QTRY_VERIFY_WITH_TIMEOUT(folder->syncResult().status() == Quarn::SyncResult::Success, timeoutMs);
}

// The settings window as the tray's "Settings" opens it, or none when it does not show.
inline QWidget *openSettings()
{
    Q_EMIT Quarn::Systray::instance()->openSettings();
    QWidget *settings = nullptr;
    const bool shown = QTest::qWaitFor([&settings] {
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->findChild<QAction *>(QStringLiteral("settingsdialog_add_account"))) {
                settings = widget;
            }
        }
        return settings != nullptr;
    });
    return shown ? settings : nullptr;
}

// "Add account" in the settings window, or, without one, in the tray icon's menu.
inline QAction *addAccountAction(QWidget *settings)
{
    if (settings) {
        return settings->findChild<QAction *>(QStringLiteral("settingsdialog_add_account"));
    }
    QAction *add = nullptr;
    for (auto *action : Quarn::Systray::instance()->contextMenuForTests()->actions()) {
        if (action->isVisible() && action->isEnabled() && action->text() == QStringLiteral("Add account")) {
            add = action;
        }
    }
    return add;
}

// The user's way through the wizard's first page to its sync options: the server's address, "Log in" and alice's
// grant in the browser.
inline void logInToSyncOptions(Quarn::CorvelSetupWizard *wizard, BrelmontTestServer &server, int timeoutMs)
{
    auto *window = wizard->window();
    auto *field = shownItem(window->contentItem(), QStringLiteral("serverUrlField"));
    QVERIFY(field);
    field->setProperty("text", server.url().toString());
    QVERIFY(QMetaObject::invokeMethod(field, "textEdited"));
    auto *logIn = shownItem(window->contentItem(), QStringLiteral("serverLogIn"));
    QVERIFY(logIn && logIn->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(logIn, "clicked"));
    auto *controller = wizard->controller();
    QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), Quarn::AccountWizardController::BrowserAuthStep, timeoutMs);
    QTRY_VERIFY(controller->authPolling());
    QVERIFY(LoginTest::grantLogin(server, QStringLiteral("alice")));
    controller->pollNow();
    QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), Quarn::AccountWizardController::SyncOptionsStep, timeoutMs);
}

// A file written into the folder at local reaches alice on the server, and the folder's run ends.
inline void writeAndSeeUploaded(BrelmontTestServer &server, Quarn::Folder *folder, const QString &local,
    const QString &name, const QByteArray &content, int timeoutMs)
{
    QVERIFY(writeFile(local + QLatin1Char('/') + name, content));
    QTRY_COMPARE_WITH_TIMEOUT(onServer(server, name), content, timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), timeoutMs);
}

} // namespace ProgramTest
