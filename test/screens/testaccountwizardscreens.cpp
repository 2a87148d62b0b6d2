// Every page and dialog of the account wizard on a virtual X display, reached against the test server, in a light
// and a dark palette, saved as pictures under the build folder ("screenshots/wizard") for a person to look at.

#include "accountstatetestutils.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/corvelsetupwizard.h"

#include "accountmanager.h"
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
            CorvelSetupWizard::runWizard(FolderMan::instance(), &host, nullptr, {});
            QPointer<CorvelSetupWizard> wizard = CorvelSetupWizard::current();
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
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestAccountWizardScreens>(argc, argv, [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testaccountwizardscreens.moc"
