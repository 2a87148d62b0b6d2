// The account page's folders against the test server: the folder and subfolder menus per state, pausing a
// running folder through the prompt, removing a folder (the user's files stay), virtual files switched on and off
// around a running sync with the suffix plug-in, the big-folder notice, and encrypting a subfolder, forgetting the
// identity and setting it up again with folders that were blocked meanwhile.

#include "account.h"
#include "accountsettings.h"
#include "accountstatetestutils.h"
#include "clientsideencryption.h"
#include "encryptfolderjob.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderwizard.h"
#include "lscoljob.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include "accountpagetestutils.h"
#include "e2etestutils.h"

#include <QCursor>
#include <QDirIterator>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace AccountPageTest;

namespace {

const auto suffix = u".Vorlan_virtual"_s;

// The folder's entries but the client's hidden files, one string, so that a difference shows in full.
QString localTree(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The journal and the run log are hidden files of the client's own.
        files << QDir(root).relativeFilePath(it.next());
    }
    files.sort();
    return files.join(u", "_s);
}

// The top-level message box of that title, once it shows.
QMessageBox *boxTitled(const QString &title)
{
    QMessageBox *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (auto *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->windowTitle() == title) {
                    found = box;
                    return true;
                }
            }
            return false;
        },
        AccountPageTest::waitMs);
    return found;
}

} // namespace

class TestAccountSettingsFolders : public QObject
{
    Q_OBJECT

    Fixture _f;
    QTemporaryDir _plugins;
    QStringList _libraryPaths;

    // A shown page whose folder rows and their first level of subfolders are listed.
    // The page's "Set up encryption" button, as the user clicks it.
    static void clickSetUpEncryption(AccountSettings &page)
    {
        for (auto *button : page.findChildren<QPushButton *>()) {
            if (button->text() == u"Set up encryption"_s) {
                button->click();
                return;
            }
        }
        QFAIL("the page has no \"Set up encryption\" button");
    }

    std::unique_ptr<AccountSettings> showPage(AccountState *state)
    {
        auto page = std::make_unique<AccountSettings>(state, _f.folderMan, &_f.tray);
        page->resize(800, 700);
        page->show();
        return page;
    }

    // The listing of the row has ended.
    static bool listed(AccountSettings &page, const QModelIndex &row)
    {
        const auto *info = page.model()->infoForIndex(row);
        return info && info->_fetched && !info->_fetchingJob;
    }

    static void waitForListing(AccountSettings &page, const QModelIndex &folder, int children)
    {
        QTRY_COMPARE_WITH_TIMEOUT(page.model()->rowCount(folder), children, waitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_f.start());
        // The suffix plug-in only: its mode is the best this machine has.
        QVERIFY(QFile::link(QStringLiteral(VFS_PLUGIN_DIR) + u"/vorlansync_vfs_suffix.so"_s,
            _plugins.filePath(u"vorlansync_vfs_suffix.so"_s)));
        _libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({ _plugins.path() });
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        Fixture::setExperimentalOptions(true);
    }

    void cleanupTestCase() { QCoreApplication::setLibraryPaths(_libraryPaths); }

    void cleanup() { _f.cleanup(); }

    // The folder menu in each state of the folder; every entry keeps its place, what does not apply is shown
    // disabled ("-").
    void folderMenu_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("expected");
        const auto start = QStringList { u"Open folder"_s, u"Edit Ignored Files"_s, u"Create new folder"_s };
        const auto enableVfs = u"Enable virtual file support (experimental) …"_s;
        const auto remove = u"Remove folder sync connection"_s;
        QTest::newRow("idle") << u"idle"_s
                              << start
                + QStringList { u"Choose what to sync"_s, u"Force sync now"_s, u"Pause sync"_s, remove, enableVfs };
        QTest::newRow("paused") << u"paused"_s
                                << start
                + QStringList { u"Choose what to sync"_s, u"-Force sync now"_s, u"Resume sync"_s, remove, enableVfs };
        QTest::newRow("running") << u"running"_s
                                 << start
                + QStringList { u"Choose what to sync"_s, u"Restart sync"_s, u"Pause sync"_s, remove, enableVfs };
        QTest::newRow("disconnected") << u"disconnected"_s
                                      << start
                + QStringList { u"-Choose what to sync"_s, u"-Force sync now"_s, u"Pause sync"_s, remove, enableVfs };
        QTest::newRow("expanded") << u"expanded"_s
                                  << start
                + QStringList { u"-Choose what to sync"_s, u"Force sync now"_s, u"Pause sync"_s, remove, enableVfs };
        QTest::newRow("virtual files") << u"virtual files"_s
                                       << start
                + QStringList { u"Force sync now"_s, u"Pause sync"_s, remove,
                      u"Availability>Make always available locally|Free up local space"_s,
                      u"Disable virtual file support …"_s };
        QTest::newRow("local folder missing")
            << u"missing"_s
            << QStringList { u"Open folder"_s, u"Edit Ignored Files"_s, u"-Create new folder"_s,
                   u"Choose what to sync"_s, u"Force sync now"_s, u"Pause sync"_s, remove, enableVfs };
        QTest::newRow("experimental options off")
            << u"no experimental"_s
            << start + QStringList { u"Choose what to sync"_s, u"Force sync now"_s, u"Pause sync"_s, remove };
    }

    void folderMenu()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, expected);

        QVERIFY(_f.mkdir(u"Docs"_s));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"docs"_s, u"/Docs"_s);
        QVERIFY(folder);
        auto restoreOptions = qScopeGuard([] { Fixture::setExperimentalOptions(true); });
        if (state == u"paused"_s) {
            folder->setSyncPaused(true);
        } else if (state == u"running"_s) {
            QVERIFY(_f.startHeldSync(folder));
        } else if (state == u"virtual files"_s) {
            folder->setVirtualFilesEnabled(true);
        } else if (state == u"missing"_s) {
            QVERIFY(QDir(folder->path()).removeRecursively());
        } else if (state == u"no experimental"_s) {
            Fixture::setExperimentalOptions(false);
        }
        auto page = showPage(account);
        const auto row = folderRow(*page, u"docs"_s);
        QVERIFY(row.isValid());
        // Shown with one folder, the page opens its row.
        QVERIFY(page->folderList()->isExpanded(row));
        if (state == u"disconnected"_s) {
            account->set(AccountState::NetworkError);
        } else if (state != u"expanded"_s) {
            page->folderList()->collapse(row);
        }

        auto *menu = openFolderMenu(*page, row);
        QVERIFY(menu);
        QCOMPARE(entries(menu), expected);
        QCOMPARE(page->folderList()->currentIndex(), row);
        menu->close();
    }

    // The folder's "…" button is painted inside the list and a click anywhere on it opens the folder menu, also
    // once a scroll bar took part of the list's width, right to left as well.
    void optionsButtonUnderThePointer_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    void optionsButtonUnderThePointer()
    {
        QFETCH(Qt::LayoutDirection, direction);
        // Keeps where the tool buttons are painted.
        class RecordingStyle : public QProxyStyle
        {
        public:
            QList<QRect> toolButtons;
            void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                const QWidget *widget) const override
            {
                if (control == CC_ToolButton) {
                    const_cast<RecordingStyle *>(this)->toolButtons.append(option->rect);
                }
                QProxyStyle::drawComplexControl(control, option, painter, widget);
            }
        };
        QVERIFY(_f.mkdir(u"Docs"_s));
        auto *account = _f.addAccount();
        QVERIFY(_f.addFolder(account, u"docs"_s, u"/Docs"_s));
        auto page = showPage(account);
        page->setLayoutDirection(direction);
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        auto *view = page->folderList();
        const auto row = folderRow(*page, u"docs"_s);
        QVERIFY(row.isValid());
        RecordingStyle style;
        view->setStyle(&style);
        const auto restoreStyle = qScopeGuard([view] { view->setStyle(nullptr); });

        // The list gets a scroll bar: right to left it stands at the list's left, before the rows.
        const int laidOut = view->viewport()->width();
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QTRY_VERIFY(view->viewport()->width() < laidOut);
        style.toolButtons.clear();
        view->viewport()->repaint();
        QCOMPARE(style.toolButtons.size(), 1);
        const auto painted = style.toolButtons.constFirst();
        QVERIFY2(view->viewport()->rect().contains(painted),
            qPrintable(u"button at %1..%2 in a list %3 wide"_s.arg(painted.left())
                           .arg(painted.right())
                           .arg(view->viewport()->width())));

        // Every part of the button as painted opens the menu: both ends and the middle.
        for (const auto &point : { QPoint(painted.left() + 1, painted.center().y()), painted.center(),
                 QPoint(painted.right() - 1, painted.center().y()) }) {
            QVERIFY(view->findChildren<QMenu *>(u"folderMenu"_s).isEmpty());
            QCursor::setPos(view->viewport()->mapToGlobal(point));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
            QTRY_VERIFY2(view->findChildren<QMenu *>(u"folderMenu"_s).size() == 1,
                qPrintable(u"nothing at %1 of %2..%3"_s.arg(point.x()).arg(painted.left()).arg(painted.right())));
            QPointer<QMenu> menu = view->findChild<QMenu *>(u"folderMenu"_s);
            menu->close();
            QTRY_VERIFY(!menu);
        }
    }

    // A right click beside every row, or on the add-folder row, opens no menu.
    void noMenuOutsideFolderRows()
    {
        auto *account = _f.addAccount();
        QVERIFY(_f.addFolder(account, u"root"_s));
        auto page = showPage(account);
        auto *view = page->folderList();
        const auto addRow = page->model()->index(page->model()->rowCount() - 1, 0);
        QCOMPARE(page->model()->itemType(addRow), FolderStatusModel::AddButtonRow);
        for (const auto &point : { view->visualRect(addRow).center(), QPoint(5, view->viewport()->height() - 2) }) {
            QMetaObject::invokeMethod(page.get(), "slotCustomContextMenuRequested", Q_ARG(QPoint, point));
            QVERIFY(!view->findChild<QMenu *>(u"folderMenu"_s));
        }
    }

    void subfolderMenu_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<bool>("virtualFiles");
        QTest::addColumn<QStringList>("expected");
        const QStringList plain { u"Open folder"_s, u"Edit Ignored Files"_s, u"Create new folder"_s };
        QTest::newRow("direct child") << u"A"_s << false << false << plain;
        // Only an empty folder can be encrypted: one with a subfolder, or with files on the server only, is not
        // offered.
        QTest::newRow("empty direct child, encryption")
            << u"E"_s << true << false
            << QStringList { u"Open folder"_s, u"Encrypt"_s, u"Edit Ignored Files"_s, u"Create new folder"_s };
        QTest::newRow("direct child with a subfolder, encryption")
            << u"A"_s << true << false
            << QStringList { u"Open folder"_s, u"-Encrypt"_s, u"Edit Ignored Files"_s, u"Create new folder"_s };
        QTest::newRow("files on the server only, encryption")
            << u"B"_s << true << false
            << QStringList { u"-Open folder"_s, u"-Encrypt"_s, u"Edit Ignored Files"_s, u"-Create new folder"_s };
        QTest::newRow("nested child, encryption") << u"A/Inner"_s << true << false << plain;
        QTest::newRow("not synced yet") << u"B"_s << false << false
                                        << QStringList { u"-Open folder"_s, u"Edit Ignored Files"_s,
                                               u"-Create new folder"_s };
        QTest::newRow("virtual files") << u"A"_s << false << true
                                       << plain
                + QStringList { u"Availability>Make always available locally|Free up local space"_s };
    }

    void subfolderMenu()
    {
        QFETCH(QString, path);
        QFETCH(bool, encryption);
        QFETCH(bool, virtualFiles);
        QFETCH(QStringList, expected);

        QVERIFY(_f.mkdir(u"A"_s) && _f.mkdir(u"A/Inner"_s) && _f.mkdir(u"B"_s) && _f.mkdir(u"E"_s));
        QVERIFY(_f.put(u"B/b.txt"_s, "on the server"));
        // Nothing syncs: only A and E are on the disk.
        _f.folderMan->setSyncEnabled(false);
        auto *account = _f.addAccount();
        if (encryption) {
            account->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        }
        auto *folder = _f.addFolder(account, u"root"_s);
        QVERIFY(QDir(folder->path()).mkpath(u"A/Inner"_s) && QDir(folder->path()).mkpath(u"E"_s));
        if (virtualFiles) {
            folder->setVirtualFilesEnabled(true);
        }
        // The page's silent encryption set-up ends before the account may go.
        QSignalSpy initialized(account->account()->e2e(), &ClientSideEncryption::initializationFinished);
        auto page = showPage(account);
        if (encryption) {
            // Its end lists the folder rows again.
            QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        }
        const auto row = folderRow(*page, u"root"_s);
        waitForListing(*page, row, 3);
        page->folderList()->expand(row);
        auto index = page->model()->indexForPath(folder, path.section(u'/', 0, 0));
        if (path.contains(u'/')) {
            page->folderList()->expand(index);
            waitForListing(*page, index, 1);
            index = page->model()->indexForPath(folder, path);
        }
        QVERIFY(index.isValid());
        QCOMPARE(AccountPageTest::subfolderMenu(*page, index), expected);
    }

    // A subfolder synced here whose local copy holds no folder shows no expand arrow; one holding a folder, and one
    // that has not reached this device yet, do.
    void expandArrowsOnlyWhereFoldersMayBe()
    {
        QVERIFY(_f.mkdir(u"A"_s) && _f.mkdir(u"A/Inner"_s) && _f.mkdir(u"Leaf"_s) && _f.put(u"Leaf/f.txt"_s, "f"));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"root"_s);
        QVERIFY(_f.sync(folder));
        _f.folderMan->setSyncEnabled(false);
        QVERIFY(_f.mkdir(u"Later"_s));
        auto page = showPage(account);
        const auto row = folderRow(*page, u"root"_s);
        waitForListing(*page, row, 3);
        auto *model = page->model();
        QVERIFY(model->hasChildren(model->indexForPath(folder, u"A"_s)));
        QVERIFY(!model->hasChildren(model->indexForPath(folder, u"Leaf"_s)));
        QVERIFY(model->hasChildren(model->indexForPath(folder, u"Later"_s)));
        // A expands to its folder.
        page->folderList()->expand(row);
        const auto a = model->indexForPath(folder, u"A"_s);
        page->folderList()->expand(a);
        waitForListing(*page, a, 1);
    }

    // The add-folder wizard stops every sync while it is open; cancelled, syncing goes on; accepted, the folder is
    // added with the wizard's choice: virtual files (online only, no block list) or the block list it made.
    void addFolderThroughWizard_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("cancelled") << u"cancelled"_s;
        QTest::newRow("virtual files") << u"virtual"_s;
        QTest::newRow("selective sync") << u"selective"_s;
    }

    void addFolderThroughWizard()
    {
        QFETCH(QString, outcome);
        QVERIFY(_f.mkdir(u"Docs"_s));
        auto *account = _f.addAccount();
        _f.folderMan->setSyncEnabled(true);
        auto page = showPage(account);
        QSignalSpy changed(page.get(), &AccountSettings::folderChanged);
        QMetaObject::invokeMethod(page.get(), "slotAddFolder");
        auto *wizard = page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        QVERIFY(!_f.folderMan->isSyncEnabled());
        if (outcome == u"cancelled"_s) {
            wizard->reject();
            QVERIFY(_f.folderMan->isSyncEnabled());
            QVERIFY(_f.folderMan->map().isEmpty());
            return;
        }
        const auto local = _f.local.filePath(u"new-%1/docs"_s.arg(outcome));
        wizard->setField(u"sourceFolder"_s, local);
        wizard->setProperty("targetPath", u"/Docs/"_s);
        wizard->setProperty("useVirtualFiles", outcome == u"virtual"_s);
        wizard->setProperty(
            "selectiveSyncBlackList", outcome == u"virtual"_s ? QVariant() : QVariant(QStringList { u"Old/"_s }));
        // As the wizard's last page ends it.
        Q_EMIT wizard->accepted();
        wizard->deleteLater();

        QVERIFY(_f.folderMan->isSyncEnabled());
        QCOMPARE(_f.folderMan->map().size(), 1);
        auto *folder = _f.folderMan->map().first();
        QCOMPARE(folder->path(), local + u'/');
        QVERIFY(QFileInfo(local).isDir());
        QCOMPARE(folder->remotePath(), u"/Docs"_s);
        QCOMPARE(changed.count(), 1);
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList { u"/"_s });
        const auto blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (outcome == u"virtual"_s) {
            QVERIFY(folder->virtualFilesEnabled());
            QVERIFY(blackList.isEmpty());
            const auto rootPin = folder->vfs().pinState(QString());
            QVERIFY(rootPin);
            QCOMPARE(*rootPin, PinState::OnlineOnly);
        } else {
            QVERIFY(!folder->virtualFilesEnabled());
            QCOMPARE(blackList, QStringList { u"Old/"_s });
        }
        QTRY_VERIFY(folderRow(*page, folder->alias()).isValid());
    }

    // Pausing a folder whose sync runs asks first: No leaves it running, Yes ends the run and pauses it.
    void pauseRunningFolder()
    {
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"root"_s);
        QVERIFY(_f.startHeldSync(folder));
        auto page = showPage(account);
        const auto row = folderRow(*page, u"root"_s);

        _f.answer = [](const UserPrompt::Question &) { return QMessageBox::No; };
        auto *menu = openFolderMenu(*page, row);
        actionNamed(menu, u"Pause sync"_s)->trigger();
        QTRY_COMPARE(_f.asked.size(), 1);
        QCOMPARE(_f.asked.constFirst().title, u"Sync Running"_s);
        QVERIFY(folder->isSyncRunning());
        QVERIFY(!folder->syncPaused());

        QSignalSpy finished(folder, &Folder::syncFinished);
        _f.answer = [](const UserPrompt::Question &) { return QMessageBox::Yes; };
        actionNamed(openFolderMenu(*page, row), u"Pause sync"_s)->trigger();
        QTRY_VERIFY(folder->syncPaused());
        QVERIFY(finished.wait(waitMs));
        QVERIFY(!folder->isSyncRunning());
        QCOMPARE(page->model()->data(row, FolderStatusModel::SyncPausedRole).toBool(), true);

        // Resuming never asks.
        actionNamed(openFolderMenu(*page, row), u"Resume sync"_s)->trigger();
        QVERIFY(!folder->syncPaused());
        QCOMPARE(_f.asked.size(), 2);
    }

    // Removing the sync connection asks first and deletes none of the user's files; the row goes.
    void removeFolderKeepsFiles()
    {
        QVERIFY(_f.put(u"server.txt"_s, "from the server"));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"root"_s);
        QVERIFY(_f.sync(folder));
        const auto localPath = folder->path();
        QVERIFY(SettingsTest::writeFile(localPath + u"mine/notes.txt"_s, "my notes"));
        const auto before = localTree(localPath);
        QCOMPARE(before, u"mine, mine/notes.txt, server.txt"_s);

        auto page = showPage(account);
        QSignalSpy changed(page.get(), &AccountSettings::folderChanged);
        for (auto answer : { QMessageBox::No, QMessageBox::NoButton, QMessageBox::Yes }) {
            _f.answer = [answer](const UserPrompt::Question &) { return answer; };
            auto *menu = openFolderMenu(*page, folderRow(*page, u"root"_s));
            actionNamed(menu, u"Remove folder sync connection"_s)->trigger();
            QTRY_COMPARE(_f.asked.size(), answer == QMessageBox::No ? 1 : answer == QMessageBox::NoButton ? 2 : 3);
            QCOMPARE(_f.asked.constLast().title, u"Confirm Folder Sync Connection Removal"_s);
            if (answer != QMessageBox::Yes) {
                QCOMPARE(_f.folderMan->map().size(), 1);
            }
        }
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(_f.folderMan->map().isEmpty());
        QVERIFY(!folderRow(*page, u"root"_s).isValid());
        QCOMPARE(localTree(localPath), before);
        QCOMPARE(SettingsTest::readFile(localPath + u"mine/notes.txt"_s), QByteArray("my notes"));
    }

    // Virtual files switched on during a run: the switch waits for the aborted run, then new server files come as
    // placeholders and the folder the user kept off this machine becomes an online-only folder, not a download.
    // Switched off, everything is downloaded again.
    void virtualFilesOnAndOff()
    {
        QVERIFY(_f.mkdir(u"Keep"_s) && _f.put(u"Keep/a.txt"_s, "aaa"));
        QVERIFY(_f.mkdir(u"Skip"_s) && _f.put(u"Skip/b.txt"_s, "bbb"));
        auto *account = _f.addAccount();
        // "Classic sync" heads only folders that sync classically: not an empty list, not virtual files.
        auto page = showPage(account);
        const auto titleShown = [&page] {
            const auto *title = page->findChild<QLabel *>(u"syncFoldersPanelTitle"_s);
            return title && title->isVisible();
        };
        QVERIFY(!titleShown());
        auto *folder = _f.addFolder(account, u"root"_s);
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Skip/"_s });
        QVERIFY(_f.sync(folder));
        const auto root = folder->path();
        QCOMPARE(localTree(root), u"Keep, Keep/a.txt"_s);
        QTRY_VERIFY(titleShown());
        QVERIFY(_f.put(u"new.txt"_s, "new on the server"));
        QVERIFY(_f.startHeldSync(folder));
        QSignalSpy finished(folder, &Folder::syncFinished);
        auto *menu = openFolderMenu(*page, folderRow(*page, u"root"_s));
        actionNamed(menu, u"Enable virtual file support (experimental) …"_s)->trigger();
        auto *box = boxTitled(u"Enable experimental feature?"_s);
        QVERIFY(box);
        for (auto *button : box->buttons()) {
            if (button->text() == u"Enable experimental placeholder mode"_s) {
                button->click();
            }
        }
        // Until the aborted run reports its end, the folder offers neither virtual files nor selective sync.
        QVERIFY(!folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        QVERIFY(finished.wait(waitMs));
        QTRY_VERIFY(folder->virtualFilesEnabled());
        QTRY_VERIFY(!titleShown());
        bool ok = false;
        QVERIFY(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());

        QVERIFY(_f.sync(folder));
        QCOMPARE(localTree(root), u"Keep, Keep/a.txt, Skip, Skip/b.txt%1, new.txt%1"_s.arg(suffix));

        _f.answer = [](const UserPrompt::Question &question) {
            return question.title == u"Disable virtual file support?"_s ? QMessageBox::Yes : QMessageBox::No;
        };
        menu = openFolderMenu(*page, folderRow(*page, u"root"_s));
        actionNamed(menu, u"Disable virtual file support …"_s)->trigger();
        QTRY_VERIFY(!folder->virtualFilesEnabled());
        QTRY_VERIFY(titleShown());
        QVERIFY(_f.sync(folder));
        QCOMPARE(localTree(root), u"Keep, Keep/a.txt, Skip, Skip/b.txt, new.txt"_s);
        QCOMPARE(SettingsTest::readFile(root + u"Skip/b.txt"_s), QByteArray("bbb"));
    }

    // A folder that refuses to switch to virtual files (here: the plug-in is gone by the time the user agrees)
    // keeps its block list: nothing it excluded is downloaded, no run is asked for, and the user is told.
    void virtualFilesSwitchRefused()
    {
        QVERIFY(_f.mkdir(u"Keep"_s) && _f.put(u"Keep/a.txt"_s, "aaa"));
        QVERIFY(_f.mkdir(u"Skip"_s) && _f.put(u"Skip/b.txt"_s, "bbb"));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"root"_s);
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Skip/"_s });
        QVERIFY(_f.sync(folder));
        _f.folderMan->setSyncEnabled(false);
        const auto root = folder->path();
        QCOMPARE(localTree(root), u"Keep, Keep/a.txt"_s);

        auto page = showPage(account);
        auto *menu = openFolderMenu(*page, folderRow(*page, u"root"_s));
        actionNamed(menu, u"Enable virtual file support (experimental) …"_s)->trigger();
        auto *box = boxTitled(u"Enable experimental feature?"_s);
        QVERIFY(box);
        const auto plugin = _plugins.filePath(u"vorlansync_vfs_suffix.so"_s);
        QVERIFY(QFile::remove(plugin));
        auto restorePlugin = qScopeGuard(
            [&] { QFile::link(QStringLiteral(VFS_PLUGIN_DIR) + u"/vorlansync_vfs_suffix.so"_s, plugin); });
        for (auto *button : box->buttons()) {
            if (button->text() == u"Enable experimental placeholder mode"_s) {
                button->click();
            }
        }
        QTRY_COMPARE(_f.asked.size(), 1);
        QCOMPARE(_f.asked.constFirst().title, u"Virtual files could not be enabled"_s);
        QVERIFY(_f.asked.constFirst().text.contains(u"it is not available at this location"_s));
        QVERIFY(!folder->virtualFilesEnabled());
        QVERIFY(!folder->isVfsOnOffSwitchPending());
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { u"Skip/"_s });
        QVERIFY(!_f.folderMan->scheduleQueue().contains(folder));

        QVERIFY(_f.sync(folder));
        QCOMPARE(localTree(root), u"Keep, Keep/a.txt"_s);
    }

    // The notice of undecided big folders names them as text, links only to listed rows, and the link selects
    // the row.
    // Encrypting a subfolder with a real identity: the checks in their order, then an empty subfolder encrypted
    // on the server and synced; forgetting the identity removes its local copy after one run; setting up again
    // frees every folder that was blocked, also when the first of them is syncing.
    void encryptionLifecycle()
    {
        QVERIFY(E2eTest::enableServerE2ee(*_f.server));
        QVERIFY(_f.mkdir(u"One"_s) && _f.mkdir(u"One/Secret"_s) && _f.mkdir(u"One/Full"_s));
        QVERIFY(_f.put(u"One/Full/f.txt"_s, "full"));
        QVERIFY(_f.mkdir(u"Two"_s));
        auto *account = _f.addAccount();
        account->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto *e2e = account->account()->e2e();
        auto *one = _f.addFolder(account, u"one"_s, u"/One"_s);
        auto *two = _f.addFolder(account, u"two"_s, u"/Two"_s);
        QVERIFY(_f.sync(one) && _f.sync(two));
        _f.folderMan->setSyncEnabled(false);

        QSignalSpy initialized(e2e, &ClientSideEncryption::initializationFinished);
        auto page = showPage(account);
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        const auto row = folderRow(*page, u"one"_s);
        waitForListing(*page, row, 2);
        auto *model = page->model();
        const auto secret = [&] { return model->infoForIndex(model->indexForPath(one, u"Secret"_s)); };
        QVERIFY(secret() && !secret()->_fileId.isEmpty());
        const auto encrypt = [&](FolderStatusModel::SubFolderInfo *info) {
            QMetaObject::invokeMethod(
                page.get(), "slotMarkSubfolderEncrypted", Q_ARG(Quarn::FolderStatusModel::SubFolderInfo *, info));
        };

        // 1: no file id yet; 2: the identity is not set up (Cancel: nothing starts); 3: the folder has contents.
        auto withoutId = *secret();
        withoutId._fileId.clear();
        encrypt(&withoutId);
        _f.answer = [](const UserPrompt::Question &) { return QMessageBox::Cancel; };
        encrypt(secret());
        QCOMPARE(initialized.count(), 1);
        _f.answer = {};
        clickSetUpEncryption(*page);
        QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), waitMs);
        const auto mnemonic = e2e->getMnemonic();
        QTRY_VERIFY(QApplication::activeModalWidget());
        QApplication::activeModalWidget()->close();
        // The finished set-up lists the folder rows again.
        const auto full = [&] { return model->infoForIndex(model->indexForPath(one, u"Full"_s)); };
        QTRY_VERIFY_WITH_TIMEOUT(full() && secret(), waitMs);
        encrypt(full());
        QStringList texts;
        for (const auto &question : std::as_const(_f.asked)) {
            texts << question.text.section(u'.', 0, 0);
        }
        QCOMPARE(texts,
            (QStringList { u"Please wait for the folder to sync before trying to encrypt it"_s,
                u"You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device"_s,
                u"You cannot encrypt a folder with contents, please remove the files"_s }));

        // Contents on the server only (nothing of it here yet): the server refuses, and its reason is what the
        // user reads, as plain text.
        QVERIFY(_f.mkdir(u"One/Remote"_s) && _f.put(u"One/Remote/r.txt"_s, "remote"));
        model->resetFolders();
        const auto remote = [&] { return model->infoForIndex(model->indexForPath(one, u"Remote"_s)); };
        QTRY_VERIFY_WITH_TIMEOUT(remote() && !remote()->_fileId.isEmpty() && secret(), waitMs);
        _f.asked.clear();
        encrypt(remote());
        QTRY_COMPARE_WITH_TIMEOUT(_f.asked.size(), 2, waitMs);
        QCOMPARE(_f.asked.at(0).text, u"End-to-end Encryption"_s);
        QCOMPARE(_f.asked.at(1).title, u"Warning"_s);
        QCOMPARE(_f.asked.at(1).text, u"The folder is not empty, its encryption flag cannot be set"_s);
        QCOMPARE(_f.asked.at(1).textFormat, Qt::PlainText);
        QTRY_VERIFY_WITH_TIMEOUT(remote() && !remote()->_isEncrypted && secret(), waitMs);

        // An empty folder: confirmed, encrypted on the server, listed again as encrypted; then synced.
        _f.asked.clear();
        encrypt(secret());
        QTRY_COMPARE(_f.asked.size(), 1);
        QCOMPARE(_f.asked.constFirst().text, u"End-to-end Encryption"_s);
        // Only an empty folder is encrypted: the question speaks of the files to come, not of files within it.
        QVERIFY2(_f.asked.constFirst().informativeText.startsWith(
                     u"This will encrypt your folder. The files you put into it from now on will not be accessible "
                     "without your encryption mnemonic key."_s),
            qPrintable(_f.asked.constFirst().informativeText));
        QTRY_VERIFY_WITH_TIMEOUT(secret() && secret()->_isEncrypted, waitMs);
        // The run that the set-up asked for ends before the test writes.
        QTRY_VERIFY_WITH_TIMEOUT(!one->isSyncRunning(), waitMs);
        QVERIFY(SettingsTest::writeFile(one->path() + u"Secret/plain.txt"_s, "secret words"));
        QVERIFY(_f.sync(one));
        _f.folderMan->setSyncEnabled(false);
        const auto listing = _f.server->request("PROPFIND", _f.davUrl(u"One/Secret/"_s), {}, { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        QVERIFY(!listing.body.contains("plain.txt"));
        QCOMPARE(listing.body.count("<d:response>"), 2);

        // Forgetting: after one run the local copy is gone, the server keeps it.
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        for (auto *button : page->findChildren<QPushButton *>()) {
            if (button->text() == u"Forget encryption setup"_s && button->isVisible()) {
                button->click();
                break;
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(forgotten.count(), 1, waitMs);
        bool ok = false;
        QCOMPARE(one->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { u"Secret/"_s });
        QVERIFY(_f.sync(one));
        _f.folderMan->setSyncEnabled(false);
        QVERIFY(!QFileInfo::exists(one->path() + u"Secret"_s));
        QVERIFY(QFileInfo::exists(one->path() + u"Full/f.txt"_s));
        QCOMPARE(_f.server->request("PROPFIND", _f.davUrl(u"One/Secret/"_s), {}, { { "Depth", "0" } }).status, 207);

        // The second folder was blocked the same way (as a run meets an encrypted folder it cannot read).
        two->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Hidden/"_s, u"Other/"_s });
        two->journalDb()->setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, { u"Hidden/"_s });

        // Set up again while the first folder syncs: both are freed, the first once its run has ended.
        QVERIFY(_f.startHeldSync(one, u"/One"_s));
        QSignalSpy oneFinished(one, &Folder::syncFinished);
        auto log = std::make_shared<E2eTest::ScriptedPrompt::Log>();
        e2e->setPrompt(std::make_unique<E2eTest::ScriptedPrompt>(
            std::deque<std::optional<QString>> { mnemonic }, std::deque<std::optional<QString>> {}, log));
        for (auto *button : page->findChildren<QPushButton *>()) {
            if (button->text() == u"Set up encryption"_s && button->isVisible()) {
                button->click();
                break;
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), waitMs);
        QCOMPARE(log->passphraseQuestions, 1);
        QTRY_COMPARE(two->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { u"Other/"_s });
        QVERIFY(two->journalDb()
                    ->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok)
                    .isEmpty());
        // The run may have ended while the lines above waited.
        QTRY_VERIFY_WITH_TIMEOUT(!oneFinished.isEmpty(), waitMs);
        QTRY_VERIFY(one->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(_f.sync(one));
        QCOMPARE(SettingsTest::readFile(one->path() + u"Secret/plain.txt"_s), QByteArray("secret words"));
    }

    // An encrypted folder met by a run while this device lacks the identity (the keyring was empty at the start):
    // nothing of it goes, an edit made meanwhile stays; once the identity is there again, the folder syncs and
    // the edit reaches the server.
    void encryptedFolderWaitsForTheIdentity()
    {
        QVERIFY(E2eTest::enableServerE2ee(*_f.server));
        QVERIFY(_f.mkdir(u"One"_s) && _f.mkdir(u"One/Secret"_s));
        auto *account = _f.addAccount();
        account->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto *e2e = account->account()->e2e();
        auto *one = _f.addFolder(account, u"one"_s, u"/One"_s);
        QVERIFY(_f.sync(one));
        _f.folderMan->setSyncEnabled(false);

        QSignalSpy initialized(e2e, &ClientSideEncryption::initializationFinished);
        auto page = showPage(account);
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        clickSetUpEncryption(*page);
        QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), waitMs);
        const auto mnemonic = e2e->getMnemonic();
        QTRY_VERIFY(QApplication::activeModalWidget());
        QApplication::activeModalWidget()->close();
        auto *model = page->model();
        const auto secret = [&] { return model->infoForIndex(model->indexForPath(one, u"Secret"_s)); };
        QTRY_VERIFY_WITH_TIMEOUT(secret() && !secret()->_fileId.isEmpty(), waitMs);
        QMetaObject::invokeMethod(
            page.get(), "slotMarkSubfolderEncrypted", Q_ARG(Quarn::FolderStatusModel::SubFolderInfo *, secret()));
        QTRY_VERIFY_WITH_TIMEOUT(secret() && secret()->_isEncrypted, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!one->isSyncRunning(), waitMs);
        QVERIFY(SettingsTest::writeFile(one->path() + u"Secret/plain.txt"_s, "secret words"));
        QVERIFY(_f.sync(one));
        _f.folderMan->setSyncEnabled(false);
        // The size of the one file's ciphertext on the server.
        const auto storedSize = [&] {
            const auto listing
                = _f.server->request("PROPFIND", _f.davUrl(u"One/Secret/"_s), {}, { { "Depth", "1" } });
            // The folder's own answer first, then the file's.
            const QByteArray response("<d:response>");
            const auto first = listing.body.indexOf(response);
            const auto second = first < 0 ? -1 : listing.body.indexOf(response, first + response.size());
            if (second < 0 || listing.body.indexOf(response, second + response.size()) >= 0) {
                return qint64(-1);
            }
            const QByteArray tag("<d:getcontentlength>");
            const auto at = listing.body.indexOf(tag, second);
            return at < 0 ? qint64(-1) : listing.body.mid(at + tag.size()).split('<').first().toLongLong();
        };
        const auto sizeBefore = storedSize();
        QVERIFY(sizeBefore > 0);

        // The identity is gone from this device; an edit is made meanwhile, and a run meets the folder.
        QVERIFY(QMetaObject::invokeMethod(e2e, "setMnemonic", Q_ARG(QString, QString())));
        QVERIFY(!e2e->isInitialized());
        QVERIFY(SettingsTest::writeFile(one->path() + u"Secret/plain.txt"_s, "secret words, and some more"));
        QVERIFY(_f.sync(one));
        _f.folderMan->setSyncEnabled(false);
        QCOMPARE(SettingsTest::readFile(one->path() + u"Secret/plain.txt"_s), QByteArray("secret words, and some more"));
        bool ok = false;
        QCOMPARE(one->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QCOMPARE(storedSize(), sizeBefore);

        // Unlocked again: the folder syncs, and the edit goes up.
        auto log = std::make_shared<E2eTest::ScriptedPrompt::Log>();
        e2e->setPrompt(std::make_unique<E2eTest::ScriptedPrompt>(
            std::deque<std::optional<QString>> { mnemonic }, std::deque<std::optional<QString>> {}, log));
        _f.folderMan->setSyncEnabled(true);
        QMetaObject::invokeMethod(page.get(), "slotE2eEncryptionGenerateKeys");
        QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            one->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok)
                .isEmpty(),
            waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(storedSize(), sizeBefore + 15, waitMs);
        QCOMPARE(SettingsTest::readFile(one->path() + u"Secret/plain.txt"_s), QByteArray("secret words, and some more"));
    }

    // "Encrypt" chosen after the tree was rebuilt under the open menu (a run, a new big folder, the end of the
    // encryption set-up do that) acts on the subfolder the menu was opened for, found again by its path, even when
    // another folder took its row; when that subfolder is gone, nothing is asked and nothing is encrypted.
    void encryptAfterTreeRebuilt_data()
    {
        QTest::addColumn<bool>("gone");
        QTest::newRow("another folder took its row") << false;
        QTest::newRow("the subfolder is gone") << true;
    }

    void encryptAfterTreeRebuilt()
    {
        QFETCH(bool, gone);
        QVERIFY(E2eTest::enableServerE2ee(*_f.server));
        QVERIFY(_f.mkdir(u"One"_s) && _f.mkdir(u"One/Secret"_s));
        auto *account = _f.addAccount();
        account->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        auto *e2e = account->account()->e2e();
        auto *one = _f.addFolder(account, u"one"_s, u"/One"_s);
        QVERIFY(_f.sync(one));
        _f.folderMan->setSyncEnabled(false);

        QSignalSpy initialized(e2e, &ClientSideEncryption::initializationFinished);
        auto page = showPage(account);
        QTRY_COMPARE_WITH_TIMEOUT(initialized.count(), 1, waitMs);
        clickSetUpEncryption(*page);
        QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), waitMs);
        QTRY_VERIFY(QApplication::activeModalWidget());
        QApplication::activeModalWidget()->close();
        auto *model = page->model();
        const auto node = [&](const QString &name) { return model->infoForIndex(model->indexForPath(one, name)); };
        QTRY_VERIFY_WITH_TIMEOUT(node(u"Secret"_s) && !node(u"Secret"_s)->_fileId.isEmpty(), waitMs);
        QCOMPARE(model->indexForPath(one, u"Secret"_s).row(), 0);

        _f.asked.clear();
        QStringList seen;
        bool relisted = false;
        bool changed = false;
        QTimer::singleShot(0, page.get(), [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                return;
            }
            seen = entries(menu);
            if (auto *encrypt = actionNamed(menu, u"Encrypt"_s)) {
                // While the menu is open a folder comes first on the server, or the subfolder goes (the request
                // waits in an event loop of its own: only now, with the menu made for the old node), and the tree
                // is rebuilt and listed again; the old nodes are freed.
                changed = gone ? _f.server->request("DELETE", _f.davUrl(u"One/Secret"_s)).status == 204
                               : _f.mkdir(u"One/Aaa"_s);
                model->resetFolders();
                relisted = QTest::qWaitFor(
                    [&] {
                        return gone ? listed(*page, folderRow(*page, u"one"_s)) && !node(u"Secret"_s)
                                    : node(u"Aaa"_s) != nullptr;
                    },
                    waitMs);
                if (relisted) {
                    encrypt->trigger();
                }
            }
            menu->close();
        });
        QMetaObject::invokeMethod(page.get(), "slotSubfolderContextMenuRequested",
            Q_ARG(QModelIndex, model->indexForPath(one, u"Secret"_s)), Q_ARG(QPoint, QPoint()));
        QVERIFY2(seen.contains(u"Encrypt"_s), qPrintable(seen.join(u", "_s)));
        QVERIFY(changed);
        QVERIFY(relisted);

        if (gone) {
            QVERIFY(_f.asked.isEmpty());
            QVERIFY(!page->findChild<EncryptFolderJob *>());
            return;
        }
        QTRY_COMPARE(_f.asked.size(), 1);
        QCOMPARE(_f.asked.constFirst().text, u"End-to-end Encryption"_s);
        QTRY_VERIFY_WITH_TIMEOUT(node(u"Secret"_s) && node(u"Secret"_s)->_isEncrypted, waitMs);
        QVERIFY(node(u"Aaa"_s));
        QVERIFY(!node(u"Aaa"_s)->_isEncrypted);
    }

    void bigFolderNotice()
    {
        QVERIFY(_f.mkdir(u"Big & co"_s) && _f.mkdir(u"Gone"_s));
        auto *account = _f.addAccount();
        auto *folder = _f.addFolder(account, u"root"_s);
        auto *journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, { u"Big & co/"_s, u"Gone/"_s });
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Big & co/"_s });
        auto page = showPage(account);
        const auto row = folderRow(*page, u"root"_s);
        waitForListing(*page, row, 2);

        auto *notice = SettingsTest::child<QLabel>(*page, "selectiveSyncNotification");
        QTRY_VERIFY(SettingsTest::child<QWidget>(*page, "bigFolderUi")->isVisible());
        QTextDocument document;
        document.setHtml(notice->text());
        QCOMPARE(document.toPlainText().replace(QChar::LineSeparator, u'\n'),
            u"There are folders that were not synchronized because they are too big or external storages: Big & co\n"
            "There are folders that have grown in size beyond 500MB: Gone"_s);
        QVERIFY(notice->text().contains(u"<a href=\"Big &amp; co?folder=root\">Big &amp; co</a>"_s));

        // The link as the label hands it on a click selects the row.
        QStringList links;
        for (auto block = document.begin(); block != document.end(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor()) {
                    links << it.fragment().charFormat().anchorHref();
                }
            }
        }
        QCOMPARE(links, (QStringList { u"Big & co?folder=root"_s, u"Gone?folder=root"_s }));
        page->folderList()->collapse(row);
        Q_EMIT notice->linkActivated(links.constFirst());
        QCOMPARE(page->folderList()->currentIndex(), page->model()->indexForPath(folder, u"Big & co"_s));
        QVERIFY(page->folderList()->isExpanded(row));
    }
};

QTEST_MAIN(TestAccountSettingsFolders)
#include "testaccountsettingsfolders.moc"
