// The file details window as the tray opens it, in the tray's engine, with the real models against the test
// server: its header with the file's texts and tags, the Activity and Sharing tabs and the tray's requests for a
// tab; then pictures of its tabs and of a share's details page on a private X display, in a light and a dark
// palette, saved under the build folder (screenshots/filedetails/) for a person to look at.
#include "accountstate.h"
#include "folderman.h"
#include "qmlregistration.h"
#include "sharemodel.h"
#include "tray/systray.h"

#include "accountstatetestutils.h"
#include "installedusermodel.h"
#include "sharetestutils.h"
#include "testutils/quickreadability.h"
#include "testutils/quickwindows.h"
#include "testutils/virtualdisplay.h"
#include "testutils/windowplacementcheck.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;
using namespace ShareTest;

namespace {
template<typename Predicate> QList<QQuickItem *> itemsWhere(QQuickItem *root, Predicate accept)
{
    QList<QQuickItem *> found;
    if (accept(root)) {
        found << root;
    }
    for (auto *child : root->childItems()) {
        found << itemsWhere(child, accept);
    }
    return found;
}

// An item of the window by name: in the scene, or among the objects a page holds outside it (its header).
QQuickItem *item(QQuickWindow *window, const QString &objectName)
{
    const auto inScene
        = itemsWhere(window->contentItem(), [&](QQuickItem *i) { return i->objectName() == objectName; });
    return inScene.isEmpty() ? window->findChild<QQuickItem *>(objectName) : inScene.first();
}

QStringList visibleTagTexts(QQuickWindow *window)
{
    QStringList texts;
    for (auto *tag : itemsWhere(item(window, u"fileTagRow"_s), [](QQuickItem *i) {
             return i->inherits("QQuickLabel") && i->isVisible() && i->objectName() != u"overflowTag"_s;
         })) {
        texts << tag->property("text").toString();
    }
    return texts;
}

int swipeIndex(QQuickWindow *window)
{
    return item(window, u"fileDetailsSwipeView"_s)->property("currentIndex").toInt();
}

// The swipe to the current tab has ended.
bool tabShown(QQuickWindow *window)
{
    auto *swipe = item(window, u"fileDetailsSwipeView"_s);
    auto *content = swipe->property("contentItem").value<QQuickItem *>();
    return content
        && qFuzzyCompare(1 + content->property("contentX").toReal(), 1 + swipeIndex(window) * content->width());
}
} // namespace

class TestFileDetailsWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    QTemporaryDir _local;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<FakeSyncFolders> _folders;
    std::unique_ptr<FakeFolderCommands> _commands;
    std::unique_ptr<InstalledUserModel> _users;
    QQmlApplicationEngine _rootEngine;
    Systray *_tray = nullptr;
    QExplicitlySharedDataPointer<ManualAccountState> _state;
    QString _path;

    void control(const QString &what, const QJsonObject &payload)
    {
        const auto reply = _server->request("POST", _server->url(u"/__control/"_s + what),
            QJsonDocument(payload).toJson(), { { "Content-Type", "application/json" } });
        QCOMPARE(reply.status, 200);
    }

    static QVariantMap capabilities(bool sharing)
    {
        auto caps = sharing ? sharingCapabilities()
                            : QVariantMap { { u"files_sharing"_s, QVariantMap { { u"api_enabled"_s, false } } } };
        caps.insert(u"activity"_s, QVariantMap { { u"apiv2"_s, QStringList { u"filters"_s } } });
        return caps;
    }

    void save(QQuickWindow *window, const QString &name)
    {
        QTRY_VERIFY_WITH_TIMEOUT(quickImagesSettled(window), 20000);
        QDir().mkpath(QStringLiteral(VORLAN_SCREENSHOT_DIR "/filedetails"));
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
        QVERIFY(picture.save(screenshotPath(u"filedetails/"_s + name + u'-' + QLatin1String(QTest::currentDataTag()))));
    }

    // The window of the file, shown on the screen; null when it did not open.
    QQuickWindow *open(Systray::FileDetailsPage page)
    {
        if (page == Systray::FileDetailsPage::Sharing) {
            _tray->createShareDialog(_path);
        } else {
            _tray->createFileActivityDialog(_path);
        }
        QQuickWindow *window = nullptr;
        for (auto *shown : _tray->fileDetailsWindows()) {
            if (shown->property("localPath").toString() == _path) {
                window = shown;
            }
        }
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        registerDesktopClientQmlModule();
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        auto account = makeAccount(_server->url());
        account->setServerVersion(u"34.0.4"_s);
        _state = QExplicitlySharedDataPointer<ManualAccountState>(new ManualAccountState(account));
        _state->set(AccountState::Connected);
        QVERIFY(QDir(_local.path()).mkpath(u"docs"_s));
        _journal = std::make_unique<SyncJournalDb>(_local.filePath(u"journal.db"_s));
        // The tray opens the window for the sync folder the path is in, in its own engine; the
        // models in the window read the test's folders, installed after the folder manager.
        auto *folderMan = FolderMan::createInstance();
        folderMan->setSyncEnabled(false);
        FolderDefinition definition;
        definition.alias = u"docs"_s;
        definition.localPath = FolderDefinition::prepareLocalPath(_local.filePath(u"docs"_s));
        definition.targetPath = FolderDefinition::prepareTargetPath(u"/Docs"_s);
        auto *docs = folderMan->addFolder(_state.data(), definition);
        QVERIFY(docs);
        _folders = std::make_unique<FakeSyncFolders>();
        _commands = std::make_unique<FakeFolderCommands>(_folders.get());
        // The tray's accounts model over the test's folders, made before the tray as the GUI root makes it.
        _tray = Systray::createInstance(_folders.get());
        _users = std::make_unique<InstalledUserModel>(_folders.get(), _commands.get(), _tray);
        _tray->setTrayEngine(&_rootEngine);
        setUpQmlEngine(_tray->trayEngine());
        _folders->records = { makeSyncFolder(
            u"docs"_s, account, _local.filePath(u"docs"_s), u"/Docs"_s, _journal.get(), Vfs::Off, QString()) };
        // The tray finds the live folder of the path through the installed folders.
        _folders->records.first().folder = docs;
        _path = _local.filePath(u"docs/report.txt"_s);
        QFile file(_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2300, 'x'));
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(makeFolder(*_server, u"Docs"_s));
        QVERIFY(putFile(*_server, u"Docs/report.txt"_s, QByteArray(2300, 'x')));
        const auto fileId = QString::fromUtf8(requestProperty(u"Docs/report.txt"_s, "fileid"));
        QVERIFY(!fileId.isEmpty());

        SyncJournalFileRecord record;
        record._path = "report.txt";
        record._type = ROdidEnums::ItemTypeFile;
        record._etag = "e";
        record._fileId = fileId.toUtf8() + "ocinstance";
        record._modtime = QDateTime::currentSecsSinceEpoch();
        record._remotePerm = RemotePermissions::fromServerString(
            u"RGDNVW"_s, RemotePermissions::WithoutMountRootProperty, QVariantMap());
        QVERIFY(_journal->setFileRecord(record));

        // Five tags, one of them holding markup; two activities of the file.
        const auto body
            = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:bm=\"http://bm.brelmont.org/ns\">"
              "<d:set><d:prop><bm:tags><bm:tag>draft</bm:tag><bm:tag>&lt;b&gt;q1&lt;/b&gt;</bm:tag>"
              "<bm:tag>review</bm:tag></bm:tags></d:prop></d:set></d:propertyupdate>";
        QCOMPARE(
            _server->request("PROPPATCH", QUrl(_server->davUrl().toString() + u"Docs/report.txt"_s), body).status, 207);
        control(u"config"_s,
            { { u"system_tags"_s,
                  QJsonObject { { u"alice"_s,
                      QJsonObject { { u"/Docs/report.txt"_s,
                          QJsonArray { u"Confidential"_s, u"<img src=\"nothing.png\">Legal"_s } } } } } },
                { u"capabilities"_s, QJsonObject::fromVariantMap(capabilities(true)) } });
        QJsonArray activities;
        for (const auto &subject : { u"You created report.txt"_s, u"You changed report.txt"_s }) {
            activities.append(QJsonObject { { u"type"_s, u"file_changed"_s }, { u"subject"_s, subject },
                { u"object_type"_s, u"files"_s }, { u"object_id"_s, fileId.toLongLong() },
                { u"object_name"_s, u"/Docs/report.txt"_s } });
        }
        control(u"activities"_s, { { u"user"_s, u"alice"_s }, { u"activities"_s, activities } });
        // A link of the file, made on the server.
        auto sharesUrl = _server->url(u"/ocs/v2.php/apps/files_sharing/api/v1/shares"_s);
        sharesUrl.setQuery(u"format=json"_s);
        const auto link = _server->request("POST", sharesUrl, "path=%2FDocs%2Freport.txt&shareType=3&label=Team%20link",
            { { "Content-Type", "application/x-www-form-urlencoded" }, { "OCS-APIREQUEST", "true" } });
        QVERIFY2(link.status == 200, link.body.constData());
        _state->account()->setCapabilities(capabilities(true));
        QVERIFY(_server->clearRequests());
    }

    void cleanup()
    {
        for (auto *window : _tray->fileDetailsWindows()) {
            window->close();
            _tray->destroyDialog(window);
        }
        QTRY_VERIFY(_tray->fileDetailsWindows().isEmpty());
    }

    void cleanupTestCase()
    {
        delete _tray;
        delete FolderMan::instance();
    }

    // Asked from a window at the screen's right edge, the window opens over it, wholly on the screen; asked from
    // no window of the program (the file manager's menu), in the middle of the screen.
    void opensWhereTheUserLooks_data()
    {
        QTest::addColumn<bool>("fromWindow");
        QTest::newRow("from a window") << true;
        QTest::newRow("from the file manager") << false;
    }
    void opensWhereTheUserLooks()
    {
        QFETCH(bool, fromWindow);
        std::unique_ptr<QWindow> opener;
        if (fromWindow) {
            opener = activeWindowAtRightEdge();
            QVERIFY(opener);
        }
        auto *window = open(Systray::FileDetailsPage::Activity);
        QVERIFY(window);
        QTRY_VERIFY2(placementFault(window, opener.get()).isEmpty(), qPrintable(placementFault(window, opener.get())));
    }

    void headerTabsAndTrayRequests()
    {
        auto *window = open(Systray::FileDetailsPage::Sharing);
        QVERIFY(window);
        QCOMPARE(window->title(), u"File details of report.txt · "_s + QCoreApplication::applicationName());
        QCOMPARE(item(window, u"fileNameLabel"_s)->property("text").toString(), u"report.txt"_s);
        const auto details = item(window, u"fileDetailsLabel"_s)->property("text").toString();
        QVERIFY2(details.startsWith(u"2.25 KiB · "_s), qPrintable(details));
        // The age in plain English plural forms, without the translation's marker.
        QVERIFY2(details.endsWith(u" ago"_s) && !details.contains(u"(s)"_s), qPrintable(details));
        QVERIFY(!item(window, u"fileLockLabel"_s)->isVisible());
        // The header's icon is the platform's icon of the file.
        auto *icon = item(window, u"fileIcon"_s);
        QTRY_COMPARE(icon->property("status").toInt(), 1); // Image.Ready
        QVERIFY(icon->implicitWidth() > 0 && icon->implicitHeight() > 0);

        // Three tags show, the rest are counted; markup stays text.
        QTRY_COMPARE(visibleTagTexts(window).size(), 3);
        QCOMPARE(visibleTagTexts(window), (QStringList { u"draft"_s, u"<b>q1</b>"_s, u"review"_s }));
        auto *overflow = item(window, u"overflowTag"_s);
        QVERIFY(overflow->isVisible());
        QCOMPARE(overflow->property("text").toString(), u"+2"_s);
        QCOMPARE(overflow->property("textFormat").toInt(), int(Qt::PlainText));
        // The tags it counts, one of them holding a picture, in its tool tip as typed.
        auto *overflowToolTip = window->findChild<QObject *>(u"overflowToolTip"_s);
        QVERIFY(overflowToolTip);
        QTest::mouseMove(
            window, overflow->mapToScene(QPointF(overflow->width() / 2, overflow->height() / 2)).toPoint());
        QTRY_VERIFY(overflowToolTip->property("visible").toBool());
        auto *toolTipText = overflowToolTip->property("contentItem").value<QQuickItem *>();
        QVERIFY(toolTipText);
        QCOMPARE(toolTipText->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(toolTipText->property("text").toString(), u"Confidential, <img src=\"nothing.png\">Legal"_s);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!window->grabWindow().isNull());
        QTest::mouseMove(window, QPoint(1, 1));

        // The Sharing tab, as asked for, with the server's link and the file's internal link.
        QCOMPARE(swipeIndex(window), 1);
        QVERIFY(item(window, u"sharingTab"_s)->isVisible());
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = item(window, u"shareLinksListView"_s)) && list->property("count").toInt() >= 2);
        auto *model = qvariant_cast<QAbstractItemModel *>(list->property("model"));
        QVERIFY(model);
        QList<int> types;
        QTRY_VERIFY(!item(window, u"sharesLoadingCover"_s)->isVisible());
        for (int row = 0; row < model->rowCount(); ++row) {
            types << model->index(row, 0).data(ShareModel::ShareTypeRole).toInt();
        }
        QVERIFY(types.contains(ShareModel::ShareTypeLink));
        QCOMPARE(types.last(), int(ShareModel::ShareTypeInternalLink));

        // Asked again: the same window, now on the Activity tab with the file's activities, oldest first.
        QCOMPARE(open(Systray::FileDetailsPage::Activity), window);
        QCOMPARE(_tray->fileDetailsWindows().size(), 1);
        QCOMPARE(swipeIndex(window), 0);
        QTRY_COMPARE(
            itemsWhere(window->contentItem(), [](QQuickItem *i) { return i->objectName() == u"activitySubject"_s; })
                .size(),
            2);
        const auto subjects
            = itemsWhere(window->contentItem(), [](QQuickItem *i) { return i->objectName() == u"activitySubject"_s; });
        QCOMPARE(subjects.first()->property("text").toString(), u"You created report.txt"_s);

        // A request for another file's Sharing tab leaves this window alone.
        Q_EMIT _tray->showFileDetailsPage(_path + u".other"_s, Systray::FileDetailsPage::Sharing);
        QCOMPARE(swipeIndex(window), 0);
    }

    void withoutSharing()
    {
        _state->account()->setCapabilities(capabilities(false));
        auto *window = open(Systray::FileDetailsPage::Sharing);
        QVERIFY(window);
        QVERIFY(!item(window, u"sharingTab"_s)->isVisible());
        QVERIFY(!item(window, u"shareViewLoader"_s)->property("active").toBool());
        // The Sharing tab asked for: ignored.
        QCOMPARE(swipeIndex(window), 0);
        QCOMPARE(requestsTo(*_server, u"/apps/files_sharing/"_s).size(), 0);
    }

    void pictures_data() { addPaletteRows(); }

    void pictures()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);
        // The file is locked by its user, who may lift the lock from here.
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(u"report.txt"_s, &record));
        record._lockstate._locked = true;
        record._lockstate._lockOwnerType = static_cast<qint64>(SyncFileItemEnums::LockOwnerType::UserLock);
        record._lockstate._lockOwnerId = _state->account()->davUser();
        record._lockstate._lockOwnerDisplayName = u"Alice"_s;
        record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch();
        record._lockstate._lockTimeout = 1800;
        QVERIFY(_journal->setFileRecord(record));
        auto *window = open(Systray::FileDetailsPage::Activity);
        QVERIFY(window);
        QTRY_VERIFY(item(window, u"fileUnlockButton"_s) && item(window, u"fileUnlockButton"_s)->isVisible());
        QTRY_COMPARE(
            itemsWhere(window->contentItem(), [](QQuickItem *i) { return i->objectName() == u"activitySubject"_s; })
                .size(),
            2);
        QTRY_COMPARE(visibleTagTexts(window).size(), 3);
        QTRY_VERIFY(tabShown(window));
        QuickReadability::verifyReadable(window);
        save(window, u"activity"_s);

        open(Systray::FileDetailsPage::Sharing);
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = item(window, u"shareLinksListView"_s)) && list->property("count").toInt() >= 2);
        QTRY_VERIFY(!item(window, u"sharesLoadingCover"_s)->isVisible());
        QTRY_VERIFY(tabShown(window));
        QuickReadability::verifyReadable(window);
        save(window, u"sharing"_s);

        // The details page of the link share.
        const auto moreButtons = itemsWhere(
            window->contentItem(), [](QQuickItem *i) { return i->objectName() == u"moreButton"_s && i->isVisible(); });
        QVERIFY(!moreButtons.isEmpty());
        QMetaObject::invokeMethod(moreButtons.first(), "clicked");
        QTRY_VERIFY(item(window, u"shareDetailsTitle"_s) && item(window, u"shareDetailsTitle"_s)->isVisible());
        auto *stack = window->findChild<QQuickItem *>(u"fileDetailsStack"_s);
        QTRY_VERIFY(stack && !stack->property("busy").toBool());
        QuickReadability::verifyReadable(window);
        save(window, u"sharedetails"_s);
        QApplication::setPalette(lightPalette());
        QGuiApplication::setPalette(lightPalette());
    }

private:
    QByteArray requestProperty(const QString &rel, const QByteArray &name)
    {
        const auto reply = _server->request("PROPFIND", QUrl(_server->davUrl().toString() + rel),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\"><d:prop><kq:"
                + name + "/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        const auto start = reply.body.indexOf(":" + name + ">");
        if (start < 0) {
            return {};
        }
        const auto from = start + name.size() + 2;
        return reply.body.mid(from, reply.body.indexOf('<', from) - from);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestFileDetailsWindow>(argc, argv, [] { QQuickStyle::setStyle(u"Basic"_s); });
}

#include "testfiledetailswindow.moc"
