// The selective-sync tree against the test server: what the first listing ticks for a given block list, the
// block list and size that come back from the user's clicks, lazily loaded branches (request log), encrypted and
// excluded folders, listing failures, and the "Choose What to Sync" dialog.
#include "configfile.h"
#include "selectivesyncdialog.h"
#include "utility.h"

#include "davjobtestutils.h"
#include "settingstestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace Quarn;
using namespace DavJobTest;
using namespace Qt::StringLiterals;

namespace {

// A tree of folders under one item, by name: "A(B C) D" style, for comparing what the user sees.
QString describe(QTreeWidgetItem *item)
{
    const auto state = item->checkState(0) == Qt::Checked ? QStringLiteral("+")
        : item->checkState(0) == Qt::Unchecked            ? QStringLiteral("-")
                                                          : QStringLiteral("~");
    QString text = state + item->text(0);
    if (item->childCount() > 0) {
        QStringList children;
        for (int i = 0; i < item->childCount(); ++i) {
            children << describe(item->child(i));
        }
        text += QLatin1Char('(') + children.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return text;
}

QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &path)
{
    auto *item = tree->topLevelItem(0);
    if (!item || path.isEmpty()) {
        return item;
    }
    for (const auto &part : path.split(QLatin1Char('/'))) {
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; item && i < item->childCount(); ++i) {
            if (item->child(i)->text(0) == part) {
                next = item->child(i);
            }
        }
        item = next;
    }
    return item;
}

// The folders ("A/B/") and files ("A/f:120", a file of 120 bytes) of alice's server space.
bool makeServerTree(BrelmontTestServer &server, const QStringList &entries)
{
    const QDir files(QDir(server.dataDir()).filePath(QStringLiteral("alice/files")));
    for (const auto &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(files.filePath(entry))) {
                return false;
            }
            continue;
        }
        const auto colon = entry.indexOf(QLatin1Char(':'));
        if (!SettingsTest::writeFile(
                files.filePath(entry.left(colon)), QByteArray(entry.mid(colon + 1).toInt(), 'x'))) {
            return false;
        }
    }
    return true;
}

QStringList listedFolders(BrelmontTestServer &server)
{
    QStringList paths;
    for (const auto &entry : requestsTo(server, QStringLiteral("/remote.php/dav/files/alice"))) {
        if (entry.value(QStringLiteral("method")).toString() == QLatin1String("PROPFIND")) {
            paths << entry.value(QStringLiteral("decoded_path"))
                         .toString()
                         .mid(QStringLiteral("/remote.php/dav/files/alice").size());
        }
    }
    return paths;
}

} // namespace

class TestSelectiveSync : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };

    QTemporaryDir _home;
    std::unique_ptr<BrelmontTestServer> _server;
    AccountPtr _account;

    std::unique_ptr<SelectiveSyncWidget> makeWidget(const QString &folder, const QStringList &blockList)
    {
        auto widget = std::make_unique<SelectiveSyncWidget>(_account, &_folderCommands);
        widget->setFolderInfo(folder, QStringLiteral("root"), blockList);
        return widget;
    }

    static QTreeWidget *treeOf(QWidget &widget) { return SettingsTest::child<QTreeWidget>(widget, "folderTree"); }
    static QLabel *loadingOf(QWidget &widget) { return SettingsTest::child<QLabel>(widget, "loadingLabel"); }

    // Waits for the first listing to fill the tree.
    static bool loaded(QWidget &widget)
    {
        return QTest::qWaitFor([&] { return treeOf(widget)->topLevelItemCount() > 0; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(SettingsTest::useTemporaryHome(_home));
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = makeAccount(_server->url());
    }

    void init()
    {
        QVERIFY(_server->reset());
        // the user's exclude list hides one folder name everywhere
        QVERIFY(SettingsTest::writeFile(ConfigFile().excludeFile(ConfigFile::UserScope), "Hidden*\n"));
        QVERIFY(makeServerTree(*_server,
            { u"Photos/2019/"_s, u"Photos/2020/"_s, u"Photos/Hiddenstuff/"_s, u"Photos/p.jpg:100"_s, u"Docs/"_s,
                u"Docs/d.txt:30"_s, u"Music/Live/"_s, u"Music/m.ogg:500"_s, u"Musicals/"_s, u"Musicals/x:7"_s,
                u"top.txt:11"_s, u"HiddenTop/"_s }));
        QVERIFY(_server->clearRequests());
    }

    // What the first listing ticks, and what comes back untouched, for the block list handed in.
    void firstListing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("blockList");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("result");

        QTest::newRow("nothing blocked") << u""_s << QStringList() << u"+root(+Docs +Music +Musicals +Photos)"_s
                                         << QStringList();
        QTest::newRow("everything blocked")
            << u""_s << QStringList { u"/"_s } << u"~root(-Docs -Music -Musicals -Photos)"_s
            << QStringList { u"Docs/"_s, u"Music/"_s, u"Musicals/"_s, u"Photos/"_s };
        QTest::newRow("a folder blocked") << u""_s << QStringList { u"Docs/"_s }
                                          << u"~root(-Docs +Music +Musicals +Photos)"_s << QStringList { u"Docs/"_s };
        // Music is never listed: the old entry stands for its branch, and does not leak into Musicals
        QTest::newRow("unloaded branch") << u""_s << QStringList { u"Music/Live/"_s }
                                         << u"~root(+Docs ~Music +Musicals +Photos)"_s
                                         << QStringList { u"Music/Live/"_s };
        // two unloaded branches whose names start alike keep their own entries, each once
        QTest::newRow("similar names") << u""_s << QStringList { u"Music/Live/"_s, u"Musicals/x/"_s }
                                       << u"~root(+Docs ~Music ~Musicals +Photos)"_s
                                       << QStringList { u"Music/Live/"_s, u"Musicals/x/"_s };
        QTest::newRow("gone from the server")
            << u""_s << QStringList { u"Gone/"_s, u"Docs/"_s } << u"~root(-Docs +Music +Musicals +Photos)"_s
            << QStringList { u"Docs/"_s };
        QTest::newRow("sub folder") << u"Photos"_s << QStringList { u"2019/"_s } << u"~root(-2019 +2020)"_s
                                    << QStringList { u"2019/"_s };
        QTest::newRow("leading slash") << u"/Photos"_s << QStringList { u"/"_s } << u"~root(-2019 -2020)"_s
                                       << QStringList { u"2019/"_s, u"2020/"_s };
    }
    void firstListing()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, blockList);
        QFETCH(QString, tree);
        QFETCH(QStringList, result);

        auto widget = makeWidget(folder, blockList);
        QVERIFY(loaded(*widget));
        QVERIFY(loadingOf(*widget)->isHidden());
        QCOMPARE(describe(treeOf(*widget)->topLevelItem(0)), tree);
        QCOMPARE(widget->createBlackList(), result);
        // one level per request: only the shown folder was listed
        const auto shown = folder.startsWith(u'/') ? folder.mid(1) : folder;
        QCOMPARE(listedFolders(*_server), QStringList { u"/"_s + shown });
    }

    // Expanding a folder lists it; clicks run down through the loaded folders and up to the root.
    void clicksAndExpansion()
    {
        auto widget = makeWidget({}, { u"Photos/2019/"_s });
        QVERIFY(loaded(*widget));
        auto *tree = treeOf(*widget);
        auto *photos = findItem(tree, u"Photos"_s);
        QCOMPARE(photos->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(photos->toolTip(0), QStringLiteral("Photos"));

        photos->setExpanded(true);
        QTRY_COMPARE(photos->childCount(), 2);
        QCOMPARE(describe(photos), QStringLiteral("~Photos(-2019 +2020)"));
        QVERIFY(listedFolders(*_server).contains(QStringLiteral("/Photos")));
        // a second expansion finds the folders by name and keeps the user's choice
        photos->setExpanded(false);
        _server->clearRequests();
        photos->setExpanded(true);
        QTRY_COMPARE(listedFolders(*_server), QStringList { QStringLiteral("/Photos") });
        QTRY_COMPARE(photos->childCount(), 2);
        QCOMPARE(describe(photos), QStringLiteral("~Photos(-2019 +2020)"));

        // A folder whose listing has nothing below shows no arrow once listed; one not yet listed still does.
        auto *year = findItem(tree, u"Photos/2019"_s);
        QCOMPARE(year->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        year->setExpanded(true);
        QTRY_COMPARE(year->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        QCOMPARE(year->childCount(), 0);
        year->setExpanded(false);

        findItem(tree, u"Photos/2019"_s)->setCheckState(0, Qt::Checked);
        QCOMPARE(describe(tree->topLevelItem(0)), QStringLiteral("+root(+Docs +Music +Musicals +Photos(+2019 +2020))"));
        QCOMPARE(widget->createBlackList(), QStringList());

        findItem(tree, u"Photos/2020"_s)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(describe(tree->topLevelItem(0)), QStringLiteral("~root(+Docs +Music +Musicals ~Photos(+2019 -2020))"));
        QCOMPARE(widget->createBlackList(), QStringList { u"Photos/2020/"_s });

        photos->setCheckState(0, Qt::Unchecked);
        QCOMPARE(describe(photos), QStringLiteral("-Photos(-2019 -2020)"));
        QCOMPARE(widget->createBlackList(), QStringList { u"Photos/"_s });

        // the root cannot be unticked: it stands for the files directly in the folder
        tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(describe(tree->topLevelItem(0)), QStringLiteral("~root(-Docs -Music -Musicals -Photos(-2019 -2020))"));
        QCOMPARE(widget->createBlackList(), (QStringList { u"Docs/"_s, u"Music/"_s, u"Musicals/"_s, u"Photos/"_s }));
        QCOMPARE(widget->estimatedSize(), 11);
    }

    // The bytes the choice would download, from the sizes the server gives.
    void estimatedSize()
    {
        auto widget = makeWidget({}, {});
        QVERIFY(loaded(*widget));
        auto *tree = treeOf(*widget);
        QCOMPARE(widget->estimatedSize(), 100 + 30 + 500 + 7 + 11);
        QCOMPARE(findItem(tree, u"Music"_s)->text(1), Utility::octetsToString(500));

        findItem(tree, u"Music"_s)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(widget->estimatedSize(), 100 + 30 + 7 + 11);

        // a branch whose choice depends on folders never listed cannot be told
        auto partial = makeWidget({}, { u"Music/Live/"_s });
        QVERIFY(loaded(*partial));
        QCOMPARE(partial->estimatedSize(), -1);
    }

    void sortBySize()
    {
        auto widget = makeWidget({}, {});
        QVERIFY(loaded(*widget));
        auto *tree = treeOf(*widget);
        auto *root = tree->topLevelItem(0);
        // a folder without a size counts as 0
        findItem(tree, u"Docs"_s)->setData(1, Qt::UserRole, QVariant());
        tree->sortByColumn(1, Qt::AscendingOrder);
        QStringList order;
        for (int i = 0; i < root->childCount(); ++i) {
            order << root->child(i)->text(0);
        }
        QCOMPARE(order, (QStringList { u"Docs"_s, u"Musicals"_s, u"Photos"_s, u"Music"_s }));
    }

    // An encrypted folder is shown and can be chosen, but what lies below it never shows up.
    void encryptedFolder()
    {
        QVERIFY(makeServerTree(*_server, { u"Vault/"_s }));
        const auto propfind = _server->request("PROPFIND", _server->davUrl().resolved(QUrl(u"Vault"_s)),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">"
            "<d:prop><kq:fileid/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        const auto fileId = QRegularExpression(u"fileid>(\\d+)<"_s).match(QString::fromUtf8(propfind.body)).captured(1);
        QVERIFY2(!fileId.isEmpty(), propfind.body.constData());
        const auto flag = _server->request("PUT",
            _server->url(u"/ocs/v2.php/apps/end_to_end_encryption/api/v1/encrypted/"_s + fileId), {},
            { { "OCS-APIRequest", "true" } });
        QCOMPARE(flag.status, 200);
        QVERIFY(makeServerTree(*_server, { u"Vault/Inner/"_s }));

        auto widget = makeWidget({}, {});
        QVERIFY(loaded(*widget));
        auto *vault = findItem(treeOf(*widget), u"Vault"_s);
        QVERIFY(vault);
        // once its listing is handled, a folder with nothing below it shows no arrow
        QCOMPARE(vault->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        vault->setExpanded(true);
        QTRY_COMPARE(vault->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        QVERIFY(listedFolders(*_server).contains(QStringLiteral("/Vault")));
        QCOMPARE(vault->childCount(), 0);
        vault->setCheckState(0, Qt::Unchecked);
        QCOMPARE(widget->createBlackList(), QStringList { u"Vault/"_s });
    }

    void listingFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");

        QTest::newRow("missing folder") << 404 << QByteArray() << u"No subfolders currently on the server."_s;
        QTest::newRow("server error") << 500 << QByteArray()
                                      << u"An error occurred while loading the list of sub folders."_s;
        QTest::newRow("not xml") << 207 << QByteArray("this is not a listing")
                                 << u"An error occurred while loading the list of sub folders."_s;
    }
    void listingFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);

        QVERIFY(_server->addFault(statusRule(u"PROPFIND"_s, u".*/remote.php/dav/files/alice/Photos/?$"_s, status, body,
            { { u"Content-Type"_s, u"application/xml; charset=utf-8"_s } })));
        auto widget = makeWidget(QStringLiteral("Photos"), { u"2019/"_s });
        QTRY_COMPARE(loadingOf(*widget)->text(), text);
        QVERIFY(!loadingOf(*widget)->isHidden());
        QCOMPARE(treeOf(*widget)->topLevelItemCount(), 0);
        QCOMPARE(widget->createBlackList(), QStringList());
        QCOMPARE(widget->estimatedSize(), -1);
    }

    void noSubfolders()
    {
        auto widget = makeWidget(QStringLiteral("Docs"), { u"/"_s });
        QTRY_COMPARE(loadingOf(*widget)->text(), QStringLiteral("No subfolders currently on the server."));
        QCOMPARE(treeOf(*widget)->topLevelItemCount(), 0);
        QCOMPARE(widget->createBlackList(), QStringList());
    }

    void dialog()
    {
        SelectiveSyncDialog dialog(_account, &_folderCommands, QStringLiteral("Photos"), { u"2020/"_s });
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose What to Sync"));
        QVERIFY(loaded(dialog));
        auto *tree = treeOf(dialog);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Photos"));
        findItem(tree, u"2019"_s)->setCheckState(0, Qt::Unchecked);

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        auto *box = SettingsTest::child<QDialogButtonBox>(dialog, "buttonBox");
        box->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createBlackList(), (QStringList { u"2019/"_s, u"2020/"_s }));
        QCOMPARE(dialog.estimatedSize(), 100);
        QVERIFY(dialog.sizeHint().width() >= 600);
    }
};

QTEST_MAIN(TestSelectiveSync)
#include "testselectivesync.moc"
