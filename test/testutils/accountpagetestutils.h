#pragma once

// Shared by the account page's folder tests and its pictures: the test server, the folder manager with folders
// of one account that sync against it, menus read as their user sees them, and prompts answered by the test.

#include "accountsettings.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "syncengine.h"
#include "userprompt.h"

#include "brelmonttestserver.h"
#include "faketrayhost.h"
#include "foldermantestutils.h"
#include "settingstestutils.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace AccountPageTest {

constexpr int waitMs = 60000;

// The entries of a menu as the user reads them: disabled ones start with "-", a submenu is "name>entry|entry".
inline QStringList entries(QMenu *menu)
{
    QStringList result;
    for (auto *action : menu->actions()) {
        if (!action->isVisible() || action->isSeparator()) {
            continue;
        }
        QString text = (action->isEnabled() ? QString() : QStringLiteral("-")) + action->text();
        if (action->menu()) {
            text += QLatin1Char('>') + entries(action->menu()).join(QLatin1Char('|'));
        }
        result << text;
    }
    return result;
}

inline QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (auto *action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
        if (action->menu()) {
            if (auto *inner = actionNamed(action->menu(), text)) {
                return inner;
            }
        }
    }
    return nullptr;
}

class Fixture
{
public:
    QTemporaryDir home;
    QTemporaryDir local;
    std::unique_ptr<BrelmontTestServer> server;
    Quarn::FolderMan *folderMan = nullptr;
    // The tray the pages show their dialogs in.
    FakeTrayHost tray;
    FolderManTest::Accounts accounts;
    QList<Quarn::UserPrompt::Question> asked;
    std::function<QMessageBox::StandardButton(const Quarn::UserPrompt::Question &)> answer;

    bool start()
    {
        using namespace std::chrono_literals;
        if (!SettingsTest::useTemporaryHome(home) || !local.isValid()) {
            return false;
        }
        Quarn::SyncEngine::minimumFileAgeForUpload = 0ms;
        Quarn::Folder::setTimings({ 50ms, 300ms });
        BrelmontTestServer::Options options;
        options.users = { QStringLiteral("alice:secret") };
        server = std::make_unique<BrelmontTestServer>(options);
        if (!server->start()) {
            qWarning() << server->errorString();
            return false;
        }
        Quarn::UserPrompt::setAnswerer([this](const Quarn::UserPrompt::Question &question) {
            asked << question;
            return answer ? answer(question) : QMessageBox::Ok;
        });
        folderMan = Quarn::FolderMan::createInstance();
        return true;
    }

    void cleanup()
    {
        FolderManTest::unloadAllFolders(folderMan, waitMs);
        accounts.clear();
        asked.clear();
        answer = {};
        server->clearFaults();
        server->reset();
    }

    ManualAccountState *addAccount()
    {
        return accounts.add(server->url(), QStringLiteral("alice"), QStringLiteral("secret"));
    }

    QUrl davUrl(const QString &path) const
    {
        QStringList segments;
        for (const auto &segment : path.split(QLatin1Char('/'))) {
            segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
        }
        return server->davUrl().resolved(QUrl(segments.join(QLatin1Char('/'))));
    }

    bool put(const QString &path, const QByteArray &content)
    {
        const auto reply = server->request("PUT", davUrl(path), content);
        return reply.status == 201 || reply.status == 204;
    }

    bool mkdir(const QString &path) { return server->request("MKCOL", davUrl(path)).status == 201; }

    // A folder of the account on the server folder remote (made when missing), in a local folder of its own.
    Quarn::Folder *addFolder(
        Quarn::AccountState *state, const QString &alias, const QString &remote = QStringLiteral("/"))
    {
        if (remote != QStringLiteral("/")) {
            mkdir(remote.mid(1));
        }
        Quarn::FolderDefinition definition;
        definition.alias = alias;
        // A local folder no earlier test has used.
        definition.localPath
            = Quarn::FolderDefinition::prepareLocalPath(local.filePath(alias + QString::number(++_localFolders)));
        definition.targetPath = Quarn::FolderDefinition::prepareTargetPath(remote);
        QDir().mkpath(definition.localPath);
        return folderMan->addFolder(state, definition);
    }

    // One run started by the manager's queue, until it finished and reported its end. A run that is under way
    // or whose end is still to be reported may have missed what the test changed: a fresh one follows it.
    bool sync(Quarn::Folder *folder)
    {
        QSignalSpy reported(folder, &Quarn::Folder::syncFinished);
        int reportsAtStart = -1;
        QObject context;
        QObject::connect(
            folder, &Quarn::Folder::syncStarted, &context, [&] { reportsAtStart = int(reported.count()); });
        folderMan->setSyncEnabled(true);
        folderMan->scheduleFolderForImmediateSync(folder);
        return QTest::qWaitFor(
            [&] { return reportsAtStart >= 0 && reported.count() > reportsAtStart && !folder->isSyncRunning(); },
            waitMs);
    }

    // A run that stays in its listing until it is terminated: the server never answers the first listing.
    bool startHeldSync(Quarn::Folder *folder, const QString &remote = QString())
    {
        server->addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") },
            { QStringLiteral("path"), QStringLiteral("remote.php/dav/files/alice") + remote },
            { QStringLiteral("action"), QStringLiteral("silent") }, { QStringLiteral("count"), 1 } });
        folderMan->setSyncEnabled(true);
        folderMan->scheduleFolderForImmediateSync(folder);
        return QTest::qWaitFor([folder] { return folder->isSyncRunning(); }, waitMs);
    }

    int _localFolders = 0;

    static void setExperimentalOptions(bool on)
    {
        QSettings settings(Quarn::ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("showExperimentalOptions"), on);
    }
};

// The page shown, with its folder rows listed.
inline QModelIndex folderRow(Quarn::AccountSettings &page, const QString &alias)
{
    auto *model = page.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto index = model->index(row, 0);
        if (index.data(Quarn::FolderStatusModel::AliasRole).toString() == alias) {
            return index;
        }
    }
    return {};
}

// Opens the folder row's menu as a right click does; the menu stays open (it closes itself when closed).
inline QMenu *openFolderMenu(Quarn::AccountSettings &page, const QModelIndex &index)
{
    auto *view = page.folderList();
    const auto before = view->findChildren<QMenu *>(QStringLiteral("folderMenu"));
    for (auto *menu : before) {
        menu->close();
    }
    const auto point = view->visualRect(index).center();
    QMetaObject::invokeMethod(&page, "slotCustomContextMenuRequested", Q_ARG(QPoint, point));
    for (auto *menu : view->findChildren<QMenu *>(QStringLiteral("folderMenu"))) {
        if (!before.contains(menu)) {
            return menu;
        }
    }
    return nullptr;
}

// The subfolder menu runs modally: its entries are read while it is open, then chosen or closed.
inline QStringList subfolderMenu(Quarn::AccountSettings &page, const QModelIndex &index, const QString &choose = {})
{
    QStringList seen;
    QTimer::singleShot(0, &page, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            return;
        }
        seen = entries(menu);
        if (auto *action = choose.isEmpty() ? nullptr : actionNamed(menu, choose)) {
            action->trigger();
        }
        menu->close();
    });
    QMetaObject::invokeMethod(&page, "slotSubfolderContextMenuRequested", Q_ARG(QModelIndex, index),
        Q_ARG(QPoint, page.folderList()->visualRect(index).center()));
    return seen;
}

} // namespace AccountPageTest
