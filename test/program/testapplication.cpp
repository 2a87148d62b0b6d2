// The application object as the running instance: what a second start of the real program hands it (quit,
// forwarded arguments that arrive whole, a forwarded --confdir that changes nothing, help that never reaches it,
// a bare start that raises it only after its first ten seconds), the version migration of the settings with its
// backups and its warning, the empty-account check around a login link, and placeholder files outside every
// sync folder.
#include "accountmanager.h"
#include "application.h"
#include "configfile.h"
#include "corvelgui.h"
#include "folder.h"
#include "folderman.h"
#include "settingsdialog.h"
#include "socketapi/shellextensionsserver.h"
#include "socketapi/socketapi.h"
#include "theme.h"
#include "remotewipe.h"
#include "tray/accountavatarimageprovider.h"
#include "tray/syncconflictsmodel.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "updaterscheduler.h"
#include "userprompt.h"
#include "wizard/browserreauthprompt.h"
#include "wizard/browserreauthwindow.h"

#include "accountstatetestutils.h"
#include "brelmonttestserver.h"
#include "e2etestutils.h"
#include "fakeapplicationhost.h"
#include "messagelogtestutils.h"
#include "promptanswers.h"
#include "quietaccount.h"
#include "syncfixture.h"
#include "testproxy.h"
#include "openedurls.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkInformation>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// The environment of a program started by a test: drawn offscreen, its runtime, settings, data and home folders
// in the test's folder.
QProcessEnvironment programEnvironment(const QTemporaryDir &dir, const QString &runtime)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("xdg-config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("xdg-data")));
    env.insert(QStringLiteral("HOME"), dir.path());
    return env;
}
QTemporaryDir *home = nullptr;

// Counts the requests to end the event loop.
class QuitRequests : public QObject
{
public:
    int count = 0;
    QuitRequests() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
            ++count;
        }
        return false;
    }
};

QString configDir()
{
    return home->filePath(QStringLiteral("config"));
}

QString settingsFile()
{
    return configDir() + QStringLiteral("/vorlan.cfg");
}
} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

    Application *_app = nullptr;
    FakeApplicationHost _host;
    qint64 _now = 0;
    PromptAnswers _prompts;

    // Starts the real program as a second instance (or, with a runtime folder of its own, as the first) and waits
    // for it; its exit code. A second instance names the running one's configuration, unless the arguments name
    // one.
    int secondStart(
        QStringList arguments, QString *out = nullptr, const QString &runtimeFolder = QString(), QString *err = nullptr)
    {
        if (runtimeFolder.isEmpty() && !arguments.contains(QStringLiteral("--confdir"))) {
            arguments = QStringList { QStringLiteral("--confdir"), configDir() } + arguments;
        }
        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!runtimeFolder.isEmpty()) {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        }
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VORLAN_PATH), arguments);
        // The running instance answers from its event loop, so the wait turns it.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
            process.kill();
            process.waitForFinished();
            return -100;
        }
        if (out) {
            *out = QString::fromUtf8(process.readAllStandardOutput());
        }
        if (err) {
            *err = QString::fromUtf8(process.readAllStandardError());
        }
        return process.exitStatus() == QProcess::NormalExit ? static_cast<int>(static_cast<qint8>(process.exitCode()))
                                                            : -101;
    }

    QSignalSpy *messageSpy() { return new QSignalSpy(_app->singleInstance(), &SingleInstance::messageReceived); }

    static void writeSettings(const QMap<QString, QVariant> &values)
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.clear();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        settings.sync();
    }

    static QStringList backups()
    {
        return QDir(configDir()).entryList({ QStringLiteral("vorlan.cfg.backup_*") }, QDir::Files);
    }

    static void removeBackups()
    {
        for (const QString &name : backups()) {
            QFile::remove(configDir() + QLatin1Char('/') + name);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        _app = qobject_cast<Application *>(QCoreApplication::instance());
        QVERIFY(_app);
        QVERIFY(!_app->isRunning());
        _app->setClock([this] { return _now; });
    }

    // The start-up main runs makes the GUI root, the tray and the folder manager, and installs each as its seam: the
    // application's requests reach the real root, the windows' the real tray, and the online-status windows get each
    // account's own connector. Every other hook the running program must fill is filled: the tray engine's avatar
    // provider, the account manager's maker of each account's wipe object, and, for each account it takes on, that
    // wipe object and the desktop's questions for its encryption passphrase and for a new login. The settings
    // window's activation goes through the GUI root to the application, which a browser re-login window listens to
    // for coming back in front.
    void startUpInstallsTheGuiRootAndTheTray()
    {
        auto *gui = _app->gui();
        QVERIFY(gui);
        // The test's fake stands in for the root made before it; the root itself is put back for this test.
        QCOMPARE(_host.previous(), static_cast<ApplicationHost *>(gui));
        ApplicationHost::setInstance(gui);
        const auto restore = qScopeGuard([this] { ApplicationHost::setInstance(&_host); });
        QCOMPARE(dynamic_cast<corvelGui *>(ApplicationHost::instance()), gui);
        QVERIFY(ApplicationHost::instance()->hasTray());
        QVERIFY(Systray::exists());
        QCOMPARE(dynamic_cast<Systray *>(TrayHost::instance()), Systray::instance());
        QVERIFY(TrayHost::instance()->trayEngine());
        // The tray's windows show each account's avatar from the provider the tray put on its engine.
        QVERIFY(TrayHost::instance()->trayEngine()->imageProvider(AccountAvatarImageProvider::providerName()));
        // The root prepared the tray's engine for the program's windows: the style module and the recoloured icons.
        QVERIFY(TrayHost::instance()->trayEngine()->importPathList().contains(QStringLiteral("qrc:/qml/theme")));
        QVERIFY(TrayHost::instance()->trayEngine()->imageProvider(QStringLiteral("svgimage-custom-color")));
        // The folder manager the application made is the program's sync folders and their commands.
        QVERIFY(FolderMan::instance());
        QCOMPARE(SyncFolders::instance(), static_cast<SyncFolders *>(FolderMan::instance()));
        QCOMPARE(FolderCommands::instance(), static_cast<FolderCommands *>(FolderMan::instance()));
        QCOMPARE(
            UserStatusConnectorSource::instance(), static_cast<UserStatusConnectorSource *>(UserModel::instance()));
        // The file manager's commands reach the windows that answer them: the tray opens the file dialogs, the root
        // the conflict and move dialogs.
        auto *socketApi = FolderMan::instance()->socketApi();
        QVERIFY(socketApi);
        auto *tray = Systray::instance();
        const auto reconnect = qScopeGuard([gui, tray, socketApi] {
            QObject::connect(socketApi, &SocketApi::shareCommandReceived, tray, &Systray::createShareDialog);
            QObject::connect(
                socketApi, &SocketApi::fileActivityCommandReceived, tray, &Systray::createFileActivityDialog);
            QObject::connect(socketApi, &SocketApi::fileActionsCommandReceived, tray, &Systray::showFileActionsDialog);
            QObject::connect(
                socketApi, &SocketApi::governanceLabelsCommandReceived, tray, &Systray::createGovernanceLabelsDialog);
            QObject::connect(socketApi, &SocketApi::resolveConflictCommandReceived, gui,
                &corvelGui::slotResolveConflict, Qt::UniqueConnection);
            QObject::connect(
                socketApi, &SocketApi::moveItemCommandReceived, gui, &corvelGui::slotMoveItem, Qt::UniqueConnection);
        });
        QVERIFY(QObject::disconnect(socketApi, &SocketApi::shareCommandReceived, tray, nullptr));
        QVERIFY(QObject::disconnect(socketApi, &SocketApi::fileActivityCommandReceived, tray, nullptr));
        QVERIFY(QObject::disconnect(socketApi, &SocketApi::fileActionsCommandReceived, tray, nullptr));
        QVERIFY(QObject::disconnect(socketApi, &SocketApi::governanceLabelsCommandReceived, tray, nullptr));
        QVERIFY(QObject::disconnect(socketApi, &SocketApi::resolveConflictCommandReceived, gui, nullptr));
        QVERIFY(QObject::disconnect(socketApi, &SocketApi::moveItemCommandReceived, gui, nullptr));

        // The windows that QML makes find what they show without a test's help: the model of the window that
        // settles many conflicts at once, made as the window makes it, reads a folder of the program's manager.
        QTemporaryDir folderDir;
        QVERIFY(folderDir.isValid());
        auto folderAccount = AccountManager::createAccount();
        folderAccount->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        auto *folderState = new ManualAccountState(folderAccount);
        AccountManager::instance()->addAccountState(folderState);
        FolderDefinition definition;
        definition.alias = QStringLiteral("startup");
        definition.localPath = folderDir.path();
        definition.targetPath = QStringLiteral("/");
        definition.journalPath = definition.defaultJournalPath(folderAccount);
        // The states the account manager makes, restored or added, are made with the remote wipe the start-up
        // handed it.
        QVERIFY(AccountManager::instance()->hasRemoteWipeMaker());
        // An account the program takes on answers its server's wipe order itself: the order reaches the program's
        // folders, and their end reaches the wipe.
        QVERIFY(folderState->remoteWipe());
        QVERIFY(
            QObject::disconnect(folderState->remoteWipe(), &RemoteWipe::authorized, FolderMan::instance(), nullptr));
        QVERIFY(QObject::disconnect(FolderMan::instance(), &FolderMan::wipeDone, folderState->remoteWipe(), nullptr));
        QPointer<Folder> folder = FolderMan::instance()->addFolder(folderState, definition);
        QVERIFY(folder);
        const auto removeFolder = qScopeGuard([folder] {
            if (folder) {
                FolderMan::instance()->removeFolder(folder);
            }
        });
        const auto copy = QStringLiteral("a (conflicted copy 2024-03-05 142233).txt");
        for (const auto &[name, content] : { std::pair { QStringLiteral("a.txt"), QByteArray("hello") },
                 std::pair { copy, QByteArray("local") } }) {
            QFile file(folderDir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        }
        SyncConflictsModel conflicts;
        conflicts.setConflictActivities(
            { QVariantMap { { QStringLiteral("folder"), folder->alias() }, { QStringLiteral("file"), copy } } });
        QCOMPARE(conflicts.rowCount(), 1);
        const auto role = [](SyncConflictsModel::SyncConflictRoles r) { return int(r); };
        QCOMPARE(conflicts.data(conflicts.index(0), role(SyncConflictsModel::SyncConflictRoles::ExistingFileName)),
            QVariant(QStringLiteral("a.txt")));
        QCOMPARE(conflicts.data(conflicts.index(0), role(SyncConflictsModel::SyncConflictRoles::ExistingSize)),
            QVariant(QStringLiteral("5 bytes")));

        // The account's credentials ask for a login the server no longer takes in the browser re-login window over
        // the program's tray; that window listens to the application (its QML is not part of this suite).
        QVERIFY(dynamic_cast<BrowserReAuthPrompt *>(folderAccount->reLoginPrompt()));
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        BrowserReAuthWindow reAuth(account.data(), TrayHost::instance());
        QVERIFY(QObject::disconnect(_app, &Application::isShowingSettingsDialog, &reAuth, nullptr));
        QSignalSpy shown(_app, &Application::isShowingSettingsDialog);
        gui->slotShowSettings();
        QPointer<SettingsDialog> dialog = gui->settingsDialog();
        QVERIFY(dialog);
        const auto closeDialog = qScopeGuard([dialog] {
            if (dialog) {
                dialog->close();
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        dialog->activateWindow();
        QTRY_VERIFY(!shown.isEmpty());

        // An account whose encryption identity was set up on another device asks for its passphrase in the
        // desktop's dialog, over the open settings window, and the typed mnemonic unlocks it (the sync library
        // alone would ask nobody and count the question as cancelled).
        BrelmontTestServer::Options options;
        options.users = QStringList { QStringLiteral("alice:secret") };
        BrelmontTestServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(E2eTest::enableServerE2ee(server));
        const auto elsewhere = E2eTest::identityMadeElsewhere(server, QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(elsewhere);
        const auto mnemonic = elsewhere->e2e()->getMnemonic();
        QVERIFY(!mnemonic.isEmpty());

        QList<UserPrompt::PasswordQuestion> asked;
        UserPrompt::setPasswordAnswerer([&asked, mnemonic](const UserPrompt::PasswordQuestion &question) {
            asked.append(question);
            return std::optional<QString>(mnemonic);
        });
        const auto resetPasswordAnswerer = qScopeGuard([] { UserPrompt::setPasswordAnswerer({}); });
        auto e2eAccount = AccountManager::createAccount();
        e2eAccount->setUrl(server.url());
        e2eAccount->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        e2eAccount->setDavUser(QStringLiteral("alice"));
        e2eAccount->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        AccountManager::instance()->addAccountState(new ManualAccountState(e2eAccount));
        auto *e2e = e2eAccount->e2e();
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2eAccount->setAskUserForMnemonic(true);
        e2e->initialize(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.constFirst().title, QStringLiteral("Enter E2E mnemonic"));
        QVERIFY2(asked.constFirst().label.contains(QStringLiteral("Username: alice")),
            qPrintable(asked.constFirst().label));
        QCOMPARE(asked.constFirst().parent.data(), static_cast<QWidget *>(dialog.data()));
        QVERIFY(e2e->isInitialized());
        QCOMPARE(e2e->getMnemonic(), mnemonic);
    }

    void init()
    {
        AccountManager::instance()->shutdown();
        _host.reset();
        _prompts.asked.clear();
        _prompts.answer = QMessageBox::Yes;
    }

    // The first start of this process found no settings: a migration ran and recorded this version.
    void testFirstStartRecordedTheVersion()
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), Theme::instance()->version());
        QVERIFY(settings.value(QStringLiteral("launchOnSystemStartup")).toBool());
        QVERIFY(QFileInfo::exists(home->filePath(QStringLiteral("xdg-config/autostart"))));
        QCOMPARE(QDir(home->filePath(QStringLiteral("xdg-config/autostart"))).entryList(QDir::Files).size(), 1);
    }

    void testForwardedArgumentsArriveWhole()
    {
        std::unique_ptr<QSignalSpy> spy(messageSpy());
        const QString server = QStringLiteral("https://cloud.example/a|b/\u00fc\u4e2d");
        const QString link = QStringLiteral("bm://login/server:") + server;
        // The running configuration by another name: a link to its folder.
        const QString otherConfig = home->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QFile::exists(otherConfig) || QFile::link(configDir(), otherConfig));
        QCOMPARE(secondStart({ QStringLiteral("--confdir"), otherConfig, link }), 0);
        QTRY_COMPARE(spy->size(), 1);
        const QStringList arguments = spy->constFirst().at(1).toStringList();
        QCOMPARE(arguments.mid(1), QStringList({ QStringLiteral("--confdir"), otherConfig, link }));
        // The link was handled once the user confirmed the server, and the running configuration stays.
        QCOMPARE(_prompts.asked.size(), 1);
        QCOMPARE(_host.loginWizards, QList<QUrl>({ QUrl(server) }));
        QCOMPARE(QDir::cleanPath(ConfigFile().configPath()), QDir::cleanPath(configDir()));
    }

    // Session restore and autostart may start the program twice: only a later bare start raises the window.
    // A start takes the files of the older folder into its configuration, whole folder or file by file, but leaves
    // the sync runs' logs there: every configuration of the user writes its own beside them.
    void testOlderFolderMovesWithoutTheSyncLogs_data()
    {
        QTest::addColumn<bool>("configurationFolderExists");
        QTest::newRow("a new configuration folder") << false;
        QTest::newRow("into an existing one") << true;
    }

    void testOlderFolderMovesWithoutTheSyncLogs()
    {
        QFETCH(bool, configurationFolderExists);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto older = dir.filePath(QStringLiteral("older"));
        const auto configuration = dir.filePath(QStringLiteral("configuration"));
        QVERIFY(QDir().mkpath(older));
        if (configurationFolderExists) {
            QVERIFY(QDir().mkpath(configuration));
        }
        const QStringList logs { QStringLiteral("Documents_sync.log"), QStringLiteral("Other_sync.log.1") };
        for (const auto &name : QStringList { QStringLiteral("settings.cfg") } + logs) {
            QFile file(older + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("/home/someone/" + name.toUtf8() + "\n");
        }
        Application::moveConfigFolder(older, configuration);
        QCOMPARE(QDir(configuration).entryList(QDir::Files), QStringList { QStringLiteral("settings.cfg") });
        QCOMPARE(QDir(older).entryList(QDir::Files, QDir::Name), logs);
    }

    void testBareSecondStart_data()
    {
        QTest::addColumn<qint64>("runningMs");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<int>("mainDialogs");
        QTest::addColumn<int>("wizards");
        QTest::newRow("in the first ten seconds") << qint64(9999) << true << 0 << 0;
        QTest::newRow("later, with an account") << qint64(10000) << true << 1 << 0;
        QTest::newRow("later, without an account") << qint64(60000) << false << 0 << 1;
    }

    void testBareSecondStart()
    {
        QFETCH(qint64, runningMs);
        QFETCH(bool, withAccount);
        QFETCH(int, mainDialogs);
        QFETCH(int, wizards);

        if (withAccount) {
            auto account = AccountManager::createAccount();
            account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
            AccountManager::instance()->addAccount(account);
        }
        _now = runningMs;
        std::unique_ptr<QSignalSpy> spy(messageSpy());
        QCOMPARE(secondStart({}), 0);
        QTRY_COMPARE(spy->size(), 1);
        QCOMPARE(
            spy->constFirst().at(0).value<SingleInstance::MessageKind>(), SingleInstance::MessageKind::ShowMainDialog);
        QCOMPARE(_host.mainDialogs, mainDialogs);
        QCOMPARE(_host.newAccountWizards, wizards);
    }

    void testBareBackgroundStartSendsNothing()
    {
        std::unique_ptr<QSignalSpy> spy(messageSpy());
        QCOMPARE(secondStart({ QStringLiteral("--background") }), 0);
        // "--background" is an argument: the options go over, but nothing asks for the window.
        QTRY_COMPARE(spy->size(), 1);
        QCOMPARE(
            spy->constFirst().at(0).value<SingleInstance::MessageKind>(), SingleInstance::MessageKind::ParseOptions);
        QCOMPARE(_host.mainDialogs, 0);
    }

    // A second start hands its arguments over and ends without the toolkit's complaints: it gives back the links
    // it had taken over for the desktop's opener before its objects go.
    void testSecondStartEndsQuietly()
    {
        QTemporaryDir bin;
        QFile opener(bin.filePath(u"xdg-open"_s));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nexit 0\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
        std::unique_ptr<QSignalSpy> spy(messageSpy());
        QString errors;
        QCOMPARE(secondStart({ u"--background"_s }, nullptr, QString(), &errors), 0);
        QTRY_COMPARE(spy->size(), 1);
        QVERIFY2(!errors.contains(u"unsetUrlHandler"_s), qPrintable(errors));
    }

    // Help and version go into a box beside the standard output only for a start from a desktop's menu: neither
    // output a terminal, and the standard output neither a pipe (a pager) nor a file.
    void testHelpGoesInABoxFromAMenuOnly_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("box");
        QTest::newRow("on a terminal") << u"terminal"_s << u"terminal"_s << false;
        QTest::newRow("through a pager") << u"pipe"_s << u"terminal"_s << false;
        QTest::newRow("into a file") << u"file"_s << u"terminal"_s << false;
        QTest::newRow("output thrown away on a terminal") << u"null"_s << u"terminal"_s << false;
        QTest::newRow("errors thrown away on a terminal") << u"terminal"_s << u"null"_s << false;
        QTest::newRow("a script's pipe, errors thrown away") << u"pipe"_s << u"null"_s << false;
        QTest::newRow("a script's file, errors in the session's file") << u"file"_s << u"file"_s << false;
        QTest::newRow("a menu, both thrown away") << u"null"_s << u"null"_s << true;
        QTest::newRow("a menu, both in the session's journal") << u"socket"_s << u"socket"_s << true;
        QTest::newRow("a menu, errors in the session's file") << u"null"_s << u"file"_s << true;
        QTest::newRow("a menu, both closed") << u"closed"_s << u"closed"_s << true;
    }

    void testHelpGoesInABoxFromAMenuOnly()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, box);
        QTemporaryDir dir;
        QList<int> opened;
        const auto closeAll = qScopeGuard([&opened] {
            for (const int descriptor : std::as_const(opened)) {
                ::close(descriptor);
            }
        });
        const auto descriptorOf = [&](const QString &kind) {
            int descriptor = -1;
            if (kind == u"terminal"_s) {
                const int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
                if (controller >= 0 && ::grantpt(controller) == 0 && ::unlockpt(controller) == 0) {
                    opened << controller;
                    descriptor = ::open(::ptsname(controller), O_RDWR | O_NOCTTY);
                }
            } else if (kind == u"pipe"_s) {
                int ends[2];
                if (::pipe(ends) == 0) {
                    opened << ends[0];
                    descriptor = ends[1];
                }
            } else if (kind == u"file"_s) {
                descriptor = ::open(QFile::encodeName(dir.filePath(u"out"_s)).constData(), O_WRONLY | O_CREAT, 0600);
            } else if (kind == u"null"_s) {
                descriptor = ::open("/dev/null", O_WRONLY);
            } else if (kind == u"socket"_s) {
                int ends[2];
                if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
                    opened << ends[0];
                    descriptor = ends[1];
                }
            } else {
                // A descriptor opened and closed again: none is there any more.
                descriptor = ::open("/dev/null", O_WRONLY);
                ::close(descriptor);
                return descriptor;
            }
            opened << descriptor;
            return descriptor;
        };
        const int outDescriptor = descriptorOf(out);
        const int errDescriptor = descriptorOf(err);
        QVERIFY(outDescriptor >= 0 && errDescriptor >= 0);
        QCOMPARE(Application::helpGoesInABox(outDescriptor, errDescriptor), box);
    }

    // A second start that names the running program's log file, as the first start did, appends to it: neither the
    // second process nor the running one, which takes its options over, empties it.
    void testSecondStartKeepsTheLogFile()
    {
        const auto path = home->filePath(QStringLiteral("running.log"));
        {
            QFile log(path);
            QVERIFY(log.open(QIODevice::WriteOnly));
            log.write("the running program's earlier lines\n");
        }
        std::unique_ptr<QSignalSpy> spy(messageSpy());
        QCOMPARE(secondStart({ QStringLiteral("--logfile"), path }), 0);
        QTRY_COMPARE(spy->size(), 1);
        QFile log(path);
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(QDir(home->path()).entryList().join(u' ')));
        const auto content = log.readAll();
        QVERIFY2(content.startsWith("the running program's earlier lines\n"), content.left(200).constData());
    }

    void testHelpStaysInTheSecondProcess()
    {
        std::unique_ptr<QSignalSpy> spy(messageSpy());
        QString out;
        QCOMPARE(secondStart({ QStringLiteral("--help") }, &out), 0);
        QVERIFY2(out.contains(QLatin1String("--logwindow, -l")), qPrintable(out));
        // A message after it arrives; the help start sent none before it.
        QCOMPARE(secondStart({ QStringLiteral("--logdebug") }), 0);
        QTRY_COMPARE(spy->size(), 1);
        QCOMPARE(spy->constFirst().at(1).toStringList().mid(1),
            QStringList({ QStringLiteral("--confdir"), configDir(), QStringLiteral("--logdebug") }));
    }

    // Help and version over ssh or on a text console: no display to open, or one named that cannot be reached (a
    // display of a session that ended, a forwarding gone), and the answer read through a pipe: still an answer
    // and exit code 0 (the window system's start would abort the process).
    void testHelpAndVersionWithoutADisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("expected");
        const QString help = QStringLiteral("--logwindow, -l");
        const QString version = Theme::instance()->version();
        // A display number nobody serves here: neither its socket nor its port is there.
        int number = 7000 + int(QCoreApplication::applicationPid() % 1000);
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            ++number;
        }
        const QString stale = QStringLiteral(":%1").arg(number);
        const QString staleOverTcp = QStringLiteral("127.0.0.1:%1.0").arg(number);
        for (const auto &[name, display] : { std::pair { "none", QString() }, std::pair { "stale display", stale },
                 std::pair { "stale forwarded display", staleOverTcp } }) {
            QTest::addRow("--help, %s", name) << QStringLiteral("--help") << display << help;
            QTest::addRow("-h, %s", name) << QStringLiteral("-h") << display << help;
            QTest::addRow("--version, %s", name) << QStringLiteral("--version") << display << version;
            QTest::addRow("-v, %s", name) << QStringLiteral("-v") << display << version;
        }
    }

    void testHelpAndVersionWithoutADisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, display);
        QFETCH(QString, expected);
        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        for (const auto *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
            env.remove(QString::fromLatin1(name));
        }
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        QTemporaryDir runtime;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VORLAN_PATH), { option });
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(err));
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.contains(expected), qPrintable(out + err));
    }

    // A start of its own (not a second instance): what the command line ends with.
    void testCommandLineOfAFirstStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        const QString tryHelp = QStringLiteral("\nTry 'vorlan --help' for more information\n");
        QTest::newRow("unknown option") << QStringList({ QStringLiteral("--bogus") }) << 1
                                        << QStringLiteral("Unrecognized option '--bogus'") + tryHelp;
        QTest::newRow("missing log file")
            << QStringList({ QStringLiteral("--logfile") }) << 1 << QStringLiteral("Log file not specified") + tryHelp;
        QTest::newRow("missing value of the set-up")
            << QStringList({ QStringLiteral("--userid"), QStringLiteral("--serverurl") }) << 1
            << QStringLiteral("userid not specified") + tryHelp;
        QTest::newRow("option in other case") << QStringList({ QStringLiteral("--UserId"), QStringLiteral("bob") }) << 1
                                              << QStringLiteral("Unrecognized option '--UserId'") + tryHelp;
        QTest::newRow("bad server override")
            << QStringList({ QStringLiteral("--overrideserverurl"), QStringLiteral("ftp://x") }) << 1
            << QStringLiteral("Invalid URL passed to --overrideserverurl") + tryHelp;
        QTest::newRow("version") << QStringList({ QStringLiteral("--version") }) << 0 << QString();
    }

    void testCommandLineOfAFirstStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QTemporaryDir runtime;
        QString out;
        QString errors;
        QCOMPARE(secondStart(arguments, &out, runtime.path(), &errors), exitCode);
        if (err.isEmpty()) {
            QVERIFY2(out.contains(Theme::instance()->version()), qPrintable(out));
        } else {
            QVERIFY2(errors.endsWith(err), qPrintable(errors));
        }
    }

    // Options that only go into the settings end the start at once, with the settings already in the file.
    void testConfigurationOnlyOptionsStored()
    {
        QTemporaryDir runtime;
        QTemporaryDir config;
        QCOMPARE(
            secondStart({ QStringLiteral("--confdir"), config.path(), QStringLiteral("--set-language"),
                            QStringLiteral("de_DE"), QStringLiteral("--overridelocaldir"), QStringLiteral("/srv/sync"),
                            QStringLiteral("--overrideserverurl"), QStringLiteral("https://cloud.example") },
                nullptr, runtime.path()),
            0);
        QSettings settings(config.filePath(QStringLiteral("vorlan.cfg")), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("language")).toString(), QStringLiteral("de_DE"));
        QCOMPARE(settings.value(QStringLiteral("overrideLocalDir")).toString(), QStringLiteral("/srv/sync"));
        QCOMPARE(
            settings.value(QStringLiteral("overrideServerUrl")).toString(), QStringLiteral("https://cloud.example"));
        QVERIFY(settings.childGroups().isEmpty() || !settings.childGroups().contains(QStringLiteral("Accounts")));
    }

    // A set-up handed to the running instance is reported there; the instance goes on running.
    void testSetUpInTheRunningInstance()
    {
        const QString local = home->filePath(QStringLiteral("forwarded-sync"));
        std::unique_ptr<QSignalSpy> spy(messageSpy());
        QuitRequests quitRequests;
        QCOMPARE(secondStart({ QStringLiteral("--serverurl"), QStringLiteral("http://127.0.0.1:9/"),
                     QStringLiteral("--userid"), QStringLiteral("carol"), QStringLiteral("--localdirpath"), local }),
            0);
        QTRY_COMPARE(spy->size(), 1);
        QTRY_COMPARE(_host.texts.size(), 1);
        QVERIFY2(_host.texts.constFirst().endsWith(
                     QLatin1String("Account carol@127.0.0.1:9 setup from command line success.")),
            qPrintable(_host.texts.constFirst()));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(QFileInfo(local).isDir());
        QCoreApplication::processEvents();
        QCOMPARE(quitRequests.count, 0);
    }

    // A placeholder handed to the program is hydrated by the folder's next run and then opened, once; a file that
    // would run a program is not opened.
    void testPlaceholderHydratedThenOpened()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        SyncFixture fixture(server);
        QCOMPARE(fixture.setUp(), QString());
        QVERIFY(fixture.putRemote(QStringLiteral("doc.txt"), "the document"));
        QVERIFY(fixture.putRemote(QStringLiteral("start.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n"));
        QVERIFY(fixture.putRemote(QStringLiteral("tool.deb"), "!<arch>\ndebian-binary   "));
        QVERIFY(fixture.putRemote(QStringLiteral("setup.msi"), "an installer"));
        fixture.journal().close();
        QCoreApplication::setLibraryPaths({ QStringLiteral(VFS_PLUGIN_DIR) });

        auto *state = new ManualAccountState(fixture.account());
        state->set(AccountState::Connected);
        AccountManager::instance()->addAccountState(state);
        FolderDefinition definition;
        definition.alias = QStringLiteral("placeholders");
        definition.localPath = fixture.localRoot();
        definition.journalPath = QFileInfo(fixture.journal().databaseFilePath()).fileName();
        definition.targetPath = fixture.remoteRoot();
        definition.virtualFilesMode = Vfs::WithSuffix;
        auto *folderMan = FolderMan::instance();
        auto *folder = folderMan->addFolder(state, definition);
        QVERIFY(folder);
        folder->setRootPinState(PinState::OnlineOnly);
        folderMan->setSyncEnabled(true);
        folderMan->scheduleFolderForImmediateSync(folder);
        const QString placeholder = fixture.localPath(QStringLiteral("doc.txt.Vorlan_virtual"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(placeholder), 30000);
        QTRY_VERIFY(!folder->isBusy());

        OpenedUrls opened({ QStringLiteral("file") });
        QSignalSpy runs(folder, &Folder::syncFinished);
        _app->openVirtualFile(placeholder);
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 30000);
        QCOMPARE(opened.urls.constFirst(), QUrl::fromLocalFile(fixture.localPath(QStringLiteral("doc.txt"))));
        QFile document(fixture.localPath(QStringLiteral("doc.txt")));
        QVERIFY(document.open(QIODevice::ReadOnly));
        QCOMPARE(document.readAll(), QByteArray("the document"));
        // A later run does not open it again.
        const auto runsSoFar = runs.size();
        folderMan->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(runs.size() > runsSoFar, 30000);
        QCOMPARE(opened.urls.size(), 1);

        // Launchers, packages and installers are programs too: downloaded, never opened.
        for (const auto &name : { QStringLiteral("start.desktop"), QStringLiteral("tool.deb"), QStringLiteral("setup.msi") }) {
            _host.texts.clear();
            _app->openVirtualFile(fixture.localPath(name + QStringLiteral(".Vorlan_virtual")));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(fixture.localPath(name)), 30000);
            QTRY_COMPARE(_host.texts.size(), 1);
            QVERIFY2(_host.texts.constFirst().contains(name), qPrintable(_host.texts.constFirst()));
            QCOMPARE(opened.urls.size(), 1);
        }
        folderMan->unloadAndDeleteAllFolders();
    }

    // The start-up made the shell-extensions server: the file manager's extensions reach it on its socket, and
    // it answers a question about a file outside every sync folder with its empty reply.
    void testShellExtensionsServerAnswers()
    {
        auto *server = _app->shellExtensionsServer();
        QVERIFY(server);
        QVERIFY(server->isListening());
        QLocalSocket socket;
        socket.connectToServer(server->serverPath());
        QVERIFY(socket.waitForConnected(5000));
        const QJsonObject request { { QStringLiteral("version"), QStringLiteral("2.0") },
            { QStringLiteral("customStateProviderRequest"),
                QJsonObject { { QStringLiteral("filePath"), home->filePath(QStringLiteral("nowhere.txt")) } } } };
        socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
        QVERIFY(socket.flush());
        QSignalSpy closed(&socket, &QLocalSocket::disconnected);
        QVERIFY(socket.state() == QLocalSocket::UnconnectedState || closed.wait(15000));
        QCOMPARE(socket.readAll(), QByteArray(R"({"version":"2.0"})"));
    }

    // Where the platform has a network information backend the program loads it, and a network that comes back
    // makes every account check its connection.
    void testNetworkChangesReachTheAccounts()
    {
        auto *network = QNetworkInformation::instance();
        if (!network) {
            QVERIFY2(!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability),
                "a backend exists, but the program did not load it");
            QSKIP("No network information backend on this system");
        }
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        auto account = AccountManager::createAccount();
        account->setUrl(server.url());
        account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setDavUser(QStringLiteral("alice"));
        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(account));
        state->set(AccountState::Connected);
        AccountManager::instance()->addAccountState(state.data());
        // What the new account started by itself comes first.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        const int before = state->checksAsked;
        Q_EMIT network->reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
        QCoreApplication::processEvents();
        QCOMPARE(state->checksAsked, before);
        Q_EMIT network->reachabilityChanged(QNetworkInformation::Reachability::Online);
        QTRY_COMPARE(state->checksAsked, before + 1);
        // The settings window that the new account opened goes before the account does.
        if (auto *settings = _app->gui()->settingsDialog()) {
            settings->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        AccountManager::instance()->removeAccountState(state.data());
    }

    // An update announcement only tells: a click on its message opens nothing, neither the page it names nor
    // anything of an earlier message.
    void testUpdateAnnouncementOpensNoPage()
    {
        QVERIFY(_app->gui());
        auto *scheduler = _app->findChild<UpdaterScheduler *>();
        QVERIFY(scheduler);
        OpenedUrls opened({ QStringLiteral("https") });
        const QUrl page(QStringLiteral("https://updates.example.org/vorlan/9.9"));
        Q_EMIT scheduler->updaterAnnouncement(
            QStringLiteral("Update available"), QStringLiteral("Version 9.9 is available."), page);
        Q_EMIT Systray::instance()->messageClicked();
        _app->gui()->slotShowTrayMessage(QStringLiteral("Other"), QStringLiteral("Something else"));
        Q_EMIT Systray::instance()->messageClicked();
        QCoreApplication::processEvents();
        QCOMPARE(opened.urls, QList<QUrl>());
    }

    // The running program takes the configured global proxy at its start: its update check, outside every account,
    // goes through it.
    void testGlobalProxyReachesTheUpdateCheck()
    {
        // The proxy asks for credentials the program does not have: nothing leaves this machine.
        TestProxy proxy(QStringLiteral("someone:secret"));
        QVERIFY(proxy.start());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config));
        {
            QSettings settings(config + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), Theme::instance()->version());
        }
        // The administrator's defaults name the proxy (the restore of the accounts leaves none in the user's own
        // settings file: each account holds its own).
        const QString systemRoot = dir.filePath(QStringLiteral("etc"));
        QVERIFY(QDir().mkpath(systemRoot + QStringLiteral("/vorlan")));
        {
            QSettings defaults(systemRoot + QStringLiteral("/vorlan/defaults.ini"), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("Proxy/type"), 3); // HTTP
            defaults.setValue(QStringLiteral("Proxy/host"), QStringLiteral("127.0.0.1"));
            defaults.setValue(QStringLiteral("Proxy/port"), int(proxy.port()));
            defaults.setValue(QStringLiteral("Proxy/needsAuth"), false);
        }
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess process;
        auto env = programEnvironment(dir, runtime);
        env.insert(QStringLiteral("VORLAN_SYSTEM_CONFIG_ROOT"), systemRoot);
        for (const auto &name : { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" }) {
            env.remove(QString::fromLatin1(name));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(VORLAN_PATH), { QStringLiteral("--confdir"), config });
        QVERIFY(process.waitForStarted());
        const auto updateCheckSeen = [&proxy] {
            const auto requests = proxy.requests();
            return std::any_of(requests.cbegin(), requests.cend(), [](const QJsonObject &entry) {
                return entry.value(QStringLiteral("method")).toString() == QLatin1String("CONNECT")
                    && entry.value(QStringLiteral("target")).toString().startsWith(
                        QUrl(Theme::instance()->updateCheckUrl()).host() + QLatin1Char(':'));
            });
        };
        const bool seen = QTest::qWaitFor(updateCheckSeen, 60000);
        process.kill();
        process.waitForFinished();
        QVERIFY2(seen, qPrintable(QStringLiteral("%1 requests through the proxy").arg(proxy.requests().size())));
    }

    // A login link at a start without an account keeps the empty-account check from opening a second wizard.
    void testLoginLinkSuppressesOneEmptyAccountCheck_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<int>("settingsDialogs");
        QTest::newRow("wizard started") << QMessageBox::Yes << 0;
        QTest::newRow("user declined") << QMessageBox::Cancel << 1;
    }

    void testLoginLinkSuppressesOneEmptyAccountCheck()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(int, settingsDialogs);
        _prompts.answer = answer;
        auto *timer = _app->checkConnectionTimer();
        timer->start();
        _app->handleUri(QUrl(QStringLiteral("bm://login/server:https://cloud.example")));
        QCOMPARE(timer->isActive(), answer != QMessageBox::Yes);
        QMetaObject::invokeMethod(_app, "slotCheckConnection");
        QCOMPARE(_host.settingsDialogs, settingsDialogs);
        // The flag is used up: the next check opens the settings (and with them the wizard).
        QMetaObject::invokeMethod(_app, "slotCheckConnection");
        QCOMPARE(_host.settingsDialogs, settingsDialogs + 1);
        QVERIFY(!timer->isActive());
    }

    void testPlaceholderOutsideEveryFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no sync folder") << home->filePath(QStringLiteral("a.txt.Vorlan_virtual"))
                                        << QStringLiteral("Can't find sync folder for");
        QTest::newRow("suffix in other case") << home->filePath(QStringLiteral("a.txt.vorlan_virtual"))
                                              << QStringLiteral("Can only handle file ending in .Vorlan_virtual");
    }

    void testPlaceholderOutsideEveryFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, logged);
        MessageLog log;
        _app->openVirtualFile(path);
        QVERIFY2(log.all().contains(logged), qPrintable(log.all()));
    }

    void testVersionMigration_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("tooNewAccounts");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("migrated");
        QTest::addColumn<QString>("boxWords");
        QTest::addColumn<bool>("accountsKept");

        const QString running = Theme::instance()->version();
        QTest::newRow("same version") << running << true << true << QMessageBox::NoButton << false << "" << true;
        QTest::newRow("downgrade, no warning")
            << "99.0.0" << false << true << QMessageBox::NoButton << true << "" << false;
        QTest::newRow("downgrade, continue")
            << "99.0.0" << true << true << QMessageBox::Discard << true << "newer|deleting" << false;
        QTest::newRow("downgrade, quit") << "99.0.0" << true << true << QMessageBox::Ok << false << "newer|deleting"
                                         << true;
        QTest::newRow("downgrade, box closed")
            << "99.0.0" << true << true << QMessageBox::NoButton << false << "newer|deleting" << true;
        QTest::newRow("upgrade, nothing to delete")
            << "1.0.0" << true << false << QMessageBox::Discard << true << "older|ignoring" << true;
    }

    void testVersionMigration()
    {
        QFETCH(QString, storedVersion);
        QFETCH(bool, warning);
        QFETCH(bool, tooNewAccounts);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, migrated);
        QFETCH(QString, boxWords);
        QFETCH(bool, accountsKept);

        removeBackups();
        writeSettings({ { QStringLiteral("clientVersion"), storedVersion },
            { QStringLiteral("showConfigBackupWarning"), warning }, { QStringLiteral("skipUpdateCheck"), true },
            { QStringLiteral("Accounts/version"), tooNewAccounts ? 14 : 13 },
            { QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example") } });
        _prompts.answer = answer;

        QCOMPARE(_app->configVersionMigration(), migrated);

        const bool tried = storedVersion != Theme::instance()->version();
        const QStringList made = backups();
        QCOMPARE(made.size(), tried ? 1 : 0);
        if (tried) {
            QVERIFY2(made.constFirst().endsWith(QLatin1Char('_') + storedVersion), qPrintable(made.constFirst()));
            QVERIFY(QRegularExpression(QStringLiteral("^vorlan\\.cfg\\.backup_\\d{8}_\\d{6}_"))
                        .match(made.constFirst())
                        .hasMatch());
        }
        QCOMPARE(_prompts.asked.size(), boxWords.isEmpty() ? 0 : 1);
        if (!boxWords.isEmpty()) {
            const QString text = _prompts.asked.constFirst().text;
            for (const QString &word : boxWords.split(QLatin1Char('|'))) {
                QVERIFY2(text.contains(word), qPrintable(text));
            }
            QVERIFY2(text.contains(made.constFirst()), qPrintable(text));
        }
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("Accounts/0/url")), accountsKept);
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(),
            migrated ? Theme::instance()->version() : storedVersion);
        if (migrated) {
            QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), storedVersion);
        }
        // Refusing the migration ends the program once its event loop runs.
        const bool refused = !migrated && tried;
        QuitRequests quitRequests;
        QTimer::singleShot(0, &quitRequests, [] { QCoreApplication::exit(7); });
        QCoreApplication::exec();
        QCOMPARE(quitRequests.count, refused ? 1 : 0);
    }

    // A first start ended by SIGTERM ends as by "Quit": with exit code 0, and without leaving its sockets behind
    // for the next start to find.
    void testTerminationSignalRemovesTheSockets()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString config = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config));
        {
            QSettings settings(config + QStringLiteral("/vorlan.cfg"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("skipUpdateCheck"), true);
        }
        QProcess process;
        auto env = programEnvironment(dir, runtime);
        // The exit code says how the program ended; what the sanitizer finds left at an end is not this case's.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(VORLAN_PATH), { QStringLiteral("--confdir"), config });
        QVERIFY(process.waitForStarted());
        const QString sockets = runtime + QStringLiteral("/vorlan");
        const auto socketsThere = [&sockets] {
            QStringList names;
            for (const auto &info : QDir(sockets).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
                struct stat st = {};
                if (::lstat(QFile::encodeName(info.filePath()).constData(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                    names << info.fileName();
                }
            }
            names.sort();
            return names;
        };
        const QStringList expected { QStringLiteral("Vorlan:VfsShellExtensionsServer"), QStringLiteral("socketapi") };
        const bool started = QTest::qWaitFor(
            [&] {
                const auto names = socketsThere();
                return std::all_of(expected.cbegin(), expected.cend(), [&names](const QString &name) { return names.contains(name); });
            },
            60000);
        if (!started) {
            process.kill();
            process.waitForFinished();
            QFAIL(qPrintable(socketsThere().join(QLatin1Char(' '))));
        }
        QVERIFY(!socketsThere().isEmpty());
        process.terminate();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            QFAIL("the program did not end on SIGTERM");
        }
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(socketsThere(), QStringList());
    }

    // Last, as it ends the event loop of this instance: "--quit" from a second start.
    void testQuitFromSecondStart()
    {
        QTimer::singleShot(0, _app, [this] { QCOMPARE(secondStart({ QStringLiteral("--quit") }), 0); });
        QTimer::singleShot(60000, _app, [] { QCoreApplication::exit(99); });
        QSignalSpy aboutToQuit(_app, &QCoreApplication::aboutToQuit);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(aboutToQuit.size(), 1);
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    home = &dir;
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("xdg-config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("xdg-data")).toLocal8Bit());
    qputenv("HOME", dir.path().toLocal8Bit());
    // Downloads go ahead on a full build machine too.
    qputenv("CORVEL_FREE_SPACE_BYTES", "1000000");
    qputenv("CORVEL_CRITICAL_FREE_SPACE_BYTES", "1000000");
    // No update check leaves this process.
    QDir().mkpath(configDir());
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("skipUpdateCheck"), true);
    }

    QByteArray program("testapplication");
    QByteArray confdirOption("--confdir");
    QByteArray confdir = configDir().toLocal8Bit();
    char *arguments[] = { program.data(), confdirOption.data(), confdir.data(), nullptr };
    int count = 3;
    Application app(count, arguments);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "testapplication.moc"
