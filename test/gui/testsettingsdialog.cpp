// The settings window offscreen: its navigation column with no, one and two accounts and accounts coming and
// going while it is open, "Add account" with accounts there, the first page shown (also for an initial account
// that is gone by then), the account labels, the geometry stored by Ctrl+W, the log-window shortcuts, restyling
// and activation.
#include "accountsettings.h"
#include "accountstatetestutils.h"
#include "folderman.h"
#include "folderwizard.h"
#include "settingsdialog.h"

#include "fakeapplicationhost.h"
#include "faketrayhost.h"
#include "settingstestutils.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// The GUI root and the tray, as far as the settings window asks them.
struct RecordingDialogHost
{
    FakeApplicationHost root;
    FakeTrayHost tray;
};

// The visible navigation entries, top to bottom: the entries' texts, "|" for the gap.
QStringList navigation(SettingsDialog &dialog)
{
    QStringList entries;
    auto *bar = dialog.findChild<QToolBar *>();
    for (auto *action : bar->actions()) {
        if (!action->isVisible()) {
            continue;
        }
        auto *widget = bar->widgetForAction(action);
        entries << (qobject_cast<QToolButton *>(widget) ? action->text() : u"|"_s);
    }
    return entries;
}

QString shownPage(SettingsDialog &dialog)
{
    return dialog.currentPage() ? dialog.currentPage()->objectName() : QString();
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // What a test does not look at itself.
    RecordingDialogHost _standIns;

    static AccountState *account(const QString &url) { return SettingsTest::addAccount(url); }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(SettingsTest::useTemporaryHome(_home));
        // The account pages read the program's folders: the folder manager exists before them, as in the program.
        QVERIFY(FolderMan::createInstance());
    }
    void cleanup() { AccountManager::instance()->shutdown(); }

    void withoutAccounts()
    {
        RecordingDialogHost host;
        SettingsDialog dialog(FolderMan::instance(), &host.tray);
        QCOMPARE(
            navigation(dialog), (QStringList { u"Add account"_s, u"|"_s, u"General"_s, u"Advanced"_s, u"Info"_s }));
        QTRY_VERIFY(dialog.findChild<QToolButton *>(u"settingsdialog_toolbutton_General"_s)->isChecked());
        QCOMPARE(shownPage(dialog), u"settingsPage_General"_s);

        dialog.findChild<QToolButton *>(u"settingsdialog_toolbutton_Add account"_s)->click();
        QCOMPARE(host.root.accountWizards, 1);
        QCOMPARE(shownPage(dialog), u"settingsPage_General"_s);
    }

    void accountsComingAndGoing()
    {
        RecordingDialogHost host;
        auto *first = account(u"http://first.invalid"_s);
        auto *second = account(u"http://second.invalid"_s);
        SettingsDialog dialog(FolderMan::instance(), &host.tray);
        const auto firstName = first->account()->displayName();
        const auto secondName = second->account()->displayName();
        QCOMPARE(navigation(dialog),
            (QStringList { firstName, secondName, u"Add account"_s, u"|"_s, u"General"_s, u"Advanced"_s, u"Info"_s }));
        QTRY_COMPARE(shownPage(dialog), u"accountSettings_"_s + firstName);
        dialog.show();

        // a third one comes directly above "Add account" and is shown at once
        auto *third = account(u"http://third.invalid"_s);
        const auto thirdName = third->account()->displayName();
        QCOMPARE(
            navigation(dialog).mid(0, 5), (QStringList { firstName, secondName, thirdName, u"Add account"_s, u"|"_s }));
        QCOMPARE(shownPage(dialog), u"accountSettings_"_s + thirdName);

        // the shown account goes: the first entry with a page is shown
        AccountManager::instance()->deleteAccount(third);
        QCOMPARE(shownPage(dialog), u"accountSettings_"_s + firstName);
        QCOMPARE(navigation(dialog).mid(0, 4), (QStringList { firstName, secondName, u"Add account"_s, u"|"_s }));
        AccountManager::instance()->deleteAccount(first);
        QCOMPARE(shownPage(dialog), u"accountSettings_"_s + secondName);
        QVERIFY(dialog.isVisible());

        // the last one goes: "Add account" stays, General is shown and the window hides
        AccountManager::instance()->deleteAccount(second);
        QCOMPARE(
            navigation(dialog), (QStringList { u"Add account"_s, u"|"_s, u"General"_s, u"Advanced"_s, u"Info"_s }));
        QCOMPARE(shownPage(dialog), u"settingsPage_General"_s);
        QVERIFY(!dialog.isVisible());
    }

    // A further account is set up from the settings window while accounts exist: "Add account" stays in the
    // column, below the accounts, and opens the account wizard without leaving the shown page.
    void addAccountWhileAccountsExist()
    {
        RecordingDialogHost host;
        auto *first = account(u"http://first.invalid"_s);
        SettingsDialog dialog(FolderMan::instance(), &host.tray);
        const auto firstName = first->account()->displayName();
        QCOMPARE(navigation(dialog),
            (QStringList { firstName, u"Add account"_s, u"|"_s, u"General"_s, u"Advanced"_s, u"Info"_s }));
        QTRY_COMPARE(shownPage(dialog), u"accountSettings_"_s + firstName);

        auto *add = dialog.findChild<QToolButton *>(u"settingsdialog_toolbutton_Add account"_s);
        QVERIFY(add);
        QVERIFY(!add->isCheckable());
        add->click();
        QCOMPARE(host.root.accountWizards, 1);
        QCOMPARE(shownPage(dialog), u"accountSettings_"_s + firstName);

        // the wizard's new account comes above the entry, which stays for the next one
        auto *second = account(u"http://second.invalid"_s);
        const auto secondName = second->account()->displayName();
        QCOMPARE(navigation(dialog).mid(0, 3), (QStringList { firstName, secondName, u"Add account"_s }));
        QCOMPARE(shownPage(dialog), u"accountSettings_"_s + secondName);
    }

    // The add-folder wizard switches syncing off while it is open. When its account goes meanwhile (removed from
    // the tray, or wiped), the page and the wizard go without an answer: syncing is on again all the same.
    void addFolderWizardEndsWithItsAccount()
    {
        RecordingDialogHost host;
        auto *state = account(u"http://first.invalid"_s);
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(true);
        SettingsDialog dialog(FolderMan::instance(), &host.tray);
        dialog.show();
        QTRY_COMPARE(shownPage(dialog), u"accountSettings_"_s + state->account()->displayName());
        auto *page = qobject_cast<AccountSettings *>(dialog.currentPage());
        QVERIFY(page);

        QMetaObject::invokeMethod(page, "slotAddFolder");
        QPointer<FolderWizard> wizard = page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        // A folder is picked.
        const auto chosen = _home.filePath(u"chosen"_s);
        wizard->setDirectoryChooser([chosen](QWidget *, const QString &, const QString &) { return chosen; });
        QVERIFY(!folderMan->isSyncEnabled());

        QTRY_COMPARE(wizard->field(u"sourceFolder"_s).toString(), chosen);
        AccountManager::instance()->deleteAccount(state);
        QTRY_VERIFY(!wizard);
        QVERIFY(folderMan->isSyncEnabled());
    }

    void initialAccount()
    {
        RecordingDialogHost host;
        account(u"http://first.invalid"_s);
        auto *second = account(u"http://second.invalid"_s);
        {
            SettingsDialog dialog(FolderMan::instance(), &host.tray);
            dialog.setInitialAccount(second);
            QTRY_COMPARE(shownPage(dialog), u"accountSettings_"_s + second->account()->displayName());
        }
        // an initial account that is gone before the first page is chosen is forgotten
        auto *third = account(u"http://third.invalid"_s);
        SettingsDialog dialog(FolderMan::instance(), &host.tray);
        dialog.setInitialAccount(third);
        AccountManager::instance()->deleteAccount(third);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(dialog
                        .findChild<QToolButton *>(u"settingsdialog_toolbutton_"_s
                            + AccountManager::instance()->accounts().first()->account()->displayName())
                        ->isChecked());
        QCOMPARE(shownPage(dialog),
            u"accountSettings_"_s + AccountManager::instance()->accounts().first()->account()->displayName());
    }

    void accountLabel_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::newRow("no port") << u"https://cloud.example/"_s << u"cloud.example"_s;
        QTest::newRow("port 80") << u"http://cloud.example:80/"_s << u"cloud.example"_s;
        QTest::newRow("port 443") << u"https://cloud.example:443/"_s << u"cloud.example"_s;
        QTest::newRow("port 8443") << u"https://cloud.example:8443/"_s << u"cloud.example:8443"_s;
    }
    void accountLabel()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        auto state = account(url);
        const auto label = SettingsDialog::accountActionLabel(state->account().data(), 0);
        QCOMPARE(label, state->account()->prettyName() + u'\n' + host);

        // elided to the width: the name at its end, the host in its middle
        const auto narrow = SettingsDialog::accountActionLabel(state->account().data(), 40).split(u'\n');
        QVERIFY(narrow.at(0).endsWith(u'…') || narrow.at(0) == state->account()->prettyName());
        QVERIFY(QFontMetrics(QFont()).horizontalAdvance(narrow.at(1)) <= 40);

        SettingsDialog dialog(FolderMan::instance(), &_standIns.tray);
        dialog.show();
        auto *button
            = dialog.findChild<QToolButton *>(u"settingsdialog_toolbutton_"_s + state->account()->displayName());
        QVERIFY(button);
        QCOMPARE(button->toolTip(), state->account()->displayName());
        // the first entry of a short column still has room for its name and host
        QCOMPARE(button->defaultAction()->iconText(), label);
    }

    // Ctrl+W closes the window and stores its geometry; the next window comes back there. F12 and Ctrl+L
    // toggle the log window.
    void shortcutsAndGeometry()
    {
        RecordingDialogHost host;
        QRect stored;
        {
            auto *dialog = new SettingsDialog(FolderMan::instance(), &host.tray);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            QSignalSpy destroyed(dialog, &QObject::destroyed);
            dialog->show();
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            dialog->setGeometry(40, 50, 1010, 620);
            stored = dialog->geometry();

            QTest::keyClick(dialog, Qt::Key_F12);
            QTest::keyClick(dialog, Qt::Key_L, Qt::ControlModifier);
            QCOMPARE(host.root.logToggles, 2);

            QTest::keyClick(dialog, Qt::Key_W, Qt::ControlModifier);
            QTRY_COMPARE(destroyed.count(), 1);
        }
        SettingsDialog again(FolderMan::instance(), &host.tray);
        QCOMPARE(again.size(), stored.size());
        QCOMPARE(again.pos(), stored.topLeft());
    }

    void restylingAndActivation()
    {
        RecordingDialogHost host;
        SettingsDialog dialog(FolderMan::instance(), &host.tray);
        QSignalSpy styled(&dialog, &SettingsDialog::styleChanged);
        QSignalSpy activated(&dialog, &SettingsDialog::onActivate);

        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::Mid, QColor(10, 20, 30));
        dialog.setPalette(dark);
        QVERIFY(styled.count() >= 1);
        QVERIFY2(dialog.styleSheet().contains(u"rgba(10, 20, 30, 48)"_s), qPrintable(dialog.styleSheet()));
        // every entry keeps the resource its icon is recoloured from
        const auto actions = dialog.findChild<QToolBar *>()->actions();
        for (auto *action : actions) {
            if (qobject_cast<QToolButton *>(dialog.findChild<QToolBar *>()->widgetForAction(action))) {
                QVERIFY2(action->property("iconPath").toString().startsWith(u":/client/theme/"_s),
                    qPrintable(action->text()));
            }
        }

        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(activated.count(), 1);
    }

    void trayRelays()
    {
        RecordingDialogHost host;
        auto *known = account(u"http://known.invalid"_s);
        auto *unknown = account(u"http://unknown.invalid"_s);
        host.tray.indexes.insert(known, 3);
        SettingsDialog dialog(FolderMan::instance(), &host.tray);
        dialog.showIssuesList(known);
        dialog.showSearch(known);
        dialog.showIssuesList(unknown);
        QCOMPARE(host.tray.calls, (QStringList { u"activities 3"_s, u"search 3"_s }));
    }

    void toolButtonActionOutsideAToolBar()
    {
        QMenu menu;
        ToolButtonAction action(QIcon(), u"entry"_s, &menu);
        QCOMPARE(action.createWidget(&menu), nullptr);
        QToolBar bar;
        auto *widget = action.createWidget(&bar);
        QVERIFY(qobject_cast<QToolButton *>(widget));
        QCOMPARE(widget->objectName(), u"settingsdialog_toolbutton_entry"_s);
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "testsettingsdialog.moc"
