// The account page on a virtual X display, in a light and a dark palette, saved under screenshots/account/ for a
// person to look at: a folder that syncs, one whose sync failed, one with conflicts, a paused one beside a running
// one, the server down, a folder's refusal to switch to virtual files, the big-folder notice and the encryption
// panel.

#include "account.h"
#include "accountsettings.h"
#include "accountstatetestutils.h"
#include "clientsideencryption.h"
#include "folderstatusdelegate.h"
#include "syncjournaldb.h"
#include "userprompt.h"

#include "accountpagetestutils.h"
#include "e2etestutils.h"
#include "testutils/virtualdisplay.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>

#include <cmath>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace AccountPageTest;

// Brings a test server, an account and its folders into one state per test, then opens the real
// account page on them and takes its picture. Each test sets up through the shared fixture, waits
// until the page or its model shows the expected state, and only then calls shoot or grabs a
// dialog itself. QtTest runs a test once for each palette row and calls cleanup after each run, so
// no row may count on what another left in the fixture.
class TestAccountSettingsScreens : public QObject
{
    Q_OBJECT

    Fixture _f;

    void shoot(AccountSettings &page, const QString &name)
    {
        // One fixed size makes the pictures of different states comparable. It is set before
        // show(), so the first layout already uses it.
        page.resize(760, 620);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCoreApplication::processEvents();
        const auto picture = page.grab().toImage();
        QVERIFY(distinctColors(picture) > 10);
        // The palette row's name ends the file name, so the light and the dark picture don't
        // overwrite each other.
        const auto path = screenshotPath(name + QLatin1Char('-') + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }

    static void addPalettes()
    {
        addPaletteRows();
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_f.start());
    }
    // This runs after the test function has returned, so a page on its stack is destroyed before
    // the fixture is cleaned up underneath it.
    void cleanup() { _f.cleanup(); }

    void syncingFolder_data() { addPalettes(); }
    void syncingFolder()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QVERIFY(_f.mkdir(u"Photos"_s) && _f.put(u"Photos/a.jpg"_s, "jpeg"));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"photos"_s);
        AccountSettings page(account, _f.folderMan, &_f.tray);
        // Photos is the only directory at the top of the server and a.jpg lies inside it, so the
        // folder's row is expected to have one child.
        QTRY_COMPARE_WITH_TIMEOUT(page.model()->rowCount(folderRow(page, u"photos"_s)), 1, waitMs);
        QVERIFY(_f.startHeldSync(folder));
        page.model()->slotUpdateFolderState(folder);
        shoot(page, u"syncing-folder"_s);
    }

    void failedFolder_data() { addPalettes(); }
    void failedFolder()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"documents"_s);
        // The fault is added after the account and the folder, so that only later requests meet
        // it. The header carries the server's own wording of the error beside the bare status 500.
        _f.server->addFault({ { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"remote.php/dav/files/alice"_s },
            { u"action"_s, u"status"_s }, { u"status"_s, 500 }, { u"count"_s, -1 },
            { u"headers"_s, QJsonObject { { u"KQ-ErrorString"_s, u"The storage is not available"_s } } } });
        // This has to be true although the server refuses the listing: it doesn't stand for a
        // successful sync. The failure itself is looked for in the model's error messages below.
        QVERIFY(_f.sync(folder));
        AccountSettings page(account, _f.folderMan, &_f.tray);
        QTRY_VERIFY(!page.model()
                         ->data(folderRow(page, u"documents"_s), FolderStatusModel::ErrorMessagesRole)
                         .toStringList()
                         .isEmpty());
        shoot(page, u"failed-folder"_s);
    }

    void conflicts_data() { addPalettes(); }
    void conflicts()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QVERIFY(_f.put(u"report.txt"_s, "the server's words"));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"work"_s);
        // Both sides now hold a report.txt with different contents. The lengths differ too, 18
        // bytes on the server and 20 here, so the size alone tells the two apart.
        QVERIFY(SettingsTest::writeFile(folder->path() + u"report.txt"_s, "my own words, longer"));
        QVERIFY(_f.sync(folder));
        AccountSettings page(account, _f.folderMan, &_f.tray);
        QTRY_VERIFY(!page.model()
                         ->data(folderRow(page, u"work"_s), FolderStatusModel::ConflictMessagesRole)
                         .toStringList()
                         .isEmpty());
        shoot(page, u"conflicts"_s);
        // The box that names the conflicts is readable: its text stands out from its fill as body text must (4.5:1).
        auto *list = page.findChild<QAbstractItemView *>();
        QVERIFY(list);
        // visualRect answers in the viewport's coordinates, which is why the viewport and not the
        // whole list is grabbed: the rectangle and the picture then share an origin.
        const auto row = list->visualRect(list->model()->index(0, 0));
        const auto image = list->viewport()->grab().toImage();
        const auto ratio = image.devicePixelRatio();
        // The delegate is asked for its own rectangle, so the measurement follows the box when its
        // layout changes.
        const auto box = FolderStatusDelegate::errorsListRect(row);
        // Inside the box's rounded edge and the margins around it, where only its fill and its text are painted.
        const auto inset = QFontMetrics(list->font()).height() / 4 + 4;
        // With a font 16 pixels high the inset is 16 / 4 + 4 = 8 pixels on each side.
        const auto inner = box.adjusted(inset, inset, -inset, -inset);
        // The rectangles are in logical pixels and the image in device pixels: at a ratio of 2, a
        // box 100 wide covers 200 image pixels.
        const QRect area(inner.topLeft() * ratio, inner.size() * ratio);
        QHash<QRgb, int> counts;
        // QRect's bottom() and right() are the last row and column inside it, hence the <=. The
        // limits keep pixel() within the image when the box reaches beyond the viewport.
        for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
            for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
                ++counts[image.pixel(x, y)];
            }
        }
        // Without a pixel there is no largest entry, and reading its key below would be invalid.
        QVERIFY(!counts.isEmpty());
        // The box's fill covers most of it; the text's own colour is the one that differs from it most.
        const auto fill = std::max_element(counts.cbegin(), counts.cend()).key();
        // Relative luminance runs from 0 for black to 1 for white. The channels are made linear
        // before they are weighted, since sRGB values don't grow evenly with light.
        const auto luminance = [](QRgb rgb) {
            const auto channel = [](int value) {
                const double c = value / 255.0;
                return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
        };
        // A contrast of 1 is a colour against itself. Smoothed glyph edges lie between fill and
        // text and score lower, so the maximum stands for the text's full colour. On a white fill,
        // text of #767676 gives about 4.54 and passes, while #808080 gives about 3.95 and fails.
        double best = 1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const auto a = luminance(fill);
            const auto b = luminance(it.key());
            best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
        QVERIFY2(best >= 4.5, qPrintable(u"text on %1: contrast %2"_s.arg(QColor(fill).name()).arg(best, 0, 'f', 2)));
    }

    void bigFolderNotice_data() { addPalettes(); }
    void bigFolderNotice()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QVERIFY(_f.mkdir(u"Videos"_s) && _f.mkdir(u"Archive"_s));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"home"_s);
        // Both folders are undecided but only Videos is also blacklisted, so the notice has one of
        // each kind. Writing the lists straight into the journal spares the test a folder that is
        // really big.
        folder->journalDb()->setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncUndecidedList, { u"Videos/"_s, u"Archive/"_s });
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Videos/"_s });
        AccountSettings page(account, _f.folderMan, &_f.tray);
        // A child widget counts as visible only when its window is shown, so the page has to be up
        // before the notice is waited for.
        page.show();
        QTRY_VERIFY(page.findChild<QWidget *>(u"bigFolderUi"_s)->isVisible());
        shoot(page, u"big-folder-notice"_s);
    }

    void pausedFolder_data() { addPalettes(); }
    void pausedFolder()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        auto *account = _f.addAccount();
        auto *running = _f.addFolder(account, u"music"_s);
        auto *paused = _f.addFolder(account, u"archive"_s);
        // Both folders complete a sync first, which leaves the pause as the difference between
        // their rows.
        QVERIFY(_f.sync(running) && _f.sync(paused));
        paused->setSyncPaused(true);
        AccountSettings page(account, _f.folderMan, &_f.tray);
        page.model()->slotUpdateFolderState(paused);
        QTRY_COMPARE(page.model()->data(folderRow(page, u"archive"_s), FolderStatusModel::SyncTextRole).toString(),
            u"Sync is paused"_s);
        shoot(page, u"paused-folder"_s);
    }

    // The server down: the page names it and says why.
    void serverDown_data() { addPalettes(); }
    void serverDown()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        auto url = _f.server->url();
        {
            // The system picks a free port for the listener, and the end of this block closes it
            // again. The address then points at a port where nothing listens, while the fixture's
            // own server keeps running.
            QTcpServer listener;
            QVERIFY(listener.listen(QHostAddress::LocalHost));
            url.setPort(listener.serverPort());
        }
        auto *account = _f.accounts.add(url, u"alice"_s, u"secret"_s);
        QVERIFY(_f.addFolder(account, u"documents"_s));
        AccountSettings page(account, _f.folderMan, &_f.tray);
        // The qualified name calls AccountState's own check even if the object's class overrides
        // it. The check is made twice: the credentials have to be fetched before the second one,
        // whose outcome is the network error waited for.
        account->AccountState::checkConnectivity();
        QTRY_VERIFY(account->account()->credentials()->wasFetched());
        account->AccountState::checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(account->state(), AccountState::NetworkError, waitMs);
        QTRY_VERIFY(SettingsTest::child<QLabel>(page, "connectLabel")->text().contains(u"cannot be reached"_s));
        shoot(page, u"server-down"_s);
    }

#ifdef VFS_PLUGIN_DIR
    // The message that a folder refused to switch to virtual files (its plug-in gone by the time the user agreed).
    void virtualFilesRefused_data() { addPalettes(); }
    void virtualFilesRefused()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QTemporaryDir plugins;
        const auto plugin = plugins.filePath(u"vorlansync_vfs_suffix.so"_s);
        // This makes a link in the temporary directory, so removing it later leaves the built
        // plug-in in place.
        QVERIFY(QFile::link(QStringLiteral(VFS_PLUGIN_DIR) + u"/vorlansync_vfs_suffix.so"_s, plugin));
        const auto libraryPaths = QCoreApplication::libraryPaths();
        // The temporary directory becomes the only library path, so that once the link is gone no
        // other copy of the plug-in is found through these paths.
        QCoreApplication::setLibraryPaths({ plugins.path() });
        // The guard also runs when a failed check returns early; otherwise the replaced paths and
        // the experimental option would reach the tests that follow.
        auto restore = qScopeGuard([&] {
            QCoreApplication::setLibraryPaths(libraryPaths);
            Fixture::setExperimentalOptions(false);
        });
        Fixture::setExperimentalOptions(true);

        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"projects"_s);
        QVERIFY(_f.sync(folder));
        _f.folderMan->setSyncEnabled(false);
        AccountSettings page(account, _f.folderMan, &_f.tray);
        page.resize(760, 620);
        page.show();
        auto *menu = openFolderMenu(page, folderRow(page, u"projects"_s));
        QVERIFY(menu);
        auto *enable = actionNamed(menu, u"Enable virtual file support (experimental) …"_s);
        QVERIFY(enable);
        enable->trigger();
        QMessageBox *box = nullptr;
        QTRY_VERIFY([&] {
            for (auto *widget : QApplication::topLevelWidgets()) {
                if (auto *candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible()) {
                    box = candidate;
                }
            }
            return box != nullptr;
        }());
        // The link goes only now, with the question already open: the menu offered the switch
        // while the plug-in was there, and the user's consent then meets its absence.
        QVERIFY(QFile::remove(plugin));
        for (auto *button : box->buttons()) {
            if (button->text() == u"Enable experimental placeholder mode"_s) {
                button->click();
            }
        }
        // The fixture records the prompt instead of leaving a box open. If no button had the
        // expected text, nothing was clicked and this wait fails.
        QTRY_COMPARE(_f.asked.size(), 1);
        QCOMPARE(_f.asked.constFirst().title, u"Virtual files could not be enabled"_s);
        // The box the user gets for it, as the prompt makes it.
        auto refusal = UserPrompt::messageBox(_f.asked.constFirst());
        // show() returns at once, where exec() would wait for an answer that nobody gives.
        refusal->show();
        QVERIFY(QTest::qWaitForWindowExposed(refusal.get()));
        const auto picture = refusal->grab().toImage();
        QVERIFY(distinctColors(picture) > 10);
        const auto path = screenshotPath(u"virtual-files-refused-"_s + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }
#endif

    void encryptionPanel_data() { addPalettes(); }
    void encryptionPanel()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QVERIFY(E2eTest::enableServerE2ee(*_f.server));
        auto *account = _f.addAccount();
        account->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        QVERIFY(_f.addFolder(account, u"shared"_s));
        // The spy exists before the page, so a signal sent while the page is being built is
        // counted too.
        QSignalSpy initialized(account->account()->e2e(), &ClientSideEncryption::initializationFinished);
        AccountSettings page(account, _f.folderMan, &_f.tray);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        QTRY_VERIFY(page.findChild<QFrame *>(u"encryptionPanel"_s)->isVisible());
        shoot(page, u"encryption-panel"_s);
    }

    // The mnemonic that the set-up shows once: its twelve words and what to do with them.
    void mnemonicDialog_data()
    {
        addPalettes();
    }
    void mnemonicDialog()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QVERIFY(E2eTest::enableServerE2ee(*_f.server));
        auto *account = _f.addAccount();
        account->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto *e2e = account->account()->e2e();
        QSignalSpy initialized(e2e, &ClientSideEncryption::initializationFinished);
        AccountSettings page(account, _f.folderMan, &_f.tray);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        for (auto *button : page.findChildren<QPushButton *>()) {
            if (button->text() == u"Set up encryption"_s) {
                button->click();
                break;
            }
        }
        QDialog *dialog = nullptr;
        // The assignment is repeated with every try until the active modal widget is a QDialog;
        // the cast gives null for none or for another kind.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())), waitMs);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCoreApplication::processEvents();
        const auto picture = dialog->grab().toImage();
        QVERIFY(distinctColors(picture) > 10);
        const auto path = screenshotPath(u"mnemonic-dialog-"_s + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
        // The dialog is closed only after its picture is saved, and before the page goes out of
        // scope.
        dialog->accept();
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestAccountSettingsScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStringLiteral("Fusion")); });
}

#include "testaccountsettingsscreens.moc"
