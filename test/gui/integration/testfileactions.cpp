// The server's file actions against a sync folder of the test server: the rows a capability fixture gives for a
// file's type, a click that sends the action's request to a canned endpoint, and the answer as the file actions
// window shows it: plain text with its link.

#include "folder.h"
#include "integration/fileactionsmodel.h"
#include "qmlregistration.h"
#include "syncjournaldb.h"
#include "tray/systray.h"

#include "socketapitestutils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using SocketApiTest::FolderScene;

namespace {

// The fixture's action URLs are built on this path, and cannedRequests() finds them in the
// server's log by its last part, so the two have to change together.
const auto canned = u"/ocs/v2.php/apps/testing/canned/"_s;

// A null url or an invalid filters value leaves its key out of the entry, so the fixture can offer
// an action without an endpoint or without a filter. An empty url that is not null would still be
// written, as the check is isNull().
QVariantMap action(const QString &name, const QString &url, const QString &method, const QVariant &filters,
    const QString &icon = {}, const QVariantMap &params = {})
{
    QVariantMap entry { { u"name"_s, name }, { u"method"_s, method }, { u"icon"_s, icon }, { u"params"_s, params } };
    if (!url.isNull()) {
        entry.insert(u"url"_s, url);
    }
    if (filters.isValid()) {
        entry.insert(u"mimetype_filters"_s, filters);
    }
    return entry;
}

// Two server applications; the rows come in the order of their ids, then of their lists.
QVariantMap capabilities()
{
    // The values "x" are fillers that rowsForTheFilesType() expects to be replaced. It also
    // expects FileId and other to be dropped, so the exact case of a name counts. QVariantMap
    // sorts by key, which puts fileId before filePath ('I' before 'P') in whatever order they are
    // written.
    const QVariantList second = {
        action(u"Summarize"_s, canned + u"summary"_s, u"POST"_s, u"text/plain"_s, {},
            { { u"filePath"_s, u"x"_s }, { u"fileId"_s, u"x"_s }, { u"FileId"_s, u"x"_s }, { u"other"_s, u"x"_s } }),
        action(u"Twice"_s, canned + u"{fileId}/copy/{fileId}"_s, u"put"_s, u"text/plain"_s, u"/apps/b/img/t.svg"_s),
        action(u"Pictures only"_s, canned + u"picture"_s, u"GET"_s, u"image/png"_s),
        action(u"Filters that are no text"_s, canned + u"list"_s, u"GET"_s, QVariantList { u"text/"_s }),
        action(u"No endpoint"_s, QString(), u"POST"_s, u"text/"_s),
    };
    const QVariantList first = {
        action(u"Everywhere"_s, canned + u"all"_s, u"DELETE"_s, {}, u"https://elsewhere.example/x.svg"_s),
    };
    // QVariantMap sorts its keys, so a_app comes before b_app although it is written after it.
    // That makes Everywhere row 0 and Summarize row 1, the numbers the tests pass to
    // createRequest().
    return { { u"client_integration"_s,
        QVariantMap { { u"b_app"_s, QVariantMap { { u"context-menu"_s, second } } },
            { u"a_app"_s, QVariantMap { { u"context-menu"_s, first } } } } } };
}

// The answer's one row has two children: a Text element, which has to be passed over although it
// carries a url, and then the element under test. Another kind, such as "url" in small letters,
// gives an answer without a link the window accepts.
QJsonObject urlAnswer(const QString &text, const QString &url, const QString &kind = u"URL"_s)
{
    const QJsonArray children { QJsonObject { { u"element"_s, u"Text"_s }, { u"text"_s, u"skipped"_s }, { u"url"_s, u"x"_s } },
        QJsonObject { { u"element"_s, kind }, { u"text"_s, text }, { u"url"_s, url } } };
    return QJsonObject { { u"ocs"_s,
        QJsonObject { { u"meta"_s, QJsonObject { { u"statuscode"_s, 200 } } },
            { u"data"_s,
                QJsonObject { { u"root"_s, QJsonObject { { u"rows"_s, QJsonArray { QJsonObject { { u"children"_s, children } } } } } } } } } } };
}

} // namespace

class TestFileActions : public QObject
{
    Q_OBJECT

    SocketApiTest::ServerSuite _suite;
    // Owned by _suite and set in initTestCase(), once the server has started.
    BrelmontTestServer *_server = nullptr;
    // Made anew for each test function, so an account state set to Disconnected in one does not
    // reach the next. _folder comes from this scene and is for use between init() and cleanup().
    std::unique_ptr<FolderScene> _scene;
    Folder *_folder = nullptr;
    QString _fileId;

    QString file() const { return FolderScene::localPath(_folder, u"docs/notes.txt"_s); }

    static QStringList column(const FileActionsModel &model, int role)
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row) {
            values << model.index(row).data(role).toString();
        }
        return values;
    }

    // Gives the canned requests as "METHOD path?query" in the order of the log, without the "?"
    // when there is no query. The path check keeps the account's other traffic out of the counts.
    QStringList cannedRequests()
    {
        QStringList found;
        for (const auto &entry : _server->requests()) {
            const auto object = entry.toObject();
            if (object.value(u"path"_s).toString().contains(u"/apps/testing/canned/"_s)) {
                const auto query = object.value(u"query"_s).toString();
                found << object.value(u"method"_s).toString() + u' ' + object.value(u"path"_s).toString()
                        + (query.isEmpty() ? QString() : u'?' + query);
            }
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(_suite.start(), QString());
        _server = _suite.server.get();
        registerDesktopClientQmlModule();
    }

    void init()
    {
        _scene = std::make_unique<FolderScene>(*_server);
        QCOMPARE(_scene->setUp(capabilities()), QString());
        // The window opens pages through the tray, which the GUI root makes before any window.
        if (!Systray::exists()) {
            QVERIFY(Systray::createInstance(&_scene->syncFolders));
        }
        _folder = _scene->addFolder(u"alpha"_s, u"A"_s);
        QVERIFY(_folder);
        QVERIFY(FolderScene::writeFile(_folder, u"docs/notes.txt"_s, "some notes"));
        // The journal has a record with the server's file id only once the file was uploaded, so
        // this sync has to come between writing the file and reading _fileId. The log is cleared
        // last, which lets a test count its own requests from zero.
        QCOMPARE(FolderTest::runOnce(*_folder).status(), SyncResult::Success);
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb()->getFileRecord(u"docs/notes.txt"_s, &record) && record.isValid());
        _fileId = QString::fromUtf8(record._fileId);
        QVERIFY(_server->clearRequests());
    }

    void cleanup() { _scene.reset(); }

    void rowsForTheFilesType()
    {
        FileActionsModel model;
        model.setAccountState(_scene->state.data());
        model.setLocalPath(file());
        // the journal's file id is taken, the type is read from the file
        QCOMPARE(model.fileId(), _fileId.toUtf8());
        // Three of the fixture's six actions remain. The picture action has a filter for another
        // type, the next has a list where text is expected, and the last has no URL, although its
        // filter names text.
        QCOMPARE(column(model, FileActionsModel::FileActionNameRole),
            QStringList({ u"Everywhere"_s, u"Summarize"_s, u"Twice"_s }));
        // Both {fileId} markers of Twice have to be filled in, not just the first.
        QCOMPARE(column(model, FileActionsModel::FileActionUrlRole),
            QStringList({ canned + u"all"_s, canned + u"summary"_s, canned + _fileId + u"/copy/"_s + _fileId }));
        const auto account = _server->url().toString();
        // an icon of another server is not loaded; one of the account's is, through the tray's images
        QCOMPARE(column(model, FileActionsModel::FileActionIconRole),
            QStringList({ u"image://svgimage-custom-color/convert_to_text.svg/"_s,
                u"image://svgimage-custom-color/convert_to_text.svg/"_s,
                u"image://tray-image-provider/"_s + Utility::concatUrlPath(_server->url(), u"/apps/b/img/t.svg"_s).toString() }));
        // Row 1 is Summarize. Of its four parameters the two known names are left, and filePath
        // holds the path inside the sync folder, not the local path given to the model.
        const auto params = model.index(1).data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>();
        QCOMPARE(params.size(), 2);
        QCOMPARE(params.at(0).name, u"fileId"_s);
        QCOMPARE(params.at(1).name, u"filePath"_s);
        QCOMPARE(params.at(1).value, "docs/notes.txt"_ba);
        QVERIFY(model.fileIcon().startsWith(account));
    }

    void actionIcons_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("shown");
        const auto builtIn = u"image://svgimage-custom-color/convert_to_text.svg/"_s;
        QTest::newRow("none") << QString() << builtIn;
        QTest::newRow("a path of the server") << u"/apps/x/img/a.svg"_s
                                              << u"image://tray-image-provider/https://cloud.example.org/apps/x/img/a.svg"_s;
        QTest::newRow("a path without its slash") << u"apps/x/img/a.svg"_s
                                                  << u"image://tray-image-provider/https://cloud.example.org/apps/x/img/a.svg"_s;
        QTest::newRow("another server") << u"https://elsewhere.example/a.svg"_s << builtIn;
        // This one starts with a slash like a server path but names a host, so a look at the first
        // character alone would take it for an icon of the account.
        QTest::newRow("another host without scheme") << u"//elsewhere.example/a.svg"_s << builtIn;
        QTest::newRow("another scheme") << u"file:///etc/passwd"_s << builtIn;
    }

    void actionIcons()
    {
        QFETCH(QString, icon);
        QFETCH(QString, shown);
        QCOMPARE(FileActionsModel::actionIcon(u"https://cloud.example.org"_s, icon), shown);
    }

    void clickSendsTheActionAndShowsItsAnswerAsText()
    {
        const auto trap = u"<img src=\"https://elsewhere.example/p.png\"><a href=\"https://evil.example\">Open</a>"_s;
        // The keys under ocs_canned are the last parts of the action URLs: "summary" answers row 1
        // and "all" answers row 0. The second body uses the kind "url", which must not count as a
        // link element.
        QVERIFY(_server->setConfig({ { u"ocs_canned"_s,
            QJsonObject { { u"summary"_s, QJsonObject { { u"body"_s, urlAnswer(trap, u"/f/12"_s) } } },
                { u"all"_s, QJsonObject { { u"status"_s, 200 }, { u"body"_s, urlAnswer(u"x"_s, u"y"_s, u"url"_s) } } } } } }));
        QQmlEngine engine;
        setUpQmlEngine(&engine);
        QQmlComponent component(&engine, QUrl(u"qrc:/qml/src/gui/integration/FileActionsWindow.qml"_s));
        // Declared after the engine and the component, the window is destroyed before them. The
        // pointer is null if the QML fails to load or its root is no window, which the next check
        // reports with the component's errors.
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.createWithInitialProperties({
            { u"accountState"_s, QVariant::fromValue(static_cast<QObject *>(_scene->state.data())) },
            { u"localPath"_s, file() },
            { u"shortLocalPath"_s, u"notes.txt"_s },
        })));
        QVERIFY2(window, qPrintable(component.errorString()));
        // findChild() goes by objectName, so these four names have to stay as they are set in the
        // QML.
        auto *model = window->findChild<FileActionsModel *>(u"fileActionModel"_s);
        auto *list = window->findChild<QQuickItem *>(u"fileActionsView"_s);
        auto *response = window->findChild<QQuickItem *>(u"responseButton"_s);
        auto *text = window->findChild<QQuickItem *>(u"responseText"_s);
        QVERIFY(model && list && response && text);
        QTRY_COMPARE(list->property("count").toInt(), 3);
        QCOMPARE(response->isVisible(), false);
        QCOMPARE(window->title(), u"File actions for notes.txt"_s);

        model->createRequest(1);
        // The label has to arrive with its tags unchanged, and the format check below it makes
        // sure they are shown as characters. As rich text the same string would become an image
        // and a link to other hosts.
        QTRY_COMPARE(text->property("text").toString(), trap);
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(model->responseUrl(), _server->url(u"f/12"_s).toString());
        QTRY_VERIFY(response->isVisible());
        const auto sent = cannedRequests();
        QCOMPARE(sent.size(), 1);
        // The file id is percent-encoded while the slash of filePath stays as it is. The
        // parameters come in the order of their names, with format=json at the end.
        QCOMPARE(sent.first(),
            u"POST "_s + canned + u"summary?fileId="_s + QString::fromLatin1(QUrl::toPercentEncoding(_fileId))
                + u"&filePath=docs/notes.txt&format=json"_s);

        // an element of another kind is skipped: the success text with the folder's link instead
        model->createRequest(0);
        QTRY_COMPARE(text->property("text").toString(), u"Everywhere done."_s);
        QCOMPARE(model->responseUrl(), Utility::concatUrlPath(_server->url(), _folder->remotePath()).toString());
        // The log was not cleared after the first click, so this request has index 1. value()
        // gives an empty string if it is missing, which fails the comparison instead of stopping
        // the program.
        QCOMPARE(cannedRequests().value(1).section(u'?', 0, 0), u"DELETE "_s + canned + u"all"_s);
    }

    void failuresAndMessagesBecomeTheResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("an OCS failure") << 500
                                        << u"Summarize did not succeed, please try again later. If you need help, "
                                           "contact your server administrator."_s;
        QTest::newRow("a tooltip") << 200 << u"Summary sent to your mail"_s;
    }

    void failuresAndMessagesBecomeTheResponse()
    {
        QFETCH(int, status);
        QFETCH(QString, label);
        // Both data rows send this body, so the failure answer has a tooltip as well. With status
        // 500 the label must be the failure text all the same.
        const QJsonObject body { { u"ocs"_s,
            QJsonObject { { u"meta"_s, QJsonObject { { u"statuscode"_s, status } } },
                { u"data"_s, QJsonObject { { u"tooltip"_s, u"Summary sent to your mail"_s } } } } } };
        QVERIFY(_server->setConfig({ { u"ocs_canned"_s,
            QJsonObject { { u"summary"_s, QJsonObject { { u"status"_s, status }, { u"body"_s, body } } } } } }));
        FileActionsModel model;
        model.setAccountState(_scene->state.data());
        model.setLocalPath(file());
        // The spy is set up before the request so that it cannot miss the change.
        QSignalSpy changed(&model, &FileActionsModel::responseChanged);
        model.createRequest(1);
        QVERIFY(changed.wait());
        QCOMPARE(model.responseLabel(), label);
    }

    void explanationsInPlaceOfRows()
    {
        FileActionsModel model;
        model.setAccountState(_scene->state.data());
        // a type no action takes
        QVERIFY(FolderScene::writeFile(_folder, u"movie.mp4"_s, "not really"));
        // movie.mp4 was written after the sync and has no journal record, so the test gives the id
        // by hand.
        model.setFileId("42");
        model.setLocalPath(FolderScene::localPath(_folder, u"movie.mp4"_s));
        QCOMPARE(column(model, FileActionsModel::FileActionNameRole).join(u','), u"Everywhere"_s); // no filter
        _scene->state->set(AccountState::Disconnected);
        // A second model, set up when the account is already offline. It must show no rows, not
        // even the one without a filter, and name the server in its label.
        FileActionsModel offline;
        offline.setAccountState(_scene->state.data());
        offline.setLocalPath(file());
        QCOMPARE(offline.rowCount(), 0);
        QCOMPARE(offline.responseLabel(), u"Your account is offline %1."_s.arg(_server->url().toString()));
    }
};

// Supplies main() with the application object that the QML window needs. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFileActions)
#include "testfileactions.moc"
