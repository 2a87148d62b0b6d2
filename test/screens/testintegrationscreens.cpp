// The governance labels dialog and the file actions window on a virtual X display, with their data from the test
// server, in a light and a dark palette, saved as pictures under the build folder (screenshots/integration) for a
// person to look at.

#include "folder.h"
#include "governance/governancelabelslistmodel.h"
#include "integration/fileactionsmodel.h"
#include "qmlregistration.h"
#include "syncfolders.h"
#include "tray/systray.h"

#include "governancetestutils.h"
#include "socketapitestutils.h"
#include "quickreadability.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QJsonObject>
#include <QQuickStyle>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using SocketApiTest::FolderScene;

namespace {

// Draws two QML windows for one synced file in the palette of the current data row and saves their
// pictures. initTestCase() starts the server, sets up the scene with these capabilities, syncs a
// text file and loads a canned answer, in that order, because windows() needs the file id that the
// sync leaves in the journal. windows() opens the labels dialog with that id, then the actions
// window, which lists the two entries made here and requests the first one. Pictures go through
// grab(), which waits until something is drawn.
QVariantMap capabilities()
{
    // Both entries are filtered on text/plain, the type of the .txt file that initTestCase()
    // writes; windows() waits for exactly two rows, so a change of filter or file type has to keep
    // them matching.
    const auto entry = [](const QString &name, const QString &url) {
        return QVariantMap { { u"name"_s, name }, { u"url"_s, url }, { u"method"_s, u"POST"_s },
            { u"mimetype_filters"_s, u"text/plain"_s }, { u"params"_s, QVariantMap { { u"fileId"_s, u""_s } } } };
    };
    return { { u"governance"_s, QVariantMap { { u"enabled"_s, true } } },
        { u"client_integration"_s,
            QVariantMap { { u"assistant"_s,
                QVariantMap { { u"context-menu"_s,
                    QVariantList { entry(u"Summarize with the assistant"_s, u"/ocs/v2.php/apps/testing/canned/summary"_s),
                        entry(u"Translate"_s, u"/ocs/v2.php/apps/testing/canned/translate"_s) } } } } } } };
}

// The window's picture once it shows more than a few colours (drawn); a failure of the test when it never does.
void grab(QQuickWindow *window, QImage &picture)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The comma expression grabs a new frame on each try, so the caller gets the frame that passed
    // the colour count, not an earlier blank one.
    QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
    QuickReadability::verifyReadable(window);
}

} // namespace

class TestIntegrationScreens : public QObject
{
    Q_OBJECT

    SocketApiTest::ServerSuite _suite;
    // Borrowed from _suite, which keeps owning the server; null until initTestCase() has started
    // it.
    BrelmontTestServer *_server = nullptr;
    std::unique_ptr<FolderScene> _scene;
    Folder *_folder = nullptr;

private slots:
    void initTestCase()
    {
        // The call returns an error text, empty on success, so a failed comparison prints the
        // reason.
        QCOMPARE(_suite.start(), QString());
        _server = _suite.server.get();
        _scene = std::make_unique<FolderScene>(*_server);
        QCOMPARE(_scene->setUp(capabilities()), QString());
        // The windows reach the tray, which the GUI root makes before any window.
        QVERIFY(Systray::createInstance(&_scene->syncFolders));
        _folder = _scene->addFolder(u"alpha"_s, u"A"_s);
        QVERIFY(_folder);
        QVERIFY(FolderScene::writeFile(_folder, u"Quarterly report with a rather long name, final.txt"_s, "numbers"));
        // This run gives the file its journal record; windows() reads the file id from there.
        QCOMPARE(FolderTest::runOnce(*_folder).status(), SyncResult::Success);
        // The key "summary" matches the end of the first entry's url. The tooltip carries bold
        // tags so that the picture shows what the window makes of markup in an answer.
        QVERIFY(_server->setConfig({ { u"ocs_canned"_s,
            QJsonObject { { u"summary"_s,
                QJsonObject { { u"body"_s,
                    QJsonObject { { u"ocs"_s,
                        QJsonObject { { u"meta"_s, QJsonObject { { u"statuscode"_s, 200 } } },
                            { u"data"_s,
                                QJsonObject { { u"tooltip"_s,
                                    u"The summary is ready in your assistant <b>(no markup shown)</b>"_s } } } } } } } } } } } }));
    }

    void cleanupTestCase()
    {
        // The scene was built on a reference to the server, so it goes while _suite still holds
        // that server.
        _scene.reset();
    }

    void windows_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << lightPalette() << u"light"_s;
        QTest::newRow("dark") << darkPalette() << u"dark"_s;
    }

    void windows()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, name);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);
        const auto path = FolderScene::localPath(_folder, u"Quarterly report with a rather long name, final.txt"_s);
        const auto fileId
            = QString::fromUtf8(SocketApi::FileData::forPath(*SyncFolders::instance(), path).journalRecord()._fileId);
        {
            // The inner block ends the dialog's life before the second window opens.
            GovernanceTest::DialogScene scene;
            auto *dialog = scene.open(_scene->fixture.account(), u"report.txt"_s, fileId);
            QVERIFY(dialog);
            auto *retention = scene.child<GovernanceLabelsListModel>("retentionLabelsModel");
            QVERIFY(retention);
            // The labels arrive from the server after opening; toggling index 1 needs the second
            // row to be there.
            QTRY_COMPARE(retention->rowCount(), 2);
            retention->toggleLabel(1);
            QImage picture;
            grab(dialog, picture);
            // A QVERIFY that fails inside grab() returns from grab() alone, so the test has to ask
            // for the failure here to stop.
            QVERIFY(!QTest::currentTestFailed());
            QVERIFY(picture.save(screenshotPath(u"dialog-governancelabels-"_s + name)));
        }
        {
            // Declared before the component and the window, so it is destroyed after both.
            QQmlEngine engine;
            setUpQmlEngine(&engine);
            QQmlComponent component(&engine, QUrl(u"qrc:/qml/src/gui/integration/FileActionsWindow.qml"_s));
            // The cast gives null when creation fails or the root is not a window; the check below
            // then prints the component's errors.
            std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.createWithInitialProperties({
                { u"accountState"_s, QVariant::fromValue(static_cast<QObject *>(_scene->state.data())) },
                { u"localPath"_s, path },
                { u"shortLocalPath"_s, QFileInfo(path).fileName() },
            })));
            QVERIFY2(window, qPrintable(component.errorString()));
            auto *model = window->findChild<FileActionsModel *>(u"fileActionModel"_s);
            QVERIFY(model);
            QTRY_COMPARE(model->rowCount(), 2);
            QImage listed;
            grab(window.get(), listed);
            QVERIFY(!QTest::currentTestFailed());
            QVERIFY(listed.save(screenshotPath(u"window-fileactions-"_s + name)));
            // wait() counts signals that arrive after it has started, so this relies on the answer
            // coming through the event loop and not from within createRequest().
            QSignalSpy answered(model, &FileActionsModel::responseChanged);
            model->createRequest(0);
            QVERIFY(answered.wait());
            QImage answeredPicture;
            grab(window.get(), answeredPicture);
            QVERIFY(!QTest::currentTestFailed());
            QVERIFY(answeredPicture.save(screenshotPath(u"window-fileactions-answered-"_s + name)));
        }
        // Objects handed to deleteLater() are deleted now, before the next palette row starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestIntegrationScreens>(argc, argv, [] {
        // The graphics API has to be chosen before the first QQuickWindow exists, and the style
        // before QML with Controls is loaded. Software rendering needs no graphics card.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(u"Fusion"_s);
    });
}

#include "testintegrationscreens.moc"
