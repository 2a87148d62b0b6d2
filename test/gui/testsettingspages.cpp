// The Advanced and Info pages, the log dialog and the legal notice, offscreen through their object names:
// what each change writes to the settings file, what opening writes (nothing), and what the user sees.
#include "accountmanager.h"
#include "accountstate.h"
#include "accountstatetestutils.h"
#include "advancedsettings.h"
#include "configfile.h"
#include "foldercreationdialog.h"
#include "generalsettings.h"
#include "ignorelisteditor.h"
#include "infosettings.h"
#include "kqupdater.h"
#include "legalnotice.h"
#include "logbrowser.h"
#include "logger.h"
#include "settingsswitch.h"
#include "theme.h"
#include "updater.h"

#include "settingstestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "openedurls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

using SettingsTest::addAccount;
using SettingsTest::child;

// Drives settings pages and dialogs as a user would: it finds child widgets by object name, clicks
// them, and reads the result back from the settings file, the widgets or recording fakes.
// initTestCase() moves the home into a temporary directory before any page is built, and cleanup()
// drops the accounts and the settings file after a test or data row, so the next one starts from
// the defaults. Slots ending in _data fill the table that the slot of the same name fetches row by
// row. Process-wide objects such as the theme, the updater and the logger outlive a single test,
// so tests that change them have to leave them usable for the next.
class TestSettingsPages : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    // Keeps a pointer to _syncFolders, so it has to stay declared after it: members are built in
    // declaration order and destroyed in reverse.
    FakeFolderCommands _folderCommands { &_syncFolders };

    // Lives as long as the test object and is deleted with it. Tests that need files of their own
    // inside the home put them below this path.
    QTemporaryDir _dir;

    // Asked anew on each call instead of being cached, because the path is only right once
    // initTestCase() has moved the home.
    static QString configPath() { return ConfigFile().configFile(); }

    // Returns the raw bytes for before-and-after comparisons. A file that is missing or cannot be
    // opened gives an empty array, so "nothing written" can also be checked when no settings file
    // exists yet: a file created in between would no longer compare equal.
    static QByteArray configText()
    {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Opens the file by path and bypasses ConfigFile, so the key names themselves are under test.
    // An absent key gives an invalid QVariant, which toBool() turns into false and toLongLong()
    // into 0.
    static QVariant stored(const QString &key) { return QSettings(configPath(), QSettings::IniFormat).value(key); }

    // Sets a value behind the back of a page that is already open; the page shows it only after a
    // reload.
    static void store(const QString &key, const QVariant &value)
    {
        QSettings settings(configPath(), QSettings::IniFormat);
        settings.setValue(key, value);
        // Puts the value on disk before returning, because configText() reads the file itself and
        // not what QSettings holds in memory.
        settings.sync();
    }

private Q_SLOTS:
    // Qt Test calls this once, before the first test. If a check in here fails, no test runs, so
    // none of them can touch the settings of the real home.
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(SettingsTest::useTemporaryHome(_dir));
    }

    // Qt Test calls this after each test and each data row, also when a check failed. The accounts
    // go first and the file second, so whatever the shutdown may still write is removed as well.
    void cleanup()
    {
        AccountManager::instance()->shutdown();
        QFile::remove(configPath());
    }

    // ---- Advanced page ------------------------------------------------------------------------------------------

    void advancedOpeningWritesNothing()
    {
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(90000));
        store(QStringLiteral("showInExplorerNavigationPane"), true);
        // Taken after both values are stored and before the page is built, so a difference later
        // can only come from opening the page.
        const QByteArray before = configText();
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        AdvancedSettings page(&folderCommands);
        QCOMPARE(configText(), before);
        // Loading a stored "on" into the switch must not count as the user switching it: no
        // command may go out to the folders.
        QVERIFY(folderCommands.sidebarCalls.isEmpty());
        // The setting is kept in milliseconds and shown in seconds: 90000 is displayed as 90.
        QCOMPARE(child<QSpinBox>(page, "remotePollIntervalSpinBox")->value(), 90);
        QVERIFY(child<SettingsSwitch>(page, "showInExplorerNavigationPaneCheckBox")->isChecked());
        QCOMPARE(page.sizeHint().width(), 720);
    }

    // With no stored keys the page shows its built-in defaults. Other tests lean on these: a
    // single click on a switch writes the opposite of the state checked here.
    void advancedFreshDefaults()
    {
        AdvancedSettings page(&_folderCommands);
        QVERIFY(child<SettingsSwitch>(page, "newFolderLimitCheckBox")->isChecked());
        QCOMPARE(child<QSpinBox>(page, "newFolderLimitSpinBox")->value(), 500);
        QVERIFY(!child<SettingsSwitch>(page, "existingFolderLimitCheckBox")->isChecked());
        QVERIFY(child<SettingsSwitch>(page, "newExternalStorage")->isChecked());
        QVERIFY(!child<SettingsSwitch>(page, "moveFilesToTrashCheckBox")->isChecked());
        QVERIFY(!child<SettingsSwitch>(page, "showInExplorerNavigationPaneCheckBox")->isChecked());
        QCOMPARE(child<QSpinBox>(page, "remotePollIntervalSpinBox")->value(), 30);
        // The "&" is part of the label's text and marks the letter after it as the keyboard
        // shortcut, so it belongs in the comparison.
        QCOMPARE(child<QLabel>(page, "showInExplorerNavigationPaneLabel")->text(),
            QStringLiteral("Show sync folders in the file manager's &side bar"));
    }

    // One click flips a switch away from its default, so the expected value is the opposite of the
    // fresh state: "trash" starts off and must store true, "external storage" starts on and must
    // store false.
    void advancedSwitchesWriteTheirKeys_data()
    {
        QTest::addColumn<QString>("switchName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("trash") << QStringLiteral("moveFilesToTrashCheckBox") << QStringLiteral("moveToTrash")
                               << QVariant(true);
        QTest::newRow("external storage")
            << QStringLiteral("newExternalStorage") << QStringLiteral("confirmExternalStorage") << QVariant(false);
        QTest::newRow("notify over limit") << QStringLiteral("existingFolderLimitCheckBox")
                                           << QStringLiteral("notifyExistingFoldersOverLimit") << QVariant(true);
        QTest::newRow("big folder limit off") << QStringLiteral("newFolderLimitCheckBox")
                                              << QStringLiteral("useNewBigFolderSizeLimit") << QVariant(false);
    }

    void advancedSwitchesWriteTheirKeys()
    {
        QFETCH(QString, switchName);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        AdvancedSettings page(&_folderCommands);
        page.findChild<SettingsSwitch *>(switchName)->click();
        // An INI file can hand a bool back as the text "true", so both sides go through toBool()
        // before they are compared.
        QCOMPARE(stored(key).toBool(), value.toBool());
    }

    // The three switches form a chain: the size limit enables the notify row, and notify enables
    // the stop row. Turning the limit off stores false for the lower two but leaves their switches
    // checked, and turning it on again stores what the switches show.
    void advancedBigFolderLimitGovernsTheRowsBelow()
    {
        AdvancedSettings page(&_folderCommands);
        auto *limit = child<SettingsSwitch>(page, "newFolderLimitCheckBox");
        auto *notify = child<SettingsSwitch>(page, "existingFolderLimitCheckBox");
        auto *stop = child<SettingsSwitch>(page, "stopExistingFolderNowBigSyncCheckBox");
        // The limit is on by default but notify is off, and that alone is enough to keep the last
        // switch of the chain disabled.
        QVERIFY(!stop->isEnabled());
        notify->click();
        QVERIFY(stop->isEnabled());
        stop->click();
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), true);

        limit->click();
        QVERIFY(!child<QSpinBox>(page, "newFolderLimitSpinBox")->isEnabled());
        QVERIFY(!notify->isEnabled());
        QVERIFY(!child<QLabel>(page, "existingFolderLimitLabel")->isEnabled());
        QVERIFY(!stop->isEnabled());
        // The checked states have to survive, because the file now holds false for both keys. They
        // are what the next click on the limit writes back as true.
        QVERIFY(notify->isChecked() && stop->isChecked());
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), false);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), false);

        limit->click();
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), true);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), true);

        // A changed value is stored straight away, with no confirming step or closing of the page.
        child<QSpinBox>(page, "newFolderLimitSpinBox")->setValue(1234);
        QCOMPARE(stored(QStringLiteral("newBigFolderSizeLimit")).toLongLong(), 1234);
    }

    void advancedSpinBoxRanges()
    {
        // Above the spin box's maximum: the stored 5000000 is shown as 999999.
        store(QStringLiteral("newBigFolderSizeLimit"), 5000000);
        AdvancedSettings page(&_folderCommands);
        auto *limit = child<QSpinBox>(page, "newFolderLimitSpinBox");
        QCOMPARE(limit->value(), 999999);
        QCOMPARE(limit->minimum(), 0);
        auto *poll = child<QSpinBox>(page, "remotePollIntervalSpinBox");
        // Below the minimum, so the box settles on 5. That differs from the default of 30, so a
        // change is reported and 5 seconds are stored as 5000 milliseconds.
        poll->setValue(1);
        QCOMPARE(poll->value(), 5);
        QCOMPARE(ConfigFile().remotePollInterval(), std::chrono::milliseconds(5000));
        poll->setValue(60);
        QCOMPARE(ConfigFile().remotePollInterval(), std::chrono::milliseconds(60000));
    }

    // The side-bar switch and the ignore editor the page opens reach the commands the page was handed, not
    // whichever the process has installed.
    void advancedSidebarSwitchReachesTheFolders()
    {
        // Two recorders are in play: this local one is handed to the page, while the member is
        // installed for the whole process. The counts at the end show which of them was called.
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        FolderCommands::setInstance(&_folderCommands);
        // The member is shared by all tests, so calls recorded earlier have to be dropped or the
        // checks for zero below would count them.
        _folderCommands.clearRecorded();
        AdvancedSettings page(&folderCommands);
        child<SettingsSwitch>(page, "showInExplorerNavigationPaneCheckBox")->click();
        // Exactly one entry: the switch starts off, and a single click must give a single command
        // with the new state.
        QCOMPARE(folderCommands.sidebarCalls, QList<bool> { true });
        QCOMPARE(stored(QStringLiteral("showInExplorerNavigationPane")).toBool(), true);

        child<QPushButton>(page, "ignoredFilesButton")->click();
        QVERIFY(page.ignoreListEditor());
        // Accepting the editor must schedule all folders once and write the hidden-files flag
        // once, both through the commands the page passed on to it.
        page.ignoreListEditor()->accept();
        QCOMPARE(folderCommands.scheduledAll, 1);
        QCOMPARE(folderCommands.hiddenFlagWrites, 1);
        QVERIFY(_folderCommands.sidebarCalls.isEmpty());
        QCOMPARE(_folderCommands.scheduledAll, 0);
        QCOMPARE(_folderCommands.hiddenFlagWrites, 0);
    }

    // The poll interval is hidden as soon as one account gets push notifications for "files", even
    // while another account has none, and comes back when no such account is left.
    void advancedPollRowFollowsPushAccounts()
    {
        AdvancedSettings page(&_folderCommands);
        // isVisible() is false for a child of a window that is not shown, so the page has to be on
        // screen before the row can be checked.
        page.show();
        auto *row = child<QWidget>(page, "horizontalLayoutWidget_remotePollInterval");
        auto *separator = child<QWidget>(page, "remotePollIntervalSeparator");
        QVERIFY(row->isVisible());

        // This account stays until the end without push support. The row vanishing later therefore
        // shows that one pushing account outweighs it.
        addAccount(QStringLiteral("http://plain.example"));
        QVERIFY(row->isVisible());
        auto *pushing = addAccount(QStringLiteral("http://push.example"),
            { { QStringLiteral("notify_push"),
                QVariantMap { { QStringLiteral("type"), QStringList { QStringLiteral("files") } } } } });
        QVERIFY(!row->isVisible());
        QVERIFY(!separator->isVisible());

        pushing->account()->setCapabilities({});
        // The test sends the manager's signal itself after changing the account's capabilities;
        // the page listens to the manager and looks at the accounts again.
        Q_EMIT AccountManager::instance()->capabilitiesChanged();
        QVERIFY(row->isVisible());
        pushing->account()->setCapabilities({ { QStringLiteral("notify_push"),
            QVariantMap { { QStringLiteral("type"), QStringList { QStringLiteral("files") } } } } });
        Q_EMIT AccountManager::instance()->capabilitiesChanged();
        QVERIFY(!row->isVisible());
        // No signal is sent by hand here: removing the account must be enough for the page to show
        // the row again.
        AccountManager::instance()->deleteAccount(pushing);
        QVERIFY(row->isVisible());
        QVERIFY(separator->isVisible());
    }

    void advancedReloadsWhenAnAccountIsAdded()
    {
        AdvancedSettings page(&_folderCommands);
        // Stored after the page has read its settings, so the switch still shows the old state
        // until adding an account makes the page reload.
        store(QStringLiteral("moveToTrash"), true);
        QVERIFY(!child<SettingsSwitch>(page, "moveFilesToTrashCheckBox")->isChecked());
        addAccount(QStringLiteral("http://new.example"));
        QVERIFY(child<SettingsSwitch>(page, "moveFilesToTrashCheckBox")->isChecked());
    }

    void advancedOpensOneIgnoreEditor()
    {
        AdvancedSettings page(&_folderCommands);
        page.show();
        auto *button = child<QPushButton>(page, "ignoredFilesButton");
        button->click();
        // A QPointer turns null when the editor is destroyed, which lets the test watch for the
        // deletion without touching a dangling pointer.
        QPointer<IgnoreListEditor> editor = page.ignoreListEditor();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        button->click();
        // A second click while the editor is open must lead to the same object, and the count of
        // children confirms that no hidden second one was made.
        QCOMPARE(page.ignoreListEditor(), editor.data());
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);

        editor->reject();
        // QTRY_VERIFY keeps the event loop running while it waits, so a deletion that was put off
        // until later can take place. Only then does the next click have to create a new editor.
        QTRY_VERIFY(!editor);
        button->click();
        QVERIFY(page.ignoreListEditor());
        page.ignoreListEditor()->reject();
    }

    void advancedDebugArchiveButton()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        RecordedPrompts prompts;
        AdvancedSettings page(&folderCommands);
        QString answer;
        int asked = 0;
        // Stands in for the file dialog. It captures by reference, so assigning answer later
        // changes the reply. An empty path means cancelled, and a parent other than the page gets
        // one too, in which case the archive checked below would not appear.
        page.setDebugArchiveDestinationPrompt([&](QWidget *parent) {
            ++asked;
            return parent == &page ? answer : QString();
        });
        auto *button = child<QPushButton>(page, "debugArchiveButton");

        // Cancelled: nothing written, nothing shown.
        button->click();
        QCOMPARE(asked, 1);
        // Cancelling must stay silent: no success message and no error either.
        QVERIFY(prompts.asked.isEmpty());

        answer = _dir.filePath(QStringLiteral("support.zip"));
        button->click();
        QVERIFY(QFile::exists(answer));
        QCOMPARE(prompts.asked.size(), 1);
        const auto &done = prompts.asked.first();
        QCOMPARE(done.title, QStringLiteral("Debug Archive Created"));
        QVERIFY(done.text.startsWith(
            QStringLiteral("Redact information deemed sensitive before sharing! Debug archive created at ") + answer));
        QVERIFY(done.text.contains(QStringLiteral("journals")));
    }

    // The page is never shown here, so the shapes, sizes and margins must already hold once the
    // constructor is done.
    void advancedStyleSeparatorsAndSwitches()
    {
        AdvancedSettings page(&_folderCommands);
        auto *separator = child<QFrame>(page, "moveFilesToTrashSeparator");
        QCOMPARE(separator->frameShape(), QFrame::NoFrame);
        QCOMPARE(separator->maximumHeight(), 1);
        auto *settingsSwitch = child<SettingsSwitch>(page, "moveFilesToTrashCheckBox");
        QCOMPARE(settingsSwitch->size(), settingsSwitch->sizeHint());
        QCOMPARE(child<QSpinBox>(page, "remotePollIntervalSpinBox")->maximumHeight(), 20);
        QCOMPARE(child<QLayout>(page, "moveFilesToTrashRow")->contentsMargins(), QMargins(12, 12, 12, 12));
        // With no spacing between the rows, the distance comes from the 12-pixel margins inside a
        // row, and the thin separators sit directly against their neighbours.
        QCOMPARE(child<QLayout>(page, "syncBehaviorLayout")->spacing(), 0);
    }

    // ---- General page -------------------------------------------------------------------------------------------

    void generalFreshSettings()
    {
        const QByteArray before = configText();
        GeneralSettings page;
        QCOMPARE(configText(), before);
        QCOMPARE(page.sizeHint().width(), 720);
        QVERIFY(!child<SettingsSwitch>(page, "monoIconsCheckBox")->isChecked());
        // QVERIFY2 prints the object name, so a failure inside the loop tells which switch was
        // off.
        for (const char *name : { "serverNotificationsCheckBox", "chatNotificationsCheckBox",
                 "callNotificationsCheckBox", "quotaWarningNotificationsCheckBox" }) {
            QVERIFY2(child<SettingsSwitch>(page, name)->isChecked(), name);
        }
    }

    // The tray icon switch starts off and the four notification switches start on, so one click
    // must store true for the first and false for the others.
    void generalSwitchesWriteTheirKeys_data()
    {
        QTest::addColumn<QString>("switchName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("value");
        QTest::newRow("mono") << QStringLiteral("monoIconsCheckBox") << QStringLiteral("monoIcons") << true;
        QTest::newRow("server") << QStringLiteral("serverNotificationsCheckBox")
                                << QStringLiteral("optionalServerNotifications") << false;
        QTest::newRow("chat") << QStringLiteral("chatNotificationsCheckBox") << QStringLiteral("showChatNotifications")
                              << false;
        QTest::newRow("call") << QStringLiteral("callNotificationsCheckBox") << QStringLiteral("showCallNotifications")
                              << false;
        QTest::newRow("quota") << QStringLiteral("quotaWarningNotificationsCheckBox")
                               << QStringLiteral("showQuotaWarningNotifications") << false;
    }

    void generalSwitchesWriteTheirKeys()
    {
        QFETCH(QString, switchName);
        QFETCH(QString, key);
        QFETCH(bool, value);
        GeneralSettings page;
        // click() does nothing on a disabled button. The chat, call and quota rows work only
        // because server notifications are on by default.
        page.findChild<SettingsSwitch *>(switchName)->click();
        QCOMPARE(stored(key).toBool(), value);
    }

    void generalServerNotificationsGovernTheRowsBelow()
    {
        GeneralSettings page;
        // Switched off before the server switch disables the row. This leaves one dependent switch
        // off and the others on, so the checks below can tell states that were kept from states
        // that were all reset alike.
        child<SettingsSwitch>(page, "callNotificationsCheckBox")->click();
        child<SettingsSwitch>(page, "serverNotificationsCheckBox")->click();
        for (const char *name : { "chatNotificationsCheckBox", "chatNotificationsLabel", "callNotificationsCheckBox",
                 "callNotificationsLabel", "quotaWarningNotificationsCheckBox", "quotaWarningNotificationsLabel" }) {
            QVERIFY2(!child<QWidget>(page, name)->isEnabled(), name);
        }
        QVERIFY(child<SettingsSwitch>(page, "chatNotificationsCheckBox")->isChecked());
        QVERIFY(!child<SettingsSwitch>(page, "callNotificationsCheckBox")->isChecked());
        child<SettingsSwitch>(page, "serverNotificationsCheckBox")->click();
        QVERIFY(child<QWidget>(page, "quotaWarningNotificationsLabel")->isEnabled());
        QVERIFY(!child<SettingsSwitch>(page, "callNotificationsCheckBox")->isChecked());

        // A reload (an account added) shows the stored states and writes nothing.
        store(QStringLiteral("optionalServerNotifications"), false);
        const QByteArray before = configText();
        addAccount(QStringLiteral("http://cloud.invalid"));
        QVERIFY(!child<SettingsSwitch>(page, "serverNotificationsCheckBox")->isChecked());
        QVERIFY(!child<QWidget>(page, "chatNotificationsCheckBox")->isEnabled());
        // Compares how often the key's name occurs and not the whole text, so other content that
        // arrives with the new account does not matter.
        QCOMPARE(configText().count("optionalServerNotifications"), before.count("optionalServerNotifications"));
    }

    void generalMonoIconsTellTheTray()
    {
        GeneralSettings page;
        // The spy watches the theme, not the page: the tray learns of the change through this
        // signal. One click must give one emission, whose first argument is the new state.
        QSignalSpy changed(Theme::instance(), &Theme::systrayUseMonoIconsChanged);
        child<SettingsSwitch>(page, "monoIconsCheckBox")->click();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toBool(), true);
        child<SettingsSwitch>(page, "monoIconsCheckBox")->click();
        QCOMPARE(stored(QStringLiteral("monoIcons")).toBool(), false);
    }

    // The switch stands for a desktop entry in the autostart folder as well as a stored key. The
    // test covers creating and removing the entry, failing to write it, and an entry that applies
    // to all users.
    void generalLaunchOnStartup()
    {
        const QString home = _dir.filePath(QStringLiteral("xdg-home"));
        const QString system = _dir.filePath(QStringLiteral("xdg-system"));
        qputenv("XDG_CONFIG_HOME", home.toUtf8());
        qputenv("XDG_CONFIG_DIRS", system.toUtf8());
        // A failed check returns from the test at once, so the guard is what takes the variables
        // out of the environment on every way out.
        const auto restore = qScopeGuard([] {
            qunsetenv("XDG_CONFIG_HOME");
            qunsetenv("XDG_CONFIG_DIRS");
        });
        const QString entry
            = home + QStringLiteral("/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop");

        {
            // The inner block destroys this page before the system-wide entry is written. The
            // switch reads its state when a page is built, so the second half needs a new one.
            GeneralSettings page;
            auto *autostart = child<SettingsSwitch>(page, "autostartCheckBox");
            QVERIFY(autostart->isEnabled());
            QVERIFY(!autostart->isChecked());
            autostart->click();
            QVERIFY(QFile::exists(entry));
            QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toBool(), true);
            autostart->click();
            QVERIFY(!QFile::exists(entry));
            QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toBool(), false);

            // An entry that cannot be written: the switch shows the real state again.
            QVERIFY(QDir(home + QStringLiteral("/autostart")).removeRecursively());
            // A plain file under the folder's name makes it impossible to create the entry below
            // it. The real folder has to be removed first, as both cannot share the name.
            QVERIFY(SettingsTest::writeFile(home + QStringLiteral("/autostart"), "a file, not a folder"));
            autostart->click();
            QVERIFY(!autostart->isChecked());
            QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toBool(), false);
            // Clears the blocker, so the second page finds nothing of the user's own and its state
            // can only come from the system-wide entry.
            QVERIFY(QFile::remove(home + QStringLiteral("/autostart")));
        }

        // An entry for all users locks the switch on.
        QVERIFY(SettingsTest::writeFile(
            system + QStringLiteral("/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop"),
            "[Desktop Entry]\nType=Application\nName=Vorlan\nExec=vorlan\n"));
        GeneralSettings page;
        auto *autostart = child<SettingsSwitch>(page, "autostartCheckBox");
        QVERIFY(autostart->isChecked());
        QVERIFY(!autostart->isEnabled());
        QCOMPARE(autostart->toolTip(),
            QStringLiteral("You cannot disable autostart because system-wide autostart is enabled."));
    }

    // ---- Folder creation dialog ---------------------------------------------------------------------------------

    void folderCreationProposals_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("proposal");
        // The "file:" prefix is this table's own marker for creating a file instead of a folder.
        // Numbering starts at 2: with "New folder" and "New folder (2)" taken, the next free name
        // is "New folder (3)".
        QTest::newRow("free") << QStringList() << QStringLiteral("New folder");
        QTest::newRow("taken twice") << QStringList { QStringLiteral("New folder"), QStringLiteral("New folder (2)") }
                                     << QStringLiteral("New folder (3)");
        // A file of that name is no folder: the name counts as free (and creating it fails).
        QTest::newRow("file") << QStringList { QStringLiteral("file:New folder") } << QStringLiteral("New folder");
    }

    void folderCreationProposals()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, proposal);
        QTemporaryDir destination;
        for (const auto &name : existing) {
            if (name.startsWith(QStringLiteral("file:"))) {
                // mid(5) cuts off the five characters of "file:", so "file:New folder" creates a
                // file named "New folder".
                QVERIFY(SettingsTest::writeFile(destination.filePath(name.mid(5)), "x"));
            } else {
                QVERIFY(QDir(destination.path()).mkdir(name));
            }
        }
        FolderCreationDialog dialog(destination.path());
        auto *edit = child<QLineEdit>(dialog, "newFolderNameEdit");
        QCOMPARE(edit->text(), proposal);
        // The whole proposal is selected, so the first key typed replaces it.
        QCOMPARE(edit->selectedText(), proposal);
        // The dialog is not shown, so isVisible() would be false in any case. isVisibleTo() tells
        // whether the label would appear along with the dialog.
        QVERIFY(!child<QLabel>(dialog, "labelErrorMessage")->isVisibleTo(&dialog));
    }

    void folderCreationProbingIsBounded()
    {
        QTemporaryDir destination;
        QVERIFY(QDir(destination.path()).mkdir(QStringLiteral("New folder")));
        // Starts at 2 because the plain name is the first proposal. With the names up to
        // maximumProposals taken as well, the dialog stops searching and leaves the field empty.
        for (int n = 2; n <= FolderCreationDialog::maximumProposals; ++n) {
            QVERIFY(QDir(destination.path()).mkdir(QStringLiteral("New folder (%1)").arg(n)));
        }
        FolderCreationDialog dialog(destination.path());
        QCOMPARE(child<QLineEdit>(dialog, "newFolderNameEdit")->text(), QString());
    }

    void folderCreationNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("created");
        const QString exists = QStringLiteral("Folder already exists");
        const QString oneName = QStringLiteral("Enter the name of one folder, without \"/\"");
        QTest::newRow("new") << QStringLiteral("Reports 2026") << QString() << true;
        QTest::newRow("existing") << QStringLiteral("old") << exists << false;
        // An empty name stands for the destination itself and ".." for its parent. Both folders
        // exist, which matches the message they get; names with a slash are turned down with the
        // other message.
        QTest::newRow("empty") << QString() << exists << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << oneName << false;
        QTest::newRow("parent") << QStringLiteral("..") << exists << false;
        QTest::newRow("escape") << QStringLiteral("../outside") << oneName << false;
        // The blanks at both ends and the percent sign must end up in the folder's name unchanged.
        QTest::newRow("percent and blanks") << QStringLiteral(" 100% ") << QString() << true;
    }

    void folderCreationNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(bool, created);
        QTemporaryDir root;
        // The destination lies one level below the temporary root, so a folder made outside it, as
        // "../outside" would ask for, shows up in the listing at the end.
        const QString destination = root.filePath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(destination + QStringLiteral("/old")));
        FolderCreationDialog dialog(destination);
        QSignalSpy createdSpy(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        auto *edit = child<QLineEdit>(dialog, "newFolderNameEdit");
        auto *error = child<QLabel>(dialog, "labelErrorMessage");
        edit->setText(name);
        // Typing warns at once, except for an empty field.
        QCOMPARE(error->isVisible(), !message.isEmpty() && !name.isEmpty());
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(createdSpy.size(), created ? 1 : 0);
        // Rejected is also the result of a dialog that has not been decided yet, so it takes the
        // visibility check after it to show that a refused name leaves the dialog open.
        QCOMPARE(dialog.result(), created ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(dialog.isVisible(), !created);
        if (created) {
            QCOMPARE(createdSpy.first().first().toString(), destination + QLatin1Char('/') + name);
            QVERIFY(QFileInfo(destination + QLatin1Char('/') + name).isDir());
        } else {
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), message);
        }
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("dest") });
    }

    void folderCreationFailureKeepsTheDialogOpen()
    {
        RecordedPrompts prompts;
        QTemporaryDir destination;
        // The name is taken by a file, so the dialog proposes it without a warning and the failure
        // comes only when the folder is created. The user gets one message and can try another
        // name.
        QVERIFY(SettingsTest::writeFile(destination.filePath(QStringLiteral("New folder")), "a file"));
        FolderCreationDialog dialog(destination.path());
        QSignalSpy createdSpy(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(prompts.asked.size(), 1);
        QCOMPARE(prompts.asked.first().title, QStringLiteral("Error"));
        QCOMPARE(
            prompts.asked.first().text, QStringLiteral("Could not create a folder! Check your write permissions."));
        QVERIFY(createdSpy.isEmpty());
        QVERIFY(dialog.isVisible());
    }

    // ---- Info page ----------------------------------------------------------------------------------------------

    void infoUpdatesBox()
    {
        auto *updater = qobject_cast<KQUpdater *>(Updater::instance());
        // The later steps set states that belong to KQUpdater, so the test stops here if the
        // process runs with another kind of updater.
        QVERIFY(updater);
        InfoSettings page;
        page.show();
        QVERIFY(child<QWidget>(page, "updatesGroupBox")->isVisible());
        // Packages update through the package manager: never "Restart & Update".
        QVERIFY(!child<QWidget>(page, "restartButton")->isVisible());
        auto *check = child<QPushButton>(page, "updateButton");
        QVERIFY(check->isEnabled());
        QCOMPARE(child<QLabel>(page, "updateStateLabel")->text(), updater->statusString(KQUpdater::Html));

        // The check button must be off in all three states and usable again once the updater
        // reports UpToDate. The message gives the number of the state that failed.
        for (const auto state : { KQUpdater::Checking, KQUpdater::Downloading, KQUpdater::Downloaded }) {
            updater->setDownloadState(state);
            QVERIFY2(!check->isEnabled(), qPrintable(QString::number(state)));
            QVERIFY(!child<QWidget>(page, "restartButton")->isVisible());
        }
        updater->setDownloadState(KQUpdater::UpToDate);
        QVERIFY(check->isEnabled());
        QCOMPARE(child<QLabel>(page, "updateStateLabel")->text(), updater->statusString(KQUpdater::Html));

        auto *autoCheck = child<SettingsSwitch>(page, "autoCheckForUpdatesCheckBox");
        QVERIFY(autoCheck->isChecked());
        autoCheck->click();
        QCOMPARE(ConfigFile().autoUpdateCheck(), false);
    }

    void infoUpdatesBoxHiddenWhenChecksAreOff()
    {
        // Set before the page is built. Only the inner updates box disappears; the surrounding box
        // with the program's name stays.
        ConfigFile().setSkipUpdateCheck(true);
        InfoSettings page;
        page.show();
        QVERIFY(!child<QWidget>(page, "updatesGroupBox")->isVisible());
        QVERIFY(child<QWidget>(page, "aboutAndUpdatesGroupBox")->isVisible());
        QVERIFY(child<QLabel>(page, "infoAndUpdatesLabel")->text().contains(Theme::instance()->appNameGUI()));
    }

    void infoChannels()
    {
        // The unbranded client offers every channel.
        Theme::setAppNameGUIOverride(QStringLiteral("Brelmont"));
        // The override applies to the whole process, so it is reset even when a check fails and
        // leaves the test early.
        const auto unbrand = qScopeGuard([] { Theme::setAppNameGUIOverride(QString()); });
        const ConfigFile config;
        const QStringList channels = config.validUpdateChannels();
        InfoSettings page;
        page.show();
        auto *list = child<QComboBox>(page, "updateChannel");
        auto *restore = child<QPushButton>(page, "restoreUpdateChannelButton");
        QCOMPARE(list->count(), channels.size());
        QCOMPARE(list->currentData().toString(), config.currentUpdateChannel());
        // There is nothing to restore while the default channel is selected.
        QVERIFY(!restore->isEnabled());
        QVERIFY(channels.size() > 1);
        QCOMPARE(list->itemText(1), channels.at(1));
        const QString other = channels.at(1);

        // Another channel asks first; Cancel puts the selection back.
        list->setCurrentIndex(1);
        // Changing the selection returns while the question is still open, so the box can be
        // looked up by its object name and answered from here.
        auto *box = page.findChild<QMessageBox *>(QStringLiteral("changeUpdateChannelBox"));
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Changing update channel?"));
        // Uses the standard Cancel button if the box has one, and otherwise its last button.
        box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click() : box->buttons().last()->click();
        QCOMPARE(list->currentData().toString(), config.currentUpdateChannel());
        QCOMPARE(ConfigFile().currentUpdateChannel(), config.defaultUpdateChannel());
        // Waits until the first box is gone; otherwise the lookup after the next change could find
        // the old one and click a question that was already answered.
        QTRY_VERIFY(!page.findChild<QMessageBox *>(QStringLiteral("changeUpdateChannelBox")));

        list->setCurrentIndex(1);
        box = page.findChild<QMessageBox *>(QStringLiteral("changeUpdateChannelBox"));
        QVERIFY(box);
        const auto buttons = box->buttons();
        // The accepting button has a text of its own, so it is found by its role and not by a
        // standard button id.
        const auto accept = std::find_if(buttons.cbegin(), buttons.cend(),
            [box](QAbstractButton *b) { return box->buttonRole(b) == QMessageBox::AcceptRole; });
        QVERIFY(accept != buttons.cend());
        QCOMPARE((*accept)->text(), QStringLiteral("Change update channel"));
        (*accept)->click();
        QCOMPARE(ConfigFile().currentUpdateChannel(), other);
        QVERIFY(restore->isEnabled());

        // Reloading with the same list neither refills it nor connects twice: one pick, one question.
        page.loadUpdateChannelsList();
        page.loadUpdateChannelsList();
        QCOMPARE(list->currentData().toString(), other);
        QVERIFY(restore->isEnabled());

        // The default channel is restored at once, without a question.
        restore->click();
        QCOMPARE(ConfigFile().currentUpdateChannel(), config.defaultUpdateChannel());
        QCOMPARE(list->currentData().toString(), config.defaultUpdateChannel());
        QVERIFY(!restore->isEnabled());
        // Covers two things: the box accepted above is deleted, and going back to the default has
        // not opened a new one.
        QTRY_VERIFY(!page.findChild<QMessageBox *>(QStringLiteral("changeUpdateChannelBox")));
    }

    void infoLegalNotice()
    {
        InfoSettings page;
        page.show();
        child<QPushButton>(page, "legalNoticeButton")->click();
        auto *notice = page.findChild<LegalNotice *>();
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        // The page opens a new notice as its child and keeps none around: closing deletes it, and
        // the wait at the end gives that deletion time to happen.
        QVERIFY(notice->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(notice->noticeText().contains(QStringLiteral("Copyright")));
        QVERIFY(notice->noticeText().contains(QStringLiteral("without any warranty")));
        child<QPushButton>(*notice, "closeButton")->click();
        QTRY_VERIFY(!page.findChild<LegalNotice *>());
    }

    // The notice's links carry their colour inside the HTML, so the text has to be built again
    // when the palette changes.
    void legalNoticeFollowsThePalette()
    {
        LegalNotice notice;
        QPalette light = notice.palette();
        light.setColor(QPalette::Window, Qt::white);
        notice.setPalette(light);
        const QString onLight = notice.noticeText();
        // A copy of the light palette with only the window colour changed, so a difference between
        // the two texts comes from the background alone.
        QPalette dark = light;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        notice.setPalette(dark);
        const QString onDark = notice.noticeText();
        QVERIFY(onLight.contains(QStringLiteral("<a style='color:")));
        QVERIFY(onLight != onDark);
        QCOMPARE(child<QLabel>(notice, "header")->text(), QStringLiteral("Legal notice"));
    }

    // ---- Log dialog ---------------------------------------------------------------------------------------------

    void logBrowser()
    {
        OpenedUrls catcher({ QStringLiteral("file") });
        const QString folder = Logger::instance()->temporaryFolderLogDirPath();
        // Has to come before the folder is removed with all its contents: if the path lay outside
        // the temporary home, the test would end here and delete nothing.
        QVERIFY(folder.startsWith(_dir.path()));
        QDir(folder).removeRecursively();

        LogBrowser dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Log Output"));
        auto *box = dialog.findChild<QCheckBox *>();
        QVERIFY(box);
        QVERIFY(!box->isChecked());

        // Before logging was ever switched on, "Open folder" makes the folder and hands it over.
        child<QPushButton>(dialog, "openFolderButton")->click();
        QCOMPARE(catcher.urls, QList<QUrl> { QUrl::fromLocalFile(folder) });
        QVERIFY(QFileInfo(folder).isDir());
        // Masks out three permission bits and expects none of them set, since logs can hold
        // private data: mode 0700 passes, while 0755 fails because group and others could read.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());

        box->click();
        // One click must do both: store the choice for the next start and switch the logger that
        // is running now.
        QCOMPARE(stored(QStringLiteral("logToTemporaryLogDir")).toBool(), true);
        QVERIFY(Logger::instance()->isUsingTemporaryFolderLogDir());
        // The logger may already have a file open below the folder or may only know the directory;
        // either one shows that it has moved there.
        QVERIFY(Logger::instance()->logFile().startsWith(folder) || Logger::instance()->logDir() == folder);
        box->click();
        QCOMPARE(stored(QStringLiteral("logToTemporaryLogDir")).toBool(), false);
        QVERIFY(!Logger::instance()->isUsingTemporaryFolderLogDir());
        catcher.release();
    }

    void logBrowserGeometry()
    {
        {
            LogBrowser dialog;
            dialog.show();
            // Resizing waits until the window is really on screen, so the size it is first shown
            // with cannot replace the one set here.
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.resize(777, 555);
            // F12 must hide the dialog, and the geometry has to be stored by the time it is
            // hidden.
            QTest::keyClick(&dialog, Qt::Key_F12);
            QVERIFY(!dialog.isVisible());
            QVERIFY(stored(QStringLiteral("LogBrowser/geometry")).isValid());
        }
        LogBrowser again;
        // This second dialog is never shown, so its size must already be restored from the
        // settings by the constructor.
        QCOMPARE(again.size(), QSize(777, 555));
    }
};

// Builds the application object and runs the private slots as tests. The class with Q_OBJECT is
// declared in a source file, so the generated moc code has to be included after it.
QTEST_MAIN(TestSettingsPages)
#include "testsettingspages.moc"
