// The browser re-authentication window on a virtual X display, in a light and a dark palette, saved as pictures
// under the build folder ("screenshots") for a person to look at.

#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "installedusermodel.h"
#include "wizard/browserreauthwindow.h"

#include "account.h"
#include "faketrayhost.h"
#include "quickitems.h"
#include "quickgeometry.h"
#include "quickreadability.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>

using namespace Quarn;

// Each data row sets font and palette, builds the window around a fresh account, waits until it
// has painted, checks that its content is readable and uncut, and only then saves the picture.
// Font, palette and posted deletions belong to the whole process, so one row can affect the next.
class TestBrowserReAuthScreens : public QObject
{
    Q_OBJECT

    // The program's sync folders, made before the tray's models that QML reaches read them.
    FakeSyncFolders _syncFolders;
    // Members are built in the order of their declaration and destroyed in reverse. The objects
    // whose addresses are passed on here and to _users therefore have to stand above them.
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    InstalledUserModel _users { &_syncFolders, &_folderCommands, &_tray };

private Q_SLOTS:
    void window_data()
    {
        QTest::addColumn<QPalette>("palette");
        // The name does two jobs: its ending selects the font size, and the whole of it ends the
        // picture's file name, so it has to differ from row to row.
        QTest::addColumn<QString>("name");
        QTest::newRow("light") << lightPalette() << QStringLiteral("light");
        QTest::newRow("dark") << darkPalette() << QStringLiteral("dark");
        QTest::newRow("light-larger-font") << lightPalette() << QStringLiteral("light-larger-font");
        QTest::newRow("dark-larger-font") << darkPalette() << QStringLiteral("dark-larger-font");
    }

    void window()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, name);
        const auto defaultFont = QGuiApplication::font();
        // A failing QVERIFY returns from the function at once; the guard puts the font back on
        // that path too, so a larger font can't leak into the next row.
        auto restoreFont = qScopeGuard([defaultFont] { QGuiApplication::setFont(defaultFont); });
        if (name.endsWith(QStringLiteral("larger-font"))) {
            auto font = defaultFont;
            // A default of 10 points becomes 14, which gives the layout check below longer and
            // taller text to fit.
            font.setPointSizeF(defaultFont.pointSizeF() * 1.4);
            QGuiApplication::setFont(font);
        }
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);
        FakeTrayHost host;
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        {
            // Not shown through show(): the picture needs no login attempt.
            BrowserReAuthWindow reAuth(account.data(), &host);
            reAuth.setInfoText(QStringLiteral(
                "The server no longer accepts the login of your account alice@cloud.example.org. Log in again in "
                "your browser to go on syncing with\nhttps://cloud.example.org/"));
            auto window = reAuth.window();
            QVERIFY(window);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QImage picture;
            // The comma expression grabs anew at each try, so picture ends up holding the frame
            // that passed, with more than 20 colours; a blank first frame is just tried again.
            QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
            QuickReadability::verifyReadable(window);
            const auto cut = QuickGeometry::cutContent(window->contentItem(), window->contentItem());
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
            QVERIFY(picture.save(screenshotPath(QStringLiteral("window-browserreauth-") + name)));
        }
        // No event loop runs between here and the return, so deletions posted with deleteLater()
        // are carried out now, while account and host still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestBrowserReAuthScreens>(argc, argv, [] {
        // The graphics API has to be chosen before the first Quick window is made, and the style
        // before any QML that imports Controls is loaded.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testbrowserreauthscreens.moc"
