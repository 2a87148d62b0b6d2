// The account page's folder tree against the test server: the folder rows and the add-folder row, the lazy
// listing of server subfolders with its fetching label and error row, hostile and odd listings, encrypted
// names, check states, the three ways of writing the choices to the journal (and a real run after them), and
// the progress and waiting texts of a folder row.

#include "accountstatetestutils.h"
#include "excludedfiles.h"
#include "folderstatusdelegate.h"
#include "lscoljob.h"
#include "progressdispatcher.h"
#include "syncjournalfilerecord.h"

#include "davjobtestutils.h"
#include "folderstatustestutils.h"
#include "messagelogtestutils.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextDocument>
#include <QWidget>
#include <QXmlStreamReader>

using namespace Quarn;
using namespace FolderStatusTest;
using namespace Qt::StringLiterals;

namespace {

using Role = FolderStatusModel::DataRole;

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList journalList(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    return sorted(folder->journalDb()->getSelectiveSyncList(type, &ok));
}

// The properties a PROPFIND body asks for, as "namespace local-name", in order.
QStringList requestedProperties(const QByteArray &body)
{
    QStringList names;
    QXmlStreamReader reader(body);
    bool inProp = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (inProp) {
                names << reader.namespaceUri().toString() + u' ' + reader.name().toString();
            } else if (reader.name() == u"prop"_s) {
                inProp = true;
            }
        } else if (reader.isEndElement() && reader.name() == u"prop"_s) {
            inProp = false;
        }
    }
    return names;
}

// A multistatus document listing the server folder at davPath (below alice's root, ending in "/") and the
// given child entries (each a complete <d:response>), the folder's own entry at position selfAt.
QByteArray multistatus(const QString &davPath, QStringList children, int selfAt = 0)
{
    QString body
        = u"<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">"_s;
    const auto self = u"<d:response><d:href>/remote.php/dav/files/alice/%1</d:href><d:propstat><d:prop>"
                      "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"_s.arg(davPath);
    children.insert(selfAt, self);
    body += children.join(QString()) + u"</d:multistatus>"_s;
    return body.toUtf8();
}

QString folderEntry(const QString &href, const QString &sizeElement)
{
    return u"<d:response><d:href>/remote.php/dav/files/alice/%1</d:href><d:propstat><d:prop>"
           "<d:resourcetype><d:collection/></d:resourcetype>%2<kq:fileid>77</kq:fileid></d:prop>"
           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"_s.arg(href, sizeElement);
}

SyncFileItem fileItem(const QString &path, qint64 size, SyncFileItem::Direction direction = SyncFileItem::Up,
    ROdidEnums::SyncInstructions instruction = ROdidEnums::RODID_INSTRUCTION_NEW)
{
    SyncFileItem item;
    item._path = path;
    item._size = size;
    item._direction = direction;
    item._instruction = instruction;
    item._type = ROdidEnums::ItemTypeFile;
    return item;
}

constexpr qint64 MiB = 1024 * 1024;

} // namespace

class TestFolderStatusModel : public QObject
{
    Q_OBJECT

    Fixture _f;
    // the account page: progress is shown only while it is
    std::unique_ptr<QWidget> _page;

    QModelIndex folderIndex(FolderStatusModel *model, int row = 0) { return model->index(row, 0); }

    QModelIndex child(FolderStatusModel *model, const QModelIndex &parent, const QString &name)
    {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const auto index = model->index(row, 0, parent);
            if (const auto *info = model->infoForIndex(index); info && info->_name == name) {
                return index;
            }
        }
        return {};
    }

    QList<QJsonObject> propfinds(const QString &pathPart)
    {
        QList<QJsonObject> result;
        for (const auto &entry : DavJobTest::requestsTo(_f.server(), pathPart)) {
            if (entry.value(u"method"_s).toString() == u"PROPFIND"_s) {
                result << entry;
            }
        }
        return result;
    }

    // A folder Docs with the subfolders named, each made on the server; the model lists it.
    // A fault rule, when given, is in place for the listing (and not for making the folders).
    FolderStatusModel *listedDocs(
        const QStringList &subfolders, Folder **folder = nullptr, const QJsonObject &fault = QJsonObject())
    {
        _f.mkdir(u"Docs"_s);
        for (const auto &name : subfolders) {
            if (!_f.mkdir(u"Docs/"_s + name)) {
                qWarning() << "cannot make" << name;
            }
        }
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        if (folder) {
            *folder = docs;
        }
        if (!fault.isEmpty() && !_f.server().addFault(fault)) {
            qWarning() << "cannot add" << fault;
        }
        auto *model = _f.makeModel(_page.get());
        if (!QTest::qWaitFor([&] { return listed(model, folderIndex(model)); }, waitMs)) {
            qWarning() << "the folder was not listed";
        }
        return model;
    }

    // Docs with the subfolders named and the selective-sync lists given, listed by a model.
    FolderStatusModel *listedWithLists(Folder **docs, const QStringList &subfolders, const QStringList &blackList,
        const QStringList &whiteList, const QStringList &undecided)
    {
        _f.mkdir(u"Docs"_s);
        *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        auto *journal = (*docs)->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        for (const auto &name : subfolders) {
            _f.mkdir(u"Docs/"_s + name);
        }
        auto *model = _f.makeModel(_page.get());
        if (!QTest::qWaitFor([&] { return listed(model, folderIndex(model)); }, waitMs)) {
            qWarning() << "the folder was not listed";
        }
        return model;
    }

private slots:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_f.setUp());
        // the folder manager says when it starts a run without its usual delay
        QLoggingCategory::setFilterRules(u"brelmont.gui.folder.manager.info=true"_s);
        _page = std::make_unique<QWidget>();
        _page->show();
    }

    void init()
    {
        QVERIFY(_f.server().reset());
        _f.addAccount();
    }

    void cleanup()
    {
        _f.dropModel();
        _f.tearDown();
    }

    void cleanupTestCase() { delete _f.fm; }

    // --- folder rows --------------------------------------------------------------------------------------------

    // Folder rows come by their server path whatever the case and the aliases, then the add-folder row, whose
    // tool tip and flags follow the connection; a folder row's tool tip is the status sentence and its path.
    void folderRowsAndAddButton()
    {
        auto *empty = _f.makeModel(_page.get());
        QCOMPARE(empty->rowCount(), 1);
        QCOMPARE(empty->itemType(empty->index(0, 0)), FolderStatusModel::AddButtonRow);
        _f.dropModel();

        auto *c = _f.addFolder(u"1"_s, u"/C"_s);
        auto *b = _f.addFolder(u"2"_s, u"/b"_s);
        auto *a = _f.addFolder(u"3"_s, u"/A"_s);
        QVERIFY(a && b && c);
        auto *model = _f.makeModel(_page.get());

        QCOMPARE(model->rowCount(), 4);
        QStringList headers;
        for (int row = 0; row < 3; ++row) {
            headers << folderIndex(model, row).data(Role::HeaderTextRole).toString();
            QCOMPARE(model->itemType(folderIndex(model, row)), FolderStatusModel::FolderRow);
        }
        QCOMPARE(headers, QStringList({ u"A"_s, u"b"_s, u"C"_s }));
        QCOMPARE(folderIndex(model, 1).data(Role::AliasRole).toString(), u"2"_s);
        QCOMPARE(folderIndex(model, 1).data(Role::SyncTextRole).toString(), u"Synchronizing files in local folder"_s);
        QCOMPARE(folderIndex(model, 1).data(Role::ReservedRole).toBool(), false);
        QVERIFY(!folderIndex(model, 1).data(Qt::DisplayRole).isValid());
        const auto tip = folderIndex(model, 1).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.endsWith(u'\n' + b->path()), qPrintable(tip));

        const auto add = model->index(3, 0);
        QCOMPARE(model->itemType(add), FolderStatusModel::AddButtonRow);
        QCOMPARE(add.data(Role::AddButtonRole).toBool(), true);
        QCOMPARE(add.data(Qt::ToolTipRole).toString(), u"Click this button to add a folder to synchronize."_s);
        QVERIFY(add.flags() & Qt::ItemIsEnabled);

        _f.account->set(AccountState::Disconnected);
        QCOMPARE(add.data(Qt::ToolTipRole).toString(), u"You need to be connected to add a folder"_s);
        QVERIFY(!(add.flags() & Qt::ItemIsEnabled));
        QCOMPARE(folderIndex(model, 1).data(Role::AccountConnectedRole).toBool(), false);
        QCOMPARE(folderIndex(model, 1).data(Qt::ToolTipRole).toString(), u"Signed out\n"_s + b->path());
    }

    // The account goes while its page's tree still stands (removing an account deletes the page later, and the
    // view asks the model from a timer meanwhile): the model answers nothing, where it read the freed account.
    void accountGoesBeforeTheTree()
    {
        auto account = Quarn::AccountManager::createAccount();
        account->setUrl(_f.server().url());
        account->setCredentials(new QuietCredentials(u"alice"_s, u"secret"_s));
        auto *state = new ManualAccountState(account);
        state->set(AccountState::Connected);
        FolderStatusModel model(_f.fm);
        model.setAccountState(state);
        QCOMPARE(model.rowCount(), 1);
        const auto add = model.index(0, 0);
        QVERIFY(!model.canFetchMore(add));
        delete state;
        QVERIFY(!model.canFetchMore(add));
        model.fetchMore(add);
        QCOMPARE(add.data(Qt::ToolTipRole), QVariant());
        QCOMPARE(model.flags(add) & Qt::ItemIsEnabled, Qt::ItemFlags());
    }

    // A model that has no account yet answers nothing; the add-folder and label rows take no check state.
    void rowsWithoutNodesChangeNothing()
    {
        FolderStatusModel bare(_f.fm);
        QCOMPARE(bare.rowCount(), 0);
        QVERIFY(!bare.data(bare.index(0, 0), Qt::DisplayRole).isValid());
        QVERIFY(!bare.setData(bare.index(0, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(bare.flags(QModelIndex()), Qt::ItemFlags());

        auto *model = listedDocs({}, nullptr, DavJobTest::statusRule(u"PROPFIND"_s, u"Docs/?$"_s, 500, {}));
        const auto label = model->index(0, 0, folderIndex(model));
        QCOMPARE(model->itemType(label), FolderStatusModel::LabelRow);
        QSignalSpy dirty(model, &FolderStatusModel::dirtyChanged);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QVERIFY(!model->setData(label, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!model->isDirty());
        QCOMPARE(dirty.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model->rowCount(folderIndex(model)), 1);
    }

    // --- listing ------------------------------------------------------------------------------------------------

    // The first level is listed at once with one PROPFIND of depth 1 for the six properties in order; children
    // come in natural order regardless of case, without files, excluded or hidden names, with their sizes, ids
    // and local paths; a deeper level is listed when asked for.
    void listsSubfoldersLazily()
    {
        QVERIFY(_f.mkdir(u"Docs"_s));
        for (const auto &name : { u"A10"_s, u"a2"_s, u"B1"_s, u"b"_s, u".hidden"_s, u"skipme"_s }) {
            QVERIFY(_f.mkdir(u"Docs/"_s + name));
        }
        QVERIFY(_f.put(u"Docs/a2/data.bin"_s, QByteArray(2048, 'x')));
        QVERIFY(_f.put(u"Docs/notes.txt"_s, "a file"));
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        docs->syncEngine().excludedFiles().addManualExclude(u"skipme"_s);
        QVERIFY(_f.server().clearRequests());

        auto *model = _f.makeModel(_page.get(), nullptr, false);
        const auto root = folderIndex(model);
        QVERIFY(model->hasChildren(root));
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, root), waitMs);

        const auto requests = propfinds(u"/Docs/"_s);
        QStringList seen;
        for (const auto &entry : requests) {
            seen << entry.value(u"path"_s).toString() + u' ' + QString::fromUtf8(DavJobTest::header(entry, u"Depth"_s));
        }
        QVERIFY2(requests.size() == 1, qPrintable(seen.join(u", "_s)));
        QCOMPARE(DavJobTest::header(requests.first(), u"Depth"_s), QByteArray("1"));
        const auto kq = u"http://kq.brelmont.org/ns "_s;
        const auto bm = u"http://bm.brelmont.org/ns "_s;
        QCOMPARE(requestedProperties(requests.first().value(u"body"_s).toString().toUtf8()),
            QStringList({ u"DAV: resourcetype"_s, kq + u"size"_s, kq + u"permissions"_s, bm + u"is-mount-root"_s,
                kq + u"fileid"_s, bm + u"is-encrypted"_s }));

        QCOMPARE(rowTexts(model, root), QStringList({ u"a2 (2 KB)"_s, u"A10 (0 B)"_s, u"b (0 B)"_s, u"B1 (0 B)"_s }));
        const auto a2 = model->index(0, 0, root);
        QCOMPARE(model->itemType(a2), FolderStatusModel::SubFolderRow);
        QCOMPARE(a2.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(!a2.data(FolderStatusModel::FileIdRole).toByteArray().isEmpty());
        QCOMPARE(a2.data(Role::LocalPathRole).toString(), docs->path() + u"a2/"_s);
        QVERIFY(a2.flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(model->indexForPath(docs, u"a2"_s), a2);
        QCOMPARE(model->indexForPath(docs, u"a2/"_s), a2);
        QVERIFY(!model->indexForPath(docs, u"A2"_s).isValid());

        // never listed: it may have children; listed and empty: it has none
        QVERIFY(model->hasChildren(a2));
        QVERIFY(model->canFetchMore(a2));
        model->fetchMore(a2);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, a2), waitMs);
        QVERIFY(!model->hasChildren(a2));
        QCOMPARE(propfinds(u"/Docs/a2/"_s).size(), 1);
        QVERIFY(propfinds(u"/Docs/b/"_s).isEmpty());
        QVERIFY(!model->canFetchMore(a2));
    }

    // Names are shown as they are: markup in a name is plain text in the row and escaped in the tool tip. (Names
    // with "<" or ">" are not synchronised at all, and not shown.)
    void namesWithMarkupShownAsText()
    {
        auto *model = listedDocs({ u"&lt;b&gt;x"_s, u"a&b"_s });
        const auto root = folderIndex(model);
        QCOMPARE(sorted(rowTexts(model, root)).join(u" | "_s), u"&lt;b&gt;x (0 B) | a&b (0 B)"_s);
        for (int row = 0; row < 2; ++row) {
            const auto index = model->index(row, 0, root);
            QTextDocument tip;
            tip.setHtml(index.data(Qt::ToolTipRole).toString());
            QCOMPARE(tip.toPlainText(), index.data().toString());
        }
    }

    // A folder gone from the server is an empty node; any other failure is one error row with the server's
    // text, shown as text, and stays until the node is listed again.
    void listingFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("errorText");

        // every rule holds until the test clears it: the network layer tries a request again after some failures
        const auto rule = [](const QJsonObject &extra) {
            QJsonObject fault { { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"Docs/?$"_s }, { u"count"_s, -1 } };
            for (auto it = extra.begin(); it != extra.end(); ++it) {
                fault.insert(it.key(), it.value());
            }
            return fault;
        };
        QTest::newRow("not found") << rule({ { u"action"_s, u"status"_s }, { u"status"_s, 404 } }) << QString();
        QTest::newRow("server error with its text") << rule({ { u"action"_s, u"status"_s }, { u"status"_s, 500 },
            { u"headers"_s, QJsonObject { { u"KQ-ErrorString"_s, u"Storage <b>broken</b>"_s } } } })
                                                    << u"Storage <b>broken</b>"_s;
        QTest::newRow("a body that is not XML") << DavJobTest::statusRule(
            u"PROPFIND"_s, u"Docs/?$"_s, 207, "this is <not xml", DavJobTest::xmlContentType(), -1)
                                                << u"*"_s;
        QTest::newRow("an entry outside the folder") << DavJobTest::statusRule(u"PROPFIND"_s, u"Docs/?$"_s, 207,
            multistatus(u"Docs/"_s, { folderEntry(u"Elsewhere/x/"_s, {}) }), DavJobTest::xmlContentType(), -1)
                                                     << u"*"_s;
        QTest::newRow("a reply cut short")
            << rule({ { u"action"_s, u"truncate"_s }, { u"truncate_after"_s, 120 } }) << u"*"_s;
    }

    void listingFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, errorText);
        auto *model = listedDocs({ u"Kept"_s }, nullptr, fault);
        const auto root = folderIndex(model);

        if (errorText.isEmpty()) {
            QCOMPARE(model->rowCount(root), 0);
            QVERIFY(!model->hasChildren(root));
        } else {
            QCOMPARE(model->rowCount(root), 1);
            const auto label = model->index(0, 0, root);
            QCOMPARE(model->itemType(label), FolderStatusModel::LabelRow);
            const auto text = label.data().toString();
            const auto heading = u"Error while loading the list of folders from the server.\n"_s;
            QVERIFY2(text.startsWith(heading) && text.size() > heading.size(), qPrintable(text));
            if (errorText != u"*"_s) {
                QCOMPARE(text, heading + errorText);
            }
            QVERIFY(!label.data(Qt::ToolTipRole).isValid());
            QVERIFY(!model->infoForIndex(label));
        }
        // no retry of its own
        QVERIFY(!model->canFetchMore(root));

        QVERIFY(_f.server().clearFaults());
        model->resetAndFetch(root);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, root), waitMs);
        QCOMPARE(rowTexts(model, root), QStringList({ u"Kept (0 B)"_s }));
    }

    // Valid listings that are odd: names that differ by case only, sizes missing or not numbers, names of 254 and
    // 255 bytes, the listed folder not first: every child that can be synchronised is shown (a name longer than
    // 254 bytes cannot), a size only where there is one.
    void oddListings()
    {
        const QString longName(254, u'n');
        const auto body = multistatus(u"Docs/"_s,
            { folderEntry(u"Docs/Photos/"_s, u"<kq:size>1024</kq:size>"_s),
                folderEntry(u"Docs/photos/"_s, u"<kq:size>2048</kq:size>"_s), folderEntry(u"Docs/nosize/"_s, {}),
                folderEntry(u"Docs/badsize/"_s, u"<kq:size>12abc</kq:size>"_s),
                folderEntry(u"Docs/"_s + longName + u'/', {}), folderEntry(u"Docs/"_s + longName + u"n/"_s, {}) },
            1);
        auto *model = listedDocs(
            {}, nullptr, DavJobTest::statusRule(u"PROPFIND"_s, u"Docs/?$"_s, 207, body, DavJobTest::xmlContentType()));
        QCOMPARE(rowTexts(model, folderIndex(model)).join(u" | "_s),
            QStringList({ u"badsize"_s, longName, u"nosize"_s, u"Photos (1 KB)"_s, u"photos (2 KB)"_s })
                .join(u" | "_s));
    }

    // Each listing start arms a label check a second later, which labels every listing that has run for more
    // than 800 ms by then: a quick listing never gets the label, a slow one gets it at a check of its own or of
    // another listing.
    void fetchingLabelForSlowListings()
    {
        using namespace std::chrono_literals;
        ListingClock clock;
        QVERIFY(_f.mkdir(u"Docs"_s));
        for (const auto &name : { u"SlowA"_s, u"SlowB"_s, u"SlowC"_s, u"SlowC/Inner"_s }) {
            QVERIFY(_f.mkdir(u"Docs/"_s + name));
        }
        _f.addFolder(u"docs"_s, u"/Docs"_s);
        QVERIFY(_f.server().addFault(QJsonObject { { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"Slow[ABC]/?$"_s },
            { u"action"_s, u"silent"_s }, { u"count"_s, 3 } }));
        auto *model = _f.makeModel(_page.get(), &clock, false);
        const auto root = folderIndex(model);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, root), waitMs);
        const auto a = model->index(0, 0, root);
        const auto b = model->index(1, 0, root);
        const auto c = model->index(2, 0, root);
        const auto labelled = [&](const QModelIndex &index) {
            return model->rowCount(index) == 1
                && model->index(0, 0, index).data().toString() == u"Fetching folder list from server …"_s;
        };

        model->fetchMore(a);
        clock.advance(150ms);
        model->fetchMore(b);
        clock.advance(50ms);
        model->fetchMore(c);
        QTRY_VERIFY_WITH_TIMEOUT(propfinds(u"/Slow"_s).size() == 3, waitMs);

        // the check armed by the folder's own listing (done by now) and by SlowA: A at 1000 ms, B at 850 ms
        clock.advance(800ms);
        QVERIFY(labelled(a));
        QVERIFY(labelled(b));
        QVERIFY(!labelled(c));
        QCOMPARE(model->rowCount(c), 0);
        QCOMPARE(rowTexts(model, root), QStringList({ u"SlowA (0 B)"_s, u"SlowB (0 B)"_s, u"SlowC (0 B)"_s }));

        // SlowC at 800 ms: not yet; at the check armed by SlowB it has run for 950 ms
        model->fetchMore(c); // running already: nothing new
        clock.advance(149ms);
        QVERIFY(!labelled(c));
        clock.advance(1ms);
        QVERIFY(labelled(c));
        QCOMPARE(model->itemType(model->index(0, 0, c)), FolderStatusModel::LabelRow);
        QCOMPARE(propfinds(u"/Slow"_s).size(), 3);

        QVERIFY(_f.server().clearFaults());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, c), waitMs);
        QCOMPARE(rowTexts(model, c), QStringList({ u"Inner (0 B)"_s }));
    }

    // An encrypted subfolder whose mangled name the journal knows shows its readable name and is listed by its
    // mangled one; while the account's identity is not set up it cannot be decrypted, which the row says as
    // long as it is ticked. Without encryption on the server it is shown disabled.
    void encryptedNamesShownReadable()
    {
        const auto mangled = u"0a1b2c3d4e5f"_s;
        QVERIFY(_f.mkdir(u"Docs"_s));
        QVERIFY(_f.mkdir(u"Docs/"_s + mangled));
        const auto props = _f.server().request("PROPFIND", _f.dav(u"Docs/"_s + mangled),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\"><d:prop>"
            "<kq:fileid/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        const auto fileId = QRegularExpression(u"fileid>(\\d+)<"_s).match(QString::fromUtf8(props.body)).captured(1);
        QVERIFY2(!fileId.isEmpty(), props.body.constData());
        const auto flag = _f.server().request("PUT",
            _f.server().url(u"ocs/v2.php/apps/end_to_end_encryption/api/v1/encrypted/"_s + fileId), {},
            { { "OCS-APIRequest", "true" } });
        QVERIFY2(flag.status == 200, flag.body.constData());

        auto capabilities = _f.server().capabilities();
        capabilities.insert(
            u"end-to-end-encryption"_s, QVariantMap { { u"enabled"_s, true }, { u"api-version"_s, u"2.0"_s } });
        _f.account->account()->setCapabilities(capabilities);
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        SyncJournalFileRecord record;
        record._path = "Secret";
        record._e2eMangledName = mangled.toUtf8();
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        record._type = ROdidEnums::ItemTypeDirectory;
        record._fileId = fileId.toUtf8();
        record._etag = "e";
        QVERIFY(docs->journalDb()->setFileRecord(record));

        auto *model = _f.makeModel(_page.get());
        const auto root = folderIndex(model);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, root), waitMs);
        const auto secret = model->index(0, 0, root);
        // It waits, as the run says of it; no error colour.
        QCOMPARE(secret.data().toString(), u"Secret (0 B) - Waits until end-to-end encryption is set up on this device"_s);
        QVERIFY(!secret.data(Qt::ForegroundRole).isValid());
        QVERIFY2(secret.data(Qt::ToolTipRole).toString().contains(
                     u"This end-to-end encrypted folder waits until end-to-end encryption is set up on this device"_s),
            qPrintable(secret.data(Qt::ToolTipRole).toString()));
        // The padlock is drawn in the palette's text colour, so that it shows on a dark palette too.
        const auto lockIcon = secret.data(Qt::DecorationRole).value<QIcon>();
        QVERIFY(!lockIcon.isNull());
        const auto lockPixels = lockIcon.pixmap(32, 32).toImage();
        const auto textColor = QGuiApplication::palette().color(QPalette::Text).rgb() & 0xffffff;
        int strokes = 0;
        for (int y = 0; y < lockPixels.height(); ++y) {
            for (int x = 0; x < lockPixels.width(); ++x) {
                const auto pixel = lockPixels.pixel(x, y);
                if (qAlpha(pixel) == 255) {
                    QCOMPARE(pixel & 0xffffff, textColor);
                    ++strokes;
                }
            }
        }
        QVERIFY(strokes > 0);
        QCOMPARE(model->infoForIndex(secret)->_path, u"Secret/"_s);
        QVERIFY(secret.flags() & Qt::ItemIsEnabled);

        QVERIFY(model->setData(secret, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(secret.data().toString(), u"Secret (0 B)"_s);
        QVERIFY(!secret.data(Qt::ForegroundRole).isValid());

        // (the model tester may have listed it already)
        model->fetchMore(secret);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, secret), waitMs);
        QCOMPARE(propfinds(u"/Docs/"_s + mangled + u'/').size(), 1);
        QVERIFY(propfinds(u"Secret"_s).isEmpty());

        capabilities.remove(u"end-to-end-encryption"_s);
        _f.account->account()->setCapabilities(capabilities);
        QVERIFY(!(secret.flags() & Qt::ItemIsEnabled));
        QVERIFY(secret.flags() & Qt::ItemIsUserCheckable);
    }

    // --- check states -------------------------------------------------------------------------------------------

    // Each row sets check states in turn ("path=state", 0 unchecked, 1 partly, 2 checked) and then reads every
    // node's state; "/" is the folder row.
    void checkStatePropagation_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("states");

        QTest::newRow("unticking a child of a ticked node")
            << QStringList { u"A/A1=0"_s } << u"/=1 A=1 A/A1=0 A/A2=2 B=2"_s;
        QTest::newRow("unticking a node unticks its children")
            << QStringList { u"A=0"_s } << u"/=1 A=0 A/A1=0 A/A2=0 B=2"_s;
        QTest::newRow("ticking the last child ticks the parents")
            << QStringList { u"A=0"_s, u"B=0"_s, u"A/A1=2"_s, u"A/A2=2"_s, u"B=2"_s } << u"/=2 A=2 A/A1=2 A/A2=2 B=2"_s;
        QTest::newRow("a child ticked under an unticked node")
            << QStringList { u"A=0"_s, u"A/A1=2"_s } << u"/=1 A=1 A/A1=2 A/A2=0 B=2"_s;
        QTest::newRow("partly stays partly when all children go")
            << QStringList { u"A/A1=0"_s, u"A/A2=0"_s } << u"/=1 A=1 A/A1=0 A/A2=0 B=2"_s;
        QTest::newRow("ticking a ticked node again") << QStringList { u"B=2"_s } << u"/=1 A=2 A/A1=2 A/A2=2 B=2"_s;
        QTest::newRow("unticking the checked folder row's child")
            << QStringList { u"A=2"_s, u"B=2"_s, u"B=0"_s } << u"/=1 A=2 A/A1=2 A/A2=2 B=0"_s;
    }

    void checkStatePropagation()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, states);
        QVERIFY(_f.mkdir(u"Docs"_s));
        QVERIFY(_f.mkdir(u"Docs/A"_s));
        Folder *docs = nullptr;
        auto *model = listedDocs({ u"A/A1"_s, u"A/A2"_s, u"B"_s }, &docs);
        const auto a = model->indexForPath(docs, u"A"_s);
        model->fetchMore(a);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, a), waitMs);

        QSignalSpy dirty(model, &FolderStatusModel::dirtyChanged);
        for (const auto &change : std::as_const(changes)) {
            const auto parts = change.split(u'=');
            const auto index = model->indexForPath(docs, parts.at(0));
            QVERIFY2(index.isValid(), qPrintable(change));
            QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
            QVERIFY(model->setData(index, parts.at(1).toInt(), Qt::CheckStateRole));
            // the changed row itself is reported, with the check state alone
            QVERIFY(std::any_of(changed.cbegin(), changed.cend(), [&](const QList<QVariant> &args) {
                return args.at(0).toModelIndex() == index
                    && args.at(2).value<QList<int>>() == QList<int>({ Qt::CheckStateRole });
            }));
        }
        QVERIFY(model->isDirty());
        QVERIFY(dirty.count() >= changes.size());

        QStringList actual;
        for (const auto &path : { u""_s, u"A"_s, u"A/A1"_s, u"A/A2"_s, u"B"_s }) {
            const auto *info = model->infoForIndex(model->indexForPath(docs, path));
            QVERIFY(info);
            actual << (path.isEmpty() ? u"/"_s : path) + u'=' + QString::number(int(info->_checked));
        }
        QCOMPARE(actual.join(u' '), states);
    }

    // --- writing the choices ------------------------------------------------------------------------------------

    // Applying: the tree's block list replaces the old one, what was excluded or pending and is ticked now goes
    // to the allow list, the pending list is emptied, and the folder runs at once; the tree is rebuilt clean.
    void applyWritesTheJournal()
    {
        Folder *docs = nullptr;
        auto *model
            = listedWithLists(&docs, { u"Big"_s, u"Keep"_s, u"Old"_s }, { u"Big/"_s, u"Old/"_s }, {}, { u"Big/"_s });

        const auto big = model->indexForPath(docs, u"Big"_s);
        QCOMPARE(big.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(big.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QCOMPARE(model->indexForPath(docs, u"Old"_s).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(model->indexForPath(docs, u"Keep"_s).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

        QVERIFY(model->setData(model->indexForPath(docs, u"Keep"_s), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->indexForPath(docs, u"Old"_s), Qt::Checked, Qt::CheckStateRole));

        MessageLog log;
        QSignalSpy finished(docs, &Folder::syncFinished);
        _f.fm->setSyncEnabled(true);
        model->slotApplySelectiveSync();

        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList({ u"Big/"_s, u"Keep/"_s }));
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncWhiteList), QStringList({ u"Old/"_s }));
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        QVERIFY(!model->isDirty());
        QVERIFY2(log.all().contains(u"Next sync is marked to start immediately"_s), qPrintable(log.all()));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), waitMs);
        QVERIFY(QFileInfo(docs->path() + u"Old"_s).isDir());
        QVERIFY(!QFileInfo::exists(docs->path() + u"Keep"_s));
    }

    // A block list that the tree would write again as it is (in any order) is written without a run; an entry
    // that no listed child matches drops out and counts as a change.
    void applyUnchanged_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<bool>("runs");

        QTest::newRow("the same entries")
            << QStringList { u"B/"_s, u"A/"_s } << QStringList { u"A/"_s, u"B/"_s } << false;
        QTest::newRow("a folder gone from the server")
            << QStringList { u"A/"_s, u"Gone/"_s } << QStringList { u"A/"_s } << true;
        // A is partly checked and the tree never opened it: its exclusion below stays as it was.
        QTest::newRow("an exclusion below a folder never opened")
            << QStringList { u"A/sub/"_s } << QStringList { u"A/sub/"_s } << false;
    }

    void applyUnchanged()
    {
        QFETCH(QStringList, blackList);
        QFETCH(QStringList, written);
        QFETCH(bool, runs);
        Folder *docs = nullptr;
        auto *model = listedWithLists(&docs, { u"A"_s, u"B"_s }, blackList, {}, { u"A/"_s });

        model->slotApplySelectiveSync();
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), written);
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        QCOMPARE(_f.fm->scheduleQueue().contains(docs), runs);
    }

    // A selective-sync list that cannot be read while a folder's subfolders are listed: the folder's row says so,
    // and a later "Apply" (here for a choice in another folder) never writes that folder's lists back, nor starts
    // its run; the other folder's choice is applied.
    void unreadableListsAreNeverWrittenBack()
    {
        QVERIFY(_f.mkdir(u"Docs"_s) && _f.mkdir(u"Docs/A"_s) && _f.mkdir(u"Docs/B"_s));
        QVERIFY(_f.mkdir(u"Other"_s) && _f.mkdir(u"Other/X"_s));
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        auto *other = _f.addFolder(u"other"_s, u"/Other"_s);
        docs->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"A/"_s });

        // The journal's file is out of reach while the tree is listed (a directory stands in its place).
        auto *journal = docs->journalDb();
        const auto dbFile = journal->databaseFilePath();
        journal->close();
        const QStringList files { dbFile, dbFile + u"-wal"_s, dbFile + u"-shm"_s };
        for (const auto &file : files) {
            if (QFileInfo::exists(file)) {
                QVERIFY(QFile::rename(file, file + u".away"_s));
            }
        }
        QVERIFY(QDir().mkdir(dbFile));
        auto *model = _f.makeModel(_page.get());
        const auto docsRow = model->indexForPath(docs, QString());
        const auto otherRow = model->indexForPath(other, QString());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, docsRow) && listed(model, otherRow), waitMs);
        QVERIFY(QDir().rmdir(dbFile));
        for (const auto &file : files) {
            if (QFileInfo::exists(file + u".away"_s)) {
                QVERIFY(QFile::rename(file + u".away"_s, file));
            }
        }

        QCOMPARE(rowTexts(model, docsRow),
            QStringList { u"Could not read which folders are chosen not to sync. Nothing is changed here until the "
                          "list can be read again."_s });
        QCOMPARE(model->itemType(model->index(0, 0, docsRow)), FolderStatusModel::LabelRow);
        QVERIFY(model->setData(model->indexForPath(other, u"X"_s), Qt::Unchecked, Qt::CheckStateRole));
        model->slotApplySelectiveSync();

        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { u"A/"_s });
        QCOMPARE(journalList(other, SyncJournalDb::SelectiveSyncBlackList), QStringList { u"X/"_s });
        QVERIFY(!_f.fm->scheduleQueue().contains(docs));
        QVERIFY(_f.fm->scheduleQueue().contains(other) || _f.fm->currentSyncFolder() == other);
        // Listed again with the list readable, the tree shows the exclusion.
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, model->indexForPath(docs, QString())), waitMs);
        QCOMPARE(model->indexForPath(docs, u"A"_s).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }

    // Accepting all pending folders moves them from the block list to the allow list and queues the folder with
    // the usual delay; rejecting all only forgets that they were pending.
    void pendingBigFolders_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("whiteList");

        QTest::newRow("accept all") << true << QStringList { u"Other/"_s } << QStringList { u"Big/"_s, u"Known/"_s };
        QTest::newRow("reject all") << false << QStringList { u"Big/"_s, u"Other/"_s } << QStringList { u"Known/"_s };
    }

    void pendingBigFolders()
    {
        QFETCH(bool, accept);
        QFETCH(QStringList, blackList);
        QFETCH(QStringList, whiteList);
        Folder *docs = nullptr;
        auto *model = listedWithLists(
            &docs, { u"Big"_s, u"Other"_s }, { u"Big/"_s, u"Other/"_s }, { u"Known/"_s }, { u"Big/"_s });

        MessageLog log;
        if (accept) {
            model->slotSyncAllPendingBigFolders();
        } else {
            model->slotSyncNoPendingBigFolders();
        }
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), blackList);
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncWhiteList), whiteList);
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        QCOMPARE(_f.fm->scheduleQueue().contains(docs), accept);
        QVERIFY(!log.all().contains(u"marked to start immediately"_s));
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);
        QCOMPARE(model->indexForPath(docs, u"Big"_s).data(Qt::CheckStateRole).toInt(),
            int(accept ? Qt::Checked : Qt::Unchecked));
    }

    // Pending folders found by a run: the listing marks the pending child, opens the way to one further down,
    // and forgets pending entries that the server no longer has.
    void newBigFolders()
    {
        QVERIFY(_f.mkdir(u"Docs"_s));
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        for (const auto &name : { u"A"_s, u"B"_s, u"B/x"_s }) {
            QVERIFY(_f.mkdir(u"Docs/"_s + name));
        }
        auto *model = _f.makeModel(_page.get());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);

        docs->journalDb()->setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncUndecidedList, { u"A/"_s, u"B/x/"_s, u"Gone/"_s });
        QSignalSpy expand(model, &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(model, &FolderStatusModel::dirtyChanged);
        emit docs->newBigFolderDiscovered(u"A/"_s);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);

        const auto a = model->indexForPath(docs, u"A"_s);
        const auto b = model->indexForPath(docs, u"B"_s);
        QCOMPARE(a.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(!b.data(Qt::ForegroundRole).isValid());
        QList<QModelIndex> expanded;
        for (const auto &args : std::as_const(expand)) {
            expanded << args.at(0).toModelIndex();
        }
        QCOMPARE(expanded, QList<QModelIndex>({ folderIndex(model), b }));
        QVERIFY(dirty.count() >= 2);
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncUndecidedList), QStringList({ u"A/"_s, u"B/x/"_s }));

        model->fetchMore(b);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, b), waitMs);
        QCOMPARE(model->indexForPath(docs, u"B/x"_s).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    }

    // End to end: a folder unticked and applied is removed locally by the run and stays on the server; ticked
    // again it comes back.
    void unselectedFolderLeavesAndReturns()
    {
        QVERIFY(_f.mkdir(u"Docs"_s));
        QVERIFY(_f.mkdir(u"Docs/Keep"_s) && _f.mkdir(u"Docs/Drop"_s));
        QVERIFY(_f.put(u"Docs/Keep/k.txt"_s, "keep") && _f.put(u"Docs/Drop/d.txt"_s, "drop"));
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        QVERIFY(_f.sync(docs));
        const auto localDrop = docs->path() + u"Drop/d.txt"_s;
        QVERIFY(QFile::exists(localDrop));

        auto *model = _f.makeModel(_page.get());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);
        const auto setDrop = [&](Qt::CheckState state) {
            QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);
            QVERIFY(model->setData(model->indexForPath(docs, u"Drop"_s), state, Qt::CheckStateRole));
            QSignalSpy finished(docs, &Folder::syncFinished);
            _f.fm->setSyncEnabled(true);
            model->slotApplySelectiveSync();
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), waitMs);
            _f.fm->setSyncEnabled(false);
        };

        setDrop(Qt::Unchecked);
        QVERIFY(!QFile::exists(localDrop));
        QVERIFY(QFile::exists(docs->path() + u"Keep/k.txt"_s));
        QVERIFY(_f.exists(u"Docs/Drop/d.txt"_s));

        setDrop(Qt::Checked);
        QVERIFY(QFile::exists(localDrop));
    }

    // --- a folder of the account nested in another one --------------------------------------------------------

    // A server folder that a folder of its own syncs stays out of the folder around it: whether that folder's list
    // leaves it out or (stale) says it is synced, its node is unticked, greyed, not listed and says which local
    // folder syncs it; ticking it or a folder above it does not tick it, and "Apply" keeps it on the block list.
    void nestedFolderStaysUnticked_data()
    {
        QTest::addColumn<bool>("staleList");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("mediaBefore");

        QTest::newRow("its folder unticked") << false << true << u"0"_s;
        QTest::newRow("a stale list ticks it") << true << true << u"1"_s;
        // the folder above it ticked without being listed: the block list still gets it
        QTest::newRow("a stale list, its folder never opened") << true << false << u"1"_s;
    }

    void nestedFolderStaysUnticked()
    {
        QFETCH(bool, staleList);
        QFETCH(bool, opened);
        QFETCH(QString, mediaBefore);
        for (const auto &dir : { u"Docs"_s, u"Docs/Media"_s, u"Docs/Media/Photos"_s, u"Docs/Media/Video"_s,
                 u"Docs/Media/Photos/Trip"_s, u"Docs/Keep"_s }) {
            QVERIFY(_f.mkdir(dir));
        }
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        docs->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Media/"_s });
        auto *photos = _f.addFolder(u"photos"_s, u"/Docs/Media/Photos"_s);
        QVERIFY(docs && photos);
        // the block list already left it out
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { u"Media/"_s });
        if (staleList) {
            docs->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        }

        // (the model tester would list every node)
        auto *model = _f.makeModel(_page.get(), nullptr, opened);
        const auto docsRow = model->indexForPath(docs, QString());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, docsRow), waitMs);
        const auto media = model->indexForPath(docs, u"Media"_s);
        QVERIFY(media.isValid());
        QCOMPARE(QString::number(media.data(Qt::CheckStateRole).toInt()), mediaBefore);
        if (!opened) {
            QVERIFY(model->setData(media, Qt::Checked, Qt::CheckStateRole));
            QCOMPARE(media.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
            QVERIFY(!listed(model, media));
            model->slotApplySelectiveSync();
            QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { u"Media/Photos/"_s });
            return;
        }
        model->fetchMore(media);
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, media), waitMs);

        const auto node = model->indexForPath(docs, u"Media/Photos"_s);
        QVERIFY(node.isValid());
        const auto where = QDir::toNativeSeparators(photos->cleanPath());
        QCOMPARE(
            node.data().toString(), u"Photos (0 B) - Synced to %1 by a folder sync connection of its own"_s.arg(where));
        QVERIFY(node.data(Qt::ToolTipRole).toString().contains(u"Synced to "_s + where));
        QCOMPARE(node.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(!(model->flags(node) & Qt::ItemIsEnabled));
        QVERIFY(!model->hasChildren(node));
        QVERIFY(!model->canFetchMore(node));
        QCOMPARE(model->indexForPath(docs, u"Media/Video"_s).data().toString(), u"Video (0 B)"_s);

        QVERIFY(!model->setData(node, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(node.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Ticking the folder above it ticks the rest of it; it stays partly ticked.
        QVERIFY(model->setData(media, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(media.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QCOMPARE(model->indexForPath(docs, u"Media/Video"_s).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(node.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

        model->slotApplySelectiveSync();
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { u"Media/Photos/"_s });
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncWhiteList),
            staleList ? QStringList() : QStringList { u"Media/"_s });
    }

    // The question of new big folders never takes up a folder that a folder of its own syncs: a pending entry for
    // it goes when that folder is added, and one that stands all the same is not accepted by "sync all".
    void nestedFolderIsNoPendingBigFolder()
    {
        QVERIFY(_f.mkdir(u"Docs"_s) && _f.mkdir(u"Docs/Photos"_s) && _f.mkdir(u"Docs/Big"_s));
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        auto *journal = docs->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Big/"_s, u"Photos/"_s });
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, { u"Big/"_s, u"Photos/"_s });
        QVERIFY(_f.addFolder(u"photos"_s, u"/Docs/Photos"_s));
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncUndecidedList), QStringList { u"Big/"_s });

        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, { u"Big/"_s, u"Photos/"_s });
        auto *model = _f.makeModel(_page.get());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);
        model->slotSyncAllPendingBigFolders();
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { u"Photos/"_s });
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncWhiteList), QStringList { u"Big/"_s });
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
    }

    // A folder of its own made where the folder around it synced it is left out there; removing it gives the
    // server folder back to the tree around it: tickable, still unticked (also where a stale list had dropped it),
    // and listed again.
    void removedNestedFolderComesBackUnticked()
    {
        QVERIFY(_f.mkdir(u"Docs"_s) && _f.mkdir(u"Docs/Photos"_s) && _f.mkdir(u"Docs/Photos/Trip"_s));
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        docs->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Other/"_s });
        // made beside a folder that syncs it (not through the folder wizard, which offers only a folder left out)
        auto *photos = _f.addFolder(u"photos"_s, u"/Docs/Photos"_s);
        QVERIFY(photos);
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList({ u"Other/"_s, u"Photos/"_s }));
        docs->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        QCOMPARE(docs->foldersSyncedElsewhere().keys(), QStringList { u"Photos/"_s });

        _f.fm->removeFolder(photos);
        QVERIFY(docs->foldersSyncedElsewhere().isEmpty());
        QCOMPARE(journalList(docs, SyncJournalDb::SelectiveSyncBlackList), QStringList { u"Photos/"_s });

        auto *model = _f.makeModel(_page.get());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);
        const auto node = model->indexForPath(docs, u"Photos"_s);
        QCOMPARE(node.data().toString(), u"Photos (0 B)"_s);
        QCOMPARE(node.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(model->flags(node) & Qt::ItemIsEnabled);
        QVERIFY(model->flags(node) & Qt::ItemIsUserCheckable);
        QVERIFY(model->hasChildren(node));
        QVERIFY(model->setData(node, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(node.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }

    // A run that made or removed folders has the tree listed anew: the user sees the server's new folder.
    void runChangingFoldersRelistsTheTree()
    {
        QVERIFY(_f.mkdir(u"Docs"_s) && _f.mkdir(u"Docs/Old"_s));
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        QVERIFY(_f.sync(docs));
        auto *model = _f.makeModel(_page.get());
        QTRY_VERIFY_WITH_TIMEOUT(listed(model, folderIndex(model)), waitMs);
        QCOMPARE(rowTexts(model, folderIndex(model)), QStringList({ u"Old (0 B)"_s }));

        QVERIFY(_f.mkdir(u"Docs/New"_s));
        QVERIFY(_f.sync(docs));
        QVERIFY(docs->syncResult().folderStructureWasChanged());
        QTRY_COMPARE_WITH_TIMEOUT(
            rowTexts(model, folderIndex(model)), QStringList({ u"New (0 B)"_s, u"Old (0 B)"_s }), waitMs);
    }

    // --- progress -----------------------------------------------------------------------------------------------

    void progressTexts_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<QString>("itemText");
        QTest::addColumn<QString>("overallText");
        QTest::addColumn<int>("percent");

        QTest::newRow("one file, no speed yet")
            << 0 << u"Uploading sub/big.bin (5 MB of 10 MB)"_s << u"5 MB of 10 MB, file 1 of 1"_s << 50;
        QTest::newRow("one file with its speed") << 1 << u"Uploading \"big.bin\" …, Upload 1 MB/s"_s << u"*"_s << 10;
        QTest::newRow("three files, two names")
            << 2 << u"Downloading \"a.bin\", \"b.bin\" …, Download 3 MB/s"_s << u"*"_s << 10;
        QTest::newRow("download before upload")
            << 3 << u"Uploading \"down.bin\", \"up.bin\" …, Download 1 MB/s, Upload 2 MB/s"_s << u"*"_s << 10;
        QTest::newRow("the estimate trusted, then done")
            << 4 << u"*"_s << u"A few seconds left, 9.9 MB of 10 MB, file 1 of 1"_s << 99;
        QTest::newRow("files without bytes") << 5 << u"Deleting old.txt"_s << u"File 2 of 3"_s << 33;
        QTest::newRow("discovery of a local folder")
            << 6 << QString() << u"Checking for changes in local \"Sub\""_s << 0;
        QTest::newRow("reconcile") << 7 << QString() << u"Syncing local and remote changes"_s << 0;
    }

    void progressTexts()
    {
        QFETCH(int, scenario);
        QFETCH(QString, itemText);
        QFETCH(QString, overallText);
        QFETCH(int, percent);
        auto *other = _f.addFolder(u"other"_s, u"/Other"_s);
        auto *docs = _f.addFolder(u"docs"_s, u"/Docs"_s);
        auto *model = _f.makeModel(_page.get());
        const int row = folderIndex(model, 0).data(Role::AliasRole).toString() == u"docs"_s ? 0 : 1;

        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        const auto tick = [&progress] { QMetaObject::invokeMethod(&progress, "updateEstimates"); };
        const auto start = [&](const SyncFileItem &item) {
            progress.adjustTotalsForFile(item);
            progress.setProgressItem(item, 0);
        };
        switch (scenario) {
        case 0: {
            const auto item = fileItem(u"sub/big.bin"_s, 10 * MiB);
            start(item);
            progress.setProgressItem(item, 5 * MiB);
            break;
        }
        case 1: {
            const auto item = fileItem(u"sub/big.bin"_s, 10 * MiB);
            start(item);
            progress.setProgressItem(item, MiB);
            tick();
            break;
        }
        case 2:
            for (const auto &name : { u"a.bin"_s, u"b.bin"_s, u"c.bin"_s }) {
                const auto item = fileItem(name, 10 * MiB, SyncFileItem::Down);
                start(item);
                progress.setProgressItem(item, MiB);
            }
            tick();
            break;
        case 3: {
            const auto up = fileItem(u"up.bin"_s, 20 * MiB, SyncFileItem::Up);
            const auto down = fileItem(u"down.bin"_s, 10 * MiB, SyncFileItem::Down);
            start(up);
            start(down);
            progress.setProgressItem(up, 2 * MiB);
            progress.setProgressItem(down, MiB);
            tick();
            break;
        }
        case 4: {
            const auto item = fileItem(u"big.bin"_s, 10 * MiB);
            start(item);
            progress.setProgressItem(item, 5 * MiB);
            tick();
            emit docs->progressInfo(progress);
            QVERIFY2(folderIndex(model, row).data(Role::OverallProgressTextRole).toString().contains(u" left, "_s),
                qPrintable(folderIndex(model, row).data(Role::OverallProgressTextRole).toString()));
            // nearly done, faster than before: no whole second left
            progress.setProgressItem(item, 10 * MiB - 100 * 1024);
            tick();
            break;
        }
        case 5: {
            auto gone = fileItem(u"old.txt"_s, 0, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_REMOVE);
            auto made = fileItem(u"dir"_s, 0, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_NEW);
            made._type = ROdidEnums::ItemTypeDirectory;
            auto third = fileItem(u"other.txt"_s, 0, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_REMOVE);
            progress.adjustTotalsForFile(gone);
            progress.adjustTotalsForFile(made);
            progress.adjustTotalsForFile(third);
            progress.setProgressItem(made, 0);
            progress.setProgressComplete(made);
            progress.setProgressItem(gone, 0);
            break;
        }
        case 6:
            progress._status = ProgressInfo::Discovery;
            progress._currentDiscoveredLocalFolder = u"Sub"_s;
            break;
        case 7:
            progress._status = ProgressInfo::Reconcile;
            break;
        }

        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        emit docs->progressInfo(progress);
        const auto index = folderIndex(model, row);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), index);
        if (itemText != u"*"_s) {
            QCOMPARE(index.data(Role::ItemProgressTextRole).toString(), itemText);
        }
        if (overallText != u"*"_s) {
            QCOMPARE(index.data(Role::OverallProgressTextRole).toString(), overallText);
            QCOMPARE(index.data(Qt::ToolTipRole).toString(), overallText);
        }
        QCOMPARE(index.data(Role::OverallPercentRole).toInt(), percent);
        // the other folder's row is untouched
        QCOMPARE(folderIndex(model, 1 - row).data(Role::OverallProgressTextRole).toString(), QString());
        Q_UNUSED(other);

        // a report while the page is hidden is dropped
        _page->hide();
        progress._status = ProgressInfo::Reconcile;
        emit docs->progressInfo(progress);
        _page->show();
        if (scenario != 7) {
            QVERIFY(index.data(Role::OverallProgressTextRole).toString() != u"Syncing local and remote changes"_s);
        }
    }

    // A paused folder's row says that it is paused, in its status line and its tool tip, and no longer what its
    // place in the queue was; resumed, it says what it did before.
    void pausedFolderRow()
    {
        QList<Folder *> folders;
        for (const auto &name : { u"a"_s, u"b"_s }) {
            folders << _f.addFolder(name, u'/' + name);
        }
        auto *model = _f.makeModel(_page.get());
        auto *folder = folders.at(1);
        _f.fm->scheduleFolder(folders.at(0));
        _f.fm->scheduleFolder(folder);
        folder->setSyncState(SyncResult::NotYetStarted);
        emit _f.fm->folderSyncStateChange(folder);
        const auto row = model->indexForPath(folder, QString());
        QCOMPARE(row.data(Role::OverallProgressTextRole).toString(), u"Waiting for 1 other folder …"_s);

        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        folder->setSyncPaused(true);
        model->slotUpdateFolderState(folder);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(row.data(Role::SyncPausedRole).toBool(), true);
        QCOMPARE(row.data(Role::SyncTextRole).toString(), u"Sync is paused"_s);
        QCOMPARE(row.data(Role::OverallProgressTextRole).toString(), QString());
        QCOMPARE(row.data(Role::ItemProgressTextRole).toString(), QString());
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), u"Sync is paused\n"_s + folder->path());

        folder->setSyncPaused(false);
        model->slotUpdateFolderState(folder);
        QCOMPARE(row.data(Role::SyncTextRole).toString(), u"Synchronizing files in local folder"_s);
        QVERIFY(!row.data(Qt::ToolTipRole).toString().startsWith(u"Sync is paused"_s));
    }

    // A folder whose place holds the journals of several accounts says so in its row's messages from the row's
    // making on; a journal that comes or goes later shows at the folder's next change of sync state.
    void folderLinkedToSeveralAccounts()
    {
        auto *linked = _f.addFolder(u"linked"_s, u"/linked"_s);
        auto *other = _f.addFolder(u"other"_s, u"/other"_s);
        const QStringList foreign { u".sync_aaaaaaaaaaaa.db"_s, u"._sync_bbbbbbbbbbbb.db"_s };
        const auto addJournals = [&foreign](Folder *folder) {
            for (const auto &name : foreign) {
                QFile file(QDir(folder->path()).filePath(name));
                if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
                    return false;
                }
            }
            return true;
        };
        QVERIFY(addJournals(linked));
        auto *model = _f.makeModel(_page.get());
        const auto messages = [model](Folder *folder) {
            return model->indexForPath(folder, QString()).data(Role::ErrorMessagesRole).toStringList();
        };
        const auto problem = [this](Folder *folder) {
            const auto text = _f.fm->unsupportedConfiguration(folder->path());
            return text ? text->split(u'\n') : QStringList();
        };
        QVERIFY(!problem(linked).isEmpty());
        QCOMPARE(messages(linked), problem(linked));
        QVERIFY(messages(linked).first().contains(u"is linked to multiple accounts"_s));
        QVERIFY(messages(other).isEmpty());

        QVERIFY(addJournals(other));
        other->setSyncState(SyncResult::NotYetStarted);
        emit _f.fm->folderSyncStateChange(other);
        QCOMPARE(messages(other), problem(other));
        QVERIFY(!messages(other).isEmpty());

        for (const auto &name : foreign) {
            QVERIFY(QFile::remove(QDir(linked->path()).filePath(name)));
        }
        emit _f.fm->folderSyncStateChange(linked);
        QVERIFY(messages(linked).isEmpty());
        QCOMPARE(messages(other), problem(other));
    }

    // Before a run: its place in the queue, or that it is about to start or preparing; a finished run empties
    // the lines.
    void waitingTexts_data()
    {
        QTest::addColumn<int>("queuePosition");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        QTest::newRow("third in the queue")
            << 2 << int(SyncResult::NotYetStarted) << u"Waiting for 2 other folders …"_s;
        QTest::newRow("first in the queue") << 0 << int(SyncResult::NotYetStarted) << u"About to start syncing"_s;
        QTest::newRow("not queued") << -1 << int(SyncResult::NotYetStarted) << u"About to start syncing"_s;
        QTest::newRow("preparing") << -1 << int(SyncResult::SyncPrepare) << u"Preparing to sync …"_s;
        QTest::newRow("done") << -1 << int(SyncResult::Success) << QString();
    }

    void waitingTexts()
    {
        QFETCH(int, queuePosition);
        QFETCH(int, status);
        QFETCH(QString, text);
        QList<Folder *> folders;
        for (const auto &name : { u"a"_s, u"b"_s, u"c"_s }) {
            folders << _f.addFolder(name, u'/' + name);
        }
        auto *model = _f.makeModel(_page.get());
        auto *folder = folders.at(2);
        if (queuePosition >= 0) {
            for (int i = 0; i < queuePosition; ++i) {
                _f.fm->scheduleFolder(folders.at(i));
            }
            _f.fm->scheduleFolder(folder);
            QCOMPARE(_f.fm->scheduleQueue().indexOf(folder), queuePosition);
        }
        folder->setSyncState(SyncResult::Status(status));
        emit _f.fm->folderSyncStateChange(folder);
        QCOMPARE(folderIndex(model, 2).data(Role::OverallProgressTextRole).toString(), text);
        QCOMPARE(folderIndex(model, 2).data(Role::ItemProgressTextRole).toString(), QString());
    }
};

QTEST_MAIN(TestFolderStatusModel)
#include "testfolderstatusmodel.moc"
