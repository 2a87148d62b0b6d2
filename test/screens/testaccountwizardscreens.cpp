// Every page and dialog of the account wizard on a virtual X display, reached against the test server, in a light
// and a dark palette, saved as pictures under the build folder ("screenshots/wizard") for a person to look at.

#include "accountstatetestutils.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/corvelsetupwizard.h"

#include "accountmanager.h"
#include "avatarjob.h"
#include "brelmonttestserver.h"
#include "configfile.h"
#include "folderman.h"
#include "logintestutils.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "quickgeometry.h"
#include "quickitems.h"
#include "quickreadability.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace LoginTest;

namespace {
bool dialogShown(QQuickWindow *window, const char *name)
{
    auto dialog = window->findChild<QObject *>(QLatin1String(name));
    return dialog && dialog->property("opened").toBool();
}
} // namespace

class TestAccountWizardScreens : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<BrelmontTestServer> _server;
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    // The tray's accounts model over the folder manager, as the GUI root makes the program's.
    std::unique_ptr<InstalledUserModel> _users;

    void save(QQuickWindow *window, const QString &name)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
        QuickReadability::verifyReadable(window);
        // No text runs over its button, in either palette.
        const auto overflowing = QuickReadability::textsOverflowingTheirButtons(window);
        QVERIFY2(overflowing.isEmpty(), qPrintable(overflowing.join(QLatin1Char('\n'))));
        // An open dialog holds its whole content: texts and buttons inside its box, none cut.
        for (const auto *dialog : { "proxySettingsDialog", "secureConnectionDialog", "clientCertificateDialog",
                 "advancedOptionsDialog" }) {
            if (dialogShown(window, dialog)) {
                const auto cut = QuickGeometry::cutPopupContent(window->findChild<QObject *>(QLatin1String(dialog)));
                QVERIFY2(cut.isEmpty(), qPrintable(QLatin1String(dialog) + QLatin1Char('\n') + cut.join(QLatin1Char('\n'))));
            }
        }
        QVERIFY(QDir().mkpath(QStringLiteral(VORLAN_SCREENSHOT_DIR "/wizard")));
        QVERIFY(picture.save(screenshotPath(QStringLiteral("wizard/") + name)));
    }

    // The wizard as the tray runs it.
    static QPointer<CorvelSetupWizard> runWizard(FakeTrayHost &host)
    {
        CorvelSetupWizard::runWizard(FolderMan::instance(), &host, nullptr, {});
        return CorvelSetupWizard::current();
    }

    // Ends the wizard, where it is still there, when the case ends: the next case opens a wizard of its own.
    [[nodiscard]] static auto finishAtEnd(QPointer<CorvelSetupWizard> &wizard)
    {
        return qScopeGuard([&wizard] {
            if (wizard) {
                wizard->finishWizard(0);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }

    // The test server's address and alice's password, on to the sync options.
    void logInWithPassword(AccountWizardController *controller)
    {
        controller->setServerUrl(_server->url().toString());
        controller->submitServerUrl();
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::BasicAuthStep, 30000);
        controller->setBasicAuthUser(QStringLiteral("alice"));
        controller->setBasicAuthPassword(QStringLiteral("secret"));
        controller->submitBasicAuth();
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::SyncOptionsStep, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("config"))));
        qputenv("HOME", _dir.path().toLocal8Bit());
        ConfigFile::setConfDir(_dir.filePath(QStringLiteral("config")));
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        // The wizard places its folder through the program's folder manager.
        QVERIFY(FolderMan::createInstance());
        _users = std::make_unique<InstalledUserModel>(FolderMan::instance(), FolderMan::instance(), &_tray);
    }

    void cleanup()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        for (const auto &state : AccountManager::instance()->accounts()) {
            AccountManager::instance()->deleteAccount(state.data());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void everyPage_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("fontScale");
        QTest::newRow("light") << lightPalette() << QStringLiteral("light") << 1.0;
        QTest::newRow("dark") << darkPalette() << QStringLiteral("dark") << 1.0;
        // A desktop with a bigger font: the dialogs grow with their content.
        QTest::newRow("light, larger font") << lightPalette() << QStringLiteral("light-larger-font") << 1.4;
        QTest::newRow("dark, larger font") << darkPalette() << QStringLiteral("dark-larger-font") << 1.4;
    }

    void everyPage()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, name);
        QFETCH(qreal, fontScale);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);
        const auto defaultFont = QGuiApplication::font();
        auto restoreFont = qScopeGuard([defaultFont] { QGuiApplication::setFont(defaultFont); });
        auto font = defaultFont;
        font.setPointSizeF(defaultFont.pointSizeF() * fontScale);
        QGuiApplication::setFont(font);
        QVERIFY(_server->reset());
        FakeTrayHost host;
        BrowserCatcher browser;
        {
            QPointer<CorvelSetupWizard> wizard = runWizard(host);
            QVERIFY(wizard);
            auto controller = wizard->controller();
            auto window = wizard->window();

            save(window, QStringLiteral("server-") + name);

            // The dialogs of the server step.
            controller->openProxySettings();
            QTRY_VERIFY(dialogShown(window, "proxySettingsDialog"));
            auto proxyDialog = window->findChild<QObject *>(QStringLiteral("proxySettingsDialog"));
            proxyDialog->setProperty("workingMode", 2);
            proxyDialog->setProperty("workingAuthentication", true);
            proxyDialog->setProperty("workingHost", QStringLiteral("proxy.example.org"));
            save(window, QStringLiteral("dialog-proxy-") + name);
            QMetaObject::invokeMethod(proxyDialog, "close");
            QTRY_VERIFY(!dialogShown(window, "proxySettingsDialog"));

            // The plain-http test server typed without a scheme, as a user types a bare address: the wizard puts
            // https:// in front, and no secure connection can be made.
            controller->setServerUrl(_server->url().authority());
            controller->submitServerUrl();
            QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window, "secureConnectionDialog"), 30000);
            save(window, QStringLiteral("dialog-secure-connection-") + name);
            QMetaObject::invokeMethod(window->findChild<QObject *>(QStringLiteral("secureConnectionDialog")), "close");
            QTRY_VERIFY(!dialogShown(window, "secureConnectionDialog"));
            // The page says so, and how to reach a server that speaks only http.
            QString shownError;
            for (auto *label : window->findChildren<QObject *>(QStringLiteral("wizardErrorText"))) {
                if (label->property("visible").toBool()) {
                    shownError = label->property("text").toString();
                }
            }
            QVERIFY2(shownError.startsWith(QStringLiteral("No secure connection could be made to https://"))
                    && shownError.contains(QStringLiteral("\"http://\"")),
                qPrintable(shownError));
            save(window, QStringLiteral("server-no-secure-connection-") + name);
            controller->useClientCertificateForSecureConnection();
            QTRY_VERIFY(dialogShown(window, "clientCertificateDialog"));
            controller->setClientCertificatePath(_dir.filePath(QStringLiteral("alice.p12")));
            controller->submitClientCertificate();
            save(window, QStringLiteral("dialog-client-certificate-") + name);
            controller->clearClientCertificateInput();
            QMetaObject::invokeMethod(window->findChild<QObject *>(QStringLiteral("clientCertificateDialog")), "close");
            QTRY_VERIFY(!dialogShown(window, "clientCertificateDialog"));

            // The password page, with the error of a wrong password.
            controller->setServerUrl(_server->url().toString());
            controller->submitServerUrl();
            QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::BasicAuthStep, 30000);
            controller->setBasicAuthUser(QStringLiteral("alice"));
            controller->setBasicAuthPassword(QStringLiteral("wrong"));
            controller->submitBasicAuth();
            QTRY_VERIFY(!controller->busy());
            save(window, QStringLiteral("basic-auth-") + name);

            // The browser login page.
            controller->goBack();
            QVERIFY(_server->setConfig({ { QStringLiteral("root_login_page"), true } }));
            controller->submitServerUrl();
            QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::BrowserAuthStep, 30000);
            QTRY_VERIFY(controller->authPolling());
            save(window, QStringLiteral("browser-auth-") + name);

            // The sync options, then their dialog.
            QVERIFY(grantLogin(*_server));
            controller->pollNow();
            QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), AccountWizardController::SyncOptionsStep, 30000);
            QTRY_VERIFY(controller->syncEverythingDescription().endsWith(QStringLiteral(" of storage")));
            QTRY_VERIFY(!controller->avatarUrl().isEmpty());
            auto avatar = item(window, "avatarImage");
            QVERIFY(avatar);
            QTRY_COMPARE(avatar->property("status").toInt(), 1); // Image.Ready
            QTRY_COMPARE(window->height(), 520);
            // Each option's radio mark shows on its row, chosen or not.
            const auto faint = QuickReadability::faintMarks(window, QStringLiteral("optionRowMark"));
            QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QLatin1Char('\n'))));
            save(window, QStringLiteral("sync-options-") + name);
            controller->openAdvancedOptions();
            QTRY_VERIFY(dialogShown(window, "advancedOptionsDialog"));
            save(window, QStringLiteral("dialog-advanced-") + name);

            wizard->finishWizard(0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Under a window manager, as the X screen shows it: the wizard keeps its colours down to its bottom edge on its
    // first page and on the sync options.
    void wizardUnderAWindowManager_data() { addPaletteRows(); }
    void wizardUnderAWindowManager()
    {
        WindowManager manager;
        if (!startUnderWindowManager(manager)) {
            return;
        }
        QVERIFY(_server->reset());
        FakeTrayHost host;
        QPointer<CorvelSetupWizard> wizard = runWizard(host);
        QVERIFY(wizard);
        const auto closeWizard = finishAtEnd(wizard);
        auto controller = wizard->controller();
        auto window = wizard->window();
        const auto tag = QLatin1String(QTest::currentDataTag());
        verifyBottomEdgeOnScreen(window, QStringLiteral("wizard-server-") + tag);
        logInWithPassword(controller);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The window grows for the sync options; the window manager follows.
        QTRY_COMPARE(window->height(), 520);
        verifyBottomEdgeOnScreen(window, QStringLiteral("wizard-sync-options-") + tag);
    }

    // The user's avatar on the sync options shows the server's picture, or, where the server has none for the
    // user, a letter of the user's name that reads on its disc: whatever the name begins with.
    void avatarShowsThePictureOrALetter_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("shownName");
        const QList<std::tuple<const char *, QString, bool, QString, QString>> rows {
            { "a picture", QStringLiteral("Alice Example"), true, QString(), QStringLiteral("Alice Example") },
            { "no picture", QStringLiteral("Alice Example"), false, QStringLiteral("A"),
                QStringLiteral("Alice Example") },
            { "a name of spaces", QStringLiteral("   "), false, QStringLiteral("A"), QStringLiteral("alice") },
            { "spaces before the name", QStringLiteral("  bob"), false, QStringLiteral("B"), QStringLiteral("  bob") },
            { "a bracket first", QStringLiteral("(Carol)"), false, QStringLiteral("C"), QStringLiteral("(Carol)") },
            { "an emoji first", QStringLiteral("\U0001F600 Dana"), false, QStringLiteral("D"),
                QStringLiteral("\U0001F600 Dana") },
            { "an emoji only", QStringLiteral("\U0001F600"), false, QStringLiteral("A"), QStringLiteral("\U0001F600") },
            { "an accented letter", QStringLiteral("\u00E9lodie"), false, QStringLiteral("\u00C9"),
                QStringLiteral("\u00E9lodie") },
            { "a digit first", QStringLiteral("42 Street"), false, QStringLiteral("4"), QStringLiteral("42 Street") },
        };
        for (const auto &[palette, paletteName] :
            { std::pair { lightPalette(), "light" }, std::pair { darkPalette(), "dark" } }) {
            for (const auto &[tag, displayName, picture, letter, shownName] : rows) {
                QTest::addRow("%s, %s", tag, paletteName) << palette << displayName << picture << letter << shownName;
            }
        }
    }

    void avatarShowsThePictureOrALetter()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, displayName);
        QFETCH(bool, picture);
        QFETCH(QString, letter);
        QFETCH(QString, shownName);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);
        QVERIFY(_server->reset());
        QVERIFY(_server->setConfig({ { QStringLiteral("users"),
            QJsonObject { { QStringLiteral("alice"),
                QJsonObject { { QStringLiteral("password"), QStringLiteral("secret") },
                    { QStringLiteral("displayname"), displayName }, { QStringLiteral("avatar"), picture } } } } } }));
        FakeTrayHost host;
        QPointer<CorvelSetupWizard> wizard = runWizard(host);
        QVERIFY(wizard);
        // The next row opens a wizard of its own, also after a failure here.
        const auto closeWizard = finishAtEnd(wizard);
        auto controller = wizard->controller();
        auto window = wizard->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        logInWithPassword(controller);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The server has answered for the picture.
        QTRY_VERIFY_WITH_TIMEOUT(controller->findChildren<AvatarJob *>().isEmpty(), 30000);
        QTRY_COMPARE(item(window, "syncOptionsUser")->property("text").toString(), shownName);
        auto image = item(window, "avatarImage");
        auto disc = item(window, "avatarPlaceholder");
        auto shownLetter = item(window, "avatarLetter");
        QVERIFY(image && disc && shownLetter);
        if (picture) {
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
            QVERIFY(image->isVisible());
            QVERIFY(!disc->isVisible());
        } else {
            QVERIFY(controller->avatarUrl().isEmpty());
            QTRY_VERIFY(disc->isVisible());
            QVERIFY(!image->isVisible());
            QCOMPARE(shownLetter->property("text").toString(), letter);
            QVERIFY(shownLetter->isVisible());
            const auto letterColour = shownLetter->property("color").value<QColor>();
            const auto discColour = disc->property("color").value<QColor>();
            const auto contrast = QuickReadability::contrastRatio(letterColour, discColour);
            QVERIFY2(contrast >= 3.0,
                qPrintable(letterColour.name() + QStringLiteral(" on ") + discColour.name()
                    + QStringLiteral(", contrast ") + QString::number(contrast, 'f', 2)));
        }
        const QString tag = QString::fromLatin1(QTest::currentDataTag())
                                .replace(QStringLiteral(", "), QStringLiteral("-"))
                                .replace(QLatin1Char(' '), QLatin1Char('-'));
        save(window, QStringLiteral("avatar-") + tag);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestAccountWizardScreens>(argc, argv, [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testaccountwizardscreens.moc"
