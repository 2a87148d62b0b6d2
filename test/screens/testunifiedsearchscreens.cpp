// The search window on a private X display, in a light and a dark palette, in each of its states, driven by
// the real results model against the test server; saved under the build folder (screenshots/search/) for a
// person to look at.
#include "accountstate.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "qmlregistration.h"
#include "tray/accountavatarimageprovider.h"
#include "unifiedsearchresultslistmodel.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "testutils/quickreadability.h"
#include "testutils/quickwindows.h"
#include "testutils/virtualdisplay.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;
using State = UnifiedSearchResultsListModel::SearchState;

// Members are built in the order they are declared and destroyed in reverse. The users model takes
// pointers to the three fakes above it, so it must stay below them. The server is started once and
// shared by all palette rows, so its settings and faults carry over from row to row.
class TestUnifiedSearchScreens : public QObject
{
    Q_OBJECT

    // The program's sync folders, made before the tray's models that QML reaches read them.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    InstalledUserModel _users { &_syncFolders, &_folderCommands, &_tray };

    std::unique_ptr<BrelmontTestServer> _server;

    void save(QQuickWindow *window, const QString &name)
    {
        // Pictures may still be loading when the window appears, and a grab taken too early would
        // miss them.
        QTRY_VERIFY_WITH_TIMEOUT(quickImagesSettled(window), 20000);
        // QImage::save() doesn't create folders, so the target folder has to exist first.
        QDir().mkpath(QStringLiteral(VORLAN_SCREENSHOT_DIR "/search"));
        QImage picture;
        // The grab is repeated until more than 20 colours show, and picture keeps the last one for
        // saving.
        QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
        QuickReadability::verifyReadable(window);
        QVERIFY(picture.save(screenshotPath(u"search/"_s + name + u'-' + QLatin1String(QTest::currentDataTag()))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        // A folder comes before the files in it, because WebDAV refuses a PUT into a collection
        // that doesn't exist.
        for (const auto &path : { u"Documents/"_s, u"Documents/report-q1.ods"_s, u"Documents/report-q2.ods"_s,
                 u"Reports/"_s, u"notes.txt"_s }) {
            // The slash at the end decides the request: "Documents/" is sent as MKCOL, "notes.txt"
            // as a PUT with one byte.
            const bool folder = path.endsWith(u'/');
            QVERIFY(_server->request(folder ? "MKCOL" : "PUT", _server->davUrl().resolved(QUrl(path)),
                                folder ? QByteArray() : QByteArray("x")).status < 300);
        }
        registerDesktopClientQmlModule();
    }

    void window_data()
    {
        addPaletteRows();
    }

    // Takes one window through placeholder, skeleton, results, nothing found and error. The steps
    // build on each other, since the same model and window are kept throughout.
    void window()
    {
        QFETCH(QPalette, palette);
        // A row that failed early may have left its search fault on the server, so each row starts
        // by clearing them.
        QVERIFY(_server->clearFaults());
        // The end of a row sets the broken provider's status to 500, so the next row has to put
        // null back before it searches.
        QVERIFY(_server->setConfig(QJsonObject{ { u"search_providers"_s,
            QJsonObject{ { u"mail"_s,
                             QJsonObject{ { u"name"_s, u"Mail"_s }, { u"order"_s, 10 },
                                 { u"entries"_s,
                                     QJsonArray{ QJsonObject{ { u"title"_s, u"Report for March"_s },
                                         { u"subline"_s, u"From: Bob"_s }, { u"icon"_s, u"icon-mail"_s } } } } } },
                { u"broken"_s, QJsonObject{ { u"name"_s, u"Broken"_s }, { u"order"_s, 20 }, { u"status"_s, QJsonValue() } } } } } }));
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);

        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(makeAccount(_server->url())));
        state->set(AccountState::Connected);
        // Owned by this function and deleted at its end. The account state it is given is declared
        // earlier and lives longer.
        auto *model = new UnifiedSearchResultsListModel(state.data(), &_syncFolders);

        QQmlEngine engine;
        setUpQmlEngine(&engine);
        AccountAvatarImageProvider::installOn(&engine);
        // As the tray makes it: the module's window type, created with its two properties.
        QQmlComponent component(&engine);
        component.setData("import com.brelmont.desktopclient.search\nSearchWindow {}\n", QUrl(u"qrc:/search.qml"_s));
        // The created window has no parent, so the unique_ptr owns it. A creation error leaves it
        // null, and the check below prints the reason.
        std::unique_ptr<QObject> object(component.createWithInitialProperties({
            { u"account"_s, QVariantMap{ { u"name"_s, u"Alice"_s }, { u"server"_s, u"cloud.example"_s }, { u"avatar"_s, QString() } } },
            { u"searchModel"_s, QVariant::fromValue(model) },
        }));
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // An account without a picture of its own: the fallback picture beside its name.
        auto *avatar = window->findChild<QQuickItem *>(u"windowAccountHeaderAvatar"_s);
        QVERIFY(avatar);
        QTRY_COMPARE_WITH_TIMEOUT(avatar->property("status").toInt(), 1, 20000); // Image.Ready
        save(window, u"placeholder"_s);

        // The skeleton while the typing pause runs.
        model->setSearchTerm(u"report"_s);
        // Read straight after setting the term, before any event is processed, so the model has to
        // switch to the skeleton at once.
        QCOMPARE(model->searchState(), State::Skeleton);
        save(window, u"skeleton"_s);
        // Results may show while another provider is still being asked, so the end of the search
        // is awaited too.
        QTRY_VERIFY_WITH_TIMEOUT(model->searchState() == State::Results && !model->isSearchInProgress(), 30000);
        save(window, u"results"_s);

        model->setSearchTerm(u"nothing like it"_s);
        // The earlier term's state can linger during the typing pause, so the pause and the search
        // must both be over before the picture is taken.
        QTRY_VERIFY_WITH_TIMEOUT(model->searchState() == State::NothingFound && !model->waitingForSearchTermEditEnd()
                && !model->isSearchInProgress(),
            30000);
        save(window, u"nothingfound"_s);

        QVERIFY(_server->setConfig(QJsonObject{ { u"search_providers"_s,
            QJsonObject{ { u"broken"_s, QJsonObject{ { u"name"_s, u"Broken"_s }, { u"status"_s, 500 } } } } } }));
        // With this, the files search replies 503 besides the broken provider's 500.
        QVERIFY(_server->addFault(QJsonObject{ { u"method"_s, u"GET"_s }, { u"path"_s, u"providers/files/search"_s },
            { u"status"_s, 503 }, { u"action"_s, u"status"_s }, { u"count"_s, -1 } }));
        model->setSearchTerm(u"anything"_s);
        QTRY_VERIFY_WITH_TIMEOUT(model->searchState() == State::SearchError, 30000);
        save(window, u"error"_s);
        QVERIFY(_server->clearFaults());

        window->close();
        // The window reads the model, so it is destroyed first, and the engine that made it goes
        // last.
        object.reset();
        delete model;
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestUnifiedSearchScreens>(argc, argv, [] { QQuickStyle::setStyle(u"Basic"_s); });
}

#include "testunifiedsearchscreens.moc"
