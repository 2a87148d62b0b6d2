// The GUI root without a desktop: what the tray icon and its tool tip say about the accounts and folders, what
// a click on the icon does, the root's windows, and moving an item to where the user picked.

#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstatetestutils.h"
#include "configfile.h"
#include "conflictdialog.h"
#include "corvelgui.h"
#include "encryptionidentityprompt.h"
#include "folderman.h"
#include "logbrowser.h"
#include "pinstate.h"
#include "progressdispatcher.h"
#include "registrystore.h"
#include "settingsdialog.h"
#include "theme.h"
#include "tray/systray.h"
#include "trayhost.h"
#include "traystatus.h"
#include "userprompt.h"
#include "vfs.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/corvelsetupwizard.h"

#include "accountpagetestutils.h"
#include "e2etestutils.h"
#include "foldermantestutils.h"
#include "foldertestutils.h"
#include "openedurls.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Quarn::TrayStatus::Summary)

namespace {

QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(22, 22)).toImage();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

template<typename T> QList<T *> visibleTopLevels()
{
    QList<T *> found;
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *typed = qobject_cast<T *>(widget); typed && typed->isVisible()) {
            found.append(typed);
        }
    }
    return found;
}

} // namespace

class TestCorvelGui : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _dirs;
    FolderManTest::Accounts _accounts;
    corvelGui *_gui = nullptr;
    // The results of the account wizards the GUI root started, as the application gets them.
    QList<int> _wizardResults;
    FolderMan *_fm = nullptr;
    QStringList _prompts;

    ManualAccountState *addAccount(const QString &user)
    {
        return _accounts.add(QUrl(u"https://%1.example.org/"_s.arg(user)), user, u"pw"_s);
    }

    Folder *addFolder(AccountState *state, const QString &alias, bool paused = false)
    {
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(alias));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/"_s);
        def.paused = paused;
        QDir().mkpath(def.localPath);
        return _fm->addFolder(state, def);
    }

    void closeAllWindows()
    {
        if (auto *wizard = CorvelSetupWizard::current()) {
            wizard->finishWizard(0);
        }
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible()) {
                widget->close();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid() && _dirs.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
            _prompts.append(question.text);
            return QMessageBox::Ok;
        });
        _fm = FolderMan::createInstance();
        _fm->setSyncEnabled(false);
        _wizardResults.clear();
        _gui = new corvelGui(_fm, [this](int result) { _wizardResults << result; });
    }

    void cleanup()
    {
        closeAllWindows();
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        _prompts.clear();
        Systray::instance()->setIsOpen(false);
    }

    void cleanupTestCase()
    {
        delete _gui;
        UserPrompt::setAnswerer({});
    }

    // --- the encryption identity's questions -------------------------------------------------------------------

    // An identity set up on another device is unlocked on this one through the program's own prompt: after the
    // silent set-up found it, "Set up encryption" on the account page asks for the passphrase with the
    // identity's texts, over the open settings window, and the typed mnemonic opens the key kept on the server.
    void encryptionIdentityMadeElsewhereIsUnlocked()
    {
        BrelmontTestServer::Options options;
        options.users = QStringList { u"alice:secret"_s };
        BrelmontTestServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(E2eTest::enableServerE2ee(server));

        // The other device: an account of its own, whose keychain entries this program never sees.
        const auto elsewhere = E2eTest::identityMadeElsewhere(server, u"alice"_s, u"secret"_s);
        QVERIFY(elsewhere);
        const auto mnemonic = elsewhere->e2e()->getMnemonic();
        QVERIFY(!mnemonic.isEmpty());

        QList<UserPrompt::PasswordQuestion> asked;
        UserPrompt::setPasswordAnswerer([&](const UserPrompt::PasswordQuestion &question) {
            asked.append(question);
            return std::optional<QString>(asked.size() == 1 ? u"not the words"_s : mnemonic);
        });
        auto resetAnswerer = qScopeGuard([] { UserPrompt::setPasswordAnswerer({}); });

        auto *state = _accounts.add(server.url(), u"alice"_s, u"secret"_s);
        auto *e2e = state->account()->e2e();
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        state->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        _gui->slotShowSettings();
        auto *settings = _gui->settingsDialog();
        QVERIFY(settings && settings->isVisible());
        // The set-up that may not ask (as when the account connects) finds the identity and asks nobody.
        state->account()->setAskUserForMnemonic(false);
        e2e->initialize(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, 60000);
        QVERIFY(asked.isEmpty());
        QVERIFY(!e2e->isInitialized());

        QPushButton *setUp = nullptr;
        QTRY_VERIFY([&] {
            for (auto *button : settings->findChildren<QPushButton *>()) {
                if (button->text() == u"Set up encryption"_s && button->isVisible()) {
                    setUp = button;
                }
            }
            return setUp != nullptr;
        }());
        setUp->click();
        QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), 60000);

        QCOMPARE(asked.size(), 2);
        // The words the account page calls the mnemonic, shown as typed.
        QCOMPARE(asked.at(0).title, u"Enter E2E mnemonic"_s);
        QCOMPARE(asked.at(0).echoMode, QLineEdit::Normal);
        QVERIFY2(asked.at(0).label.startsWith(u"Please enter your end-to-end encryption mnemonic, the twelve words:<br><br>"
                                              "Username: alice<br>Account: "_s),
            qPrintable(asked.at(0).label));
        QCOMPARE(asked.at(0).parent.data(), static_cast<QWidget *>(settings));
        // A wrong try asks again, with what was typed.
        QCOMPARE(asked.at(1).prefilled, u"not the words"_s);
        QVERIFY2(asked.at(1).label.endsWith(u"These words did not unlock your key. Attempt 2 of 5."_s),
            qPrintable(asked.at(1).label));
        QCOMPARE(e2e->getMnemonic(), mnemonic);
        QCOMPARE(e2e->getCertificate(), elsewhere->e2e()->getCertificate());
        QVERIFY(!e2e->getPrivateKey().isEmpty());
        QCOMPARE(e2e->getPrivateKey(), elsewhere->e2e()->getPrivateKey());
        _accounts.clear();
    }

    // The token's PIN and the invalid-PIN notice in the program's words; a question that comes while another is
    // open waits for it, so that two dialogs are never shown at once, and each gets its own answer.
    void encryptionQuestionsOneAtATime()
    {
        EncryptionIdentityPrompt prompt;
        int step = 0;
        int mostShown = 0;
        std::optional<QString> passphrase;
        bool passphraseAsked = false;
        QStringList titles;
        const auto shownDialogs = [] { return visibleTopLevels<QInputDialog>(); };
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, this, [&] {
            const auto dialogs = shownDialogs();
            mostShown = std::max(mostShown, int(dialogs.size()));
            if (dialogs.size() > 1) {
                // Two at once: both are cancelled, and the test fails below.
                for (auto *dialog : dialogs) {
                    dialog->reject();
                }
                driver.stop();
                return;
            }
            if (dialogs.size() != 1) {
                return;
            }
            auto *dialog = dialogs.constFirst();
            if (step == 0 && dialog->windowTitle() == u"Input PIN code"_s) {
                titles << dialog->windowTitle() + u": "_s + dialog->labelText();
                QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
                step = 1;
                // Another identity asks while the PIN dialog is open.
                QTimer::singleShot(0, this, [&] {
                    passphraseAsked = true;
                    passphrase
                        = prompt.askPassphrase(u"Please enter your end-to-end encryption mnemonic:"_s, u"before"_s);
                });
            } else if (step == 1 && passphraseAsked) {
                dialog->setTextValue(u"1234"_s);
                dialog->accept();
                step = 2;
            } else if (step == 2 && dialog->windowTitle() == u"Enter E2E mnemonic"_s) {
                titles << dialog->windowTitle() + u": "_s + dialog->labelText();
                QCOMPARE(dialog->textValue(), u"before"_s);
                // The words as typed, the last try selected to be typed over.
                QCOMPARE(dialog->textEchoMode(), QLineEdit::Normal);
                auto *field = dialog->findChild<QLineEdit *>();
                QVERIFY(field);
                QCOMPARE(field->selectedText(), u"before"_s);
                dialog->setTextValue(u"the words"_s);
                dialog->accept();
                step = 3;
                driver.stop();
            }
        });
        driver.start();
        const auto pin = prompt.askTokenPin(nullptr);
        QCOMPARE(pin, std::optional<QString>(u"1234"_s));
        QTRY_COMPARE(passphrase, std::optional<QString>(u"the words"_s));
        QCOMPARE(step, 3);
        QCOMPARE(mostShown, 1);
        QCOMPARE(titles,
            (QStringList { u"Input PIN code: Enter Certificate USB Token PIN:"_s,
                u"Enter E2E mnemonic: Please enter your end-to-end encryption mnemonic:"_s }));

        prompt.tellInvalidPin(nullptr);
        QCOMPARE(_prompts,
            QStringList { u"Login to the token failed after providing the user PIN. It may be invalid or wrong. "
                          "Please try again!"_s });
    }

    // --- the icon and the tool tip -----------------------------------------------------------------------------

    void statusFromSummary_data()
    {
        QTest::addColumn<TrayStatus::Summary>("summary");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("iconStatus");
        QTest::addColumn<QString>("toolTip");

        const auto connected = [](SyncResult::Status overall) {
            TrayStatus::Summary summary;
            summary.allSignedOut = false;
            summary.allPaused = false;
            summary.overallStatus = overall;
            return summary;
        };

        QTest::newRow("no account") << TrayStatus::Summary {} << true << int(SyncResult::Undefined)
                                    << u"Please sign in"_s;
        TrayStatus::Summary signedOut;
        signedOut.disconnectedAccounts = QStringList { u"alice@a.example.org"_s };
        QTest::newRow("one account, signed out")
            << signedOut << true << int(SyncResult::Undefined) << u"Disconnected from alice@a.example.org"_s;
        TrayStatus::Summary several;
        several.disconnectedAccounts = QStringList { u"bob@b"_s, u"carol@c"_s };
        several.allSignedOut = false;
        several.allPaused = false;
        QTest::newRow("several disconnected, in registry order")
            << several << true << int(SyncResult::Undefined) << u"Disconnected from bob@b, carol@c"_s;
        auto allPaused = connected(SyncResult::Undefined);
        allPaused.allPaused = true;
        allPaused.noFolder = false;
        QTest::newRow("connected, every folder paused")
            << allPaused << false << int(SyncResult::Paused) << u"Sync paused"_s;
        // Nothing is disabled where no folder was ever set up.
        auto noFolder = connected(SyncResult::Undefined);
        noFolder.allPaused = true;
        QTest::newRow("connected, no folder")
            << noFolder << false << int(SyncResult::Paused) << u"No folder is synced yet"_s;
        QTest::newRow("success") << connected(SyncResult::Success) << false << int(SyncResult::Success)
                                 << u"Last sync was successful."_s;
        auto conflicts = connected(SyncResult::Success);
        conflicts.unresolvedConflicts = true;
        QTest::newRow("success with conflicts")
            << conflicts << false << int(SyncResult::Problem) << u"Sync finished with unresolved conflicts."_s;
        QTest::newRow("undefined shows a problem")
            << connected(SyncResult::Undefined) << false << int(SyncResult::Problem) << u"Undefined state."_s;
        QTest::newRow("running") << connected(SyncResult::SyncRunning) << false << int(SyncResult::SyncRunning)
                                 << u"Sync is running."_s;
        auto failed = connected(SyncResult::Error);
        failed.folderErrors = QStringList { u"a.txt: Server replied \"500\""_s, u"b: Disk full"_s };
        QTest::newRow("error says why") << failed << false << int(SyncResult::Error)
                                        << u"a.txt: Server replied \"500\"\nb: Disk full"_s;
        QTest::newRow("error without a text")
            << connected(SyncResult::Error) << false << int(SyncResult::Error) << QString();
    }

    void statusFromSummary()
    {
        QFETCH(TrayStatus::Summary, summary);
        QFETCH(bool, offline);
        QFETCH(int, iconStatus);
        QFETCH(QString, toolTip);
        const auto status = TrayStatus::fromSummary(summary);
        QCOMPARE(status.toolTip, toolTip);
        QCOMPARE(status.offline, offline);
        if (!offline) {
            QCOMPARE(int(status.iconStatus), iconStatus);
        }
    }

    // The tray as the user sees it while accounts connect and folders come and pause.
    void trayFollowsAccountsAndFolders()
    {
        auto *tray = Systray::instance();
        auto *theme = Theme::instance();
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(tray->toolTip(), u"Please sign in"_s);
        QCOMPARE(iconImage(tray->icon()), iconImage(theme->folderOfflineIcon(true)));

        auto *alice = addAccount(u"alice"_s);
        auto *bob = addAccount(u"bob"_s);
        auto *carol = addAccount(u"carol"_s);
        bob->set(AccountState::Disconnected);
        carol->set(AccountState::SignedOut);
        QCOMPARE(tray->toolTip(),
            u"Disconnected from %1, %2"_s.arg(bob->account()->displayName(), carol->account()->displayName()));
        QCOMPARE(iconImage(tray->icon()), iconImage(theme->folderOfflineIcon(true)));

        bob->set(AccountState::Connected);
        carol->set(AccountState::Connected);
        QCOMPARE(tray->toolTip(), u"No folder is synced yet"_s);
        QCOMPARE(iconImage(tray->icon()), iconImage(theme->syncStateIcon(SyncResult::Paused, true)));

        addFolder(alice, u"paused"_s, true);
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(tray->toolTip(), u"Sync paused"_s);

        // A paused folder beside one that runs: the sync is paused, not off.
        auto *running = addFolder(alice, u"running"_s);
        _gui->slotComputeOverallSyncStatus();
        QCOMPARE(tray->toolTip(), u"Sync is paused."_s);
        QCOMPARE(iconImage(tray->icon()), iconImage(theme->syncStateIcon(SyncResult::Paused, true)));
        _fm->folder(u"paused"_s)->setSyncPaused(false);
        Q_EMIT _fm->folderSyncStateChange(_fm->folder(u"paused"_s));
        QCOMPARE(tray->toolTip(), u"Waiting to start syncing."_s);
        QCOMPARE(iconImage(tray->icon()), iconImage(theme->syncStateIcon(SyncResult::NotYetStarted, true)));

        // Pausing both is a state change the tray hears of.
        running->setSyncPaused(true);
        _fm->folder(u"paused"_s)->setSyncPaused(true);
        Q_EMIT _fm->folderSyncStateChange(running);
        QCOMPARE(tray->toolTip(), u"Sync paused"_s);

        // An account that goes leaves the tool tip.
        bob->set(AccountState::NetworkError);
        QCOMPARE(tray->toolTip(), u"Disconnected from %1"_s.arg(bob->account()->displayName()));
        AccountManager::instance()->removeAccountState(bob);
        _accounts.forget(bob);
        QCOMPARE(tray->toolTip(), u"Sync paused"_s);
    }

    // What the tray says of a run's rows that are not all conflicts: names that are not valid, here or on the
    // server, wait for a new name and are said to be so; a conflict (a case clash too) is named as one, also beside
    // such names.
    void trayNamesWhatARunLeft_data()
    {
        QTest::addColumn<QList<SyncFileItem::Status>>("rows");
        QTest::addColumn<int>("iconStatus");
        QTest::addColumn<QString>("toolTip");

        const auto invalidNames = u"Some files could not be synced: their names are not valid."_s;
        const auto conflicts = u"Sync finished with unresolved conflicts."_s;
        QTest::newRow("nothing left") << QList { SyncFileItem::Success } << int(SyncResult::Success)
                                      << u"Last sync was successful."_s;
        QTest::newRow("a name not valid here")
            << QList { SyncFileItem::Success, SyncFileItem::FileNameInvalid } << int(SyncResult::Problem) << invalidNames;
        QTest::newRow("a name the server refused")
            << QList { SyncFileItem::FileNameInvalidOnServer } << int(SyncResult::Problem) << invalidNames;
        QTest::newRow("a conflict") << QList { SyncFileItem::Conflict } << int(SyncResult::Problem) << conflicts;
        QTest::newRow("a case clash") << QList { SyncFileItem::FileNameClash } << int(SyncResult::Problem) << conflicts;
        QTest::newRow("a conflict beside a name not valid")
            << QList { SyncFileItem::FileNameInvalid, SyncFileItem::Conflict } << int(SyncResult::Problem) << conflicts;
    }

    void trayNamesWhatARunLeft()
    {
        QFETCH(QList<SyncFileItem::Status>, rows);
        QFETCH(int, iconStatus);
        QFETCH(QString, toolTip);

        auto *alice = addAccount(u"alice"_s);
        auto *folder = addFolder(alice, u"names"_s);
        FolderManTest::finishRunWith(_fm, folder, rows);
        auto *tray = Systray::instance();
        QCOMPARE(tray->toolTip(), toolTip);
        QCOMPARE(iconImage(tray->icon()),
            iconImage(Theme::instance()->syncStateIcon(static_cast<SyncResult::Status>(iconStatus), true)));
    }

    // The tray's tool tip follows a run of the one folder file by file: after a burst of progress reports, one for
    // each file, it names the last file counted.
    void trayFollowsARunsProgress()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *folder = addFolder(alice, u"running"_s);
        folder->setSyncState(SyncResult::SyncRunning);
        Q_EMIT _fm->folderSyncStateChange(folder);
        auto *tray = Systray::instance();
        QCOMPARE(tray->toolTip(), u"Sync is running."_s);

        auto *progress = folder->syncEngine().progressInfo();
        progress->reset();
        QList<SyncFileItem> files;
        for (int i = 0; i < 3; ++i) {
            SyncFileItem file;
            file._path = u"f%1.txt"_s.arg(i);
            file._type = ROdidEnums::ItemTypeFile;
            file._instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
            file._direction = SyncFileItem::Down;
            progress->adjustTotalsForFile(file);
            files << file;
        }
        progress->_status = ProgressInfo::Propagation;
        for (const auto &file : std::as_const(files)) {
            progress->setProgressComplete(file);
            ProgressDispatcher::instance()->setProgressInfo(u"running"_s, *progress);
        }
        QTRY_COMPARE(tray->toolTip(), u"Syncing 3 of 3"_s);
        progress->reset();
    }

    // --- clicks on the icon -------------------------------------------------------------------------------------

    void trayClicks_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<bool>("trayOpen");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no account: the wizard") << false << false << int(QSystemTrayIcon::Trigger) << u"wizard"_s;
        QTest::newRow("open tray: hidden") << true << true << int(QSystemTrayIcon::Trigger) << u"hidden"_s;
        // Without a system tray the popup falls back to the settings window.
        QTest::newRow("closed tray: shown") << true << false << int(QSystemTrayIcon::Trigger) << u"settings"_s;
        QTest::newRow("context menu") << true << true << int(QSystemTrayIcon::Context) << u"nothing"_s;
        QTest::newRow("middle click") << false << false << int(QSystemTrayIcon::MiddleClick) << u"nothing"_s;
        QTest::newRow("double click, no local folder")
            << true << false << int(QSystemTrayIcon::DoubleClick) << u"nothing"_s;
    }

    void trayClicks()
    {
        QFETCH(bool, withAccount);
        QFETCH(bool, trayOpen);
        QFETCH(int, reason);
        QFETCH(QString, expected);
        if (withAccount) {
            addAccount(u"alice"_s);
            // The tray pops up for a new account; the click starts from a closed one.
            closeAllWindows();
        }
        auto *tray = Systray::instance();
        tray->setIsOpen(trayOpen);
        OpenedUrls opened({ u"http"_s, u"https"_s, u"file"_s });

        Q_EMIT tray->activated(QSystemTrayIcon::ActivationReason(reason));

        const bool wizard = CorvelSetupWizard::current() != nullptr;
        const bool settings = !visibleTopLevels<SettingsDialog>().isEmpty();
        QCOMPARE(wizard, expected == u"wizard"_s);
        QCOMPARE(settings, expected == u"settings"_s);
        QCOMPARE(tray->isOpen(), trayOpen && expected != u"hidden"_s);
        QVERIFY(opened.urls.isEmpty());
    }

    // --- windows ------------------------------------------------------------------------------------------------

    void settingsWindowIsOneAndComesBackAfterClose()
    {
        addAccount(u"alice"_s);
        _gui->slotShowSettings();
        QPointer<SettingsDialog> first = _gui->settingsDialog();
        QVERIFY(first && first->isVisible());
        _gui->slotShowSyncProtocol();
        QCOMPARE(_gui->settingsDialog(), first.data());
        QCOMPARE(visibleTopLevels<SettingsDialog>().size(), 1);

        // The tray asks for it to go: it is deleted, and the next request makes a fresh one.
        Q_EMIT Systray::instance()->hideSettingsDialog();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QVERIFY(!_gui->settingsDialog());
        _gui->slotOpenSettingsDialog();
        QVERIFY(_gui->settingsDialog() && _gui->settingsDialog()->isVisible());
    }

    void settingsWithoutAccountStartsTheWizard()
    {
        _gui->slotOpenSettingsDialog();
        QVERIFY(!_gui->settingsDialog());
        QVERIFY(CorvelSetupWizard::current());
        QVERIFY(visibleTopLevels<SettingsDialog>().isEmpty());
    }

    // The wizard the user is filling in stays when the program asks for one by itself: the empty-account check of
    // the start-up timer and the removal of the last account open the wizard only where none is open. Before, the
    // timer's first tick after the last account went replaced it with an empty one (and revoked its login).
    void openWizardStaysWhenTheProgramAsksForOne()
    {
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        TrayHost::instance()->requestAccountWizard();
        auto *wizard = CorvelSetupWizard::current();
        QVERIFY(wizard && wizard->controller());
        const QString typed = u"https://cloud.example.org"_s;
        wizard->controller()->setServerUrl(typed);
        _wizardResults.clear();
        _gui->openSettingsDialog();
        _gui->openNewAccountWizard();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(CorvelSetupWizard::current(), wizard);
        QCOMPARE(wizard->controller()->serverUrl(), typed);
        QVERIFY(_wizardResults.isEmpty());
        QVERIFY(wizard->window() && wizard->window()->isVisible());

        // The user's own request still starts afresh.
        TrayHost::instance()->requestAccountWizard();
        QCOMPARE(_wizardResults, QList<int> { 0 });
        QVERIFY(CorvelSetupWizard::current());
    }

    // With an account, the tray's menu still offers "Add account", and choosing it opens the account wizard for
    // another one; so does the native menu.
    void addAccountWhileOneExists()
    {
        addAccount(u"alice"_s);
        QVERIFY(!CorvelSetupWizard::current());
        auto *menu = Systray::instance()->contextMenuForTests();
        QVERIFY(menu);
        QAction *add = nullptr;
        for (auto *action : menu->actions()) {
            if (action->isVisible() && action->text() == u"Add account"_s) {
                add = action;
            }
        }
        QVERIFY(add);
        _wizardResults.clear();
        add->trigger();
        QVERIFY(CorvelSetupWizard::current());
        CorvelSetupWizard::current()->finishWizard(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!CorvelSetupWizard::current());
        QCOMPARE(_wizardResults, QList<int> { 0 });

        TrayHost::instance()->requestAccountWizard();
        QVERIFY(CorvelSetupWizard::current());
    }

    // With an account, the settings window of the running program still offers "Add account" in its navigation
    // column, and choosing it opens the account wizard, the one the first account is set up with.
    void settingsWindowAddsAnotherAccount()
    {
        addAccount(u"alice"_s);
        _gui->slotShowSettings();
        auto *dialog = _gui->settingsDialog();
        QVERIFY(dialog && dialog->isVisible());
        auto *add = dialog->findChild<QToolButton *>(u"settingsdialog_toolbutton_Add account"_s);
        QVERIFY(add && add->isVisible());
        QVERIFY(!CorvelSetupWizard::current());
        add->click();
        QVERIFY(CorvelSetupWizard::current());
    }

    void logWindowToggles()
    {
        _gui->slotToggleLogBrowser();
        QPointer<LogBrowser> log = _gui->logBrowser();
        QVERIFY(log && log->isVisible());
        _gui->slotToggleLogBrowser();
        QVERIFY(log && !log->isVisible());
        _gui->slotToggleLogBrowser();
        QVERIFY(log && log->isVisible());
        QCOMPARE(_gui->logBrowser(), log.data());
        // Closing only hides it.
        log->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(log);
    }

    void raiseDialogLeavesChildWidgetsAlone()
    {
        QWidget parent;
        auto *child = new QWidget(&parent);
        child->setWindowFlag(Qt::Window);
        corvelGui::raiseDialog(child);
        QVERIFY(!child->isVisible());
        corvelGui::raiseDialog(nullptr);

        QWidget topLevel;
        topLevel.showMinimized();
        corvelGui::raiseDialog(&topLevel);
        QVERIFY(topLevel.isVisible());
        QVERIFY(!topLevel.isMinimized());
    }

    // Two conflicts, two dialogs; settling one syncs its own folder only.
    void conflictDialogsAreIndependent()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *first = addFolder(alice, u"one"_s);
        auto *second = addFolder(alice, u"two"_s);
        const auto base = first->path() + u"report.txt"_s;
        const auto conflict = first->path() + u"report (conflicted copy 2026-01-01 101010).txt"_s;
        QVERIFY(writeFile(base, "server"));
        QVERIFY(writeFile(conflict, "local"));
        const auto otherBase = second->path() + u"notes.txt"_s;
        const auto otherConflict = second->path() + u"notes (conflicted copy 2026-01-01 101010).txt"_s;
        QVERIFY(writeFile(otherBase, "server"));
        QVERIFY(writeFile(otherConflict, "local"));

        _gui->slotResolveConflict(conflict, base, u"report.txt"_s, first->alias());
        _gui->slotResolveConflict(otherConflict, otherBase, u"notes.txt"_s, second->alias());
        const auto dialogs = visibleTopLevels<ConflictDialog>();
        QCOMPARE(dialogs.size(), 2);
        auto *dialog = dialogs.first()->baseFilename() == u"report.txt"_s ? dialogs.first() : dialogs.last();
        QCOMPARE(dialog->baseFilename(), u"report.txt"_s);

        // Keep the local version: the conflict copy becomes the file.
        auto *local = dialog->findChild<QCheckBox *>(u"localVersionRadio"_s);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(local && buttons);
        local->setChecked(true);
        buttons->button(QDialogButtonBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(readAll(base), QByteArray("local"));
        QVERIFY(!QFile::exists(conflict));
        QVERIFY(first->isScheduledSoon());
        QVERIFY(!second->isScheduledSoon());
        QCOMPARE(visibleTopLevels<ConflictDialog>().size(), 1);
    }

    // While the conflict dialog is open, the conflict's folder is moved aside and a link to a folder outside put
    // in its place: keeping the server's version deletes the conflict copy where it was, keeping both renames it
    // there, and the same names outside are not touched.
    void conflictDialogActsWhereItWasAsked_data()
    {
        QTest::addColumn<bool>("keepBoth");
        QTest::addColumn<QStringList>("afterwards"); // in the folder moved aside
        QTest::newRow("the server's version") << false << QStringList { u"report.txt"_s };
        QTest::newRow("both") << true << QStringList { u"report.txt"_s, u"report_1.txt"_s };
    }

    void conflictDialogActsWhereItWasAsked()
    {
        QFETCH(bool, keepBoth);
        QFETCH(QStringList, afterwards);
        auto *alice = addAccount(u"alice"_s);
        auto *one = addFolder(alice, u"one"_s);
        const auto docs = one->path() + u"docs"_s;
        const auto aside = one->path() + u"aside"_s;
        const auto conflictName = u"report (conflicted copy 2026-01-01 101010).txt"_s;
        QVERIFY(writeFile(docs + u"/report.txt"_s, "server"));
        QVERIFY(writeFile(docs + u'/' + conflictName, "local"));
        const auto outside = _dirs.filePath(u"outside2"_s);
        QVERIFY(writeFile(outside + u"/report.txt"_s, "keep"));
        QVERIFY(writeFile(outside + u'/' + conflictName, "keep"));
        const auto restore = qScopeGuard([this, outside, one] {
            QDir(outside).removeRecursively();
            QDir(one->path()).removeRecursively();
            UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
                _prompts.append(question.text);
                return QMessageBox::Ok;
            });
        });
        UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
            _prompts.append(question.text);
            return QMessageBox::Yes;
        });

        _gui->slotResolveConflict(docs + u'/' + conflictName, docs + u"/report.txt"_s, u"report.txt"_s, one->alias());
        const auto dialogs = visibleTopLevels<ConflictDialog>();
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(QDir().rename(docs, aside));
        QVERIFY(QFile::link(outside, docs));
        auto *local = dialogs.first()->findChild<QCheckBox *>(u"localVersionRadio"_s);
        auto *remote = dialogs.first()->findChild<QCheckBox *>(u"remoteVersionRadio"_s);
        auto *buttons = dialogs.first()->findChild<QDialogButtonBox *>();
        QVERIFY(local && remote && buttons);
        local->setChecked(keepBoth);
        remote->setChecked(true);
        buttons->button(QDialogButtonBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(readAll(outside + u"/report.txt"_s), QByteArray("keep"));
        QCOMPARE(readAll(outside + u'/' + conflictName), QByteArray("keep"));
        QCOMPARE(QDir(outside).entryList(QDir::Files), (QStringList { conflictName, u"report.txt"_s }));
        QCOMPARE(QDir(aside).entryList(QDir::Files), afterwards);
        QCOMPARE(readAll(aside + u"/report.txt"_s), QByteArray("server"));
    }

    // --- removing an account with a virtual-files folder ------------------------------------------------------

    // A virtual-files folder goes from the settings window, with its account or by itself. The question says
    // beforehand what becomes of the files; afterwards the folder holds the file another program had fetched, whole
    // and readable as any other file (its own mode, no placeholder state), and nothing of the file never fetched: no
    // stand-in of mode 0000 full of zeros under its name. The server keeps both.
    void removedVirtualFilesFolderLeavesNoStandIns_data()
    {
        QTest::addColumn<bool>("wholeAccount");
        QTest::addColumn<bool>("whileRead"); // another program waits for a large file's data meanwhile
        QTest::addColumn<QString>("title");
        QTest::newRow("the account") << true << false << u"Confirm Account Removal"_s;
        QTest::newRow("the folder") << false << false << u"Confirm Folder Sync Connection Removal"_s;
        QTest::newRow("the folder, during a read") << false << true << u"Confirm Folder Sync Connection Removal"_s;
    }

    void removedVirtualFilesFolderLeavesNoStandIns()
    {
        QFETCH(bool, wholeAccount);
        QFETCH(bool, whileRead);
        QFETCH(QString, title);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        QTemporaryDir state;
        QVERIFY(state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        RegistryStore::setFileName(state.filePath(u"registry.ini"_s));
        QCoreApplication::addLibraryPath(QStringLiteral(VFS_PLUGIN_DIR));
        const auto restore = qScopeGuard([this] {
            QCoreApplication::removeLibraryPath(QStringLiteral(VFS_PLUGIN_DIR));
            qunsetenv("XDG_STATE_HOME");
            UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
                _prompts.append(question.text);
                return QMessageBox::Ok;
            });
        });
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);

        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto put = [&server](const QString &name, const QByteArray &content) {
            auto url = server.davUrl();
            url.setPath(url.path() + u'/' + name);
            const auto status = server.request("PUT", url, content, { { "X-KQ-MTime", "1700000000" } }).status;
            return status == 201 || status == 204;
        };
        QVERIFY(put(u"read.txt"_s, "fetched by a program"));
        QVERIFY(put(u"unread.txt"_s, "never fetched"));
        QByteArray large(8 << 20, 'l');
        if (whileRead) {
            QVERIFY(put(u"large.bin"_s, large));
        }

        auto *alice = _accounts.add(server.url(), u"alice"_s, u"secret"_s);
        FolderDefinition def;
        const QString alias = wholeAccount ? u"virtualaccount"_s : whileRead ? u"virtualread"_s : u"virtualfolder"_s;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(alias));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/"_s);
        def.virtualFilesMode = Vfs::WindowsCfApi;
        QVERIFY(QDir().mkpath(def.localPath));
        auto *folder = _fm->addFolder(alice, def);
        QVERIFY(folder);
        QCOMPARE(folder->vfs().mode(), Vfs::WindowsCfApi);
        // As the wizard sets a new virtual-files folder up.
        folder->setRootPinState(PinState::OnlineOnly);
        QCOMPARE(FolderTest::runOnce(*folder).status(), SyncResult::Success);
        const QString root = folder->path();
        QVERIFY(folder->vfs().isDehydratedPlaceholder(root + u"read.txt"_s));
        QVERIFY(folder->vfs().isDehydratedPlaceholder(root + u"unread.txt"_s));
        {
            QProcess cat;
            cat.start(u"cat"_s, { root + u"read.txt"_s });
            QVERIFY(cat.waitForStarted());
            QTRY_COMPARE_WITH_TIMEOUT(cat.state(), QProcess::NotRunning, 60000);
            QCOMPARE(cat.readAllStandardOutput(), QByteArray("fetched by a program"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!folder->vfs().isHydrating(), 60000);
        QVERIFY(!folder->vfs().isDehydratedPlaceholder(root + u"read.txt"_s));

        QProcess reader;
        if (whileRead) {
            reader.start(u"cat"_s, { root + u"large.bin"_s });
            QTRY_VERIFY_WITH_TIMEOUT(folder->vfs().isHydrating(), 60000);
        }

        QList<UserPrompt::Question> asked;
        UserPrompt::setAnswerer([&asked](const UserPrompt::Question &question) {
            asked.append(question);
            return QMessageBox::Yes;
        });
        _gui->slotShowSettings();
        auto *settings = _gui->settingsDialog();
        QVERIFY(settings);
        if (wholeAccount) {
            auto *remove = settings->findChild<QPushButton *>(u"_removeAccountButton"_s);
            QVERIFY(remove);
            remove->click();
            _accounts.forget(alice);
        } else {
            auto *page = settings->findChild<AccountSettings *>();
            QVERIFY(page);
            QTRY_VERIFY(AccountPageTest::folderRow(*page, alias).isValid());
            auto *menu = AccountPageTest::openFolderMenu(*page, AccountPageTest::folderRow(*page, alias));
            QVERIFY(menu);
            AccountPageTest::actionNamed(menu, u"Remove folder sync connection"_s)->trigger();
        }
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(asked.first().title, title);
        QVERIFY2(asked.first().text.contains(u"Virtual files that were not downloaded are removed from this "
                                             "computer; they stay on the server."_s),
            qPrintable(asked.first().text));
        QVERIFY(!asked.first().text.contains(u"will <b>not</b> delete any files"_s));
        QVERIFY(!_fm->folder(alias));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (whileRead) {
            // Answered, without the data: the file it asked for went with the folder.
            QTRY_COMPARE_WITH_TIMEOUT(reader.state(), QProcess::NotRunning, 60000);
            QVERIFY(reader.exitCode() != 0 || reader.readAllStandardOutput() == large);
        }

        // What a backup program or another user of the machine finds there now.
        QCOMPARE(QDir(root).entryList(QDir::Files), QStringList { u"read.txt"_s });
        QCOMPARE(readAll(root + u"read.txt"_s), QByteArray("fetched by a program"));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(root + u"read.txt"_s).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0666 & ~currentUmask());
        QCOMPARE(::listxattr(QFile::encodeName(root + u"read.txt"_s).constData(), nullptr, 0), 0);
        // The folder itself is a plain folder again.
        QCOMPARE(::listxattr(QFile::encodeName(root).constData(), nullptr, 0), 0);
    }

    // --- moving an item ----------------------------------------------------------------------------------------

    void moveItem_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("moves");

        QTest::newRow("file to a new name") << u"one/a.txt"_s << u"one/b.txt"_s << true;
        QTest::newRow("file into another folder") << u"one/a.txt"_s << u"two/a.txt"_s << true;
        QTest::newRow("directory") << u"one/dir"_s << u"two/dir"_s << true;
        QTest::newRow("never over a file") << u"one/a.txt"_s << u"one/taken.txt"_s << false;
        QTest::newRow("never over a directory") << u"one/dir"_s << u"two/taken"_s << false;
        QTest::newRow("not into itself") << u"one/dir"_s << u"one/dir/inner"_s << false;
        QTest::newRow("gone meanwhile") << u"one/missing.txt"_s << u"one/b.txt"_s << false;
    }

    void moveItem()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, moves);
        auto *alice = addAccount(u"alice"_s);
        auto *one = addFolder(alice, u"one"_s);
        auto *two = addFolder(alice, u"two"_s);
        QVERIFY(writeFile(_dirs.filePath(u"one/a.txt"_s), "content"));
        QVERIFY(writeFile(_dirs.filePath(u"one/dir/inside.txt"_s), "inside"));
        QVERIFY(writeFile(_dirs.filePath(u"one/taken.txt"_s), "taken"));
        QVERIFY(QDir().mkpath(_dirs.filePath(u"two/taken"_s)));
        const auto from = _dirs.filePath(source);
        const auto to = _dirs.filePath(target);
        const bool sourceExisted = QFileInfo::exists(from);
        const auto targetBefore = QFileInfo(to).isFile() ? readAll(to) : QByteArray();

        const auto error = _gui->moveItem(from, to);

        QCOMPARE(error.isEmpty(), moves);
        if (moves) {
            QVERIFY(!QFileInfo::exists(from));
            QVERIFY(QFileInfo::exists(to));
            // The folders on both sides sync soon.
            QVERIFY(one->isScheduledSoon());
            QCOMPARE(two->isScheduledSoon(), target.startsWith(u"two/"_s));
        } else {
            QCOMPARE(QFileInfo::exists(from), sourceExisted);
            if (!targetBefore.isEmpty()) {
                QCOMPARE(readAll(to), targetBefore);
            }
            QVERIFY(!one->isScheduledSoon() && !two->isScheduledSoon());
        }
        QDir(_dirs.filePath(u"one"_s)).removeRecursively();
        QDir(_dirs.filePath(u"two"_s)).removeRecursively();
    }

    // The file manager's move command: the user picks the place in the dialog, the item goes there.
    void moveDialogMovesToThePickedPlace()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *one = addFolder(alice, u"one"_s);
        const auto source = one->path() + u"conflict.txt"_s;
        QVERIFY(writeFile(source, "mine"));
        QVERIFY(writeFile(one->path() + u"taken.txt"_s, "theirs"));

        // A place that is taken: the item stays, the user is told.
        _gui->slotMoveItem(source, one->path() + u"taken.txt"_s);
        auto dialogs = visibleTopLevels<QFileDialog>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->windowTitle(), u"Select new location …"_s);
        QCOMPARE(dialogs.first()->acceptMode(), QFileDialog::AcceptSave);
        dialogs.first()->selectFile(one->path() + u"taken.txt"_s);
        QMetaObject::invokeMethod(dialogs.first(), "accept");
        QCOMPARE(_prompts.size(), 1);
        QVERIFY(_prompts.first().contains(u"exists already"_s));
        QCOMPARE(readAll(source), QByteArray("mine"));
        dialogs.first()->close();

        _gui->slotMoveItem(source, one->path() + u"moved.txt"_s);
        dialogs = visibleTopLevels<QFileDialog>();
        QCOMPARE(dialogs.size(), 1);
        dialogs.first()->selectFile(one->path() + u"moved.txt"_s);
        QMetaObject::invokeMethod(dialogs.first(), "accept");
        QCOMPARE(readAll(one->path() + u"moved.txt"_s), QByteArray("mine"));
        QVERIFY(!QFile::exists(source));
        QCOMPARE(_prompts.size(), 1);
    }

    // While the move dialog is open, the item's folder is moved aside and a link to a folder outside put in its
    // place: the item that was asked about moves, and the same name outside stays where it is.
    void moveDialogMovesWhatWasAsked()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *one = addFolder(alice, u"one"_s);
        const auto docs = one->path() + u"docs"_s;
        QVERIFY(writeFile(docs + u"/conflict.txt"_s, "mine"));
        const auto outside = _dirs.filePath(u"outside3"_s);
        QVERIFY(writeFile(outside + u"/conflict.txt"_s, "keep"));
        const auto restore = qScopeGuard([outside, one] {
            QDir(outside).removeRecursively();
            QDir(one->path()).removeRecursively();
        });

        _gui->slotMoveItem(docs + u"/conflict.txt"_s, one->path() + u"moved here.txt"_s);
        const auto dialogs = visibleTopLevels<QFileDialog>();
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(QDir().rename(docs, one->path() + u"aside"_s));
        QVERIFY(QFile::link(outside, docs));
        dialogs.first()->selectFile(one->path() + u"moved here.txt"_s);
        QMetaObject::invokeMethod(dialogs.first(), "accept");

        QCOMPARE(readAll(one->path() + u"moved here.txt"_s), QByteArray("mine"));
        QCOMPARE(readAll(outside + u"/conflict.txt"_s), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(one->path() + u"aside/conflict.txt"_s));
        QVERIFY(_prompts.isEmpty());
    }

    // --- signing in and out from a menu entry -----------------------------------------------------------------

    void signOutFromMenu_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QStringList>("signedOut");
        QTest::newRow("the entry's account") << u"bob"_s << QStringList { u"bob"_s };
        QTest::newRow("no account: every one") << QString() << QStringList { u"alice"_s, u"bob"_s };
        QTest::newRow("another type: every one") << u"text"_s << QStringList { u"alice"_s, u"bob"_s };
    }

    void signOutFromMenu()
    {
        QFETCH(QString, property);
        QFETCH(QStringList, signedOut);
        QMap<QString, ManualAccountState *> states { { u"alice"_s, addAccount(u"alice"_s) },
            { u"bob"_s, addAccount(u"bob"_s) } };
        QAction entry;
        if (property == u"text"_s) {
            entry.setProperty("kq_account", u"bob"_s);
        } else if (!property.isEmpty()) {
            entry.setProperty("kq_account", QVariant::fromValue(AccountStatePtr(states.value(property))));
        }
        QVERIFY(connect(&entry, SIGNAL(triggered()), _gui, SLOT(slotLogout())));
        entry.trigger();
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            QCOMPARE(it.value()->isSignedOut(), signedOut.contains(it.key()));
        }

        // Signing in again from an entry of no account: every account leaves the signed-out state.
        QAction signIn;
        QVERIFY(connect(&signIn, SIGNAL(triggered()), _gui, SLOT(slotLogin())));
        signIn.trigger();
        for (auto *state : states) {
            QVERIFY(!state->isSignedOut());
        }
    }

    // --- terms of service ---------------------------------------------------------------------------------------

    void termsOfServiceOpenOnlyWhenAsked()
    {
        auto *alice = addAccount(u"alice"_s);
        OpenedUrls opened({ u"http"_s, u"https"_s, u"file"_s });
        _gui->slotNeedToAcceptTermsOfService(alice->account(), AccountState::Connected);
        QVERIFY(opened.urls.isEmpty());
        Q_EMIT alice->termsOfServiceChanged(alice->account(), AccountState::NeedToSignTermsOfService);
        QCOMPARE(opened.urls, QList<QUrl> { alice->account()->url() });
    }
};

QTEST_MAIN(TestCorvelGui)
#include "testcorvelgui.moc"
