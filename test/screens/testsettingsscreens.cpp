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

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

// Builds settings pages and dialogs from fixture data in a temporary home, shows them in the row's
// palette and saves them through shoot(). Pages made of group boxes also go through cutBoxes(),
// which returns a text for each part that does not fit; an empty list means the page passes.
// initTestCase() has to run first, since it redirects the home directory and writes the exclude
// list there. connectionMenu() puts its certificates into the same directory and fills the account
// by hand, with no server behind it.
class TestSettingsScreens : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };

    // Serves as the home directory, as the parent for the folder creation dialog and as the place
    // for the certificates; its content is deleted along with it.
    QTemporaryDir _dir;

    // The row's tag becomes part of the file name: "general-page" in the row "dark-larger-font" is
    // saved as "general-page-dark-larger-font". A failed check returns from here but not from the
    // caller, which goes on with its next widget while the test counts as failed. The widget stays
    // shown afterwards.
    void shoot(QWidget &widget, const QString &name, const QPalette &palette)
    {
        widget.setPalette(palette);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const auto picture = widget.grab().toImage();
        QVERIFY(distinctColors(picture) > 10);
        const auto path = screenshotPath(name + QLatin1Char('-') + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }

    // What of the page's boxes the user does not see whole: a box reaching out of the page, lower than its content
    // needs or touching the page's lower edge (where its frame is cut), and a shown label or switch reaching out of
    // its box or lower than its text.
    static QStringList cutBoxes(QWidget &page)
    {
        QStringList cut;
        const auto rectText = [](const QRect &rect) {
            return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
        };
        for (auto *box : page.findChildren<QGroupBox *>()) {
            // Asks whether the box would show if the page did, so a box that the page itself hides
            // is left out.
            if (!box->isVisibleTo(&page)) {
                continue;
            }
            const QRect shown(box->mapTo(&page, QPoint()), box->size());
            const auto name = box->objectName();
            // QRect::bottom() is y + height - 1. In a page 400 high the bottom is 399: a box at y
            // 300 and 100 high ends at 399 and is reported although the page contains it, while
            // one 99 high ends at 398 and passes.
            if (!page.rect().contains(shown) || shown.bottom() >= page.rect().bottom()) {
                cut << name + QStringLiteral(" at ") + rectText(shown) + QStringLiteral(" in a page at ")
                        + rectText(page.rect());
            }
            // A layout short of room can squeeze a box: one 80 high whose content needs 96 is
            // reported as "80 high of 96".
            if (box->height() < box->minimumSizeHint().height()) {
                cut << name + QStringLiteral(" %1 high of %2").arg(box->height()).arg(box->minimumSizeHint().height());
            }
            const QList<QWidget *> parts = box->findChildren<QWidget *>();
            for (auto *part : parts) {
                // Check boxes and radio buttons are QAbstractButtons too, so they are measured
                // along with push buttons. Other widgets, such as line edits, are skipped.
                if (!part->isVisibleTo(&page) || (!qobject_cast<QLabel *>(part) && !qobject_cast<QAbstractButton *>(part))) {
                    continue;
                }
                const QRect inBox(part->mapTo(box, QPoint()), part->size());
                if (!box->rect().contains(inBox)) {
                    cut << part->objectName() + QStringLiteral(" at ") + rectText(inBox) + QStringLiteral(" in ") + name
                            + QStringLiteral(" at ") + rectText(box->rect());
                }
                auto *label = qobject_cast<QLabel *>(part);
                // The height of a wrapping label depends on its width: text that fits one line at
                // 400 may need two at 200, so it is asked for the width it really has. For buttons
                // label is null, and they take the other branch with the single-line labels.
                const auto needed = label && label->wordWrap() ? label->heightForWidth(label->width())
                                                               : part->minimumSizeHint().height();
                if (part->height() < needed) {
                    cut << part->objectName() + QStringLiteral(" %1 high of %2").arg(part->height()).arg(needed);
                }
            }
        }
        return cut;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before the exclude file's path is asked for, so that the path lies in the
        // temporary home and not in the user's own.
        QVERIFY(SettingsTest::useTemporaryHome(_dir));
        QFile excludes(ConfigFile().excludeFile(ConfigFile::UserScope));
        // Opening a file for writing creates the file but not its directories.
        QDir().mkpath(QFileInfo(excludes).absolutePath());
        QVERIFY(excludes.open(QIODevice::WriteOnly));
        // A comment line and four patterns of different shapes for the ignored files editor that
        // pages() opens. The text is flushed when excludes is closed at the end of this method.
        excludes.write("# mine\n*.part\n]*.bak\n.~lock.*\nbuild/\n");
    }

    void pages_data()
    {
        addPaletteRows();
    }

    void pages()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);

        AdvancedSettings advanced(&_folderCommands);
        // The page gets just the size it asks for, so cutBoxes() tests whether its own size hint
        // is enough. The check follows shoot(), because the layout has been applied once the page
        // is shown.
        advanced.resize(advanced.sizeHint());
        shoot(advanced, QStringLiteral("advanced-page"), palette);
        QVERIFY2(cutBoxes(advanced).isEmpty(), qPrintable(cutBoxes(advanced).join(QLatin1Char('\n'))));

        InfoSettings info;
        info.resize(info.sizeHint());
        shoot(info, QStringLiteral("info-page"), palette);
        QVERIFY2(cutBoxes(info).isEmpty(), qPrintable(cutBoxes(info).join(QLatin1Char('\n'))));

        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
        // The proxy with a login and the manual download limit are set before the page is built
        // from this account, so the picture can show these settings in use.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 3128, true,
            QStringLiteral("alice"), QStringLiteral("secret"));
        account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        account->setDownloadLimit(500);
        NetworkSettings network(account, &_folderCommands);
        network.resize(network.sizeHint());
        shoot(network, QStringLiteral("network-page"), palette);
        QVERIFY2(cutBoxes(network).isEmpty(), qPrintable(cutBoxes(network).join(QLatin1Char('\n'))));

        // The dialogs from here on keep the size they open with and are pictured without the box
        // check.
        LogBrowser log;
        shoot(log, QStringLiteral("log-dialog"), palette);

        LegalNotice notice;
        shoot(notice, QStringLiteral("legal-notice"), palette);

        FolderCreationDialog create(_dir.path());
        shoot(create, QStringLiteral("folder-creation-dialog"), palette);

        IgnoreListEditor editor(&_folderCommands);
        shoot(editor, QStringLiteral("ignored-files-editor"), palette);
    }

    void generalPage_data()
    {
        addPaletteRows();
        // The tag also steers the test: generalPage() enlarges the font for rows whose tag ends in
        // "larger-font".
        QTest::newRow("light-larger-font") << lightPalette();
        QTest::newRow("dark-larger-font") << darkPalette();
    }

    // The general page at the size it asks for: each box holds its rows whole, and the last box ends above the
    // page's edge like the others, also with a bigger font.
    void generalPage()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        const auto defaultFont = QApplication::font();
        // The font belongs to the whole application. The guard puts it back even when a failed
        // check leaves the method early, so later rows start from the default size.
        auto restoreFont = qScopeGuard([defaultFont] { QApplication::setFont(defaultFont); });
        if (QString::fromLatin1(QTest::currentDataTag()).endsWith(QStringLiteral("larger-font"))) {
            auto font = defaultFont;
            // A 10 point font becomes 14 points. It is set before the page is created, so the
            // page's size hint already reckons with it.
            font.setPointSizeF(defaultFont.pointSizeF() * 1.4);
            QApplication::setFont(font);
        }

        GeneralSettings general;
        general.resize(general.sizeHint());
        shoot(general, QStringLiteral("general-page"), palette);
        const auto cut = cutBoxes(general);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    void connectionMenu_data() { pages_data(); }

    void connectionMenu()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        // Both helpers return an error text, empty on success. The files are made anew for each
        // palette row.
        QCOMPARE(TestCertificates::makeCa(_dir.path(), QStringLiteral("Fixture CA")), QString());
        QCOMPARE(TestCertificates::makeClientCertificate(_dir.path(), QStringLiteral("cloud.example.com")), QString());
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.invalid")));
        account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setServerVersion(QStringLiteral("30.0.1"));
        // Filled directly, since no connection is made that would deliver a chain: the site's
        // certificate first, then the CA. value(0) gives a null certificate instead of reading
        // past the end when a file holds none.
        account->_peerCertificateChain
            = { QSslCertificate::fromPath(_dir.filePath(QStringLiteral("cloud.example.com.pem"))).value(0),
                  QSslCertificate::fromPath(_dir.filePath(QStringLiteral("ca.pem"))).value(0) };
        ManualAccountState state(account);
        state.set(AccountState::Connected);

        // Declared after state, whose address it is given, so it is destroyed first.
        SslButton button;
        button.updateAccountState(&state);
        // QMenu emits this signal when it pops up, but shoot() calls plain show(), so it is sent
        // by hand to run what is connected to it before the picture is taken.
        Q_EMIT button.menu()->aboutToShow();
        QMenu *menu = button.menu();
        shoot(*menu, QStringLiteral("connection-menu"), palette);
        QMenu *details = nullptr;
        // The loop does not stop at the first match: with several submenus, the last one is
        // pictured.
        for (auto *action : menu->actions()) {
            if (action->menu()) {
                details = action->menu();
            }
        }
        QVERIFY(details);
        shoot(*details, QStringLiteral("certificate-details"), palette);
        // shoot() leaves both menus open; the submenu is closed before its parent.
        details->hide();
        menu->hide();
    }
};

int main(int argc, char **argv)
{
    // Size hints come from the style, so a fixed one also keeps the results of cutBoxes()
    // independent of the desktop's theme.
    return execOnVirtualDisplay<TestSettingsScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStringLiteral("Fusion")); });
}

#include "testsettingsscreens.moc"
