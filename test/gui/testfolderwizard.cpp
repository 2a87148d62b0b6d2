// The add-folder wizard against the test server: the local folder and its checks, the lazily listed server tree
// with encrypted folders, typed paths and folder creation (request log), listing failures, server folders that
// an existing connection of the account already syncs, and the answers the wizard hands to its opener.
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "folderwizard.h"
#include "lscoljob.h"
#include "selectivesyncdialog.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "vfs.h"
#include "vfs_p.h"

#include "davjobtestutils.h"
#include "settingstestutils.h"

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

using namespace Quarn;
using namespace DavJobTest;
using namespace Qt::StringLiterals;

namespace {

// Walks depth first and puts two blanks before each path per level, so one list compare checks
// order, nesting and paths together: the root gives "/", its child gives "  Docs", and a
// grandchild would give "    Photos/2024", since each item holds its whole path and not just its
// name. The item must not be null.
QStringList treeLines(QTreeWidgetItem *item, int depth = 0)
{
    QStringList lines { QString(depth * 2, u' ') + item->data(0, Qt::UserRole).toString() };
    for (int i = 0; i < item->childCount(); ++i) {
        lines += treeLines(item->child(i), depth + 1);
    }
    return lines;
}

// Searches breadth first by the path kept in Qt::UserRole. The root is stored as "/", while the
// paths below it have no leading slash, so callers ask for "Photos/2024" and not "/Photos/2024".
// Returns null for a path the tree doesn't hold yet, which lets the tests poll it with QTRY_VERIFY
// while a listing is under way.
QTreeWidgetItem *itemAt(QTreeWidget *tree, const QString &path)
{
    QList<QTreeWidgetItem *> pending { tree->topLevelItem(0) };
    while (!pending.isEmpty()) {
        auto *item = pending.takeFirst();
        if (!item) {
            // An empty tree has no top-level item, so the first entry is null; it is skipped and
            // the search ends with null.
            continue;
        }
        if (item->data(0, Qt::UserRole).toString() == path) {
            return item;
        }
        for (int i = 0; i < item->childCount(); ++i) {
            pending << item->child(i);
        }
    }
    return nullptr;
}

// Filters the request log by HTTP method and cuts off the DAV root of the test user, so
// "/remote.php/dav/files/alice/Photos/2024" becomes "/Photos/2024" and a request for
// "/remote.php/dav/files/alice/" becomes "/". Repeated requests stay in the list, so a compare
// with a one-entry list also proves that there was a single request.
QStringList requestsOf(BrelmontTestServer &server, const QString &method)
{
    QStringList paths;
    for (const auto &entry : requestsTo(server, u"/remote.php/dav/files/alice"_s)) {
        if (entry.value(u"method"_s).toString() == method) {
            paths
                << entry.value(u"decoded_path"_s).toString().mid(QStringLiteral("/remote.php/dav/files/alice").size());
        }
    }
    return paths;
}

} // namespace

// Qt Test calls initTestCase once, then init, the test and cleanup for each data row, then
// cleanupTestCase. Server, account states and local directory are shared by all tests: init resets
// the server's content and cleanup removes the connections, but local folders stay on disk between
// tests.
class TestFolderWizard : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // Parent of the local folders the tests choose. It isn't emptied between tests, so a name such
    // as "new" may already exist when a later row asks for it.
    QTemporaryDir _local;
    std::unique_ptr<BrelmontTestServer> _server;
    // The account the wizards are opened for. Its connections are the ones that limit what can be
    // chosen; those of _otherAccountState are there to show that they don't.
    QExplicitlySharedDataPointer<ManualAccountState> _accountState;
    QExplicitlySharedDataPointer<ManualAccountState> _otherAccountState;
    // Collects prompts over the whole run, so a test compares the count with the one it took
    // before its own action, not with zero.
    RecordedPrompts _prompts;

    // A wizard whose folder chooser answers with the given folders in turn (then cancels), on its server page.
    std::unique_ptr<FolderWizard> wizardOnServerPage(const QString &localFolder)
    {
        // The chooser has to be set before show(), because the first page opens it by itself. It
        // gives back the same folder each time it is asked.
        auto wizard = std::make_unique<FolderWizard>(_accountState->account(), FolderMan::instance());
        wizard->setDirectoryChooser([localFolder](QWidget *, const QString &, const QString &) { return localFolder; });
        wizard->show();
        // The QTRY_ macros leave a function with a plain return, which a function with a result
        // can't use, so this waits with qWaitFor. On a timeout it prints a warning and returns the
        // wizard as it stands; the checks of the calling test then decide.
        if (!QTest::qWaitFor([&] { return wizard->currentPage()->isComplete(); })) {
            qWarning() << "the local page is not complete";
            return wizard;
        }
        wizard->next();
        // The page is checked first, so no time is spent waiting for a tree if next() didn't reach
        // the server page. The wait ends as soon as the tree has its root item.
        if (wizard->currentId() != FolderWizard::Page_Target
            || !QTest::qWaitFor([&] { return tree(*wizard)->topLevelItemCount() > 0; })) {
            qWarning() << "the server page was not listed";
        }
        return wizard;
    }

    static QTreeWidget *tree(QWidget &wizard) { return SettingsTest::child<QTreeWidget>(wizard, "folderTreeWidget"); }
    static QLineEdit *entry(QWidget &wizard) { return SettingsTest::child<QLineEdit>(wizard, "folderEntry"); }
    // Searches below the server page only, because the local folder page has a label named
    // "warnLabel" too, and a search from the wizard could return that one.
    static QLabel *remoteWarning(QWidget &wizard)
    {
        return wizard.findChild<QWidget *>(u"FolderWizardTargetPage"_s)->findChild<QLabel *>(u"warnLabel"_s);
    }

    // Makes missing parents as well, as for "synced/sub", and leaves a folder that already exists
    // as it is, so tests can call it again with the same name.
    QString newLocalFolder(const QString &name)
    {
        const auto path = _local.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // An existing connection of the account, in a local folder of that name, that never runs.
    Folder *addPausedFolder(AccountState &state, const QString &alias, const QString &serverPath)
    {
        // The alias doubles as the name of the local folder, so two connections in one test need
        // different aliases. The folder manager keeps the folder; the pointer is good until
        // cleanup() unloads it.
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = newLocalFolder(alias);
        definition.targetPath = serverPath;
        definition.paused = true;
        return FolderMan::instance()->addFolder(&state, definition);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The temporary home is set up before the folder manager is created and before any test
        // opens the configuration file.
        QVERIFY(SettingsTest::useTemporaryHome(_home));
        // The program's folder manager exists before any window asks for it.
        QVERIFY(FolderMan::createInstance());
        // The server has to be running before the account state is made, since the account is
        // built from the server's URL.
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _accountState = new ManualAccountState(makeAccount(_server->url()));
        // The ".invalid" top-level domain is reserved and never resolves, so this account can't
        // reach a server. It only has to own a connection.
        _otherAccountState = new ManualAccountState(makeAccount(QUrl(u"http://other.invalid/"_s)));
    }

    // Runs before the members are destroyed, so no folder outlives the account states and the
    // local directory it uses.
    void cleanupTestCase() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    // Runs before every data row too, so a folder created on the server, or one marked as
    // encrypted, doesn't carry over to the next row.
    void init()
    {
        QVERIFY(_server->reset());
        const QDir files(QDir(_server->dataDir()).filePath(u"alice/files"_s));
        // Made directly in the server's data directory, without requests. "Photos" and "Vaultish"
        // each have a folder inside, "Docs" and "Vault" have none, and "Vaultish" begins with the
        // whole name of "Vault", which shows whether paths are compared by whole names.
        for (const auto &dir : { "Photos/2024", "Docs", "Vault", "Vaultish/Inner" }) {
            QVERIFY(files.mkpath(QString::fromUtf8(dir)));
        }
        QVERIFY(_server->clearRequests());
    }

    // Without this the connection of one row would still block server folders in the next. It runs
    // after a failed test as well, and by then the wizard, a local of the test, is already gone.
    void cleanup() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    // Cancelling the chooser, the one that opens by itself or a later one, closes the chooser only: the wizard stays
    // on its page as it was.
    void folderChooser()
    {
        // A null string is what a cancelled chooser returns. The lambdas hold this list by
        // reference, so it is declared before the wizards and outlives them.
        QStringList answers { QString() };
        int asked = 0;
        FolderWizard wizard(_accountState->account(), FolderMan::instance());
        wizard.setDirectoryChooser([&](QWidget *, const QString &title, const QString &) {
            if (title != QLatin1String("Select the source folder")) {
                qWarning() << "unexpected title" << title;
            }
            ++asked;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        wizard.show();
        QTRY_COMPARE(asked, 1);
        // Lets events that are still queued after the chooser's answer run first, so that a late
        // close of the wizard would be counted in the next line.
        QCoreApplication::processEvents();
        QCOMPARE(rejected.count(), 0);
        QVERIFY(wizard.isVisible());
        QCOMPARE(SettingsTest::child<QLineEdit>(wizard, "localFolderLineEdit")->text(), QString());
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());

        const auto chosen = newLocalFolder(u"chosen"_s);
        FolderWizard second(_accountState->account(), FolderMan::instance());
        // The first answer goes to the chooser that opens by itself, the second, a cancel, to the
        // click on the button below.
        answers = { chosen, QString() };
        second.setDirectoryChooser([&](QWidget *, const QString &, const QString &) {
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
        QSignalSpy secondRejected(&second, &QDialog::rejected);
        second.show();
        auto *edit = SettingsTest::child<QLineEdit>(second, "localFolderLineEdit");
        // The first choice has to arrive before the button is clicked; otherwise the click could
        // take the answer meant for the opening chooser. After the cancel the field must still
        // hold that first choice.
        QTRY_COMPARE(edit->text(), chosen);
        SettingsTest::child<QPushButton>(second, "localFolderChooseBtn")->click();
        QCOMPARE(edit->text(), chosen);
        QCOMPARE(secondRejected.count(), 0);
        QVERIFY(second.currentPage()->isComplete());
    }

    // A folder not made yet, in one that exists, is a good choice: the opener makes it with the connection.
    void folderToBeMade()
    {
        // Two levels are missing here: neither "not made yet" nor "below" exists, and the nearest
        // existing folder is the temporary directory itself.
        const auto path = _local.filePath(u"not made yet/below"_s);
        FolderWizard wizard(_accountState->account(), FolderMan::instance());
        wizard.setDirectoryChooser([path](QWidget *, const QString &, const QString &) { return path; });
        wizard.show();
        QTRY_COMPARE(SettingsTest::child<QLineEdit>(wizard, "localFolderLineEdit")->text(), path);
        QVERIFY(wizard.currentPage()->isComplete());
        QVERIFY(wizard.currentPage()->findChild<QLabel *>(u"warnLabel"_s)->isHidden());
        // Accepting the path must not create it: the page only judges the choice.
        QVERIFY(!QFileInfo::exists(path));
    }

    // A local folder that cannot be a new sync folder keeps Next disabled and says why.
    void localFolderChecks_data()
    {
        // "relative" is a path below the temporary directory, and "message" is a part of the
        // expected warning, since the full text may hold more than that.
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("message");
        QTest::newRow("a file") << u"file.txt"_s << u"isn't a folder"_s;
        QTest::newRow("a sync root") << u"synced"_s << u"is already being used as a sync folder"_s;
        QTest::newRow("inside a sync root")
            << u"synced/sub"_s << u"already contained in a folder used as a sync folder"_s;
        // "chosen/../synced/sub" is the same place as "synced/sub", but as plain text it doesn't
        // begin with the path of the sync root. The row passes only if the path is resolved before
        // it is compared.
        QTest::newRow("dot-dot into a sync root")
            << u"chosen/../synced/sub"_s << u"already contained in a folder used as a sync folder"_s;
    }
    void localFolderChecks()
    {
        QFETCH(QString, relative);
        QFETCH(QString, message);
        // Each row gets the whole set: the file, the plain folder "chosen", and "synced" with a
        // folder inside it, which then becomes the sync root of a paused connection.
        QVERIFY(SettingsTest::writeFile(_local.filePath(u"file.txt"_s), "x"));
        newLocalFolder(u"chosen"_s);
        newLocalFolder(u"synced/sub"_s);
        QVERIFY(addPausedFolder(*_accountState, u"synced"_s, u"/Docs"_s));

        FolderWizard wizard(_accountState->account(), FolderMan::instance());
        // Joined by hand so that the ".." of the last row reaches the wizard unchanged; the field
        // must then show exactly this text.
        const auto path = _local.path() + u'/' + relative;
        wizard.setDirectoryChooser([path](QWidget *, const QString &, const QString &) { return path; });
        wizard.show();
        QTRY_COMPARE(SettingsTest::child<QLineEdit>(wizard, "localFolderLineEdit")->text(), path);
        auto *warning = wizard.currentPage()->findChild<QLabel *>(u"warnLabel"_s);
        // isHidden() looks at the label's own state, whether or not its parents are on screen.
        QVERIFY(!warning->isHidden());
        QVERIFY2(warning->text().contains(message), qPrintable(warning->text()));
        QVERIFY(!wizard.currentPage()->isComplete());
    }

    // The root listing, expansions, encrypted folders and a second identical reply.
    void serverTree()
    {
        // The encryption endpoint is addressed by the numeric file id and not by the path, so the
        // id of "Vault" is asked for first, with depth 0 for the folder alone.
        const auto propfind = _server->request("PROPFIND", _server->davUrl().resolved(QUrl(u"Vault"_s)),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">"
            "<d:prop><kq:fileid/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        const auto fileId = QRegularExpression(u"fileid>(\\d+)<"_s).match(QString::fromUtf8(propfind.body)).captured(1);
        QCOMPARE(
            _server
                ->request("PUT", _server->url(u"/ocs/v2.php/apps/end_to_end_encryption/api/v1/encrypted/"_s + fileId),
                    {}, { { "OCS-APIRequest", "true" } })
                .status,
            200);
        // Gives the encrypted folder a child on the server. Without it, the later check that
        // nothing shows below "Vault" would pass for any empty folder.
        QVERIFY(QDir(QDir(_server->dataDir()).filePath(u"alice/files"_s)).mkpath(u"Vault/Secret"_s));
        // Drops the requests made by this setup; the PROPFIND for "Vault" would otherwise appear
        // in the list that must hold nothing but the root.
        QVERIFY(_server->clearRequests());

        auto wizard = wizardOnServerPage(newLocalFolder(u"new"_s));
        auto *folders = tree(*wizard);
        QCOMPARE(folders->topLevelItem(0)->text(0), Theme::instance()->appNameGUI());
        // "2024" and "Inner" are absent because a listing goes one level deep; they come only when
        // their parent is expanded.
        QCOMPARE(treeLines(folders->topLevelItem(0)),
            (QStringList { u"/"_s, u"  Docs"_s, u"  Photos"_s, u"  Vault"_s, u"  Vaultish"_s }));
        // only the root was listed (the root item opening lists it once more)
        auto listed = requestsOf(*_server, u"PROPFIND"_s);
        listed.removeDuplicates();
        QCOMPARE(listed, QStringList { u"/"_s });

        for (const auto &path : { u"Photos"_s, u"Vault"_s, u"Vaultish"_s }) {
            // Expanding an item is what starts its listing, so the three replies arrive later and
            // in no fixed order.
            itemAt(folders, path)->setExpanded(true);
        }
        QTRY_VERIFY(itemAt(folders, u"Photos/2024"_s) && itemAt(folders, u"Vaultish/Inner"_s));
        QTRY_VERIFY(requestsOf(*_server, u"PROPFIND"_s).contains(u"/Vault"_s));
        // the listing of Vault has been handled (its arrow goes with it): nothing below it shows
        QTRY_COMPARE(
            itemAt(folders, u"Vault"_s)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        // "Secret" exists on the server, so zero children here means that the folders inside an
        // encrypted one were held back.
        QCOMPARE(itemAt(folders, u"Vault"_s)->childCount(), 0);
        // A folder not yet listed offers its arrow; once listed, one with nothing below shows none, one with
        // folders keeps it.
        QCOMPARE(itemAt(folders, u"Docs"_s)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        QCOMPARE(itemAt(folders, u"Vault"_s)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        QCOMPARE(itemAt(folders, u"Photos"_s)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        // The policy of "Photos" is the same as that of "Vault", and its arrow stays only because
        // it has a child.
        QVERIFY(itemAt(folders, u"Photos"_s)->childCount() > 0);
        QCOMPARE(itemAt(folders, u"Vaultish/Inner"_s)->toolTip(0), u"Vaultish/Inner"_s);

        auto *create = SettingsTest::child<QPushButton>(*wizard, "addFolderButton");
        // An encrypted folder can be selected and its path goes to the entry field, but no folder
        // can be created in it. "Vaultish" next to it shows that this isn't decided by the
        // beginning of the name.
        folders->setCurrentItem(itemAt(folders, u"Vault"_s));
        QVERIFY(!create->isEnabled());
        QCOMPARE(entry(*wizard)->text(), u"/Vault"_s);
        folders->setCurrentItem(itemAt(folders, u"Vaultish"_s));
        QVERIFY(create->isEnabled());

        // typing a path the tree holds selects it at once, without a listing
        _server->clearRequests();
        entry(*wizard)->clear();
        // The keys arrive one by one, so the text passes through "Photos" before it reaches
        // "Photos/2024". It is typed without a leading slash, and the targetPath property still
        // gives "/Photos/2024".
        QTest::keyClicks(entry(*wizard), u"Photos/2024"_s);
        QCOMPARE(folders->currentItem(), itemAt(folders, u"Photos/2024"_s));
        QVERIFY(wizard->currentPage()->isComplete());
        QCOMPARE(wizard->property("targetPath").toString(), u"/Photos/2024"_s);

        // a path the tree does not hold is listed after the pause; a missing folder is no error
        QTest::keyClicks(entry(*wizard), u"/New"_s);
        // The typed text is now "Photos/2024/New", which no item holds, so the selection is
        // cleared at once and the page is incomplete until the path is known.
        QCOMPARE(folders->currentItem(), nullptr);
        QVERIFY(!wizard->currentPage()->isComplete());
        // The list must hold this one entry: the keys come faster than the pause, so the states in
        // between, such as "Photos/2024/N", aren't requested.
        QTRY_COMPARE(requestsOf(*_server, u"PROPFIND"_s), QStringList { u"/Photos/2024/New"_s });
        // the listing has been handled once its job is gone
        QTRY_VERIFY(wizard->findChildren<LsColJob *>().isEmpty());
        // Checked only after the job has gone, since a hidden frame before the reply would prove
        // nothing.
        QVERIFY(SettingsTest::child<QFrame>(*wizard, "warnFrame")->isHidden());

        // A listed folder with nothing below shows no arrow.
        QCOMPARE(itemAt(folders, u"Photos/2024"_s)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        // Selecting this folder by typing didn't list it, so it still offered its arrow; expanding
        // it fetches the empty listing that takes the arrow away.
        itemAt(folders, u"Photos/2024"_s)->setExpanded(true);
        QTRY_COMPARE(itemAt(folders, u"Photos/2024"_s)->childIndicatorPolicy(),
            QTreeWidgetItem::DontShowIndicatorWhenChildless);
        QCOMPARE(itemAt(folders, u"Photos/2024"_s)->childCount(), 0);
    }

    // "Create folder" makes the folder with MKCOL below the chosen one and selects it; names that would land
    // elsewhere are refused without a request.
    void createFolder_data()
    {
        // "parent" is the path as the tree holds it, "name" is what is typed into the dialog, and
        // "created" is the expected server path. An empty "created" means that the name must be
        // refused.
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("created");
        QTest::newRow("below the root") << u"/"_s << u"Fresh"_s << u"/Fresh"_s;
        // Blanks and a percent sign need encoding in the request URL. An encoding left out or done
        // twice would give another name in the log or on the server's disk.
        QTest::newRow("blanks and percent") << u"Photos"_s << u"My 100% folder"_s << u"/Photos/My 100% folder"_s;
        // "a/b" names a folder inside another one, and ".." in the next row would lead out of
        // "Photos" to its parent.
        QTest::newRow("a slash") << u"Photos"_s << u"a/b"_s << QString();
        QTest::newRow("dot-dot") << u"Photos"_s << u".."_s << QString();
        QTest::newRow("empty") << u"Photos"_s << QString() << QString();
    }
    void createFolder()
    {
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QFETCH(QString, created);

        auto wizard = wizardOnServerPage(newLocalFolder(u"new"_s));
        auto *folders = tree(*wizard);
        folders->setCurrentItem(itemAt(folders, parent));
        // The listings made so far are dropped; what is logged from here on comes from the dialog.
        _server->clearRequests();
        SettingsTest::child<QPushButton>(*wizard, "addFolderButton")->click();
        // The dialog is found right after click() returns, so it has to be opened without
        // blocking; a nested event loop would keep the test from getting here.
        auto *dialog = wizard->findChild<QInputDialog *>(u"createRemoteFolderDialog"_s);
        QVERIFY(dialog);
        QVERIFY(dialog->labelText().contains(u"\"%1\""_s.arg(parent)));
        dialog->setTextValue(name);
        dialog->accept();

        if (created.isEmpty()) {
            // Checked without a wait: a refused name leaves the log without a MKCOL and the
            // selection on the parent.
            QCOMPARE(requestsOf(*_server, u"MKCOL"_s), QStringList());
            QCOMPARE(folders->currentItem(), itemAt(folders, parent));
            return;
        }
        QTRY_COMPARE(requestsOf(*_server, u"MKCOL"_s), QStringList { created });
        // The server logs a request as it arrives; the folder is there once its answer came, which the wizard shows
        // by choosing it.
        QTRY_VERIFY(
            folders->currentItem() && folders->currentItem()->data(0, Qt::UserRole).toString() == created.mid(1));
        // "created" starts with a slash, so it can be joined to the files directory as it is,
        // while the tree's own paths have none, which is why mid(1) is used for the compare above:
        // "/Photos/My 100% folder" becomes "Photos/My 100% folder".
        QVERIFY(QFileInfo(QDir(_server->dataDir()).filePath(u"alice/files"_s + created)).isDir());
        QCOMPARE(entry(*wizard)->text(), created);
        QVERIFY(remoteWarning(*wizard)->text().contains(u"successfully created"_s));
    }

    void listingFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The two rows fail at different points: one with the HTTP status, the other with the 207
        // status of a good listing but a body that can't be parsed as XML.
        QTest::newRow("server error") << 500 << QByteArray();
        QTest::newRow("not xml") << 207 << QByteArray("this is not a listing");
    }
    void listingFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The pattern ends after the user's root, with or without a slash, so only the root
        // listing fails. The rule has to be in place before the server page sends its first
        // request.
        QVERIFY(_server->addFault(statusRule(u"PROPFIND"_s, u".*/remote.php/dav/files/alice/?$"_s, status, body,
            { { u"Content-Type"_s, u"application/xml; charset=utf-8"_s } })));

        // Built by hand because wizardOnServerPage() waits for the tree to fill, while this test
        // is about a root listing that fails.
        FolderWizard wizard(_accountState->account(), FolderMan::instance());
        const auto local = newLocalFolder(u"new"_s);
        wizard.setDirectoryChooser([local](QWidget *, const QString &, const QString &) { return local; });
        wizard.show();
        QTRY_VERIFY(wizard.currentPage()->isComplete());
        wizard.next();
        // Only the start of the message is compared, because the part after it depends on the kind
        // of failure.
        QTRY_VERIFY(remoteWarning(wizard)->text().startsWith(u"Failed to list a folder. Error: "_s));
        QVERIFY(!SettingsTest::child<QFrame>(wizard, "warnFrame")->isHidden());
        QVERIFY(!wizard.currentPage()->isComplete());
        QCOMPARE(wizard.currentId(), int(FolderWizard::Page_Target));
    }

    // A server folder of an existing connection of this account, one inside it and one around it cannot be
    // chosen; other accounts' connections do not count, nor does a folder the connection leaves out in its
    // selective sync, nor anything inside such a folder.
    void syncedServerFolders_data()
    {
        // An empty "text" means that the folder can be chosen; otherwise it is the start of the
        // warning, and "label" names the label that shows it. "excluded" is the block list of the
        // connection on /Photos, written relative to that folder and with a closing slash.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("excluded");
        QTest::newRow("the same folder") << u"Photos"_s
                                         << u"Please choose a different location. /Photos/ is already being synced to"_s
                                         << u"warnLabel"_s << QStringList();
        QTest::newRow("inside it") << u"Photos/2024"_s
                                   << u"Please choose a different location. /Photos/2024 lies inside /Photos/, which "
                                      "is already being synced to"_s
                                   << u"warnLabel"_s << QStringList();
        QTest::newRow("around it") << u"/"_s
                                   << u"Please choose a different location. /Photos/ is already being synced to"_s
                                   << u"warnLabel"_s << QStringList();
        QTest::newRow("another account's folder") << u"Docs"_s << QString() << QString() << QStringList();
        QTest::newRow("a sibling with a longer name") << u"Vaultish"_s << QString() << QString() << QStringList();
        // The entry "2024/" belongs to the connection on /Photos and so stands for /Photos/2024,
        // which that connection doesn't sync.
        QTest::newRow("a folder it leaves out")
            << u"Photos/2024"_s << QString() << QString() << QStringList { u"2024/"_s };
        QTest::newRow("inside it, another folder left out")
            << u"Photos/2024"_s
            << u"Please choose a different location. /Photos/2024 lies inside /Photos/, which is already being synced "
               "to"_s
            << u"warnLabel"_s << QStringList { u"2023/"_s };
        // Leaving out a folder inside doesn't free the synced folder itself: /Photos is still the
        // root of the other connection.
        QTest::newRow("the same folder, a folder inside left out")
            << u"Photos"_s << u"Please choose a different location. /Photos/ is already being synced to"_s
            << u"warnLabel"_s << QStringList { u"2024/"_s };
        // As plain text "2024" begins with "20", but "2024/" doesn't begin with "20/". The closing
        // slash keeps an entry from covering longer names.
        QTest::newRow("a name that only begins like the folder left out")
            << u"Photos/2024"_s
            << u"Please choose a different location. /Photos/2024 lies inside /Photos/, which is already being synced "
               "to"_s
            << u"warnLabel"_s << QStringList { u"20/"_s };
    }
    void syncedServerFolders()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, text);
        QFETCH(QString, label);
        QFETCH(QStringList, excluded);

        auto *mine = addPausedFolder(*_accountState, u"mine"_s, u"/Photos"_s);
        QVERIFY(mine);
        // As the account page's selective sync stores what the user unticked.
        mine->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, excluded);
        // Both connections and the block list are in place before the wizard opens, so the server
        // page sees them from the start.
        QVERIFY(addPausedFolder(*_otherAccountState, u"theirs"_s, u"/Docs"_s));

        auto wizard = wizardOnServerPage(newLocalFolder(u"new"_s));
        auto *folders = tree(*wizard);
        // "Photos/2024" appears only after its parent, section 0, "Photos", is expanded. The root
        // also contains a slash, but it is left out here because its section 0 is empty and no
        // item has that path.
        if (chosen.contains(u'/') && chosen != u"/"_s) {
            itemAt(folders, chosen.section(u'/', 0, 0))->setExpanded(true);
        }
        QTRY_VERIFY(itemAt(folders, chosen));
        folders->setCurrentItem(itemAt(folders, chosen));
        const bool complete = wizard->currentPage()->isComplete();
        QCOMPARE(complete, text.isEmpty());
        QCOMPARE(wizard->button(QWizard::NextButton)->isEnabled(), text.isEmpty());
        if (!text.isEmpty()) {
            // Searched inside the warning frame of the server page, so the label of the same name
            // on the local page can't be taken instead.
            auto *shown = SettingsTest::child<QFrame>(*wizard, "warnFrame")->findChild<QLabel *>(label);
            QVERIFY(!shown->isHidden());
            QVERIFY2(shown->text().startsWith(text), qPrintable(shown->text()));
            // The warning must also say where the folder is synced to, which is the local path of
            // the first connection.
            QVERIFY(shown->text().contains(mine->cleanPath()));
        }
    }

    // With the account's whole server synced already, the page says so in its message area as soon as it is
    // shown, naming the folder that syncs it, and again for whatever is chosen; Next stays disabled.
    void wholeAccountSynced()
    {
        auto *whole = addPausedFolder(*_accountState, u"whole"_s, u"/"_s);
        QVERIFY(whole);
        const auto expected
            = u"The whole account is already being synced to %1. Every server folder is synced there "
              "already; to sync one elsewhere, remove that folder sync connection first."_s.arg(whole->cleanPath());

        auto wizard = wizardOnServerPage(newLocalFolder(u"second"_s));
        auto *warning = remoteWarning(*wizard);
        auto *info = SettingsTest::child<QFrame>(*wizard, "warnFrame")->findChild<QLabel *>(u"infoLabel"_s);
        // No folder has been selected by the test yet, so the message has to come from showing the
        // page. Unlike isHidden(), isVisible() also needs the frame around the label to be on
        // screen.
        QVERIFY(warning->isVisible());
        QCOMPARE(warning->text(), expected);
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());

        auto *folders = tree(*wizard);
        QTRY_VERIFY(itemAt(folders, u"Docs"_s));
        folders->setCurrentItem(itemAt(folders, u"Docs"_s));
        QVERIFY(!wizard->currentPage()->isComplete());
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(warning->isVisible());
        QVERIFY(info->isHidden());
        // The text stays the general one after "Docs" is chosen; the message isn't replaced by one
        // about that folder.
        QCOMPARE(warning->text(), expected);
    }

    // With the account's whole server synced but some folders left out there, the page says nothing at first; a
    // folder left out, or one inside it, can be chosen, and any other is refused with the reason.
    void wholeAccountSyncedWithFoldersLeftOut()
    {
        auto *whole = addPausedFolder(*_accountState, u"whole"_s, u"/"_s);
        QVERIFY(whole);
        // This connection starts at the server's root, so the entry is "Photos/" here, where a
        // connection on /Photos would use names relative to itself.
        whole->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Photos/"_s });

        auto wizard = wizardOnServerPage(newLocalFolder(u"second"_s));
        auto *warning = remoteWarning(*wizard);
        QVERIFY(!warning->isVisible());
        auto *folders = tree(*wizard);
        QTRY_VERIFY(itemAt(folders, u"Photos"_s));
        // "Photos" is the entry itself and "Photos/2024" lies inside it; both must be free. The
        // second one isn't in the tree until its parent has been expanded.
        for (const auto &chosen : { u"Photos"_s, u"Photos/2024"_s }) {
            if (chosen.contains(u'/')) {
                itemAt(folders, u"Photos"_s)->setExpanded(true);
                QTRY_VERIFY(itemAt(folders, chosen));
            }
            folders->setCurrentItem(itemAt(folders, chosen));
            QVERIFY2(wizard->currentPage()->isComplete(), qPrintable(chosen));
            QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        }
        // "Docs" isn't in the block list, so the connection on the root still syncs it and the
        // refusal appears now.
        folders->setCurrentItem(itemAt(folders, u"Docs"_s));
        QVERIFY(!wizard->currentPage()->isComplete());
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(warning->isVisible());
        QVERIFY2(warning->text().startsWith(u"The whole account is already being synced to "_s + whole->cleanPath()),
            qPrintable(warning->text()));
    }

    // The selective-sync page shows the chosen folder; Finish hands the block list to the opener.
    void finish_data()
    {
        // The block list is relative to the chosen folder: unticking "2024" with "Photos" chosen
        // gives "2024/", not "Photos/2024/". With the whole account chosen, unticking "Photos"
        // gives "Photos/".
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("rootName");
        QTest::addColumn<QString>("untick");
        QTest::addColumn<QStringList>("blockList");
        QTest::newRow("whole account") << u"/"_s << Theme::instance()->appName() << u"Photos"_s
                                       << QStringList { u"Photos/"_s };
        QTest::newRow("one folder") << u"Photos"_s << u"Photos"_s << u"2024"_s << QStringList { u"2024/"_s };
        // The null name matches no child, so nothing is unticked and the list must come back
        // empty.
        QTest::newRow("everything") << u"Photos"_s << u"Photos"_s << QString() << QStringList();
    }
    void finish()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, rootName);
        QFETCH(QString, untick);
        QFETCH(QStringList, blockList);

        const auto local = newLocalFolder(u"new"_s);
        auto wizard = wizardOnServerPage(local);
        auto *folders = tree(*wizard);
        folders->setCurrentItem(itemAt(folders, chosen));
        // The property always has the leading slash that the tree's paths lack: "Photos" is
        // expected as "/Photos", while "/" stays as it is.
        QCOMPARE(wizard->property("targetPath").toString(), chosen.startsWith(u'/') ? chosen : u'/' + chosen);
        wizard->next();
        QCOMPARE(wizard->currentId(), int(FolderWizard::Page_SelectiveSync));
        auto *selective = SettingsTest::child<QTreeWidget>(*wizard, "folderTree");
        QTRY_COMPARE(selective->topLevelItemCount(), 1);
        QCOMPARE(selective->topLevelItem(0)->text(0), rootName);
        // A name that isn't found causes no failure in this loop; the compare of the block list
        // further down would show it.
        for (int i = 0; i < selective->topLevelItem(0)->childCount(); ++i) {
            if (selective->topLevelItem(0)->child(i)->text(0) == untick) {
                selective->topLevelItem(0)->child(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        // The box exists only if this machine offers a mode for virtual files, and it may start
        // ticked. It is cleared because no block list is handed over with virtual files.
        if (auto *box = wizard->findChild<QCheckBox *>(u"virtualFilesCheckBox"_s)) {
            box->setChecked(false);
        }

        QSignalSpy accepted(wizard.get(), &QDialog::accepted);
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(wizard->field(u"sourceFolder"_s).toString(), QDir::toNativeSeparators(local));
        QCOMPARE(wizard->property("selectiveSyncBlackList").toStringList(), blockList);
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), false);
    }
    // The virtual-files box stands for the best mode this machine has: no plug-in, no box; the suffix mode is
    // offered unticked and asked for; the cloud-files mode starts ticked and is checked at the folder.
    void virtualFiles_data()
    {
        // "plugins" selects what can be found: nothing, the suffix plug-in alone, or the whole
        // plug-in directory. "box" says whether the check box must exist, "tick" whether the test
        // clicks it, and "optIn" is the text of the button pressed in the question that follows.
        QTest::addColumn<QString>("plugins");
        QTest::addColumn<bool>("box");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("optIn");
        QTest::addColumn<bool>("experimental");
        QTest::addColumn<bool>("fuseDevice"); // whether the FUSE device can be opened
        QTest::newRow("no plug-in") << u"none"_s << false << false << QString() << true << true;
        QTest::newRow("suffix, opted in")
            << u"suffix"_s << true << true << u"Enable experimental placeholder mode"_s << true << true;
        QTest::newRow("suffix, stayed safe") << u"suffix"_s << true << true << u"Stay safe"_s << true << true;
        QTest::newRow("suffix, left unticked") << u"suffix"_s << true << false << QString() << true << true;
        QTest::newRow("suffix, no experimental options") << u"suffix"_s << false << false << QString() << false << true;
        // "tick" is false because this mode starts ticked, and a click would turn it off. The
        // experimental options are off as well, so the box must appear without them.
        QTest::newRow("cloud files") << u"all"_s << true << false << QString() << false << true;
        // A machine that cannot mount is offered no virtual files at all.
        QTest::newRow("cloud files, no FUSE device") << u"all"_s << false << false << QString() << false << false;
    }
    void virtualFiles()
    {
        QFETCH(QString, plugins);
        QFETCH(bool, box);
        QFETCH(bool, tick);
        QFETCH(QString, optIn);
        QFETCH(bool, experimental);
        QFETCH(bool, fuseDevice);
        // Written in every row, so the value of the row before doesn't remain. The temporary
        // QSettings object writes the file when it is destroyed at the end of the statement,
        // before the wizard is built.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(u"showExperimentalOptions"_s, experimental);
        QTemporaryDir noDevice;
        if (!fuseDevice) {
            // Points to a name inside an empty directory, so opening the device fails on machines
            // that do have one as well.
            vfsSetFuseDevicePath(QFile::encodeName(noDevice.filePath(u"fuse"_s)));
        }
        // The check macros return from the middle of the function, so the path is put back by a
        // guard and not by a last line. In rows that didn't change it this sets the usual value
        // again.
        const auto restoreDevice = qScopeGuard([] { vfsSetFuseDevicePath("/dev/fuse"); });
        if (fuseDevice && plugins == u"all"_s && ::access("/dev/fuse", R_OK | W_OK) != 0) {
            QSKIP("This machine cannot mount user-space file systems");
        }

        QTemporaryDir pluginDir;
        const QString allPlugins = QStringLiteral(VFS_PLUGIN_DIR);
        if (plugins == u"suffix"_s) {
            // A link to the one plug-in in a directory of its own keeps the others out of sight.
            // For "none" the directory stays empty.
            QVERIFY(QFile::link(
                allPlugins + u"/vorlansync_vfs_suffix.so"_s, pluginDir.filePath(u"vorlansync_vfs_suffix.so"_s)));
        }
        const auto libraryPaths = QCoreApplication::libraryPaths();
        // Replaces the whole list, so that plug-ins in the usual places aren't found. The mode
        // below has to be read after this, because the expected values are worked out from it.
        QCoreApplication::setLibraryPaths({ plugins == u"all"_s ? allPlugins : pluginDir.path() });
        auto restore = qScopeGuard([&] { QCoreApplication::setLibraryPaths(libraryPaths); });
        const auto mode = bestAvailableVfsMode();

        const auto local = newLocalFolder(u"new"_s);
        auto wizard = wizardOnServerPage(local);
        tree(*wizard)->setCurrentItem(itemAt(tree(*wizard), u"Photos"_s));
        wizard->next();
        auto *checkBox = wizard->findChild<QCheckBox *>(u"virtualFilesCheckBox"_s);
        QCOMPARE(bool(checkBox), box);
        auto *selective = wizard->findChild<SelectiveSyncWidget *>();
        QTRY_COMPARE(SettingsTest::child<QTreeWidget>(*wizard, "folderTree")->topLevelItemCount(), 1);

        bool expectVirtual = false;
        if (checkBox) {
            QCOMPARE(checkBox->text().endsWith(u"(experimental)"_s), mode != Vfs::WindowsCfApi);
            QCOMPARE(checkBox->isChecked(), mode == Vfs::WindowsCfApi);
            // A block list and virtual files exclude each other, so the folder selection is
            // disabled as long as the box is ticked.
            QCOMPARE(selective->isEnabled(), !checkBox->isChecked());
            if (tick) {
                checkBox->click();
                QMessageBox *question = nullptr;
                // The click returns before the question is answered, so the test waits for the
                // message box and then presses the button with the wanted text.
                QTRY_VERIFY((question = wizard->findChild<QMessageBox *>()));
                for (auto *button : question->buttons()) {
                    if (button->text() == optIn) {
                        button->click();
                    }
                }
            }
            expectVirtual = checkBox->isChecked();
            // For the suffix mode only the opt-in button leads to true: "Stay safe" gives false
            // and so does the empty text of the row without a click. The cloud-files mode is true
            // from the start.
            QCOMPARE(expectVirtual, mode == Vfs::WindowsCfApi || optIn == u"Enable experimental placeholder mode"_s);
            QCOMPARE(selective->isEnabled(), !expectVirtual);
        }

        // Without virtual files the location doesn't matter. Otherwise the same folder and mode
        // are checked here directly, so the test expects whichever result this machine's temporary
        // directory gives.
        const bool available = !expectVirtual || bool(Vfs::checkAvailability(local, mode));
        QSignalSpy accepted(wizard.get(), &QDialog::accepted);
        const auto asked = _prompts.asked.size();
        wizard->button(QWizard::FinishButton)->click();
        if (!available) {
            // Finish must not close the wizard when the location can't hold virtual files: it
            // stays on this page and one more prompt appears.
            QCOMPARE(accepted.count(), 0);
            QCOMPARE(wizard->currentId(), int(FolderWizard::Page_SelectiveSync));
            QTRY_COMPARE(_prompts.asked.size(), asked + 1);
            QCOMPARE(_prompts.asked.last().title, u"Virtual files are not supported at the selected location"_s);
            return;
        }
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), expectVirtual);
        // With virtual files the property is an invalid QVariant, which differs from a valid but
        // empty list, the answer when nothing was unticked.
        QCOMPARE(wizard->property("selectiveSyncBlackList").isValid(), !expectVirtual);
    }
    // What the wizard defines, set up as its opener does, downloads the server folder on its first run except the
    // folders left unticked.
    void firstRunDownloadsTheChosenTree()
    {
        const QDir files(QDir(_server->dataDir()).filePath(u"alice/files"_s));
        // Adds a second folder next to "2024", so that one is left out and one is downloaded in
        // the same run. The files are put straight on the server's disk.
        QVERIFY(files.mkpath(u"Photos/2023"_s));
        QVERIFY(SettingsTest::writeFile(files.filePath(u"Photos/top.jpg"_s), "top"));
        QVERIFY(SettingsTest::writeFile(files.filePath(u"Photos/2023/old.jpg"_s), "old"));
        QVERIFY(SettingsTest::writeFile(files.filePath(u"Photos/2024/new.jpg"_s), "new"));
        QVERIFY(SettingsTest::writeFile(files.filePath(u"Docs/d.txt"_s), "doc"));

        // A local folder that no other test uses, so what is found in it after the run was put
        // there by this run.
        const auto local = _local.filePath(u"photos-here"_s);
        QVERIFY(QDir().mkpath(local));
        auto wizard = wizardOnServerPage(local);
        tree(*wizard)->setCurrentItem(itemAt(tree(*wizard), u"Photos"_s));
        wizard->next();
        auto *selective = SettingsTest::child<QTreeWidget>(*wizard, "folderTree");
        QTRY_COMPARE(selective->topLevelItemCount(), 1);
        auto *root = selective->topLevelItem(0);
        // Both folders have to be listed before the loop; if "2023" came later it would stay
        // ticked and be downloaded.
        QTRY_COMPARE(root->childCount(), 2);
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == u"2023"_s) {
                root->child(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        if (auto *box = wizard->findChild<QCheckBox *>(u"virtualFilesCheckBox"_s)) {
            box->setChecked(false);
        }
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(wizard->result(), int(QDialog::Accepted));

        FolderDefinition definition;
        definition.alias = u"wizard"_s;
        // Undoes the native separators that the wizard's field is given in, since the definition
        // here is built with Qt's forward slashes.
        definition.localPath = QDir::fromNativeSeparators(wizard->field(u"sourceFolder"_s).toString());
        definition.targetPath = wizard->property("targetPath").toString();
        // Added paused so that no run can start before the block list is stored; a run without the
        // list would fetch "2023" too.
        definition.paused = true;
        _accountState->set(AccountState::Connected);
        auto *folder = FolderMan::instance()->addFolder(_accountState.data(), definition);
        QVERIFY(folder);
        folder->journalDb()->setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, wizard->property("selectiveSyncBlackList").toStringList());
        // the folder manager runs it, as it runs a folder the opener adds
        QSignalSpy finished(folder, &Folder::syncFinished);
        // The spy is already in place at this point, so the end of the run can't be missed. The
        // folder is unpaused first and scheduled after that.
        folder->setSyncPaused(false);
        FolderMan::instance()->scheduleFolder(folder);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().first().value<SyncResult>().status(), SyncResult::Success);
        QCOMPARE(SettingsTest::readFile(QDir(local).filePath(u"top.jpg"_s)), QByteArray("top"));
        QCOMPARE(SettingsTest::readFile(QDir(local).filePath(u"2024/new.jpg"_s)), QByteArray("new"));
        // Not even an empty "2023" may be left behind: the folder itself is skipped, not just its
        // files.
        QVERIFY(!QFileInfo::exists(QDir(local).filePath(u"2023"_s)));
        QVERIFY(!QFileInfo::exists(QDir(local).filePath(u"d.txt"_s)));
        // The account state is shared with the other tests, which run without a connected account,
        // so it is set back.
        _accountState->set(AccountState::Disconnected);
    }
};

// With Qt Widgets in use this macro creates a QApplication, which the wizard's windows need. The
// moc file is included below because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(TestFolderWizard)
#include "testfolderwizard.moc"
