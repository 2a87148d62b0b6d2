// The settings pages and their dialogs on a virtual X display, in a light and a dark palette, saved as
// pictures under the build folder ("screenshots/settings") for a person to look at; not compared with anything.
#include "account.h"
#include "accountstate.h"
#include "advancedsettings.h"
#include "configfile.h"
#include "foldercreationdialog.h"
#include "generalsettings.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "infosettings.h"
#include "legalnotice.h"
#include "logbrowser.h"
#include "networksettings.h"
#include "sslbutton.h"

#include "settingstestutils.h"
#include "testcertificates.h"
#include "virtualdisplay.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"

#include <QApplication>
#include <QMenu>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

class TestSettingsScreens : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    // Gets the address of _syncFolders and so must be declared after it: members are made in this
    // order and destroyed in reverse.
    FakeFolderCommands _folderCommands { &_syncFolders };

    // Serves as the home folder and also receives the certificates of connectionMenu; it is
    // removed along with the test object.
    QTemporaryDir _dir;

    // Shows the widget as a window of its own and saves what it painted. The file name ends in the
    // tag of the data row, as in "general-page-" plus the tag, so the palettes do not overwrite
    // each other's pictures and the caller must be a test with data rows. A failed check leaves
    // this function but not its caller: the test counts as failed while the remaining pictures are
    // still taken.
    void shoot(QWidget &widget, const QString &name, const QPalette &palette)
    {
        widget.setPalette(palette);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const auto picture = widget.grab().toImage();
        // A widget that painted nothing gives a picture of one or very few colors; more than ten
        // tells that there is content.
        QVERIFY(distinctColors(picture) > 10);
        const auto path = screenshotPath(name + QLatin1Char('-') + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The home must be switched before ConfigFile is asked for a path, or the exclude file
        // below could land in the real user's settings.
        QVERIFY(SettingsTest::useTemporaryHome(_dir));
        QFile excludes(ConfigFile().excludeFile(ConfigFile::UserScope));
        // Opening a file for writing does not create its folder.
        QDir().mkpath(QFileInfo(excludes).absolutePath());
        QVERIFY(excludes.open(QIODevice::WriteOnly));
        excludes.write("# mine\n*.part\n]*.bak\n.~lock.*\nbuild/\n");
    }

    void pages_data()
    {
        addPaletteRows();
    }

    void pages()
    {
        QFETCH(QPalette, palette);
        // Set for the application before the widgets are made, so that whatever they create on
        // their own starts with the same colors; shoot sets it again on the widget it shows.
        QApplication::setPalette(palette);

        GeneralSettings general;
        // The page has no surrounding window here to give it a size, so it takes the one it asks
        // for.
        general.resize(general.sizeHint());
        shoot(general, QStringLiteral("general-page"), palette);

        AdvancedSettings advanced(&_folderCommands);
        advanced.resize(advanced.sizeHint());
        shoot(advanced, QStringLiteral("advanced-page"), palette);

        InfoSettings info;
        info.resize(info.sizeHint());
        shoot(info, QStringLiteral("info-page"), palette);

        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
        // The proxy and the limit are in the account before the page is made from it, so the page
        // has them from the start.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 3128, true,
            QStringLiteral("alice"), QStringLiteral("secret"));
        account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        account->setDownloadLimit(500);
        NetworkSettings network(account, &_folderCommands);
        network.resize(network.sizeHint());
        shoot(network, QStringLiteral("network-page"), palette);

        LogBrowser log;
        shoot(log, QStringLiteral("log-dialog"), palette);

        LegalNotice notice;
        shoot(notice, QStringLiteral("legal-notice"), palette);

        FolderCreationDialog create(_dir.path());
        shoot(create, QStringLiteral("folder-creation-dialog"), palette);

        IgnoreListEditor editor(&_folderCommands);
        shoot(editor, QStringLiteral("ignored-files-editor"), palette);
    }

    // Same rows as for the pages, so these pictures carry the same tags.
    void connectionMenu_data() { pages_data(); }

    void connectionMenu()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QCOMPARE(TestCertificates::makeCa(_dir.path(), QStringLiteral("Fixture CA")), QString());
        QCOMPARE(TestCertificates::makeClientCertificate(_dir.path(), QStringLiteral("cloud.example.com")), QString());
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.invalid")));
        account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setServerVersion(QStringLiteral("30.0.1"));
        // The chain is set by hand, the server's certificate first and then the CA's, as there is
        // no connection to supply one: names under .invalid do not resolve. The files come from
        // the two calls above; value(0) would give a null certificate for a file that holds none.
        account->_peerCertificateChain
            = { QSslCertificate::fromPath(_dir.filePath(QStringLiteral("cloud.example.com.pem"))).value(0),
                  QSslCertificate::fromPath(_dir.filePath(QStringLiteral("ca.pem"))).value(0) };
        // Declared before the button, which gets its address, so it outlives the button.
        ManualAccountState state(account);
        state.set(AccountState::Connected);

        SslButton button;
        button.updateAccountState(&state);
        // QMenu sends this signal from popup(), but shoot uses show(). Sending it by hand lets
        // whatever listens to it prepare the menu before the picture and before the search for the
        // submenu.
        Q_EMIT button.menu()->aboutToShow();
        QMenu *menu = button.menu();
        shoot(*menu, QStringLiteral("connection-menu"), palette);
        QMenu *details = nullptr;
        // Finds the submenu by its being one and not by its title; with several, the last wins.
        for (auto *action : menu->actions()) {
            if (action->menu()) {
                details = action->menu();
            }
        }
        QVERIFY(details);
        shoot(*details, QStringLiteral("certificate-details"), palette);
        details->hide();
        menu->hide();
    }
};

// A main of its own, as the test has to run through the virtual display. Fusion paints from the
// palette on any desktop, so light and dark rows really differ.
int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestSettingsScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStringLiteral("Fusion")); });
}

#include "testsettingsscreens.moc"
